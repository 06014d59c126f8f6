// Read-ahead beneath a walk: helper threads that list and measure the folders the walk will list
// soon and keep what they read of each folder for the walk to take instead of asking the system
// again (on a cold disk their asking also warms the system's caches). The walk stays the one that
// records: it opens and checks every folder itself and takes a kept folder only while it is unchanged.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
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
    // Bytes of kept folders at most (about 90 bytes an entry), with what helpers gather and the
    // walk still holds: helpers take no further folder while little of it is left, and one that
    // runs out keeps the folder as far as it read it. One folder is kept up to a quarter of it,
    // a folder beyond in part.
    static constexpr std::size_t kMaxKeptBytes = std::size_t{64} << 20;
    static constexpr std::size_t kMaxFolderBytes = std::size_t{16} << 20;
    static constexpr std::int64_t kMinRoom = kMaxKeptBytes / 16;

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
    // Folders the walk found in a folder it listed itself: it lists them next, so the helpers
    // take them before anything they had.
    void found(std::vector<Folder> next);
    // What a helper kept of the folder at `path`, taken out of the helpers' hands (`read`: a
    // helper listed all of it, so its sub-folders are queued, even when nothing was kept). A
    // helper reading it hands it over as far as it has read; with `wait_queued` the walk waits
    // for the whole of it, also while it waits for a helper (it is then read next). A folder
    // still waiting is no longer read (the walk lists it itself). Returns early once `cancel` is set.
    struct Taken {
        ReadFolderHandle folder;
        bool read = false;
    };
    Taken take(const OsString& path, bool wait_queued, const std::atomic<bool>& cancel);
    // Ends every helper and waits for it; none holds a descriptor afterwards, and what they kept is freed.
    void stop();

private:
    void helper();
    // A folder waiting for a helper, or (taken) the place of one a helper reads: what it finds
    // goes there, so the queue keeps the order in which the walk will list them.
    struct Queued {
        Folder folder;
        bool taken = false;
    };
    using Queue = std::list<Queued>;
    static Queue queued(std::vector<Folder> folders);
    // Puts `folders` before `at`; what falls off the front (beyond kMaxQueued) goes to `spill`,
    // to be freed outside the lock.
    void queue(Queue& folders, Queue::iterator at, Queue& spill);
    struct Kept {
        ReadFolderHandle folder;
        std::size_t bytes = 0;
        std::uint64_t walked_then = 0;  // the walk's entries when it was kept
        bool listed_all = true;
    };
    // A helper's folder while it reads it; told to end there when the walk reaches it.
    struct Reader {
        const OsString* path = nullptr;
        std::atomic<bool> hand_now{false};
    };
    using KeptNode = std::unordered_map<OsString, Kept>::node_type;
    // Made outside the lock, so that keeping allocates nothing under it (null: read, nothing kept).
    static KeptNode kept_node(const OsString& path, ReadFolderHandle folder, bool listed_all);
    void keep(KeptNode node);
    Reader* reading(const OsString& path) const;
    bool lead_left() const;
    void forget_stale();

    bool started_ = false;
    std::mutex mutex_;
    std::condition_variable wake_;  // helpers: folders to read, room to keep, or the end
    std::condition_variable read_;  // the walk: a helper ended a folder
    Queue todo_;                    // the back is taken first, as the walk takes its work list
    std::optional<Folder> wanted_;  // the walk waits for it: read first, whatever the lead
    std::vector<Reader*> reading_;  // the folders helpers read now
    std::size_t helpers_ = 0;               // helpers that have not ended
    std::size_t idle_ = 0;                  // helpers waiting for a folder to read
    bool walk_waits_ = false;
    bool full_ = false;  // helpers wait for room to keep
    // Bytes left of kMaxKeptBytes: charged by helpers as they gather, carried by what they keep
    // until it is freed (also by the walk). Before kept_, whose folders give it back.
    std::atomic<std::int64_t> room_{static_cast<std::int64_t>(kMaxKeptBytes)};
    bool left_out_ = false;
    std::atomic<bool> hungry_{false};
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> warmed_{0};
    std::atomic<std::uint64_t> walked_{0};
    std::vector<std::thread> threads_;
    std::unordered_map<OsString, Kept> kept_;
    std::size_t kept_bytes_ = 0;
    std::uint64_t forgotten_at_ = 0;  // the walk's entries when stale folders were last let go
};

}  // namespace quorvane
