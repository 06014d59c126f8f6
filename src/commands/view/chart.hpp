// The ring-chart tree of a folder, and the selection that both the chart and the folder view use
// to find their first entries without sorting a whole list.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "scanner/item_store.hpp"

namespace quorvane {

class JsonWriter;

// ---------------------------------------------------------------------------------------------
// Selection: rearranges [first, last) so that *nth is the element a sort would put there, with
// nothing after it that comes earlier and nothing before it that comes later.
//
// Quickselect on sampled or median-of-three pivots; once the elements partitioned add up to more than
// `quick_work` times the length, pivots are taken from the median of medians instead, which
// shrinks every round by a fixed share. So the time is linear in the worst case too.
namespace select_detail {

template <class It, class Less>
void insertion_sort(It first, It last, Less& less) {
    if (first == last) return;
    for (It i = std::next(first); i != last; ++i) {
        auto value = std::move(*i);
        It j = i;
        for (; j != first && less(value, *std::prev(j)); --j) *j = std::move(*std::prev(j));
        *j = std::move(value);
    }
}

template <class It, class Less>
It median_of_three(It a, It b, It c, Less& less) {
    if (less(*a, *b)) {
        if (less(*b, *c)) return b;
        return less(*a, *c) ? c : a;
    }
    if (less(*a, *c)) return a;
    return less(*b, *c) ? c : b;
}

// Partitions around the value at `pivot`; returns where that value ends up.
template <class It, class Less>
It partition_at(It first, It last, It pivot, Less& less) {
    std::iter_swap(first, pivot);
    It i = std::next(first);
    It j = std::prev(last);
    for (;;) {
        while (i <= j && less(*i, *first)) ++i;
        while (i <= j && less(*first, *j)) --j;
        if (i >= j) break;
        std::iter_swap(i, j);
        ++i;
        --j;
    }
    std::iter_swap(first, j);
    return j;
}

template <class It, class Less>
void select_nth(It first, It nth, It last, Less& less, std::size_t quick_work);

// Moves the median of each group of five to the front, then selects the median of those.
template <class It, class Less>
It median_of_medians(It first, It last, Less& less) {
    const auto n = last - first;
    decltype(last - first) groups = 0;
    for (auto g = decltype(n){0}; g + 5 <= n; g += 5) {
        insertion_sort(first + g, first + g + 5, less);
        std::iter_swap(first + groups, first + g + 2);
        ++groups;
    }
    if (groups == 0) {
        insertion_sort(first, last, less);
        return first + n / 2;
    }
    It mid = first + groups / 2;
    select_nth(first, mid, first + groups, less, 4);
    return mid;
}

// A pivot from an evenly spaced sample of about √n elements, chosen a little beyond where `nth`
// falls in the sample, towards the middle: the part that still holds `nth` after partitioning is
// then small when `nth` lies near either end (the usual case: the first page of a long list).
template <class It, class Less>
It sampled_pivot(It first, It nth, It last, Less& less, std::size_t quick_work) {
    using Diff = decltype(last - first);
    const Diff n = last - first;
    const Diff s = static_cast<Diff>(std::sqrt(static_cast<double>(n)));
    const Diff step = n / s;  // at least s, so the sample's sources lie beyond its destinations
    for (Diff j = 1; j < s; ++j) std::iter_swap(first + j, first + j * step);
    const Diff rank = static_cast<Diff>(static_cast<double>(nth - first) / static_cast<double>(n) * static_cast<double>(s));
    const Diff margin = static_cast<Diff>(std::sqrt(static_cast<double>(s))) + 1;
    const Diff target = rank < s / 2 ? std::min<Diff>(s - 1, rank + margin) : std::max<Diff>(0, rank - margin);
    select_nth(first, first + target, first + s, less, quick_work);
    return first + target;
}

template <class It, class Less>
void select_nth(It first, It nth, It last, Less& less, std::size_t quick_work) {
    if (nth >= last) return;
    const std::size_t budget = quick_work * static_cast<std::size_t>(last - first);
    std::size_t work = 0;
    while (last - first > 12) {
        const std::size_t length = static_cast<std::size_t>(last - first);
        It pivot = work >= budget ? median_of_medians(first, last, less)
                   : length > 1024 ? sampled_pivot(first, nth, last, less, quick_work)
                                   : median_of_three(first, first + (last - first) / 2, std::prev(last), less);
        work += length;
        It at = partition_at(first, last, pivot, less);
        if (at == nth) return;
        if (nth < at) last = at; else first = std::next(at);
    }
    insertion_sort(first, last, less);
}

}  // namespace select_detail

template <class It, class Less>
void select_nth(It first, It nth, It last, Less less, std::size_t quick_work = 4) {
    select_detail::select_nth(first, nth, last, less, quick_work);
}

// ---------------------------------------------------------------------------------------------
// One node of the ring chart. An "Other items" node carries its parent's id.
struct ChartNode {
    std::uint64_t id = 0;
    std::string name;
    std::uint64_t size = 0;
    bool directory = false;
    bool other = false;
    std::vector<ChartNode> children;
};

// An item's size on the chosen basis: allocated bytes, or logical ones.
inline std::uint64_t size_on(const ItemStore& items, std::uint64_t id, bool allocated) {
    return allocated ? items.allocated(id) : items.logical(id);
}

inline constexpr unsigned kChartDepth = 4;
inline constexpr std::uint64_t kChartBudget = 450;
inline constexpr std::size_t kChartCandidates = 18;

// The chart tree below `id` (which must be below items.size()). `budget` is shared by the whole
// tree: one is taken for every child node built, ring by ring (all of one ring before the next).
// The caller holds the scan's lock.
ChartNode build_chart_node(const ItemStore& items, std::uint64_t id, unsigned depth, std::uint64_t& budget,
                           bool allocated);

// Puts the first `count` ids into chart order: larger size on the basis first, then smaller id.
void order_chart_children(std::vector<std::uint64_t>& ids, std::size_t count, const ItemStore& items, bool allocated);

void write_chart_node_json(const ChartNode& node, JsonWriter& out);
void write_chart_children(const std::vector<ChartNode>& children, JsonWriter& out);

}  // namespace quorvane
