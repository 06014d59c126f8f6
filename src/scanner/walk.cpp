#include "scanner/walk.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <string>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/thread.hpp"
#include "scanner/location.hpp"
#include "scanner/read_ahead.hpp"
#include "scanner/time_convert.hpp"

namespace quorvane {

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<ReadAheadMode> g_read_ahead{ReadAheadMode::automatic};

// A warm metadata query takes a microsecond or two; one that waits for the disk takes hundreds.
// A step (one entry listed and measured) this slow waited for the system.
constexpr Clock::duration kSlowStep = std::chrono::microseconds(50);
// Read-ahead starts once this many steps within kStepWindow were slow: a preempted thread or a
// reader holding the lock now and then is not a cold disk.
constexpr unsigned kStepWindow = 256;
constexpr unsigned kSlowStepsToStart = 16;
// Measured entries wait in a batch at most about this long before readers see them; after a
// step this slow every entry goes in at once (its neighbours are likely to be as slow).
constexpr Clock::duration kMaxHold = std::chrono::milliseconds(10);
constexpr Clock::duration kSlowCall = std::chrono::milliseconds(1);
// Helpers start on a warm tree once the walk has added this many entries and folders wait: a
// smaller tree is walked before they would have read much, and starting them costs about as
// much as a few hundred entries.
constexpr std::uint64_t kEntriesForHelpers = 8192;

// Helpers on a slow disk spend their time waiting for it, and a disk answers more requests at
// once the more it is given: several a core.
std::size_t helper_count() {
    const unsigned cores = std::thread::hardware_concurrency();
    return std::clamp<std::size_t>(std::size_t{cores} * 4, 2, 32);
}

// On a warm tree the helpers only compute, as the walk does: they leave a core to the walk and
// one to the table-memory thread and the commands, or they take turns with the walk on its core.
std::size_t warm_helper_count() {
    const unsigned cores = std::thread::hardware_concurrency();
    return std::clamp<std::size_t>(cores > 2 ? cores - 2 : 2, 2, 8);
}

// A folder the walk lists itself is joined by a helper once it has this many entries.
constexpr std::size_t kJoinAfter = 4096;

// Folders held open for the walk at most: a folder found below them is opened from the deepest
// one held, along the levels between.
constexpr std::size_t kMaxHeldFolders = 256;

// A folder held open while folders found in it wait to be listed: they are opened and checked
// from it, not from the root.
struct Base {
    Base(HeldFolderHandle f, std::size_t end, std::size_t& held) : folder(std::move(f)), path_end(end), live(held) { ++live; }
    Base(const Base&) = delete;
    Base& operator=(const Base&) = delete;
    ~Base() { --live; }
    HeldFolderHandle folder;
    std::size_t path_end;  // its path is the first path_end units of every path below it
    std::size_t& live;
};

struct PendingDirectory {
    std::uint64_t id;
    OsString path;
    std::optional<std::uint64_t> volume;  // as the parent's listing measured it
    std::shared_ptr<const Base> base;     // none: opened by its path
};

// The path of a folder below `base`, relative to it.
OsStringView below(const Base& base, const OsString& path) {
    OsStringView rest = OsStringView(path).substr(base.path_end);
    while (!rest.empty() && rest.front() == kSeparator) rest.remove_prefix(1);
    return rest;
}

struct IdentityHash {
    std::size_t operator()(const FileIdentity& f) const noexcept {
        // Inode numbers are dense and devices few: mix both so neighbouring files spread out.
        std::uint64_t h = f.file_index * 0x9E3779B97F4A7C15ull ^ (f.volume_serial + 0x632BE59BD9B4E019ull);
        h ^= h >> 29;
        h *= 0xBF58476D1CE4E5B9ull;
        h ^= h >> 32;
        return static_cast<std::size_t>(h);
    }
};

struct Notes {
    NoteId metadata_unavailable = intern_note(kNoteMetadataUnavailable);
    NoteId skipped_link = intern_note(kNoteSkippedLink);
    NoteId allocation_unavailable = intern_note(kNoteAllocationUnavailable);
    NoteId hard_link = intern_note(kNoteHardLink);
    NoteId location_changed = intern_note(kNoteLocationChanged);
};

const Notes& notes() {
    static const Notes n;
    return n;
}

// The walk's private state: the work list and the identities whose storage has been counted.
struct Walk {
    Walk(ScanState& s, const std::atomic<bool>& c, const Notes& n) : scan(s), cancel(c), note(n) {}

