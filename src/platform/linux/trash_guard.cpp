// What recycling never touches: the system's folders, the running user's trash, what every account
// keeps in its trash, and what lies in a trash by its shape; judged by path, by place within a
// file system, and by identity.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "platform/linux/linux_fs.hpp"
#include "platform/posix/paths.hpp"

namespace quorvane {

using linux_fs::UniqueFd;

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



bool in_trash_by_shape(OsStringView place, const std::vector<OsString>& tops) {
    const std::vector<OsStringView> levels = levels_of(place);
    for (std::size_t i = 2; i < levels.size(); ++i) {
        if (levels[i] == "Trash" && levels[i - 1] == "share" && levels[i - 2] == ".local") return true;
    }
    for (const OsString& top : tops) {
        const OsStringView t = posix::trim_trailing_separators(top);
        if (!posix::within(place, t)) continue;
        OsStringView rest = place.substr(t == "/" ? 1 : t.size() + 1);
        rest = rest.substr(0, rest.find('/'));
        if (rest == ".Trash" || rest.starts_with(".Trash-")) return true;
    }
    return false;
}

Protection at_or_below_by_identity(int folder, const std::vector<FileIdentity>& folders) {
    if (folders.empty()) return {};
    bool inside = false;
    // A level that cannot be passed may be the guarded one: not known is not outside.
    const int error = climb(folder, [&](const ClimbStep& at) {
        inside = std::find(folders.begin(), folders.end(), FileIdentity{at.here_stat.st_dev, at.here_stat.st_ino}) != folders.end();
        return !inside;
    });
    return {inside, inside ? 0 : error};
}

// $XDG_DATA_HOME, else $HOME/.local/share; none when neither names an absolute folder.
std::optional<OsString> data_home() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') return OsString(xdg);
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') return os_join(home, ".local/share");
    return std::nullopt;
}

namespace {

using linux_fs::MountRecord;

// The errno a protection reports when the place it judges cannot be told: its mount unknown, or
// missing from the mount table.
constexpr int kPlaceUnknown = ENODATA;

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

// The running user's trash, the one recycling writes to, where its links lead: its identity, its
// path without links and its mount, by which it is also found at its place in its file system.
struct OwnTrash {
    FileIdentity identity;
    OsString path;
    std::optional<std::uint64_t> mount;
};

// Whether opening a folder failed because nothing is there: it is missing, or a link (as /lib64
// is, whose target is among the folders too).
bool nothing_there(int error) { return error == ENOENT || error == ENOTDIR || error == ELOOP; }

// The running user's trash wherever its links lead, whoever owns where they lead; none while it
// is not there, the errno when it cannot be told.
std::variant<std::optional<OwnTrash>, int> resolve_own_trash() {
    const std::optional<OsString> data = data_home();
    if (!data) return std::optional<OwnTrash>();
    const SystemResult<OsString> resolved = canonical_path(os_join(*data, "Trash"));
    if (const SystemError* e = std::get_if<SystemError>(&resolved)) {
        if (nothing_there(static_cast<int>(e->code))) return std::optional<OwnTrash>();
        return static_cast<int>(e->code);
    }
    const OsString& path = std::get<OsString>(resolved);
    auto opened = open_folder_without_links(path);
    if (const int* e = std::get_if<int>(&opened)) {
        if (nothing_there(*e)) return std::optional<OwnTrash>();
        return *e;
    }
    const UniqueFd& fd = std::get<UniqueFd>(opened);
    struct stat s;
    if (::fstat(fd.get(), &s) != 0) return errno;
    return std::optional<OwnTrash>(OwnTrash{FileIdentity{s.st_dev, s.st_ino}, path, linux_fs::mount_id_of(fd.get())});
}

// What the Trash layout keeps in a trash folder, each of the type it has there: the folders of
// trashed files and of their info files, of files being erased, and the cache of folder sizes.
constexpr std::string_view kSizesFile = "directorysizes";
struct LayoutEntry {
    std::string_view name;
    mode_t type;
};
constexpr LayoutEntry kLayout[] = {{"files", S_IFDIR}, {"info", S_IFDIR}, {"expunged", S_IFDIR}, {kSizesFile, S_IFREG}};

// Names are matched without regard to ASCII case, as a file system that ignores case matches
// them; whether a name is one of the layout's is settled by identity afterwards.
bool same_name(OsStringView a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return (x >= 'A' && x <= 'Z' ? x - 'A' + 'a' : x) == y;
           });
}

