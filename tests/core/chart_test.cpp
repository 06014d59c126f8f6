/*
 * Exercises the chart builder, which turns an ItemStore subtree into a ChartNode tree with at most
 * 18 real children per folder and the rest folded into a trailing Other items node, along with the
 * selection routine select_nth. Each test builds its own Tree, whose helpers hand out numeric ids
 * in order from the root 0. It then calls build_chart_node with a fresh budget, which each built
 * child node spends one unit of. depth_first_chart restates the depth-first rules as a reference,
 * and the ring-by-ring builder must reproduce its JSON while the budget lasts.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>

#include "commands/view/chart.hpp"
#include "scanner/json.hpp"

#include "support/item_tree.hpp"

namespace quorvane {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Owns a fresh store whose root, id 0, is "/r"; dir and file return the new item's id, which the
// expected id lists below depend on.
struct Tree {
    ItemStore items;
    Tree() { items.reset_root("/r", "r", 0); }
    std::uint64_t dir(std::uint64_t parent, const std::string& name) { return testing::add_folder(items, parent, name); }
    std::uint64_t file(std::uint64_t parent, const std::string& name, std::uint64_t logical, std::uint64_t allocated = 0) {
        return testing::add_file(items, parent, name, logical, allocated);
    }
};

// Gives each call its own copy of kChartBudget, since build_chart_node decrements the budget
// through the reference and a shared one would leave later charts short.
ChartNode chart_of(const ItemStore& items, std::uint64_t id, bool allocated = false, unsigned depth = kChartDepth) {
    std::uint64_t budget = kChartBudget;
    return build_chart_node(items, id, depth, budget, allocated);
}

// Collects the ids of real children in chart order, leaving out the Other items node so that node
// can be checked apart.
std::vector<std::uint64_t> item_ids(const ChartNode& node) {
    std::vector<std::uint64_t> ids;
    for (const ChartNode& c : node.children) {
        if (!c.other) ids.push_back(c.id);
    }
    return ids;
}

// Returns the Other items child or null, and fails the test if there is more than one or if it is
// not the last child.
const ChartNode* other_of(const ChartNode& node) {
    const ChartNode* found = nullptr;
    for (const ChartNode& c : node.children) {
        if (c.other) {
            EXPECT_EQ(found, nullptr) << "more than one Other items node";
            EXPECT_EQ(&c, &node.children.back()) << "Other items must come last";
            found = &c;
        }
    }
    return found;
}

// Counts the root and every real node below it; an Other node and everything under it count zero,
// which is what the 451 limit in the budget tests is measured against.
std::size_t count_item_nodes(const ChartNode& node) {
    if (node.other) return 0;
    std::size_t n = 1;
    for (const ChartNode& c : node.children) n += count_item_nodes(c);
    return n;
}

// Compares select_nth with a full sort at each chosen position: the nth element must match,
// everything before it must be no larger, everything after no smaller, and the result must be a
// permutation. Quick_work 4 runs the quick phase first; the two spreads give inputs with many ties
// and with almost none.
TEST(Select, AgreesWithSortingOnEveryPosition) {
    std::mt19937 rng(7);
    for (std::size_t quick_work : {std::size_t{0}, std::size_t{4}}) {  // 0: median of medians from the start
      for (std::uint32_t spread : {40u, 1u << 30}) {  // many equal values, or nearly all distinct
        for (int size : {1, 5, 13, 60, 257, 1000, 1025, 20000}) {
            std::vector<int> values(static_cast<std::size_t>(size));
            for (int& v : values) v = static_cast<int>(rng() % spread);
            std::vector<int> sorted = values;
            std::sort(sorted.begin(), sorted.end());
            std::vector<int> nths = {0, size / 2, size - 1};
            // Adds about 17 evenly spaced positions besides the first, middle and last; for size 1
            // nothing is added, since nth starts at 1.
            for (int nth = 1; nth < size; nth += std::max(1, size / 17)) nths.push_back(nth);
            for (int nth : nths) {
                std::vector<int> v = values;
                select_nth(v.begin(), v.begin() + nth, v.end(), std::less<int>(), quick_work);
                ASSERT_EQ(v[static_cast<std::size_t>(nth)], sorted[static_cast<std::size_t>(nth)]) << size << " " << nth;
                for (int i = 0; i < nth; ++i) ASSERT_LE(v[static_cast<std::size_t>(i)], v[static_cast<std::size_t>(nth)]);
                for (int i = nth; i < size; ++i) ASSERT_GE(v[static_cast<std::size_t>(i)], v[static_cast<std::size_t>(nth)]);
                std::sort(v.begin(), v.end());
                ASSERT_EQ(v, sorted) << "selection must only permute";
            }
        }
      }
    }
    // Already ordered and reversed inputs, where poor pivots hurt most.
    // Also one whose evenly spaced sample holds only the largest values.
    for (std::size_t quick_work : {std::size_t{0}, std::size_t{4}}) {
        for (int pattern : {0, 1, 2}) {
            std::vector<int> v(5000);
            for (int i = 0; i < 5000; ++i) {
                // Pattern 2 lifts every 70th value above 100000, so a sample taken at that spacing
                // sees only the largest values.
                v[static_cast<std::size_t>(i)] = pattern == 0 ? i : pattern == 1 ? 5000 - i : (i % 70 == 0 ? 100000 + i : i);
            }
            std::vector<int> sorted = v;
            std::sort(sorted.begin(), sorted.end());
            for (int nth : {0, 7, 2500, 4999}) {
                std::vector<int> w = v;
                select_nth(w.begin(), w.begin() + nth, w.end(), std::less<int>(), quick_work);
                EXPECT_EQ(w[static_cast<std::size_t>(nth)], sorted[static_cast<std::size_t>(nth)]) << pattern << " " << nth;
            }
        }
    }
}

TEST(Chart, LeavesAndEmptyFolders) {
    Tree t;
    const std::uint64_t empty = t.dir(0, "empty");
    const std::uint64_t f = t.file(0, "f", 10);
    const ChartNode file_node = chart_of(t.items, f);
    EXPECT_EQ(file_node.id, f);
    EXPECT_EQ(file_node.name, "f");
    EXPECT_EQ(file_node.size, 10u);
    EXPECT_FALSE(file_node.directory);
    EXPECT_TRUE(file_node.children.empty());
    const ChartNode empty_node = chart_of(t.items, empty);
    EXPECT_TRUE(empty_node.directory);
    EXPECT_TRUE(empty_node.children.empty());
    // Depth 0 or an empty budget: a leaf even with children.
    EXPECT_TRUE(chart_of(t.items, 0, false, 0).children.empty());
    // A budget of zero: even the root, which has children here, comes back without any.
    std::uint64_t none = 0;
    EXPECT_TRUE(build_chart_node(t.items, 0, 4, none, false).children.empty());
}

// Each case lists root file sizes and the expected chart. In the half-percent case the sizes
// 4,40,600,6,300,50 total 1000 and order as 600(3),300(5),50(6),40(2),6(4),4(1). From the fifth
// child on, a child is grouped when size*200 is below the parent's 1000, so 6*200=1200 stays and
// 4*200=800 joins Other with 4.
TEST(Chart, ChoosesAndGroupsChildren) {
    struct Case {
        const char* what;
        std::vector<std::uint64_t> sizes;  // children of the root, in the order added (ids 1, 2, ...)
        std::vector<std::uint64_t> nodes;  // ids that get nodes, in chart order
        std::uint64_t other;               // size of the Other items node, 0: none
    };
    // Equal sizes go in ascending id order and only 18 children get nodes, and an Other of zero
    // size is dropped. With kMax/2+1 each, size*200 cannot be formed, so nothing is grouped by
    // size. The two children beyond 18 then saturate the sum at kMax.
    const Case cases[] = {
        {"30 equal: the 18 smallest ids, the other 12 grouped", std::vector<std::uint64_t>(30, 7),
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}, 12 * 7},
        {"half-percent rule", {4, 40, 600, 6, 300, 50}, {3, 5, 6, 2, 4}, 4},
        {"exactly half a percent keeps its node", {600, 300, 50, 40, 5, 5}, {1, 2, 3, 4, 5, 6}, 0},
        {"empty children beyond the fourth vanish", {0, 10, 0, 10, 0, 10, 10}, {2, 4, 6, 7}, 0},
        {"the first four are never grouped by size", {1, 1, 1, 1, 1, 100000}, {6, 1, 2, 3}, 2},
        {"under an empty parent empty children keep their nodes", {0, 0, 0, 0, 0, 0}, {1, 2, 3, 4, 5, 6}, 0},
        {"19 equal: the largest id is grouped", std::vector<std::uint64_t>(19, 100),
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}, 100},
        {"19 children: the smallest is grouped",
         {50, 60, 70, 80, 90, 100, 110, 120, 130, 140, 150, 160, 170, 180, 190, 200, 210, 220, 45},
         {18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}, 45},
        {"saturating other sum, and s*200 beyond 64 bits is never grouped", std::vector<std::uint64_t>(20, kMax / 2 + 1),
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}, kMax},
    };
    for (const Case& c : cases) {
        Tree t;
        // Adds the files straight under the root as f0, f1, ..., so ids 1 to n follow the order of
        // the sizes.
        for (std::size_t i = 0; i < c.sizes.size(); ++i) t.file(0, "f" + std::to_string(i), c.sizes[i]);
        const ChartNode root = chart_of(t.items, 0);
        EXPECT_EQ(item_ids(root), c.nodes) << c.what;
        const ChartNode* other = other_of(root);
        if (c.other == 0) {
            EXPECT_EQ(other, nullptr) << c.what;
            continue;
        }
        ASSERT_NE(other, nullptr) << c.what;
        EXPECT_EQ(other->size, c.other) << c.what;
        EXPECT_EQ(other->id, 0u) << c.what << ": Other items carries its parent's id";
        EXPECT_EQ(other->name, "Other items");
        EXPECT_TRUE(other->directory);
        EXPECT_TRUE(other->children.empty());
    }
}

// Checks that the allocated flag switches both order and sizes. Logically d holds 20 files of
// 1000, or 20000, against big's 10. Allocated, d holds 19*4096 = 77824 against big's 1 MiB, so the
// order flips and the root's size becomes their sum.
TEST(Chart, SizeBasisAndNestedOther) {
    Tree t;
    const std::uint64_t d = t.dir(0, "d");
    for (int i = 0; i < 20; ++i) t.file(d, "f" + std::to_string(i), 1000, i < 19 ? 4096 : 0);
    const std::uint64_t big = t.file(0, "big", 10, 1 << 20);
    const ChartNode logical = chart_of(t.items, 0, false);
    EXPECT_EQ(item_ids(logical), (std::vector<std::uint64_t>{d, big}));
    const ChartNode allocated = chart_of(t.items, 0, true);
    EXPECT_EQ(item_ids(allocated), (std::vector<std::uint64_t>{big, d}));
    EXPECT_EQ(allocated.size, 19u * 4096 + (1 << 20));
    // Inside d on the allocated basis: the unallocated file is last and grouped with nothing to add,
    // the 19th allocated one (id order) is grouped; the Other node repeats d's id.
    const ChartNode& dn = allocated.children[1];
    // 18 files of 4096 get nodes and the Other node takes the 19th plus the empty file, 4096 + 0,
    // giving 19 children.
    ASSERT_EQ(dn.children.size(), 19u);
    EXPECT_EQ(dn.children.back().id, d);
    EXPECT_TRUE(dn.children.back().other);
    EXPECT_EQ(dn.children.back().size, 4096u);
}

// A tree of folders `fanout[0]` wide at the root, `fanout[1]` below each, ..., the last level
// files of one byte.
Tree uniform_tree(const std::vector<int>& fanout) {
    // Builds breadth first: each pass makes the next level under every item of the current one, so
    // ids run level by level.
    Tree t;
    std::vector<std::uint64_t> level = {0};
    for (std::size_t depth = 0; depth < fanout.size(); ++depth) {
        std::vector<std::uint64_t> next;
        for (std::uint64_t parent : level) {
            for (int i = 0; i < fanout[depth]; ++i) {
                const std::string name = "n" + std::to_string(i);
                next.push_back(depth + 1 < fanout.size() ? t.dir(parent, name) : t.file(parent, name, 1));
            }
        }
        level = std::move(next);
    }
    return t;
}

// The counts below rest on the budget being spent ring by ring: the test expects 451 item nodes,
// the root plus 450 built children, and a budget of zero afterwards.
TEST(Chart, BudgetIsSpentRingByRing) {
    {
        // Ten equal folders of 18 subfolders of 18 files: every folder reaches the first ring.
        Tree t = uniform_tree({10, 18, 18});
        std::uint64_t budget = kChartBudget;
        const ChartNode root = build_chart_node(t.items, 0, kChartDepth, budget, false);
        EXPECT_EQ(budget, 0u);
        EXPECT_EQ(count_item_nodes(root), 451u);
        ASSERT_EQ(root.children.size(), 10u);
        for (const ChartNode& folder : root.children) {
            EXPECT_FALSE(folder.other);
            EXPECT_EQ(folder.size, 324u);
            EXPECT_EQ(folder.children.size(), 18u);  // the whole second ring: 180 nodes
        }
        // 260 nodes are left for the third ring: 14 subfolders of the first folder in full, the
        // 15th with 8 files and the other 10 grouped; every later subfolder shows no children.
        const ChartNode& first = root.children[0];
        for (std::size_t i = 0; i < 14; ++i) EXPECT_EQ(first.children[i].children.size(), 18u) << i;
        const ChartNode& cut = first.children[14];
        ASSERT_EQ(cut.children.size(), 9u);
        EXPECT_TRUE(cut.children.back().other);
        EXPECT_EQ(cut.children.back().size, 10u);
        for (std::size_t i = 15; i < 18; ++i) EXPECT_TRUE(first.children[i].children.empty()) << i;
        for (std::size_t f = 1; f < 10; ++f) {
            for (const ChartNode& sub : root.children[f].children) EXPECT_TRUE(sub.children.empty());
        }
    }
    {
        // 18 × 18 × 18 folders of 18 files: the first two rings whole, then the first six folders
        // of the second ring get their children; nodes built once the budget is spent are leaves.
        Tree t = uniform_tree({18, 18, 18, 18});
        const ChartNode root = chart_of(t.items, 0);
        // The first two rings take 18 + 324 = 342 nodes, leaving 108, which is six folders of 18
        // children each.
        EXPECT_EQ(count_item_nodes(root), 451u);
        ASSERT_EQ(root.children.size(), 18u);
        EXPECT_EQ(other_of(root), nullptr);
        const ChartNode& c1 = root.children[0];
        ASSERT_EQ(c1.children.size(), 18u);
        for (std::size_t i = 0; i < 18; ++i) {
            EXPECT_EQ(c1.children[i].children.size(), i < 6 ? 18u : 0u) << i;
            for (const ChartNode& g : c1.children[i].children) EXPECT_TRUE(g.children.empty());
        }
        for (std::size_t c = 1; c < 18; ++c) {
            ASSERT_EQ(root.children[c].children.size(), 18u);
            for (const ChartNode& g : root.children[c].children) EXPECT_TRUE(g.children.empty());
        }
    }
}

// The budget spent depth first, child by child, as the chart was built before it went ring by
// ring. Where the budget is never used up, both must give the same tree.
ChartNode depth_first_chart(const ItemStore& items, std::uint64_t id, unsigned depth, std::uint64_t& budget, bool allocated) {
    ChartNode node;
    node.id = id;
    node.name = items.display_name(id);
    node.size = allocated ? items.allocated(id) : items.logical(id);
    node.directory = items.is_directory(id);
    // A node is built and counted before its own children, so a leaf cut off by depth 0 or an
    // empty budget still fills the slot its parent paid for.
    if (depth == 0 || budget == 0) return node;
    std::vector<std::uint64_t> kids = items.children(id);
    auto size = [&](std::uint64_t c) { return allocated ? items.allocated(c) : items.logical(c); };
    // Orders children by size, largest first, with ties in ascending id, the same order the cases
    // above expect from build_chart_node.
    std::stable_sort(kids.begin(), kids.end(), [&](std::uint64_t a, std::uint64_t b) { return size(a) != size(b) ? size(a) > size(b) : a < b; });
    std::uint64_t other = 0;
    for (std::size_t i = 0; i < kids.size(); ++i) {
        const std::uint64_t s = size(kids[i]);
        // Children from the fifth on are grouped when below half a percent of the parent; the s <=
        // kMax/200 test keeps s*200 from wrapping, so huge sizes are never grouped this way.
        const bool small = i > 3 && s <= kMax / 200 && s * 200 < node.size;
        if (i >= 18 || budget == 0 || small) {
            // Saturates at kMax instead of wrapping when the sum overflows.
            other = other + s < other ? kMax : other + s;
            continue;
        }
        // Each child node costs one unit, spent before recursing, so a whole subtree is charged
        // before any later sibling.
        --budget;
        node.children.push_back(depth_first_chart(items, kids[i], depth - 1, budget, allocated));
    }
    if (other != 0) node.children.push_back(ChartNode{id, "Other items", other, true, true, {}});
    return node;
}

// Serializes a chart so two trees compare as one string that covers every field and the child
// order.
std::string json_of(const ChartNode& node) {
    JsonWriter out;
    write_chart_node_json(node, out);
    return out.text();
}

// Builds random trees and compares them with the depth-first reference. Where the budget-limited
// reference equals an unlimited one, the budget never cut anything, so both builders must agree in
// JSON and in budget left. Otherwise only the 451 node bound and an empty budget are required.
TEST(Chart, SameTreeAsDepthFirstWhileTheBudgetLasts) {
    std::mt19937 rng(11);
    int compared = 0, exhausted = 0;
    for (int round = 0; round < 400; ++round) {
        Tree t;
        // Random folders and files, level by level, from a few to some thousand below four
        // rings; sizes from empty to huge.
        const std::uint64_t width = 2 + rng() % 24;
        std::vector<std::uint64_t> level = {0};
        for (int depth = 0; depth < 5 && !level.empty(); ++depth) {
            std::vector<std::uint64_t> next;
            for (std::uint64_t parent : level) {
                const std::uint64_t n = rng() % width;
                for (std::uint64_t i = 0; i < n; ++i) {
                    const std::string name = "e" + std::to_string(i);
                    if (depth < 4 && rng() % 2 == 0) {
                        next.push_back(t.dir(parent, name));
                        continue;
                    }
                    const std::uint64_t kind = rng() % 10;
                    // One in ten files is empty and seven in ten are 1000 to 4999. One is under
                    // 10, which the half-percent rule tends to group, and one is kMax/3, so sums
                    // saturate. Allocated is half the logical size.
                    const std::uint64_t size = kind == 0 ? 0 : kind < 8 ? 1000 + rng() % 4000 : kind < 9 ? rng() % 10 : kMax / 3;
                    t.file(parent, name, size, size / 2);
                }
            }
            level = std::move(next);
        }
        for (bool allocated : {false, true}) {
            // unlimited is the largest uint64 value, which these trees can never spend down.
            std::uint64_t old_budget = kChartBudget, unlimited = ~std::uint64_t{0};
            const std::string old_tree = json_of(depth_first_chart(t.items, 0, kChartDepth, old_budget, allocated));
            const bool fits = old_tree == json_of(depth_first_chart(t.items, 0, kChartDepth, unlimited, allocated));
            std::uint64_t budget = kChartBudget;
            const ChartNode tree = build_chart_node(t.items, 0, kChartDepth, budget, allocated);
            EXPECT_LE(count_item_nodes(tree), 451u);
            if (!fits) {
                ++exhausted;
                EXPECT_EQ(budget, 0u);
                continue;
            }
            ++compared;
            EXPECT_EQ(json_of(tree), old_tree) << "round " << round;
            EXPECT_EQ(budget, old_budget) << "round " << round;
        }
    }
    // Both kinds of tree must have come up.
    EXPECT_GT(compared, 100);
    EXPECT_GT(exhausted, 100);
}

// Checks JSON field order and escaping: the quote in the folder name is written as \". At the root
// the 19th file of size 1 is grouped into an Other node carrying the root's id 0 as its last
// child.
TEST(Chart, Json) {
    Tree t;
    const std::uint64_t d = t.dir(0, "a\"b");
    t.file(d, "x", 3);
    for (int i = 0; i < 18; ++i) t.file(0, "f", 1);
    JsonWriter out;
    std::uint64_t budget = kChartBudget;
    // Depth 4 from d: its one child x is shown, and d's size equals x's 3.
    write_chart_node_json(build_chart_node(t.items, d, 4, budget, false), out);
    EXPECT_EQ(out.text(),
              R"({"id":1,"name":"a\"b","size":3,"directory":true,"other":false,"children":[)"
              R"({"id":2,"name":"x","size":3,"directory":false,"other":false,"children":[]}]})");
    JsonWriter root;
    budget = kChartBudget;
    write_chart_node_json(build_chart_node(t.items, 0, 4, budget, false), root);
    EXPECT_NE(root.text().find(R"({"id":0,"name":"Other items","size":1,"directory":true,"other":true,"children":[]}]})"),
              std::string::npos);
}

}  // namespace
}  // namespace quorvane
