// Pieces of the Linux layer shared by its files and reachable from its tests.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/platform.hpp"

namespace quorvane::linux_fs {

// A file descriptor closed when it goes.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();
    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// A path in the form the system takes: a directory descriptor and a zero-terminated rest shorter
// than PATH_MAX. Short paths go through unchanged (AT_FDCWD); longer ones are opened level by
// level (openat chains) up to a folder from which the rest is short enough.
class PathArg {
public:
    explicit PathArg(OsStringView path);
    int dirfd() const { return anchor_ ? anchor_.get() : AT_FDCWD; }
    const char* name() const { return rest_.c_str(); }
    // The errno that stopped the chain, or 0.
    int error() const { return error_; }

private:
    UniqueFd anchor_;
    std::string rest_;
    int error_ = 0;
};

// What measuring an entry asks the system for; read-ahead asks for the same, so that the walk finds
// every field it reads already cached.
inline constexpr unsigned kStatxMask =
    STATX_TYPE | STATX_MODE | STATX_NLINK | STATX_INO | STATX_SIZE | STATX_BLOCKS | STATX_MTIME;
inline constexpr int kNoFollow = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT;

// Where mount ids come from: statx, else the file handle's mount id, else the mount table
// (`automatic`); the file handle's, else the mount table's (`before_statx`, as on a kernel before
// 5.8); or only the one source named. For tests alone: any source but `automatic` and `statx`
// stands for a kernel before 5.8, which has neither statx's mount id nor its mount-root
// attribute, so both are then taken as missing.
enum class MountIdSource { automatic, before_statx, statx, file_handle, mount_table, none };
void set_mount_id_source(MountIdSource source);

// Set by set_mount_id_source alone: statx's mount-root attribute is taken as missing.
inline std::atomic<bool> g_mount_root_hidden{false};

// Whether statx tells if the entry is the top of a mount (Linux 5.8 and later).
inline bool knows_mount_root(const struct statx& s) {
    return (s.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && !g_mount_root_hidden.load(std::memory_order_relaxed);
}

inline bool is_mount_root(const struct statx& s) {
    return (s.stx_attributes_mask & s.stx_attributes & STATX_ATTR_MOUNT_ROOT) &&
           !g_mount_root_hidden.load(std::memory_order_relaxed);
}

inline std::uint64_t device_of(const struct statx& s) { return makedev(s.stx_dev_major, s.stx_dev_minor); }

// ---------------------------------------------------------------------------------------------
// resolve.cpp: paths to descriptors.

// The levels of a path: empty levels and "." are none.
std::vector<OsStringView> levels_of(OsStringView path);

// A long path opened a piece at a time: each piece shorter than PATH_MAX and ending at a
// separator, opened from the folder the one before it reached, until the rest fits one call.
using PieceOpener = std::function<int(int at, const char* piece)>;
struct OpenedPieces {
    UniqueFd at;       // the folder the last piece reached; none when the path fits one call
    std::string rest;  // what is left, "." when nothing is
    int error = 0;     // the errno that stopped it (ENAMETOOLONG for a name no folder can hold)
};
OpenedPieces open_in_pieces(int base, OsStringView path, const PieceOpener& open_piece);

// The calls a level-by-level open makes to open and close descriptors: the C library's by
// default; read-ahead's helpers give raw system calls, since a race detector models the library's
// descriptors for the whole process while a helper's table is its own.
struct LevelCalls {
    int (*openat)(int at, const char* name, int flags);
    void (*close)(int fd);
};

// Whether a path can go to openat2 at all: the system has the call, and the path is absolute
// and holds no zero byte.
bool openat2_takes(OsStringView path);
// openat2 with links refused at every level (RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS), one
// level at a time where the system refuses openat2 itself; -1 with errno.
int openat2_no_symlinks(int dirfd, const char* path, int flags = O_PATH, const LevelCalls* calls = nullptr);
// What openat2 with `resolve` reaches (RESOLVE_NO_SYMLINKS, with or without RESOLVE_BENEATH |
// RESOLVE_NO_XDEV), one level at a time: no level may be a link (ELOOP), the last one included,
// also when it is opened as O_PATH; below a folder, no level may be "." or ".." (EINVAL) or lie
// on another mount (EXDEV). A trailing separator asks for a folder. -1 with errno.
int open_by_levels(int dirfd, const char* path, int flags, std::uint64_t resolve, const LevelCalls* calls = nullptr);
// The folder or file `relative` names below the open folder `base`, reached without following a
// link (ELOOP), crossing into another mount (EXDEV) or climbing out of `base` at any level; long
// paths in pieces, and one level at a time where the system refuses openat2. -1 with errno.
int open_below(int base, OsStringView relative, int flags);
// The folder an absolute path names, opened (O_PATH) without following a link at any level; the
// errno otherwise.
std::variant<UniqueFd, int> open_folder_without_links(OsStringView folder);

// ---------------------------------------------------------------------------------------------
// canonical.cpp: the calling thread's /proc folder, and the climb through "..".

// The /proc folder of the calling thread, whose fd/ and fdinfo/ number descriptors as its own
// table does: /proc/self names the first thread's table, and the walk and its helpers hold
// tables of their own.
std::string thread_proc();

// One step of a climb: a folder on the way (the first is the one the climb began at) and the
// folder above it; none (-1) at the top, where ".." leads back to the folder itself, or where
// ".." could not be passed.
struct ClimbStep {
    int here = -1;
    struct stat here_stat {};
    int above = -1;
    struct stat above_stat {};
    bool top = false;
};
// Climbs from an open folder through ".." while `step` answers true. 0 once `step` stops or the
// top is reached; the errno of a level that could not be passed, when `step` asked to go on.
int climb(int folder, const std::function<bool(const ClimbStep&)>& step);

// ---------------------------------------------------------------------------------------------
// mounts.cpp.

// Whether two open entries lie on one mount: by mount id where the system tells, else by device.
bool on_one_mount(int a, int b);

// ---------------------------------------------------------------------------------------------
// fs.cpp: metadata.

// The metadata of statx's answer; `mounted`: the entry is the root of another mount, met from the
// folder above it.
EntryMetadata to_metadata(const struct statx& s, bool mounted);
AllocationInfo to_allocation(const struct statx& s);

// no_follow_metadata and query_allocation of `name` relative to an open folder; 0 or the errno.
int measure_at(int dirfd, const char* name, EntryMetadata& metadata, AllocationInfo& allocation);

// Whether a canonical path is one of `folders` or lies below one, compared by components.
bool at_or_below(OsStringView path, const std::vector<OsString>& folders);

// The trash folder (holding files/ and info/) of the file system whose top folder is open as
// `topdir`: $topdir/.Trash/$uid when .Trash is a folder, not a link and sticky, else
// $topdir/.Trash-$uid; missing levels are made 0700. A folder owned by another user is never
// taken. The errno on failure.
std::variant<UniqueFd, int> open_topdir_trash(int topdir, unsigned uid);

// A mount as /proc/self/mountinfo describes it.
struct MountRecord {
    std::uint64_t id = 0;      // the mount id statx gives as stx_mnt_id
    std::uint64_t device = 0;  // the file system's device (major:minor)
    OsString root;             // the folder of its file system that the mount shows
    OsString point;            // where it is mounted
};
std::vector<MountRecord> mounts_from_mountinfo(std::string_view mountinfo);

// Mountinfo writes blanks, tabs, line breaks and backslashes in paths as \ooo.
std::string mountinfo_unescape(std::string_view field);

// The mounts of this process's view, as /proc/self/mountinfo lists them; none when it cannot be read.
std::vector<MountRecord> current_mounts();

// A place within a file system: its device and the path from the file system's own top.
struct Place {
    std::uint64_t device = 0;
    OsString where;
};
// Where an open entry lies in its file system; `path` leads to it through no link. None when its
// mount is unknown or missing from `mounts`.
std::optional<Place> place_of(int fd, OsStringView path, const std::vector<MountRecord>& mounts);

// The top folder of the mount that holds `folder`: the last level upwards on that mount. Only
// there can a file of the folder be renamed into a trash. The errno otherwise.
std::variant<UniqueFd, int> top_folder(int folder);

// The mount an open file lies on; none where the system does not tell.
std::optional<std::uint64_t> mount_id_of(int fd);
// The mount the entry `name` of an open folder lies on, the entry itself not followed.
std::optional<std::uint64_t> mount_id_at(int folder, const char* name);
// Whether the entry `name` of an open folder is known to lie on another mount than the folder.
bool on_other_mount(int folder, const char* name);

// Where a path lies within its file system, given the mount the path's entry lies on: the mount's
// root joined with the path below the mount point. None when the path does not lead through the
// mount point.
std::optional<OsString> place_in_file_system(OsStringView path, const MountRecord& mount);
// The other way: where a place of the mount's file system lies below the mount's root, empty at
// the root itself; none where the mount's root does not hold it.
std::optional<OsStringView> below_mount_root(OsStringView where, const MountRecord& mount);

// Whether a place within a file system lies in a trash: a `Trash` folder directly under a
// `.local/share`, or a `.Trash` or `.Trash-*` folder right at the top of one of `tops` (the roots
// that mounts of this file system show).
bool in_trash_by_shape(OsStringView place, const std::vector<OsString>& tops);

// The freedesktop form of a path in an info file: every byte but A-Z a-z 0-9 - . _ ~ / as %XX.
std::string percent_encoded(OsStringView path);

// Nanoseconds and seconds since 1970 to FILETIME ticks (100 ns since 1601), clamped.
std::uint64_t filetime_ticks(std::int64_t seconds, std::uint32_t nanoseconds);

// What a drive list needs to know of a block device (major:minor).
enum class DeviceKind { none, fixed, removable, excluded };
using DeviceClassifier = std::function<DeviceKind(unsigned major, unsigned minor)>;
// The classification read from /sys/dev/block (loop, zram, RAM disks, optical drives and network
// block devices excluded).
DeviceKind classify_block_device(unsigned major, unsigned minor);
// The drive roots a /proc/self/mountinfo text describes, ordered by mount path: mounts of the
// root of a file system on a local fixed or removable block device. "/" is always among them
// unless it is a network file system, since it holds the system as C:\ does on Windows.
std::vector<OsString> drive_roots_from_mountinfo(std::string_view mountinfo, const DeviceClassifier& classify);

// Whether a listed name is "." or "..", which every listing leaves out.
inline bool is_dot(const char* name) { return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')); }

// One entry read ahead: its name's end in the folder's names and the part of statx's answer that
// measuring reads, in 64 bytes (every attribute statx defines lies in its low 32 bits).
struct ReadEntry {
    std::uint64_t ino = 0, size = 0, blocks = 0;
    std::int64_t mtime_sec = 0;
    std::uint32_t mtime_nsec = 0;
    std::uint32_t name_end = 0;
    std::uint32_t nlink = 0, dev_major = 0, dev_minor = 0;
    std::uint32_t attributes = 0, attributes_mask = 0;
    std::uint16_t mode = 0;
    std::uint16_t error = 0;  // the errno of statx, or 0
};

// Whether a folder's change and modification times, read at `read_at` (taken before them), prove
// that any later change to it gives it other times on its file system's clock. A time whose
// sub-second part is a multiple of a tenth of a second may come from a clock of whole seconds or
// two (ext3, ext4 with small inodes, FUSE, vfat): it must lie two seconds and a kernel tick back;
// a finer one a few kernel ticks.
bool times_settled(const struct statx_timestamp& changed, const struct statx_timestamp& modified,
                   const struct timespec& read_at);

// Read-ahead's blocks that wait to be filled again, unmapped.
void release_spare_blocks();

inline void keep_measured(const struct statx& s, ReadEntry& e) {
    e.mode = s.stx_mode;
    e.nlink = s.stx_nlink;
    e.dev_major = s.stx_dev_major;
    e.dev_minor = s.stx_dev_minor;
    e.ino = s.stx_ino;
    e.size = s.stx_size;
    e.blocks = s.stx_blocks;
    e.attributes = static_cast<std::uint32_t>(s.stx_attributes);
    e.attributes_mask = static_cast<std::uint32_t>(s.stx_attributes_mask);
    e.mtime_sec = s.stx_mtime.tv_sec;
    e.mtime_nsec = s.stx_mtime.tv_nsec;
}

inline struct statx measured_of(const ReadEntry& e) {
    struct statx s {};
    s.stx_mask = kStatxMask;
    s.stx_mode = e.mode;
    s.stx_nlink = e.nlink;
    s.stx_dev_major = e.dev_major;
    s.stx_dev_minor = e.dev_minor;
    s.stx_ino = e.ino;
    s.stx_size = e.size;
    s.stx_blocks = e.blocks;
    s.stx_attributes = e.attributes;
    s.stx_attributes_mask = e.attributes_mask;
    s.stx_mtime.tv_sec = e.mtime_sec;
    s.stx_mtime.tv_nsec = e.mtime_nsec;
    return s;
}

// What the protections tell of a place: inside a protected one, or not; `error` is the errno of a
// check that could not be made, and then the place counts as protected.
struct Protection {
    bool inside = false;
    int error = 0;
    bool guarded() const { return inside || error != 0; }
    // A check that failed because a place cannot be read or has gone reads as the access error,
    // any other guard as protected.
    bool access_error() const {
        return !inside && (error == EACCES || error == EPERM || error == ENOENT || error == ENOTDIR || error == ESTALE);
    }
};

// Whether an open folder is one of `folders` or lies below one, by identity: judged on it and on
// every folder above it as ".." reaches them from the descriptor, however its path is spelled.
Protection at_or_below_by_identity(int folder, const std::vector<FileIdentity>& folders);

// ---------------------------------------------------------------------------------------------
// trash_guard.cpp.

// $XDG_DATA_HOME, else $HOME/.local/share; none when neither names an absolute folder.
std::optional<OsString> data_home();
// The system's folders, as spelled and as their links lead.
const std::vector<OsString>& system_folder_list();
// Whether the entry `name` of an open folder, which `folder_path` leads to through no link, is in
// the running user's trash, in what an account keeps in its trash, or by its place in its file
// system among the system's folders or in a trash, through whichever mount it is reached. A place
// that cannot be judged (a level above it that cannot be passed, a mount table that cannot be
// read, a mount without an id, the running user's trash that cannot be told) counts as protected;
// another account's trash that cannot be looked up in time guards nothing.
Protection protected_by_place(int folder, OsStringView folder_path, OsStringView name, const std::vector<OsString>& system);

}  // namespace quorvane::linux_fs

namespace quorvane {

// A folder held open: what lies below it is reached from its descriptor, never from the root.
struct HeldFolder {
    linux_fs::UniqueFd fd;
};

// The memory read-ahead keeps folders in (read_ahead.cpp).
struct KeptBlock;

// What read-ahead listed and measured of one folder, with the folder's identity and times taken
// before the listing began. It lies in a block of kept memory, its entries and names after it.
struct ReadFolder {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    struct statx_timestamp changed {};
    struct statx_timestamp modified {};
    const linux_fs::ReadEntry* entries = nullptr;
    std::size_t count = 0;
    const char* names = nullptr;  // one after another, each ending at its entry's name_end
    std::size_t bytes = 0;        // of its block, itself included
    KeptBlock* block = nullptr;
    bool complete = true;                       // false: the listing goes on after its entries
    std::atomic<std::int64_t>* room = nullptr;  // given its bytes back when it goes
    // Where its entries stand in the folder's listing, and where the next piece begins (further
    // on when its helper skipped entries the walk measures itself).
    std::size_t first = 0;
    std::size_t next_first = 0;
};

}  // namespace quorvane
