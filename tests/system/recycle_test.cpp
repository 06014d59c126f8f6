// Recycling on real temporary folders into a trash under a temporary HOME: what moves, what is
// refused, what stays on disk, and how the scan's tree is brought up to date.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <sys/socket.h>
#include <sys/sysmacros.h>
#include <sys/un.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <thread>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/commands.hpp"
#include "commands/recycle.hpp"
#include "platform/linux/linux_fs.hpp"
#include "scanner/walk.hpp"
#include "system/trash_files.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quorvane;
using nlohmann::json;
using quorvane::testing::info_path;
using quorvane::testing::read_all;
using quorvane::testing::run;
using quorvane::testing::write_file;

constexpr const char* kNotOrdinary = "Only ordinary, fully scanned files can be recycled";
constexpr const char* kChanged = "File changed since the scan. Scan again before recycling.";

fs::path g_home;

// The trash writer (and gio, where the tests run it) find the trash through HOME and
// XDG_DATA_HOME: both point into a temporary folder before any test runs, so the real trash is
// never touched.
class TrashHome : public ::testing::Environment {
public:
    void SetUp() override {
        char tmpl[] = "/tmp/qv-recycle-home-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        g_home = tmpl;
        setenv("HOME", tmpl, 1);
        setenv("XDG_DATA_HOME", (g_home / "data").c_str(), 1);
        unsetenv("WINDIR");
    }
    void TearDown() override { fs::remove_all(g_home); }
};
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new TrashHome);

fs::path trash_files() { return g_home / "data" / "Trash" / "files"; }
fs::path trash_info() { return g_home / "data" / "Trash" / "info"; }

// Every info file of the home trash: the name in files/ and the decoded Path=.
std::map<std::string, std::string> trashed_paths() { return quorvane::testing::trashed_paths(g_home / "data" / "Trash"); }

// GIO's own view of the trash, where gio and a file-system daemon for trash:// are at hand.
bool gio_trash_available() {
    static const bool available = run("command -v gio && command -v dbus-run-session").has_value() &&
                                  run("dbus-run-session -- gio trash --list").has_value();
    return available;
}

void set_mtime(const fs::path& p, const struct timespec& t) {
    const struct timespec times[2] = {t, t};
    ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

struct timespec mtime_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(lstat(p.c_str(), &st), 0);
    return st.st_mtim;
}

class Recycle : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/qv-recycle-tree-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        struct stat home {}, tree {};
        ASSERT_EQ(stat(g_home.c_str(), &home), 0);
        ASSERT_EQ(stat(root_.c_str(), &tree), 0);
        ASSERT_EQ(home.st_dev, tree.st_dev) << "the tree must share the temporary home's file system";
    }
    void TearDown() override {
        unsetenv("WINDIR");
        fs::remove_all(root_);
        fs::remove_all(g_home / "data");
    }

    // Scans the tree (the walk itself, on this thread) and makes it the current scan.
    void scan() {
        auto s = std::make_shared<ScanState>();
        s->id = ++app_.next_scan_id;
        s->items.reset_root(root_.native(), root_.filename().string(), 0);
        run_scan(s);
        ASSERT_NE(s->phase, ScanPhase::scanning);
        app_.current = s;
        scan_ = s;
    }

    std::uint64_t id(const fs::path& p) {
        std::lock_guard<FaultMutex> hold(scan_->lock);
        for (std::uint64_t i = 0; i < scan_->items.size(); ++i) {
            if (scan_->items.os_path(i) == p.native()) return i;
        }
        ADD_FAILURE() << "not scanned: " << p;
        return 0;
    }
    std::string item_path(std::uint64_t i) {
        std::lock_guard<FaultMutex> hold(scan_->lock);
        return scan_->items.os_path(i);
    }
    ScanItem item(std::uint64_t i) {
        std::lock_guard<FaultMutex> hold(scan_->lock);
        return item_summary(*scan_, i);
    }
    std::vector<std::uint64_t> children(std::uint64_t folder) {
        std::lock_guard<FaultMutex> hold(scan_->lock);
        return scan_->items.children(folder);
    }

    json recycle(const std::vector<std::size_t>& ids) {
        const Answer a = recycle_items(scan_->id, ids, app_);
        EXPECT_TRUE(a.ok) << a.text;
        return a.ok ? json::parse(a.text) : json();
    }

    fs::path root_;
    AppState app_;
    std::shared_ptr<ScanState> scan_;
};