    ScanState& scan;
    const std::atomic<bool>& cancel;
    const Notes& note;
    std::size_t held = 0;  // folders held open (Base); goes after everything that holds one
    std::vector<PendingDirectory> pending;
    std::unordered_set<FileIdentity, IdentityHash> seen;
    ReadAheadMode mode = g_read_ahead.load(std::memory_order_relaxed);
    ReadAhead ahead;
    Clock::time_point last_step = Clock::now();
    Clock::time_point batch_first;
    unsigned window_steps = 0;
    unsigned slow_steps = 0;
    std::uint64_t handed_over = 0;

    bool cancelled() const { return cancel.load(std::memory_order_relaxed); }

    void fail_folder(std::uint64_t folder, NoteId text) {
        locked_step(scan.lock, [&] {
            scan.skipped += 1;
            scan.items.set_note(folder, text);
        });
    }

    // Fills `item` from one measured entry; true when it is a plain folder to list later.
    bool classify(const MeasuredEntry& m, NewItem& item) {
        const EntryMetadata* meta = std::get_if<EntryMetadata>(&m.metadata);
        if (!meta) {
            item.note = note.metadata_unavailable;
            item.files = 1;
            return false;
        }
        item.modified = filetime_to_unix_nanos(static_cast<std::uint32_t>(meta->last_write),
                                               static_cast<std::uint32_t>(meta->last_write >> 32));
        if (meta->attributes & kLocationMask) {
            item.note = note.skipped_link;
            item.directory = is_directory_entry(*meta);
            item.files = item.directory ? 0 : 1;
            return false;
        }
        if (meta->attributes & kAttributeDirectory) {
            item.directory = true;
            return true;
        }
        item.files = 1;
        item.logical = meta->size;
        const AllocationInfo* alloc = m.allocation ? std::get_if<AllocationInfo>(&*m.allocation) : nullptr;
        if (!alloc) {
            item.note = note.allocation_unavailable;
            return false;
        }
        item.identity = alloc->identity;
        // A file with a single name cannot be met again under another path, so only files that
        // may have other names (link count above 1, or unknown) are looked up and remembered:
        // the set stays as small as the number of hard-linked files.
        if (m.link_count != 1 && !seen.insert(alloc->identity).second) {
            item.note = note.hard_link;
            return false;
        }
        item.allocated = alloc->allocated;
        return false;
    }

    // The folder's listing after its location check; none when either failed (the folder's note
    // is then written). A folder below a held one is checked from there down only: the levels
    // above were checked when it was opened, so a deep folder costs what its own level costs.
    std::optional<ListingHandle> open_folder(const PendingDirectory& next) {
        const OsString& path = next.path;
        const OsStringView rest = next.base ? below(*next.base, path) : OsStringView();
        // Most folders pass the check and open in one system step; any doubt takes the two steps.
        std::optional<ListingHandle> listing = next.base ? open_confirmed_listing_at(*next.base->folder, rest, next.volume)
                                                         : open_confirmed_listing(path, next.volume);
        if (listing) return listing;
        if (next.base ? check_location_at(*next.base->folder, rest) : check_location(path)) {
            fail_folder(next.id, note.location_changed);
            return std::nullopt;
        }
        SystemResult<ListingHandle> opened = next.base ? list_directory_at(*next.base->folder, rest) : list_directory(path);
        if (const SystemError* error = std::get_if<SystemError>(&opened)) {
            std::string text(kNoteNotScannedPrefix);
            text += error_kind_text(*error);
            fail_folder(next.id, intern_note(text));
            return std::nullopt;
        }
        return std::move(std::get<ListingHandle>(opened));
    }

    // Measured entries of the folder being listed, not yet in the tree. They go in together, in
    // one locked step, when the batch is full, the listing ends or the walk stops: one lock per
    // batch instead of per entry, and the tree's lines stay warm from one entry to the next. On a
    // slow system they go in sooner (kMaxHold, kSlowCall, a listing about to wait), so readers
    // still see the tree grow entry by entry.
    static constexpr std::size_t kBatch = 64;
    std::vector<NewItem> batch;
    OsString batch_names;  // the batch's names one after another: the listing reuses its buffer
    struct FoundFolder {
        std::size_t index;  // in the batch
        OsString path;
        std::optional<std::uint64_t> volume;
    };
    std::vector<FoundFolder> batch_folders;  // the batch's plain folders
    std::uint64_t batch_skipped = 0;
    std::shared_ptr<const Base> batch_base;  // what the batch's folders are opened from

