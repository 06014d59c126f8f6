// Free space of volumes.
#pragma once

#include <optional>

#include "platform/platform.hpp"
#include "scanner/drive_info.hpp"

namespace quorvane {

// The space of the volume that holds `path`, with `path` as its display text; none on failure.
std::optional<DriveInfo> disk_space(OsStringView path);

}  // namespace quorvane