TEST_F(Recycle, MovedFileIsBookedUpToTheRoot) {
    write_file(root_ / "a" / "b" / "f.bin", std::string(10000, 'x'));
    write_file(root_ / "a" / "g.bin", "keep");
    write_file(root_ / "top.txt", "top");
    scan();
    const auto f = id(root_ / "a" / "b" / "f.bin"), g = id(root_ / "a" / "g.bin");
    const auto b = id(root_ / "a" / "b"), a = id(root_ / "a");
    const ScanItem before_f = item(f), before_b = item(b), before_a = item(a), before_root = item(0);
    ASSERT_EQ(before_f.logical, 10000u);
    ASSERT_GT(before_f.allocated, 0u);
    std::uint64_t visited;
    {
        std::lock_guard<FaultMutex> hold(scan_->lock);
        visited = scan_->visited;
        scan_->drive.reset();
    }

    const Answer answer = recycle_items(scan_->id, {f}, app_);
    ASSERT_TRUE(answer.ok) << answer.text;
    const std::string prefix = R"({"recycled":[)" + std::to_string(f) + R"(],"failed":[],"bytesMoved":10000,"freeSpaceChange":)";
    ASSERT_EQ(answer.text.substr(0, prefix.size()), prefix);
    EXPECT_TRUE(json::parse(answer.text)["freeSpaceChange"].is_number_integer());

    // On disk: gone from its folder, in the trash with its content and its origin, in folders
    // made for the user alone.
    for (const char* folder : {"", "files", "info"}) {
        EXPECT_EQ(fs::status(g_home / "data" / "Trash" / folder).permissions() & fs::perms::all, fs::perms::owner_all) << folder;
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "a" / "b" / "f.bin")));
    EXPECT_EQ(read_all(trash_files() / "f.bin"), std::string(10000, 'x'));
    EXPECT_NE(read_all(trash_info() / "f.bin.trashinfo").find("Path=" + (root_ / "a" / "b" / "f.bin").string() + "\n"),
              std::string::npos);
    EXPECT_TRUE(fs::exists(root_ / "a" / "g.bin"));

    const ScanItem moved = item(f);
    EXPECT_EQ(moved.note, std::optional<std::string>("Moved to Trash"));
    EXPECT_EQ(moved.logical, 0u);
    EXPECT_EQ(moved.allocated, 0u);
    EXPECT_EQ(moved.files, 1u);
    EXPECT_EQ(moved.parent, std::optional<std::uint64_t>(b));
    for (const auto& [folder, was] : {std::pair{b, before_b}, std::pair{a, before_a}, std::pair{std::uint64_t{0}, before_root}}) {
        const ScanItem now = item(folder);
        EXPECT_EQ(now.logical, was.logical - before_f.logical) << folder;
        EXPECT_EQ(now.allocated, was.allocated - before_f.allocated) << folder;
        EXPECT_EQ(now.files, was.files - 1) << folder;
    }
    EXPECT_TRUE(children(b).empty());
    EXPECT_EQ(children(a).size(), 2u);
    {
        std::lock_guard<FaultMutex> hold(scan_->lock);
        EXPECT_EQ(scan_->visited, visited - 1);
        EXPECT_FALSE(scan_->recycling);
        ASSERT_TRUE(scan_->drive.has_value());  // renewed by the batch
        EXPECT_EQ(scan_->drive->path, root_.string());
        EXPECT_GT(scan_->drive->total, 0u);
    }

    // A moved file is refused from then on; its neighbour still moves.
    const json again = recycle({f, g});
    EXPECT_EQ(again["failed"], json::parse("[[" + std::to_string(f) + ",\"" + kNotOrdinary + "\"]]"));
    EXPECT_EQ(again["recycled"], json::array({g}));
    EXPECT_EQ(again["bytesMoved"], 4);
}

TEST_F(Recycle, HardLinkHandsItsStorageOver) {
    write_file(root_ / "one" / "p1.bin", std::string(9000, 'h'));
    fs::create_directories(root_ / "two");
    fs::create_hard_link(root_ / "one" / "p1.bin", root_ / "two" / "p2.bin");
    scan();
    // The walk counts the storage at whichever path it met first.
    auto counted = id(root_ / "one" / "p1.bin"), twin = id(root_ / "two" / "p2.bin");
    if (item(counted).note) std::swap(counted, twin);
    const std::uint64_t allocated = item(counted).allocated;
    ASSERT_GT(allocated, 0u);
    ASSERT_EQ(item(twin).allocated, 0u);
    ASSERT_TRUE(item(twin).note && item(twin).note->starts_with("Hard link"));
    const auto counted_dir = *item(counted).parent, twin_dir = *item(twin).parent;
    const ScanItem root_before = item(0);

    EXPECT_EQ(recycle({counted})["recycled"], json::array({counted}));
    const ScanItem heir = item(twin);
    EXPECT_EQ(heir.allocated, allocated);
    EXPECT_EQ(heir.note, std::nullopt);
    EXPECT_EQ(heir.logical, 9000u);
    EXPECT_EQ(item(counted_dir).allocated, 0u);
    EXPECT_EQ(item(twin_dir).allocated, allocated);
    EXPECT_EQ(item(0).allocated, root_before.allocated);  // the storage is still on disk
    EXPECT_EQ(item(0).logical, root_before.logical - 9000);

    // The heir moves like any file; no twin is left to take over.
    EXPECT_EQ(recycle({twin})["recycled"], json::array({twin}));
    EXPECT_EQ(item(twin_dir).allocated, 0u);
    EXPECT_EQ(item(0).allocated, root_before.allocated - allocated);
    EXPECT_EQ(item(0).logical, 0u);
    EXPECT_EQ(read_all(trash_files() / "p1.bin"), std::string(9000, 'h'));
    EXPECT_EQ(read_all(trash_files() / "p2.bin"), std::string(9000, 'h'));
}

