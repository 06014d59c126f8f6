// Commands that work under their scan's lock, run so that waiting for the lock holds no thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "commands/commands.hpp"

namespace quorvane {

using Reply = std::function<void(Answer)>;

// A command's step under its scan's lock: `hold` owns the lock and may let go of it early. It
// gives the answer, or none once it has taken `reply` over (by std::exchange) to answer later.
using LockedStep = std::function<std::optional<Answer>(const std::shared_ptr<ScanState>& scan, FaultGuard& hold, Reply& reply)>;

// Looks the scan up (current_scan) and runs `step` holding its lock. While another holds the lock
// the call is kept by the lock and tried again, looked up afresh, on the command pool once the
// lock is let go: it holds no thread while it waits. `reply` is called exactly once: with the
// lookup's text, kScanStateUnavailable when the lock carries the fault mark, the step's answer,
// or an internal error text.
void run_locked(AppState& app, std::uint64_t scan_id, LockedStep step, Reply reply);

}  // namespace quorvane