    void add_batch() {
        if (batch.empty()) return;
        std::size_t at = 0;
        for (NewItem& item : batch) {
            item.name = OsStringView(batch_names).substr(at, item.name.size());
            at += item.name.size();
        }
        const std::uint64_t first = locked_step(scan.lock, [&] {
            const std::uint64_t id = scan.items.add_children(batch);
            scan.skipped += batch_skipped;
            scan.visited += batch.size();
            return id;
        });
        for (FoundFolder& f : batch_folders) pending.push_back({first + f.index, std::move(f.path), f.volume, batch_base});
        const std::uint64_t walked = first + batch.size() - 1;  // the walk's items so far: every id but the root's
        ahead.walked(walked);
        if (mode == ReadAheadMode::automatic && walked >= kEntriesForHelpers && !pending.empty() && !ahead.started()) {
            bool partial = false;
            ahead.start(next_folders(partial), partial, warm_helper_count());
        }
        batch.clear();
        batch_names.clear();
        batch_folders.clear();
        batch_skipped = 0;
    }

    // The folders the walk lists next, the next one last, for the helpers; true in `partial`
    // when more wait than are given.
    std::vector<ReadAhead::Folder> next_folders(bool& partial) const {
        const std::size_t from = pending.size() > ReadAhead::kMaxQueued ? pending.size() - ReadAhead::kMaxQueued : 0;
        partial = from > 0;
        std::vector<ReadAhead::Folder> out;
        out.reserve(pending.size() - from + 1);
        for (std::size_t i = from; i < pending.size(); ++i) out.push_back({pending[i].path, pending[i].volume});
        return out;
    }

    // The folder being listed goes first: the helpers take up its listing where the walk is.
    void start_read_ahead(const OsString& path, std::optional<std::uint64_t> volume) {
        bool partial = false;
        std::vector<ReadAhead::Folder> next = next_folders(partial);
        next.push_back({path, volume});
        ahead.start(std::move(next), partial, helper_count(), true);
    }

    // Times one step; starts the helpers when the system has been slow to answer.
    Clock::duration step_taken(Clock::time_point now, const OsString& path, std::optional<std::uint64_t> volume) {
        const Clock::duration step = now - last_step;
        last_step = now;
        if (mode != ReadAheadMode::automatic || ahead.started()) return step;
        if (step >= kSlowStep && ++slow_steps == kSlowStepsToStart) {
            start_read_ahead(path, volume);
        } else if (++window_steps == kStepWindow) {
            window_steps = 0;
            slow_steps = 0;
        }
        return step;
    }

    // What the folders found in the folder being listed are opened from: the folder itself, held
    // open, or beyond the limit (or when the system will hold no more) the deepest folder held
    // above it.
    std::shared_ptr<const Base> base_for_found(const Listing& listing, const PendingDirectory& folder) {
        if (held < kMaxHeldFolders) {
            if (HeldFolderHandle h = hold_folder(listing)) return std::make_shared<const Base>(std::move(h), folder.path.size(), held);
        }
        return folder.base;
    }

    // Lists one folder; false when the walk was cancelled while listing it.
    bool list_folder(const PendingDirectory& next) {
        const std::uint64_t folder = next.id;
        const OsString& path = next.path;
        const std::optional<std::uint64_t> volume = next.volume;
        // What a helper read of it, when it still holds, spares asking the system again; taken
        // even when the folder fails to open, so that it is not kept for nothing.
        const bool helping = ahead.started();
        ReadAhead::Taken read = helping ? ahead.take(path, mode == ReadAheadMode::always, cancel) : ReadAhead::Taken{};
        // The walk is done with the folder when this goes: its helper keeps no more of it.
        struct LetGo {
            ReadAhead& ahead;
            ReadAhead::Taken& read;
            ~LetGo() { ahead.let_go(read); }
        } let_go{ahead, read};
        std::optional<ListingHandle> listing = open_folder(next);
        if (!listing) return true;
        const bool handed = read.folder && adopt_read_folder(**listing, std::move(read.folder),
                                                             [&] { return ahead.next_piece(read, cancel); });
        handed_over += handed;
        if (!handed) ahead.let_go(read);
        // Folders found in a folder no helper has read are new to the helpers and listed next.
        const std::size_t pending_before = pending.size();
        const auto hand_found = [&] {
            if (!helping || ahead.read_all(read)) return;
            std::vector<ReadAhead::Folder> found;
            found.reserve(pending.size() - pending_before);
            for (std::size_t i = pending_before; i < pending.size(); ++i)
                found.push_back({pending[i].path, pending[i].volume});
            ahead.found(std::move(found));
        };
        bool base_chosen = false;
        bool kept_last = false;  // the entry before was a kept one
        std::size_t listed = 0;
        bool join_asked = false;
        for (;;) {
            // The next call may wait for the system: what is measured goes in before it.
            if (!batch.empty() && !entry_at_hand(**listing)) add_batch();
            const ListedEntry entry = next_entry(**listing);
            if (entry.kind == ListedEntry::Kind::end) break;
            if (cancelled()) {
                add_batch();
                return false;
            }
            if (entry.kind == ListedEntry::Kind::error) {
                add_batch();
                locked_step(scan.lock, [&] { scan.skipped += 1; });
                hand_found();
                return true;
            }
            // A big folder no helper had: one reads on ahead of the walk, which takes its pieces
            // as it gets there.
            if (++listed >= kJoinAfter && !join_asked && !read.flow && ahead.started() && !ahead.cold()) {
                join_asked = true;
                const std::size_t from = listed + ReadAhead::kSkipEntries;
                read = ahead.join(path, volume, from);
                if (read.flow && !join_read_folder(**listing, [&] { return ahead.next_piece(read, cancel); }, from)) {
                    ahead.let_go(read);
                }
            }
            const MeasuredEntry measured = measure_entry(**listing, entry.name);
            NewItem& item = batch.emplace_back();
            item.parent = folder;
            item.name = entry.name;  // pointed at its copy in batch_names when the batch goes in
            batch_names.append(entry.name);
            // The child's path is built before taking the lock, and only for folders.
            if (classify(measured, item)) {
                if (!base_chosen) {
                    batch_base = base_for_found(**listing, next);
                    base_chosen = true;
                }
                batch_folders.push_back({batch.size() - 1, os_join(path, entry.name), measured.volume});
            }
            if (item.note != 0 && item.note != note.hard_link) ++batch_skipped;
            // A kept entry waits for nothing: it goes in by the batch, untimed; what the walk lists
            // itself after a kept part is timed from there.
            if (entry.kept) {
                kept_last = true;
                if (batch.size() == kBatch) add_batch();
                continue;
            }
            const Clock::time_point now = Clock::now();
            if (kept_last) {
                kept_last = false;
                last_step = now;
            }
            if (batch.size() == 1) batch_first = now;
            const Clock::duration step = step_taken(now, path, volume);
            if (batch.size() == kBatch || step >= kSlowCall || now - batch_first >= kMaxHold) add_batch();
        }
        add_batch();
        hand_found();
        if (kept_last) last_step = Clock::now();
        return true;
    }