TEST_F(Recycle, ChangedFilesStayWhereTheyAre) {
    for (const char* name : {"grown", "touched", "replaced", "linked", "deleted", "allocated"}) write_file(root_ / name, "12345");
    scan();
    const auto grown = id(root_ / "grown"), touched = id(root_ / "touched"), replaced = id(root_ / "replaced");
    const auto linked = id(root_ / "linked"), deleted = id(root_ / "deleted"), reallocated = id(root_ / "allocated");

    std::ofstream(root_ / "grown", std::ios::app) << "6";
    set_mtime(root_ / "grown", mtime_of(root_ / "grown"));
    struct timespec t = mtime_of(root_ / "touched");
    t.tv_sec -= 100;
    set_mtime(root_ / "touched", t);
    // Same size and time, another file.
    const struct timespec replaced_time = mtime_of(root_ / "replaced");
    write_file(root_ / "replacement", "abcde");
    set_mtime(root_ / "replacement", replaced_time);
    fs::rename(root_ / "replacement", root_ / "replaced");
    fs::remove(root_ / "linked");
    fs::create_symlink(root_ / "grown", root_ / "linked");
    fs::remove(root_ / "deleted");
    // Only the allocation changes: the file still moves.
    const struct timespec allocated_time = mtime_of(root_ / "allocated");
    {
        const int fd = open((root_ / "allocated").c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, 1 << 20), 0);
        close(fd);
    }
    set_mtime(root_ / "allocated", allocated_time);

    const json r = recycle({grown, touched, replaced, linked, deleted, reallocated});
    const json expected_failed = {
        {grown, kChanged},
        {touched, kChanged},
        {replaced, kChanged},
        {linked, "Linked or cloud-managed locations are not supported. Choose a local folder directly."},
        {deleted, "A parent location is no longer accessible"},
    };
    EXPECT_EQ(r["failed"], expected_failed);
    EXPECT_EQ(r["recycled"], json::array({reallocated}));
    EXPECT_EQ(r["bytesMoved"], 5);
    EXPECT_EQ(read_all(root_ / "grown"), "123456");
    EXPECT_EQ(read_all(root_ / "replaced"), "abcde");
    EXPECT_TRUE(fs::is_symlink(root_ / "linked"));
    EXPECT_TRUE(fs::exists(root_ / "touched"));
    EXPECT_FALSE(fs::exists(root_ / "allocated"));
    std::vector<std::string> trashed;
    for (const auto& e : fs::directory_iterator(trash_files())) trashed.push_back(e.path().filename().string());
    EXPECT_EQ(trashed, std::vector<std::string>{"allocated"});
    // Refused files keep their records.
    EXPECT_EQ(item(grown).logical, 5u);
    EXPECT_EQ(item(grown).note, std::nullopt);
}

// The system's own folders, reached directly or through the links into /usr, are refused before
// anything else is asked of them; WINDIR means nothing here.
TEST_F(Recycle, SystemFoldersAreProtected) {
    write_file(root_ / "sys" / "a.dll", "a");
    scan();
    const auto a = id(root_ / "sys" / "a.dll");
    setenv("WINDIR", (root_ / "sys").c_str(), 1);
    EXPECT_EQ(recycle({a})["recycled"], json::array({a}));

    // A scan of "/" holding real system files. Their recorded times are wrong on purpose: should
    // the protection fail, the file is refused as changed and still not moved.
    AppState app;
    auto s = std::make_shared<ScanState>();
    s->id = ++app.next_scan_id;
    s->items.reset_root("/", "/", 0);
    s->phase = ScanPhase::complete;
    std::vector<std::pair<std::size_t, fs::path>> files;
    // /lib64 and /sbin: the links into /usr themselves, where the system has them.
    for (const char* p : {"/etc/passwd", "/usr/bin/env", "/bin/sh", "/lib64", "/sbin"}) {
        const fs::path path(p);
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(path, ec)) || fs::is_directory(fs::symlink_status(path))) continue;
        std::uint64_t parent = 0;
        if (path.parent_path() != "/") {
            NewItem folder;
            const std::string top = path.parent_path().filename().string();
            folder.name = top;
            folder.directory = true;
            parent = s->items.add(folder);
        }
        NewItem file;
        file.parent = parent;
        const std::string name = path.filename().string();
        file.name = name;
        file.files = 1;
        file.logical = fs::file_size(path, ec);
        file.modified = 1;
        if (auto alloc = query_allocation(path.native()); std::holds_alternative<AllocationInfo>(alloc)) {
            file.identity = std::get<AllocationInfo>(alloc).identity;
        }
        files.emplace_back(s->items.add(file), path);
    }
    ASSERT_FALSE(files.empty());
    app.current = s;
    std::vector<std::size_t> ids;
    json expected = json::array();
    for (const auto& [i, path] : files) {
        ids.push_back(i);
        expected.push_back({i, "System files are protected"});
    }
    const Answer answer = recycle_items(s->id, ids, app);
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(json::parse(answer.text)["failed"], expected);
    for (const auto& [i, path] : files) EXPECT_TRUE(fs::exists(path)) << path;
}

