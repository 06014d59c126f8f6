// Moving scanned files to the trash, one batch of a scan at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "commands/commands.hpp"
#include "commands/app_state.hpp"
#include "scanner/scan_state.hpp"

namespace quorvane {

inline constexpr std::size_t kMaxRecycleBatch = 100;

struct RecycleResult {
    std::vector<std::uint64_t> recycled;
    std::vector<std::pair<std::uint64_t, std::string>> failed;
    std::uint64_t bytes_moved = 0;
    std::int64_t free_space_change = 0;
};

// The batch worker: checks, moves and books every id in order while it holds the scan's lock,
// renews the scan's drive record and clears its recycling flag. Never fails as a whole.
RecycleResult recycle_files(const std::vector<std::size_t>& ids, ScanState& scan);

// after − before, limited to the signed 64-bit range.
std::int64_t free_space_change(std::uint64_t before, std::uint64_t after);

// {"recycled":[…],"failed":[[id,"text"],…],"bytesMoved":n,"freeSpaceChange":n}
std::string recycle_result_json(const RecycleResult& result);

// recycle_items without holding the caller's thread while it waits for the scan's lock or while
// the batch runs: `reply` is called exactly once, with a refusal (from a command thread once the
// lock is free, when the checks need it), else from the worker's thread when the batch has ended.
void recycle_items_async(std::uint64_t scan_id, std::vector<std::size_t> item_ids, AppState& app,
                         std::function<void(Answer)> reply);

// The answer when the worker ended without a result: "task <n> panicked with message \"…\"",
// "task <n> panicked" or "task <n> was cancelled".
std::string worker_failure_text(std::uint64_t task, const std::exception_ptr& fault);

}  // namespace quorvane
