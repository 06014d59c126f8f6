// Read-ahead beneath a walk: helper threads that ask the system for the folders the walk will list
// soon, so that the walk finds the system's caches warm, and keep what they listed and measured of
// each folder for the walk to take instead of asking again. The walk stays the one that records:
// it opens and checks every folder itself and takes a kept folder only while it is unchanged.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/platform.hpp"

namespace quorvane {

class ReadAhead {
public:
    struct Folder {
        OsString path;
        std::optional<std::uint64_t> volume;
    };
    // Folders held for the helpers at most; beyond it the ones the walk reaches last are left out.
    static constexpr std::size_t kMaxQueued = 4096;
    // Entries the helpers may have asked about beyond those the walk has added. The walk takes
    // in warm entries hundreds of times faster than a cold disk gives them, so a short lead is
    // soon used up and leaves the walk waiting again; what lies ahead is the newest in the
    // system's caches, the last it lets go of.
    static constexpr std::uint64_t kMaxLead = std::uint64_t{1} << 20;
    // Entries kept for the walk at most; beyond it helpers only warm the caches. As many as the
    // helpers may read ahead, so all they read can be handed over: a cold walk that must ask again
    // for what was only warmed spends more than the helpers saved it. About 100 MB at the most,
    // and only while a cold scan runs. A kept folder the walk has long gone past (it listed the
    // folder itself) makes room for newer ones.
    static constexpr std::size_t kMaxKept = kMaxLead;

    ReadAhead() = default;
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;
    ~ReadAhead() { stop(); }

    // Starts `helpers` threads on the folders the walk lists next, the last one first. `partial`:
    // more folders wait than were given. Once only: a second call does nothing.
    void start(std::vector<Folder> next, bool partial, std::size_t helpers);
    bool started() const { return started_; }
    // How many entries the walk has added so far (helpers keep within kMaxLead of it).
    void walked(std::uint64_t entries) { walked_.store(entries, std::memory_order_relaxed); }
    // True when the helpers have run out of folders while some were left out: the walk then hands
    // over what it will list next.
    bool hungry() const { return hungry_.load(std::memory_order_relaxed); }
    void offer(std::vector<Folder> next, bool partial);
    // What a helper kept of the folder at `path`, taken out of the helpers' hands; none when no
    // helper has read it (yet).
    ReadFolderHandle take(const OsString& path);
    // Ends every helper and waits for it; none holds a descriptor afterwards.
    void stop();

private:
    void helper();
    void queue(std::vector<Folder>& folders);
    void keep(OsString path, ReadFolderHandle folder);

    bool started_ = false;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Folder> todo_;  // the back is taken first, as the walk takes its work list
    bool left_out_ = false;
    std::atomic<bool> hungry_{false};
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> warmed_{0};
    std::atomic<std::uint64_t> walked_{0};
    std::vector<std::thread> threads_;
    struct Kept {
        ReadFolderHandle folder;
        std::uint64_t walked_then = 0;  // the walk's entries when it was kept
    };
    std::unordered_map<OsString, Kept> kept_;
    std::size_t kept_entries_ = 0;
};

}  // namespace quorvane
