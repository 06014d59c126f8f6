// Whether a path may be walked or touched at all.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.hpp"

namespace quorvane {

inline constexpr std::string_view kParentInaccessible = "A parent location is no longer accessible";
inline constexpr std::string_view kLinkedLocation =
    "Linked or cloud-managed locations are not supported. Choose a local folder directly.";

// Nothing when the path and every level above it can be read and none is a link, offline file or
// cloud placeholder; otherwise the text of the first failing level, from the path upwards.
std::optional<std::string> check_location(OsStringView path);
// check_location of a folder below a held folder whose own location was checked when it was
// opened: only the levels below it are examined.
std::optional<std::string> check_location_at(const HeldFolder& base, OsStringView relative);

}  // namespace quorvane
