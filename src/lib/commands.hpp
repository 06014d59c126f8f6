// The eight commands of the command channel. Each takes its decoded arguments (and, all but
// list_drives, the application state) and answers either a JSON text or one message text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "lib/app_state.hpp"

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

// The scan lookup every command naming a scan goes through: the current scan when its id is
// `scan_id`, else "Scan state unavailable", "No scan yet" or "This scan has been replaced".
// Holds no lock when it returns.
std::variant<std::shared_ptr<ScanState>, std::string> current_scan(AppState& app, std::uint64_t scan_id);

Answer list_drives();
Answer start_scan(const std::string& path, AppState& app);
Answer scan_status(std::uint64_t scan_id, AppState& app);
Answer cancel_scan(std::uint64_t scan_id, AppState& app);
Answer get_view(const ViewQuery& query, AppState& app);
Answer get_item(std::uint64_t scan_id, std::size_t item_id, AppState& app);
Answer reveal_item(std::uint64_t scan_id, std::size_t item_id, AppState& app);
Answer recycle_items(std::uint64_t scan_id, const std::vector<std::size_t>& item_ids, AppState& app);

}  // namespace quorvane
