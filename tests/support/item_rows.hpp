// A scan's whole tree and counters as lines of text, to compare two scans of one tree.
#pragma once

#include <string>
#include <vector>

#include "scanner/scan_state.hpp"

namespace quorvane::testing {

// `exact`: with modification times and file identities, which differ between two trees built alike.
inline std::vector<std::string> item_rows(ScanState& scan, bool exact = true) {
    FaultGuard hold(scan.lock);
    std::vector<std::string> rows;
    rows.push_back("visited " + std::to_string(scan.visited) + " skipped " + std::to_string(scan.skipped) + " phase " +
                   std::string(phase_text(scan.phase)));
    for (std::uint64_t id = 0; id < scan.items.size(); ++id) {
        const ScanItem it = item_summary(scan, id);
        std::string row = std::to_string(it.id) + " " + (it.parent ? std::to_string(*it.parent) : "-") + " " + it.name + " " +
                          (it.directory ? "dir" : "file") + " " + std::to_string(it.logical) + " " + std::to_string(it.allocated) +
                          " " + std::to_string(it.files) + " " + (exact ? std::to_string(it.modified) : "-") + " [" +
                          it.note.value_or("") + "]";
        if (it.identity && exact) row += " " + std::to_string(it.identity->volume_serial) + ":" + std::to_string(it.identity->file_index);
        rows.push_back(std::move(row));
    }
    return rows;
}

// The scan's items and root totals as expected_lines (scan_fs.hpp) gives a walk's.
inline std::vector<std::string> walk_lines(ScanState& scan) {
    FaultGuard hold(scan.lock);
    std::vector<std::string> lines;
    for (std::uint64_t id = 1; id < scan.items.size(); ++id) {
        lines.push_back(std::to_string(scan.items.parent(id).value_or(0)) + " " + std::string(scan.items.os_name(id)));
    }
    lines.push_back("totals " + std::to_string(scan.items.logical(0)) + " " + std::to_string(scan.items.allocated(0)) + " " +
                    std::to_string(scan.items.files(0)));
    return lines;
}

}  // namespace quorvane::testing
