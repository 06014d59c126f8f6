// Mounts: where mount ids come from on each kernel, whether entries share a mount, the mount
// table, the places of entries within their file systems and the top folder of a mount.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/linux/linux_fs.hpp"
#include "platform/posix/paths.hpp"

namespace quorvane {

using linux_fs::UniqueFd;

namespace {

using linux_fs::kNoFollow;

std::atomic<linux_fs::MountIdSource> g_mount_id_source{linux_fs::MountIdSource::automatic};
// Set once statx has answered without a mount id: the kernel predates it.
std::atomic<bool> g_statx_without_mount_id{false};

std::optional<std::uint64_t> statx_mount_id(int folder, const char* name) {
    struct statx s;
    if (::statx(folder, name, *name ? kNoFollow : AT_EMPTY_PATH, STATX_MNT_ID, &s) != 0) return std::nullopt;
    if (!(s.stx_mask & STATX_MNT_ID)) {
        g_statx_without_mount_id.store(true, std::memory_order_relaxed);
        return std::nullopt;
    }
    return s.stx_mnt_id;
}

// The mount id name_to_handle_at gives with a file handle (Linux 2.6.39 and later); it fills it in
// also when the handle itself does not fit (EOVERFLOW). File systems that make no handles
// (EOPNOTSUPP) give none.
std::optional<std::uint64_t> handle_mount_id(int folder, const char* name) {
    alignas(struct file_handle) unsigned char storage[sizeof(struct file_handle) + MAX_HANDLE_SZ];
    auto* handle = reinterpret_cast<struct file_handle*>(storage);
    handle->handle_bytes = MAX_HANDLE_SZ;
    int mount = 0;
    if (::name_to_handle_at(folder, name, handle, &mount, *name ? 0 : AT_EMPTY_PATH) != 0 && errno != EOVERFLOW) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(mount);
}

// The mount the kernel names for an open descriptor in fdinfo (Linux 3.15 and later): the
// descriptor's own mount, numbered as mountinfo numbers its lines. Matching mountinfo's lines by
// device and path instead cannot tell apart two mounts that show the same folder, nor see a mount
// hidden under another one. The calling thread's own table is asked: /proc/self names the first
// thread's, and the walk and its helpers hold tables of their own.
std::optional<std::uint64_t> table_mount_id(int folder, const char* name) {
    UniqueFd entry;
    if (*name) {
        entry = UniqueFd(::openat(folder, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!entry) return std::nullopt;
    }
    const std::string info = linux_fs::thread_proc() + "/fdinfo/" + std::to_string(entry ? entry.get() : folder);
    const UniqueFd in(::open(info.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) return std::nullopt;
    char text[1024];
    const ssize_t n = ::read(in.get(), text, sizeof text - 1);
    if (n <= 0) return std::nullopt;
    text[n] = '\0';
    const char* field = std::strstr(text, "\nmnt_id:");
    if (!field) return std::nullopt;
    char* end = nullptr;
    const unsigned long long id = std::strtoull(field + 8, &end, 10);
    if (end == field + 8) return std::nullopt;
    return id;
}

}  // namespace

void linux_fs::set_mount_id_source(MountIdSource source) {
    g_mount_id_source.store(source, std::memory_order_relaxed);
    const bool old_kernel = source != MountIdSource::automatic && source != MountIdSource::statx;
    g_mount_root_hidden.store(old_kernel, std::memory_order_relaxed);
}

std::optional<std::uint64_t> linux_fs::mount_id_at(int folder, const char* name) {
    switch (g_mount_id_source.load(std::memory_order_relaxed)) {
        case MountIdSource::automatic:
            if (!g_statx_without_mount_id.load(std::memory_order_relaxed)) {
                if (const std::optional<std::uint64_t> id = statx_mount_id(folder, name)) return id;
            }
            if (const std::optional<std::uint64_t> id = handle_mount_id(folder, name)) return id;
            return table_mount_id(folder, name);
        case MountIdSource::before_statx:
            if (const std::optional<std::uint64_t> id = handle_mount_id(folder, name)) return id;
            return table_mount_id(folder, name);
        case MountIdSource::statx: return statx_mount_id(folder, name);
        case MountIdSource::file_handle: return handle_mount_id(folder, name);
        case MountIdSource::mount_table: return table_mount_id(folder, name);
        case MountIdSource::none: break;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> linux_fs::mount_id_of(int fd) { return mount_id_at(fd, ""); }

bool linux_fs::on_other_mount(int folder, const char* name) {
    const std::optional<std::uint64_t> here = mount_id_of(folder);
    if (!here) return false;
    const std::optional<std::uint64_t> there = mount_id_at(folder, name);
    return there && *there != *here;
}

bool linux_fs::on_one_mount(int a, int b) {
    const std::optional<std::uint64_t> ma = mount_id_of(a), mb = mount_id_of(b);
    if (ma && mb) return *ma == *mb;
    struct stat sa, sb;
    return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev;
}

namespace linux_fs {

std::vector<MountRecord> mounts_from_mountinfo(std::string_view mountinfo) {
    std::vector<MountRecord> out;
    std::size_t at = 0;
    while (at < mountinfo.size()) {
        std::size_t end = mountinfo.find('\n', at);
        if (end == std::string_view::npos) end = mountinfo.size();
        const std::string_view line = mountinfo.substr(at, end - at);
        at = end + 1;
        // id parent major:minor root mount-point options ...
        std::string_view f[5];
        std::size_t n = 0, from = 0;
        while (n < 5 && from < line.size()) {
            std::size_t blank = line.find(' ', from);
            if (blank == std::string_view::npos) blank = line.size();
            f[n++] = line.substr(from, blank - from);
            from = blank + 1;
        }
        if (n < 5) continue;
        MountRecord m;
        unsigned major = 0, minor = 0;
        const std::size_t colon = f[2].find(':');
        if (colon == std::string_view::npos) continue;
        const auto parsed = [](std::string_view text, auto& value) {
            const auto [end_of, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
            return ec == std::errc() && end_of == text.data() + text.size();
        };
        if (!parsed(f[0], m.id) || !parsed(f[2].substr(0, colon), major) || !parsed(f[2].substr(colon + 1), minor)) continue;
        m.device = makedev(major, minor);
        m.root = mountinfo_unescape(f[3]);
        m.point = mountinfo_unescape(f[4]);
        out.push_back(std::move(m));
    }
    return out;
}

std::optional<OsString> place_in_file_system(OsStringView path, const MountRecord& mount) {
    const OsStringView point = posix::trim_trailing_separators(mount.point);
    const OsStringView root = posix::trim_trailing_separators(mount.root);
    OsStringView below;
    if (path == point) {
        below = {};
    } else if (point == "/" || (path.starts_with(point) && path.size() > point.size() && path[point.size()] == '/')) {
        below = point == "/" ? path : path.substr(point.size());
    } else {
        return std::nullopt;
    }
    if (below.empty()) return OsString(root);
    if (root == "/") return OsString(below);
    return OsString(root) + OsString(below);
}

std::optional<OsStringView> below_mount_root(OsStringView where, const MountRecord& mount) {
    const OsStringView root = posix::trim_trailing_separators(mount.root);
    if (where == root) return OsStringView();
    if (!posix::within(where, root)) return std::nullopt;
    return where.substr(root == "/" ? 1 : std::min(where.size(), root.size() + 1));
}

}  // namespace linux_fs

std::vector<linux_fs::MountRecord> linux_fs::current_mounts() {
    std::ifstream in("/proc/self/mountinfo");
    if (!in) return {};
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return linux_fs::mounts_from_mountinfo(text);
}

// Where an open entry lies in its file system; `path` leads to it through no link.
std::optional<linux_fs::Place> linux_fs::place_of(int fd, OsStringView path, const std::vector<MountRecord>& mounts) {
    const std::optional<std::uint64_t> id = mount_id_of(fd);
    if (!id) return std::nullopt;
    const auto mount = std::find_if(mounts.begin(), mounts.end(), [&](const MountRecord& m) { return m.id == *id; });
    if (mount == mounts.end()) return std::nullopt;
    std::optional<OsString> where = place_in_file_system(path, *mount);
    if (!where) return std::nullopt;
    return Place{mount->device, std::move(*where)};
}

// The top folder of the mount that holds `folder`: the last level upwards on that mount. Only
// there can a file of the folder be renamed into a trash.
std::variant<UniqueFd, int> linux_fs::top_folder(int folder) {
    UniqueFd found;
    const int error = climb(folder, [&](const ClimbStep& at) {
        struct statx here;
        if (::statx(at.here, "", AT_EMPTY_PATH, STATX_INO, &here) == 0 && is_mount_root(here)) {
            found = UniqueFd(::fcntl(at.here, F_DUPFD_CLOEXEC, 0));
            return false;
        }
        if (at.above < 0) {
            if (at.top) found = UniqueFd(::fcntl(at.here, F_DUPFD_CLOEXEC, 0));
            return !at.top;
        }
        if (on_one_mount(at.above, at.here)) return true;
        found = UniqueFd(::fcntl(at.here, F_DUPFD_CLOEXEC, 0));
        return false;
    });
    if (error) return error;
    if (!found) return errno;
    return found;
}

}  // namespace quorvane