TEST_F(Recycle, OnlyOrdinaryScannedFilesAndEachIdOnce) {
    write_file(root_ / "d" / "f.txt", "f");
    fs::create_symlink(root_ / "d" / "f.txt", root_ / "link");
    scan();
    const auto folder = id(root_ / "d"), file = id(root_ / "d" / "f.txt"), link = id(root_ / "link");
    ASSERT_EQ(item(link).note, std::optional<std::string>("Skipped link or cloud placeholder"));
    const std::size_t huge = static_cast<std::size_t>(-1);

    const json r = recycle({0, folder, link, huge, file, file, huge});
    const json expected_failed = {{0, kNotOrdinary}, {folder, kNotOrdinary}, {link, kNotOrdinary}, {huge, "Unknown file"}};
    EXPECT_EQ(r["failed"], expected_failed);
    EXPECT_EQ(r["recycled"], json::array({file}));
    EXPECT_TRUE(fs::is_symlink(root_ / "link"));
    EXPECT_TRUE(fs::is_directory(root_ / "d"));
}

TEST_F(Recycle, BatchSizeAndBusyScan) {
    write_file(root_ / "f.txt", "f");
    scan();
    const auto f = id(root_ / "f.txt");
    const std::string size_text = "Review between 1 and 100 files at a time";
    // Checked before the lookup: even another scan's id gets the size text.
    EXPECT_EQ(recycle_items(999, {}, app_).text, size_text);
    EXPECT_EQ(recycle_items(999, std::vector<std::size_t>(101, f), app_).text, size_text);

    for (const bool scanning : {true, false}) {
        {
            std::lock_guard<FaultMutex> hold(scan_->lock);
            scan_->phase = scanning ? ScanPhase::scanning : ScanPhase::complete;
            scan_->recycling = !scanning;
        }
        const Answer busy = recycle_items(scan_->id, {f}, app_);
        EXPECT_FALSE(busy.ok);
        EXPECT_EQ(busy.text, "Wait for the current operation to finish");
    }
    {
        std::lock_guard<FaultMutex> hold(scan_->lock);
        scan_->phase = ScanPhase::cancelled;
        scan_->recycling = false;
    }
    EXPECT_TRUE(fs::exists(root_ / "f.txt"));
    // A cancelled scan may be recycled; 100 copies of one id are one file.
    const json r = recycle(std::vector<std::size_t>(100, f));
    EXPECT_EQ(r["recycled"], json::array({f}));
    EXPECT_EQ(r["failed"], json::array());
    std::lock_guard<FaultMutex> hold(scan_->lock);
    EXPECT_FALSE(scan_->recycling);
}

// The info files say where each file was, under names that never collide, for names of any
// length and bytes of any kind; GIO's own reader finds and restores every one.
TEST_F(Recycle, InfoFilesRestoreEveryFileWhereItWas) {
    const std::string longest(NAME_MAX - 4, 'n');
    const std::vector<fs::path> paths = {
        root_ / "a" / "dup.txt",
        root_ / "b" / "dup.txt",
        root_ / "with space & 100%.txt",
        root_ / "Ärger",
        root_ / (longest + ".bin"),                 // exactly NAME_MAX
        root_ / std::string(240, 'g'),              // GLib's empty info files began here
        root_ / std::string("bad\xff" "byte"),
    };
    for (std::size_t i = 0; i < paths.size(); ++i) write_file(paths[i], "content " + std::to_string(i));
    // A name taken by an older entry, and a stale size line for the name the next one gets.
    fs::create_directories(trash_files());
    fs::create_directories(trash_info());
    write_file(trash_info() / "dup.txt.trashinfo", "[Trash Info]\nPath=/elsewhere/dup.txt\nDeletionDate=2020-01-01T00:00:00\n");
    write_file(trash_files() / "dup.txt", "older");
    write_file(g_home / "data" / "Trash" / "directorysizes", "4096 1577836800 dup.2.txt\n8192 1577836800 other\n");
    scan();
    std::vector<std::size_t> ids;
    for (const auto& p : paths) ids.push_back(id(p));

    const json r = recycle(ids);
    EXPECT_EQ(r["failed"], json::array());
    ASSERT_EQ(r["recycled"].size(), paths.size());
    const std::map<std::string, std::string> trashed = trashed_paths();
    std::map<std::string, std::string> by_path;
    for (const auto& [name, origin] : trashed) {
        EXPECT_LE(name.size() + std::string(".trashinfo").size(), std::size_t{NAME_MAX});
        EXPECT_TRUE(fs::exists(trash_files() / name)) << name;
        by_path[origin] = name;
    }
    EXPECT_EQ(read_all(trash_files() / "dup.txt"), "older");
    for (std::size_t i = 0; i < paths.size(); ++i) {
        ASSERT_EQ(by_path.count(paths[i].string()), 1u) << paths[i];
        EXPECT_EQ(read_all(trash_files() / by_path[paths[i].string()]), "content " + std::to_string(i)) << paths[i];
    }
    const std::string info = read_all(trash_info() / (by_path[paths[2].string()] + ".trashinfo"));
    EXPECT_TRUE(std::regex_match(info, std::regex("\\[Trash Info\\]\nPath=" + root_.string() +
                                                  "/with%20space%20%26%20100%25\\.txt\nDeletionDate=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\n")))
        << info;
    // The size line named the new entry's name, which is a file: it goes; the other stays.
    EXPECT_EQ(by_path[paths[0].string()], "dup.2.txt");
    EXPECT_EQ(read_all(g_home / "data" / "Trash" / "directorysizes"), "8192 1577836800 other\n");

    if (!gio_trash_available()) GTEST_SKIP() << "gio cannot read trash:// here";
    const std::optional<std::string> listed = run("dbus-run-session -- gio trash --list");
    ASSERT_TRUE(listed);
    std::vector<std::string> uris;
    std::istringstream lines(*listed);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos || line.substr(tab + 1) == "/elsewhere/dup.txt") continue;
        uris.push_back(line.substr(0, tab));
    }
    EXPECT_EQ(uris.size(), paths.size()) << *listed;
    // gio restores to the path as it displays it, so names beyond ASCII come back escaped (so do
    // those that gio moved itself); the ASCII ones show where the info files send them.
    std::string restore = "dbus-run-session -- sh -c '";
    for (const auto& uri : uris) {
        if (uri.find('%') == std::string::npos || uri.find("%20") != std::string::npos) restore += "gio trash --restore \"" + uri + "\" && ";
    }
    ASSERT_TRUE(run(restore + "true'")) << restore;
    for (const std::size_t i : {0, 1, 2, 4, 5}) EXPECT_EQ(read_all(paths[i]), "content " + std::to_string(i)) << paths[i];
}

