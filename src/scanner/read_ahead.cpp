#include "scanner/read_ahead.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <system_error>
#include <utility>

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

void ReadAhead::start(std::vector<Folder> next, bool partial, std::size_t helpers) {
    if (started_) return;
    started_ = true;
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

ReadAhead::Reader* ReadAhead::reading(const OsString& path) const {
    const auto it = std::find_if(reading_.begin(), reading_.end(), [&](const Reader* r) { return *r->path == path; });
    return it == reading_.end() ? nullptr : *it;
}

bool ReadAhead::lead_left() const {
    return room_.load(std::memory_order_relaxed) > kMinRoom &&
           warmed_.load(std::memory_order_relaxed) < walked_.load(std::memory_order_relaxed) + kMaxLead;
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
        if (k.second.walked_then + kMaxLead >= walked) return false;
        kept_bytes_ -= k.second.bytes;
        return true;
    });
}

ReadAhead::KeptNode ReadAhead::kept_node(const OsString& path, ReadFolderHandle folder, bool listed_all) {
    std::unordered_map<OsString, Kept> one;
    const std::size_t bytes = (folder ? read_folder_bytes(*folder) : 0) + sizeof(Kept) + path.size();
    one.emplace(path, Kept{std::move(folder), bytes, 0, listed_all});
    return one.extract(one.begin());
}

void ReadAhead::keep(KeptNode node) {
    if (stop_.load()) return;
    node.mapped().walked_then = walked_.load(std::memory_order_relaxed);
    kept_bytes_ += node.mapped().bytes;
    auto placed = kept_.insert(std::move(node));
    if (placed.inserted) return;
    kept_bytes_ -= placed.position->second.bytes;  // read again: the newer reading stands
    std::swap(placed.position->second, placed.node.mapped());
}

ReadAhead::Taken ReadAhead::take(const OsString& path, bool wait_queued, const std::atomic<bool>& cancel) {
    if (!started_) return {};
    std::unique_lock<std::mutex> hold(mutex_, std::defer_lock);
    lock_soon(hold);
    for (;;) {
        if (const auto it = kept_.find(path); it != kept_.end()) {
            kept_bytes_ -= it->second.bytes;
            KeptNode node = kept_.extract(it);
            // Helpers waiting for room are woken once an eighth of it is free again, not for
            // every folder taken.
            const bool room = full_ && room_.load(std::memory_order_relaxed) >
                                           kMinRoom + static_cast<std::int64_t>(kMaxKeptBytes / 8);
            if (room) full_ = false;
            hold.unlock();  // the node goes outside the lock
            if (room) wake_.notify_all();
            return {std::move(node.mapped().folder), node.mapped().listed_all};
        }
        if (stop_.load() || cancel.load(std::memory_order_relaxed) || helpers_ == 0) return {};
        const bool waited_for = wanted_ && wanted_->path == path;
        Reader* reader = reading(path);
        // What the helper has read so far is worth more to the walk than waiting for the rest.
        if (reader && !wait_queued) reader->hand_now.store(true, std::memory_order_relaxed);
        if (!reader && !waited_for) {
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
        // A cancel or a helper's end is seen within a tick.
        walk_waits_ = true;
        read_.wait_for(hold, std::chrono::milliseconds(1));
        walk_waits_ = false;
    }
}

void ReadAhead::stop() {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        stop_.store(true);
    }
    wake_.notify_all();
    read_.notify_all();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
    std::lock_guard<std::mutex> hold(mutex_);
    todo_.clear();
    wanted_.reset();
    kept_.clear();
    kept_bytes_ = 0;
}

void ReadAhead::helper() {
    Folder next;
    // The folder this helper reads, in reading_ until it has ended (also by a fault).
    struct Reading {
        ReadAhead& ahead;
        Reader reader;
        ~Reading() {
            if (!reader.path) return;
            std::lock_guard<std::mutex> hold(ahead.mutex_);
            std::erase(ahead.reading_, &reader);
        }
    } current{*this, {}};
    // Nothing a helper does may end the program or reach the walk: a fault ends this helper only.
    try {
        detach_descriptor_table();
        Queue found;
        Queue spill;
        // One lock a folder: what a helper read goes in as it takes the next one.
        std::unique_lock<std::mutex> hold(mutex_);
        for (;;) {
            // Where what this helper finds goes: its folder's place in the queue.
            Queue::iterator place = todo_.end();
            for (;;) {
                if (stop_.load()) break;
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
            current.reader.path = &next.path;
            current.reader.hand_now.store(false, std::memory_order_relaxed);
            reading_.push_back(&current.reader);
            hold.unlock();
            spill.clear();

            bool more = false;
            bool listed_all = false;
            ReadFolderHandle kept;
            const std::size_t asked = warm_folder(
                next.path, next.volume, stop_,
                [&](OsStringView name, std::uint64_t volume) {
                    if (found.size() < kMaxQueued) {
                        found.push_back({{os_join(next.path, name), volume}, false});
                    } else {
                        more = true;
                    }
                },
                &kept, KeepBounds{kMaxFolderBytes, &room_, &current.reader.hand_now, &listed_all});
            warmed_.fetch_add(asked, std::memory_order_relaxed);
            // A folder read in part is listed on by the walk, which hands on the folders it finds.
            if (!listed_all) {
                spill.splice(spill.end(), found);
                more = false;
            }
            KeptNode node;
            if (kept || (asked > 0 && listed_all)) node = kept_node(next.path, std::move(kept), listed_all);

            lock_soon(hold);
            std::erase(reading_, &current.reader);
            current.reader.path = nullptr;
            if (node) keep(std::move(node));
            const bool more_to_read = !found.empty();
            queue(found, place, spill);
            if (place != todo_.end()) spill.splice(spill.end(), todo_, place);
            left_out_ = left_out_ || more;
            if (walk_waits_) read_.notify_all();
            if (idle_ > 0 && more_to_read) wake_.notify_all();
        }
    } catch (...) {
    }
    std::lock_guard<std::mutex> hold(mutex_);
    --helpers_;
    read_.notify_all();
}

}  // namespace quorvane
