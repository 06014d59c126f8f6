// The eight commands of the command channel. Each takes its decoded arguments (and, all but
// list_drives, the application state) and answers either a JSON text or one message text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "commands/app_state.hpp"

namespace quorvane {

// One command's answer: the JSON value it sends, or the message text that rejects the call.
struct Answer {
    bool ok = false;
    std::string text;

    static Answer json(std::string value) { return {true, std::move(value)}; }
    static Answer error(std::string message) { return {false, std::move(message)}; }
};

// The get_view request; every member is required.
struct ViewQuery {
    std::uint64_t scan_id = 0;
    std::size_t folder = 0;
    std::string search;
    std::string extension;
    std::uint64_t min_size = 0;
    std::string sort;
    bool descending = false;
    std::size_t offset = 0;
    std::size_t limit = 0;
    bool recursive = false;
    bool allocated = false;
};

// The answer when a lock's holder failed midway and the state it guards is in doubt.
inline constexpr std::string_view kScanStateUnavailable = "Scan state unavailable";

// The scan lookup every command naming a scan goes through: the current scan when its id is
// `scan_id`, else kScanStateUnavailable (also when the scan's lock carries the fault mark),
// "No scan yet" or "This scan has been replaced". Takes only the application lock, never a scan's.
std::variant<std::shared_ptr<ScanState>, std::string> current_scan(AppState& app, std::uint64_t scan_id);

// `f` applied to the current scan (as current_scan finds it), given as ScanState& or, where `f`
// takes that, as its shared pointer; else the lookup's text as an error Answer.
template <class F>
auto with_current_scan(AppState& app, std::uint64_t scan_id, F&& f) {
    std::variant<std::shared_ptr<ScanState>, std::string> found = current_scan(app, scan_id);
    const std::shared_ptr<ScanState>* scan = std::get_if<std::shared_ptr<ScanState>>(&found);
    if constexpr (std::is_invocable_v<F, ScanState&>) {
        using Result = std::invoke_result_t<F, ScanState&>;
        if (!scan) return Result(Answer::error(std::move(std::get<std::string>(found))));
        return std::forward<F>(f)(**scan);
    } else {
        using Result = std::invoke_result_t<F, const std::shared_ptr<ScanState>&>;
        if (!scan) return Result(Answer::error(std::move(std::get<std::string>(found))));
        return std::forward<F>(f)(*scan);
    }
}

// `body(scan, hold)` for the current scan (as current_scan finds it), `hold` owning the scan's
// lock; kScanStateUnavailable when the lock carries the fault mark. Blocks while the lock is busy:
// dispatched commands wait for it through run_locked instead (commands/locked_call.hpp).
// `body(scan, hold)` with the lock `hold` owns, or kScanStateUnavailable when the lock carries
// the fault mark: a holder that failed midway may have left the tree half changed.
template <class F>
Answer unless_faulted(ScanState& scan, FaultGuard& hold, F&& body) {
    if (scan.lock.faulted()) return Answer::error(std::string(kScanStateUnavailable));
    return std::forward<F>(body)(scan, hold);
}

template <class F>
Answer with_locked_scan(AppState& app, std::uint64_t scan_id, F&& body) {
    return with_current_scan(app, scan_id, [&body](ScanState& scan) {
        FaultGuard hold(scan.lock);
        return unless_faulted(scan, hold, std::forward<F>(body));
    });
}

// The work of the commands that read or set a scan, with the scan's lock held by `hold`; each
// lets go of it before it writes its answer.
Answer scan_status_locked(ScanState& scan, FaultGuard& hold);
Answer cancel_scan_locked(ScanState& scan, FaultGuard& hold);
Answer get_item_locked(ScanState& scan, FaultGuard& hold, std::size_t item_id);
Answer get_view_locked(ScanState& scan, FaultGuard& hold, const ViewQuery& query);
Answer reveal_item_locked(ScanState& scan, FaultGuard& hold, std::size_t item_id);

Answer list_drives();
Answer start_scan(const std::string& path, AppState& app);
Answer scan_status(std::uint64_t scan_id, AppState& app);
Answer cancel_scan(std::uint64_t scan_id, AppState& app);
Answer get_view(const ViewQuery& query, AppState& app);
Answer get_item(std::uint64_t scan_id, std::size_t item_id, AppState& app);
Answer reveal_item(std::uint64_t scan_id, std::size_t item_id, AppState& app);
Answer recycle_items(std::uint64_t scan_id, const std::vector<std::size_t>& item_ids, AppState& app);

}  // namespace quorvane
