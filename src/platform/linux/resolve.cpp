// Paths to descriptors: the path argument, openat2 and the level-by-level opens that stand in for
// it where the system refuses it, the opens below a held folder, and the location check. Every
// rule that keeps an open inside the scan (no link, no other mount, no way up) is written here once.
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <string>

#include "platform/linux/linux_fs.hpp"

namespace quorvane {

namespace linux_fs {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
}

std::vector<OsStringView> levels_of(OsStringView path) {
    std::vector<OsStringView> out;
    for (std::size_t at = 0; at < path.size();) {
        std::size_t end = path.find('/', at);
        if (end == OsStringView::npos) end = path.size();
        const OsStringView level = path.substr(at, end - at);
        if (!level.empty() && level != ".") out.push_back(level);
        at = end + 1;
    }
    return out;
}

OpenedPieces open_in_pieces(int base, OsStringView path, const PieceOpener& open_piece) {
    OpenedPieces out;
    std::size_t from = 0;
    while (path.size() - from >= PATH_MAX) {
        // The longest piece that ends at a separator and is short enough for one call.
        std::size_t end = from + PATH_MAX - 1;
        while (end > from && path[end - 1] != '/') --end;
        if (end == from) {
            out.error = ENAMETOOLONG;  // one name longer than any folder can hold
            return out;
        }
        const std::string piece(path.substr(from, end - from));
        UniqueFd next(open_piece(out.at ? out.at.get() : base, piece.c_str()));
        if (!next) {
            out.error = errno;
            return out;
        }
        out.at = std::move(next);
        from = end;
    }
    out.rest.assign(path.substr(from));
    if (out.rest.empty()) out.rest = ".";
    return out;
}

}  // namespace linux_fs

using linux_fs::UniqueFd;

linux_fs::PathArg::PathArg(OsStringView path) {
    if (path.find('\0') != OsStringView::npos) {
        error_ = EINVAL;
        return;
    }
    if (path.size() < PATH_MAX) {
        rest_.assign(path);
        return;
    }
    UniqueFd root;
    if (path.front() == '/') {
        root = UniqueFd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!root) {
            error_ = errno;
            return;
        }
        path.remove_prefix(1);
    }
    linux_fs::OpenedPieces pieces = linux_fs::open_in_pieces(root ? root.get() : AT_FDCWD, path, [](int at, const char* piece) {
        return ::openat(at, piece, O_PATH | O_DIRECTORY | O_CLOEXEC);
    });
    error_ = pieces.error;
    anchor_ = pieces.at ? std::move(pieces.at) : std::move(root);
    rest_ = std::move(pieces.rest);
}

namespace {

std::atomic<bool> g_openat2_missing{false};

int openat2_call(int dirfd, const char* path, int flags, std::uint64_t resolve) {
    struct open_how how {};
    how.flags = static_cast<std::uint64_t>(flags) | O_CLOEXEC;
    how.resolve = resolve;
    return static_cast<int>(::syscall(SYS_openat2, dirfd, path, &how, sizeof how));
}

bool refused_call(int error) { return error == ENOSYS || error == EPERM; }

// Links refused at every level.
constexpr std::uint64_t kNoLinks = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
// Below a folder: no link at any level, no mount crossed (EXDEV), no ".." out of it.
constexpr std::uint64_t kBelow = RESOLVE_BENEATH | RESOLVE_NO_XDEV | kNoLinks;

const linux_fs::LevelCalls kLibraryCalls{
    [](int at, const char* name, int flags) { return ::openat(at, name, flags); },
    [](int fd) { ::close(fd); },
};

// Whether `next`, opened from `at`, lies on another mount than `at`: the top of a mount, or on
// another mount by id (kernels that do not mark a mount's top).
bool crosses_mount(int at, int next) {
    struct statx level;
    if (::statx(next, "", AT_EMPTY_PATH, STATX_TYPE, &level) != 0) return true;
    return linux_fs::is_mount_root(level) || !linux_fs::on_one_mount(at, next);
}

// After openat2 failed with `refusal`: the same open made level by level. A system without the
// call (ENOSYS), or one whose sandbox refuses it (EPERM, from seccomp filters that predate
// openat2) where the levels reach the place, refuses it every time: from then on every caller
// goes by levels at once. A real denial reads EACCES either way and stays what the levels answer.
int by_levels_after(int refusal, int dirfd, const char* path, int flags, std::uint64_t resolve,
                    const linux_fs::LevelCalls* calls = nullptr) {
    const int fd = linux_fs::open_by_levels(dirfd, path, flags, resolve, calls);
    if (fd >= 0 || refusal == ENOSYS) g_openat2_missing.store(true, std::memory_order_relaxed);
    return fd;
}

int openat2_or_levels(int dirfd, const char* path, int flags, std::uint64_t resolve,
                      const linux_fs::LevelCalls* calls = nullptr) {
    if (g_openat2_missing.load(std::memory_order_relaxed)) return linux_fs::open_by_levels(dirfd, path, flags, resolve, calls);
    const int fd = openat2_call(dirfd, path, flags, resolve);
    const int refusal = errno;
    if (fd >= 0 || !refused_call(refusal)) return fd;
    return by_levels_after(refusal, dirfd, path, flags, resolve, calls);
}

}  // namespace

