// The trash on Linux: our own writer of the freedesktop.org Trash specification. A file is held
// by its folder, opened once without following links, and checked and moved through that one
// descriptor, so no path is looked up between the check and the move.
#include <fcntl.h>
#include <linux/magic.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>  // renameat, renameat2
#include <ctime>
#include <memory>
#include <string>

#include "platform/linux/linux_fs.hpp"
#include "platform/posix/paths.hpp"

namespace quorvane {

using linux_fs::UniqueFd;

struct HeldFile {
    UniqueFd folder;  // O_PATH
    std::string name;
    OsString path;
    OsString folder_path;  // the path that leads to `folder` through no link
};

void HeldFileCloser::operator()(HeldFile* file) const { delete file; }

namespace linux_fs {

std::string percent_encoded(OsStringView path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    for (const char c : path) {
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '.' ||
            b == '_' || b == '~' || b == '/') {
            out += c;
        } else {
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 0xF];
        }
    }
    return out;
}

namespace {

// A folder below `at`, made 0700 when missing, opened without following a link, and refused
// unless it is a folder of `uid` that no one else may write.
std::variant<UniqueFd, int> own_folder(int at, const char* name, unsigned uid, int flags = O_PATH) {
    if (::mkdirat(at, name, 0700) != 0 && errno != EEXIST) return errno;
    UniqueFd fd(::openat(at, name, flags | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return errno;
    struct stat s;
    if (::fstat(fd.get(), &s) != 0) return errno;
    if (!S_ISDIR(s.st_mode) || s.st_uid != uid || (s.st_mode & 022)) return EACCES;
    return fd;
}

}  // namespace

std::variant<UniqueFd, int> open_topdir_trash(int topdir, unsigned uid) {
    const std::string own = std::to_string(uid);
    // The shared .Trash: a sticky folder, not a link, holding one folder per user.
    UniqueFd shared(::openat(topdir, ".Trash", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (shared) {
        struct stat s;
        if (::fstat(shared.get(), &s) == 0 && S_ISDIR(s.st_mode) && (s.st_mode & S_ISVTX)) {
            auto mine = own_folder(shared.get(), own.c_str(), uid);
            if (std::holds_alternative<UniqueFd>(mine)) return mine;
        }
    }
    const std::string name = ".Trash-" + own;
    return own_folder(topdir, name.c_str(), uid);
}

}  // namespace linux_fs

namespace {

using linux_fs::at_or_below;

constexpr std::string_view kInfoSuffix = ".trashinfo";

SystemError errno_error(int code) { return SystemError{static_cast<std::uint32_t>(code)}; }

std::string failure_text(int code) { return os_error_text(errno_error(code)); }

// A failure for length names the file by its last name, never by a path of thousands of bytes.
std::string failure_text(int code, const HeldFile& file) {
    if (code == ENAMETOOLONG) return os_to_display(file.name) + ": " + failure_text(code);
    return failure_text(code);
}

OsString joined(const std::vector<OsStringView>& levels, std::size_t count) {
    OsString out;
    for (std::size_t i = 0; i < count; ++i) out.append("/").append(levels[i]);
    return out.empty() ? OsString("/") : out;
}

// The folder `levels` names below an open folder (the folder itself when there are none), reached
// as linux_fs::open_below reaches it; the errno otherwise.
std::variant<UniqueFd, int> open_beneath(int base, const std::vector<OsStringView>& levels) {
    if (levels.empty()) {
        UniqueFd same(::fcntl(base, F_DUPFD_CLOEXEC, 0));
        if (!same) return errno;
        return same;
    }
    OsString relative(levels.front());
    for (std::size_t i = 1; i < levels.size(); ++i) relative.append("/").append(levels[i]);
    UniqueFd fd(linux_fs::open_below(base, relative, O_PATH | O_DIRECTORY));
    if (!fd) return errno;
    return fd;
}


using linux_fs::current_mounts;
using linux_fs::data_home;
using linux_fs::levels_of;
using linux_fs::MountRecord;
using linux_fs::open_folder_without_links;
using linux_fs::Place;
using linux_fs::place_of;
using linux_fs::Protection;
using linux_fs::protected_by_place;
using linux_fs::system_folder_list;
using linux_fs::top_folder;

// File systems that live in memory or belong to the kernel keep no trash: what is put there is
// gone at the next start, and nothing is copied elsewhere instead.
bool keeps_no_trash(int fd) {
    struct statfs s;
    if (::fstatfs(fd, &s) != 0) return true;
    switch (static_cast<unsigned long>(s.f_type)) {
        case TMPFS_MAGIC: case RAMFS_MAGIC: case PROC_SUPER_MAGIC: case SYSFS_MAGIC: case DEVPTS_SUPER_MAGIC:
        case CGROUP_SUPER_MAGIC: case CGROUP2_SUPER_MAGIC: case DEBUGFS_MAGIC: case SECURITYFS_MAGIC:
        case PSTOREFS_MAGIC: case BPF_FS_MAGIC: case TRACEFS_MAGIC: case EFIVARFS_MAGIC:
            return true;
        default:
            return false;
    }
}

// An open trash: the folder itself (where directorysizes lives), files/ and info/; and the held
// folder as the trash's mount shows it, when the file is renamed from there.
struct Trash {
    UniqueFd top;
    UniqueFd files;
    UniqueFd info;
    UniqueFd through;
};

std::variant<Trash, std::string> open_trash_parts(UniqueFd top, unsigned uid, const HeldFile& file) {
    Trash t;
    auto files_fd = [&](const char* name) -> std::variant<UniqueFd, int> {
        if (::mkdirat(top.get(), name, 0700) != 0 && errno != EEXIST) return errno;
        UniqueFd fd(::openat(top.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd) return errno;
        struct stat s;
        if (::fstat(fd.get(), &s) != 0) return errno;
        if (s.st_uid != uid) return EACCES;
        return fd;
    };
    auto f = files_fd("files");
    if (const int* e = std::get_if<int>(&f)) return failure_text(*e, file);
    auto i = files_fd("info");
    if (const int* e = std::get_if<int>(&i)) return failure_text(*e, file);
    t.top = std::move(top);
    t.files = std::move(std::get<UniqueFd>(f));
    t.info = std::move(std::get<UniqueFd>(i));
    return t;
}

constexpr std::string_view kNoTrashHere = "No Trash is kept on this file system";

// The held folder as the mount of `on_mount` shows it, when that mount is of the folder's file
// system and its root holds the folder's place there; empty otherwise. It is opened beneath the
// mount's top without links and must be the held folder itself. A folder shown read-only where
// it was scanned is not changed through another mount.
UniqueFd shown_by_mount_of(int on_mount, const HeldFile& file) {
    struct stat mine, held;
    if (::fstat(on_mount, &mine) != 0 || ::fstat(file.folder.get(), &held) != 0 || mine.st_dev != held.st_dev) return {};
    struct statvfs view;
    if (::fstatvfs(file.folder.get(), &view) != 0 || (view.f_flag & ST_RDONLY)) return {};
    auto top = top_folder(on_mount);
    const UniqueFd* top_fd = std::get_if<UniqueFd>(&top);
    if (!top_fd) return {};
    const std::optional<std::uint64_t> id = linux_fs::mount_id_of(top_fd->get());
    if (!id) return {};
    const std::vector<MountRecord> mounts = current_mounts();
    const auto mount = std::find_if(mounts.begin(), mounts.end(), [&](const MountRecord& m) { return m.id == *id; });
    const std::optional<Place> place = place_of(file.folder.get(), file.folder_path, mounts);
    if (mount == mounts.end() || !place || place->device != mount->device) return {};
    const std::optional<OsStringView> below = linux_fs::below_mount_root(place->where, *mount);
    if (!below) return {};
    auto opened = open_beneath(top_fd->get(), levels_of(*below));
    UniqueFd* there = std::get_if<UniqueFd>(&opened);
    struct stat s;
    if (!there || ::fstat(there->get(), &s) != 0 || s.st_dev != held.st_dev || s.st_ino != held.st_ino) return {};
    return std::move(*there);
}

// The trash for a held file: the home trash when it lies on the file's mount, or on its file
// system with a mount of its own that shows the file's folder (the desktop lists one trash per
// file system, the home trash); else the trash at the top of the file's mount. Never one a rename
// cannot reach.
std::variant<Trash, std::string> trash_for(const HeldFile& file) {
    const unsigned uid = ::geteuid();
    if (const std::optional<OsString> home = data_home()) {
        const OsString trash = os_join(*home, "Trash");
        UniqueFd level(::open(trash.c_str(), O_PATH | O_CLOEXEC));
        const bool found = static_cast<bool>(level);
        // A home trash still to be made is made where the data folder is, on its mount.
        for (std::optional<OsString> up = *home; !level && up; up = parent_path(*up)) {
            level = UniqueFd(::open(up->c_str(), O_PATH | O_CLOEXEC));
        }
        const bool same_mount = level && linux_fs::on_one_mount(level.get(), file.folder.get());
        UniqueFd through = level && !same_mount ? shown_by_mount_of(level.get(), file) : UniqueFd();
        if (same_mount || through) {
            if (!found) {
                OsString made;
                for (std::size_t i = 1; i <= trash.size(); ++i) {
                    if (i == trash.size() || trash[i] == '/') {
                        made = trash.substr(0, i);
                        if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) return failure_text(errno, file);
                    }
                }
            }
            UniqueFd top(::open(trash.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
            if (!top) return failure_text(errno, file);
            auto parts = open_trash_parts(std::move(top), uid, file);
            if (Trash* t = std::get_if<Trash>(&parts)) t->through = std::move(through);
            return parts;
        }
    }
    auto top = top_folder(file.folder.get());
    if (const int* e = std::get_if<int>(&top)) return failure_text(*e, file);
    if (keeps_no_trash(std::get<UniqueFd>(top).get())) return std::string(kNoTrashHere);
    auto trash = linux_fs::open_topdir_trash(std::get<UniqueFd>(top).get(), uid);
    if (const int* e = std::get_if<int>(&trash)) return failure_text(*e, file);
    return open_trash_parts(std::move(std::get<UniqueFd>(trash)), uid, file);
}

// Backs off to the start of a UTF-8 sequence, so a shortened name stays text where it was text.
std::size_t text_boundary(std::string_view s, std::size_t at) {
    while (at > 0 && at < s.size() && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) --at;
    return at;
}

// The name in files/ for the n-th try (from 1): the file's own name, with ".n" before its
// extension from the second try on, shortened so that the info file's name fits NAME_MAX.
std::string trash_name(std::string_view name, unsigned n) {
    std::string_view stem = name, ext;
    const std::size_t dot = name.rfind('.');
    if (dot != std::string_view::npos && dot > 0 && name.size() - dot <= 16) {
        stem = name.substr(0, dot);
        ext = name.substr(dot);
    }
    const std::string counter = n > 1 ? "." + std::to_string(n) : "";
    const std::size_t room = NAME_MAX - kInfoSuffix.size();
    std::string out;
    if (stem.size() + counter.size() + ext.size() > room) {
        if (counter.size() + ext.size() + 1 > room) ext = {};
        stem = stem.substr(0, text_boundary(stem, room - counter.size() - ext.size()));
    }
    out.append(stem).append(counter).append(ext);
    return out;
}

std::string deletion_date() {
    const std::time_t now = std::time(nullptr);
    struct tm local {};
    ::localtime_r(&now, &local);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &local);
    return buffer;
}

int write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

int rename_no_replace(int from_dir, const char* from, int to_dir, const char* to) {
    if (::renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without the flag: the name was free a moment ago.
    struct stat s;
    if (::fstatat(to_dir, to, &s, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    return ::renameat(from_dir, from, to_dir, to) == 0 ? 0 : errno;
}

// The cache of folder sizes must not describe an entry of files/ that is not the folder it
// measured: a line under the new name goes.
void drop_size_entry(const Trash& trash, std::string_view name) {
    UniqueFd in(::openat(trash.top.get(), "directorysizes", O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!in) return;
    std::string text;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    const std::string encoded = linux_fs::percent_encoded(name);
    std::string kept;
    bool dropped = false;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string_view line(text.data() + at, end - at);
        const std::size_t first = line.find(' ');
        const std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
        if (second != std::string_view::npos && line.substr(second + 1) == encoded) {
            dropped = true;
        } else {
            kept.append(line).append("\n");
        }
        at = end + 1;
    }
    if (!dropped) return;
    const std::string temp = "directorysizes." + std::to_string(::getpid()) + "." + std::to_string(::time(nullptr));
    UniqueFd out(::openat(trash.top.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out) return;
    if (write_all(out.get(), kept) == 0 && ::fsync(out.get()) == 0 &&
        ::renameat(trash.top.get(), temp.c_str(), trash.top.get(), "directorysizes") == 0) {
        return;
    }
    ::unlinkat(trash.top.get(), temp.c_str(), 0);
}

}  // namespace

std::variant<HeldFileHandle, HoldFailure> hold_file(OsStringView path, OsStringView root) {
    if (!posix::absolute(path) || !posix::absolute(root)) return HoldFailure::inaccessible;
    const std::vector<OsStringView> levels = levels_of(path), top = levels_of(root);
    if (levels.size() <= top.size() || !std::equal(top.begin(), top.end(), levels.begin())) return HoldFailure::inaccessible;
    if (std::find(levels.begin(), levels.end(), "..") != levels.end()) return HoldFailure::inaccessible;
    HeldFileHandle file(new HeldFile);
    file->name.assign(levels.back());
    if (file->name.size() > NAME_MAX) return HoldFailure::inaccessible;
    file->path.assign(path);
    const auto failure = [](int e) { return e == ELOOP || e == EXDEV ? HoldFailure::linked : HoldFailure::inaccessible; };
    auto base = open_folder_without_links(joined(top, top.size()));
    if (const int* e = std::get_if<int>(&base)) return failure(*e);
    // From the scan's root down, nothing may lead elsewhere: no link, no mount, no way up.
    auto folder = open_beneath(std::get<UniqueFd>(base).get(), {levels.begin() + static_cast<std::ptrdiff_t>(top.size()), levels.end() - 1});
    if (const int* e = std::get_if<int>(&folder)) return failure(*e);
    file->folder = std::move(std::get<UniqueFd>(folder));
    file->folder_path = joined(levels, levels.size() - 1);
    // A mount right over the file is a mount on the way as well.
    struct statx s;
    if (::statx(file->folder.get(), file->name.c_str(), linux_fs::kNoFollow, STATX_TYPE, &s) == 0) {
        if (linux_fs::is_mount_root(s) || linux_fs::on_other_mount(file->folder.get(), file->name.c_str())) return HoldFailure::linked;
    }
    const Protection p = protected_by_place(file->folder.get(), file->folder_path, file->name, system_folder_list());
    if (p.guarded()) return p.access_error() ? HoldFailure::inaccessible : HoldFailure::system;
    return file;
}

SystemResult<EntryMetadata> held_metadata(HeldFile& file) {
    EntryMetadata m;
    AllocationInfo a;
    if (const int e = linux_fs::measure_at(file.folder.get(), file.name.c_str(), m, a)) return errno_error(e);
    return m;
}

std::variant<AllocationInfo, std::string> held_allocation(HeldFile& file) {
    EntryMetadata m;
    AllocationInfo a;
    if (const int e = linux_fs::measure_at(file.folder.get(), file.name.c_str(), m, a)) return failure_text(e, file);
    return a;
}

bool held_name_present(HeldFile& file, const FileIdentity& checked) {
    EntryMetadata m;
    AllocationInfo a;
    return linux_fs::measure_at(file.folder.get(), file.name.c_str(), m, a) == 0 && a.identity == checked;
}

std::optional<TrashRefusal> move_held_to_trash(HeldFile& file, const FileIdentity& checked) {
    auto opened = trash_for(file);
    if (std::string* text = std::get_if<std::string>(&opened)) return TrashRefusal{false, std::move(*text)};
    const Trash& trash = std::get<Trash>(opened);
    const int from = trash.through ? trash.through.get() : file.folder.get();
    if (!linux_fs::on_one_mount(trash.files.get(), from)) return TrashRefusal{false, failure_text(EXDEV)};

    // The info file first, made with O_EXCL under a name no other entry uses, written and synced
    // before the file moves.
    const std::string info_body =
        "[Trash Info]\nPath=" + linux_fs::percent_encoded(file.path) + "\nDeletionDate=" + deletion_date() + "\n";
    std::string name, info_name;
    UniqueFd info;
    for (unsigned n = 1; !info; ++n) {
        if (n > 100000) return TrashRefusal{false, failure_text(EEXIST)};
        name = trash_name(file.name, n);
        info_name = name + std::string(kInfoSuffix);
        info = UniqueFd(::openat(trash.info.get(), info_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!info) {
            if (errno == EEXIST) continue;
            return TrashRefusal{false, failure_text(errno, file)};
        }
        struct stat s;
        if (::fstatat(trash.files.get(), name.c_str(), &s, AT_SYMLINK_NOFOLLOW) == 0) {
            info = UniqueFd();
            ::unlinkat(trash.info.get(), info_name.c_str(), 0);
        }
    }
    const auto give_up = [&](int code, bool replaced = false) {
        ::unlinkat(trash.info.get(), info_name.c_str(), 0);
        return TrashRefusal{replaced, failure_text(code, file)};
    };
    if (const int e = write_all(info.get(), info_body)) return give_up(e);
    if (::fsync(info.get()) != 0) return give_up(errno);
    if (::close(info.release()) != 0) return give_up(errno);
    (void)::fsync(trash.info.get());

    if (const int e = rename_no_replace(from, file.name.c_str(), trash.files.get(), name.c_str())) return give_up(e);
    // The name may have been given to another file between the check and the move: that one
    // goes back where it was, or, when its place is taken again, stays in the trash with the info
    // file that names its place. Either way it is not the scanned file that moved.
    EntryMetadata m;
    AllocationInfo moved;
    if (linux_fs::measure_at(trash.files.get(), name.c_str(), m, moved) == 0 && !(moved.identity == checked)) {
        if (rename_no_replace(trash.files.get(), name.c_str(), from, file.name.c_str()) == 0) {
            return give_up(ESTALE, true);
        }
        return TrashRefusal{true, failure_text(ESTALE)};
    }
    drop_size_entry(trash, name);
    return std::nullopt;
}

}  // namespace quorvane