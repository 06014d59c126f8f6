// The folder view: one page of a folder's entries (or of every file below it), its trail of
// folders and its ring chart, taken from a scan under the scan's lock.
#pragma once

#include "commands/commands.hpp"

namespace quorvane {

// get_view's work once the scan has been looked up: takes the scan's lock and runs
// get_view_locked, which copies what the answer needs, lets go, then writes the FolderView JSON.
Answer view_of_scan(ScanState& scan, const ViewQuery& query);

}  // namespace quorvane
