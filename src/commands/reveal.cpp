#include <optional>
#include <string>
#include <variant>

#include "commands/commands.hpp"
#include "platform/platform.hpp"
#include "platform/thread.hpp"
#include "scanner/walk.hpp"

namespace quorvane {

namespace {

struct RevealOutcome {
    bool finished = false;
    std::optional<std::string> failure;
};

void reveal_thread_main(const OsString& path, RevealOutcome& outcome) {
    try {
        outcome.failure = show_in_file_manager(path);
        outcome.finished = true;
    } catch (...) {
        // Leaves the outcome unfinished: the command answers with its own text.
    }
}

}  // namespace

Answer reveal_item_locked(ScanState& scan, FaultGuard& hold, std::size_t item_id) {
    if (!scan.items.contains(item_id)) return Answer::error("Unknown item");
    OsString path = scan.items.os_path(item_id);
    if (std::holds_alternative<SystemError>(follow_metadata(path))) return Answer::error("This item no longer exists");
    hold.unlock();

    // The file manager call runs on a thread of its own, never under the scan's lock.
    RevealOutcome outcome;
    const auto failed = start_thread(kWalkStackBytes, ThreadEnd::joined,
                                     [path = std::move(path), &outcome] { reveal_thread_main(path, outcome); });
    if (failed) return Answer::error(std::string(platform_texts().file_manager_failed));  // no thread could be started
    if (!outcome.finished) return Answer::error(std::string(platform_texts().file_manager_failed));
    if (outcome.failure) return Answer::error(std::move(*outcome.failure));
    return Answer::json("null");
}

Answer reveal_item(std::uint64_t scan_id, std::size_t item_id, AppState& app) {
    return with_locked_scan(app, scan_id, [item_id](ScanState& scan, FaultGuard& hold) { return reveal_item_locked(scan, hold, item_id); });
}

}  // namespace quorvane
