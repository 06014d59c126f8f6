#include "commands/recycle.hpp"

#include <atomic>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <unordered_set>
#include <variant>

#include "commands/commands.hpp"
#include "commands/decode.hpp"
#include "commands/drives.hpp"
#include "commands/locked_call.hpp"
#include "commands/runtime.hpp"
#include "platform/paths.hpp"
#include "platform/platform.hpp"
#include "scanner/json.hpp"
#include "scanner/location.hpp"
#include "scanner/saturating.hpp"
#include "scanner/time_convert.hpp"

namespace quorvane {

namespace {

constexpr std::string_view kBatchSize = "Review between 1 and 100 files at a time";
constexpr std::string_view kBusy = "Wait for the current operation to finish";
constexpr std::string_view kUnknownFile = "Unknown file";
constexpr std::string_view kNotOrdinary = "Only ordinary, fully scanned files can be recycled";
constexpr std::string_view kOutside = "File is outside this scan";
constexpr std::string_view kGone = "File no longer exists";
constexpr std::string_view kChanged = "File changed since the scan. Scan again before recycling.";
constexpr std::string_view kHardLinkPrefix = "Hard link";

bool begins_with_hard_link(NoteId note) { return note_text(note).starts_with(kHardLinkPrefix); }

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

// Every check before the move, in order, and the move; the first failing one's text. The file is
// held by its folder from the re-measurement on, so the file checked is the file that moves.
std::optional<std::string> refusal(const ScanState& scan, std::uint64_t id, const OsString& root) {
    const ItemStore& items = scan.items;
    if (!items.contains(id)) return std::string(kUnknownFile);
    const NoteId note = items.note(id);
    if (items.is_directory(id) || (note != 0 && !begins_with_hard_link(note))) return std::string(kNotOrdinary);
    const OsString path = items.os_path(id);
    if (!path_within(path, root)) return std::string(kOutside);
    if (is_system_location(path)) return std::string(platform_texts().system_protected);
    if (auto text = check_location(path)) return text;
    std::variant<HeldFileHandle, HoldFailure> hold = hold_file(path, root);
    if (const HoldFailure* failure = std::get_if<HoldFailure>(&hold)) {
        switch (*failure) {
            case HoldFailure::linked: return std::string(kLinkedLocation);
            case HoldFailure::system: return std::string(platform_texts().system_protected);
            case HoldFailure::inaccessible: break;
        }
        return std::string(kParentInaccessible);
    }
    HeldFile& file = *std::get<HeldFileHandle>(hold);
    const SystemResult<EntryMetadata> meta = held_metadata(file);
    if (std::holds_alternative<SystemError>(meta)) return std::string(kGone);
    // A device, FIFO or socket is no file, whatever the scan took it for.
    if (std::get<EntryMetadata>(meta).attributes & kAttributeDevice) return std::string(kNotOrdinary);
    const std::variant<AllocationInfo, std::string> alloc = held_allocation(file);
    if (const std::string* text = std::get_if<std::string>(&alloc)) return *text;
    const AllocationInfo& measured = std::get<AllocationInfo>(alloc);
    if (!unchanged(items, id, std::get<EntryMetadata>(meta), measured)) return std::string(kChanged);
    if (std::optional<TrashRefusal> refused = move_held_to_trash(file, measured.identity)) {
        if (refused->replaced) return std::string(kChanged);
        return std::move(refused->text);
    }
    // Counted as moved unless the checked file itself is still under its name; whatever else has
    // been put there since does not count.
    if (held_name_present(file, measured.identity)) return std::string(platform_texts().not_moved);
    return std::nullopt;
}

template <class F>
void for_each_ancestor(const ItemStore& items, std::uint64_t id, F&& f) {
    for (std::optional<std::uint64_t> a = items.parent(id); a; a = items.parent(*a)) f(*a);
}

void book_moved_file(ScanState& scan, std::uint64_t id, NoteId moved_note, RecycleResult& result) {
    ItemStore& items = scan.items;
    const std::uint64_t logical = items.logical(id);
    const std::uint64_t allocated = items.allocated(id);
    result.bytes_moved += logical;
    result.recycled.push_back(id);
    scan.visited = saturating_sub(scan.visited, 1);
    items.remove_file(id);
    items.set_note(id, moved_note);

    // The storage was counted at the first path of the file the scan met; a remaining path of the
    // same file now carries it.
    if (allocated == 0) return;
    const std::optional<FileIdentity> identity = items.identity(id);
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

// One batch handed to the blocking pool. It answers exactly once: with the worker's result, with
// the worker's fault, or, when the run time drops it unrun, as cancelled.
class BatchJob {
public:
    BatchJob(std::vector<std::size_t> ids, std::shared_ptr<ScanState> scan, std::function<void(Answer)> reply)
        : ids_(std::move(ids)), scan_(std::move(scan)), reply_(std::move(reply)), task_(++g_worker_tasks) {}
    BatchJob(const BatchJob&) = delete;
    BatchJob& operator=(const BatchJob&) = delete;
    ~BatchJob() {
        if (reply_) fail(nullptr);
    }

    void run() {
        std::string json;
        try {
            json = recycle_result_json(recycle_files(ids_, *scan_));
        } catch (...) {
            fail(std::current_exception());
            return;
        }
        answer(Answer::json(std::move(json)));
    }

private:
    void fail(const std::exception_ptr& fault) {
        {
            FaultGuard hold(scan_->lock);
            scan_->recycling = false;
        }
        answer(Answer::error(worker_failure_text(task_, fault)));
    }
    void answer(Answer a) {
        auto reply = std::move(reply_);
        reply_ = nullptr;
        if (reply) reply(std::move(a));
    }

    std::vector<std::size_t> ids_;
    std::shared_ptr<ScanState> scan_;
    std::function<void(Answer)> reply_;
    std::uint64_t task_;
};

}  // namespace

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

RecycleResult recycle_files(const std::vector<std::size_t>& ids, ScanState& scan) {
    FaultGuard hold(scan.lock);
    // Lets a scan start know that it need not wait for the lock: until this is cleared the batch
    // holds it, whichever way the batch ends.
    struct Holding {
        std::atomic<bool>& flag;
        explicit Holding(std::atomic<bool>& f) : flag(f) { flag.store(true); }
        ~Holding() { flag.store(false); }
        Holding(const Holding&) = delete;
        Holding& operator=(const Holding&) = delete;
    } holding(scan.batch_holds_lock);
    const TrashBatch trashes;
    // Interned before anything moves: a file in the trash is always booked.
    const NoteId moved_note = intern_note(platform_texts().moved_note);
    const OsString root = scan.items.os_path(0);
    const std::optional<DriveInfo> start = disk_space(root);
    const std::uint64_t before = start ? start->free : 0;
    RecycleResult result;
    std::unordered_set<std::uint64_t> handled;
    for (const std::size_t raw : ids) {
        const std::uint64_t id = raw;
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

namespace {

// Hands an admitted batch to the blocking pool; from here on the job answers, whatever happens.
void start_batch(std::vector<std::size_t> ids, const std::shared_ptr<ScanState>& scan, Reply reply) {
    std::shared_ptr<BatchJob> job;
    try {
        job = std::make_shared<BatchJob>(std::move(ids), scan, std::move(reply));
    } catch (const std::exception& e) {
        // Nothing was moved: the allocation failed before the job was built.
        {
            FaultGuard hold(scan->lock);
            scan->recycling = false;
        }
        if (reply) reply(Answer::error(std::string("Internal error: ") + e.what()));
        return;
    }
    try {
        spawn_blocking([job = std::move(job)]() mutable {
            // Released here, so the answer never waits for the pool to drop its copy of the work.
            std::shared_ptr<BatchJob> held = std::move(job);
            held->run();
        });
    } catch (...) {
        // The pool refused the work; the job went with it and answered as cancelled.
    }
}

}  // namespace

void recycle_items_async(std::uint64_t scan_id, std::vector<std::size_t> item_ids, AppState& app,
                         std::function<void(Answer)> reply) {
    if (item_ids.empty() || item_ids.size() > kMaxRecycleBatch) return reply(Answer::error(std::string(kBatchSize)));
    // The checks wait for the scan's lock without holding a thread; the command's task then ends
    // and the worker answers when it is done, so no thread of the command pool waits for the batch.
    run_locked(
        app, scan_id,
        [ids = std::move(item_ids)](const std::shared_ptr<ScanState>& scan, FaultGuard& hold, Reply& answer) mutable -> std::optional<Answer> {
            if (scan->phase == ScanPhase::scanning || scan->recycling) return Answer::error(std::string(kBusy));
            scan->recycling = true;
            hold.unlock();
            start_batch(std::move(ids), scan, std::exchange(answer, nullptr));
            return std::nullopt;
        },
        std::move(reply));
}

Answer recycle_items(std::uint64_t scan_id, const std::vector<std::size_t>& item_ids, AppState& app) {
    auto done = std::make_shared<std::promise<Answer>>();
    std::future<Answer> answer = done->get_future();
    recycle_items_async(scan_id, item_ids, app, [done](Answer a) { done->set_value(std::move(a)); });
    return answer.get();
}

}  // namespace quorvane