bool layout_folder(OsStringView name) {
    return std::any_of(std::begin(kLayout), std::end(kLayout), [&](const LayoutEntry& e) { return e.type == S_IFDIR && same_name(name, e.name); });
}

// The layout entries of the home trashes of every account with user id `uid`, each where the
// account's links lead, kept only where the account owns them: an account's trash is what it
// holds there, not the folder its links lead to, nor what lies beside its layout.
std::vector<FileIdentity> layout_entries_of(unsigned uid) {
    std::vector<OsString> trashes;
    {
        static std::mutex enumeration;
        const std::lock_guard<std::mutex> hold(enumeration);
        ::setpwent();
        while (const struct passwd* account = ::getpwent()) {
            if (account->pw_uid == uid && account->pw_dir && account->pw_dir[0] == '/') {
                trashes.push_back(os_join(account->pw_dir, ".local/share/Trash"));
            }
        }
        ::endpwent();
    }
    std::vector<FileIdentity> out;
    for (const OsString& trash : trashes) {
        const SystemResult<OsString> resolved = canonical_path(trash);
        const OsString* path = std::get_if<OsString>(&resolved);
        if (!path) continue;
        auto opened = open_folder_without_links(*path);
        const UniqueFd* fd = std::get_if<UniqueFd>(&opened);
        if (!fd) continue;
        for (const LayoutEntry& e : kLayout) {
            struct stat s;
            if (::fstatat(fd->get(), OsString(e.name).c_str(), &s, AT_SYMLINK_NOFOLLOW) == 0 && (s.st_mode & S_IFMT) == e.type &&
                s.st_uid == uid) {
                out.push_back(FileIdentity{s.st_dev, s.st_ino});
            }
        }
    }
    return out;
}

// How long recycling waits for another account's trash: one on a file system that does not
// answer is given up, and then guards nothing; recycling is never held up by another account.
constexpr auto kLookupDeadline = std::chrono::milliseconds(500);

using LayoutEntries = std::shared_ptr<const std::vector<FileIdentity>>;

