#include "platform/platform.hpp"

namespace quorvane {

OsString os_join(OsStringView folder, OsStringView name) {
    OsString out;
    out.reserve(folder.size() + 1 + name.size());
    out.append(folder);
    if (out.empty() || out.back() != kSeparator) out.push_back(kSeparator);
    out.append(name);
    return out;
}

}  // namespace quorvane
