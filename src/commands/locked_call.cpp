#include "commands/locked_call.hpp"

#include <exception>
#include <string>
#include <utility>
#include <variant>

#include "commands/runtime.hpp"

namespace quorvane {

namespace {

// One call on its way through run_locked. It is owned by whoever tries it next: the task running
// it, or the wake the scan's lock keeps; the last owner to let it go unanswered answers it.
class LockedCall : public std::enable_shared_from_this<LockedCall> {
public:
    LockedCall(AppState& app, std::uint64_t scan_id, LockedStep step, Reply reply)
        : app_(app), scan_id_(scan_id), step_(std::move(step)), reply_(std::move(reply)) {}
    LockedCall(const LockedCall&) = delete;
    LockedCall& operator=(const LockedCall&) = delete;
    ~LockedCall() {
        // Only when a retry could not be handed to the command pool.
        try {
            answer(Answer::error("Internal error: the command could not be resumed"));
        } catch (...) {
        }
    }

    void attempt() {
        try {
            std::variant<std::shared_ptr<ScanState>, std::string> found = current_scan(app_, scan_id_);
            if (std::string* text = std::get_if<std::string>(&found)) return answer(Answer::error(std::move(*text)));
            const std::shared_ptr<ScanState>& scan = std::get<std::shared_ptr<ScanState>>(found);
            if (!scan->lock.lock_or_wake([self = shared_from_this()] { resume(self); })) return;
            std::optional<Answer> result;
            {
                FaultGuard hold(scan->lock, std::adopt_lock);
                // A holder that failed midway may have left the tree half changed.
                if (scan->lock.faulted()) {
                    result = Answer::error(std::string(kScanStateUnavailable));
                } else {
                    result = step_(scan, hold, reply_);
                }
            }
            if (result) answer(std::move(*result));
        } catch (const std::exception& e) {
            answer(Answer::error(std::string("Internal error: ") + e.what()));
        } catch (...) {
            answer(Answer::error("Internal error"));
        }
    }

private:
    // Called by the thread that let the lock go: the call goes back to the command pool.
    static void resume(const std::shared_ptr<LockedCall>& call) noexcept {
        try {
            spawn_task([call] { call->attempt(); });
        } catch (...) {
            // The pool took no task: the call is answered when its last owner lets it go.
        }
    }

    void answer(Answer a) {
        if (Reply reply = std::exchange(reply_, nullptr)) reply(std::move(a));
    }

    AppState& app_;
    std::uint64_t scan_id_;
    LockedStep step_;
    Reply reply_;
};

}  // namespace

void run_locked(AppState& app, std::uint64_t scan_id, LockedStep step, Reply reply) {
    std::shared_ptr<LockedCall> call;
    try {
        call = std::make_shared<LockedCall>(app, scan_id, std::move(step), std::move(reply));
    } catch (const std::exception& e) {
        // Nothing was moved: the allocation failed before the call was built.
        return reply(Answer::error(std::string("Internal error: ") + e.what()));
    }
    call->attempt();
}

}  // namespace quorvane
