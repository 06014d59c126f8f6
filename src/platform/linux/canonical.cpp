// Canonical paths, and the one climb through ".." that finding a folder's path, judging the
// folders above one and finding a mount's top folder all take.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "platform/linux/linux_fs.hpp"
#include "platform/posix/paths.hpp"

namespace quorvane {

using linux_fs::PathArg;
using linux_fs::UniqueFd;

// The check runs once per process, in a function-local static; each later call only builds the
// string.
std::string linux_fs::thread_proc() {
    static const bool thread_self = [] {
        struct stat s;
        return ::stat("/proc/thread-self", &s) == 0;
    }();
    if (thread_self) return "/proc/thread-self";
    return "/proc/self/task/" + std::to_string(::gettid());  // before Linux 3.17
}

int linux_fs::climb(int folder, const std::function<bool(const ClimbStep&)>& step) {
    ClimbStep at;
    // A duplicate, so that replacing or closing `current` never closes the caller's descriptor.
    UniqueFd current(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
    if (!current || ::fstat(current.get(), &at.here_stat) != 0) return errno;
    for (;;) {
        at.here = current.get();
        UniqueFd up(::openat(current.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        int error = 0;
        // EIO is reported when the failing call left errno at 0, so a failure never reads as
        // success.
        if (!up || ::fstat(up.get(), &at.above_stat) != 0) error = errno ? errno : EIO;
        // At the root, ".." leads back to the same device and inode, so the climb ends there.
        at.top = !error && at.above_stat.st_dev == at.here_stat.st_dev && at.above_stat.st_ino == at.here_stat.st_ino;
        at.above = error || at.top ? -1 : up.get();
        // The step sees a failing level before the error is returned; a step that stops there
        // makes climb return 0.
        if (!step(at)) return 0;
        if (error) return error;
        if (at.top) return 0;
        current = std::move(up);
        // Each level's stat is reused as the next level's, so every folder is stat'ed once.
        at.here_stat = at.above_stat;
    }
}

namespace {

// The same count of links the Linux kernel follows in one lookup before ELOOP.
constexpr int kLinkLimit = 40;

// The path of an open folder, found by climbing through ".." and looking for each level's name
// in the folder above it (for paths the kernel will not spell out).
SystemResult<OsString> walk_up(int fd) {
    std::vector<std::string> names;
    int missing = 0;
    const int error = linux_fs::climb(fd, [&](const linux_fs::ClimbStep& at) {
        // At the top this stops the climb (0); where ".." could not be passed it asks to go on, so
        // climb returns that errno.
        if (at.top || at.above < 0) return !at.top;
        UniqueFd reader(::openat(at.above, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        // The descriptor belongs to the stream only once fdopendir has taken it.
        DIR* dir = reader ? ::fdopendir(reader.get()) : nullptr;
        if (!dir) {
            // Stopping makes climb return 0, so the reason travels in `missing`.
            missing = errno;
            return false;
        }
        reader.release();
        std::string found;
        while (dirent* d = ::readdir(dir)) {
            if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
            struct stat s;
            // Matched by device and inode, not followed, so a link that leads to the folder is not
            // taken for its name.
            if (::fstatat(at.above, d->d_name, &s, AT_SYMLINK_NOFOLLOW) == 0 && s.st_dev == at.here_stat.st_dev &&
                s.st_ino == at.here_stat.st_ino) {
                found = d->d_name;
                break;
            }
        }
        ::closedir(dir);
        if (found.empty()) {
            missing = ENOENT;
            return false;
        }
        names.push_back(std::move(found));
        return true;
    });
    // An errno from the climb wins over one found while reading names.
    if (error || missing) return SystemError{static_cast<std::uint32_t>(error ? error : missing)};
    OsString out;
    std::reverse(names.begin(), names.end());  // found from the bottom up
    for (const OsString& name : names) {
        out += '/';
        out += name;
    }
    // A climb that starts at the root finds no names.
    return out.empty() ? OsString("/") : out;
}

SystemResult<OsString> descriptor_path(int fd, bool directory) {
    const std::string link = linux_fs::thread_proc() + "/fd/" + std::to_string(fd);
    std::string buffer(PATH_MAX, '\0');
    const ssize_t n = ::readlink(link.c_str(), buffer.data(), buffer.size());
    // A result that fills the whole buffer may be cut short, so it is treated as too long.
    if (n >= 0 && static_cast<std::size_t>(n) < buffer.size()) {
        buffer.resize(static_cast<std::size_t>(n));
        return OsString(buffer);
    }
    if (n < 0 && errno != ENAMETOOLONG) return SystemError{static_cast<std::uint32_t>(errno)};
    // Only a folder can be climbed from through "..".
    if (!directory) return SystemError{ENAMETOOLONG};
    return walk_up(fd);
}

SystemResult<OsString> canonical_long(OsStringView path, int depth);

// The final path of a long path: its folder's path found from a descriptor, its last level
// followed by hand when it is a link.
SystemResult<OsString> canonical_long(OsStringView path, int depth) {
    if (depth > kLinkLimit) return SystemError{ELOOP};
    const OsStringView trimmed = posix::trim_trailing_separators(path);
    const std::size_t cut = trimmed.rfind('/');
    // For example "/a/b/" gives folder "/a" and name "b", "/x" gives "/" and "x", and "x" gives
    // "." and "x".
    const OsStringView folder = cut == OsStringView::npos ? OsStringView(".") : trimmed.substr(0, cut == 0 ? 1 : cut);
    const std::string name(cut == OsStringView::npos ? trimmed : trimmed.substr(cut + 1));

    const PathArg arg(folder);
    if (arg.error()) return SystemError{static_cast<std::uint32_t>(arg.error())};
    // PathArg opens a long folder path in pieces, so the folder itself may exceed PATH_MAX.
    UniqueFd parent(::openat(arg.dirfd(), arg.name(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!parent) return SystemError{static_cast<std::uint32_t>(errno)};
    struct stat s;
    if (::fstatat(parent.get(), name.c_str(), &s, AT_SYMLINK_NOFOLLOW) != 0) {
        return SystemError{static_cast<std::uint32_t>(errno)};
    }
    if (S_ISLNK(s.st_mode)) {
        std::string target(PATH_MAX, '\0');
        const ssize_t n = ::readlinkat(parent.get(), name.c_str(), target.data(), target.size());
        if (n < 0) return SystemError{static_cast<std::uint32_t>(errno)};
        target.resize(static_cast<std::size_t>(n));
        // A relative target is joined to the link's own folder and the result resolved again from
        // the start.
        if (!target.empty() && target.front() == '/') return canonical_long(target, depth + 1);
        return canonical_long(os_join(folder, target), depth + 1);
    }
    if (S_ISDIR(s.st_mode)) {
        UniqueFd self(::openat(parent.get(), name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!self) return SystemError{static_cast<std::uint32_t>(errno)};
        return descriptor_path(self.get(), true);
    }
    // A file cannot be climbed from, so its folder's path is found and its name joined on.
    auto above = descriptor_path(parent.get(), true);
    if (auto* p = std::get_if<OsString>(&above)) return os_join(*p, name);
    return above;
}

}  // namespace

SystemResult<OsString> canonical_path(OsStringView path) {
    const PathArg arg(path);
    if (arg.error()) return SystemError{static_cast<std::uint32_t>(arg.error())};
    // Without O_NOFOLLOW a link at the last level is followed, so the path of what it leads to is
    // returned.
    UniqueFd fd(::openat(arg.dirfd(), arg.name(), O_PATH | O_CLOEXEC));
    if (!fd) return SystemError{static_cast<std::uint32_t>(errno)};
    struct stat s;
    if (::fstat(fd.get(), &s) != 0) return SystemError{static_cast<std::uint32_t>(errno)};
    auto direct = descriptor_path(fd.get(), S_ISDIR(s.st_mode));
    // Only a path too long for /proc to spell out takes the level-by-level route.
    if (auto* e = std::get_if<SystemError>(&direct); e && e->code == ENAMETOOLONG) return canonical_long(path, 0);
    return direct;
}


}  // namespace quorvane
