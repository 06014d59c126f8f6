// The scan engine's walk: one thread per scan that lists every folder below the scan root, adds one
// item per entry and keeps every folder's totals current.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/platform.hpp"
#include "scanner/scan_state.hpp"

namespace quorvane {

// The notes the walk writes.
inline constexpr std::string_view kNoteMetadataUnavailable = "Metadata unavailable";
inline constexpr std::string_view kNoteSkippedLink = "Skipped link or cloud placeholder";
inline constexpr std::string_view kNoteAllocationUnavailable = "Allocated size unavailable";
inline constexpr std::string_view kNoteHardLink = "Hard link: allocated space counted at its first scanned path";
inline constexpr std::string_view kNoteLocationChanged = "Location changed or became inaccessible; not scanned";
inline constexpr std::string_view kNoteNotScannedPrefix = "Not scanned: ";

// When the walk reads ahead with helper threads: once the tree is big enough to gain from them or
// the system is slow to answer (the usual choice); for every scan from its start, the walk then
// waiting for a helper to read each folder it has been given (so that tests see every folder a
// helper can read handed over); or never.
enum class ReadAheadMode { automatic, always, never };
void set_read_ahead_mode(ReadAheadMode mode);

// The walk itself: lists the root item's folder and everything below it, then ends the scan with
// "complete" or "cancelled". Never throws for a file-system problem; those become notes.
void run_scan(const std::shared_ptr<ScanState>& scan);

// Body of the walking thread: runs the walk and ends; nothing inside it ends the process.
void scan_thread_main(const std::shared_ptr<ScanState>& scan);

// The reserved stack of a walking thread.
inline constexpr std::size_t kWalkStackBytes = std::size_t{2} << 20;

// Starts a detached thread with a stack of `stack_bytes` running scan_thread_main; the system's
// error when the thread cannot be started.
std::optional<SystemError> start_walk_thread(std::shared_ptr<ScanState> scan, std::size_t stack_bytes = kWalkStackBytes);

}  // namespace quorvane
