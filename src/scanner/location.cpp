#include "scanner/location.hpp"

namespace quorvane {

std::optional<std::string> check_location(OsStringView path) {
    // One system call usually settles it; only a doubtful answer pays for the walk up the levels.
    if (location_confirmed(path)) return std::nullopt;
    std::optional<std::string> answer;
    visit_levels(path, [&answer](const SystemResult<EntryMetadata>& level) {
        if (!std::holds_alternative<EntryMetadata>(level)) {
            answer = std::string(kParentInaccessible);
        } else if (std::get<EntryMetadata>(level).attributes & kLocationMask) {
            answer = std::string(kLinkedLocation);
        }
        return !answer;
    });
    return answer;
}

}  // namespace quorvane
