/*
 * Tests two things: os_to_display, which turns raw OS name bytes into UTF-8 with replacement
 * characters, and ItemStore, the tree of scanned items. Before each test, the Store fixture resets
 * the store to a root with id 0, and items are added under it through one helper. The tests follow
 * sizes and file counts up to every ancestor, check that sums saturate instead of wrapping, and
 * check that removal takes those amounts back out. They also check how children, paths and names
 * are kept and read back.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.hpp"
#include "scanner/item_store.hpp"

namespace quorvane {
namespace {

// EF BF BD is U+FFFD in UTF-8. A truncated sequence gives one replacement in all, while an
// overlong or surrogate encoding gives one replacement per byte.
TEST(DisplayText, InvalidUtf8BecomesReplacementCharacters) {
    struct Case { std::string in, out; };
    const Case cases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
        {"\xE2\x82" "A", "\xEF\xBF\xBD" "A"},             // truncated sequence: one replacement
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},         // overlong: each byte
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // encoded surrogate
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"end\xF0\x9F", "end\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) EXPECT_EQ(os_to_display(c.in), c.out) << c.in;
}

class Store : public ::testing::Test {
protected:
    void SetUp() override { store.reset_root("/scan", "scan", 5); }
    // Keeps the name in a deque, whose elements stay in place as more are appended, so the text
    // n.name is set from lives as long as the fixture. Returns the id that store.add gives.
    std::uint64_t add(std::uint64_t parent, std::string name, bool dir, std::uint64_t logical, std::uint64_t allocated,
                      std::optional<FileIdentity> identity = std::nullopt) {
        names.push_back(std::move(name));
        NewItem n;
        n.parent = parent;
        n.name = names.back();
        n.directory = dir;
        n.logical = logical;
        n.allocated = allocated;
        n.files = dir ? 0 : 1;
        n.identity = identity;
        return store.add(n);
    }
    ItemStore store;
    std::deque<std::string> names;
};

// Sums reach every ancestor. a holds f1 (10, 4096) and, through b, f2 (5, 8192), giving 15, 12288
// and 2 files. The root also holds top (max, 1), so its logical sum stays at the maximum while
// allocated is 12289 and files is 3. A size of 6 counts the root.
TEST_F(Store, TreeSumsPathsAndChildOrder) {
    const auto a = add(0, "a", true, 0, 0);
    const auto f1 = add(a, "f1", false, 10, 4096, FileIdentity{9, 1});
    const auto b = add(a, "b", true, 0, 0);
    const auto f2 = add(b, "f\xFF", false, 5, 8192);
    const auto f3 = add(0, "top", false, std::numeric_limits<std::uint64_t>::max(), 1);
    EXPECT_EQ(store.size(), 6u);
    EXPECT_EQ(store.children(0), (std::vector<std::uint64_t>{a, f3}));
    EXPECT_EQ(store.children(a), (std::vector<std::uint64_t>{f1, b}));
    EXPECT_EQ(store.logical(a), 15u);
    EXPECT_EQ(store.allocated(a), 12288u);
    EXPECT_EQ(store.files(a), 2u);
    EXPECT_EQ(store.logical(0), std::numeric_limits<std::uint64_t>::max());  // saturated
    EXPECT_EQ(store.allocated(0), 12289u);
    EXPECT_EQ(store.files(0), 3u);
    EXPECT_EQ(store.os_path(f2), "/scan/a/b/f\xFF");
    EXPECT_EQ(store.display_path(f2), "/scan/a/b/f\xEF\xBF\xBD");
    EXPECT_EQ(store.identity(f1), (FileIdentity{9, 1}));
    EXPECT_FALSE(store.identity(f2));

    // A summary carries the display name alongside the raw OS path.
    const ScanItem s = store.summary(f2);
    EXPECT_EQ(s.id, f2);
    EXPECT_EQ(s.parent, b);
    EXPECT_EQ(s.name, "f\xEF\xBF\xBD");
    EXPECT_EQ(s.os_path, "/scan/a/b/f\xFF");
    EXPECT_TRUE(s.children.empty());
    const ScanItem root = store.summary(0);
    EXPECT_EQ(root.name, "scan");
    EXPECT_EQ(root.path, "/scan");
    // The root has no parent, and its modified value is the 5 given to reset_root in SetUp.
    EXPECT_FALSE(root.parent);
    EXPECT_EQ(root.modified, 5u);
}

// The second unlink of y returns false because y is no longer in any list. Once the last child z
// is unlinked, w goes right after x, so the end of the list moves back with each removal.
TEST_F(Store, UnlinkKeepsOrderAndEnds) {
    const auto x = add(0, "x", false, 1, 1);
    const auto y = add(0, "y", false, 1, 1);
    const auto z = add(0, "z", false, 1, 1);
    EXPECT_TRUE(store.unlink_child(y));
    EXPECT_FALSE(store.unlink_child(y));
    EXPECT_EQ(store.children(0), (std::vector<std::uint64_t>{x, z}));
    EXPECT_TRUE(store.unlink_child(z));
    const auto w = add(0, "w", false, 1, 1);  // appended after the new last child
    EXPECT_EQ(store.children(0), (std::vector<std::uint64_t>{x, w}));
    EXPECT_TRUE(store.unlink_child(x));
    EXPECT_TRUE(store.unlink_child(w));
    EXPECT_TRUE(store.children(0).empty());
    EXPECT_TRUE(store.contains(z));  // ids stay valid after removal
}

// Trace: b holds f (10, 4096) and g (7, 512), a adds h (5, 8192), and the root adds top (1, 1).
// Removing f leaves b at 7/512/1, a at 12/8704/2 and the root at 13/8705/3.
TEST_F(Store, RemovingAFileTakesExactlyItsSizesOutOfEveryAncestor) {
    const auto a = add(0, "a", true, 0, 0);
    const auto b = add(a, "b", true, 0, 0);
    const auto f = add(b, "f", false, 10, 4096);
    const auto g = add(b, "g", false, 7, 512);
    const auto h = add(a, "h", false, 5, 8192);
    add(0, "top", false, 1, 1);
    const auto before = store.generation();
    ASSERT_TRUE(store.remove_file(f));
    EXPECT_NE(store.generation(), before);
    EXPECT_EQ(store.children(b), (std::vector<std::uint64_t>{g}));
    struct Sums {
        std::uint64_t id, logical, allocated, files;
    };
    for (const Sums& s : {Sums{b, 7, 512, 1}, Sums{a, 12, 8704, 2}, Sums{0, 13, 8705, 3}}) {
        EXPECT_EQ(store.logical(s.id), s.logical) << s.id;
        EXPECT_EQ(store.allocated(s.id), s.allocated) << s.id;
        EXPECT_EQ(store.files(s.id), s.files) << s.id;
    }
    // The record stays, counting nothing; a second removal finds it in no list and changes nothing.
    EXPECT_EQ(store.os_path(f), "/scan/a/b/f");
    EXPECT_EQ(store.logical(f), 0u);
    EXPECT_EQ(store.allocated(f), 0u);
    EXPECT_EQ(store.files(f), 1u);
    EXPECT_FALSE(store.remove_file(f));
    // The root is not a file, so remove_file refuses it and the sums stay unchanged.
    EXPECT_FALSE(store.remove_file(0));
    EXPECT_EQ(store.logical(0), 13u);
    EXPECT_EQ(store.files(0), 3u);

    // An ancestor holding less than the file (a saturated sum does) stops at 0; the others drop exactly.
    store.set_sizes(a, 3, 100, 0);
    // With a forced to 3, 100 and 0, removing h (5, 8192, 1) clamps each of a's sums at 0. The
    // root drops exactly: 13 - 5 = 8, 8705 - 8192 = 513 and 3 - 1 = 2.
    ASSERT_TRUE(store.remove_file(h));
    EXPECT_EQ(store.logical(a), 0u);
    EXPECT_EQ(store.allocated(a), 0u);
    EXPECT_EQ(store.files(a), 0u);
    EXPECT_EQ(store.logical(0), 8u);
    EXPECT_EQ(store.allocated(0), 513u);
    EXPECT_EQ(store.files(0), 2u);
    EXPECT_EQ(store.logical(b), 7u);  // not an ancestor of h
}

// A root path that already ends in the separator takes the child name directly.
TEST_F(Store, RootOfFilesystemJoinsWithoutDoubleSeparator) {
    store.reset_root("/", "/", 0);
    const auto e = add(0, "etc", true, 0, 0);
    EXPECT_EQ(store.os_path(add(e, "passwd", false, 1, 1)), "/etc/passwd");
}

// After reset_root, the first tree is not counted. The new root holds b with g (3, 4) and h (1,
// 1), giving 4, 5 and 2.
TEST_F(Store, ANewTreeStartsFromItsOwnRoot) {
    const auto a = add(0, "a", true, 0, 0);
    add(a, "f", false, 7, 8);
    add(0, "e", false, 9, 9);
    store.reset_root("/other", "other", 0);
    const auto b = add(0, "b", true, 0, 0);  // into a root of the same number: the new one
    add(b, "g", false, 3, 4);
    add(0, "h", false, 1, 1);
    EXPECT_EQ(store.logical(b), 3u);
    EXPECT_EQ(store.logical(0), 4u);
    EXPECT_EQ(store.allocated(0), 5u);
    EXPECT_EQ(store.files(0), 2u);
}

// add_children gives consecutive ids under b in order and adds each sum once to every ancestor.
// The root's top already holds max - 10, so adding 30 saturates it once at the maximum.
TEST_F(Store, ChildrenAddedTogetherCountOnceEachAndAFailureKeepsWhatWentIn) {
    const auto a = add(0, "a", true, 0, 0);
    const auto b = add(a, "b", true, 0, 0);
    add(0, "top", false, std::numeric_limits<std::uint64_t>::max() - 10, 1);
    std::vector<NewItem> kids(3);
    const char* kid_names[] = {"x", "y", "z"};
    for (std::size_t i = 0; i < kids.size(); ++i) {
        kids[i].parent = b;
        kids[i].name = kid_names[i];
        kids[i].logical = 10;
        kids[i].allocated = 4096;
        kids[i].files = 1;
    }
    const auto first = store.add_children(kids);
    EXPECT_EQ(store.children(b), (std::vector<std::uint64_t>{first, first + 1, first + 2}));
    EXPECT_EQ(store.os_path(first + 2), "/scan/a/b/z");
    for (const auto folder : {a, b}) {
        EXPECT_EQ(store.logical(folder), 30u) << folder;
        EXPECT_EQ(store.allocated(folder), 3 * 4096u) << folder;
        EXPECT_EQ(store.files(folder), 3u) << folder;
    }
    EXPECT_EQ(store.logical(0), std::numeric_limits<std::uint64_t>::max());  // saturated once, not wrapped
    EXPECT_EQ(store.files(0), 4u);

    // The second item belongs elsewhere: the first is in and counted, the rest is not.
    kids[1].parent = a;
    // kids[1] now belongs under a, so the call throws after x is in. b then has four children, a
    // rises to 40 and the root's file count to 5, and nothing after the failing item is added.
    EXPECT_THROW(store.add_children(kids), std::invalid_argument);
    EXPECT_EQ(store.child_count(b), 4u);
    EXPECT_EQ(store.size(), first + 4);
    EXPECT_EQ(store.logical(a), 40u);
    EXPECT_EQ(store.files(0), 5u);
}

TEST_F(Store, ManyItemsCrossChunks) {
    std::uint64_t last = 0;
    for (int i = 0; i < 40000; ++i) last = add(0, "n" + std::to_string(i), false, 1, 1);
    EXPECT_EQ(store.os_name(last), "n39999");
    EXPECT_EQ(store.files(0), 40000u);
    EXPECT_EQ(store.child_count(0), 40000u);
}

// Names are kept in 2 MiB regions of an arena and never straddle two. Longest names (255 bytes) up
// to 32 bytes short of a region's end, then a name that ends it exactly, later one a byte longer
// than what is left, each a folder with a child: every name reads back whole, from where it belongs.
TEST_F(Store, NamesFillTheirArenaRegionsAndNeverStraddleTwo) {
    // Counted in OsChar units. With a one-byte OsChar, 2097152 = 8224 × 255 + 32, so kPerRegion is
    // 8224 and kLeft is 32, as the static_assert requires.
    constexpr std::size_t kRegion = (std::size_t{2} << 20) / sizeof(OsChar);
    constexpr std::size_t kLongest = 255;
    constexpr std::size_t kPerRegion = kRegion / kLongest;
    constexpr std::size_t kLeft = kRegion % kLongest;
    static_assert(kLeft == 32);
    std::vector<std::pair<std::uint64_t, std::string>> added;
    // Builds a name of exactly length characters (its index and a dash, padded with a letter),
    // adds it, and records the id and name for the final read-back.
    const auto named = [&](std::uint64_t parent, std::size_t length, bool dir = false) {
        std::string name = std::to_string(added.size()) + "-";
        name.resize(length, static_cast<char>('a' + added.size() % 26));
        const auto id = add(parent, name, dir, 1, 1);
        added.emplace_back(id, name);
        return id;
    };
    // The address of the name's first character, which shows which region holds it.
    const auto at = [&](std::uint64_t id) { return reinterpret_cast<std::uintptr_t>(store.os_name(id).data()); };
    const auto within = [](std::uintptr_t p, std::uintptr_t region) { return p >= region && p < region + kRegion; };

    const auto first = named(0, kLongest);  // the root's name is not in the arena
    for (std::size_t i = 1; i < kPerRegion; ++i) named(0, kLongest);
    // kPerRegion longest names leave kLeft characters, and this name fills them exactly. It is a
    // folder so that the path of after runs through it.
    const auto exact = named(0, kLeft, true);
    // No room is left, so this one-character name starts another region.
    const auto after = named(exact, 1);
    for (std::size_t i = 1; i < kPerRegion; ++i) named(0, kLongest);
    // That region now holds 1 + (kPerRegion - 1) × 255 + 254 = kPerRegion × 255 characters,
    // leaving 32 again.
    named(0, kLongest - 1);  // 32 bytes left again
    // kLeft + 1 characters do not fit in the 32 left, so this name opens a new region, and inside
    // follows it directly.
    const auto over = named(0, kLeft + 1, true);
    const auto inside = named(over, 7);

    for (const auto& [id, name] : added) ASSERT_EQ(store.os_name(id), name) << id;
    EXPECT_EQ(at(exact), at(first) + kRegion - kLeft);  // the exact fit stays in its region
    EXPECT_FALSE(within(at(after), at(first)));
    EXPECT_FALSE(within(at(over), at(after)));  // too long for the rest: a region of its own
    EXPECT_EQ(at(inside), at(over) + kLeft + 1);
    // Ids follow the order of adding, starting at 1 after the root, so added[id - 1] holds that
    // item's name.
    EXPECT_EQ(store.os_path(after), "/scan/" + added[exact - 1].second + "/" + added[after - 1].second);
    EXPECT_EQ(store.os_path(inside), "/scan/" + added[over - 1].second + "/" + added[inside - 1].second);
}

}  // namespace
}  // namespace quorvane
