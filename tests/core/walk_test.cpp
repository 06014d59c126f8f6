// The walk on the fake file system: how each kind of entry is measured, and how the walk copes
// with folders and listings that fail, change or are cancelled under it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "fake/fake_fs.hpp"
#include "scanner/walk.hpp"
#include "support/item_rows.hpp"
#include "support/scan_helpers.hpp"

namespace quorvane {
namespace {

using testing::find_item;
using testing::scan_of;
using testing::summary_of;

// The tick count at the Unix epoch, in 100-ns FILETIME ticks.
constexpr std::uint64_t kEpochTicks = 116'444'736'000'000'000;
constexpr std::uint64_t kTicks = kEpochTicks + 5 * 10'000'000 + 7;  // 5 s and 700 ns after 1970
// kTicks in nanoseconds: 5 s is 5'000'000'000 ns and 7 ticks are 700 ns.
constexpr std::uint64_t kNanos = 5'000'000'700;

// Each test starts from a reset fake file system holding only /data, and ends by checking that
// every listing the walk opened was closed.
class Walk : public ::testing::Test {
protected:
    void SetUp() override {
        fake::reset();
        fake::add_folder("/data");
    }
    void TearDown() override { EXPECT_EQ(fake::open_listings(), 0u); }

    std::shared_ptr<ScanState> walk(const std::string& root = "/data") {
        // The scan's name is the last path component, data for the default root.
        auto scan = scan_of(root, root.substr(root.rfind('/') + 1));
        run_scan(scan);
        return scan;
    }
    ScanItem item(ScanState& scan, const std::string& path) {
        auto id = find_item(scan, path);
        EXPECT_TRUE(id) << path;
        // A missing path records a failure and returns a default item, so the remaining rows still
        // run.
        return id ? summary_of(scan, *id) : ScanItem{};
    }
};

TEST_F(Walk, MeasuresEveryKindOfEntry) {
    // plain has an identity and one link, so its allocated size counts in full.
    fake::add_file("/data/plain", 1000).allocated(4096).last_write(kTicks).identity({9, 1}).link_count(1);
    // gone fails both open and entry lookup, so nothing is measured, not even its modified time.
    fake::add_file("/data/gone", 5).last_write(kTicks).open_fails(fake::kErrorAccessDenied).entry_lookup_fails();
    fake::add_link("/data/dirlink", "/elsewhere").last_write(kTicks);
    fake::add_link("/data/filelink", "/elsewhere/f", false).last_write(kTicks);
    fake::add_junction("/data/junction", "/elsewhere").last_write(kTicks);
    // cloud and recall stay folders but are never listed, so they count no files.
    fake::add_folder("/data/cloud").reparse(fake::kReparseTagCloud).last_write(kTicks);
    fake::add_file("/data/cloud/inside", 50);
    fake::add_folder("/data/recall").attributes(kAttributeRecallOnOpen).last_write(kTicks);
    fake::add_file("/data/recall/inside", 50);
    fake::add_file("/data/offline", 70).attributes(kAttributeOffline).last_write(kTicks);
    // Recall on data access alone does not skip the file: ondemand is measured in full.
    fake::add_file("/data/ondemand", 30).allocated(512).attributes(kAttributeRecallOnDataAccess).last_write(kTicks);
    // A sharing violation on the allocation query keeps the logical size and leaves allocated at 0
    // under its own note.
    fake::add_file("/data/locked", 300).last_write(kTicks).allocation_fails(fake::kErrorSharingViolation);
    fake::add_folder("/data/sub").last_write(kTicks);
    fake::add_file("/data/sub/f", 11).allocated(16);

    auto scan = walk();
    struct Row {
        const char* path;
        const char* note;
        bool directory;
        std::uint64_t logical, allocated, files, modified;
        bool identity;
    };
    // Skipped files still count one file each with no size, skipped folders none, and locked keeps
    // its 300 logical bytes in the totals.
    const Row rows[] = {
        {"/data/plain", nullptr, false, 1000, 4096, 1, kNanos, true},
        {"/data/gone", "Metadata unavailable", false, 0, 0, 1, 0, false},
        {"/data/dirlink", "Skipped link or cloud placeholder", false, 0, 0, 1, kNanos, false},
        {"/data/filelink", "Skipped link or cloud placeholder", false, 0, 0, 1, kNanos, false},
        {"/data/junction", "Skipped link or cloud placeholder", false, 0, 0, 1, kNanos, false},
        {"/data/cloud", "Skipped link or cloud placeholder", true, 0, 0, 0, kNanos, false},
        {"/data/recall", "Skipped link or cloud placeholder", true, 0, 0, 0, kNanos, false},
        {"/data/offline", "Skipped link or cloud placeholder", false, 0, 0, 1, kNanos, false},
        {"/data/ondemand", nullptr, false, 30, 512, 1, kNanos, true},
        {"/data/locked", "Allocated size unavailable", false, 300, 0, 1, kNanos, false},
        {"/data/sub", nullptr, true, 11, 16, 1, kNanos, false},
        {"/data/sub/f", nullptr, false, 11, 16, 1, 0, true},
    };
    for (const Row& r : rows) {
        const ScanItem it = item(*scan, r.path);
        EXPECT_EQ(it.note, r.note ? std::optional<std::string>(r.note) : std::nullopt) << r.path;
        EXPECT_EQ(it.directory, r.directory) << r.path;
        EXPECT_EQ(it.logical, r.logical) << r.path;
        EXPECT_EQ(it.allocated, r.allocated) << r.path;
        EXPECT_EQ(it.files, r.files) << r.path;
        EXPECT_EQ(it.modified, r.modified) << r.path;
        EXPECT_EQ(it.identity.has_value(), r.identity) << r.path;
    }
    // Links and placeholders are never entered.
    EXPECT_FALSE(find_item(*scan, "/data/cloud/inside"));
    EXPECT_FALSE(find_item(*scan, "/data/recall/inside"));

    // The guard holds the scan's lock while its fields are read below.
    FaultGuard hold(scan->lock);
    EXPECT_EQ(scan->phase, ScanPhase::complete);
    // visited counts every entry met: the twelve rows, including the skipped ones and the file
    // inside sub.
    EXPECT_EQ(scan->visited, std::size(rows));
    EXPECT_EQ(scan->skipped, 8u);  // every noted entry
    EXPECT_EQ(scan->items.logical(0), 1000u + 30 + 300 + 11);
    EXPECT_EQ(scan->items.allocated(0), 4096u + 512 + 16);
    // Nine files: every file row, the skipped ones included, but no folder.
    EXPECT_EQ(scan->items.files(0), 9u);
    // Eleven direct children: every row but /data/sub/f.
    EXPECT_EQ(scan->items.child_count(0), 11u);
}

TEST_F(Walk, HardLinkStorageCountsOnceAtTheFirstPath) {
    // Link counts of 2 and "unknown" (0) are both files that may be met again.
    for (std::uint32_t links : {2u, 0u}) {
        // SetUp runs again on each pass to reset the fake file system; TearDown runs once, after
        // both.
        SetUp();
        fake::add_folder("/data/a");
        fake::add_folder("/data/b");
        fake::add_file("/data/a/x", 100).allocated(4096).identity({3, 77}).link_count(links);
        fake::add_file("/data/b/y", 100).allocated(4096).identity({3, 77}).link_count(links);
        // The same file id on another volume is another file, so z is counted in full.
        fake::add_file("/data/b/z", 100).allocated(4096).identity({4, 77}).link_count(links);  // other volume
        auto scan = walk();
        const auto x = find_item(*scan, "/data/a/x"), y = find_item(*scan, "/data/b/y");
        ASSERT_TRUE(x && y);
        // The smaller id was met first, so it carries the allocation whichever folder the walk
        // listed first.
        const ScanItem first = summary_of(*scan, std::min(*x, *y));
        const ScanItem later = summary_of(*scan, std::max(*x, *y));
        EXPECT_EQ(first.note, std::nullopt) << links;
        EXPECT_EQ(first.allocated, 4096u) << links;
        EXPECT_EQ(later.note, "Hard link: allocated space counted at its first scanned path") << links;
        EXPECT_EQ(later.allocated, 0u) << links;
        EXPECT_EQ(later.logical, 100u) << links;
        EXPECT_EQ(later.files, 1u) << links;
        EXPECT_EQ(later.identity, (FileIdentity{3, 77})) << links;
        EXPECT_EQ(item(*scan, "/data/b/z").note, std::nullopt) << links;
        FaultGuard hold(scan->lock);
        EXPECT_EQ(scan->skipped, 0u) << links;
        // Logical size counts every path, 3 × 100, while allocated counts the shared storage once
        // plus z: 2 × 4096.
        EXPECT_EQ(scan->items.logical(0), 300u) << links;
        EXPECT_EQ(scan->items.allocated(0), 8192u) << links;
        EXPECT_EQ(scan->items.files(0), 3u) << links;
    }
}

TEST_F(Walk, ListingThatBreaksOffKeepsWhatItRead) {
    // The listing yields two entries, then fails with access denied.
    fake::add_folder("/data/sub").listing_breaks(2, fake::kErrorAccessDenied);
    for (const char* n : {"a", "b", "c", "d"}) fake::add_file(std::string("/data/sub/") + n, 10).allocated(10);
    auto scan = walk();
    const ScanItem sub = item(*scan, "/data/sub");
    EXPECT_EQ(sub.note, std::nullopt);  // a listing error leaves no note on the folder
    // Only a and b were read: two files, 20 bytes.
    EXPECT_EQ(sub.files, 2u);
    EXPECT_EQ(sub.logical, 20u);
    FaultGuard hold(scan->lock);
    // visited: sub and its two entries; the broken listing adds one skip though the folder has no
    // note.
    EXPECT_EQ(scan->visited, 3u);
    EXPECT_EQ(scan->skipped, 1u);
    EXPECT_EQ(scan->phase, ScanPhase::complete);
}

TEST_F(Walk, LongListingKeepsOrderSizesAndFoldersThroughoutAndUpToItsBreak) {
    // More entries than the walk adds at a time, the listing breaking off after 140 of 150:
    // every folder among them is listed later under its own id, nothing is lost or doubled.
    fake::add_folder("/data/big").listing_breaks(140, fake::kErrorAccessDenied);
    std::uint64_t logical = 0, files = 0;
    for (int i = 0; i < 150; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "f%03d", i);
        const std::string path = std::string("/data/big/") + name;
        // Every tenth entry is a folder holding one file x of 1000+i bytes, the rest files of i
        // bytes; only the first 140 count toward the totals.
        if (i % 10 == 0) {
            fake::add_file(path + "/x", 1000 + i).allocated(0);
            if (i < 140) logical += 1000 + i, ++files;
        } else {
            fake::add_file(path, i).allocated(0);
            if (i < 140) logical += i, ++files;
        }
    }
    auto scan = walk();
    const ScanItem big = item(*scan, "/data/big");
    EXPECT_EQ(big.files, files);
    EXPECT_EQ(big.logical, logical);
    FaultGuard hold(scan->lock);
    // One for big, 140 listed entries, and the x inside each of the 14 folders among them (i = 0,
    // 10, ..., 130).
    EXPECT_EQ(scan->visited, 1u + 140u + 14u);
    EXPECT_EQ(scan->skipped, 1u);
    const std::vector<std::uint64_t> kids = scan->items.children(1);
    ASSERT_EQ(kids.size(), 140u);
    for (std::size_t i = 0; i < kids.size(); ++i) {
        // big is id 1, so its entries take ids 2 upward in listing order, before any nested x gets
        // one.
        EXPECT_EQ(kids[i], 2 + i) << "ids follow the listing";
        char name[24];
        std::snprintf(name, sizeof name, "f%03zu", i);
        EXPECT_EQ(scan->items.display_name(kids[i]), name);
        if (i % 10 != 0) continue;
        const std::vector<std::uint64_t> inner = scan->items.children(kids[i]);
        ASSERT_EQ(inner.size(), 1u) << i;
        EXPECT_EQ(scan->items.display_name(inner[0]), "x");
        // Each such folder's logical size is its single x.
        EXPECT_EQ(scan->items.logical(kids[i]), 1000 + i);
    }
}

TEST_F(Walk, EntryThatVanishesBeforeItIsMeasured) {
    fake::add_file("/data/keep", 8).allocated(8);
    // temp is listed but gone when measured, so it keeps a file count of 1 without its 9000 bytes.
    fake::add_file("/data/temp", 9000).allocated(9000).vanishes_when_listed();
    auto scan = walk();
    const ScanItem temp = item(*scan, "/data/temp");
    EXPECT_EQ(temp.note, "Metadata unavailable");
    EXPECT_FALSE(temp.directory);
    EXPECT_EQ(temp.files, 1u);
    EXPECT_EQ(temp.logical, 0u);
    FaultGuard hold(scan->lock);
    EXPECT_EQ(scan->skipped, 1u);
    EXPECT_EQ(scan->items.logical(0), 8u);
    EXPECT_EQ(scan->items.files(0), 2u);
}

TEST_F(Walk, FolderDeletedBeforeItIsListed) {
    // Whichever of the two folders is listed first removes the other one.
    fake::add_file("/data/x/f", 1);
    fake::add_file("/data/y/f", 1);
    // The hook runs as each entry is read, so the first entry read in x or y deletes the other
    // folder before it is listed.
    fake::on_entry_listed([](OsStringView folder, OsStringView) {
        if (folder == "/data/x") fake::remove("/data/y");
        if (folder == "/data/y") fake::remove("/data/x");
    });
    auto scan = walk();
    const ScanItem x = item(*scan, "/data/x"), y = item(*scan, "/data/y");
    const ScanItem& listed = x.files ? x : y;
    const ScanItem& deleted = x.files ? y : x;
    EXPECT_EQ(listed.files, 1u);
    EXPECT_EQ(listed.note, std::nullopt);
    EXPECT_EQ(deleted.files, 0u);
    EXPECT_EQ(deleted.note, "Location changed or became inaccessible; not scanned");
    FaultGuard hold(scan->lock);
    EXPECT_EQ(scan->skipped, 1u);
    // visited: x, y and the one file of the folder that was listed.
    EXPECT_EQ(scan->visited, 3u);
}

TEST_F(Walk, RootThatCannotBeListed) {
    struct Case {
        std::uint32_t code;
        const char* note;
        std::uint64_t skipped;
    };
    const Case cases[] = {
        {fake::kErrorAccessDenied, "Not scanned: permission denied", 1},
        {fake::kErrorDirectory, "Not scanned: not a directory", 1},
        {fake::kErrorFileNotFound, nullptr, 0},  // an empty search lists as empty
    };
    for (const Case& c : cases) {
        SetUp();
        fake::add_file("/data/hidden", 5);
        // The root's own listing fails with the case's error code.
        fake::entry("/data").listing_fails(c.code);
        auto scan = walk();
        FaultGuard hold(scan->lock);
        EXPECT_EQ(scan->phase, ScanPhase::complete) << c.code;
        EXPECT_EQ(scan->visited, 0u) << c.code;
        EXPECT_EQ(scan->skipped, c.skipped) << c.code;
        EXPECT_EQ(note_text(scan->items.note(0)), c.note ? c.note : "") << c.code;
        // Only the root item exists; hidden is never added.
        EXPECT_EQ(scan->items.size(), 1u) << c.code;
    }
}

TEST_F(Walk, RootWhoseLocationChanged) {
    fake::add_file("/data/f", 5);
    // An offline root is treated as moved and is not listed.
    fake::entry("/data").attributes(kAttributeOffline);
    auto scan = walk();
    FaultGuard hold(scan->lock);
    EXPECT_EQ(note_text(scan->items.note(0)), "Location changed or became inaccessible; not scanned");
    EXPECT_EQ(scan->skipped, 1u);
    EXPECT_EQ(scan->visited, 0u);
    EXPECT_EQ(scan->phase, ScanPhase::complete);
}

TEST_F(Walk, CancelMidWalkLeavesUnlistedFoldersEmpty) {
    for (const char* d : {"a", "b", "c"}) {
        for (const char* f : {"1", "2", "3"}) fake::add_file(std::string("/data/") + d + "/" + f, 10).allocated(10);
    }
    auto scan = scan_of("/data", "data");
    std::atomic<int> listed_in_subfolders{0};
    fake::on_entry_listed([&](OsStringView folder, OsStringView) {
        // The second entry read inside any subfolder sets the cancel flag, and that entry is not
        // added.
        if (folder != "/data" && ++listed_in_subfolders == 2) scan->cancel_requested->store(true);
    });
    run_scan(scan);
    FaultGuard hold(scan->lock);
    EXPECT_EQ(scan->phase, ScanPhase::cancelled);
    EXPECT_EQ(scan->visited, 4u);  // the three folders and the one entry read before the cancel
    EXPECT_EQ(scan->skipped, 0u);
    std::uint64_t empty = 0;
    // Ids 1 to 3 are a, b and c: folders with no note, two of them never listed.
    for (std::uint64_t id = 1; id <= 3; ++id) {
        EXPECT_TRUE(scan->items.is_directory(id));
        EXPECT_EQ(scan->items.note(id), 0) << id;
        empty += scan->items.child_count(id) == 0;
    }
    EXPECT_EQ(empty, 2u);
    // Only the one file read before the cancel reaches the root's total.
    EXPECT_EQ(scan->items.files(0), 1u);
}

TEST_F(Walk, DepthFirstFromTheLastFolderFound) {
    fake::add_file("/data/p/q/deep", 1);
    fake::add_file("/data/r/s", 1);
    auto scan = walk();
    // The root's entries first, then each folder's entries when it is listed; ids never skip.
    FaultGuard hold(scan->lock);
    // Six items: the root, p, r, q, s and deep.
    ASSERT_EQ(scan->items.size(), 6u);
    for (std::uint64_t id = 1; id < 6; ++id) {
        // Each parent has a smaller id, since entries get ids only when their folder is listed.
        const std::uint64_t parent = *scan->items.parent(id);
        EXPECT_LT(parent, id);
        const auto siblings = scan->items.children(parent);
        EXPECT_NE(std::find(siblings.begin(), siblings.end(), id), siblings.end());
    }
    EXPECT_EQ(scan->items.children(0), (std::vector<std::uint64_t>{1, 2}));
    // The folder found last in the root is listed first, so its entry gets id 3.
    EXPECT_EQ(*scan->items.parent(3), 2u);
}

// The same tree walked with read-ahead off and then always on must give identical item rows.
TEST_F(Walk, ReadAheadLeavesTheTreeAsTheWalkAloneMakesIt) {
    auto build = [] {
        fake::add_folder("/data/a/b/c");
        for (int i = 0; i < 150; ++i) fake::add_file("/data/a/f" + std::to_string(i), 10 + i).allocated(512);
        fake::add_file("/data/a/b/one", 100).allocated(4096).identity({5, 5}).link_count(2);
        fake::add_file("/data/a/b/c/two", 100).allocated(4096).identity({5, 5}).link_count(2);
        fake::add_folder("/data/denied").listing_fails(fake::kErrorAccessDenied);
        fake::add_file("/data/denied/hidden", 1);
        fake::add_folder("/data/breaks").listing_breaks(3, fake::kErrorAccessDenied);
        for (int i = 0; i < 6; ++i) fake::add_file("/data/breaks/g" + std::to_string(i), 7);
        fake::add_folder("/data/gone");
        fake::add_file("/data/gone/x", 1);
        fake::add_file("/data/temp", 9).vanishes_when_listed();
        fake::add_link("/data/link", "/data/a");
        fake::add_junction("/data/junction", "/data/a/b");
        fake::add_folder("/data/cloud").reparse(fake::kReparseTagCloud);
        fake::add_file("/data/cloud/inside", 50);
    };
    std::vector<std::string> rows[2];
    const ReadAheadMode modes[2] = {ReadAheadMode::never, ReadAheadMode::always};
    for (int m = 0; m < 2; ++m) {
        SetUp();
        build();
        // waited makes the hook do its one-time work on its first call only.
        bool waited = false;
        fake::on_entry_listed([&](OsStringView folder, OsStringView name) {
            // Every plain folder read by a helper before the walk goes on (seven are asked for);
            // then one of them changes after it was read, and a folder found goes before the walk
            // lists it.
            if (!waited) {
                while (m == 1 && fake::calls().warm_folder < 7) std::this_thread::yield();
                // Adding late after the helpers have read their folders makes /data/a's early read
                // stale.
                fake::add_file("/data/a/late", 3).allocated(512);
                waited = true;
            }
            // Removing gone while the root is read, after the walk has found it, makes it vanish
            // before it is listed.
            if (folder == "/data" && name == "temp") fake::remove("/data/gone");
        });
        // The mode is global, so it is set back to automatic after each walk.
        set_read_ahead_mode(modes[m]);
        rows[m] = testing::item_rows(*walk());
        set_read_ahead_mode(ReadAheadMode::automatic);
        EXPECT_EQ(fake::calls().warm_folder > 0, m == 1);
        EXPECT_EQ(fake::calls().adopted > 0, m == 1) << "unchanged folders are handed over";
        EXPECT_TRUE(std::any_of(rows[m].begin(), rows[m].end(), [](const std::string& r) { return r.find(" late file 3 512 ") != std::string::npos; }))
            << "a folder changed since a helper read it is listed again";
    }
    // Both modes must give the same rows, item for item.
    EXPECT_EQ(rows[1], rows[0]);
}

}  // namespace
}  // namespace quorvane
