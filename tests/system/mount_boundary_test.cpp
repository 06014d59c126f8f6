// Recycling where mounts make one place reachable under several paths: each case runs in a child
// with a mount namespace of its own (bind mounts vanish with it) and a temporary HOME, so neither
// the machine's mounts nor its trash are touched.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/inotify.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <grp.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/commands.hpp"
#include "commands/recycle.hpp"
#include "scanner/walk.hpp"
#include "support/child_case.hpp"
#include "system/trash_files.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quorvane;
using nlohmann::json;
using quorvane::testing::read_all;
using quorvane::testing::run;
using quorvane::testing::trashed_paths;
using quorvane::testing::write_file;

using quorvane::testing::skip_case;
constexpr const char* kProtected = "System files are protected";
constexpr const char* kLinked = "Linked or cloud-managed locations are not supported. Choose a local folder directly.";

void bind(const fs::path& from, const fs::path& to) {
    ASSERT_EQ(mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr), 0) << from << " on " << to << ": " << std::strerror(errno);
}

// The case runs in a child: its own mount namespace with nothing shared back, HOME and
// XDG_DATA_HOME in `base`/home.
void isolated(const std::function<void(const fs::path& base)>& body) { quorvane::testing::in_child_case(true, body); }

// A finished scan of `root`, walked on this thread.
std::shared_ptr<ScanState> scan(const fs::path& root) {
    auto s = std::make_shared<ScanState>();
    s->id = 1;
    s->items.reset_root(root.native(), root.filename().string(), 0);
    run_scan(s);
    return s;
}

std::size_t id_of(ScanState& s, const fs::path& p) {
    std::lock_guard<FaultMutex> hold(s.lock);
    for (std::uint64_t i = 0; i < s.items.size(); ++i) {
        if (s.items.os_path(i) == p.native()) return i;
    }
    ADD_FAILURE() << "not scanned: " << p;
    return 0;
}

// The batch worker itself: the command would hand it to a pool of threads that a forked child
// does not have.
json recycle(ScanState& s, const std::vector<std::size_t>& ids) { return json::parse(recycle_result_json(recycle_files(ids, s))); }

std::vector<fs::path> keys(const std::map<fs::path, std::string>& files) {
    std::vector<fs::path> out;
    for (const auto& [p, content] : files) out.push_back(p);
    return out;
}

// One batch of the scan's files at `refused` and then `moved`: the first refused as protected,
// the others moved.
void recycle_expecting(ScanState& s, const std::vector<fs::path>& refused, const std::vector<fs::path>& moved) {
    std::vector<std::size_t> ids;
    json expected_failed = json::array(), expected_moved = json::array();
    for (const auto& p : refused) {
        ids.push_back(id_of(s, p));
        expected_failed.push_back({ids.back(), kProtected});
    }
    for (const auto& p : moved) {
        ids.push_back(id_of(s, p));
        expected_moved.push_back(ids.back());
    }
    const json r = recycle(s, ids);
    EXPECT_EQ(r["failed"], expected_failed) << s.items.os_path(0);
    EXPECT_EQ(r["recycled"], expected_moved) << s.items.os_path(0);
}

// What a trash folder holds: for each entry of files/ that has an info file, its origin and content.
std::map<std::string, std::string> trashed(const fs::path& trash) {
    std::map<std::string, std::string> out;
    for (const auto& [name, origin] : trashed_paths(trash)) {
        const fs::path entry = trash / "files" / name;
        if (!origin.empty() && fs::exists(fs::symlink_status(entry))) out[origin] = read_all(entry);
    }
    return out;
}

// Every file is where it was with what it held, or in one of the trashes with an info file that
// names where it was.
void each_in_place_or_trashed(const std::map<fs::path, std::string>& files, const std::vector<fs::path>& trashes) {
    std::map<std::string, std::string> in_trash;
    for (const auto& t : trashes) in_trash.merge(trashed(t));
    for (const auto& [path, content] : files) {
        const bool in_place = fs::is_regular_file(fs::symlink_status(path)) && read_all(path) == content;
        const auto found = in_trash.find(path.string());
        const bool moved = found != in_trash.end() && found->second == content;
        EXPECT_NE(in_place, moved) << path << (in_place ? " is in place and in a trash" : " is lost");
    }
}

fs::path home_trash(const fs::path& base) { return base / "home" / ".local" / "share" / "Trash"; }
std::string own_topdir_trash() { return ".Trash-" + std::to_string(geteuid()); }

// What `gio trash --list` shows: each item's trash:// name by the path it came from.
std::map<std::string, std::string> gio_trash_list() {
    if (!run("command -v gio && command -v dbus-run-session")) skip_case("gio is not at hand");
    const std::optional<std::string> listed = run("dbus-run-session -- gio trash --list");
    if (!listed) skip_case("gio cannot read trash:// here");
    std::map<std::string, std::string> out;
    std::istringstream lines(*listed);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t tab = line.find('\t');
        if (tab != std::string::npos) out[line.substr(tab + 1)] = line.substr(0, tab);
    }
    return out;
}

