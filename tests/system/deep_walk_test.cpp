// A tree far deeper than any path call reaches, with a folder beside each level, so that the walk
// holds more folders open than it may and opens the rest along the levels between.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "scanner/walk.hpp"
#include "support/scan_fs.hpp"
#include "support/scan_helpers.hpp"

namespace quorvane {
namespace {

std::size_t descriptors() { return testing::entries_in("/proc/self/fd"); }

void write_file(int dir, const char* name, std::size_t bytes) {
    const int fd = ::openat(dir, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << name;
    const std::string data(bytes, 'x');
    ASSERT_EQ(::write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    ::close(fd);
}

void check_deep_scan(const std::string& root, const testing::Expected& expected, int levels);

TEST(DeepWalk, ItemsOrderAndTotalsMatchAWalkByDescriptorsFarPastThePathLimit) {
    testing::TempTree t;
    // 420 levels of 31 bytes: about 13,000 bytes, three times the path limit; each level holds a
    // file, a folder with a file of its own beside the next level, and the last one a hard link
    // to the first level's file.
    constexpr int kLevels = 420;
    const std::string name(30, 'n');
    int fd = ::open(t.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const int top = ::dup(fd);
    for (int level = 0; level < kLevels; ++level) {
        write_file(fd, "f", static_cast<std::size_t>(level % 7 + 1));
        ASSERT_EQ(::mkdirat(fd, "beside", 0755), 0);
        const int beside = ::openat(fd, "beside", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        write_file(beside, "g", 3);
        ::close(beside);
        ASSERT_EQ(::mkdirat(fd, name.c_str(), 0755), 0);
        const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = next;
        ASSERT_GE(fd, 0);
    }
    ASSERT_EQ(::linkat(top, "f", fd, "again", 0), 0);
    ::close(fd);
    ::close(top);

    const testing::Expected expected = testing::walk_by_descriptors(t.root());
    ASSERT_EQ(expected.rows.size(), std::size_t{kLevels} * 4 + 1);
    // Helpers read only the levels within the path limit; the walk goes on past them alone.
    for (const ReadAheadMode mode : {ReadAheadMode::never, ReadAheadMode::always}) {
        SCOPED_TRACE(mode == ReadAheadMode::always ? "helpers on" : "helpers off");
        set_read_ahead_mode(mode);
        check_deep_scan(t.root(), expected, kLevels);
    }
    set_read_ahead_mode(ReadAheadMode::automatic);
}

void check_deep_scan(const std::string& root, const testing::Expected& expected, int levels) {
    const std::size_t descriptors_before = descriptors();
    auto scan = testing::scan_of(root, "deep");
    run_scan(scan);
    EXPECT_EQ(descriptors(), descriptors_before) << "every folder held is let go";

    FaultGuard hold(scan->lock);
    EXPECT_EQ(scan->phase, ScanPhase::complete);
    EXPECT_EQ(scan->skipped, 0u);
    ASSERT_EQ(scan->visited, expected.rows.size());
    std::size_t hard_links = 0;
    for (std::uint64_t id = 1; id <= expected.rows.size(); ++id) {
        const ScanItem item = item_summary(*scan, id);
        ASSERT_EQ(item.parent, expected.rows[id - 1].parent) << id;
        ASSERT_EQ(item.name, expected.rows[id - 1].name) << id;
        if (item.note) {
            EXPECT_EQ(*item.note, kNoteHardLink) << id;
        }
        hard_links += item.note.has_value();
    }
    EXPECT_EQ(hard_links, 1u);
    EXPECT_EQ(scan->items.logical(0), expected.logical);
    EXPECT_EQ(scan->items.allocated(0), expected.allocated);
    EXPECT_EQ(scan->items.files(0), expected.files);
    EXPECT_EQ(expected.files, static_cast<std::uint64_t>(levels) * 2 + 1);
    std::size_t longest = 0;
    for (std::uint64_t id = 1; id <= expected.rows.size(); ++id) longest = std::max(longest, scan->items.os_path(id).size());
    EXPECT_GT(longest, std::size_t{3} * PATH_MAX);
}

}  // namespace
}  // namespace quorvane
