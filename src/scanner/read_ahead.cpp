#include "scanner/read_ahead.hpp"

#include <algorithm>
#include <chrono>
#include <deque>
#include <exception>
#include <system_error>
#include <utility>

#include "platform/thread.hpp"

namespace quorvane {

namespace {

// The lock is held for a few look-ups at a time while up to nine threads ask for it: one that
// finds it taken spins a little before it sleeps, since sleeping and being woken again costs more
// than the wait.
void lock_soon(std::unique_lock<std::mutex>& hold) {
    for (int i = 0; i < 256; ++i) {
        if (hold.try_lock()) return;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#elif defined(__aarch64__)
        asm volatile("yield");
#endif
    }
    hold.lock();
}

// How far back from the next folder the walk looks for one it lists itself, to keep helpers off
// it: the folder is almost always the last queued or near it.
constexpr std::size_t kLookBack = 64;
}  // namespace

ReadAhead::Queue ReadAhead::queued(std::vector<Folder> folders) {
    Queue out;
    for (Folder& f : folders) out.push_back({std::move(f), false});
    return out;
}

void ReadAhead::queue(Queue& folders, Queue::iterator at, Queue& spill) {
    todo_.splice(at, folders);
    for (auto it = todo_.begin(); todo_.size() > kMaxQueued && it != todo_.end();) {
        const auto drop = it++;
        if (drop->taken) continue;
        spill.splice(spill.end(), todo_, drop);
        left_out_ = true;
    }
}

void ReadAhead::start(std::vector<Folder> next, bool partial, std::size_t helpers, bool cold) {
    if (started_) return;
    started_ = true;
    cold_ = cold;
    Queue items = queued(std::move(next));
    Queue spill;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        queue(items, todo_.end(), spill);
        left_out_ = left_out_ || partial;
    }
    for (std::size_t i = 0; i < helpers; ++i) {
        try {
            {
                std::lock_guard<std::mutex> hold(mutex_);
                ++helpers_;
            }
            threads_.emplace_back([this] { helper(); });
        } catch (const std::system_error&) {
            std::lock_guard<std::mutex> hold(mutex_);
            --helpers_;
            break;  // the walk goes on with the helpers it has, or none
        }
    }
}

void ReadAhead::offer(std::vector<Folder> next, bool partial) {
    Queue items = queued(std::move(next));
    Queue spill;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        left_out_ = partial;
        queue(items, todo_.end(), spill);
        hungry_.store(false, std::memory_order_relaxed);
    }
    wake_.notify_all();
}

void ReadAhead::found(std::vector<Folder> next) {
    if (!started_ || next.empty()) return;
    Queue items = queued(std::move(next));
    Queue spill;
    bool idle = false;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        queue(items, todo_.end(), spill);
        idle = idle_ > 0;
    }
    if (idle) wake_.notify_all();
}

// A folder a helper reads, from the first piece it keeps until the walk has let go of it.
struct ReadAhead::Flow {
    const OsString* path = nullptr;       // its helper's, while it reads it
    std::deque<ReadFolderHandle> pieces;  // kept, waiting for the walk
    std::size_t bytes = 0;                // of the pieces waiting
    std::uint64_t walked_then = 0;        // the walk's entries when it was kept
    bool ended = false;                   // no further piece comes
    bool listed_all = false;              // its helper read all of it and queued its sub-folders
    bool in_kept = false;
    bool taken = false;                 // by the walk
    bool let_go = false;                // by the walk, or forgotten: its helper keeps no more
    bool helper_waits = false;          // for the walk to take its pieces
    std::condition_variable drained;    // its helper: a piece taken, or let go
    std::atomic<bool> hand_now{false};  // the walk waits for its next piece
    std::atomic<bool> skip_now{false};  // the walk measures on by itself while its helper skips ahead
    bool skipped = false;  // its helper left entries to the walk: its sub-folders are the walk's to hand on
    std::atomic<bool> past_room{false};  // taken: the room no longer ends its pieces
};

