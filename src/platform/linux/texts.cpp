#include "platform/platform.hpp"

namespace quorvane {

const PlatformTexts& platform_texts() {
    static constexpr PlatformTexts kTexts{
        "Moved to Trash",
        "This file could not be moved to the Trash. It was not permanently deleted.",
        "System files are protected",
        "File manager operation failed",
    };
    return kTexts;
}

}  // namespace quorvane
