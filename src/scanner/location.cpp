#include "scanner/location.hpp"

namespace quorvane {

namespace {

// The first failing level's text, the levels taken from the path upwards.
template <class Visit>
std::optional<std::string> first_failing_level(Visit visit) {
    std::optional<std::string> answer;
    visit([&answer](const SystemResult<EntryMetadata>& level) {
        if (!std::holds_alternative<EntryMetadata>(level)) {
            answer = std::string(kParentInaccessible);
        } else if (std::get<EntryMetadata>(level).attributes & kLocationMask) {
            answer = std::string(kLinkedLocation);
        }
        return !answer;
    });
    return answer;
}

}  // namespace

std::optional<std::string> check_location(OsStringView path) {
    // One system call usually settles it; only a doubtful answer pays for the walk up the levels.
    if (location_confirmed(path)) return std::nullopt;
    return first_failing_level([&](const auto& visit) { visit_levels(path, visit); });
}

std::optional<std::string> check_location_at(const HeldFolder& base, OsStringView relative) {
    return first_failing_level([&](const auto& visit) { visit_levels_at(base, relative, visit); });
}

}  // namespace quorvane
