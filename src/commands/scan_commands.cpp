#include "commands/commands.hpp"
#include "commands/drives.hpp"
#include "platform/paths.hpp"
#include "scanner/item_json.hpp"
#include "scanner/json.hpp"
#include "scanner/location.hpp"
#include "scanner/time_convert.hpp"
#include "scanner/walk.hpp"

namespace quorvane {

namespace {

constexpr std::string_view kNoScanYet = "No scan yet";
constexpr std::string_view kScanReplaced = "This scan has been replaced";
constexpr std::string_view kCannotOpen = "Cannot open this location: ";

// The last name of a path, or its whole display text when it has none (a volume root).
std::string root_name(OsStringView scan_path) { return os_to_display(last_name(scan_path)); }

void write_scan_status(JsonWriter& out, std::uint64_t id, ScanPhase phase, std::uint64_t visited, std::uint64_t skipped,
                       std::uint64_t elapsed, const ScanItem& root, const std::optional<DriveInfo>& drive) {
    out.begin_object();
    out.key("scanId").number(id);
    out.key("phase").string(phase_text(phase));
    out.key("visited").number(visited);
    out.key("skipped").number(skipped);
    out.key("elapsedMs").number(elapsed);
    out.key("root");
    write_item_json(root, out);
    out.key("drive");
    if (drive) write_drive_json(*drive, out); else out.null();
    out.end_object();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
std::variant<std::shared_ptr<ScanState>, std::string> current_scan(AppState& app, std::uint64_t scan_id) {
    std::shared_ptr<ScanState> scan;
    {
        FaultGuard hold(app.lock);
        if (app.lock.faulted()) return std::string(kScanStateUnavailable);
        if (!app.current) return std::string(kNoScanYet);
        scan = app.current;
    }
    // A walk or batch that failed inside this scan's lock leaves its tree in doubt. Neither the
    // mark nor the id needs the scan's lock, which a batch may hold for long.
    if (scan->lock.faulted()) return std::string(kScanStateUnavailable);
    if (scan->id != scan_id) return std::string(kScanReplaced);
    return scan;
}

Answer start_scan(const std::string& path, AppState& app) {
    const OsString typed = to_os_string(path);
    // An embedded NUL would silently cut the path short at the system call.
    if (!is_absolute(typed) || path.find('\0') != std::string::npos) return Answer::error("Choose an absolute folder path");
    if (auto refused = check_location(typed)) return Answer::error(*refused);
    SystemResult<OsString> canonical = canonical_path(typed);
    if (const SystemError* e = std::get_if<SystemError>(&canonical)) return Answer::error(std::string(kCannotOpen) + os_error_text(*e));
    const OsString scan_path = shorten_canonical(std::move(std::get<OsString>(canonical)));

    const std::uint64_t id = app.next_scan_id.fetch_add(1) + 1;
    SystemResult<EntryMetadata> meta = no_follow_metadata(scan_path);
    if (const SystemError* e = std::get_if<SystemError>(&meta)) return Answer::error(std::string(kCannotOpen) + os_error_text(*e));
    const EntryMetadata& m = std::get<EntryMetadata>(meta);
    if (!is_directory_entry(m)) return Answer::error("Choose a folder or a drive");
    if (auto refused = check_location(scan_path)) return Answer::error(*refused);
    std::optional<DriveInfo> drive = disk_space(scan_path);

    // The last owner of a replaced scan may be a command or its walk: whichever lets it go hands
    // the freed store back to the system.
    std::shared_ptr<ScanState> scan(new ScanState, [](ScanState* s) {
        delete s;
        return_free_memory();
    });
    scan->id = id;
    scan->items.reset_root(scan_path, root_name(scan_path),
                           filetime_to_unix_nanos(static_cast<std::uint32_t>(m.last_write), static_cast<std::uint32_t>(m.last_write >> 32)));
    scan->drive = std::move(drive);
    scan->started = std::chrono::steady_clock::now();

    FaultGuard app_hold(app.lock);
    if (app.lock.faulted()) return Answer::error(std::string(kScanStateUnavailable));
    if (app.current) {
        // Read without the old scan's lock, so that a batch holding it (for as long as its file
        // system takes) never holds up a start. Refused only while a batch is admitted and has not
        // yet taken the lock; `batch_holds_lock` is read first, and the batch clears it last.
        ScanState& old = *app.current;
        const bool batch_running = old.batch_holds_lock.load();
        if (old.recycling.load() && !batch_running) return Answer::error("Wait for recycling to finish");
        // A running batch keeps its share of the old scan until it ends.
        old.cancel_requested->store(true);
    }
    app.current = scan;
    if (auto failed = start_walk_thread(scan)) {
        // The new scan is already current; end it at once so that it reads as a stopped scan.
        FaultGuard hold(scan->lock);
        scan->cancel_requested->store(true);
        scan->phase = ScanPhase::cancelled;
        scan->elapsed_ms = elapsed_millis(scan->started, std::chrono::steady_clock::now());
        return Answer::error("Cannot start the scan: " + os_error_text(*failed));
    }
    JsonWriter out;
    out.number(id);
    return Answer::json(out.take());
}

Answer scan_status_locked(ScanState& scan, FaultGuard& hold) {
    const ScanPhase phase = scan.phase;
    const std::uint64_t elapsed =
        phase == ScanPhase::scanning ? elapsed_millis(scan.started, std::chrono::steady_clock::now()) : scan.elapsed_ms;
    const std::uint64_t visited = scan.visited;
    const std::uint64_t skipped = scan.skipped;
    const ScanItem root = item_summary(scan, 0);
    const std::optional<DriveInfo> drive = scan.drive;
    hold.unlock();
    JsonWriter out;
    write_scan_status(out, scan.id, phase, visited, skipped, elapsed, root, drive);
    return Answer::json(out.take());
}

Answer cancel_scan_locked(ScanState& scan, FaultGuard& hold) {
    scan.cancel_requested->store(true);
    hold.unlock();
    return Answer::json("null");
}

Answer get_item_locked(ScanState& scan, FaultGuard& hold, std::size_t item_id) {
    if (!scan.items.contains(item_id)) return Answer::error("Item no longer available");
    const ScanItem item = item_summary(scan, item_id);
    hold.unlock();
    JsonWriter out;
    write_item_json(item, out);
    return Answer::json(out.take());
}

Answer scan_status(std::uint64_t scan_id, AppState& app) { return with_locked_scan(app, scan_id, scan_status_locked); }

Answer cancel_scan(std::uint64_t scan_id, AppState& app) { return with_locked_scan(app, scan_id, cancel_scan_locked); }

Answer get_item(std::uint64_t scan_id, std::size_t item_id, AppState& app) {
    return with_locked_scan(app, scan_id, [item_id](ScanState& scan, FaultGuard& hold) { return get_item_locked(scan, hold, item_id); });
}

}  // namespace quorvane
