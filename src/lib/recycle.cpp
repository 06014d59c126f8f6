/*
 * Moves scanned files to the recycle bin and corrects the scan's tree to match. recycle_items
 * validates the batch, marks the scan as recycling, and blocks while a pool worker runs
 * recycle_files under the scan's lock. For each distinct id, refusal runs the checks in order and,
 * as its last step, performs the move. book_moved_file then subtracts the file's sizes from every
 * ancestor and detaches it. If the file was the one carrying the storage, that storage passes to a
 * remaining hard-link path. The outcome returns through a promise and is written as JSON; a worker
 * fault or a worker dropped before running clears the recycling flag and becomes an error text.
 */
#include "lib/recycle.hpp"

#include <atomic>
#include <future>
#include <limits>
#include <memory>
#include <unordered_set>
#include <variant>

#include "lib/commands.hpp"
#include "lib/decode.hpp"
#include "lib/drives.hpp"
#include "lib/runtime.hpp"
#include "lib/text_case.hpp"
#include "platform/platform.hpp"
#include "scanner/json.hpp"
#include "scanner/location.hpp"

namespace quorvane {

namespace {

constexpr std::string_view kBatchSize = "Review between 1 and 100 files at a time";
constexpr std::string_view kBusy = "Wait for the current operation to finish";
constexpr std::string_view kUnknownFile = "Unknown file";
constexpr std::string_view kNotOrdinary = "Only ordinary, fully scanned files can be recycled";
constexpr std::string_view kOutside = "File is outside this scan";
constexpr std::string_view kProtected = "Windows system files are protected";
constexpr std::string_view kGone = "File no longer exists";
constexpr std::string_view kChanged = "File changed since the scan. Scan again before recycling.";
constexpr std::string_view kNotMoved = "Windows could not recycle this file. It was not permanently deleted.";
constexpr std::string_view kHardLinkPrefix = "Hard link";

// Clamps at zero instead of wrapping: saturating_sub(3, 5) is 0, saturating_sub(5, 3) is 2.
std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

bool begins_with_hard_link(NoteId note) { return note_text(note).starts_with(kHardLinkPrefix); }

// The path's components: the root (when absolute) and each name; empty names and "." are no
// components, so "/a//b/." and "/a/b" compare equal, as paths do.
std::vector<OsStringView> components(OsStringView path) {
    std::vector<OsStringView> out;
    std::size_t i = 0;
    // A leading separator becomes a component of its own, so "/a" and "a" differ.
    if (!path.empty() && path[0] == kSeparator) {
        out.push_back(path.substr(0, 1));
        i = 1;
    }
    while (i < path.size()) {
        std::size_t end = path.find(kSeparator, i);
        if (end == OsStringView::npos) end = path.size();
        const OsStringView name = path.substr(i, end - i);
        if (!name.empty() && !(name.size() == 1 && name[0] == '.')) out.push_back(name);
        i = end + 1;
    }
    return out;
}

// Strictly inside the root: the root's components are a proper prefix of the path's.
bool strictly_inside(OsStringView path, OsStringView root) {
    // Example: path "/data/x/f" and root "/data" give components [/, data, x, f] and [/, data];
    // the first two match and 4 > 2, so the result is true. The root itself gives equal counts and
    // false.
    const auto p = components(path);
    const auto r = components(root);
    if (p.size() <= r.size()) return false;
    for (std::size_t i = 0; i < r.size(); ++i) {
        if (p[i] != r[i]) return false;
    }
    return true;
}

// The separator appended to WINDIR keeps sibling folders out. With WINDIR "/w" the prefix is
// "/w/", which matches "/W/x" after lowering but not "/wx/y". Without WINDIR nothing counts as
// protected.
bool under_windows_folder(OsStringView path) {
    const std::optional<OsString> windir = environment_variable("WINDIR");
    if (!windir) return false;
    const std::string w = unicode_lower(os_to_display(*windir)) + static_cast<char>(kSeparator);
    return unicode_lower(os_to_display(path)).starts_with(w);
}

// Directories and name-surrogate reparse points always count as changed. Otherwise size, write
// time and file identity must all equal what the scan stored. The write time is split into its
// 32-bit halves for filetime_to_unix_nanos, and a missing scanned identity counts as changed.
bool unchanged(const ItemStore& items, std::uint64_t id, const EntryMetadata& m, const AllocationInfo& a) {
    if (m.attributes & kAttributeDirectory) return false;
    if ((m.attributes & kAttributeReparsePoint) && (m.reparse_tag & kReparseTagNameSurrogateBit)) return false;
    if (m.size != items.logical(id)) return false;
    const auto low = static_cast<std::uint32_t>(m.last_write & 0xFFFFFFFFu);
    const auto high = static_cast<std::uint32_t>(m.last_write >> 32);
    if (filetime_to_unix_nanos(low, high) != items.modified(id)) return false;
    const std::optional<FileIdentity> scanned = items.identity(id);
    return scanned && *scanned == a.identity;
}

// Every check before the move, in order; the first failing one's text.
std::optional<std::string> refusal(const ScanState& scan, std::uint64_t id, const OsString& root) {
    const ItemStore& items = scan.items;
    if (!items.contains(id)) return std::string(kUnknownFile);
    const NoteId note = items.note(id);
    // A note marks a file the scan treated specially, and only hard-link notes stay eligible; note
    // 0 means no note.
    if (items.is_directory(id) || (note != 0 && !begins_with_hard_link(note))) return std::string(kNotOrdinary);
    const OsString path = items.os_path(id);
    if (!strictly_inside(path, root)) return std::string(kOutside);
    if (under_windows_folder(path)) return std::string(kProtected);
    if (auto text = check_location(path)) return text;
    const SystemResult<EntryMetadata> meta = no_follow_metadata(path);
    if (std::holds_alternative<SystemError>(meta)) return std::string(kGone);
    const std::variant<AllocationInfo, std::string> alloc = query_allocation(path);
    if (const std::string* text = std::get_if<std::string>(&alloc)) return *text;
    if (!unchanged(items, id, std::get<EntryMetadata>(meta), std::get<AllocationInfo>(alloc))) return std::string(kChanged);
    // The move happens inside this check chain, so a nullopt result means the file has already
    // been moved and must then be booked.
    if (auto text = move_to_trash(path)) return text;
    // Counted as moved only when nothing is found at the path any more.
    if (!std::holds_alternative<SystemError>(follow_metadata(path))) return std::string(kNotMoved);
    return std::nullopt;
}

template <class F>
void for_each_ancestor(const ItemStore& items, std::uint64_t id, F&& f) {
    for (std::optional<std::uint64_t> a = items.parent(id); a; a = items.parent(*a)) f(*a);
}

// Each ancestor loses the file's logical and allocated bytes and one file. The scan's visited
// count drops by one. The item stays in the store but is unlinked, given the moved note and zero
// sizes, and keeps its own files count.
void book_moved_file(ScanState& scan, std::uint64_t id, NoteId moved_note, RecycleResult& result) {
    ItemStore& items = scan.items;
    const std::uint64_t logical = items.logical(id);
    const std::uint64_t allocated = items.allocated(id);
    result.bytes_moved += logical;
    result.recycled.push_back(id);
    scan.visited = saturating_sub(scan.visited, 1);
    for_each_ancestor(items, id, [&](std::uint64_t a) {
        items.set_sizes(a, saturating_sub(items.logical(a), logical), saturating_sub(items.allocated(a), allocated),
                        saturating_sub(items.files(a), 1));
    });
    items.unlink_child(id);
    items.set_note(id, moved_note);
    items.set_sizes(id, 0, 0, items.files(id));

    // The storage was counted at the first path of the file the scan met; a remaining path of the
    // same file now carries it.
    if (allocated == 0) return;
    const std::optional<FileIdentity> identity = items.identity(id);
    // A linear search over the whole store. Only the first other path with the same identity and a
    // hard-link note takes over the allocated bytes, and its note is cleared so it is not picked
    // again.
    for (std::uint64_t j = 0; j < items.size(); ++j) {
        if (j == id || items.identity(j) != identity || !begins_with_hard_link(items.note(j))) continue;
        items.set_sizes(j, items.logical(j), allocated, items.files(j));
        items.set_note(j, 0);
        for_each_ancestor(items, j, [&](std::uint64_t a) {
            items.set_sizes(a, items.logical(a), saturating_add(items.allocated(a), allocated), items.files(a));
        });
        break;
    }
}

std::atomic<std::uint64_t> g_worker_tasks{0};

// What the command and its worker share; a worker dropped unrun breaks the promise.
struct BatchJob {
    std::vector<std::size_t> ids;
    std::shared_ptr<ScanState> scan;
    std::promise<RecycleResult> result;
};

}  // namespace

// The difference from after minus before, clamped to the int64 range. For example, before 100 and
// after 250 gives 150, and before 250 and after 100 gives -150. The clamp applies only beyond 2^63
// - 1.
std::int64_t free_space_change(std::uint64_t before, std::uint64_t after) {
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (after >= before) {
        const std::uint64_t up = after - before;
        return up > kMax ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(up);
    }
    const std::uint64_t down = before - after;
    if (down > kMax) return std::numeric_limits<std::int64_t>::min();
    return -static_cast<std::int64_t>(down);
}

// The scan's lock is held for the whole batch, so the walk and other commands wait until every
// file is handled. Free space is read before and after; if the second reading fails, the change
// comes out 0. scan.drive is refreshed, and recycling is cleared before the lock is released.
RecycleResult recycle_files(std::vector<std::size_t> ids, ScanState& scan) {
    FaultGuard hold(scan.lock);
    // Interned before anything moves: a file in the trash is always booked.
    const NoteId moved_note = intern_note(kMovedNote);
    const OsString root = scan.items.os_path(0);
    const std::optional<DriveInfo> start = disk_space(root);
    const std::uint64_t before = start ? start->free : 0;
    RecycleResult result;
    std::unordered_set<std::uint64_t> handled;
    for (const std::size_t raw : ids) {
        const std::uint64_t id = raw;
        // A repeated id is skipped silently: it appears in neither recycled nor failed.
        if (!handled.insert(id).second) continue;
        if (std::optional<std::string> why = refusal(scan, id, root)) {
            result.failed.emplace_back(id, std::move(*why));
            continue;
        }
        book_moved_file(scan, id, moved_note, result);
    }
    const std::optional<DriveInfo> end = disk_space(root);
    result.free_space_change = free_space_change(before, end ? end->free : before);
    scan.drive = disk_space(root);
    scan.recycling = false;
    return result;
}

// Shape: {"recycled":[id,...],"failed":[[id,text],...],"bytesMoved":n,"freeSpaceChange":signed n},
// with lists in batch order.
std::string recycle_result_json(const RecycleResult& result) {
    JsonWriter out;
    out.begin_object();
    out.key("recycled").begin_array();
    for (const std::uint64_t id : result.recycled) out.number(id);
    out.end_array();
    out.key("failed").begin_array();
    for (const auto& [id, text] : result.failed) out.begin_array().number(id).string(text).end_array();
    out.end_array();
    out.key("bytesMoved").number(result.bytes_moved);
    out.key("freeSpaceChange").signed_number(result.free_space_change);
    out.end_object();
    return out.take();
}

// A null fault means the worker never ran, for example "task 3 was cancelled". A thrown exception
// with a non-empty what() adds the message after "panicked with message", passed through
// quoted_debug.
std::string worker_failure_text(std::uint64_t task, const std::exception_ptr& fault) {
    std::string text = "task " + std::to_string(task);
    if (!fault) return text + " was cancelled";
    try {
        std::rethrow_exception(fault);
    } catch (const std::exception& e) {
        const std::string_view message = e.what();
        if (message.empty()) return text + " panicked";
        text += " panicked with message ";
        text += quoted_debug(message);
        return text;
    } catch (...) {
        return text + " panicked";
    }
}

// The batch must hold 1 to kMaxRecycleBatch ids. The busy check and setting recycling happen under
// one lock hold, so two batches cannot both start. The lock is released before the worker starts,
// because recycle_files takes it again.
Answer recycle_items(std::uint64_t scan_id, const std::vector<std::size_t>& item_ids, AppState& app) {
    if (item_ids.empty() || item_ids.size() > kMaxRecycleBatch) return Answer::error(std::string(kBatchSize));
    auto found = current_scan(app, scan_id);
    if (std::string* text = std::get_if<std::string>(&found)) return Answer::error(std::move(*text));
    std::shared_ptr<ScanState> scan = std::move(std::get<std::shared_ptr<ScanState>>(found));
    {
        FaultGuard hold(scan->lock);
        if (scan->lock.faulted()) return Answer::error("Scan state unavailable");
        if (scan->phase == ScanPhase::scanning || scan->recycling) return Answer::error(std::string(kBusy));
        scan->recycling = true;
    }

    // Only numbers the task in failure texts; the pre-increment makes the first task 1.
    const std::uint64_t task = ++g_worker_tasks;
    auto job = std::make_shared<BatchJob>();
    job->ids = item_ids;
    job->scan = scan;
    std::future<RecycleResult> done = job->result.get_future();
    try {
        spawn_blocking([job = std::move(job)]() mutable {
            // The job is released here, so a result or a fault reaches the command at once.
            auto held = std::move(job);
            try {
                held->result.set_value(recycle_files(std::move(held->ids), *held->scan));
            } catch (...) {
                held->result.set_exception(std::current_exception());
            }
        });
    } catch (...) {
        // The pool refused the work; the job went with it and the promise is broken.
    }

    std::exception_ptr fault;
    try {
        // Blocks this command's task until the worker sets a value or an exception. A broken
        // promise surfaces as std::future_error.
        return Answer::json(recycle_result_json(done.get()));
    } catch (const std::future_error&) {
        fault = nullptr;  // dropped unrun
    } catch (...) {
        fault = std::current_exception();
    }
    {
        // recycle_files did not reach its own reset, so the flag is cleared here; otherwise every
        // later batch and start_scan would stay refused.
        FaultGuard hold(scan->lock);
        scan->recycling = false;
    }
    return Answer::error(worker_failure_text(task, fault));
}

}  // namespace quorvane