    void run() {
        if (mode == ReadAheadMode::always) {
            bool partial = false;
            ahead.start(next_folders(partial), partial, helper_count());
        }
        while (!pending.empty()) {
            if (ahead.hungry()) {
                bool partial = false;
                ahead.offer(next_folders(partial), partial);
            }
            PendingDirectory next = std::move(pending.back());
            pending.pop_back();
            if (cancelled()) break;
            const bool went_on = list_folder(next);
            // The folder just listed stays held only by the folders found in it.
            batch_base = nullptr;
            if (!went_on) break;
        }
    }
};

void finish(ScanState& scan, const std::atomic<bool>& cancel, std::uint64_t handed_over = 0) {
    locked_step(scan.lock, [&] {
        scan.handed_over = handed_over;
        scan.phase = cancel.load() ? ScanPhase::cancelled : ScanPhase::complete;
        scan.elapsed_ms = elapsed_millis(scan.started, std::chrono::steady_clock::now());
    });
}

}  // namespace

void run_scan(const std::shared_ptr<ScanState>& scan) {
    OsString root;
    std::shared_ptr<std::atomic<bool>> cancel;
    {
        FaultGuard hold(scan->lock);
        root = scan->items.os_path(0);
        cancel = scan->cancel_requested;
    }
    Walk walk{*scan, *cancel, notes()};
    walk.pending.push_back({0, std::move(root), std::nullopt, nullptr});
    walk.run();
    // Helpers end with the walk, before its finish: a scan seen ended has none left.
    const bool helped = walk.ahead.started();
    walk.ahead.stop();
    // The work list and the identities go before the finish, so a finished scan holds only its
    // tree; what the helpers kept goes back to the system, not only to the allocator.
    walk.pending = {};
    walk.seen = {};
    if (helped) return_free_memory();
    finish(*scan, *cancel, walk.handed_over);
}

void set_read_ahead_mode(ReadAheadMode mode) { g_read_ahead.store(mode); }

void scan_thread_main(const std::shared_ptr<ScanState>& scan) {
    try {
        run_scan(scan);
    } catch (...) {
        // An unexpected fault (the scan's lock is marked if it happened inside a locked step):
        // the scan still ends, so nothing waits for a phase that never comes.
        try {
            finish(*scan, *scan->cancel_requested);
        } catch (...) {
        }
    }
}

std::optional<SystemError> start_walk_thread(std::shared_ptr<ScanState> scan, std::size_t stack_bytes) {
    return start_thread(stack_bytes, ThreadEnd::detached, [scan = std::move(scan)] {
        detach_descriptor_table();
        scan_thread_main(scan);
    });
}

}  // namespace quorvane