const std::shared_ptr<ReadAhead::Flow>* ReadAhead::reading(const OsString& path) const {
    const auto it = std::find_if(reading_.begin(), reading_.end(), [&](const auto& r) { return *r->path == path; });
    return it == reading_.end() ? nullptr : &*it;
}

bool ReadAhead::lead_left() const {
    return room_.load(std::memory_order_relaxed) > kMinRoom &&
           warmed_.load(std::memory_order_relaxed) < walked_.load(std::memory_order_relaxed) + kMaxLead;
}

std::int64_t ReadAhead::place_bytes(const OsString& path) {
    return static_cast<std::int64_t>(sizeof(Flow) + sizeof(KeptNode) + 4 * sizeof(void*) + path.size());
}

// A kept folder the walk has long gone past (it listed the folder itself, or never reached it)
// makes room for newer ones.
void ReadAhead::forget_stale() {
    // Looked through again only once the walk has gone on a good way: it is the walk's progress
    // that makes a kept folder stale.
    const std::uint64_t walked = walked_.load(std::memory_order_relaxed);
    if (walked < forgotten_at_ + kMaxLead / 16) return;
    forgotten_at_ = walked;
    std::erase_if(kept_, [&](const auto& k) {
        Flow& flow = *k.second;
        if (flow.walked_then + kMaxLead >= walked) return false;
        room_.fetch_add(place_bytes(k.first), std::memory_order_relaxed);
        flow.in_kept = false;
        flow.let_go = true;
        flow.pieces.clear();
        flow.bytes = 0;
        if (flow.helper_waits) flow.drained.notify_one();
        return true;
    });
}

ReadAhead::KeptNode ReadAhead::kept_node(const OsString& path, std::shared_ptr<Flow> flow) {
    std::unordered_map<OsString, std::shared_ptr<Flow>> one;
    one.emplace(path, std::move(flow));
    return one.extract(one.begin());
}

void ReadAhead::keep(KeptNode node) {
    if (stop_.load()) return;
    Flow& flow = *node.mapped();
    flow.walked_then = walked_.load(std::memory_order_relaxed);
    flow.in_kept = true;
    room_.fetch_sub(place_bytes(node.key()), std::memory_order_relaxed);
    auto placed = kept_.insert(std::move(node));
    if (placed.inserted) return;
    // Read again: the newer reading stands.
    room_.fetch_add(place_bytes(placed.position->first), std::memory_order_relaxed);
    std::swap(placed.position->second, placed.node.mapped());
    Flow& old = *placed.node.mapped();
    old.in_kept = false;
    old.let_go = true;
    if (old.helper_waits) old.drained.notify_one();
}

ReadFolderHandle ReadAhead::piece_of(std::unique_lock<std::mutex>& hold, Flow& flow, const std::atomic<bool>& cancel) {
    for (;;) {
        if (!flow.pieces.empty()) {
            ReadFolderHandle piece = std::move(flow.pieces.front());
            flow.pieces.pop_front();
            flow.bytes -= read_folder_bytes(*piece);
            if (flow.helper_waits) flow.drained.notify_one();
            // Helpers waiting for room are woken once an eighth of it is free again, not for
            // every piece taken.
            const bool room = full_ && room_.load(std::memory_order_relaxed) >
                                           kMinRoom + static_cast<std::int64_t>(kMaxKeptBytes / 8);
            if (room) {
                full_ = false;
                wake_.notify_all();
            }
            return piece;
        }
        if (flow.ended || stop_.load() || cancel.load(std::memory_order_relaxed) || helpers_ == 0) return nullptr;
        // A folder joined that no helper has started by the time the walk gets there is the
        // walk's alone: every helper is busy with a folder of its own.
        if (joined_ && joined_->flow.get() == &flow) {
            flow.ended = true;
            joined_.reset();
            return nullptr;
        }
        // What the helper has gathered so far is worth more to the walk than waiting for a whole
        // piece. On a warm tree the walk then measures the next entries itself while the helper
        // reads on past them, so that two threads measure the folder.
        flow.hand_now.store(true, std::memory_order_relaxed);
        if (!cold_) {
            flow.skip_now.store(true, std::memory_order_relaxed);
            flow.skipped = true;
        }
        // A cancel or a helper's end is seen within a tick.
        walk_waits_ = true;
        read_.wait_for(hold, std::chrono::milliseconds(1));
        walk_waits_ = false;
    }
}

