#include "lib/commands.hpp"

namespace quorvane {

// Placeholders until the scan engine is built.
std::variant<std::shared_ptr<ScanState>, std::string> current_scan(AppState&, std::uint64_t) { return std::string("No scan yet"); }
Answer start_scan(const std::string&, AppState&) { return Answer::error("Scanning is not available yet"); }
Answer scan_status(std::uint64_t, AppState&) { return Answer::error("No scan yet"); }
Answer cancel_scan(std::uint64_t, AppState&) { return Answer::error("No scan yet"); }
Answer get_item(std::uint64_t, std::size_t, AppState&) { return Answer::error("No scan yet"); }

}  // namespace quorvane
