// The state the commands share: the application lock and the current scan.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "scanner/fault_mutex.hpp"
#include "scanner/scan_state.hpp"

namespace quorvane {

// The application's one shared state; the application lock guards `current`.
struct AppState {
    FaultMutex lock;
    std::shared_ptr<ScanState> current;
    std::atomic<std::uint64_t> next_scan_id{0};
};

}  // namespace quorvane
