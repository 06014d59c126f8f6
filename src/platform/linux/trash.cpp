// The trash on Linux: our own writer of the freedesktop.org Trash specification. A file is held
// by its folder, opened once without following links, and checked and moved through that one
// descriptor, so no path is looked up between the check and the move.
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>  // renameat, renameat2
#include <ctime>
#include <string>

#include "platform/linux/linux_fs.hpp"
#include "platform/posix/paths.hpp"

namespace quorvane {

using linux_fs::UniqueFd;

struct HeldFile {
    UniqueFd folder;  // O_PATH
    std::string name;
    OsString path;
    std::uint64_t device = 0;  // of the folder, as opened
};

void HeldFileCloser::operator()(HeldFile* file) const { delete file; }

namespace linux_fs {

bool at_or_below(OsStringView path, const std::vector<OsString>& folders) {
    for (OsStringView folder : folders) {
        folder = posix::trim_trailing_separators(folder);
        if (folder.empty()) continue;
        if (folder == "/") return true;
        if (path.starts_with(folder) && (path.size() == folder.size() || path[folder.size()] == '/')) return true;
    }
    return false;
}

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

std::uint64_t device_of(const struct stat& s) { return s.st_dev; }

// $XDG_DATA_HOME, else $HOME/.local/share; none when neither names an absolute folder.
std::optional<OsString> data_home() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') return OsString(xdg);
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') return os_join(home, ".local/share");
    return std::nullopt;
}

// The folder a path names, opened without following a link at any level; the errno otherwise.
// Long paths are opened a piece at a time; where the system has no openat2, one level at a time.
std::variant<UniqueFd, int> open_folder_without_links(OsStringView folder) {
    if (folder.empty() || folder.front() != '/' || folder.find('\0') != OsStringView::npos) return ENOENT;
    UniqueFd at(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!at) return errno;
    std::size_t from = 1;
    bool by_levels = false;
    while (from < folder.size()) {
        std::size_t end;
        if (!by_levels) {
            end = std::min(folder.size(), from + PATH_MAX - 1);
            if (end < folder.size()) {
                while (end > from && folder[end - 1] != '/') --end;
                if (end == from) return ENAMETOOLONG;
            }
        } else {
            end = folder.find('/', from);
            if (end == OsStringView::npos) end = folder.size();
        }
        const std::string piece(folder.substr(from, end - from));
        if (piece.empty()) {
            from = end + 1;
            continue;
        }
        int fd = -1;
        if (!by_levels) {
            fd = linux_fs::openat2_no_symlinks(at.get(), piece.c_str(), O_PATH | O_DIRECTORY);
            if (fd < 0 && errno == ENOSYS) {
                by_levels = true;
                continue;
            }
        } else {
            fd = ::openat(at.get(), piece.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0 && errno == ENOTDIR) {
                // O_PATH with O_NOFOLLOW opens a link itself; O_DIRECTORY then refuses it.
                struct stat s;
                if (::fstatat(at.get(), piece.c_str(), &s, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(s.st_mode)) errno = ELOOP;
                else errno = ENOTDIR;
            }
        }
        if (fd < 0) return errno;
        at = UniqueFd(fd);
        from = end;
    }
    return at;
}

// The top folder of the file system that holds `folder`: the last level upwards on its device.
std::variant<UniqueFd, int> top_folder(int folder) {
    UniqueFd current(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
    if (!current) return errno;
    for (;;) {
        struct statx here;
        if (::statx(current.get(), "", AT_EMPTY_PATH, STATX_INO, &here) != 0) return errno;
        if (linux_fs::is_mount_root(here)) {
            return current;
        }
        UniqueFd up(::openat(current.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!up) return errno;
        struct statx above;
        if (::statx(up.get(), "", AT_EMPTY_PATH, STATX_INO, &above) != 0) return errno;
        const bool same_device = linux_fs::device_of(above) == linux_fs::device_of(here);
        if (!same_device || above.stx_ino == here.stx_ino) return current;
        current = std::move(up);
    }
}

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

// An open trash: the folder itself (where directorysizes lives), files/ and info/.
struct Trash {
    UniqueFd top;
    UniqueFd files;
    UniqueFd info;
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

// The trash for a held file: the home trash when it lies on the file's file system, else that
// file system's own; never one on another file system.
std::variant<Trash, std::string> trash_for(const HeldFile& file) {
    const unsigned uid = ::geteuid();
    if (const std::optional<OsString> home = data_home()) {
        const OsString trash = os_join(*home, "Trash");
        struct stat s {};
        const bool found = ::stat(trash.c_str(), &s) == 0;
        bool located = found;
        // A home trash still to be made is made where the data folder is, on its file system.
        for (std::optional<OsString> level = *home; !located && level; level = parent_path(*level)) {
            located = ::stat(level->c_str(), &s) == 0;
        }
        if (located && device_of(s) == file.device) {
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
            return open_trash_parts(std::move(top), uid, file);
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

std::vector<OsString> system_folders() {
    std::vector<OsString> out;
    for (const char* folder : {"/usr", "/etc", "/boot", "/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"}) {
        out.emplace_back(folder);
        const SystemResult<OsString> canonical = canonical_path(folder);
        if (const OsString* p = std::get_if<OsString>(&canonical); p && *p != folder) out.push_back(*p);
    }
    return out;
}

// A trash folder of its file system: ".Trash" or ".Trash-…" right at a file system's top.
bool is_topdir_trash(OsStringView folder) {
    const std::size_t cut = folder.rfind('/');
    const OsStringView name = folder.substr(cut + 1);
    if (name != ".Trash" && !name.starts_with(".Trash-")) return false;
    const OsString above(cut == 0 ? OsStringView("/") : folder.substr(0, cut));
    struct statx s, up;
    if (::statx(AT_FDCWD, above.c_str(), AT_SYMLINK_NOFOLLOW, STATX_INO, &s) != 0) return false;
    if (linux_fs::is_mount_root(s)) return true;
    if (above == "/") return true;
    const OsString higher = parent_path(above).value_or("/");
    if (::statx(AT_FDCWD, higher.c_str(), AT_SYMLINK_NOFOLLOW, STATX_INO, &up) != 0) return false;
    return linux_fs::device_of(up) != linux_fs::device_of(s);
}

}  // namespace

bool is_system_location(OsStringView path) {
    const std::optional<OsString> parent = parent_path(path);
    if (!parent) return true;  // the root itself
    const SystemResult<OsString> canonical = canonical_path(*parent);
    OsString folder = parent.value();
    if (const OsString* p = std::get_if<OsString>(&canonical)) folder = *p;
    static const std::vector<OsString> kSystem = system_folders();
    // The entry itself counts too: /lib64, the link into /usr, is one of the folders.
    if (at_or_below(os_join(folder, path.substr(path.rfind('/') + 1)), kSystem)) return true;
    if (const std::optional<OsString> home = data_home()) {
        const OsString trash = os_join(*home, "Trash");
        std::vector<OsString> trashes{trash};
        if (const auto c = canonical_path(trash); std::holds_alternative<OsString>(c)) trashes.push_back(std::get<OsString>(c));
        if (at_or_below(folder, trashes)) return true;
    }
    for (std::size_t at = folder.find("/.Trash"); at != OsString::npos; at = folder.find("/.Trash", at + 1)) {
        std::size_t end = folder.find('/', at + 1);
        if (end == OsString::npos) end = folder.size();
        if (is_topdir_trash(OsStringView(folder).substr(0, end))) return true;
    }
    return false;
}

std::variant<HeldFileHandle, HoldFailure> hold_file(OsStringView path) {
    const std::size_t cut = path.rfind('/');
    if (cut == OsStringView::npos || cut + 1 == path.size()) return HoldFailure::inaccessible;
    HeldFileHandle file(new HeldFile);
    file->name.assign(path.substr(cut + 1));
    if (file->name == "." || file->name == ".." || file->name.size() > NAME_MAX) return HoldFailure::inaccessible;
    file->path.assign(path);
    auto folder = open_folder_without_links(cut == 0 ? OsStringView("/") : path.substr(0, cut));
    if (const int* e = std::get_if<int>(&folder)) return *e == ELOOP || *e == EXDEV ? HoldFailure::linked : HoldFailure::inaccessible;
    file->folder = std::move(std::get<UniqueFd>(folder));
    struct stat s;
    if (::fstat(file->folder.get(), &s) != 0) return HoldFailure::inaccessible;
    file->device = device_of(s);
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

bool held_name_present(HeldFile& file) {
    struct stat s;
    return ::fstatat(file.folder.get(), file.name.c_str(), &s, 0) == 0;
}

std::optional<TrashRefusal> move_held_to_trash(HeldFile& file, const FileIdentity& checked) {
    auto opened = trash_for(file);
    if (std::string* text = std::get_if<std::string>(&opened)) return TrashRefusal{false, std::move(*text)};
    const Trash& trash = std::get<Trash>(opened);
    struct stat files_stat;
    if (::fstat(trash.files.get(), &files_stat) != 0) return TrashRefusal{false, failure_text(errno)};
    if (device_of(files_stat) != file.device) return TrashRefusal{false, failure_text(EXDEV)};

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

    if (const int e = rename_no_replace(file.folder.get(), file.name.c_str(), trash.files.get(), name.c_str())) return give_up(e);
    // The name may have been given to another file between the check and the move: that one
    // goes back where it was, or, when its place is taken again, stays in the trash with the info
    // file that names its place. Either way it is not the scanned file that moved.
    EntryMetadata m;
    AllocationInfo moved;
    if (linux_fs::measure_at(trash.files.get(), name.c_str(), m, moved) == 0 && !(moved.identity == checked)) {
        if (rename_no_replace(trash.files.get(), name.c_str(), file.folder.get(), file.name.c_str()) == 0) {
            return give_up(ESTALE, true);
        }
        return TrashRefusal{true, failure_text(ESTALE)};
    }
    drop_size_entry(trash, name);
    return std::nullopt;
}

}  // namespace quorvane
