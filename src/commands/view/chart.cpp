#include "commands/view/chart.hpp"

#include <limits>

#include "scanner/json.hpp"
#include "scanner/saturating.hpp"

namespace quorvane {

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// A child below half a percent of its parent is grouped; s × 200 beyond 64 bits never is.
bool below_half_percent(std::uint64_t size, std::uint64_t parent_size) {
    if (size > kMax / 200) return false;
    return size * 200 < parent_size;
}

struct ChartLess {
    const ItemStore* items;
    bool allocated;
    bool operator()(std::uint64_t a, std::uint64_t b) const {
        const std::uint64_t sa = size_on(*items, a, allocated);
        const std::uint64_t sb = size_on(*items, b, allocated);
        if (sa != sb) return sa > sb;
        return a < b;
    }
};

}  // namespace

void order_chart_children(std::vector<std::uint64_t>& ids, std::size_t count, const ItemStore& items, bool allocated) {
    ChartLess less{&items, allocated};
    if (count > ids.size()) count = ids.size();
    select_detail::insertion_sort(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(count), less);
}

namespace {

ChartNode node_of(const ItemStore& items, std::uint64_t id, bool allocated) {
    ChartNode node;
    node.id = id;
    node.name = items.display_name(id);
    node.size = size_on(items, id, allocated);
    node.directory = items.is_directory(id);
    return node;
}

// Gives `node` its child nodes, taking one from the budget for each, and its "Other items" node.
// `kids` is scratch for the child list.
void expand(const ItemStore& items, ChartNode& node, std::uint64_t& budget, bool allocated, std::vector<std::uint64_t>& kids) {
    kids.clear();
    items.for_each_child(node.id, [&](std::uint64_t c) { kids.push_back(c); });
    const std::size_t n = kids.size();
    if (n > kChartCandidates) {
        select_nth(kids.begin(), kids.begin() + static_cast<std::ptrdiff_t>(kChartCandidates - 1), kids.end(),
                   ChartLess{&items, allocated});
        order_chart_children(kids, kChartCandidates, items, allocated);
    } else if (n >= 2) {
        order_chart_children(kids, n, items, allocated);
    }
    std::uint64_t other = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t child = kids[i];
        const std::uint64_t s = size_on(items, child, allocated);
        if (i >= kChartCandidates || budget == 0 || (i > 3 && below_half_percent(s, node.size))) {
            other = saturating_add(other, s);
            continue;
        }
        --budget;
        node.children.push_back(node_of(items, child, allocated));
    }
    if (other != 0) {
        ChartNode rest;
        rest.id = node.id;
        rest.name = "Other items";
        rest.size = other;
        rest.directory = true;
        rest.other = true;
        node.children.push_back(std::move(rest));
    }
}

}  // namespace

// Ring by ring: every node of one ring is expanded before any node of the next, so the budget
// reaches a folder's big children before it goes to its grandchildren.
ChartNode build_chart_node(const ItemStore& items, std::uint64_t id, unsigned depth, std::uint64_t& budget,
                           bool allocated) {
    ChartNode root = node_of(items, id, allocated);
    struct Pending {
        ChartNode* node;
        unsigned depth;
    };
    // A node's child list is complete before pointers into it are queued, and is never grown
    // again, so the pointers stay valid.
    std::vector<Pending> queue{{&root, depth}};
    std::vector<std::uint64_t> kids;
    for (std::size_t at = 0; at < queue.size(); ++at) {
        const Pending p = queue[at];
        if (p.depth == 0 || budget == 0) continue;  // a leaf, without "Other items" even when it has children
        expand(items, *p.node, budget, allocated, kids);
        if (p.depth == 1) continue;
        for (ChartNode& child : p.node->children) {
            if (!child.other) queue.push_back({&child, p.depth - 1});
        }
    }
    return root;
}

void write_chart_children(const std::vector<ChartNode>& children, JsonWriter& out) {
    out.begin_array();
    for (const ChartNode& child : children) write_chart_node_json(child, out);
    out.end_array();
}

void write_chart_node_json(const ChartNode& node, JsonWriter& out) {
    out.begin_object();
    out.key("id").number(node.id);
    out.key("name").string(node.name);
    out.key("size").number(node.size);
    out.key("directory").boolean(node.directory);
    out.key("other").boolean(node.other);
    out.key("children");
    write_chart_children(node.children, out);
    out.end_object();
}

}  // namespace quorvane
