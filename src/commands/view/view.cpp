#include "commands/view/view.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

#include "commands/view/chart.hpp"
#include "commands/text_case.hpp"
#include "scanner/item_json.hpp"
#include "scanner/json.hpp"

namespace quorvane {

namespace {

constexpr std::size_t kPageMax = 200;

// Scratch buffers of one request, so the loops over candidates allocate nothing for ASCII names.
struct Scratch {
    std::string display;
    std::string lowered;
};

// The display text of a name: the name itself when it is already well-formed text, so that no
// copy is made; else its converted form in `buf`.
std::string_view display_of(OsStringView name, std::string& buf) {
    if constexpr (sizeof(OsChar) == 1) {
        const std::string_view bytes(reinterpret_cast<const char*>(name.data()), name.size());
        if (valid_utf8(bytes)) return bytes;
    }
    buf = os_to_display(name);
    return buf;
}

// The lower case of an item's display name: written to `dest`, which has room for as many bytes
// as the name has units, when the name is ASCII; else in scratch.lowered. `maybe` is false only
// when the lowered name certainly does not hold the byte `first`.
std::string_view lower_name(const ItemStore& items, std::uint64_t id, Scratch& scratch, char* dest, char first, bool& maybe) {
    maybe = true;
    if (id != 0) {
        const OsStringView name = items.os_name(id);
        if constexpr (sizeof(OsChar) == 1) {
            std::uint64_t seen = 0;
            if (ascii_lower_into(reinterpret_cast<const char*>(name.data()), name.size(), dest, first, seen)) {
                maybe = seen != 0;
                return {dest, name.size()};
            }
        } else if (all_ascii(name)) {
            for (std::size_t i = 0; i < name.size(); ++i) dest[i] = ascii_lower(static_cast<std::uint32_t>(name[i]));
            return {dest, name.size()};
        }
        unicode_lower_into(display_of(name, scratch.display), scratch.lowered);
    } else {
        unicode_lower_into(items.display_name(0), scratch.lowered);
    }
    return scratch.lowered;
}

// Room for the lowered names of one request, in blocks that are never moved or zero-filled.
class NameArena {
public:
    // Space for n bytes at the end; valid until the next call.
    char* room(std::size_t n) {
        if (used_ + n > capacity_) {
            capacity_ = std::max<std::size_t>(n, kBlock);
            blocks_.push_back(std::make_unique_for_overwrite<char[]>(capacity_));
            used_ = 0;
        }
        return blocks_.back().get() + used_;
    }
    void keep(std::size_t n) { used_ += n; }

private:
    static constexpr std::size_t kBlock = std::size_t{1} << 20;
    std::vector<std::unique_ptr<char[]>> blocks_;
    std::size_t used_ = 0;
    std::size_t capacity_ = 0;
};

// The extension of a name as the system gave it: after its last full stop, unless that stop is
// the first character; ".." has none.
std::optional<OsStringView> extension_of(OsStringView name) {
    constexpr OsChar kDot = static_cast<OsChar>('.');
    if (name.size() == 2 && name[0] == kDot && name[1] == kDot) return std::nullopt;
    const std::size_t dot = name.rfind(kDot);
    if (dot == OsStringView::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

bool extension_matches(OsStringView name, std::string_view key, Scratch& scratch) {
    const auto ext = extension_of(name);
    if (!ext || ext->empty()) return false;
    if (all_ascii(*ext)) {
        if (ext->size() != key.size()) return false;
        for (std::size_t i = 0; i < key.size(); ++i) {
            if (ascii_lower(static_cast<std::uint32_t>((*ext)[i])) != key[i]) return false;
        }
        return true;
    }
    unicode_lower_into(display_of(*ext, scratch.display), scratch.lowered);
    return scratch.lowered == key;
}

struct ViewFilter {
    std::string search;     // lower-cased; empty: no name filter
    std::string extension;  // leading dots removed, lower-cased; empty: no extension filter
    std::uint64_t min_size = 0;
    bool allocated = false;
    bool operator==(const ViewFilter&) const = default;
};

ViewFilter prepare_filter(const ViewQuery& q) {
    ViewFilter f;
    f.search = unicode_lower(q.search);
    const std::size_t first = q.extension.find_first_not_of('.');
    if (first != std::string::npos) f.extension = unicode_lower(std::string_view(q.extension).substr(first));
    f.min_size = q.min_size;
    f.allocated = q.allocated;
    return f;
}

// The size and extension tests of the filter (the name test needs the lowered name, which the
// caller may keep for the name order).
bool passes_size_and_extension(const ItemStore& items, std::uint64_t id, const ViewFilter& f, Scratch& scratch) {
    if (size_on(items, id, f.allocated) < f.min_size) return false;
    if (!f.extension.empty()) {
        if (items.is_directory(id) || id == 0) return false;
        if (!extension_matches(items.os_name(id), f.extension, scratch)) return false;
    }
    return true;
}

// The search test on a name lowered by lower_name into `dest` (or elsewhere) with its hint: a name
// lowered in place tells exactly whether it holds the key's first byte, which is all that a key of
// one byte asks.
bool found_in(std::string_view lowered, const char* dest, bool maybe, std::string_view key) {
    if (!maybe) return false;
    if (key.size() == 1 && lowered.data() == dest && sizeof(OsChar) == 1) return true;
    return lowered.find(key) != std::string_view::npos;
}

// Calls `f` for every candidate id: the folder's children, or every non-folder item below it.
template <class F>
void for_each_candidate(const ItemStore& items, std::uint64_t folder, bool recursive, F&& f) {
    if (!recursive) {
        items.for_each_child(folder, f);
        return;
    }
    // Only folders wait on the stack; files are handed over as they are met.
    std::vector<std::uint64_t> stack;
    auto visit = [&](std::uint64_t c) {
        if (items.is_directory(c)) stack.push_back(c); else f(c);
    };
    items.for_each_child(folder, visit);
    while (!stack.empty()) {
        const std::uint64_t id = stack.back();
        stack.pop_back();
        items.for_each_child(id, visit);
    }
}

// One filtered candidate with its order key.
struct NumberEntry {
    std::uint64_t key;
    std::uint64_t id;
};
struct NameEntry {
    std::uint64_t prefix;  // the first eight bytes, big-endian, zero-padded: most comparisons end here
    const char* name;      // in the request's name arena
    std::uint32_t length;
    std::uint32_t id;      // item ids stay below 2^32 (see ItemStore)
};

std::uint64_t name_prefix(std::string_view s) {
    std::uint64_t p = 0;
    for (std::size_t i = 0; i < 8; ++i) p = p << 8 | (i < s.size() ? static_cast<unsigned char>(s[i]) : 0u);
    return p;
}

// Picks the page [start, start + count) of the ordered list by selection, then sorts only it.
template <class Entry, class Less>
void select_page(std::vector<Entry>& list, std::size_t start, std::size_t count, Less less) {
    if (count == 0) return;
    const auto begin = list.begin();
    if (start > 0 && start < list.size()) select_nth(begin, begin + static_cast<std::ptrdiff_t>(start), list.end(), less);
    const auto page = begin + static_cast<std::ptrdiff_t>(start);
    const auto page_end = page + static_cast<std::ptrdiff_t>(count);
    if (page_end < list.end()) select_nth(page, page_end - 1, list.end(), less);
    std::sort(page, page_end, less);
}

// Keeps, of all entries offered, the `keep` that come first in `less`, in room for about twice as
// many: when the room is full the first `keep` are selected and the last of them becomes the bound
// that later entries must beat. So a page near the start of a long list costs no list as long.
template <class Entry, class Less>
class FirstEntries {
public:
    FirstEntries(std::size_t keep, Less less)
        : keep_(keep), room_(keep > SIZE_MAX / 2 ? SIZE_MAX : std::max<std::size_t>(keep, kMinRoom / 2) * 2), less_(less) {
        kept_.reserve(std::min<std::size_t>(room_, kMinRoom));
    }
    // False when the entry comes after every one kept so far and so is not needed.
    bool wanted(const Entry& e) const { return keep_ != 0 && (!bounded_ || less_(e, bound_)); }
    // The last entry kept, once later entries must beat it.
    const Entry* bound() const { return bounded_ ? &bound_ : nullptr; }
    // True when no entry is wanted at all.
    bool none_wanted() const { return keep_ == 0; }
    void add(const Entry& e) {
        kept_.push_back(e);
        if (kept_.size() >= room_) shrink();
    }
    // The first min(keep, offered) entries, in no particular order.
    std::vector<Entry>& finish() {
        if (kept_.size() > keep_) shrink();
        return kept_;
    }

private:
    static constexpr std::size_t kMinRoom = 4096;
    void shrink() {
        const auto last = kept_.begin() + static_cast<std::ptrdiff_t>(keep_ - 1);
        select_nth(kept_.begin(), last, kept_.end(), less_);
        kept_.resize(keep_);
        bound_ = kept_.back();
        bounded_ = true;
    }
    std::size_t keep_;
    std::size_t room_;
    Less less_;
    std::vector<Entry> kept_;
    Entry bound_{};
    bool bounded_ = false;
};

struct ViewCopy {
    std::uint64_t scan_id = 0;
    ScanItem folder;
    std::vector<ScanItem> breadcrumbs;
    std::vector<ScanItem> items;
    std::uint64_t total = 0;
    ChartNode chart;
    std::shared_ptr<const std::string> chart_json;  // when the chart was found already written
};

// The page bounds: start = min(offset, total), count = min(limit, total - start, 200).
std::pair<std::size_t, std::size_t> page_bounds(const ViewQuery& q, std::size_t total) {
    const std::size_t start = std::min(q.offset, total);
    const std::size_t count = std::min({q.limit, total - start, kPageMax});
    return {start, count};
}

enum class SortKey : std::uint8_t { size, files, name };

// Everything a list's order and filter depend on: the query without its page bounds, and the
// tree's generation.
struct ListKey {
    std::uint64_t generation = 0;
    std::uint64_t folder = 0;
    ViewFilter filter;
    SortKey sort = SortKey::size;
    bool descending = false;
    bool recursive = false;
    bool operator==(const ListKey&) const = default;
};

// The start of one ordered, filtered list: its first `order.size()` ids in order, and its length.
struct ListStart {
    ListKey key;
    std::uint64_t total = 0;
    std::vector<std::uint32_t> order;
};

// The items of one folder (or below it) that passed a filter with a name search: a longer search
// that contains this one can only match among them. Their ids while they are few, else one bit per
// item of the scan, whichever is smaller.
struct MatchSet {
    ListKey key;  // its sort and direction play no part
    std::vector<std::uint32_t> ids;
    std::vector<std::uint64_t> bits;
    std::size_t count = 0;

    std::size_t bytes() const { return ids.size() * sizeof(ids[0]) + bits.size() * sizeof(bits[0]); }
    void add(std::uint64_t id, std::size_t id_cap, std::uint64_t items) {
        ++count;
        if (bits.empty() && ids.size() < id_cap) {
            ids.push_back(static_cast<std::uint32_t>(id));
            return;
        }
        if (bits.empty()) {
            bits.assign(static_cast<std::size_t>((items + 63) / 64), 0);
            for (std::uint32_t i : ids) bits[i / 64] |= std::uint64_t{1} << (i % 64);
            ids = {};
        }
        bits[id / 64] |= std::uint64_t{1} << (id % 64);
    }
    template <class F>
    void for_each(F&& f) const {
        for (std::uint32_t id : ids) f(std::uint64_t{id});
        for (std::size_t w = 0; w < bits.size(); ++w) {
            for (std::uint64_t b = bits[w]; b != 0; b &= b - 1) f(std::uint64_t{w} * 64 + static_cast<unsigned>(std::countr_zero(b)));
        }
    }
};

struct ChartText {
    std::uint64_t generation;
    std::uint64_t folder;
    bool allocated;
    std::shared_ptr<const std::string> json;

    bool same_chart(const ChartText& other) const {
        return generation == other.generation && folder == other.folder && allocated == other.allocated;
    }
};

// Lists are kept beyond the page asked for (as far again, and at least this far), so that the next
// pages need no new pass over the candidates; and only for pages within the first kListKeepMax
// positions.
constexpr std::size_t kListAhead = 1000;
constexpr std::size_t kListKeepMax = std::size_t{1} << 15;
constexpr std::size_t kListsKept = 8;
constexpr std::size_t kChartsKept = 8;
// Match sets are kept as ids while they hold at most a 32nd of the items (or 4096), as bits beyond:
// a quarter of a byte per item at most for all of them together, and at most kMatchSetsKept.
constexpr std::uint64_t kMatchShare = 32;
constexpr std::size_t kMatchSetsKept = 4;

}  // namespace

// What the view keeps between requests of one scan, each piece tagged with the tree's generation
// it was made from, so that it is used only while the tree is unchanged: a few lists' starts and
// written charts (kilobytes), and a few searches' matches (at most a quarter of a byte per item).
struct ViewCache {
    // Taken alone, or while holding the scan's lock, never the other way round.
    std::mutex mutex;
    std::vector<ListStart> lists;   // newest last
    std::vector<std::shared_ptr<const MatchSet>> matches;  // newest last
    std::vector<ChartText> charts;  // newest last
};

namespace {

// Adds `entry` as the newest, in place of one made for the same thing, dropping the oldest
// when there are `most`.
template <class T, class Same>
void keep_newest(std::vector<T>& v, T entry, std::size_t most, Same same) {
    std::erase_if(v, [&](const T& old) { return same(old, entry); });
    if (v.size() >= most) v.erase(v.begin());
    v.push_back(std::move(entry));
}

// The order prefix (see NameEntry) of a name that starts with ASCII, read without lowering all
// of it; false for other names, whose lower case is taken in full.
bool ascii_prefix(OsStringView name, std::uint64_t& prefix) {
    if constexpr (sizeof(OsChar) == 1) {
        char lowered[8] = {};
        std::uint64_t seen = 0;
        if (!ascii_lower_into(reinterpret_cast<const char*>(name.data()), std::min<std::size_t>(name.size(), 8), lowered, '\0', seen)) {
            return false;
        }
        prefix = name_prefix(std::string_view(lowered, 8));
        return true;
    } else {
        return false;
    }
}

// The ids of the page; from the kept start of the same list when it reaches far enough, else by a
// pass over the candidates (whose result is kept when the page lies near the start).
std::vector<std::uint64_t> page_ids(const ItemStore& items, const ViewQuery& q, const ViewFilter& f, ViewCache& cache,
                                    std::uint64_t& total) {
    ListKey key;
    key.generation = items.generation();
    key.folder = q.folder;
    key.filter = f;
    key.sort = q.sort == "name" ? SortKey::name : q.sort == "files" ? SortKey::files : SortKey::size;
    key.descending = q.descending;
    key.recursive = q.recursive;
    std::vector<std::uint64_t> ids;
    {
        std::lock_guard<std::mutex> hold(cache.mutex);
        for (const ListStart& list : cache.lists) {
            if (!(list.key == key)) continue;
            const auto [start, count] = page_bounds(q, list.total);
            if (start + count > list.order.size()) continue;
            total = list.total;
            ids.assign(list.order.begin() + static_cast<std::ptrdiff_t>(start), list.order.begin() + static_cast<std::ptrdiff_t>(start + count));
            return ids;
        }
    }

    // The page ends at most here; the list is kept a little further when that is near the start.
    const std::size_t span = std::min(q.limit, kPageMax);
    const std::size_t end = q.offset > SIZE_MAX - span ? SIZE_MAX : q.offset + span;
    const bool keep_list = end <= kListKeepMax;
    const std::size_t keep = keep_list ? end + std::max(end, kListAhead) : end;
    ListStart kept;

    // The candidates: a shorter search's kept matches when this search contains that one and the
    // rest of the filter is the same, else the folder's entries or every file below it.
    std::shared_ptr<const MatchSet> among;
    if (!f.search.empty()) {
        std::lock_guard<std::mutex> hold(cache.mutex);
        for (const auto& m : cache.matches) {
            ListKey same = key;
            same.filter.search = m->key.filter.search;
            same.sort = m->key.sort;
            same.descending = m->key.descending;
            if (!(same == m->key) || key.filter.search.find(m->key.filter.search) == std::string::npos) continue;
            if (!among || m->count < among->count) among = m;
        }
    }
    const std::uint64_t folder = q.folder;
    auto for_each = [&](auto&& visit) {
        if (among) return among->for_each(visit);
        for_each_candidate(items, folder, q.recursive, visit);
    };
    // This search's matches.
    const std::size_t match_cap = static_cast<std::size_t>(std::max<std::uint64_t>(4096, items.size() / kMatchShare));
    auto matches = std::make_shared<MatchSet>();
    const bool keep_matches = !f.search.empty();
    auto matched = [&](std::uint64_t id) {
        if (keep_matches) matches->add(id, match_cap, items.size());
    };

    Scratch scratch;
    const auto buffer = std::make_unique_for_overwrite<char[]>(0x10000);  // names hold at most 0xFFFF units
    const char first = f.search.empty() ? '\0' : f.search[0];
    std::uint64_t passed = 0;
    auto finish = [&](auto& entries, auto less) {
        auto& list = entries.finish();
        total = passed;
        const auto [start, count] = page_bounds(q, static_cast<std::size_t>(passed));
        if (keep_list) {
            std::sort(list.begin(), list.end(), less);
            kept.order.reserve(list.size());
            for (const auto& e : list) kept.order.push_back(static_cast<std::uint32_t>(e.id));
        } else {
            select_page(list, start, count, less);
        }
        for (std::size_t i = start; i < start + count; ++i) ids.push_back(list[i].id);
    };

    if (key.sort == SortKey::name) {
        // Lowered names are copied only for the entries kept.
        NameArena arena;
        const bool descending = q.descending;
        auto less = [descending](const NameEntry& a, const NameEntry& b) {
            int c = a.prefix < b.prefix ? -1 : a.prefix > b.prefix ? 1 : 0;
            if (c == 0 && (a.length > 8 || b.length > 8)) {
                c = std::string_view(a.name, a.length).compare(std::string_view(b.name, b.length));
            } else if (c == 0) {
                c = a.length < b.length ? -1 : a.length > b.length ? 1 : 0;
            }
            if (c != 0) return descending ? c > 0 : c < 0;
            return a.id < b.id;
        };
        FirstEntries<NameEntry, decltype(less)> entries(keep, less);
        for_each([&](std::uint64_t id) {
            if (!passes_size_and_extension(items, id, f, scratch)) return;
            if (f.search.empty()) {
                // Most names are told from the bound by their first eight lowered bytes alone.
                const NameEntry* bound = entries.bound();
                std::uint64_t prefix = 0;
                if (entries.none_wanted() || (bound && id != 0 && ascii_prefix(items.os_name(id), prefix) &&
                                              prefix != bound->prefix && (prefix < bound->prefix) == descending)) {
                    ++passed;
                    return;
                }
            }
            bool maybe = true;
            std::string_view lowered = lower_name(items, id, scratch, buffer.get(), first, maybe);
            if (!f.search.empty() && !found_in(lowered, buffer.get(), maybe, f.search)) return;
            ++passed;
            matched(id);
            NameEntry e{name_prefix(lowered), lowered.data(), static_cast<std::uint32_t>(lowered.size()), static_cast<std::uint32_t>(id)};
            if (!entries.wanted(e)) return;
            char* dest = arena.room(lowered.size());
            std::memcpy(dest, lowered.data(), lowered.size());
            arena.keep(lowered.size());
            e.name = dest;
            entries.add(e);
        });
        finish(entries, less);
    } else {
        const bool by_files = key.sort == SortKey::files;
        const bool descending = q.descending;
        auto less = [descending](const NumberEntry& a, const NumberEntry& b) {
            if (a.key != b.key) return descending ? a.key > b.key : a.key < b.key;
            return a.id < b.id;
        };
        FirstEntries<NumberEntry, decltype(less)> entries(keep, less);
        for_each([&](std::uint64_t id) {
            if (!passes_size_and_extension(items, id, f, scratch)) return;
            if (!f.search.empty()) {
                bool maybe = true;
                const std::string_view lowered = lower_name(items, id, scratch, buffer.get(), first, maybe);
                if (!found_in(lowered, buffer.get(), maybe, f.search)) return;
            }
            ++passed;
            matched(id);
            const NumberEntry e{by_files ? items.files(id) : size_on(items, id, f.allocated), id};
            if (entries.wanted(e)) entries.add(e);
        });
        finish(entries, less);
    }
    if (keep_matches) {
        matches->key = key;
        matches->key.sort = SortKey::size;
        matches->key.descending = false;
        std::lock_guard<std::mutex> hold(cache.mutex);
        auto& sets = cache.matches;
        keep_newest(sets, std::shared_ptr<const MatchSet>(std::move(matches)), kMatchSetsKept, [](const auto& a, const auto& b) { return a->key == b->key; });
        std::size_t held = 0;
        for (const auto& m : sets) held += m->bytes();
        const std::size_t budget = static_cast<std::size_t>(std::max<std::uint64_t>(std::uint64_t{4096} * 4, items.size() / 4));
        while (sets.size() > 1 && held > budget) {
            held -= sets.front()->bytes();
            sets.erase(sets.begin());
        }
    }
    if (keep_list) {
        kept.key = std::move(key);
        kept.total = passed;
        std::lock_guard<std::mutex> hold(cache.mutex);
        keep_newest(cache.lists, std::move(kept), kListsKept, [](const ListStart& a, const ListStart& b) { return a.key == b.key; });
        // Deep pages keep long starts; together they stay within the same share as the matches.
        std::size_t held = 0;
        for (const ListStart& l : cache.lists) held += l.order.size();
        while (cache.lists.size() > 1 && held > std::max(match_cap, 2 * kListKeepMax)) {  // ids
            held -= cache.lists.front().order.size();
            cache.lists.erase(cache.lists.begin());
        }
    }
    return ids;
}

std::string write_view(const ViewCopy& v) {
    JsonWriter out;
    out.begin_object();
    out.key("scanId").number(v.scan_id);
    out.key("folder");
    write_item_json(v.folder, out);
    out.key("breadcrumbs").begin_array();
    for (const ScanItem& item : v.breadcrumbs) write_item_json(item, out);
    out.end_array();
    out.key("items").begin_array();
    for (const ScanItem& item : v.items) write_item_json(item, out);
    out.end_array();
    out.key("total").number(v.total);
    out.key("chart").raw(*v.chart_json);
    out.end_object();
    return out.take();
}

}  // namespace

Answer get_view_locked(ScanState& scan, FaultGuard& hold, const ViewQuery& query) {
    const ViewFilter filter = prepare_filter(query);
    const ItemStore& items = scan.items;
    if (query.folder >= items.size()) return Answer::error("Folder no longer available");
    if (!scan.view_cache) scan.view_cache = std::make_shared<ViewCache>();
    const std::shared_ptr<ViewCache> cache = scan.view_cache;
    const std::uint64_t generation = items.generation();
    ViewCopy copy;
    copy.scan_id = scan.id;
    for (std::optional<std::uint64_t> at = query.folder; at; at = items.parent(*at)) {
        copy.breadcrumbs.push_back(items.summary(*at));
    }
    std::reverse(copy.breadcrumbs.begin(), copy.breadcrumbs.end());
    const std::vector<std::uint64_t> ids = page_ids(items, query, filter, *cache, copy.total);
    copy.items.reserve(ids.size());
    for (std::uint64_t id : ids) copy.items.push_back(items.summary(id));
    copy.folder = copy.breadcrumbs.back();
    {
        std::lock_guard<std::mutex> hold_cache(cache->mutex);
        const ChartText wanted{generation, query.folder, query.allocated, nullptr};
        for (const ChartText& c : cache->charts) {
            if (c.same_chart(wanted)) copy.chart_json = c.json;
        }
    }
    if (!copy.chart_json) {
        std::uint64_t budget = kChartBudget;
        copy.chart = build_chart_node(items, query.folder, kChartDepth, budget, query.allocated);
    }
    hold.unlock();
    if (!copy.chart_json) {
        JsonWriter chart;
        write_chart_node_json(copy.chart, chart);
        copy.chart_json = std::make_shared<const std::string>(chart.take());
        std::lock_guard<std::mutex> hold_cache(cache->mutex);
        keep_newest(cache->charts, ChartText{generation, query.folder, query.allocated, copy.chart_json}, kChartsKept,
                    [](const ChartText& a, const ChartText& b) { return a.same_chart(b); });
    }
    return Answer::json(write_view(copy));
}

Answer view_of_scan(ScanState& scan, const ViewQuery& query) {
    FaultGuard hold(scan.lock);
    return unless_faulted(scan, hold, [&query](ScanState& s, FaultGuard& h) { return get_view_locked(s, h, query); });
}

Answer get_view(const ViewQuery& query, AppState& app) {
    return with_locked_scan(app, query.scan_id, [&query](ScanState& scan, FaultGuard& hold) { return get_view_locked(scan, hold, query); });
}

}  // namespace quorvane