// A file deeper than PATH_MAX moves like any other; its info file holds the whole path.
TEST_F(Recycle, FileBeyondPathMaxMoves) {
    const std::string level(200, 'd');
    int fd = open(root_.c_str(), O_PATH | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    std::string path = root_.string();
    while (path.size() < 2 * PATH_MAX) {
        ASSERT_EQ(mkdirat(fd, level.c_str(), 0755), 0);
        const int next = openat(fd, level.c_str(), O_PATH | O_DIRECTORY);
        close(fd);
        ASSERT_GE(next, 0);
        fd = next;
        path += "/" + level;
    }
    const int file = openat(fd, "deep.txt", O_WRONLY | O_CREAT, 0644);
    close(fd);
    ASSERT_GE(file, 0);
    ASSERT_EQ(write(file, "deep", 4), 4);
    close(file);
    path += "/deep.txt";
    scan();
    std::size_t deep = 0;
    {
        std::lock_guard<FaultMutex> hold(scan_->lock);
        for (std::uint64_t i = 0; i < scan_->items.size(); ++i) {
            if (scan_->items.os_path(i) == path) deep = i;
        }
    }
    ASSERT_NE(deep, 0u);

    EXPECT_EQ(recycle({deep})["recycled"], json::array({deep}));
    EXPECT_EQ(read_all(trash_files() / "deep.txt"), "deep");
    EXPECT_EQ(info_path(trash_info() / "deep.txt.trashinfo"), path);
    ASSERT_EQ(std::system(("rm -rf '" + (root_ / level).string() + "'").c_str()), 0);
}

// A failure for length names the file by its last name, not by a path of thousands of bytes.
TEST_F(Recycle, LengthFailureNamesTheFile) {
    write_file(root_ / "plain.txt", "p");
    scan();
    const auto plain = id(root_ / "plain.txt");
    std::string data = root_.string();
    while (data.size() <= PATH_MAX) data += "/" + std::string(200, 'x');
    const std::string saved = std::getenv("XDG_DATA_HOME");
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    const json r = recycle({plain});
    setenv("XDG_DATA_HOME", saved.c_str(), 1);
    EXPECT_EQ(r["failed"], json::parse("[[" + std::to_string(plain) + ",\"plain.txt: File name too long (os error 36)\"]]"));
    EXPECT_EQ(read_all(root_ / "plain.txt"), "p");
}

// FIFOs, sockets and device nodes are no files: the scan lists them, recycling leaves them.
TEST_F(Recycle, OnlyRegularFilesMove) {
    write_file(root_ / "plain", "p");
    ASSERT_EQ(mkfifo((root_ / "fifo").c_str(), 0644), 0);
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socket_path = (root_ / "socket").string();
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socket_path.c_str());
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    std::vector<fs::path> specials = {root_ / "fifo", root_ / "socket"};
    if (mknod((root_ / "null").c_str(), S_IFCHR | 0644, makedev(1, 3)) == 0) specials.push_back(root_ / "null");
    scan();
    std::vector<std::size_t> ids;
    json expected = json::array();
    for (const auto& p : specials) {
        ids.push_back(id(p));
        expected.push_back({ids.back(), kNotOrdinary});
    }
    ids.push_back(id(root_ / "plain"));
    const json r = recycle(ids);
    close(sock);
    EXPECT_EQ(r["failed"], expected);
    EXPECT_EQ(r["recycled"], json::array({ids.back()}));
    for (const auto& p : specials) EXPECT_TRUE(fs::exists(fs::symlink_status(p))) << p;
}

