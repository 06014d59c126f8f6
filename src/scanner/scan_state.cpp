/*
 * Names each scan phase in text and copies one item of a scan without its child list.
 */
#include "scanner/scan_state.hpp"

namespace quorvane {

std::string_view phase_text(ScanPhase phase) {
    switch (phase) {
        case ScanPhase::scanning: return "scanning";
        case ScanPhase::complete: return "complete";
        case ScanPhase::cancelled: return "cancelled";
    }
    // Reached only by a value outside the three named phases, which reads as scanning.
    return "scanning";
}

ScanItem item_summary(const ScanState& scan, std::uint64_t id) { return scan.items.summary(id); }

}  // namespace quorvane
