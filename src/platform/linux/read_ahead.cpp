// Read-ahead beneath the walk: the folder's listing and its entries' metadata asked for and
// thrown away, so that the walk's own calls are answered from the kernel's caches.
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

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

// A change is stamped with a clock that moves a tick at a time: a folder changed within the last
// few ticks could change again and keep the same times, so only a folder whose times lie further
// back is kept; any change after this look gives it later times.
bool settled(const struct statx& folder) {
    constexpr std::int64_t kSettledNanos = 50'000'000;
    struct timespec now {};
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return false;
    const auto nanos = [](std::int64_t sec, std::int64_t nsec) { return sec * 1'000'000'000 + nsec; };
    const std::int64_t limit = nanos(now.tv_sec, now.tv_nsec) - kSettledNanos;
    return nanos(folder.stx_ctime.tv_sec, folder.stx_ctime.tv_nsec) < limit &&
           nanos(folder.stx_mtime.tv_sec, folder.stx_mtime.tv_nsec) < limit;
}

}  // namespace

void ReadFolderCloser::operator()(ReadFolder* folder) const { delete folder; }

std::size_t read_folder_bytes(const ReadFolder& folder) {
    return sizeof folder + folder.names.capacity() + folder.entries.capacity() * sizeof(linux_fs::ReadEntry);
}

std::size_t warm_folder(OsStringView folder, std::optional<std::uint64_t> volume, const std::atomic<bool>& stop,
                        const FoundFolder& found, ReadFolderHandle* keep, std::size_t keep_bytes) {
    // Only what the walk's one-step check would pass: an absolute path, short enough for one
    // call, with no link at any level. Anything else the walk reaches on its own.
    if (folder.empty() || folder.front() != '/' || folder.size() >= PATH_MAX || folder.find('\0') != OsStringView::npos) {
        return 0;
    }
    const std::string path(folder);
    struct open_how how {};
    how.flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const PrivateFd fd(static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how)));
    if (!fd) return 0;
    struct statx self;
    constexpr unsigned kIdentity = STATX_TYPE | STATX_INO | STATX_MTIME | STATX_CTIME;
    if (::statx(fd.get(), "", AT_EMPTY_PATH, kIdentity, &self) != 0) return 0;
    const std::uint64_t device = device_of(self);
    if (volume && *volume != device) return 0;  // mounted since it was found
    // The folder's identity and times before its listing: the walk takes what is kept only while
    // they still hold.
    bool keeping = keep && (self.stx_mask & kIdentity) == kIdentity && settled(self);
    // A thread's listings are gathered in its own buffers, grown once for all its folders, and
    // what is kept is copied out at its size: the kept bytes are the bytes held.
    thread_local std::unique_ptr<char[]> buffer(new char[kWarmBuffer]);
    thread_local ReadFolder gathered;
    gathered.names.clear();
    gathered.entries.clear();
    std::size_t asked = 0;
    while (!stop.load(std::memory_order_relaxed)) {
        const long n = ::syscall(SYS_getdents64, fd.get(), buffer.get(), kWarmBuffer);
        if (n < 0) return asked;  // the walk lists it again and meets the error itself
        if (n == 0) {
            if (keeping) {
                ReadFolderHandle kept(new ReadFolder);
                kept->device = device;
                kept->inode = self.stx_ino;
                kept->changed = self.stx_ctime;
                kept->modified = self.stx_mtime;
                kept->names = gathered.names;
                kept->entries = gathered.entries;
                *keep = std::move(kept);
            }
            return asked;
        }
        for (long at = 0; at < n;) {
            const auto* d = reinterpret_cast<const struct dirent64*>(buffer.get() + at);
            at += d->d_reclen;
            const char* name = d->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
            if (stop.load(std::memory_order_relaxed)) return asked;
            ++asked;
            struct statx s;
            const int error = ::statx(fd.get(), name, linux_fs::kNoFollow, linux_fs::kStatxMask, &s) == 0 ? 0 : errno;
            const std::size_t length = std::strlen(name);
            if (keeping) {
                gathered.names.append(name, length);
                linux_fs::ReadEntry& e = gathered.entries.emplace_back();
                e.name_end = static_cast<std::uint32_t>(gathered.names.size());
                e.error = error;
                if (!error) linux_fs::keep_measured(s, e);
                keeping = gathered.names.size() + gathered.entries.size() * sizeof(linux_fs::ReadEntry) <= keep_bytes;
            }
            if (error) continue;
            if (S_ISDIR(s.stx_mode) && !is_mount_root(s) && device_of(s) == device) found(OsStringView(name, length), device);
        }
    }
    return asked;
}

}  // namespace quorvane
