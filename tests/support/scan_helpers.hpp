// Helpers for tests that look into a scan's tree.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "commands/commands.hpp"
#include "scanner/fault_mutex.hpp"
#include "scanner/item_store.hpp"
#include "scanner/scan_state.hpp"

namespace quorvane::testing {

// A scan whose root is `root` (display name `name`), as start_scan would build it.
inline std::shared_ptr<ScanState> scan_of(const OsString& root, const std::string& name) {
    auto scan = std::make_shared<ScanState>();
    scan->id = 1;
    scan->items.reset_root(root, name, 0);
    return scan;
}

// The id of the item whose display path is `path`.
inline std::optional<std::uint64_t> find_item(ScanState& scan, const std::string& path) {
    FaultGuard hold(scan.lock);
    for (std::uint64_t id = 0; id < scan.items.size(); ++id) {
        if (scan.items.display_path(id) == path) return id;
    }
    return std::nullopt;
}

inline ScanItem summary_of(ScanState& scan, std::uint64_t id) {
    FaultGuard hold(scan.lock);
    return item_summary(scan, id);
}

inline ScanPhase phase_of(ScanState& scan) {
    FaultGuard hold(scan.lock);
    return scan.phase;
}

// Waits until the walk has ended (it always ends; the loop only waits for it).
inline void wait_until_finished(ScanState& scan) {
    while (phase_of(scan) == ScanPhase::scanning) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

inline std::shared_ptr<ScanState> current_of(AppState& app, std::uint64_t id) {
    auto found = current_scan(app, id);
    auto* scan = std::get_if<std::shared_ptr<ScanState>>(&found);
    return scan ? *scan : nullptr;
}

}  // namespace quorvane::testing
