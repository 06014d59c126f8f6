/*
 * Builds the nested size tree behind the ring chart and writes it as JSON. build_chart_node
 * recurses from one item, largest children first, down to a depth limit, spending one unit of a
 * shared budget per child node. Small or surplus children are folded into a single "Other items"
 * node. write_chart_node_json and write_chart_children call each other to emit the tree.
 */
#include "lib/chart.hpp"

#include <limits>

#include "scanner/json.hpp"

namespace quorvane {

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

std::uint64_t size_on(const ItemStore& items, std::uint64_t id, bool allocated) {
    return allocated ? items.allocated(id) : items.logical(id);
}

// A child below half a percent of its parent is grouped; s × 200 beyond 64 bits never is.
bool below_half_percent(std::uint64_t size, std::uint64_t parent_size) {
    if (size > kMax / 200) return false;
    return size * 200 < parent_size;
}

// Orders largest first and breaks ties by the smaller id, so the order is total and repeatable.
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
    // Only the first `count` ids are sorted; the rest stay in whatever order they had.
    select_detail::insertion_sort(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(count), less);
}

ChartNode build_chart_node(const ItemStore& items, std::uint64_t id, unsigned depth, std::uint64_t& budget,
                           bool allocated) {
    ChartNode node;
    node.id = id;
    node.name = items.display_name(id);
    node.size = size_on(items, id, allocated);
    node.directory = items.is_directory(id);
    // The budget is passed by reference through the whole recursion, so once any branch uses it
    // up, no node grows further.
    if (depth == 0 || budget == 0) return node;

    std::vector<std::uint64_t> kids = items.children(id);
    const std::size_t n = kids.size();
    // The select moves the kChartCandidates largest to the front, so only those are sorted; the
    // rest all go to "Other items".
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
        // The first four children (i from 0 to 3) are never grouped for being small. With a parent
        // of 1000, a fifth child of 4 is grouped (800 < 1000) and one of 5 is not.
        if (i >= kChartCandidates || budget == 0 || (i > 3 && below_half_percent(s, node.size))) {
            other = saturating_add(other, s);
            continue;
        }
        // The recursion is depth-first, so the subtrees of larger, earlier siblings take budget
        // before later siblings get any.
        --budget;
        node.children.push_back(build_chart_node(items, child, depth - 1, budget, allocated));
    }
    // When every grouped child has size zero, no "Other items" node is added.
    if (other != 0) {
        ChartNode rest;
        rest.id = id;
        rest.name = "Other items";
        rest.size = other;
        rest.directory = true;
        rest.other = true;
        node.children.push_back(std::move(rest));
    }
    return node;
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