// Looked up on a thread of its own, left to itself when it does not answer in time.
LayoutEntries look_up_layout_entries(unsigned uid) {
    struct Lookup {
        std::mutex mutex;
        std::condition_variable done;
        LayoutEntries entries;
    };
    auto lookup = std::make_shared<Lookup>();
    try {
        std::thread([lookup, uid] {
            auto entries = std::make_shared<const std::vector<FileIdentity>>(layout_entries_of(uid));
            const std::lock_guard<std::mutex> hold(lookup->mutex);
            lookup->entries = std::move(entries);
            lookup->done.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return std::make_shared<const std::vector<FileIdentity>>();
    }
    std::unique_lock<std::mutex> hold(lookup->mutex);
    if (!lookup->done.wait_for(hold, kLookupDeadline, [&] { return lookup->entries != nullptr; })) {
        return std::make_shared<const std::vector<FileIdentity>>();
    }
    return lookup->entries;
}

// What is alike for every file of a batch is worked out once for it: the running user's trash,
// and each account's trash as it was first looked up (one that did not answer is not asked again).
struct BatchKeep {
    unsigned depth = 0;
    std::optional<std::variant<std::optional<OwnTrash>, int>> own;
    std::unordered_map<unsigned, LayoutEntries> accounts;
};
thread_local BatchKeep t_batch;

std::variant<std::optional<OwnTrash>, int> own_trash() {
    if (t_batch.depth > 0 && t_batch.own) return *t_batch.own;
    auto own = resolve_own_trash();
    if (t_batch.depth > 0) t_batch.own = own;
    return own;
}

LayoutEntries layout_entries(unsigned uid) {
    if (t_batch.depth > 0) {
        if (const auto found = t_batch.accounts.find(uid); found != t_batch.accounts.end()) return found->second;
    }
    LayoutEntries entries = look_up_layout_entries(uid);
    if (t_batch.depth > 0) t_batch.accounts.emplace(uid, entries);
    return entries;
}

// An entry at a place of its file system, opened through a mount that shows it (the mount
// `first` first) without links or another mount on the way; none where no mount shows it here.
UniqueFd open_place(const Place& place, const std::vector<MountRecord>& mounts, std::optional<std::uint64_t> first) {
    std::vector<std::pair<const MountRecord*, OsStringView>> showing;
    for (const MountRecord& m : mounts) {
        const std::optional<OsStringView> below = m.device == place.device ? linux_fs::below_mount_root(place.where, m) : std::nullopt;
        if (!below) continue;
        showing.insert(first && m.id == *first ? showing.begin() : showing.end(), {&m, *below});
    }
    for (const auto& [m, below] : showing) {
        auto top = open_folder_without_links(m->point);
        const UniqueFd* top_fd = std::get_if<UniqueFd>(&top);
        if (!top_fd || linux_fs::mount_id_of(top_fd->get()) != m->id) continue;
        UniqueFd fd(below.empty() ? ::fcntl(top_fd->get(), F_DUPFD_CLOEXEC, 0) : linux_fs::open_below(top_fd->get(), below, O_PATH));
        if (fd) return fd;
    }
    return {};
}

// Whether the entry `name` of the folder at `place` lies in the Trash layout of an account's
// trash. Decided from the file's side: an account's trash is looked up only when a folder above
// the file (or the file itself, for the size cache) bears a layout name and is owned by that
// account, so no other account's file system is asked about an ordinary file.
bool in_account_trash(const Place& place, OsStringView name, const std::vector<MountRecord>& mounts, std::optional<std::uint64_t> first) {
    const OsString file = os_join(place.where, name);
    const std::vector<OsStringView> levels = levels_of(file);
    std::vector<OsString> entries;
    OsString at;
    for (std::size_t i = 0; i < levels.size(); ++i) {
        at.append("/").append(levels[i]);
        const bool last = i + 1 == levels.size();
        if (last ? same_name(levels[i], kSizesFile) : layout_folder(levels[i])) entries.push_back(at);
    }
    for (const OsString& where : entries) {
        const UniqueFd entry = open_place(Place{place.device, where}, mounts, first);
        struct stat s;
        if (!entry || ::fstat(entry.get(), &s) != 0) continue;
        const LayoutEntries own = layout_entries(s.st_uid);
        if (std::find(own->begin(), own->end(), FileIdentity{s.st_dev, s.st_ino}) != own->end()) return true;
    }
    return false;
}

// The places of the system's folders and of the running user's trash in their file systems,
// together with the top of every mount that shows something at or below one of them: a folder
// mounted over /usr/local/bin is the system's, wherever else it is mounted too. A folder whose
// place cannot be told makes the errno why; its place then guards everything.
std::variant<std::vector<Place>, int> protected_places(const std::vector<OsString>& system, const std::optional<OwnTrash>& own,
                                                       const std::vector<MountRecord>& mounts) {
    std::vector<OsString> folders = system;
    std::vector<Place> out;
    for (const OsString& folder : system) {
        auto opened = open_folder_without_links(folder);
        if (const int* e = std::get_if<int>(&opened)) {
            if (nothing_there(*e)) continue;
            return *e;
        }
        std::optional<Place> place = place_of(std::get<UniqueFd>(opened).get(), folder, mounts);
        if (!place) return kPlaceUnknown;
        out.push_back(std::move(*place));
    }
    if (own) {
        folders.push_back(own->path);
        const auto mount = std::find_if(mounts.begin(), mounts.end(), [&](const MountRecord& m) { return own->mount && m.id == *own->mount; });
        std::optional<OsString> where;
        if (mount != mounts.end()) where = linux_fs::place_in_file_system(own->path, *mount);
        if (!where) return kPlaceUnknown;
        out.push_back(Place{mount->device, std::move(*where)});
    }
    for (const MountRecord& m : mounts) {
        if (at_or_below(m.point, folders)) out.push_back(Place{m.device, m.root});
    }
    return out;
}

}  // namespace

Protection protected_by_place(int folder, OsStringView folder_path, OsStringView name, const std::vector<OsString>& system) {
    const auto resolved = own_trash();
    if (const int* e = std::get_if<int>(&resolved)) return {false, *e};
    const std::optional<OwnTrash>& own = std::get<std::optional<OwnTrash>>(resolved);
    if (own) {
        if (const Protection by_identity = linux_fs::at_or_below_by_identity(folder, {own->identity}); by_identity.guarded()) {
            return by_identity;
        }
    }
    const std::vector<MountRecord> mounts = current_mounts();
    const std::optional<std::uint64_t> mount = linux_fs::mount_id_of(folder);
    const std::optional<Place> place = place_of(folder, folder_path, mounts);
    // A mount the table no longer lists has gone from under the folder.
    if (!place) return {false, mount && !mounts.empty() ? ENOENT : kPlaceUnknown};
    const OsString where = os_join(place->where, name);
    auto places = protected_places(system, own, mounts);
    if (const int* e = std::get_if<int>(&places)) return {false, *e};
    std::vector<OsString> guarded;
    for (Place& p : std::get<std::vector<Place>>(places)) {
        if (p.device == place->device) guarded.push_back(std::move(p.where));
    }
    if (at_or_below(where, guarded)) return {true, 0};
    std::vector<OsString> tops;
    for (const MountRecord& m : mounts) {
        if (m.device == place->device) tops.push_back(m.root);
    }
    if (linux_fs::in_trash_by_shape(where, tops)) return {true, 0};
    return {in_account_trash(*place, name, mounts, mount), 0};
}

const std::vector<OsString>& system_folder_list() {
    static const std::vector<OsString> kSystem = system_folders();
    return kSystem;
}

}  // namespace linux_fs