// A folder of the home's file system mounted elsewhere: its files go to the home trash, the one
// trash the desktop keeps for that file system, renamed through the home trash's mount; the
// desktop lists them under the path that was scanned and brings them back there.
TEST(MountBoundary, BindMountOnTheHomeFileSystemUsesTheHomeTrash) {
    isolated([](const fs::path& base) {
        write_file(base / "src" / "f.txt", "bound");
        write_file(base / "src" / "deep" / "er" / "h.txt", "deeper");
        write_file(base / "home" / "plain" / "g.txt", "plain");
        const fs::path mounted = base / "home" / "bound";
        fs::create_directories(mounted);
        bind(base / "src", mounted);
        if (::testing::Test::HasFatalFailure()) return;

        auto s = scan(mounted);
        const auto f = id_of(*s, mounted / "f.txt"), h = id_of(*s, mounted / "deep" / "er" / "h.txt");
        const json r = recycle(*s, {f, h});
        EXPECT_EQ(r["failed"], json::array());
        EXPECT_EQ(r["recycled"], json::array({f, h}));
        EXPECT_EQ(trashed(home_trash(base)), (std::map<std::string, std::string>{
                                                 {(mounted / "f.txt").string(), "bound"},
                                                 {(mounted / "deep" / "er" / "h.txt").string(), "deeper"}}));
        EXPECT_FALSE(fs::exists(mounted / own_topdir_trash()));

        // A read-only view stays one: its file is not moved through the home trash's mount.
        write_file(base / "ro-src" / "r.txt", "read-only");
        const fs::path read_only = base / "home" / "ro";
        fs::create_directories(read_only);
        bind(base / "ro-src", read_only);
        ASSERT_EQ(mount(nullptr, read_only.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0) << std::strerror(errno);
        auto ro = scan(read_only);
        const auto rid = id_of(*ro, read_only / "r.txt");
        EXPECT_EQ(recycle(*ro, {rid})["failed"], json::array({{rid, "Read-only file system (os error 30)"}}));
        EXPECT_EQ(read_all(read_only / "r.txt"), "read-only");

        // A file on the home trash's own mount still goes there.
        auto p = scan(base / "home" / "plain");
        const auto g = id_of(*p, base / "home" / "plain" / "g.txt");
        EXPECT_EQ(recycle(*p, {g})["recycled"], json::array({g}));
        EXPECT_EQ(read_all(home_trash(base) / "files" / "g.txt"), "plain");
        each_in_place_or_trashed({{mounted / "f.txt", "bound"}, {mounted / "deep" / "er" / "h.txt", "deeper"},
                                  {read_only / "r.txt", "read-only"}, {base / "home" / "plain" / "g.txt", "plain"}},
                                 {home_trash(base), mounted / own_topdir_trash(), read_only / own_topdir_trash()});

        const std::map<std::string, std::string> listed = gio_trash_list();
        const auto item = listed.find((mounted / "f.txt").string());
        ASSERT_NE(item, listed.end()) << "gio does not list the file under its scanned path";
        EXPECT_EQ(listed.count((mounted / "deep" / "er" / "h.txt").string()), 1u);
        ASSERT_TRUE(run("dbus-run-session -- gio trash --restore '" + item->second + "'")) << item->second;
        EXPECT_EQ(read_all(mounted / "f.txt"), "bound");
        EXPECT_EQ(read_all(base / "src" / "f.txt"), "bound");
        EXPECT_EQ(trashed(home_trash(base)).count((mounted / "f.txt").string()), 0u);
    });
}

// Where no mount of the home trash shows the file's folder, the file goes to the trash at the
// top of its own mount.
TEST(MountBoundary, BindMountNotShownByTheHomeMountUsesItsOwnTrash) {
    isolated([](const fs::path& base) {
        write_file(base / "src" / "f.txt", "bound");
        fs::create_directories(base / "homes" / "me" / ".local" / "share");
        bind(base / "homes" / "me", base / "home");
        const fs::path mounted = base / "bound";
        fs::create_directories(mounted);
        bind(base / "src", mounted);
        if (::testing::Test::HasFatalFailure()) return;

        auto s = scan(mounted);
        const auto f = id_of(*s, mounted / "f.txt");
        const json r = recycle(*s, {f});
        EXPECT_EQ(r["failed"], json::array());
        EXPECT_EQ(r["recycled"], json::array({f}));
        const fs::path topdir = mounted / own_topdir_trash();
        EXPECT_EQ(trashed(topdir), (std::map<std::string, std::string>{{(mounted / "f.txt").string(), "bound"}}));
        EXPECT_FALSE(fs::exists(home_trash(base) / "files"));
    });
}

// A folder mounted over /usr/local/bin is the system's under every path that shows it: through
// another mount of /usr/local/bin, of a folder below it, or the folder where it comes from.
TEST(MountBoundary, AliasOfASystemFolderIsRefused) {
    isolated([](const fs::path& base) {
        if (!fs::is_directory(fs::symlink_status("/usr/local/bin"))) {
            std::cout << "no /usr/local/bin to mount over\n";
            return;
        }
        const fs::path sys = base / "sys";
        write_file(sys / "tool", "tool");
        write_file(sys / "sub" / "inner", "inner");
        write_file(base / "free" / "free.txt", "free");
        bind(sys, "/usr/local/bin");
        fs::create_directories(base / "alias");
        fs::create_directories(base / "alias-sub");
        bind("/usr/local/bin", base / "alias");
        bind("/usr/local/bin/sub", base / "alias-sub");
        if (::testing::Test::HasFatalFailure()) return;

        const struct {
            fs::path root;
            std::vector<std::string> files;
        } cases[] = {
            {base / "alias", {"tool", "sub/inner"}},
            {base / "alias-sub", {"inner"}},
            {sys, {"tool", "sub/inner"}},
            {"/usr/local/bin", {"tool", "sub/inner"}},
        };
        std::map<fs::path, std::string> files;
        for (const auto& c : cases) {
            auto s = scan(c.root);
            std::vector<std::size_t> ids;
            json expected = json::array();
            for (const auto& name : c.files) {
                ids.push_back(id_of(*s, c.root / name));
                expected.push_back({ids.back(), kProtected});
                files[c.root / name] = read_all(c.root / name);
            }
            const json r = recycle(*s, ids);
            EXPECT_EQ(r["failed"], expected) << c.root;
            EXPECT_EQ(r["recycled"], json::array()) << c.root;
        }
        auto free = scan(base / "free");
        const auto id = id_of(*free, base / "free" / "free.txt");
        EXPECT_EQ(recycle(*free, {id})["recycled"], json::array({id}));
        files[base / "free" / "free.txt"] = "free";
        each_in_place_or_trashed(files, {home_trash(base)});
    });
}

// Trashes of other accounts, wherever the walk finds them: a home trash by its shape, one that is
// mounted from elsewhere by the user database, and the trashes at the top of a mount, reached
// through the folder the mount shows.
// An account of our own for the user database: its name, its user and group id, and its home.
struct Account {
    std::string name;
    int uid;
    fs::path home;
};

// The machine's user database with `accounts` added, written to `file`: a copy to mount over the
// real one.
void write_user_database(const fs::path& file, const std::vector<Account>& accounts) {
    std::string passwd = read_all("/etc/passwd");
    if (!passwd.empty() && passwd.back() != '\n') passwd += '\n';
    for (const Account& a : accounts) {
        const std::string id = std::to_string(a.uid);
        passwd += a.name + ":x:" + id + ":" + id + "::" + a.home.string() + ":/usr/sbin/nologin\n";
    }
    write_file(file, passwd);
}

// A trash's files/ and info/ given to the account whose trash it is, as its own trashing makes them.
void own_layout(const fs::path& trash, int uid) {
    for (const char* part : {"files", "info"}) {
        if (!fs::exists(trash / part)) continue;
        ASSERT_EQ(::chown((trash / part).c_str(), uid, uid), 0) << trash / part << ": " << std::strerror(errno);
    }
}

TEST(MountBoundary, EveryUsersTrashIsRefused) {
    isolated([](const fs::path& base) {
        const fs::path tree = base / "tree";
        const fs::path other = tree / "other", third = tree / "third", store = tree / "store", vol = tree / "vol";
        write_user_database(base / "passwd", {{"qvother", 4242, other}, {"qvthird", 4343, third}});
        bind(base / "passwd", "/etc/passwd");

        std::map<fs::path, std::string> trash_entries = {
            {other / ".local/share/Trash/files/a.txt", "a"},
            {other / ".local/share/Trash/info/a.txt.trashinfo", "[Trash Info]\nPath=/x/a.txt\n"},
            {store / "files/b.txt", "b"},
            {store / "info/b.txt.trashinfo", "[Trash Info]\nPath=/x/b.txt\n"},
            {vol / ".Trash-4242/files/c.txt", "c"},
            {vol / ".Trash/4242/files/d.txt", "d"},
            {vol / ".Trash/4242/info/d.txt.trashinfo", "[Trash Info]\nPath=d.txt\n"},
        };
        const std::map<fs::path, std::string> plain = {{other / "keep.txt", "keep"}, {vol / "plain.txt", "plain"}};
        for (const auto& [p, content] : trash_entries) write_file(p, content);
        for (const auto& [p, content] : plain) write_file(p, content);
        own_layout(store, 4343);
        fs::create_directories(third / ".local/share/Trash");
        bind(store, third / ".local/share/Trash");
        fs::create_directories(base / "volume");
        bind(vol, base / "volume");
        if (::testing::Test::HasFatalFailure()) return;

        recycle_expecting(*scan(tree), keys(trash_entries), keys(plain));
        for (const auto& [p, content] : trash_entries) EXPECT_EQ(read_all(p), content) << p;
        std::map<fs::path, std::string> all = trash_entries;
        all.insert(plain.begin(), plain.end());
        each_in_place_or_trashed(all, {home_trash(base)});
    });
}

// Accounts whose home trash is reached through links: ~/.local linked to ~/dot-local, the Trash
// folder itself linked to a folder of the account's own elsewhere, and one added to the user database between two batches.
// Accounts whose way leads nowhere (a dangling link, a loop) stand first and guard nothing; the
// batch goes on and the ordinary files beside the trashes move. Through a mount that shows a
// linked trash, or only the inside of one, its entries are refused all the same.
TEST(MountBoundary, AccountTrashesBehindLinksAreRefused) {
    isolated([](const fs::path& base) {
        const fs::path tree = base / "tree", alias = base / "alias", inside = base / "alias-inside";
        const fs::path dangling = tree / "dangling", loop = tree / "loop", linked = tree / "linked",
                       relinked = tree / "relinked", late = tree / "late", store = tree / "elsewhere" / "bin";
        const std::vector<Account> accounts = {
            {"qvdangling", 4444, dangling}, {"qvloop", 4545, loop}, {"qvlinked", 4646, linked}, {"qvrelinked", 4747, relinked}};
        write_user_database(base / "passwd", accounts);
        std::vector<Account> later = accounts;
        later.push_back({"qvlate", 4848, late});
        write_user_database(base / "passwd-later", later);
        bind(base / "passwd", "/etc/passwd");

        const std::map<fs::path, std::string> trash_entries = {
            {linked / "dot-local/share/Trash/files/a.txt", "a"},
            {linked / "dot-local/share/Trash/info/a.txt.trashinfo", "[Trash Info]\nPath=/x/a.txt\n"},
            {store / "files/b.txt", "b"},
            {store / "info/b.txt.trashinfo", "[Trash Info]\nPath=/x/b.txt\n"},
            {late / "dot-local/share/Trash/files/c.txt", "c"},
        };
        const std::map<fs::path, std::string> plain = {{dangling / "keep.txt", "1"}, {loop / "keep.txt", "2"},
                                                       {linked / "keep.txt", "3"}, {tree / "elsewhere/loose.txt", "4"},
                                                       {late / "keep.txt", "5"}};
        for (const auto& [p, content] : trash_entries) write_file(p, content);
        for (const auto& [p, content] : plain) write_file(p, content);
        write_file(linked / "dot-local/share/notes.txt", "beside");
        fs::create_directory_symlink(tree / "nowhere", dangling / ".local");
        fs::create_directory_symlink(".local-b", loop / ".local");
        fs::create_directory_symlink(".local", loop / ".local-b");
        fs::create_directory_symlink("dot-local", linked / ".local");
        fs::create_directory_symlink("dot-local", late / ".local");
        fs::create_directories(relinked / ".local/share");
        fs::create_directory_symlink(store, relinked / ".local/share/Trash");
        // The folder its Trash links to is the account's own, though outside its home.
        ASSERT_EQ(::chown(store.c_str(), 4747, 4747), 0) << std::strerror(errno);
        own_layout(linked / "dot-local/share/Trash", 4646);
        own_layout(store, 4747);
        own_layout(late / "dot-local/share/Trash", 4848);
        fs::create_directories(alias);
        fs::create_directories(inside);
        bind(linked / "dot-local/share", alias);
        bind(store / "files", inside);
        if (::testing::Test::HasFatalFailure()) return;

        const struct {
            fs::path root;
            std::vector<fs::path> refused, moved;
            bool late_account;
        } batches[] = {
            {alias, {alias / "Trash/files/a.txt"}, {alias / "notes.txt"}, false},
            {inside, {inside / "b.txt"}, {}, false},
            {tree, keys(trash_entries), keys(plain), true},
        };
        for (const auto& b : batches) {
            if (b.late_account) bind(base / "passwd-later", "/etc/passwd");
            recycle_expecting(*scan(b.root), b.refused, b.moved);
        }
        for (const auto& [p, content] : trash_entries) EXPECT_EQ(read_all(p), content) << p;
        std::map<fs::path, std::string> all = trash_entries;
        all.insert(plain.begin(), plain.end());
        all[alias / "notes.txt"] = "beside";
        each_in_place_or_trashed(all, {home_trash(base)});
    });
}

// An account's links guard only what is its own. Trash folders linked to "/", to a folder of
// another account and to a folder no account owns guard none of them: their files move, for the
// running user as for the owner of the folder.
TEST(MountBoundary, LinksToWhatAnAccountDoesNotOwnGuardNothing) {
    isolated([](const fs::path& base) {
        const fs::path tree = base / "tree";
        const fs::path slash = tree / "slash", dot = tree / "dot", peer = tree / "peer", owner = tree / "owner",
                       victim = tree / "victim";
        write_user_database(base / "passwd",
                            {{"qvslash", 4949, slash}, {"qvdot", 5050, dot}, {"qvpeer", 5151, peer}, {"qvowner", 5252, owner}});
        bind(base / "passwd", "/etc/passwd");

        const std::map<fs::path, std::string> files = {{tree / "plain.txt", "plain"},
                                                       {victim / "share/Trash/files/v.txt", "v"},
                                                       {owner / "photos/p.jpg", "p"}};
        for (const auto& [p, content] : files) write_file(p, content);
        fs::create_directories(slash / ".local/share");
        fs::create_directory_symlink("/", slash / ".local/share/Trash");
        fs::create_directories(dot);
        fs::create_directory_symlink(victim, dot / ".local");
        fs::create_directories(peer / ".local/share");
        fs::create_directory_symlink(owner / "photos", peer / ".local/share/Trash");
        ASSERT_EQ(::chown((owner / "photos").c_str(), 5252, 5252), 0) << std::strerror(errno);
        if (::testing::Test::HasFatalFailure()) return;

        recycle_expecting(*scan(tree), {}, keys(files));
        each_in_place_or_trashed(files, {home_trash(base)});
    });
}

// Where the protections cannot be checked, nothing counts as unprotected: with a mount table that
// tells nothing, an ordinary file is refused and stays.
TEST(MountBoundary, ProtectionsThatCannotBeCheckedRefuse) {
    isolated([](const fs::path& base) {
        const fs::path tree = base / "tree";
        const std::map<fs::path, std::string> files = {{tree / "a.txt", "a"}};
        for (const auto& [p, content] : files) write_file(p, content);
        auto s = scan(tree);
        write_file(base / "mountinfo", "");
        if (mount((base / "mountinfo").c_str(), "/proc/self/mountinfo", nullptr, MS_BIND, nullptr) != 0) {
            skip_case(std::string("the mount table cannot be covered here: ") + std::strerror(errno));
        }
        recycle_expecting(*s, keys(files), {});
        EXPECT_EQ(read_all(tree / "a.txt"), "a");
    });
}

// A mount that appears on the way after the scan is not crossed, even when it shows the very
// files that were scanned; a mount over the file itself neither.
TEST(MountBoundary, MountOnTheWayIsNotCrossed) {
    isolated([](const fs::path& base) {
        const fs::path tree = base / "tree";
        const std::map<fs::path, std::string> files = {
            {tree / "sub" / "f.txt", "f"}, {tree / "g.txt", "g"}, {tree / "h.txt", "h"}};
        for (const auto& [p, content] : files) write_file(p, content);
        auto s = scan(tree);
        const auto f = id_of(*s, tree / "sub" / "f.txt"), g = id_of(*s, tree / "g.txt"), h = id_of(*s, tree / "h.txt");
        bind(tree / "sub", tree / "sub");
        bind(tree / "g.txt", tree / "g.txt");
        if (::testing::Test::HasFatalFailure()) return;

        const json r = recycle(*s, {f, g, h});
        EXPECT_EQ(r["failed"], json({{f, kLinked}, {g, kLinked}}));
        EXPECT_EQ(r["recycled"], json::array({h}));
        EXPECT_FALSE(fs::exists(tree / "sub" / own_topdir_trash()));
        each_in_place_or_trashed(files, {home_trash(base), tree / "sub" / own_topdir_trash()});
    });
}

// A link put at each name as soon as the file has left it: the answer lists exactly the files that
// reached the trash, and the scan's view drops exactly those.
TEST(MountBoundary, NameTakenByALinkAfterTheMoveCountsAsMoved) {
    isolated([](const fs::path& base) {
        constexpr std::size_t kFiles = 1000;
        const fs::path tree = base / "tree";
        write_file(base / "target", "target");
        std::map<fs::path, std::string> files;
        for (std::size_t i = 0; i < kFiles; ++i) {
            const fs::path p = tree / ("f" + std::to_string(i));
            write_file(p, "inside " + std::to_string(i));
            files[p] = "inside " + std::to_string(i);
        }
        auto s = scan(tree);
        std::vector<std::size_t> ids;
        ids.reserve(files.size());
        for (const auto& [p, content] : files) ids.push_back(id_of(*s, p));

        std::atomic<bool> stop{false};
        std::atomic<std::size_t> links{0};
        std::thread relinker([&] {
            while (!stop.load()) {
                for (const auto& [p, content] : files) {
                    if (symlink((base / "target").c_str(), p.c_str()) == 0) ++links;
                }
            }
        });
        std::vector<std::size_t> moved;
        json failed = json::array();
        for (std::size_t at = 0; at < ids.size(); at += kMaxRecycleBatch) {
            const std::vector<std::size_t> batch(ids.begin() + static_cast<std::ptrdiff_t>(at),
                                                 ids.begin() + static_cast<std::ptrdiff_t>(std::min(ids.size(), at + kMaxRecycleBatch)));
            const json r = recycle(*s, batch);
            for (const auto& m : r["recycled"]) moved.push_back(m);
            for (const auto& f : r["failed"]) failed.push_back(f);
        }
        stop = true;
        relinker.join();
        std::cout << "files " << kFiles << ", links put at freed names " << links.load() << ", moved " << moved.size() << "\n";

        // Nothing here could keep a file from moving; each move shows in all three places.
        EXPECT_EQ(failed, json::array());
        EXPECT_EQ(moved.size(), kFiles);
        const std::map<std::string, std::string> in_trash = trashed(home_trash(base));
        EXPECT_EQ(in_trash.size(), moved.size());
        std::lock_guard<FaultMutex> hold(s->lock);
        for (const std::size_t m : moved) {
            const std::string path = s->items.os_path(m);
            EXPECT_EQ(in_trash.count(path), 1u) << path;
            EXPECT_EQ(s->items.logical(m), 0u) << path;
        }
        EXPECT_EQ(s->items.logical(0), 0u);
        EXPECT_TRUE(s->items.children(0).empty());
    });
}

// ---------------------------------------------------------------------------------------------
// Other accounts shape only what is theirs: their homes, their links, their folders, and mounts an
// administrator gives them. Their trashes guard what their layout holds where they own it, never
// what their links or mounts lead to, and they never hold a batch up.

constexpr int kRunner = 6100;  // the unprivileged account the cases run as besides root

// Gives a path to an account, with `mode` where one is given.
void give(const fs::path& p, int uid, std::optional<fs::perms> mode = std::nullopt) {
    ASSERT_EQ(::lchown(p.c_str(), uid, uid), 0) << p << ": " << std::strerror(errno);
    if (mode) fs::permissions(p, *mode);
}

// A process beside the case that keeps root's rights after the case gives them up (and with them
// the right to signal it): `prepare` has run in it when this returns; `work` runs once started,
// given a descriptor that becomes readable when the process is to end.
struct RootProcess {
    pid_t pid = -1;
    int go = -1;
    void start() const { ASSERT_EQ(::write(go, "g", 1), 1); }
    void end() const {
        ::close(go);
        ::waitpid(pid, nullptr, 0);
    }
};
RootProcess root_process(const std::function<void()>& prepare, const std::function<void(int end)>& work) {
    int ready[2], go[2];
    if (::pipe(ready) != 0 || ::pipe(go) != 0) ADD_FAILURE() << std::strerror(errno);
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(go[1]);
        prepare();
        char c;
        if (::write(ready[1], "r", 1) == 1 && ::read(go[0], &c, 1) == 1) work(go[0]);
        _exit(0);
    }
    char c = 0;
    EXPECT_EQ(::read(ready[0], &c, 1), 1) << "the process beside the case did not start";
    ::close(ready[0]);
    ::close(ready[1]);
    ::close(go[0]);
    return RootProcess{pid, go[1]};
}