// Files inside a trash are never recycled again: that would orphan their info files.
TEST_F(Recycle, TrashFoldersAreProtected) {
    write_file(root_ / "data" / "Trash" / "files" / "old.txt", "old");
    write_file(root_ / "keep.txt", "k");
    const std::string saved = std::getenv("XDG_DATA_HOME");
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    scan();
    const auto old = id(root_ / "data" / "Trash" / "files" / "old.txt"), keep = id(root_ / "keep.txt");
    const json r = recycle({old, keep});
    setenv("XDG_DATA_HOME", saved.c_str(), 1);
    EXPECT_EQ(r["failed"], json::parse("[[" + std::to_string(old) + ",\"System files are protected\"]]"));
    EXPECT_EQ(r["recycled"], json::array({keep}));
    EXPECT_EQ(read_all(root_ / "data" / "Trash" / "files" / "old.txt"), "old");

    // A file system's own trash folders lie right at its top; a folder of that name elsewhere is
    // a folder like any other. /dev/shm is the top of a file system of its own.
    struct statfs sfs {};
    if (statfs("/dev/shm", &sfs) != 0 || sfs.f_type != TMPFS_MAGIC) GTEST_SKIP() << "no tmpfs at /dev/shm";
    const std::string uid = std::to_string(geteuid());
    EXPECT_TRUE(is_system_location("/dev/shm/.Trash-" + uid + "/files/x"));
    EXPECT_TRUE(is_system_location("/dev/shm/.Trash/" + uid + "/info/x.trashinfo"));
    EXPECT_FALSE(is_system_location("/dev/shm/qv-somewhere/.Trash-" + uid + "/files/x"));
    EXPECT_FALSE(is_system_location("/dev/shm/.Trashy/x"));
}

// A folder of the scan swapped for a link to an outside folder holding the same names, over and
// over while batches run: nothing outside ever moves, and every file reported moved is in the
// trash with its content and the path it was scanned at.
TEST_F(Recycle, SwappedFolderMovesNothingFromOutside) {
    constexpr std::size_t kFiles = 2000;
    char tmpl[] = "/tmp/qv-recycle-outside-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const fs::path outside = tmpl;
    const auto name = [](std::size_t i) { return "f" + std::to_string(i); };
    for (std::size_t i = 0; i < kFiles; ++i) {
        write_file(root_ / "sub" / name(i), "inside " + name(i));
        write_file(outside / name(i), "outside " + name(i));
    }
    fs::create_directory_symlink(outside, root_ / "swap");
    scan();
    std::vector<std::size_t> ids;
    for (std::size_t i = 0; i < kFiles; ++i) ids.push_back(id(root_ / "sub" / name(i)));

    std::atomic<bool> stop{false};
    std::atomic<std::size_t> swaps{0};
    std::thread swapper([&] {
        while (!stop.load()) {
            if (renameat2(AT_FDCWD, (root_ / "sub").c_str(), AT_FDCWD, (root_ / "swap").c_str(), RENAME_EXCHANGE) == 0) ++swaps;
        }
    });
    std::vector<std::uint64_t> moved;
    std::size_t refused = 0;
    for (std::size_t at = 0; at < ids.size(); at += kMaxRecycleBatch) {
        const std::vector<std::size_t> batch(ids.begin() + at, ids.begin() + std::min(ids.size(), at + kMaxRecycleBatch));
        const json r = recycle(batch);
        for (const auto& m : r["recycled"]) moved.push_back(m);
        refused += r["failed"].size();
    }
    stop = true;
    swapper.join();
    if (fs::is_symlink(root_ / "sub")) fs::rename(root_ / "sub", root_ / "link"), fs::rename(root_ / "swap", root_ / "sub");

    std::size_t outside_left = 0;
    for (std::size_t i = 0; i < kFiles; ++i) outside_left += read_all(outside / name(i)) == "outside " + name(i);
    const std::map<std::string, std::string> trashed = trashed_paths();
    std::map<std::string, std::string> content_by_origin;
    std::size_t outside_in_trash = 0;
    for (const auto& [entry, origin] : trashed) {
        const std::string content = read_all(trash_files() / entry);
        outside_in_trash += content.starts_with("outside");
        content_by_origin[origin] = content;
    }
    std::cout << "attempts " << kFiles << ", exchanges " << swaps.load() << ", moved " << moved.size() << ", refused "
              << refused << ", files moved from outside: " << kFiles - outside_left << "\n";
    EXPECT_GT(swaps.load(), 0u);
    EXPECT_EQ(moved.size() + refused, kFiles);
    EXPECT_EQ(outside_left, kFiles);
    EXPECT_EQ(outside_in_trash, 0u);
    EXPECT_EQ(trashed.size(), moved.size());
    for (const std::uint64_t m : moved) {
        const std::string path = item_path(m);
        const std::string file = path.substr(path.rfind('/') + 1);
        EXPECT_EQ(content_by_origin[path], "inside " + file) << path;
    }
    // What did not move is still inside, under one of the two names its folder went by.
    std::size_t inside_left = 0;
    for (std::size_t i = 0; i < kFiles; ++i) inside_left += fs::exists(root_ / "sub" / name(i));
    EXPECT_EQ(inside_left, refused);
    fs::remove_all(outside);
}

