// One scan's state, shared by the commands and the walking thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "scanner/drive_info.hpp"
#include "scanner/fault_mutex.hpp"
#include "scanner/item_store.hpp"

namespace quorvane {

enum class ScanPhase : std::uint8_t { scanning, complete, cancelled };
std::string_view phase_text(ScanPhase phase);

// What the folder view keeps between requests of one scan (defined with the view).
struct ViewCache;

// One scan, shared by the commands and the walking thread. Everything but the atomics and `id` is
// guarded by `lock`.
struct ScanState {
    FaultMutex lock;
    // Set before the scan is shared and never changed, so it is read without the lock.
    std::uint64_t id = 0;
    ItemStore items;
    ScanPhase phase = ScanPhase::scanning;
    std::optional<DriveInfo> drive;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    std::shared_ptr<std::atomic<bool>> cancel_requested = std::make_shared<std::atomic<bool>>(false);
    std::uint64_t visited = 0;
    std::uint64_t skipped = 0;
    std::uint64_t elapsed_ms = 0;
    // Folders the walk took as read-ahead helpers had read them; set as the walk ends.
    std::uint64_t handed_over = 0;
    // Set by recycle_items when a batch is admitted, cleared when the batch ends; written under
    // `lock`, read without it by a scan start, which must not wait for a batch.
    std::atomic<bool> recycling{false};
    // True while the batch holds `lock`: from taking it until after it has cleared `recycling`.
    std::atomic<bool> batch_holds_lock{false};
    std::shared_ptr<ViewCache> view_cache;
};

// A copy of an item without its child list.
ScanItem item_summary(const ScanState& scan, std::uint64_t id);

}  // namespace quorvane
