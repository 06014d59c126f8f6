// The space of a volume, as a scan and the drive list report it.
#pragma once

#include <cstdint>
#include <string>

namespace quorvane {

// The space of the volume that holds a path.
struct DriveInfo {
    std::string path;  // display text
    std::uint64_t total = 0;
    std::uint64_t free = 0;
};

}  // namespace quorvane