// The name held and checked may be given to another file before the move: that file goes back
// where it was, and no info file is left behind for it.
TEST(TrashLayer, AnotherFileUnderTheHeldNameStays) {
    char tmpl[] = "/tmp/qv-recycle-held-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const fs::path folder = tmpl;
    write_file(folder / "f.txt", "checked");
    write_file(folder / "other.txt", "other");
    const auto checked = std::get<AllocationInfo>(query_allocation((folder / "f.txt").native())).identity;
    auto held = hold_file((folder / "f.txt").native(), folder.native());
    ASSERT_TRUE(std::holds_alternative<HeldFileHandle>(held));
    fs::rename(folder / "other.txt", folder / "f.txt");

    const std::optional<TrashRefusal> refused = move_held_to_trash(*std::get<HeldFileHandle>(held), checked);
    ASSERT_TRUE(refused.has_value());
    EXPECT_TRUE(refused->replaced);
    EXPECT_EQ(read_all(folder / "f.txt"), "other");
    EXPECT_TRUE(trashed_paths().empty());
    EXPECT_TRUE(fs::is_empty(trash_files()));
    fs::remove_all(folder);
    fs::remove_all(g_home / "data");
}

TEST(TrashLayer, FoldersCompareByWholeNames) {
    const std::vector<OsString> folders = {"/usr", "/etc/"};
    const struct {
        const char* path;
        bool below;
    } cases[] = {{"/usr", true}, {"/usr/bin/ls", true}, {"/etc/x", true}, {"/usr2/x", false},
                 {"/usrlocal", false}, {"/etcetera/x", false}, {"/home/usr/x", false}, {"/", false}};
    for (const auto& c : cases) EXPECT_EQ(linux_fs::at_or_below(c.path, folders), c.below) << c.path;
    EXPECT_TRUE(linux_fs::at_or_below("/anything", {"/"}));
}

// A folder lies below a guarded one when any folder above it is that folder itself, whichever
// path it was opened by.
TEST(TrashLayer, FoldersAboveAreJudgedByIdentity) {
    char tmpl[] = "/tmp/qv-recycle-above-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const fs::path top = tmpl;
    fs::create_directories(top / "a" / "b" / "c" / "d");
    fs::create_directories(top / "x" / "b");
    fs::create_directory_symlink(top / "a" / "b" / "c", top / "alias");
    struct stat guarded {};
    ASSERT_EQ(stat((top / "a" / "b").c_str(), &guarded), 0);
    const std::vector<FileIdentity> folders = {FileIdentity{guarded.st_dev, guarded.st_ino}};
    const struct {
        fs::path open;
        bool below;
    } cases[] = {{top / "a" / "b", true}, {top / "a" / "b" / "c" / "d", true}, {top / "alias" / "d", true},
                 {top / "a", false},      {top / "x" / "b", false},            {"/", false}};
    for (const auto& c : cases) {
        const int fd = open(c.open.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd, 0) << c.open;
        const linux_fs::Protection p = linux_fs::at_or_below_by_identity(fd, folders);
        EXPECT_EQ(p.inside, c.below) << c.open;
        EXPECT_EQ(p.error, 0) << c.open;
        close(fd);
    }
    fs::remove_all(top);
}

// A place within a file system is the mount's root joined with what lies below its mount point;
// a trash is told by its shape there, or by where it lies below the top of a mount.
TEST(TrashLayer, PlacesWithinAFileSystem) {
    const auto mounts = linux_fs::mounts_from_mountinfo(
        "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
        "66 27 254:0 /srv/a\\040b /mnt/x\\040y rw - ext4 /dev/vda rw\n"
        "broken line\n"
        "70 27 8:17 / /media/usb rw - vfat /dev/sdb1 rw\n");
    ASSERT_EQ(mounts.size(), 3u);
    EXPECT_EQ(mounts[1].id, 66u);
    EXPECT_EQ(mounts[1].device, makedev(254, 0));
    EXPECT_EQ(mounts[1].root, "/srv/a b");
    EXPECT_EQ(mounts[1].point, "/mnt/x y");
    EXPECT_EQ(mounts[2].device, makedev(8, 17));
    const struct {
        std::size_t mount;
        const char* path;
        std::optional<OsString> place;
    } places[] = {
        {0, "/usr/bin", "/usr/bin"},     {0, "/", "/"},
        {1, "/mnt/x y/f", "/srv/a b/f"}, {1, "/mnt/x y", "/srv/a b"},
        {1, "/mnt/x yz/f", std::nullopt}, {2, "/media/usb/d/f", "/d/f"},
        {2, "/media", std::nullopt},
    };
    for (const auto& c : places) EXPECT_EQ(linux_fs::place_in_file_system(c.path, mounts[c.mount]), c.place) << c.path;

    const std::vector<OsString> tops = {"/", "/srv/a"};
    const struct {
        const char* place;
        bool trash;
    } shapes[] = {
        {"/home/u/.local/share/Trash/files/x", true}, {"/srv/a/.Trash-1000/files/x", true},
        {"/srv/a/.Trash/1000/info/x.trashinfo", true}, {"/.Trash-0/files/x", true},
        {"/srv/a/sub/.Trash-1000/files/x", false},    {"/home/u/.local/share/Trashy/x", false},
        {"/home/u/share/Trash/x", false},             {"/srv/a/.Trashy/x", false},
    };
    for (const auto& c : shapes) EXPECT_EQ(linux_fs::in_trash_by_shape(c.place, tops), c.trash) << c.place;
}