bool readable(int fd) {
    struct pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

// The case's process gives up root's rights for the account's.
void become(int uid) {
    if (uid == 0) return;
    ASSERT_EQ(::setgroups(0, nullptr), 0) << std::strerror(errno);
    ASSERT_EQ(::setresgid(uid, uid, uid), 0) << std::strerror(errno);
    ASSERT_EQ(::setresuid(uid, uid, uid), 0) << std::strerror(errno);
}

// A chain of folders from `top` whose path passes PATH_MAX, made where it is missing; the
// process's working folder is left at its end, so that what lies there is reached by short
// relative paths.
fs::path enter_deep_chain(const fs::path& top) {
    const std::string level(200, 'd');
    fs::create_directories(top);
    fs::path path = top;
    EXPECT_EQ(::chdir(top.c_str()), 0);
    while (path.native().size() < PATH_MAX + 200) {
        if (::mkdir(level.c_str(), 0755) != 0) {
            EXPECT_EQ(errno, EEXIST) << std::strerror(errno);
        }
        EXPECT_EQ(::chdir(level.c_str()), 0) << std::strerror(errno);
        path /= level;
    }
    return path;
}

// Every case of one account's choices that once held another's recycling back, in one tree, run
// by `runner` (root, or an account of its own). The running user's files outside every trash move
// wherever a mount shows them; the trashed files of the other accounts and of the running user stay.
void other_accounts_case(const fs::path& base, int runner) {
    ASSERT_EQ(::chmod(base.c_str(), 0755), 0);
    const fs::path tree = base / "tree";
    const fs::path home = runner ? base / "runner" : base / "home";
    std::vector<Account> accounts = {{"qvrunner", kRunner, base / "runner"}};
    const auto account = [&](int n, const fs::path& h) {
        accounts.push_back({"qvb" + std::to_string(n), 6100 + n, h});
        return 6100 + n;
    };
    const int b1 = account(1, tree / "b1"), b2 = account(2, base / "b2home"), b4 = account(4, tree / "b4"),
              b5 = account(5, tree / "b5"), b6 = account(6, tree / "b6"), b7 = account(7, tree / "b7"),
              b8 = account(8, tree / "b8");
    std::map<fs::path, std::string> moved, stay;
    std::map<fs::path, std::string> deep_moved, deep_stay;  // below the deep chain, relative to it
    // A file of the running user's.
    const auto mine = [&](const fs::path& p, std::map<fs::path, std::string>& into) {
        write_file(p, p.filename().string());
        into[p] = p.filename().string();
        give(p.parent_path(), runner);
        give(p, runner);
    };
    // A folder an account owns and lets everyone write to, with a trashed file of its own in its
    // layout when `trashed` names one.
    const auto shared = [&](const fs::path& folder, int uid, const char* trashed) {
        fs::create_directories(folder);
        give(folder, uid, fs::perms::all);
        if (!trashed) return;
        write_file(folder / "files" / trashed, "trashed");
        write_file(folder / "info" / (std::string(trashed) + ".trashinfo"), "[Trash Info]\nPath=/x\n");
        for (const fs::path& p : {folder / "files", folder / "info"}) give(p, uid, fs::perms::all);
        give(folder / "files" / trashed, uid);
        give(folder / "info" / (std::string(trashed) + ".trashinfo"), uid);
    };
    const auto trash_link = [&](const fs::path& account_home, int uid, const fs::path& to) {
        fs::create_directories(account_home / ".local/share");
        fs::create_directory_symlink(to, account_home / ".local/share/Trash");
        for (const fs::path& p : {account_home, account_home / ".local", account_home / ".local/share"}) give(p, uid);
    };

    // B1 links its Trash to a folder it owns where the running user keeps a project.
    shared(tree / "shared1", b1, "t1.txt");
    trash_link(tree / "b1", b1, tree / "shared1");
    mine(tree / "shared1/project/a1.txt", moved);
    stay[tree / "shared1/files/t1.txt"] = "trashed";
    stay[tree / "shared1/info/t1.txt.trashinfo"] = "[Trash Info]\nPath=/x\n";
    // What the layout adds beside files/ and info/ is B1's as well.
    for (const fs::path& p : {tree / "shared1/expunged/e.txt", tree / "shared1/directorysizes"}) {
        write_file(p, "layout");
        give(p.parent_path(), b1, fs::perms::all);
        give(p, b1);
        stay[p] = "layout";
    }
    // B2 does the same behind a home no one may enter: only root can tell where its trash is.
    shared(tree / "shared2", b2, "t2.txt");
    trash_link(base / "b2home", b2, tree / "shared2");
    fs::permissions(base / "b2home", fs::perms::none);
    mine(tree / "shared2/project/a2.txt", moved);
    if (runner == 0) stay[tree / "shared2/files/t2.txt"] = "trashed";
    // B3's home and trash lie past PATH_MAX, its Trash linked to a folder of its own there.
    const fs::path deep = enter_deep_chain(tree / "deep");
    const int b3 = account(3, deep / "b3");
    shared("shared3", b3, "t3.txt");
    trash_link("b3", b3, "../../../shared3");
    mine("shared3/project/a3.txt", deep_moved);
    deep_stay["shared3/files/t3.txt"] = "trashed";
    ASSERT_EQ(::chdir("/"), 0);
    // B4's Trash link is swapped between a folder of its own and nowhere while the batch runs.
    shared(tree / "shared4", b4, nullptr);
    trash_link(tree / "b4", b4, tree / "nowhere");
    mine(tree / "shared4/project/a4.txt", moved);
    // An administrator has mounted a folder of the running user's in B5's home, and B5 links its
    // Trash to it; that folder holds a folder named files/ of the running user's.
    mine(tree / "afolder5/a5.txt", moved);
    mine(tree / "afolder5/files/f5.txt", moved);
    mine(tree / "afolder5/m5.txt", moved);
    mine(tree / "afolder5/files/g5.txt", moved);
    fs::create_directories(tree / "b5/mnt");
    bind(tree / "afolder5", tree / "b5/mnt");
    trash_link(tree / "b5", b5, tree / "b5/mnt");
    // B6 links its Trash to its home, where a folder of the running user's is mounted over its
    // files/; its own info/ beside it holds what it trashed.
    mine(tree / "afolder6/a6.txt", moved);
    mine(tree / "afolder6/m6.txt", moved);
    shared(tree / "b6", b6, "t6.txt");
    bind(tree / "afolder6", tree / "b6/files");
    trash_link(tree / "b6", b6, tree / "b6");
    stay[tree / "b6/info/t6.txt.trashinfo"] = "[Trash Info]\nPath=/x\n";
    // B7's trash is a mount, taken away once the batch has moved its first file.
    shared(tree / "b7store", b7, "t7.txt");
    fs::create_directories(tree / "b7/.local/share/Trash");
    bind(tree / "b7store", tree / "b7/.local/share/Trash");
    for (int i = 0; i < 10; ++i) mine(tree / "plain" / ("p" + std::to_string(i) + ".txt"), moved);
    // The running user's own trash is linked to a folder B8 owns; files/ and info/ are the
    // running user's, and hold a file trashed before.
    shared(tree / "b8own", b8, "old.txt");
    for (const fs::path& p : {tree / "b8own/files", tree / "b8own/info"}) give(p, runner, fs::perms::owner_all);
    for (const fs::path& p : {tree / "b8own/files/old.txt", tree / "b8own/info/old.txt.trashinfo"}) give(p, runner);
    stay[tree / "b8own/files/old.txt"] = "trashed";
    stay[tree / "b8own/info/old.txt.trashinfo"] = "[Trash Info]\nPath=/x\n";
    fs::create_directories(home / ".local/share");
    fs::create_directory_symlink(tree / "b8own", home / ".local/share/Trash");
    for (const fs::path& p : {home, home / ".local", home / ".local/share"}) give(p, runner);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);

    write_user_database(base / "passwd", accounts);
    bind(base / "passwd", "/etc/passwd");
    const RootProcess swapper = root_process([] {}, [&](int end) {
        const fs::path link = tree / "b4/.local/share/Trash", next = tree / "b4/.local/share/next";
        while (!readable(end)) {
            for (const fs::path& to : {tree / "shared4", tree / "nowhere"}) {
                if (::symlink(to.c_str(), next.c_str()) == 0) ::rename(next.c_str(), link.c_str());
            }
        }
    });
    int watch = -1;
    const RootProcess detacher = root_process(
        [&] {
            watch = ::inotify_init1(IN_CLOEXEC);
            ::inotify_add_watch(watch, (tree / "b8own/info").c_str(), IN_CREATE);
        },
        [&](int end) {
            struct pollfd wait[2] = {{watch, POLLIN, 0}, {end, POLLIN, 0}};
            if (::poll(wait, 2, -1) > 0 && (wait[0].revents & POLLIN)) ::umount2((tree / "b7/.local/share/Trash").c_str(), MNT_DETACH);
        });
    become(runner);
    if (::testing::Test::HasFatalFailure()) return;

    auto s = scan(tree);
    // The files a mount shows are asked for where it shows them.
    const std::map<fs::path, fs::path> shown = {{tree / "afolder5/m5.txt", tree / "b5/mnt/m5.txt"},
                                                {tree / "afolder5/files/g5.txt", tree / "b5/mnt/files/g5.txt"},
                                                {tree / "afolder6/m6.txt", tree / "b6/files/m6.txt"}};
    std::vector<fs::path> first, through_mounts;
    for (const auto& [p, content] : moved) (shown.count(p) ? through_mounts : first).push_back(shown.count(p) ? shown.at(p) : p);
    for (const auto& [p, content] : deep_moved) first.push_back(deep / p);
    std::vector<fs::path> refused = keys(stay);
    for (const auto& [p, content] : deep_stay) refused.push_back(deep / p);
    // The first file moved comes after every refusal: B7's mount goes while the rest move.
    std::rotate(first.begin(), std::find(first.begin(), first.end(), tree / "plain/p0.txt"), first.end());
    swapper.start();
    detacher.start();
    recycle_expecting(*s, refused, first);
    swapper.end();
    detacher.end();
    recycle_expecting(*scan(tree / "b5/mnt"), {}, {tree / "b5/mnt/m5.txt", tree / "b5/mnt/files/g5.txt"});
    recycle_expecting(*scan(tree / "b6/files"), {}, {tree / "b6/files/m6.txt"});

    std::map<fs::path, std::string> all = stay;
    for (const auto& [p, content] : moved) all[shown.count(p) ? shown.at(p) : p] = content;
    each_in_place_or_trashed(all, {tree / "b8own"});
    for (const auto& [p, content] : stay) EXPECT_EQ(read_all(p), content) << p;
    enter_deep_chain(tree / "deep");
    for (const auto& [p, content] : deep_stay) EXPECT_EQ(read_all(p), content) << p;
    for (const auto& [p, content] : deep_moved) EXPECT_FALSE(fs::exists(p)) << p;
    ASSERT_EQ(::chdir("/"), 0);
}

