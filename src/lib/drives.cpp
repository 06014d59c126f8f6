#include "lib/commands.hpp"

namespace quorvane {

// Placeholder until the drive list is built.
Answer list_drives() { return Answer::error("Drive listing is not available yet"); }

}  // namespace quorvane
