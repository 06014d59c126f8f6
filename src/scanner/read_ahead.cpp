#include "scanner/read_ahead.hpp"

#include <chrono>
#include <exception>
#include <system_error>
#include <utility>

namespace quorvane {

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
            threads_.emplace_back([this] { helper(); });
        } catch (const std::system_error&) {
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

void ReadAhead::keep(OsString path, ReadFolderHandle folder) {
    const std::size_t size = read_folder_size(*folder);
    std::lock_guard<std::mutex> hold(mutex_);
    if (stop_.load()) return;
    if (kept_entries_ + size > kMaxKept) {
        const std::uint64_t walked = walked_.load(std::memory_order_relaxed);
        std::erase_if(kept_, [&](const auto& k) {
            if (k.second.walked_then + kMaxLead >= walked) return false;
            kept_entries_ -= read_folder_size(*k.second.folder);
            return true;
        });
        if (kept_entries_ + size > kMaxKept) return;
    }
    Kept& k = kept_[std::move(path)];
    if (k.folder) kept_entries_ -= read_folder_size(*k.folder);
    k.folder = std::move(folder);
    k.walked_then = walked_.load(std::memory_order_relaxed);
    kept_entries_ += size;
}

ReadFolderHandle ReadAhead::take(const OsString& path) {
    if (!started_) return nullptr;
    std::lock_guard<std::mutex> hold(mutex_);
    const auto it = kept_.find(path);
    if (it == kept_.end()) return nullptr;
    ReadFolderHandle folder = std::move(it->second.folder);
    kept_.erase(it);
    kept_entries_ -= read_folder_size(*folder);
    return folder;
}

void ReadAhead::stop() {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        stop_.store(true);
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
    std::lock_guard<std::mutex> hold(mutex_);
    todo_.clear();
    kept_.clear();
    kept_entries_ = 0;
}

void ReadAhead::helper() {
    // Nothing a helper does may end the program or reach the walk: a fault ends this helper only.
    try {
        detach_descriptor_table();
        std::vector<Folder> found;
        for (;;) {
            Folder next;
            bool keeping = false;
            {
                std::unique_lock<std::mutex> hold(mutex_);
                for (;;) {
                    if (stop_.load()) return;
                    if (todo_.empty()) {
                        if (left_out_) hungry_.store(true, std::memory_order_relaxed);
                        wake_.wait(hold);
                        continue;
                    }
                    const std::uint64_t warmed = warmed_.load(std::memory_order_relaxed);
                    if (warmed < walked_.load(std::memory_order_relaxed) + kMaxLead) break;
                    // Far enough ahead: the walk's progress is looked at now and then, so the walk
                    // itself never has to wake anyone.
                    wake_.wait_for(hold, std::chrono::milliseconds(1));
                }
                next = std::move(todo_.back());
                todo_.pop_back();
                keeping = kept_entries_ < kMaxKept;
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
                keeping ? &kept : nullptr);
            warmed_.fetch_add(asked, std::memory_order_relaxed);
            if (kept) keep(next.path, std::move(kept));
            if (found.empty() && !more) continue;
            {
                std::lock_guard<std::mutex> hold(mutex_);
                queue(found);
                left_out_ = left_out_ || more;
            }
            found.clear();
            wake_.notify_all();
        }
    } catch (...) {
    }
}

}  // namespace quorvane
