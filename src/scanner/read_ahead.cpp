#include "scanner/read_ahead.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <system_error>
#include <utility>

namespace quorvane {

namespace {
// How far back from the next folder the walk looks for one it lists itself, to keep helpers off
// it: the folder is almost always the last queued or near it.
constexpr std::size_t kLookBack = 64;
}  // namespace

void ReadAhead::queue(std::vector<Folder>& folders) {
    for (Folder& f : folders) todo_.push_back(std::move(f));
    while (todo_.size() > kMaxQueued) {
        todo_.pop_front();
        left_out_ = true;
    }
}

void ReadAhead::start(std::vector<Folder> next, bool partial, std::size_t helpers) {
    if (started_) return;
    started_ = true;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        queue(next);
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
    {
        std::lock_guard<std::mutex> hold(mutex_);
        left_out_ = partial;
        queue(next);
        hungry_.store(false, std::memory_order_relaxed);
    }
    wake_.notify_all();
}

void ReadAhead::found(std::vector<Folder> next) {
    if (!started_ || next.empty()) return;
    bool idle = false;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        queue(next);
        idle = idle_ > 0;
    }
    if (idle) wake_.notify_all();
}

bool ReadAhead::reading(const OsString& path) const {
    return std::any_of(reading_.begin(), reading_.end(), [&](const OsString* p) { return *p == path; });
}

bool ReadAhead::lead_left() const {
    return kept_bytes_ < kMaxKeptBytes && warmed_.load(std::memory_order_relaxed) < walked_.load(std::memory_order_relaxed) + kMaxLead;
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

void ReadAhead::keep(const OsString& path, ReadFolderHandle folder) {
    if (stop_.load()) return;
    const std::size_t bytes = (folder ? read_folder_bytes(*folder) : 0) + sizeof(Kept) + path.size();
    Kept& k = kept_[path];
    kept_bytes_ -= k.bytes;
    k.folder = std::move(folder);
    k.bytes = bytes;
    k.walked_then = walked_.load(std::memory_order_relaxed);
    kept_bytes_ += bytes;
}

ReadAhead::Taken ReadAhead::take(const OsString& path, bool wait_queued, const std::atomic<bool>& cancel) {
    if (!started_) return {};
    std::unique_lock<std::mutex> hold(mutex_);
    for (;;) {
        if (const auto it = kept_.find(path); it != kept_.end()) {
            // Helpers waiting for room see it within their tick: waking them for every folder
            // taken would cost the walk more than the wait costs them.
            Taken taken{std::move(it->second.folder), true};
            kept_bytes_ -= it->second.bytes;
            kept_.erase(it);
            return taken;
        }
        if (stop_.load() || cancel.load(std::memory_order_relaxed) || helpers_ == 0) return {};
        const bool waited_for = wanted_ && wanted_->path == path;
        if (!reading(path) && !waited_for) {
            const std::size_t look = std::min(todo_.size(), wait_queued ? todo_.size() : kLookBack);
            const auto queued = std::find_if(todo_.rbegin(), todo_.rbegin() + static_cast<std::ptrdiff_t>(look),
                                             [&](const Folder& f) { return f.path == path; });
            const bool found_queued = queued != todo_.rbegin() + static_cast<std::ptrdiff_t>(look);
            if (found_queued && wait_queued && helpers_ > 0 && !wanted_) {
                wanted_ = std::move(*queued);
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
        const OsString* path = nullptr;
        ~Reading() {
            if (!path) return;
            std::lock_guard<std::mutex> hold(ahead.mutex_);
            std::erase(ahead.reading_, path);
        }
    } current{*this};
    // Nothing a helper does may end the program or reach the walk: a fault ends this helper only.
    try {
        detach_descriptor_table();
        std::vector<Folder> found;
        for (;;) {
            {
                std::unique_lock<std::mutex> hold(mutex_);
                for (;;) {
                    if (stop_.load()) break;
                    if (wanted_) {
                        next = std::move(*wanted_);
                        wanted_.reset();
                        break;
                    }
                    if (todo_.empty()) {
                        if (left_out_) hungry_.store(true, std::memory_order_relaxed);
                        ++idle_;
                        wake_.wait(hold);
                        --idle_;
                        continue;
                    }
                    if (lead_left()) {
                        next = std::move(todo_.back());
                        todo_.pop_back();
                        if (kept_.contains(next.path) || reading(next.path)) continue;  // offered again
                        break;
                    }
                    if (kept_bytes_ >= kMaxKeptBytes) forget_stale();
                    // Far enough ahead: the walk's progress is looked at now and then, so the walk
                    // itself never has to wake anyone.
                    wake_.wait_for(hold, std::chrono::milliseconds(1));
                }
                if (stop_.load()) break;
                reading_.push_back(&next.path);
                current.path = &next.path;
            }
            bool more = false;
            ReadFolderHandle kept;
            const std::size_t asked = warm_folder(
                next.path, next.volume, stop_,
                [&](OsStringView name, std::uint64_t volume) {
                    if (found.size() < kMaxQueued) {
                        found.push_back({os_join(next.path, name), volume});
                    } else {
                        more = true;
                    }
                },
                &kept, kMaxFolderBytes);
            warmed_.fetch_add(asked, std::memory_order_relaxed);
            bool walk_waits = false;
            bool idle = false;
            {
                std::lock_guard<std::mutex> hold(mutex_);
                std::erase(reading_, &next.path);
                current.path = nullptr;
                if (kept || asked > 0) keep(next.path, std::move(kept));
                queue(found);
                left_out_ = left_out_ || more;
                walk_waits = walk_waits_;
                idle = idle_ > 0 && !found.empty();
            }
            if (walk_waits) read_.notify_all();
            if (idle) wake_.notify_all();
            found.clear();
        }
    } catch (...) {
    }
    std::lock_guard<std::mutex> hold(mutex_);
    --helpers_;
    read_.notify_all();
}

}  // namespace quorvane
