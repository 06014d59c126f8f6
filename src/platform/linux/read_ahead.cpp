// Read-ahead beneath the walk: the folder's listing and its entries' metadata asked for and
// thrown away, so that the walk's own calls are answered from the kernel's caches.
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/linux/linux_fs.hpp"

namespace quorvane {

namespace {

constexpr std::size_t kWarmBuffer = std::size_t{32} * 1024;
using linux_fs::device_of;
using linux_fs::is_mount_root;

// A descriptor of this thread's own table (helpers detach theirs), opened and closed by raw system
// calls alike: no other thread can see it, and a race detector's process-wide model of
// descriptors would take the same number in another table for the same descriptor.
class PrivateFd {
public:
    explicit PrivateFd(int fd) : fd_(fd) {}
    PrivateFd(const PrivateFd&) = delete;
    PrivateFd& operator=(const PrivateFd&) = delete;
    ~PrivateFd() {
        if (fd_ >= 0) ::syscall(SYS_close, fd_);
    }
    explicit operator bool() const { return fd_ >= 0; }
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

// Kept folders lie in blocks mapped for them. A helper fills one block after another; a block
// goes back to the system as soon as the walk has let go of every folder in it (and its helper
// has moved on), so what was kept never stays with the process's heap, and the helpers' keeping
// does not contend with everyone else's allocations.
struct KeptBlock {
    std::atomic<std::size_t> users;  // the folders in it, and its helper while it fills it
    std::size_t size;                // mapped bytes
    std::size_t used;                // from its start, itself included
};

namespace {

constexpr std::size_t kBlockBytes = std::size_t{256} << 10;
constexpr std::size_t kAlign = alignof(std::max_align_t);

constexpr std::size_t aligned(std::size_t bytes) { return (bytes + kAlign - 1) & ~(kAlign - 1); }

void unmap(KeptBlock* block) {
    const std::size_t size = block->size;
    block->~KeptBlock();
    ::munmap(block, size);
}

// Blocks let go of wait here for a helper to fill again: unmapping one on the walk's thread costs
// the walk a flush of every core's address translations, and mapping one anew costs the helper
// its pages again and everyone the process's mapping lock. They go back to the system once the
// scan's freed memory is returned.
class SpareBlocks {
public:
    bool put(KeptBlock* block) {
        std::lock_guard<std::mutex> hold(mutex_);
        if (count_ == kMax) return false;
        blocks_[count_++] = block;
        return true;
    }
    KeptBlock* take() {
        std::lock_guard<std::mutex> hold(mutex_);
        return count_ == 0 ? nullptr : blocks_[--count_];
    }
    void release() {
        while (KeptBlock* block = take()) unmap(block);
    }

private:
    static constexpr std::size_t kMax = 16;  // 4 MiB
    std::mutex mutex_;
    KeptBlock* blocks_[kMax] = {};
    std::size_t count_ = 0;
};

SpareBlocks& spare_blocks() {
    static SpareBlocks* spare = new SpareBlocks;  // helpers may let go of blocks as the program ends
    return *spare;
}

void let_go(KeptBlock* block) {
    if (block->users.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    if (block->size == kBlockBytes && spare_blocks().put(block)) return;
    unmap(block);
}

// The block a helper fills; let go when the thread ends.
struct Filling {
    KeptBlock* block = nullptr;
    Filling() = default;
    Filling(const Filling&) = delete;
    Filling& operator=(const Filling&) = delete;
    ~Filling() {
        if (block) let_go(block);
    }
};

// `bytes` of this thread's block for one folder (a new block when it has no room); null when
// the system gives no memory.
void* carve(std::size_t bytes, KeptBlock*& from) {
    thread_local Filling filling;
    bytes = aligned(bytes);
    KeptBlock* b = filling.block;
    if (!b || b->size - b->used < bytes) {
        const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        const std::size_t size = std::max(kBlockBytes, (aligned(sizeof(KeptBlock)) + bytes + page - 1) / page * page);
        KeptBlock* spare = size == kBlockBytes ? spare_blocks().take() : nullptr;
        void* p = spare;
        if (spare) {
            spare->~KeptBlock();
        } else {
            p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
            if (p == MAP_FAILED) return nullptr;
        }
        if (b) let_go(b);
        b = filling.block = new (p) KeptBlock{{1}, size, aligned(sizeof(KeptBlock))};
    }
    void* at = reinterpret_cast<char*>(b) + b->used;
    b->used += bytes;
    b->users.fetch_add(1, std::memory_order_relaxed);
    from = b;
    return at;
}

// The folder gathered, copied into kept memory at its size.
ReadFolderHandle kept_copy(const std::vector<linux_fs::ReadEntry>& entries, const std::string& names) {
    const std::size_t entry_bytes = entries.size() * sizeof(linux_fs::ReadEntry);
    const std::size_t bytes = aligned(sizeof(ReadFolder)) + aligned(entry_bytes) + names.size();
    KeptBlock* block = nullptr;
    char* at = static_cast<char*>(carve(bytes, block));
    if (!at) return nullptr;
    auto* entries_at = reinterpret_cast<linux_fs::ReadEntry*>(at + aligned(sizeof(ReadFolder)));
    char* names_at = reinterpret_cast<char*>(entries_at) + aligned(entry_bytes);
    if (!entries.empty()) std::memcpy(static_cast<void*>(entries_at), entries.data(), entry_bytes);
    std::copy(names.begin(), names.end(), names_at);
    ReadFolderHandle folder(new (at) ReadFolder);
    folder->entries = entries_at;
    folder->count = entries.size();
    folder->names = names_at;
    folder->bytes = aligned(bytes);
    folder->block = block;
    return folder;
}

// The calls a helper opens and closes its folders' levels by: raw ones, as PrivateFd's, for a
// table that is the helper's own.
const linux_fs::LevelCalls kRawCalls{
    [](int at, const char* name, int flags) { return static_cast<int>(::syscall(SYS_openat, at, name, flags)); },
    [](int fd) { ::syscall(SYS_close, fd); },
};

// The folder opened for reading without following a link at any level: by openat2, or one level
// at a time where the system refuses the call, as the walk's own opens do.
int open_without_links(const std::string& path) {
    return linux_fs::openat2_no_symlinks(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY, &kRawCalls);
}

}  // namespace

void ReadFolderCloser::operator()(ReadFolder* folder) const {
    KeptBlock* block = folder->block;
    if (folder->room) folder->room->fetch_add(static_cast<std::int64_t>(folder->bytes), std::memory_order_relaxed);
    folder->~ReadFolder();
    let_go(block);
}

std::size_t read_folder_bytes(const ReadFolder& folder) { return folder.bytes; }

bool read_folder_complete(const ReadFolder& folder) { return folder.complete; }

bool linux_fs::times_settled(const struct statx_timestamp& changed, const struct statx_timestamp& modified,
                             const struct timespec& read_at) {
    // File times come from the kernel's coarse clock, a few milliseconds behind.
    constexpr std::int64_t kFineMargin = 50'000'000;
    constexpr std::int64_t kCoarseMargin = 2'000'000'000 + kFineMargin;
    const std::int64_t read = std::int64_t{read_at.tv_sec} * 1'000'000'000 + read_at.tv_nsec;
    const auto settled = [&](const struct statx_timestamp& t) {
        const std::int64_t margin = t.tv_nsec % 100'000'000 == 0 ? kCoarseMargin : kFineMargin;
        return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec <= read - margin;
    };
    return settled(changed) && settled(modified);
}

void linux_fs::release_spare_blocks() { spare_blocks().release(); }

namespace {

// What a helper gathers of one piece of a folder, in buffers of its thread, charged to the
// helpers' room while it holds them: what they hold and the copy that keeping will make (a
// buffer's capacity beyond what it holds is never touched, so it takes no memory). Buffers grown
// past a big piece go back to the system after the folder.
class Gathering {
public:
    Gathering(const KeepBounds& bounds)
        : room_(bounds.room), past_room_(bounds.past_room), piece_bytes_(bounds.folder_bytes) {
        clear();
    }
    Gathering(const Gathering&) = delete;
    Gathering& operator=(const Gathering&) = delete;
    ~Gathering() {
        give_back(charged_);
        constexpr std::size_t kKeptBuffer = std::size_t{256} << 10;
        if (capacity() > kKeptBuffer) {
            std::string().swap(names());
            std::vector<linux_fs::ReadEntry>().swap(entries());
        }
    }
    static std::string& names() {
        thread_local std::string n;
        return n;
    }
    static std::vector<linux_fs::ReadEntry>& entries() {
        thread_local std::vector<linux_fs::ReadEntry> e;
        return e;
    }
    static void clear() {
        names().clear();
        entries().clear();
    }
    std::size_t used() const { return names().size() + entries().size() * sizeof(linux_fs::ReadEntry); }
    // False once one more entry would pass the bound for one piece or the room left.
    bool room_for_more() {
        if (used() > piece_bytes_) return false;
        if (!room_) return true;
        const std::size_t want = 2 * used();
        if (want <= charged_) return true;
        const std::size_t more = std::max(want - charged_, std::size_t{64} << 10);
        charged_ += more;
        const bool left = room_->fetch_sub(static_cast<std::int64_t>(more), std::memory_order_relaxed) >=
                          static_cast<std::int64_t>(more);
        return left || (past_room_ && past_room_->load(std::memory_order_relaxed));
    }
    // The charge moves to the kept piece (`bytes` of it).
    void hand_charge(ReadFolder& kept) {
        if (!room_) return;
        const std::size_t bytes = kept.bytes;
        if (bytes > charged_) room_->fetch_sub(static_cast<std::int64_t>(bytes - charged_), std::memory_order_relaxed);
        charged_ = bytes > charged_ ? 0 : charged_ - bytes;
        kept.room = room_;
    }

private:
    std::size_t capacity() const { return names().capacity() + entries().capacity() * sizeof(linux_fs::ReadEntry); }
    void give_back(std::size_t bytes) {
        if (room_ && bytes) room_->fetch_add(static_cast<std::int64_t>(bytes), std::memory_order_relaxed);
    }
    std::atomic<std::int64_t>* room_;
    const std::atomic<bool>* past_room_;
    std::size_t piece_bytes_;
    std::size_t charged_ = 0;
};

}  // namespace

std::size_t warm_folder_in_pieces(OsStringView folder, std::optional<std::uint64_t> volume,
                                  const std::atomic<bool>& stop, const FoundFolder& found, const KeptPiece& piece,
                                  const KeepBounds& bounds) {
    if (bounds.listed_all) *bounds.listed_all = false;
    // Only what the walk's one-step check would pass: an absolute path, short enough for one
    // call, with no link at any level. Anything else the walk reaches on its own.
    if (folder.empty() || folder.front() != '/' || folder.size() >= PATH_MAX || folder.find('\0') != OsStringView::npos) {
        return 0;
    }
    // The clock is read before the folder's times: a change after it stamps a later time.
    struct timespec read_at {};
    const bool clock = ::clock_gettime(CLOCK_REALTIME, &read_at) == 0;
    const PrivateFd fd(open_without_links(std::string(folder)));
    if (!fd) return 0;
    struct statx self;
    constexpr unsigned kIdentity = STATX_TYPE | STATX_INO | STATX_MTIME | STATX_CTIME;
    if (::statx(fd.get(), "", AT_EMPTY_PATH, kIdentity, &self) != 0) return 0;
    const std::uint64_t device = device_of(self);
    if (volume && *volume != device) return 0;  // mounted since it was found
    // The folder's identity and times before its listing: the walk takes what is kept only while
    // they still hold, for every piece.
    bool keeping = piece && (self.stx_mask & kIdentity) == kIdentity && clock &&
                   linux_fs::times_settled(self.stx_ctime, self.stx_mtime, read_at);
    // Past its kept pieces: asked about on for the walk, which lists the rest itself.
    bool warming_on = false;
    // A thread's listings are gathered in its own buffers, and each piece is copied out at its size.
    thread_local std::unique_ptr<char[]> buffer(new char[kWarmBuffer]);
    Gathering gathering(bounds);
    std::string& names = Gathering::names();
    std::vector<linux_fs::ReadEntry>& entries = Gathering::entries();
    // Entries listed so far, and the first of the piece gathered now.
    std::size_t listed = 0;
    std::size_t piece_first = bounds.from;
    std::size_t skip_until = bounds.from;  // entries before it are left to the walk
    // Hands what is gathered on as a piece; the answer says how to go on.
    const auto hand = [&](bool last, std::size_t next_first) {
        ReadFolderHandle kept = kept_copy(entries, names);
        Gathering::clear();
        if (!kept) return PieceTaken::stop;
        kept->device = device;
        kept->inode = self.stx_ino;
        kept->changed = self.stx_ctime;
        kept->modified = self.stx_mtime;
        kept->complete = last;
        kept->first = piece_first;
        kept->next_first = next_first;
        piece_first = next_first;
        gathering.hand_charge(*kept);
        return piece(std::move(kept), last);
    };
    // A piece handed before the listing's end: false when reading stops there.
    const auto hand_on = [&](std::size_t next_first) {
        const PieceTaken next = hand(false, next_first);
        keeping = next == PieceTaken::keep_on;
        warming_on = next == PieceTaken::warm_on;
        return next != PieceTaken::stop;
    };
    const auto handed_now = [&] { return bounds.hand_now && bounds.hand_now->load(std::memory_order_relaxed); };
    const auto skip_now = [&] { return bounds.skip_now && bounds.skip_now->load(std::memory_order_relaxed); };
    std::size_t asked = 0;
    while (!stop.load(std::memory_order_relaxed)) {
        const long n = ::syscall(SYS_getdents64, fd.get(), buffer.get(), kWarmBuffer);
        if (n < 0) return asked;  // the walk lists it again and meets the error itself
        if (n == 0) {
            if (keeping) hand(true, listed);
            if (bounds.listed_all) *bounds.listed_all = true;
            return asked;
        }
        for (long at = 0; at < n;) {
            const auto* d = reinterpret_cast<const struct dirent64*>(buffer.get() + at);
            at += d->d_reclen;
            const char* name = d->d_name;
            if (linux_fs::is_dot(name)) continue;
            if (stop.load(std::memory_order_relaxed)) return asked;
            if (listed < skip_until) {
                ++listed;
                continue;
            }
            if (keeping && skip_now()) {
                skip_until = listed + bounds.skip;
                if (!hand_on(skip_until)) return asked;
                if (listed < skip_until) {
                    ++listed;
                    continue;
                }
            }
            if (keeping && ((handed_now() && !entries.empty()) || !gathering.room_for_more())) {
                if (!hand_on(listed)) return asked;
            }
            ++listed;
            // Only a folder read for nothing but the caches ends once the walk reaches it.
            if (!keeping && !warming_on && handed_now()) return asked;
            ++asked;
            struct statx s;
            const int error = ::statx(fd.get(), name, linux_fs::kNoFollow, linux_fs::kStatxMask, &s) == 0 ? 0 : errno;
            const std::size_t length = std::strlen(name);
            if (keeping) {
                names.append(name, length);
                linux_fs::ReadEntry& e = entries.emplace_back();
                e.name_end = static_cast<std::uint32_t>(names.size());
                e.error = static_cast<std::uint16_t>(error);
                if (!error) linux_fs::keep_measured(s, e);
            }
            if (error) continue;
            if (S_ISDIR(s.stx_mode) && !is_mount_root(s) && device_of(s) == device) found(OsStringView(name, length), device);
        }
    }
    return asked;
}

std::size_t warm_folder(OsStringView folder, std::optional<std::uint64_t> volume, const std::atomic<bool>& stop,
                        const FoundFolder& found, ReadFolderHandle* keep, const KeepBounds& bounds) {
    if (!keep) return warm_folder_in_pieces(folder, volume, stop, found, nullptr, bounds);
    // One piece: what is kept ends where the first piece does, and so does the listing.
    return warm_folder_in_pieces(
        folder, volume, stop, found,
        [&](ReadFolderHandle piece, bool) {
            *keep = std::move(piece);
            return PieceTaken::stop;
        },
        bounds);
}

}  // namespace quorvane
