// Metadata and measurement of one entry, and the visits of a path's levels.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <vector>

#include "platform/linux/linux_fs.hpp"
#include "platform/posix/paths.hpp"

namespace quorvane {

namespace linux_fs {

std::uint64_t filetime_ticks(std::int64_t seconds, std::uint32_t nanoseconds) {
    constexpr std::int64_t kEpochSeconds = 11'644'473'600;  // 1601-01-01 to 1970-01-01
    constexpr std::int64_t kTicksPerSecond = 10'000'000;
    if (seconds < -kEpochSeconds) return 0;
    const std::uint64_t since_1601 = static_cast<std::uint64_t>(seconds + kEpochSeconds);
    if (since_1601 > (UINT64_MAX - 9'999'999) / kTicksPerSecond) return UINT64_MAX;
    return since_1601 * kTicksPerSecond + nanoseconds / 100;
}

}  // namespace linux_fs

using linux_fs::PathArg;
using linux_fs::UniqueFd;

namespace {

using linux_fs::device_of;
using linux_fs::is_mount_root;
using linux_fs::kNoFollow;
using linux_fs::kStatxMask;
using linux_fs::to_allocation;
using linux_fs::to_metadata;
constexpr std::uint32_t kAttributeNormal = 0x80;

int stat_path(OsStringView path, int flags, struct statx& out) {
    // "link/" would make the system follow the link; the path itself is asked about.
    if (flags & AT_SYMLINK_NOFOLLOW) path = posix::trim_trailing_separators(path);
    const PathArg arg(path);
    if (arg.error()) return arg.error();
    if (::statx(arg.dirfd(), arg.name(), flags, kStatxMask, &out) != 0) return errno;
    return 0;
}

}  // namespace

// `mounted`: the entry is the root of another mount, met from the folder above it.
EntryMetadata linux_fs::to_metadata(const struct statx& s, bool mounted) {
    EntryMetadata m;
    const bool directory = S_ISDIR(s.stx_mode);
    if (S_ISLNK(s.stx_mode)) {
        m.attributes = kAttributeReparsePoint;
        m.reparse_tag = kReparseTagSymlink;
    } else {
        // FIFOs, sockets and device nodes hold no data of their own: never ordinary files.
        m.attributes = directory ? kAttributeDirectory : S_ISREG(s.stx_mode) ? kAttributeNormal : kAttributeDevice;
        if (mounted) {
            m.attributes = (directory ? kAttributeDirectory : 0) | kAttributeReparsePoint;
            m.reparse_tag = kReparseTagMountPoint;
        }
    }
    m.size = s.stx_size;
    m.last_write = linux_fs::filetime_ticks(s.stx_mtime.tv_sec, s.stx_mtime.tv_nsec);
    return m;
}

AllocationInfo linux_fs::to_allocation(const struct statx& s) {
    return AllocationInfo{FileIdentity{device_of(s), s.stx_ino}, s.stx_blocks * 512};
}

SystemResult<EntryMetadata> no_follow_metadata(OsStringView path) {
    struct statx s;
    if (const int e = stat_path(path, kNoFollow, s)) return SystemError{static_cast<std::uint32_t>(e)};
    return to_metadata(s, false);
}

SystemResult<EntryMetadata> follow_metadata(OsStringView path) {
    struct statx s;
    if (const int e = stat_path(path, AT_NO_AUTOMOUNT, s)) return SystemError{static_cast<std::uint32_t>(e)};
    return to_metadata(s, false);
}

std::variant<AllocationInfo, std::string> query_allocation(OsStringView path) {
    struct statx s;
    if (const int e = stat_path(path, kNoFollow, s)) return os_error_text(SystemError{static_cast<std::uint32_t>(e)});
    return to_allocation(s);
}

int linux_fs::measure_at(int dirfd, const char* name, EntryMetadata& metadata, AllocationInfo& allocation) {
    struct statx s;
    if (::statx(dirfd, name, kNoFollow, kStatxMask, &s) != 0) return errno;
    metadata = to_metadata(s, false);
    allocation = to_allocation(s);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Levels.

namespace {

// Where each level of `path` ends, the path first and the root last: the prefixes parent_path
// gives, found by index in one backward pass.
std::vector<std::size_t> level_ends(OsStringView path) {
    std::vector<std::size_t> ends;
    std::size_t end = path.size();
    for (;;) {
        ends.push_back(end);
        std::size_t trimmed = end;
        while (trimmed > 1 && path[trimmed - 1] == '/') --trimmed;
        if (trimmed == 1 && path[0] == '/') break;  // the root
        std::size_t cut = trimmed;
        while (cut > 0 && path[cut - 1] != '/') --cut;
        if (cut == 0) break;  // a relative name has no level above it
        std::size_t keep = cut - 1;
        while (keep > 0 && path[keep - 1] == '/') --keep;
        end = keep == 0 ? 1 : keep;
    }
    return ends;
}

}  // namespace

void visit_levels(OsStringView path, const std::function<bool(const SystemResult<EntryMetadata>&)>& visit) {
    // Each level is asked about relative to the open level above it, from the top down, so that
    // no level is resolved from the root again: a path of n levels costs n lookups of one name.
    // A level is measured as no_follow_metadata measures its own path: links followed on the way,
    // the level itself not followed.
    const std::vector<std::size_t> ends = level_ends(path);
    std::vector<SystemResult<EntryMetadata>> levels(ends.size(), SystemError{});
    UniqueFd above;  // the level above the current one, opened (links followed)
    int failed = 0;  // why the levels from here down cannot be reached
    for (std::size_t i = ends.size(); i-- > 0;) {
        OsStringView level = path.substr(0, ends[i]);
        level = posix::trim_trailing_separators(level);
        std::size_t start = level.size();
        while (start > 0 && level[start - 1] != '/') --start;
        // The root is its own name; an empty path names nothing (and is not found).
        std::string name(level == "/" ? level : level.substr(start));
        const bool top = i + 1 == ends.size();
        if (!failed && name.find('\0') != std::string::npos) failed = EINVAL;
        if (failed) {
            levels[i] = SystemError{static_cast<std::uint32_t>(failed)};
            continue;
        }
        const int at = top ? AT_FDCWD : above.get();
        struct statx st;
        if (::statx(at, name.c_str(), kNoFollow, kStatxMask, &st) == 0) {
            levels[i] = to_metadata(st, false);
        } else {
            levels[i] = SystemError{static_cast<std::uint32_t>(errno)};
        }
        if (i == 0) break;
        // "." leads to the same folder: the open one serves the next level as it is.
        if (name == "." && !top) continue;
        UniqueFd next(::openat(at, name.c_str(), O_PATH | O_CLOEXEC));
        if (!next) failed = errno;
        above = std::move(next);
    }
    for (const SystemResult<EntryMetadata>& level : levels) {
        if (!visit(level)) return;
    }
}

void visit_levels_at(const HeldFolder& base, OsStringView relative,
                     const std::function<bool(const SystemResult<EntryMetadata>&)>& visit) {
    // From the held folder down, each level asked about relative to the open level above it, as
    // visit_levels does from the root; a level on another device than the one above it, or the
    // top of a mount, is a mounted folder met from above.
    std::vector<SystemResult<EntryMetadata>> levels;  // the top level first
    struct statx st;
    std::optional<std::uint64_t> above_device;
    if (::statx(base.fd.get(), "", AT_EMPTY_PATH, STATX_TYPE, &st) == 0) above_device = device_of(st);
    UniqueFd above;
    int failed = relative.find('\0') == OsStringView::npos ? 0 : EINVAL;
    std::size_t from = 0;
    while (from < relative.size()) {
        std::size_t end = relative.find('/', from);
        if (end == OsStringView::npos) end = relative.size();
        const std::string name(relative.substr(from, end - from));
        from = end + 1;
        if (name.empty()) continue;
        const bool last = from >= relative.size();
        if (failed) {
            levels.emplace_back(SystemError{static_cast<std::uint32_t>(failed)});
            continue;
        }
        const int at = above ? above.get() : base.fd.get();
        if (::statx(at, name.c_str(), kNoFollow, kStatxMask, &st) == 0) {
            const bool folder = S_ISDIR(st.stx_mode);
            const bool mounted = !S_ISLNK(st.stx_mode) &&
                                 (is_mount_root(st) || (folder && above_device && device_of(st) != *above_device) ||
                                  (!linux_fs::knows_mount_root(st) && linux_fs::on_other_mount(at, name.c_str())));
            levels.emplace_back(to_metadata(st, mounted));
            above_device = device_of(st);
        } else {
            levels.emplace_back(SystemError{static_cast<std::uint32_t>(errno)});
        }
        if (last) break;
        UniqueFd next(::openat(at, name.c_str(), O_PATH | O_CLOEXEC));
        if (!next) failed = errno;
        above = std::move(next);
    }
    for (std::size_t i = levels.size(); i-- > 0;) {
        if (!visit(levels[i])) return;
    }
}

}  // namespace quorvane
