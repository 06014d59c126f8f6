/*
 * Command handlers for starting, polling and cancelling a scan and reading one item, plus the path
 * rules they use. current_scan is the shared gate: it copies the current ScanState pointer under
 * the app lock, then checks that scan's own lock and id. start_scan validates and resolves the
 * typed path, builds a new ScanState, and under the app lock cancels the previous scan before
 * making the new one current and starting its walk thread. The readers copy what they need under
 * the scan's lock and write the JSON after releasing it. Wherever both locks are held, the app
 * lock is taken first.
 */
#include "lib/scan_commands.hpp"

#include <array>
#include <type_traits>

#include "lib/commands.hpp"
#include "lib/drives.hpp"
#include "scanner/json.hpp"
#include "scanner/location.hpp"
#include "scanner/walk.hpp"

namespace quorvane {

namespace {

constexpr std::string_view kScanStateUnavailable = "Scan state unavailable";
constexpr std::string_view kNoScanYet = "No scan yet";
constexpr std::string_view kScanReplaced = "This scan has been replaced";
constexpr std::string_view kCannotOpen = "Cannot open this location: ";

bool is_separator(char c) { return c == '\\' || c == '/'; }
// Takes char32_t so callers can pass a char cast through unsigned char without getting negative
// values.
bool is_ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The page sends UTF-8 text; here operating-system strings are bytes, so the text is the path.
// A wide-character platform converts UTF-8 to its own units at this one place.
OsString text_to_os(const std::string& text) {
    // The text is passed through unchanged, so this compiles only where OsChar is char.
    static_assert(std::is_same_v<OsChar, char>, "convert the UTF-8 path to operating-system units here");
    return text;
}

// The last name of a path, or its whole display text when it has none (a volume root).
std::string root_name(const OsString& scan_path) {
    // Without a parent the path is a volume root and its whole display text is the name. Otherwise
    // trailing separators are trimmed (keeping at least one character) and the text after the last
    // separator is taken. Example: "/data/photos/" gives "photos".
    if (!parent_path(scan_path)) return os_to_display(scan_path);
    std::size_t end = scan_path.size();
    while (end > 1 && scan_path[end - 1] == kSeparator) --end;
    const std::size_t slash = scan_path.find_last_of(kSeparator, end - 1);
    const std::size_t begin = slash == OsString::npos ? 0 : slash + 1;
    return os_to_display(OsStringView(scan_path).substr(begin, end - begin));
}

// The scan path: the canonical path, without the extended-length prefix where that is safe.
// Only Windows paths carry that prefix.
OsString shorten_canonical(OsString canonical) {
    if constexpr (sizeof(OsChar) == sizeof(char16_t) && kSeparator == '\\') {
        const std::u16string_view units(reinterpret_cast<const char16_t*>(canonical.data()), canonical.size());
        // Removes the four-unit prefix: "\\?\C:\x" becomes "C:\x".
        if (extended_prefix_removable(units)) canonical.erase(0, 4);
    }
    return canonical;
}

// Shape: {"scanId","phase","visited","skipped","elapsedMs","root":item,"drive":drive or null}.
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
bool windows_absolute_path(std::string_view p) {
    // Accepted forms are a drive letter with separator ("C:\x" or "C:/x", but not "C:" or "C:x"),
    // the exact "\\?\" prefix, the device form "\\.\", and a UNC path with non-empty server and
    // share names. Leading pairs may mix "\" and "/" except in the "\\?\" case.
    if (p.size() >= 3 && is_ascii_letter(static_cast<unsigned char>(p[0])) && p[1] == ':' && is_separator(p[2])) return true;
    if (p.size() < 2 || !is_separator(p[0]) || !is_separator(p[1])) return false;
    if (p.substr(0, 4) == "\\\\?\\") return true;
    if (p.size() >= 4 && p[2] == '.' && is_separator(p[3])) return true;
    // \\server\share: both names present.
    const std::size_t server_end = p.find_first_of("\\/", 2);
    // "\\\x" has an empty server name (server_end == 2); "\\server" with no separator after the
    // server has no share.
    if (server_end == std::string_view::npos || server_end == 2) return false;
    const std::size_t share_end = p.find_first_of("\\/", server_end + 1);
    const std::size_t share_len = (share_end == std::string_view::npos ? p.size() : share_end) - server_end - 1;
    return share_len > 0;
}

bool posix_absolute_path(std::string_view p) { return !p.empty() && p[0] == '/'; }

bool absolute_scan_path(std::string_view p) {
    // Chosen at compile time from the platform separator, so each build applies one rule set.
    if constexpr (kSeparator == '\\') return windows_absolute_path(p);
    return posix_absolute_path(p);
}

// True only when dropping "\\?\" leaves a path that resolves the same way. The whole path must be
// at most 260 units. It must start with a drive letter and colon and be well-formed UTF-16, with
// every high surrogate followed by a low one and no lone low surrogate.
bool extended_prefix_removable(std::u16string_view p) {
    if (p.size() > 260 || p.size() < 6 || p.substr(0, 4) != u"\\\\?\\") return false;
    if (!is_ascii_letter(p[4]) || p[5] != u':') return false;
    for (std::size_t i = 0; i < p.size(); ++i) {
        const char16_t c = p[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= p.size() || p[i + 1] < 0xDC00 || p[i + 1] > 0xDFFF) return false;
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
    }
    // "\\?\C:" and "\\?\C:\" both pass, since nothing follows the drive. "\\?\C:\dir\" fails,
    // because its last name is empty.
    std::u16string_view rest = p.substr(6);
    if (rest.empty()) return true;
    if (rest[0] != u'\\') return false;
    rest.remove_prefix(1);
    static constexpr std::array<std::u16string_view, 22> kReserved = {
        u"AUX", u"NUL", u"PRN", u"CON", u"COM1", u"COM2", u"COM3", u"COM4", u"COM5", u"COM6", u"COM7",
        u"COM8", u"COM9", u"LPT1", u"LPT2", u"LPT3", u"LPT4", u"LPT5", u"LPT6", u"LPT7", u"LPT8", u"LPT9"};
    while (!rest.empty()) {
        const std::size_t end = rest.find(u'\\');
        const std::u16string_view name = rest.substr(0, end);
        rest = end == std::u16string_view::npos ? std::u16string_view() : rest.substr(end + 1);
        if (name.empty() || name.size() > 255) return false;
        for (char16_t c : name) {
            if (c < 0x20 || std::u16string_view(u"<>:\"/\\|?*").find(c) != std::u16string_view::npos) return false;
        }
        if (name.back() == u' ' || name.back() == u'.') return false;
        const std::size_t dot = name.rfind(u'.');
        // The stem is the text before the last dot. It is the whole name when there is no dot or
        // the only dot leads. Trailing spaces and dots are trimmed and ASCII letters upper-cased
        // before comparing, so "nul.txt" and "Com1 .log" are both refused.
        std::u16string_view stem = dot == std::u16string_view::npos || dot == 0 ? name : name.substr(0, dot);
        while (!stem.empty() && (stem.back() == u' ' || stem.back() == u'.')) stem.remove_suffix(1);
        for (std::u16string_view reserved : kReserved) {
            if (stem.size() != reserved.size()) continue;
            bool same = true;
            for (std::size_t i = 0; i < stem.size() && same; ++i) {
                char16_t c = stem[i];
                if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
                same = c == reserved[i];
            }
            if (same) return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
std::variant<std::shared_ptr<ScanState>, std::string> current_scan(AppState& app, std::uint64_t scan_id) {
    // The app lock is held only to copy the pointer, so a slow scan lock never blocks other
    // commands' lookups. The returned shared_ptr keeps the scan alive even if a later start_scan
    // replaces it.
    std::shared_ptr<ScanState> scan;
    {
        FaultGuard hold(app.lock);
        if (app.lock.faulted()) return std::string(kScanStateUnavailable);
        if (!app.current) return std::string(kNoScanYet);
        scan = app.current;
    }
    std::uint64_t id;
    {
        FaultGuard hold(scan->lock);
        // A walk or batch that failed inside this scan's lock leaves its tree in doubt.
        if (scan->lock.faulted()) return std::string(kScanStateUnavailable);
        id = scan->id;
    }
    if (id != scan_id) return std::string(kScanReplaced);
    return scan;
}

Answer start_scan(const std::string& path, AppState& app) {
    // An embedded NUL would silently cut the path short at the system call.
    if (!absolute_scan_path(path) || path.find('\0') != std::string::npos) return Answer::error("Choose an absolute folder path");
    const OsString typed = text_to_os(path);
    // Checked twice, once on the typed path and again on the resolved one, since resolution can
    // land somewhere the typed text did not show.
    if (auto refused = check_location(typed)) return Answer::error(*refused);
    SystemResult<OsString> canonical = canonical_path(typed);
    if (const SystemError* e = std::get_if<SystemError>(&canonical)) return Answer::error(std::string(kCannotOpen) + os_error_text(*e));
    const OsString scan_path = shorten_canonical(std::move(std::get<OsString>(canonical)));

    // Taken before the remaining checks, so a refused path still uses up an id. Ids start at 1
    // when next_scan_id starts at 0.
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

    // The app lock is held through the swap and the walk start, with the old scan's lock taken
    // inside it. This matches the app-then-scan order used elsewhere.
    FaultGuard app_hold(app.lock);
    if (app.lock.faulted()) return Answer::error(std::string(kScanStateUnavailable));
    if (app.current) {
        ScanState& old = *app.current;
        FaultGuard old_hold(old.lock);
        // Returning here leaves the old scan current and the new ScanState unused, so the recycle
        // batch keeps its tree.
        if (old.recycling) return Answer::error("Wait for recycling to finish");
        old.cancel_requested->store(true);
    }
    app.current = scan;
    // The old scan is only asked to stop; its walk and any command still holding it keep it alive
    // until they let go.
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

Answer scan_status(std::uint64_t scan_id, AppState& app) {
    auto found = current_scan(app, scan_id);
    if (auto* text = std::get_if<std::string>(&found)) return Answer::error(std::move(*text));
    ScanState& scan = *std::get<std::shared_ptr<ScanState>>(found);
    std::uint64_t id, visited, skipped, elapsed;
    ScanPhase phase;
    ScanItem root;
    std::optional<DriveInfo> drive;
    {
        FaultGuard hold(scan.lock);
        id = scan.id;
        phase = scan.phase;
        visited = scan.visited;
        skipped = scan.skipped;
        // While scanning, the elapsed time is measured live; once the scan has ended, the stored
        // elapsed_ms is reported.
        elapsed = phase == ScanPhase::scanning ? elapsed_millis(scan.started, std::chrono::steady_clock::now()) : scan.elapsed_ms;
        root = item_summary(scan, 0);
        drive = scan.drive;
    }
    JsonWriter out;
    write_scan_status(out, id, phase, visited, skipped, elapsed, root, drive);
    return Answer::json(out.take());
}

Answer cancel_scan(std::uint64_t scan_id, AppState& app) {
    auto found = current_scan(app, scan_id);
    if (auto* text = std::get_if<std::string>(&found)) return Answer::error(std::move(*text));
    ScanState& scan = *std::get<std::shared_ptr<ScanState>>(found);
    {
        FaultGuard hold(scan.lock);
        // Only sets the flag; the phase is left as it is, so scan_status reports whatever the walk
        // records afterwards.
        scan.cancel_requested->store(true);
    }
    return Answer::json("null");
}

Answer get_item(std::uint64_t scan_id, std::size_t item_id, AppState& app) {
    auto found = current_scan(app, scan_id);
    if (auto* text = std::get_if<std::string>(&found)) return Answer::error(std::move(*text));
    ScanState& scan = *std::get<std::shared_ptr<ScanState>>(found);
    ScanItem item;
    {
        FaultGuard hold(scan.lock);
        // Checked under the same lock hold as the summary, so a recycle batch cannot remove the
        // item in between.
        if (!scan.items.contains(item_id)) return Answer::error("Item no longer available");
        item = item_summary(scan, item_id);
    }
    JsonWriter out;
    write_item_json(item, out);
    return Answer::json(out.take());
}

}  // namespace quorvane