bool linux_fs::openat2_takes(OsStringView path) {
    return !g_openat2_missing.load(std::memory_order_relaxed) && !path.empty() && path.front() == '/' &&
           path.find('\0') == OsStringView::npos;
}

int linux_fs::open_by_levels(int dirfd, const char* path, int flags, std::uint64_t resolve, const LevelCalls* calls) {
    const LevelCalls& call = calls ? *calls : kLibraryCalls;
    const bool below = resolve & RESOLVE_BENEATH;
    const OsStringView whole(path);
    if (whole.empty()) {
        errno = ENOENT;
        return -1;
    }
    if (below && whole.front() == '/') {
        errno = EXDEV;
        return -1;
    }
    int at = -1;  // the level reached, owned here; `dirfd` until the first one
    const auto done = [&](int fd) {
        const int e = errno;
        if (at >= 0) call.close(at);
        errno = e;
        return fd;
    };
    if (whole.front() == '/') {
        at = call.openat(AT_FDCWD, "/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (at < 0) return -1;
    }
    std::size_t from = 0;
    for (;;) {
        while (from < whole.size() && whole[from] == '/') ++from;
        if (from == whole.size()) {  // nothing but separators: the path is "/" itself
            if ((flags & ~O_DIRECTORY) == O_PATH) {
                const int fd = at;
                at = -1;
                return fd;
            }
            return done(call.openat(at, ".", flags | O_CLOEXEC));
        }
        std::size_t end = whole.find('/', from);
        if (end == OsStringView::npos) end = whole.size();
        const std::string name(whole.substr(from, end - from));
        const bool last = whole.find_first_not_of('/', end) == OsStringView::npos;
        const int in = at >= 0 ? at : dirfd;
        // Below a folder no level may lead back up, nor stand for the level it is in.
        if (below && (name == "." || name == "..")) {
            errno = EINVAL;
            return done(-1);
        }
        // A trailing separator asks for a folder. O_NOFOLLOW refuses a link at every level; one
        // opened as O_PATH is told by its type.
        const int level_flags = (last ? (end < whole.size() ? flags | O_DIRECTORY : flags) : O_PATH | O_DIRECTORY) |
                                O_NOFOLLOW | O_CLOEXEC;
        const int next = call.openat(in, name.c_str(), level_flags);
        if (next < 0) {
            if (errno == ENOTDIR) {
                struct stat s;
                errno = ::fstatat(in, name.c_str(), &s, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(s.st_mode) ? ELOOP : ENOTDIR;
            }
            return done(-1);
        }
        struct stat s;
        int refused = 0;
        if (last && (level_flags & O_PATH) && ::fstat(next, &s) == 0 && S_ISLNK(s.st_mode)) refused = ELOOP;
        else if (below && crosses_mount(in, next)) refused = EXDEV;
        if (refused) {
            call.close(next);
            errno = refused;
            return done(-1);
        }
        if (last) return done(next);
        if (at >= 0) call.close(at);
        at = next;
        from = end;
    }
}

int linux_fs::openat2_no_symlinks(int dirfd, const char* path, int flags, const LevelCalls* calls) {
    return openat2_or_levels(dirfd, path, flags, kNoLinks, calls);
}

using linux_fs::openat2_no_symlinks;

bool location_confirmed(OsStringView path) {
    // One resolution with links refused confirms every level at once: each one exists, can be
    // passed through, and none is a link. Mount points are fine, as asked by their own paths.
    if (!linux_fs::openat2_takes(path)) return false;
    linux_fs::OpenedPieces pieces =
        linux_fs::open_in_pieces(AT_FDCWD, path, [](int at, const char* piece) { return openat2_no_symlinks(at, piece); });
    if (pieces.error) return false;
    const UniqueFd fd(openat2_no_symlinks(pieces.at ? pieces.at.get() : AT_FDCWD, pieces.rest.c_str()));
    return static_cast<bool>(fd);
}

int linux_fs::open_below(int base, OsStringView relative, int flags) {
    if (relative.empty() || relative.front() == '/' || relative.find('\0') != OsStringView::npos) {
        errno = EINVAL;
        return -1;
    }
    // Long relative paths go in pieces, each short enough for one call.
    OpenedPieces pieces = open_in_pieces(base, relative, [](int at, const char* piece) {
        return openat2_or_levels(at, piece, O_PATH | O_DIRECTORY, kBelow);
    });
    if (pieces.error) {
        errno = pieces.error;
        return -1;
    }
    return openat2_or_levels(pieces.at ? pieces.at.get() : base, pieces.rest.c_str(), flags, kBelow);
}

std::variant<UniqueFd, int> linux_fs::open_folder_without_links(OsStringView folder) {
    if (folder.empty() || folder.front() != '/' || folder.find('\0') != OsStringView::npos) return ENOENT;
    UniqueFd root(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!root) return errno;
    folder.remove_prefix(1);
    if (folder.find_first_not_of('/') == OsStringView::npos) return root;
    OpenedPieces pieces = open_in_pieces(root.get(), folder, [](int at, const char* piece) {
        return openat2_no_symlinks(at, piece, O_PATH | O_DIRECTORY);
    });
    if (pieces.error) return pieces.error;
    const int fd = openat2_no_symlinks(pieces.at ? pieces.at.get() : root.get(), pieces.rest.c_str(), O_PATH | O_DIRECTORY);
    if (fd < 0) return errno;
    return UniqueFd(fd);
}

}  // namespace quorvane
