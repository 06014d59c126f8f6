// Recycling where mounts make one place reachable under several paths: each case runs in a child
// with a mount namespace of its own (bind mounts vanish with it) and a temporary HOME, so neither
// the machine's mounts nor its trash are touched.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/commands.hpp"
#include "commands/recycle.hpp"
#include "scanner/walk.hpp"
#include "system/trash_files.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quorvane;
using nlohmann::json;
using quorvane::testing::read_all;
using quorvane::testing::run;
using quorvane::testing::trashed_paths;
using quorvane::testing::write_file;

constexpr int kSkipped = 77;
constexpr const char* kProtected = "System files are protected";
constexpr const char* kLinked = "Linked or cloud-managed locations are not supported. Choose a local folder directly.";

void bind(const fs::path& from, const fs::path& to) {
    ASSERT_EQ(mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr), 0) << from << " on " << to << ": " << std::strerror(errno);
}

// The case runs in a child: its own mount namespace with nothing shared back, HOME and
// XDG_DATA_HOME in `base`/home. Its failures are printed there and fail the test here.
void isolated(const std::function<void(const fs::path& base)>& body) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace";
    char tmpl[] = "/tmp/qv-mounts-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const fs::path base = tmpl;
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            std::printf("no private mount namespace: %s\n", std::strerror(errno));
            std::fflush(nullptr);
            _exit(kSkipped);
        }
        fs::create_directories(base / "home" / ".local" / "share");
        setenv("HOME", (base / "home").c_str(), 1);
        setenv("XDG_DATA_HOME", (base / "home" / ".local" / "share").c_str(), 1);
        unsetenv("WINDIR");
        body(base);
        std::fflush(nullptr);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    std::error_code ec;
    fs::remove_all(base, ec);
    ASSERT_TRUE(WIFEXITED(status)) << "the case ended abnormally";
    if (WEXITSTATUS(status) == kSkipped) GTEST_SKIP() << "no private mount namespace";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the case failed (see its output above)";
}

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

// A folder of the home's file system mounted elsewhere is a mount of its own: its files go to the
// trash at that mount's top, where a rename can take them, and come back from there.
TEST(MountBoundary, BindMountOnTheHomeFileSystemUsesItsOwnTrash) {
    isolated([](const fs::path& base) {
        write_file(base / "src" / "f.txt", "bound");
        write_file(base / "home" / "plain" / "g.txt", "plain");
        const fs::path mounted = base / "home" / "bound";
        fs::create_directories(mounted);
        bind(base / "src", mounted);
        if (::testing::Test::HasFatalFailure()) return;

        auto s = scan(mounted);
        const auto f = id_of(*s, mounted / "f.txt");
        const json r = recycle(*s, {f});
        EXPECT_EQ(r["failed"], json::array());
        EXPECT_EQ(r["recycled"], json::array({f}));
        const fs::path topdir = mounted / own_topdir_trash();
        EXPECT_EQ(read_all(topdir / "files" / "f.txt"), "bound");
        const std::string info = read_all(topdir / "info" / "f.txt.trashinfo");
        EXPECT_NE(info.find("\nPath=" + (mounted / "f.txt").string() + "\n"), std::string::npos) << info;
        EXPECT_FALSE(fs::exists(home_trash(base) / "files" / "f.txt"));

        // A file on the home trash's own mount still goes there.
        auto p = scan(base / "home" / "plain");
        const auto g = id_of(*p, base / "home" / "plain" / "g.txt");
        EXPECT_EQ(recycle(*p, {g})["recycled"], json::array({g}));
        EXPECT_EQ(read_all(home_trash(base) / "files" / "g.txt"), "plain");
        each_in_place_or_trashed({{mounted / "f.txt", "bound"}, {base / "home" / "plain" / "g.txt", "plain"}},
                                 {topdir, home_trash(base)});

        // GIO keeps one trash per device and looks for it at the device's first mount, so it may
        // not see a trash at the top of a bind mount; where it does, it brings the file back.
        if (!run("command -v gio && command -v dbus-run-session")) {
            std::cout << "gio is not at hand: restoring not tried\n";
            return;
        }
        const std::optional<std::string> listed = run("dbus-run-session -- gio trash --list");
        ASSERT_TRUE(listed);
        std::string item;
        std::istringstream lines(*listed);
        for (std::string line; std::getline(lines, line);) {
            const std::size_t tab = line.find('\t');
            if (tab != std::string::npos && line.substr(tab + 1) == (mounted / "f.txt").string()) item = line.substr(0, tab);
        }
        if (item.empty()) {
            std::cout << "gio does not list the trash at the bind mount's top: restoring not tried\n";
            return;
        }
        ASSERT_TRUE(run("dbus-run-session -- gio trash --restore '" + item + "'")) << item;
        EXPECT_EQ(read_all(mounted / "f.txt"), "bound");
        EXPECT_FALSE(fs::exists(topdir / "files" / "f.txt"));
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
TEST(MountBoundary, EveryUsersTrashIsRefused) {
    isolated([](const fs::path& base) {
        const fs::path tree = base / "tree";
        const fs::path other = tree / "other", third = tree / "third", store = tree / "store", vol = tree / "vol";
        // Accounts of our own: a copy of the user database mounted over the real one.
        std::string passwd = read_all("/etc/passwd");
        if (!passwd.empty() && passwd.back() != '\n') passwd += '\n';
        passwd += "qvother:x:4242:4242::" + other.string() + ":/usr/sbin/nologin\n";
        passwd += "qvthird:x:4343:4343::" + third.string() + ":/usr/sbin/nologin\n";
        write_file(base / "passwd", passwd);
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
        fs::create_directories(third / ".local/share/Trash");
        bind(store, third / ".local/share/Trash");
        fs::create_directories(base / "volume");
        bind(vol, base / "volume");
        if (::testing::Test::HasFatalFailure()) return;

        auto s = scan(tree);
        std::vector<std::size_t> ids;
        json expected_failed = json::array(), expected_moved = json::array();
        for (const auto& [p, content] : trash_entries) {
            ids.push_back(id_of(*s, p));
            expected_failed.push_back({ids.back(), kProtected});
        }
        for (const auto& [p, content] : plain) {
            ids.push_back(id_of(*s, p));
            expected_moved.push_back(ids.back());
        }
        const json r = recycle(*s, ids);
        EXPECT_EQ(r["failed"], expected_failed);
        EXPECT_EQ(r["recycled"], expected_moved);
        for (const auto& [p, content] : trash_entries) EXPECT_EQ(read_all(p), content) << p;
        std::map<fs::path, std::string> all = trash_entries;
        all.insert(plain.begin(), plain.end());
        each_in_place_or_trashed(all, {home_trash(base)});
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

}  // namespace
