// What recycling never touches: the system's folders, every account's trash, and what lies in a
// trash by its shape; judged by path, by place within a file system, and by identity.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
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

// An account's home trash where its own layout leads: its identity, and its path without links
// and its mount, by which it is also found at its place in its file system.
struct AccountTrash {
    FileIdentity identity;
    OsString path;
    std::optional<std::uint64_t> mount;
};

// An account's trash as its layout spells it, with the account it belongs to.
struct SpelledTrash {
    OsString trash;
    unsigned uid = 0;
    OsString home;
};

// Where an account's trash leads through its links (dotfile managers link ~/.local or the Trash
// folder itself), opened; none when it leads nowhere (a dangling link, a loop), or anywhere but a
// folder of the account's own: owned by it, or in its home. What an account links to is not its
// trash, and one account's links must not guard another's files from their owner.
std::optional<std::pair<OsString, UniqueFd>> own_trash(const SpelledTrash& spelled) {
    const SystemResult<OsString> resolved = canonical_path(spelled.trash);
    const OsString* path = std::get_if<OsString>(&resolved);
    if (!path) return std::nullopt;
    auto opened = open_folder_without_links(*path);
    UniqueFd* fd = std::get_if<UniqueFd>(&opened);
    struct stat s;
    if (!fd || ::fstat(fd->get(), &s) != 0 || !S_ISDIR(s.st_mode)) return std::nullopt;
    if (s.st_uid != spelled.uid) {
        std::vector<OsString> home{spelled.home};
        if (const auto c = canonical_path(spelled.home); std::holds_alternative<OsString>(c)) home.push_back(std::get<OsString>(c));
        if (!at_or_below(*path, home)) return std::nullopt;
    }
    return std::make_pair(*path, std::move(*fd));
}

// The running user's own trash as its data folder spells it.
std::optional<SpelledTrash> running_users_trash() {
    const std::optional<OsString> data = data_home();
    if (!data) return std::nullopt;
    const char* home = std::getenv("HOME");
    return SpelledTrash{os_join(*data, "Trash"), ::geteuid(), home && home[0] == '/' ? OsString(home) : *data};
}

// $HOME/.local/share/Trash of every account in the user database, and the running user's own,
// each where its own links lead.
std::vector<AccountTrash> resolve_account_trashes() {
    std::vector<SpelledTrash> spelled;
    {
        static std::mutex enumeration;
        const std::lock_guard<std::mutex> hold(enumeration);
        ::setpwent();
        while (const struct passwd* account = ::getpwent()) {
            if (account->pw_dir && account->pw_dir[0] == '/') {
                spelled.push_back(SpelledTrash{os_join(account->pw_dir, ".local/share/Trash"), account->pw_uid, account->pw_dir});
            }
        }
        ::endpwent();
    }
    if (std::optional<SpelledTrash> mine = running_users_trash()) spelled.push_back(std::move(*mine));
    std::vector<AccountTrash> out;
    for (const SpelledTrash& trash : spelled) {
        std::optional<std::pair<OsString, UniqueFd>> found = own_trash(trash);
        if (!found) continue;
        struct stat s;
        if (::fstat(found->second.get(), &s) != 0) continue;
        out.push_back(AccountTrash{FileIdentity{s.st_dev, s.st_ino}, found->first, linux_fs::mount_id_of(found->second.get())});
    }
    return out;
}

// The accounts' trashes are the same for every file of a batch: a batch works them out once.
struct BatchKeep {
    unsigned depth = 0;
    std::shared_ptr<const std::vector<AccountTrash>> trashes;
};
thread_local BatchKeep t_batch;

std::shared_ptr<const std::vector<AccountTrash>> account_trashes() {
    if (t_batch.depth > 0 && t_batch.trashes) return t_batch.trashes;
    auto trashes = std::make_shared<const std::vector<AccountTrash>>(resolve_account_trashes());
    if (t_batch.depth > 0) t_batch.trashes = trashes;
    return trashes;
}

// Whether opening a folder failed because nothing is there: it is missing, or a link (as /lib64
// is, whose target is among the folders too).
bool nothing_there(int error) { return error == ENOENT || error == ENOTDIR || error == ELOOP; }

// The places of the system's folders and of every home trash in their file systems, together
// with the top of every mount that shows something at or below one of them: a folder mounted
// over /usr/local/bin is the system's, wherever else it is mounted too. A folder whose place
// cannot be told makes the errno why; its place then guards everything.
std::variant<std::vector<Place>, int> protected_places(const std::vector<OsString>& system,
                                                       const std::vector<AccountTrash>& trashes,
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
    for (const AccountTrash& t : trashes) {
        folders.push_back(t.path);
        const auto mount = std::find_if(mounts.begin(), mounts.end(), [&](const MountRecord& m) { return t.mount && m.id == *t.mount; });
        std::optional<OsString> where;
        if (mount != mounts.end()) where = linux_fs::place_in_file_system(t.path, *mount);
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
    const std::shared_ptr<const std::vector<AccountTrash>> trashes = account_trashes();
    std::vector<FileIdentity> identities;
    identities.reserve(trashes->size());
    for (const AccountTrash& t : *trashes) identities.push_back(t.identity);
    if (const Protection by_identity = linux_fs::at_or_below_by_identity(folder, identities); by_identity.guarded()) {
        return by_identity;
    }
    const std::vector<MountRecord> mounts = current_mounts();
    const std::optional<Place> place = place_of(folder, folder_path, mounts);
    if (!place) return {false, kPlaceUnknown};
    const OsString where = os_join(place->where, name);
    auto places = protected_places(system, *trashes, mounts);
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
    return {linux_fs::in_trash_by_shape(where, tops), 0};
}

const std::vector<OsString>& system_folder_list() {
    static const std::vector<OsString> kSystem = system_folders();
    return kSystem;
}

}  // namespace linux_fs

using linux_fs::at_or_below;
using linux_fs::is_topdir_trash;
using linux_fs::open_folder_without_links;
using linux_fs::own_trash;
using linux_fs::protected_by_place;
using linux_fs::Protection;
using linux_fs::running_users_trash;
using linux_fs::SpelledTrash;
using linux_fs::system_folder_list;

TrashBatch::TrashBatch() { ++linux_fs::t_batch.depth; }

TrashBatch::~TrashBatch() {
    if (--linux_fs::t_batch.depth == 0) linux_fs::t_batch.trashes.reset();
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
    if (const std::optional<SpelledTrash> mine = running_users_trash()) {
        std::vector<OsString> trashes{mine->trash};
        if (const auto found = own_trash(*mine)) trashes.push_back(found->first);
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
