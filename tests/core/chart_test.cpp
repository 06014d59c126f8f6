#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>

#include "lib/chart.hpp"
#include "scanner/json.hpp"

#include "support/item_tree.hpp"

namespace quorvane {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

struct Tree {
    ItemStore items;
    Tree() { items.reset_root("/r", "r", 0); }
    std::uint64_t dir(std::uint64_t parent, const std::string& name) { return testing::add_folder(items, parent, name); }
    std::uint64_t file(std::uint64_t parent, const std::string& name, std::uint64_t logical, std::uint64_t allocated = 0) {
        return testing::add_file(items, parent, name, logical, allocated);
    }
};

ChartNode chart_of(const ItemStore& items, std::uint64_t id, bool allocated = false, unsigned depth = kChartDepth) {
    std::uint64_t budget = kChartBudget;
    return build_chart_node(items, id, depth, budget, allocated);
}

std::vector<std::uint64_t> item_ids(const ChartNode& node) {
    std::vector<std::uint64_t> ids;
    for (const ChartNode& c : node.children) {
        if (!c.other) ids.push_back(c.id);
    }
    return ids;
}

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

std::size_t count_item_nodes(const ChartNode& node) {
    if (node.other) return 0;
    std::size_t n = 1;
    for (const ChartNode& c : node.children) n += count_item_nodes(c);
    return n;
}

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
    std::uint64_t none = 0;
    EXPECT_TRUE(build_chart_node(t.items, 0, 4, none, false).children.empty());
}

TEST(Chart, ChoosesAndGroupsChildren) {
    struct Case {
        const char* what;
        std::vector<std::uint64_t> sizes;  // children of the root, in the order added (ids 1, 2, ...)
        std::vector<std::uint64_t> nodes;  // ids that get nodes, in chart order
        std::uint64_t other;               // size of the Other items node, 0: none
    };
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
    ASSERT_EQ(dn.children.size(), 19u);
    EXPECT_EQ(dn.children.back().id, d);
    EXPECT_TRUE(dn.children.back().other);
    EXPECT_EQ(dn.children.back().size, 4096u);
}

TEST(Chart, BudgetIsSpentDepthFirst) {
    // 18 children, each with 18, each with 18, each with 18 files of one byte.
    Tree t;
    std::vector<std::uint64_t> level = {0};
    for (int depth = 0; depth < 4; ++depth) {
        std::vector<std::uint64_t> next;
        for (std::uint64_t parent : level) {
            for (int i = 0; i < 18; ++i) {
                next.push_back(depth < 3 ? t.dir(parent, "d" + std::to_string(i)) : t.file(parent, "f" + std::to_string(i), 1));
            }
        }
        level = std::move(next);
    }
    const ChartNode root = chart_of(t.items, 0);
    EXPECT_EQ(count_item_nodes(root), 451u);
    ASSERT_EQ(root.children.size(), 2u);  // the first child took the whole budget
    EXPECT_EQ(root.children[1].size, 17u * 5832);
    const ChartNode& c1 = root.children[0];
    ASSERT_EQ(c1.children.size(), 3u);  // two grandchildren and Other items
    EXPECT_EQ(c1.children[2].size, 16u * 324);
    const ChartNode& g1 = c1.children[0];
    ASSERT_EQ(g1.children.size(), 18u);
    for (const ChartNode& n : g1.children) EXPECT_EQ(n.children.size(), 18u);
    EXPECT_TRUE(g1.children[0].children[0].children.empty());  // depth 0: leaves
    // 106 left for the second grandchild: five full great-grandchildren, the sixth with 9 leaves.
    const ChartNode& g2 = c1.children[1];
    ASSERT_EQ(g2.children.size(), 7u);
    EXPECT_EQ(g2.children[6].size, 12u * 18);
    ASSERT_EQ(g2.children[5].children.size(), 10u);
    EXPECT_EQ(g2.children[5].children[9].size, 9u);
    EXPECT_TRUE(g2.children[5].children[9].other);
}

TEST(Chart, Json) {
    Tree t;
    const std::uint64_t d = t.dir(0, "a\"b");
    t.file(d, "x", 3);
    for (int i = 0; i < 18; ++i) t.file(0, "f", 1);
    JsonWriter out;
    std::uint64_t budget = kChartBudget;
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