// Where a file system keeps its trash: the shared sticky .Trash when it is sound, else a folder
// of the user's own, never one that is a link or belongs to someone else.
TEST(TrashLayer, TopFolderTrashIsChosenAndMadePrivate) {
    const unsigned uid = geteuid();
    const std::string own = std::to_string(uid);
    enum class Shared { none, sticky, not_sticky, link };
    const struct {
        Shared shared;
        std::string expected;  // relative to the top folder
    } cases[] = {
        {Shared::none, ".Trash-" + own},
        {Shared::sticky, ".Trash/" + own},
        {Shared::not_sticky, ".Trash-" + own},
        {Shared::link, ".Trash-" + own},
    };
    for (const auto& c : cases) {
        char tmpl[] = "/tmp/qv-topdir-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        const fs::path top = tmpl;
        if (c.shared == Shared::sticky || c.shared == Shared::not_sticky) {
            fs::create_directory(top / ".Trash");
            chmod((top / ".Trash").c_str(), c.shared == Shared::sticky ? 01777 : 0777);
        } else if (c.shared == Shared::link) {
            fs::create_directory(top / "elsewhere");
            chmod((top / "elsewhere").c_str(), 01777);
            fs::create_directory_symlink(top / "elsewhere", top / ".Trash");
        }
        const linux_fs::UniqueFd top_fd(open(top.c_str(), O_PATH | O_DIRECTORY));
        auto trash = linux_fs::open_topdir_trash(top_fd.get(), uid);
        ASSERT_TRUE(std::holds_alternative<linux_fs::UniqueFd>(trash)) << c.expected;
        struct stat made {}, expected {};
        ASSERT_EQ(fstat(std::get<linux_fs::UniqueFd>(trash).get(), &made), 0);
        ASSERT_EQ(stat((top / c.expected).c_str(), &expected), 0) << c.expected;
        EXPECT_EQ(made.st_ino, expected.st_ino) << c.expected;
        EXPECT_EQ(made.st_mode & 07777, 0700u) << c.expected;
        std::error_code ec;
        EXPECT_TRUE(!fs::exists(top / "elsewhere", ec) || fs::is_empty(top / "elsewhere")) << "nothing made through the link";
        fs::remove_all(top);
    }
    // Someone else's folder under the user's name is not taken.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a folder away";
    char tmpl[] = "/tmp/qv-topdir-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const fs::path top = tmpl;
    fs::create_directory(top / (".Trash-" + own));
    ASSERT_EQ(chown((top / (".Trash-" + own)).c_str(), 12345, 12345), 0);
    const linux_fs::UniqueFd top_fd(open(top.c_str(), O_PATH | O_DIRECTORY));
    EXPECT_TRUE(std::holds_alternative<int>(linux_fs::open_topdir_trash(top_fd.get(), uid)));
    fs::remove_all(top);
}

}  // namespace

namespace {

// A file system without a trash folder (tmpfs): the file stays, and the failure says why.
TEST(RecycleWithoutTrash, FileOnTmpfsStaysInPlace) {
    struct statfs sfs {};
    if (statfs("/dev/shm", &sfs) != 0 || sfs.f_type != TMPFS_MAGIC) GTEST_SKIP() << "no tmpfs at /dev/shm";
    char tmpl[] = "/dev/shm/qv-recycle-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const fs::path root = tmpl;
    write_file(root / "f.txt", "stay");
    AppState app;
    auto scan = std::make_shared<ScanState>();
    scan->id = ++app.next_scan_id;
    scan->items.reset_root(root.native(), root.filename().string(), 0);
    run_scan(scan);
    app.current = scan;

    const Answer a = recycle_items(scan->id, {1}, app);
    ASSERT_TRUE(a.ok) << a.text;
    const json r = json::parse(a.text);
    EXPECT_EQ(r["recycled"], json::array());
    ASSERT_EQ(r["failed"].size(), 1u);
    EXPECT_EQ(r["failed"][0][0], 1);
    EXPECT_EQ(r["failed"][0][1], "No Trash is kept on this file system");
    EXPECT_EQ(read_all(root / "f.txt"), "stay");
    {
        std::lock_guard<FaultMutex> hold(scan->lock);
        EXPECT_EQ(scan->items.note(1), 0);
        EXPECT_EQ(scan->items.logical(0), 4u);
    }
    EXPECT_FALSE(fs::exists(root / ".Trash-0"));
    fs::remove_all(root);
}

}  // namespace