ReadAhead::Taken ReadAhead::take(const OsString& path, bool wait_queued, const std::atomic<bool>& cancel) {
    if (!started_) return {};
    std::unique_lock<std::mutex> hold(mutex_, std::defer_lock);
    lock_soon(hold);
    KeptNode node;
    for (;;) {
        std::shared_ptr<Flow> flow;
        if (const auto it = kept_.find(path); it != kept_.end()) {
            room_.fetch_add(place_bytes(it->first), std::memory_order_relaxed);
            node = kept_.extract(it);  // goes outside the lock
            flow = node.mapped();
            flow->in_kept = false;
        } else if (const std::shared_ptr<Flow>* reader = reading(path)) {
            flow = *reader;
        }
        if (flow) {
            flow->taken = true;
            flow->past_room.store(true, std::memory_order_relaxed);
            if (flow->helper_waits) flow->drained.notify_one();
            Taken taken{piece_of(hold, *flow, cancel), std::move(flow)};
            hold.unlock();
            return taken;
        }
        if (stop_.load() || cancel.load(std::memory_order_relaxed) || helpers_ == 0) return {};
        const bool waited_for = wanted_ && wanted_->path == path;
        if (!waited_for) {
            const std::size_t look = std::min(todo_.size(), wait_queued ? todo_.size() : kLookBack);
            const auto end = std::next(todo_.rbegin(), static_cast<std::ptrdiff_t>(look));
            const auto queued = std::find_if(todo_.rbegin(), end, [&](const Queued& q) { return !q.taken && q.folder.path == path; });
            const bool found_queued = queued != end;
            if (found_queued && wait_queued && helpers_ > 0 && !wanted_) {
                wanted_ = std::move(queued->folder);
                todo_.erase(std::next(queued).base());
                wake_.notify_all();
            } else {
                if (found_queued) todo_.erase(std::next(queued).base());
                return {};
            }
        }
        walk_waits_ = true;
        read_.wait_for(hold, std::chrono::milliseconds(1));
        walk_waits_ = false;
    }
}

ReadAhead::Taken ReadAhead::join(const OsString& path, std::optional<std::uint64_t> volume, std::size_t from) {
    if (!started_) return {};
    auto flow = std::make_shared<Flow>();
    flow->taken = true;
    flow->past_room.store(true, std::memory_order_relaxed);
    flow->skipped = true;  // what the walk measured before `from` is not in its pieces
    Joined folder{{path, volume}, from, flow};
    std::optional<Joined> replaced;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        if (stop_.load() || helpers_ == 0) return {};
        if (joined_) {
            // One at a time: a walk that joins another folder has left the one before.
            joined_->flow->ended = true;
            replaced = std::move(joined_);
        }
        joined_ = std::move(folder);
    }
    wake_.notify_all();
    return {nullptr, std::move(flow)};
}

ReadFolderHandle ReadAhead::next_piece(Taken& taken, const std::atomic<bool>& cancel) {
    if (!taken.flow) return nullptr;
    std::unique_lock<std::mutex> hold(mutex_, std::defer_lock);
    lock_soon(hold);
    ReadFolderHandle piece = piece_of(hold, *taken.flow, cancel);
    hold.unlock();
    return piece;
}

bool ReadAhead::read_all(const Taken& taken) {
    if (!taken.flow) return false;
    std::lock_guard<std::mutex> hold(mutex_);
    return taken.flow->listed_all;
}

void ReadAhead::let_go(Taken& taken) {
    if (!taken.flow) return;
    std::deque<ReadFolderHandle> left;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        Flow& flow = *taken.flow;
        flow.let_go = true;
        left.swap(flow.pieces);
        flow.bytes = 0;
        if (flow.helper_waits) flow.drained.notify_one();
    }
}

