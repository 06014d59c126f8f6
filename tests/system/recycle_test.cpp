// Recycling on real temporary folders into a trash under a temporary HOME: what moves, what is
// refused, what stays on disk, and how the scan's tree is brought up to date.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/commands.hpp"
#include "lib/recycle.hpp"
#include "scanner/walk.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quorvane;
using nlohmann::json;

constexpr const char* kNotOrdinary = "Only ordinary, fully scanned files can be recycled";
constexpr const char* kChanged = "File changed since the scan. Scan again before recycling.";

fs::path g_home;

// GIO reads HOME and XDG_DATA_HOME once, at its first use: both point into a temporary folder
// before any test runs, so the real trash is never touched.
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

std::string read_all(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const fs::path& p, const std::string& content) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << content;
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

    // On disk: gone from its folder, in the trash with its content and its origin.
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
    const std::string why = r["failed"][0][1];
    EXPECT_FALSE(why.empty());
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
