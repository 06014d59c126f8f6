// The levels of a path as the location check walks them, on real folders: each level measured as
// no_follow_metadata measures that level's own path, in the order parent_path gives, however the
// path is spelled and however long it is.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/platform.hpp"
#include "scanner/location.hpp"

namespace quorvane {
namespace {

struct Level {
    OsString path;
    SystemResult<EntryMetadata> metadata;
};

// The rule itself: every level by its own path, from the path upwards.
std::vector<Level> by_own_paths(OsStringView path) {
    std::vector<Level> out;
    OsString current(path);
    for (;;) {
        out.push_back({current, no_follow_metadata(current)});
        auto parent = parent_path(current);
        if (!parent) return out;
        current = std::move(*parent);
    }
}

std::vector<SystemResult<EntryMetadata>> visited(OsStringView path) {
    std::vector<SystemResult<EntryMetadata>> out;
    visit_levels(path, [&out](const SystemResult<EntryMetadata>& level) {
        out.push_back(level);
        return true;
    });
    return out;
}

// `whole`: with size and time. The folders above the fixture (the temporary folder, the root) change
// those whenever another process makes a file there, so they are compared by kind alone.
std::string describe(const SystemResult<EntryMetadata>& m, bool whole) {
    if (const auto* e = std::get_if<SystemError>(&m)) return "error " + std::to_string(e->code);
    const auto& v = std::get<EntryMetadata>(m);
    std::string text = "attributes " + std::to_string(v.attributes) + " tag " + std::to_string(v.reparse_tag);
    if (whole) text += " size " + std::to_string(v.size) + " written " + std::to_string(v.last_write);
    return text;
}

class LocationLevels : public ::testing::Test {
protected:
    // The root and the folders that hold the fixture, however the level is spelt ("/", "//tmp/").
    bool above_fixture(OsStringView level) const {
        if (level.empty() || level[0] != '/') return false;
        while (level.size() > 1 && level.back() == '/') level.remove_suffix(1);
        if (level == "/") return true;
        return dir.size() > level.size() && dir.starts_with(level) && dir[level.size()] == '/';
    }
    void SetUp() override {
        char name[] = "/tmp/qv-levels-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        dir = name;
        for (const char* d : {"/a", "/a/b", "/a/b/c"}) ASSERT_EQ(::mkdir((dir + d).c_str(), 0755), 0);
        ASSERT_EQ(::symlink((dir + "/a/b").c_str(), (dir + "/link").c_str()), 0);
        ASSERT_EQ(::symlink((dir + "/gone").c_str(), (dir + "/dangling").c_str()), 0);
        ASSERT_EQ(::close(::creat((dir + "/file").c_str(), 0644)), 0);
        char cwd[4096];
        ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
        previous = cwd;
        // A chain of long names well past PATH_MAX, made one level at a time.
        ASSERT_EQ(::chdir(dir.c_str()), 0);
        deep = dir;
        for (int i = 0; i < 24; ++i) {
            const std::string level(240, static_cast<char>('a' + i));
            ASSERT_EQ(::mkdir(level.c_str(), 0755), 0) << i;
            ASSERT_EQ(::chdir(level.c_str()), 0) << i;
            deep += "/" + level;
        }
        ASSERT_EQ(::chdir(dir.c_str()), 0);
    }
    void TearDown() override {
        if (!previous.empty()) {
            EXPECT_EQ(::chdir(previous.c_str()), 0);
        }
        (void)std::system(("rm -rf '" + dir + "'").c_str());
    }
    std::string dir, deep, previous;
};

TEST_F(LocationLevels, EachLevelIsMeasuredAsItsOwnPathWouldBe) {
    std::string dots;
    while (dots.size() < 6000) dots += "/.";
    const OsString paths[] = {
        dir + "/a/b/c",
        dir + "/a/b/c/",
        dir + "//a///b//c//",
        dir + "/a/./b/../b/c",
        dir + "/link/c",
        dir + "/link",
        dir + "/link/",
        dir + "/link/../b",
        dir + "/dangling",
        dir + "/dangling/x",
        dir + "/file/x",
        dir + "/missing/x/y",
        dir + "/a" + dots + "/b/c",
        dir + "/link" + dots,
        deep + "/../" + deep.substr(deep.rfind('/') + 1),
        deep + dots + "/missing",
        dir + OsString("/a\0b/c", 6),
        "a/b/c",
        "./link/c/..",
        "a",
        "/",
        "//",
        "",
    };
    for (const OsString& path : paths) {
        const std::vector<Level> expected = by_own_paths(path);
        const auto actual = visited(path);
        ASSERT_EQ(actual.size(), expected.size()) << path.substr(0, 200);
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(describe(actual[i], !above_fixture(expected[i].path)), describe(expected[i].metadata, !above_fixture(expected[i].path)))
                << "level " << i << " (" << expected[i].path.substr(0, 200) << ") of " << path.substr(0, 200);
        }
    }
}

TEST_F(LocationLevels, TheWalkStopsWhenAskedAndTheCheckKeepsItsTexts) {
    std::size_t seen = 0;
    visit_levels(dir + "/a/b/c", [&seen](const SystemResult<EntryMetadata>&) { return ++seen < 2; });
    EXPECT_EQ(seen, 2u);
    std::string dots;
    while (dots.size() < 64 * 1024) dots += "/.";
    EXPECT_EQ(check_location(dir + "/link" + dots), std::string(kLinkedLocation));
    EXPECT_EQ(check_location("a" + dots + "/b"), std::nullopt);  // relative: every level examined
    EXPECT_EQ(check_location("a" + dots + "/none"), std::string(kParentInaccessible));
    EXPECT_EQ(check_location(dir + "/link" + dots + "/none"), std::string(kParentInaccessible));
}

}  // namespace
}  // namespace quorvane