using linux_fs::at_or_below;
using linux_fs::is_topdir_trash;
using linux_fs::open_folder_without_links;
using linux_fs::OwnTrash;
using linux_fs::protected_by_place;
using linux_fs::Protection;
using linux_fs::system_folder_list;

TrashBatch::TrashBatch() { ++linux_fs::t_batch.depth; }

TrashBatch::~TrashBatch() {
    if (--linux_fs::t_batch.depth == 0) {
        linux_fs::t_batch.own.reset();
        linux_fs::t_batch.accounts.clear();
    }
}

bool is_system_location(OsStringView path) {
    const std::optional<OsString> parent = parent_path(path);
    if (!parent) return true;  // the root itself
    const SystemResult<OsString> canonical = canonical_path(*parent);
    OsString folder = parent.value();
    if (const OsString* p = std::get_if<OsString>(&canonical)) folder = *p;
    const std::vector<OsString>& system = system_folder_list();
    const OsStringView name = path.substr(path.rfind('/') + 1);
    // The entry itself counts too: /lib64, the link into /usr, is one of the folders.
    const OsString entry = os_join(folder, name);
    if (at_or_below(entry, system)) return true;
    if (linux_fs::in_trash_by_shape(entry, {})) return true;
    if (const std::optional<OsString> data = linux_fs::data_home()) {
        std::vector<OsString> trashes{os_join(*data, "Trash")};
        const auto own = linux_fs::own_trash();
        if (const auto* found = std::get_if<std::optional<OwnTrash>>(&own); found && *found) trashes.push_back((*found)->path);
        if (at_or_below(folder, trashes)) return true;
    }
    for (std::size_t at = folder.find("/.Trash"); at != OsString::npos; at = folder.find("/.Trash", at + 1)) {
        std::size_t end = folder.find('/', at + 1);
        if (end == OsString::npos) end = folder.size();
        if (is_topdir_trash(OsStringView(folder).substr(0, end))) return true;
    }
    auto opened = open_folder_without_links(folder);
    const UniqueFd* fd = std::get_if<UniqueFd>(&opened);
    if (!fd) return false;  // holding the file answers for the folder
    const Protection p = protected_by_place(fd->get(), folder, name, system);
    return p.guarded() && !p.access_error();
}


}  // namespace quorvane
