#include "scanner/location.hpp"

namespace quorvane {

std::optional<std::string> check_location(OsStringView path) {
    // One system call usually settles it; only a doubtful answer pays for the walk up the levels.
    if (location_confirmed(path)) return std::nullopt;
    OsString current(path);
    for (;;) {
        std::optional<OsString> parent = parent_path(current);
        const SystemResult<EntryMetadata> metadata = no_follow_metadata(current);
        if (!std::holds_alternative<EntryMetadata>(metadata)) return std::string(kParentInaccessible);
        if (std::get<EntryMetadata>(metadata).attributes & kLocationMask) return std::string(kLinkedLocation);
        if (!parent) return std::nullopt;
        current = std::move(*parent);
    }
}

}  // namespace quorvane