void ReadAhead::stop() {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        stop_.store(true);
        for (const auto& flow : reading_) flow->drained.notify_all();
    }
    wake_.notify_all();
    read_.notify_all();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
    std::lock_guard<std::mutex> hold(mutex_);
    todo_.clear();
    wanted_.reset();
    joined_.reset();
    for (auto& k : kept_) k.second->pieces.clear();
    kept_.clear();
}

void ReadAhead::helper() {
    Folder next;
    std::shared_ptr<Flow> flow;
    // The folder this helper reads, in reading_ until it has ended (also by a fault).
    struct Reading {
        ReadAhead& ahead;
        std::shared_ptr<Flow>& flow;
        ~Reading() {
            if (!flow || !flow->path) return;
            std::lock_guard<std::mutex> hold(ahead.mutex_);
            std::erase(ahead.reading_, flow);
            flow->ended = true;
            flow->path = nullptr;
        }
    } current{*this, flow};
    // Nothing a helper does may end the program or reach the walk: a fault ends this helper only.
    try {
        detach_descriptor_table();
        // On a slow disk there are several helpers a core, and when the system answers them from
        // its caches faster than expected they would take the walk's core from it: the walk
        // records, and whatever the helpers read ahead waits for it.
        if (cold_) lower_this_thread_priority();
        Queue found;
        Queue spill;
        std::unique_lock<std::mutex> hold(mutex_, std::defer_lock);
        // One lock a folder (and one a piece): what a helper read goes in as it takes the next one.
        flow = std::make_shared<Flow>();
        hold.lock();
        for (;;) {
            // Where what this helper finds goes: its folder's place in the queue.
            Queue::iterator place = todo_.end();
            std::size_t from = 0;
            std::shared_ptr<Flow> joined_flow;
            for (;;) {
                if (stop_.load()) break;
                if (joined_) {
                    next = std::move(joined_->folder);
                    from = joined_->from;
                    joined_flow = std::move(joined_->flow);
                    joined_.reset();
                    break;
                }
                if (wanted_) {
                    next = std::move(*wanted_);
                    wanted_.reset();
                    break;
                }
                auto top = std::find_if(todo_.rbegin(), todo_.rend(), [](const Queued& q) { return !q.taken; });
                if (top == todo_.rend()) {
                    if (left_out_) hungry_.store(true, std::memory_order_relaxed);
                    ++idle_;
                    wake_.wait(hold);
                    --idle_;
                    continue;
                }
                if (lead_left()) {
                    const Queue::iterator at = std::next(top).base();
                    if (kept_.contains(at->folder.path) || reading(at->folder.path)) {  // offered again
                        spill.splice(spill.end(), todo_, at);
                        continue;
                    }
                    next = std::move(at->folder);
                    at->taken = true;
                    place = at;
                    break;
                }
                if (room_.load(std::memory_order_relaxed) <= kMinRoom) {
                    forget_stale();
                    if (room_.load(std::memory_order_relaxed) <= kMinRoom) {
                        full_ = true;
                        // Now and then also without the walk: the walk frees what it took as it
                        // lists it, and stale folders may be let go by then.
                        wake_.wait_for(hold, std::chrono::milliseconds(2));
                    }
                    continue;
                }
                // Far enough ahead: the walk's progress is looked at now and then, so the walk
                // itself never has to wake anyone.
                wake_.wait_for(hold, std::chrono::milliseconds(1));
            }
            if (stop_.load()) break;
            std::shared_ptr<Flow> own;
            if (joined_flow) {
                own = std::move(flow);
                flow = std::move(joined_flow);
                if (flow->let_go || flow->ended) {  // the walk has left it already
                    flow = std::move(own);
                    continue;
                }
            }
            flow->path = &next.path;
            reading_.push_back(flow);
            hold.unlock();
            spill.clear();

            bool more = false;
            bool listed_all = false;
            KeptNode node;
            // Each piece goes to the walk at once; the folder's pieces wait for it within their
            // bound. Called without the lock, returns with it released.
            const auto piece = [&](ReadFolderHandle kept, bool last) {
                if (!node && !flow->past_room.load(std::memory_order_relaxed)) node = kept_node(next.path, flow);
                lock_soon(hold);
                PieceTaken answer = PieceTaken::keep_on;
                if (stop_.load() || flow->let_go) {
                    answer = PieceTaken::stop;
                } else {
                    if (last && !flow->skipped) {
                        // Queued before the last piece shows: the walk that takes it knows the
                        // folder's sub-folders are in the helpers' hands.
                        flow->listed_all = true;
                        left_out_ = left_out_ || more;
                        if (!found.empty() && idle_ > 0) wake_.notify_all();
                        queue(found, place, spill);
                    }
                    flow->bytes += read_folder_bytes(*kept);
                    flow->pieces.push_back(std::move(kept));
                    flow->hand_now.store(false, std::memory_order_relaxed);
                    flow->skip_now.store(false, std::memory_order_relaxed);
                    if (!flow->taken && !flow->in_kept && node) keep(std::move(node));
                    if (walk_waits_) read_.notify_all();
                }
                while (answer == PieceTaken::keep_on && !last) {
                    if (stop_.load() || flow->let_go) {
                        answer = PieceTaken::stop;
                        break;
                    }
                    const bool over = flow->bytes >= kMaxFolderBytes ||
                                      (!flow->taken && room_.load(std::memory_order_relaxed) <= kMinRoom);
                    if (!over) break;
                    // Not the walk's folder yet: a cold disk is better served asking on, and a
                    // walk that waits for another folder gets this helper.
                    if (!flow->taken && (cold_ || wanted_ || joined_)) {
                        answer = cold_ ? PieceTaken::warm_on : PieceTaken::stop;
                        break;
                    }
                    if (flow->bytes >= kMaxFolderBytes) {
                        flow->helper_waits = true;
                        flow->drained.wait_for(hold, std::chrono::milliseconds(2));
                        flow->helper_waits = false;
                    } else {
                        // Woken with the helpers waiting for room to take a folder, else looked at
                        // again within a tick, not for every piece the walk takes.
                        wake_.wait_for(hold, std::chrono::milliseconds(2));
                    }
                    if (room_.load(std::memory_order_relaxed) <= kMinRoom) forget_stale();
                }
                if (answer != PieceTaken::keep_on) flow->ended = true;
                hold.unlock();
                return answer;
            };
            const std::size_t asked = warm_folder_in_pieces(
                next.path, next.volume, stop_,
                [&](OsStringView name, std::uint64_t volume) {
                    if (found.size() < kMaxQueued) {
                        found.push_back({{os_join(next.path, name), volume}, false});
                    } else {
                        more = true;
                    }
                },
                piece,
                KeepBounds{kPieceBytes, &room_, &flow->hand_now, &listed_all, &flow->past_room, &flow->skip_now,
                           kSkipEntries, from});
            warmed_.fetch_add(asked, std::memory_order_relaxed);
            // Read to its end with nothing kept: the walk lists it itself, the helpers its sub-folders.
            bool read_bare = listed_all && !flow->listed_all && asked > 0;
            if (read_bare && !node && !flow->past_room.load(std::memory_order_relaxed))
                node = kept_node(next.path, flow);
            std::shared_ptr<Flow> fresh = own ? std::move(own) : std::make_shared<Flow>();

            lock_soon(hold);
            std::erase(reading_, flow);
            flow->path = nullptr;
            flow->ended = true;
            read_bare = read_bare && !flow->skipped;
            if (read_bare && !flow->let_go) {
                flow->listed_all = true;
                if (!flow->taken && !flow->in_kept && node) keep(std::move(node));
            }
            // A folder read in part is listed on by the walk, which hands on the folders it finds.
            if (!flow->listed_all) {
                spill.splice(spill.end(), found);
                more = false;
            }
            const bool more_to_read = !found.empty();
            queue(found, place, spill);
            if (place != todo_.end()) spill.splice(spill.end(), todo_, place);
            left_out_ = left_out_ || more;
            if (walk_waits_) read_.notify_all();
            if (idle_ > 0 && more_to_read) wake_.notify_all();
            flow = std::move(fresh);
        }
    } catch (...) {
    }
    std::lock_guard<std::mutex> hold(mutex_);
    --helpers_;
    read_.notify_all();
}

}  // namespace quorvane