TEST(AccountTrashes, OtherAccountsNeitherGuardNorHoldUpWhatIsNotTheirsAsRoot) {
    isolated([](const fs::path& base) { other_accounts_case(base, 0); });
}

TEST(AccountTrashes, OtherAccountsNeitherGuardNorHoldUpWhatIsNotTheirsAsAnAccount) {
    isolated([](const fs::path& base) { other_accounts_case(base, kRunner); });
}

// Another account's trash on a file system whose server never answers: the ordinary files of a
// batch never wait for it, and a file below a folder of that account's that bears a layout name
// waits for its lookup only so long, once a batch, and then moves.
TEST(AccountTrashes, TrashThatNeverAnswersHoldsNothingUp) {
    isolated([](const fs::path& base) {
        const fs::path tree = base / "tree", fuse = base / "fuse", other = base / "b9home";
        write_user_database(base / "passwd", {{"qvb9", 6109, other}});
        bind(base / "passwd", "/etc/passwd");
        const int device = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
        if (device < 0) skip_case(std::string("no /dev/fuse: ") + std::strerror(errno));
        fs::create_directories(fuse);
        const std::string options = "fd=" + std::to_string(device) + ",rootmode=40000,user_id=0,group_id=0,allow_other";
        if (::mount("qvnever", fuse.c_str(), "fuse.qvnever", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
            skip_case(std::string("FUSE cannot be mounted here: ") + std::strerror(errno));
        }
        fs::create_directories(other);
        fs::create_directory_symlink(fuse / "dot-local", other / ".local");
        std::map<fs::path, std::string> files;
        for (const char* name : {"plain/p1.txt", "plain/p2.txt", "b9files/files/q1.txt", "b9files/files/q2.txt"}) {
            files[tree / name] = name;
            write_file(tree / name, name);
        }
        give(tree / "b9files/files", 6109);
        if (::testing::Test::HasFatalFailure()) return;

        auto s = scan(tree);
        std::mutex mutex;
        std::condition_variable ended;
        bool done = false;
        std::thread batch([&] {
            recycle_expecting(*s, {}, keys(files));
            const std::lock_guard<std::mutex> hold(mutex);
            done = true;
            ended.notify_all();
        });
        {
            std::unique_lock<std::mutex> hold(mutex);
            // Far beyond any lookup's deadline: a batch still running then waits on the mount.
            if (!ended.wait_for(hold, std::chrono::seconds(60), [&] { return done; })) {
                ADD_FAILURE() << "the batch waits on another account's file system";
            }
        }
        ::close(device);  // ends the mount's requests, the given-up lookup's among them
        batch.join();
        each_in_place_or_trashed(files, {home_trash(base)});
    });
}

}  // namespace
