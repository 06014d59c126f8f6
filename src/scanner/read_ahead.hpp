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
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/platform.hpp"

namespace quorvane {

class ReadAhead {
public:
    struct Flow;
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
    // Bytes of kept folders at most (about 75 bytes an entry), with what helpers gather and the
    // walk still holds: helpers take no further folder while little of it is left. A folder is
    // kept in pieces, each handed to the walk as soon as it is gathered; the pieces of one folder
    // wait up to kMaxFolderBytes for the walk, and its helper then waits for the walk to take
    // them (on a cold disk it asks on about the rest without keeping it, for the walk's own
    // listing). The folder the walk takes flows past the room, within its own bound.
    static constexpr std::size_t kMaxKeptBytes = std::size_t{64} << 20;
    static constexpr std::size_t kMaxFolderBytes = std::size_t{12} << 20;
    static constexpr std::size_t kPieceBytes = std::size_t{256} << 10;
    // Entries the walk measures itself once it has caught up with a folder's helper on a warm
    // tree, which reads on past them meanwhile.
    static constexpr std::size_t kSkipEntries = 8192;
    static constexpr std::int64_t kMinRoom = kMaxKeptBytes / 16;

    ReadAhead() = default;
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;
    ~ReadAhead() { stop(); }

    // Starts `helpers` threads on the folders the walk lists next, the last one first. `partial`:
    // more folders wait than were given; `cold`: the system is slow to answer. Once only: a
    // second call does nothing.
    void start(std::vector<Folder> next, bool partial, std::size_t helpers, bool cold = false);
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
    // What a helper kept of the folder at `path`, taken out of the helpers' hands: its first
    // piece (the whole of it, for most folders), and further ones through next_piece while its
    // helper reads on. A helper reading it hands it over as far as it has read; with
    // `wait_queued` the walk also waits while the folder waits for a helper (it is then read
    // next). A folder still waiting is no longer read (the walk lists it itself). Returns early
    // once `cancel` is set.
    struct Taken {
        ReadFolderHandle folder;
        std::shared_ptr<Flow> flow;
    };
    Taken take(const OsString& path, bool wait_queued, const std::atomic<bool>& cancel);
    // A helper for the folder at `path` the walk lists itself, from its entry `from` on, before
    // any other folder: its pieces come through next_piece as for a folder taken.
    Taken join(const OsString& path, std::optional<std::uint64_t> volume, std::size_t from);
    bool cold() const { return cold_; }
    // The next piece of a folder taken; none once no more will come.
    ReadFolderHandle next_piece(Taken& taken, const std::atomic<bool>& cancel);
    // Whether a helper listed all of a folder taken and queued its sub-folders (even when it kept nothing).
    bool read_all(const Taken& taken);
    // The walk is done with a folder taken: its helper keeps no more of it (read_all answers on).
    void let_go(Taken& taken);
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
    using KeptNode = std::unordered_map<OsString, std::shared_ptr<Flow>>::node_type;
    // Made outside the lock, so that keeping allocates nothing under it.
    static KeptNode kept_node(const OsString& path, std::shared_ptr<Flow> flow);
    void keep(KeptNode node);
    // Charges or gives back a kept folder's place in kept_.
    static std::int64_t place_bytes(const OsString& path);
    ReadFolderHandle piece_of(std::unique_lock<std::mutex>& hold, Flow& flow, const std::atomic<bool>& cancel);
    const std::shared_ptr<Flow>* reading(const OsString& path) const;
    bool lead_left() const;
    void forget_stale();

    bool started_ = false;
    std::mutex mutex_;
    std::condition_variable wake_;  // helpers: folders to read, room to keep, or the end
    std::condition_variable read_;  // the walk: a helper ended a folder
    Queue todo_;                    // the back is taken first, as the walk takes its work list
    std::optional<Folder> wanted_;  // the walk waits for it: read first, whatever the lead
    // The folder the walk lists and wants a helper beside, from an entry on: read before anything.
    struct Joined {
        Folder folder;
        std::size_t from = 0;
        std::shared_ptr<Flow> flow;
    };
    std::optional<Joined> joined_;
    std::vector<std::shared_ptr<Flow>> reading_;  // the folders helpers read now
    std::size_t helpers_ = 0;               // helpers that have not ended
    std::size_t idle_ = 0;                  // helpers waiting for a folder to read
    bool walk_waits_ = false;
    bool full_ = false;  // helpers wait for room to keep
    bool cold_ = false;
    // Bytes left of kMaxKeptBytes: charged by helpers as they gather, carried by what they keep
    // until it is freed (also by the walk). Before kept_, whose folders give it back.
    std::atomic<std::int64_t> room_{static_cast<std::int64_t>(kMaxKeptBytes)};
    bool left_out_ = false;
    std::atomic<bool> hungry_{false};
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> warmed_{0};
    std::atomic<std::uint64_t> walked_{0};
    std::vector<std::thread> threads_;
    // Folders kept, each charged to the room for its place here and for every piece it holds.
    std::unordered_map<OsString, std::shared_ptr<Flow>> kept_;
    std::uint64_t forgotten_at_ = 0;  // the walk's entries when stale folders were last let go
};

}  // namespace quorvane
