/*
 * Drives view_of_scan and get_view over scans built item by item, and compares the JSON they
 * return with orders and filters the test computes itself. Tree owns a ScanState with id 7 and a
 * root named r. query_of makes a default query for that scan, and view parses a successful answer.
 * The tests cover paging, breadcrumbs and the chart, each sort key with its tie-break on id, name
 * order over lower-cased bytes, the search, extension and size filters, recursive listing, the
 * lookup through AppState, and whether the view_cache kept between requests can ever change an
 * answer.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include <nlohmann/json.hpp>

#include "commands/text_case.hpp"
#include "commands/view/view.hpp"

#include "support/item_tree.hpp"

namespace quorvane {
namespace {

using nlohmann::json;

// A scan whose tree the test builds item by item.
struct Tree {
    // A shared pointer, because the lookup test hands this scan to AppState::current.
    std::shared_ptr<ScanState> scan = std::make_shared<ScanState>();
    Tree() {
        scan->id = 7;
        // The root takes id 0; dir and file return the following ids in creation order, which the
        // tests rely on when they write literal ids such as 4.
        scan->items.reset_root("/r", "r", 0);
    }
    std::uint64_t dir(std::uint64_t parent, const std::string& name) { return testing::add_folder(scan->items, parent, name); }
    std::uint64_t file(std::uint64_t parent, const std::string& name, std::uint64_t logical, std::uint64_t allocated = 0) {
        return testing::add_file(scan->items, parent, name, logical, allocated);
    }
};

// Scan id 7 matches every Tree; the sort and limit here are defaults that single tests override.
ViewQuery query_of(std::uint64_t folder) {
    ViewQuery q;
    q.scan_id = 7;
    q.folder = folder;
    q.sort = "size";
    q.limit = 200;
    return q;
}

// On failure the error text is reported and a null json returned, so the caller's checks fail
// instead of json::parse throwing on the error text.
json view(Tree& t, const ViewQuery& q) {
    const Answer a = view_of_scan(*t.scan, q);
    EXPECT_TRUE(a.ok) << a.text;
    return a.ok ? json::parse(a.text) : json();
}

// ids_of and names_of pull one field from each object of a JSON array, in order, so a whole page
// compares against a vector at once.
std::vector<std::uint64_t> ids_of(const json& list) {
    std::vector<std::uint64_t> ids;
    for (const json& item : list) ids.push_back(item["id"].get<std::uint64_t>());
    return ids;
}

std::vector<std::string> names_of(const json& list) {
    std::vector<std::string> names;
    for (const json& item : list) names.push_back(item["name"].get<std::string>());
    return names;
}

TEST(View, PagesOfTheOrderedList) {
    // 250 files with many equal sizes, so the id tie-break decides much of the order.
    Tree t;
    const std::uint64_t d = t.dir(0, "d");
    std::vector<std::uint64_t> files;
    // i*37%50 runs through every size from 0 to 49 five times across 250 files, since 37 and 50
    // share no factor, so ties decide much of the order.
    for (int i = 0; i < 250; ++i) files.push_back(t.file(d, "f" + std::to_string(i), static_cast<std::uint64_t>(i * 37 % 50)));
    // Reference order the view must match: size in the asked direction, then ascending id in both
    // directions.
    auto ordered = [&](bool descending) {
        std::vector<std::uint64_t> v = files;
        std::sort(v.begin(), v.end(), [&](std::uint64_t a, std::uint64_t b) {
            const std::uint64_t sa = t.scan->items.logical(a), sb = t.scan->items.logical(b);
            if (sa != sb) return descending ? sa > sb : sa < sb;
            return a < b;
        });
        return v;
    };
    struct Case { std::size_t offset, limit; bool descending; std::size_t first, count; };
    // Rows give offset, limit, direction, then the slice expected: a limit of 1000 still yields
    // 200 items, an offset at or past 250 yields none, and offset 249 gets the single remaining
    // item.
    const Case cases[] = {
        {0, 100, false, 0, 100}, {200, 100, false, 200, 50}, {250, 100, false, 250, 0}, {10000, 100, false, 250, 0},
        {0, 0, false, 0, 0},     {0, 1000, false, 0, 200},   {37, 1000, true, 37, 200}, {130, 7, true, 130, 7},
        {249, 5, true, 249, 1},
    };
    for (const Case& c : cases) {
        ViewQuery q = query_of(d);
        q.offset = c.offset;
        q.limit = c.limit;
        q.descending = c.descending;
        const json v = view(t, q);
        const std::vector<std::uint64_t> all = ordered(c.descending);
        const std::vector<std::uint64_t> expected(all.begin() + static_cast<std::ptrdiff_t>(c.first),
                                                  all.begin() + static_cast<std::ptrdiff_t>(c.first + c.count));
        EXPECT_EQ(ids_of(v["items"]), expected) << c.offset << "/" << c.limit;
        // total counts all of the folder's items, not just the page.
        EXPECT_EQ(v["total"], 250);
    }
}

TEST(View, FolderBreadcrumbsAndChart) {
    Tree t;
    const std::uint64_t a = t.dir(0, "a");
    const std::uint64_t b = t.dir(a, "b");
    const std::uint64_t c = t.dir(b, "c");
    const std::uint64_t f = t.file(c, "f.txt", 5);
    // Folder 0 is the root: its only breadcrumb is itself and its parent is null.
    const json root = view(t, query_of(0));
    EXPECT_EQ(root["scanId"], 7);
    EXPECT_EQ(ids_of(root["breadcrumbs"]), std::vector<std::uint64_t>{0});
    EXPECT_EQ(root["folder"]["parent"], nullptr);
    EXPECT_EQ(root["folder"]["name"], "r");
    // The chart's first child is a, the root's only child.
    EXPECT_EQ(root["chart"]["children"][0]["id"], a);

    const json deep = view(t, query_of(c));
    EXPECT_EQ(ids_of(deep["breadcrumbs"]), (std::vector<std::uint64_t>{0, a, b, c}));
    EXPECT_EQ(deep["folder"]["id"], c);
    EXPECT_EQ(deep["folder"]["path"], "/r/a/b/c");
    EXPECT_EQ(ids_of(deep["items"]), std::vector<std::uint64_t>{f});
    EXPECT_EQ(deep["items"][0]["path"], "/r/a/b/c/f.txt");

    // A file's id as the folder: itself, an empty page and a chart of one node.
    const json file = view(t, query_of(f));
    EXPECT_EQ(file["folder"]["id"], f);
    EXPECT_EQ(ids_of(file["breadcrumbs"]), (std::vector<std::uint64_t>{0, a, b, c, f}));
    EXPECT_TRUE(file["items"].empty());
    EXPECT_EQ(file["total"], 0);
    // Id 4 is f: root 0, then a, b and c as 1, 2 and 3 in creation order.
    EXPECT_EQ(file["chart"], json::parse(R"({"id":4,"name":"f.txt","size":5,"directory":false,"other":false,"children":[]})"));

    // The recursive mode and the filters leave the chart alone.
    ViewQuery filtered = query_of(0);
    filtered.search = "nothing matches";
    filtered.recursive = true;
    // With a search that matches nothing and the recursive flag on, the chart still equals the
    // plain root view's chart.
    EXPECT_EQ(view(t, filtered)["chart"], root["chart"]);

    // items.size() is one past the last id, so no item has it and the view fails with an error
    // text.
    const Answer gone = view_of_scan(*t.scan, query_of(t.scan->items.size()));
    EXPECT_FALSE(gone.ok);
    EXPECT_EQ(gone.text, "Folder no longer available");
}

TEST(View, Orders) {
    Tree t;
    // Ids follow creation: big 1, B.txt 2, b.txt 3, a 4, its files 5 to 7, ab 8, b 9, b's file 10.
    const std::uint64_t big = t.file(0, "big", 9);
    const std::uint64_t e1 = t.file(0, "B.txt", 5);
    const std::uint64_t e2 = t.file(0, "b.txt", 5);
    const std::uint64_t a = t.dir(0, "a");
    t.file(a, "x", 1);
    t.file(a, "y", 1);
    t.file(a, "z", 1);
    const std::uint64_t ab = t.file(0, "ab", 0);
    const std::uint64_t b = t.dir(0, "b");
    t.file(b, "x", 1);
    struct Case { const char* sort; bool descending; std::vector<std::uint64_t> ids; };
    // Folder sizes and file counts come from their contents: a is 3 bytes in 3 files, b is 1 byte
    // in 1 file, and a plain file counts one file, so under "files" a sits alone and the rest tie,
    // ordered by id.
    const Case cases[] = {
        {"size", false, {ab, b, a, e1, e2, big}},
        {"size", true, {big, e1, e2, a, b, ab}},  // equal sizes: smaller id first in both directions
        {"Name", true, {big, e1, e2, a, b, ab}},  // only "name" exactly orders by name
        {"name", false, {a, ab, b, e1, e2, big}},  // a < ab < b < b.txt (B.txt, b.txt by id) < big
        {"name", true, {big, e1, e2, b, ab, a}},
        {"files", true, {a, big, e1, e2, ab, b}},
        {"files", false, {big, e1, e2, ab, b, a}},
    };
    for (const Case& c : cases) {
        ViewQuery q = query_of(0);
        q.sort = c.sort;
        q.descending = c.descending;
        EXPECT_EQ(ids_of(view(t, q)["items"]), c.ids) << c.sort << " " << c.descending;
    }
}

// Names are ordered by the bytes of their lower case: the underscore sorts before letters, a
// prefix before its longer forms, and the two names with a two-byte first letter after every ASCII
// name, ordered by their second letter once lowered.
TEST(View, NameOrderIsByteOrderOfTheLowerCase) {
    Tree t;
    for (const char* name : {"longnameb", "longname_B", "LONGNAMEa", "longname", "longname_a", "\xC3\x89" "b", "\xC3\xA9" "a", "z", "long"}) t.file(0, name, 1);
    ViewQuery q = query_of(0);
    q.sort = "name";
    EXPECT_EQ(names_of(view(t, q)["items"]),
              (std::vector<std::string>{"long", "longname", "longname_a", "longname_B", "LONGNAMEa", "longnameb", "z", "\xC3\xA9" "a", "\xC3\x89" "b"}));
    q.descending = true;
    // Descending from offset 6 takes the three smallest names, largest first.
    q.offset = 6;
    EXPECT_EQ(names_of(view(t, q)["items"]), (std::vector<std::string>{"longname_a", "longname", "long"}));
}

TEST(View, Filters) {
    Tree t;
    t.file(0, "notes.txt", 10);
    t.file(0, "NOTES.TXT", 10);
    t.file(0, "notes.txt.bak", 10);
    t.file(0, ".gitignore", 10);
    t.file(0, "README", 10);
    t.file(0, "archive.tar.gz", 10);
    t.file(0, "..hidden", 10);
    t.file(0, "ends.", 10);
    t.file(0, "ÉTÉ.ÇA", 10);
    t.file(0, "bad.\xFF", 10);
    t.file(0, "xAbY", 10);
    t.file(0, "s\xED\xA0\x80", 10);  // an encoded surrogate is not text
    t.dir(0, "dir.txt");
    // The surrogate file's expected name is whatever os_to_display makes of its bytes.
    const std::string surrogate = os_to_display("s\xED\xA0\x80");
    struct Case { const char* search; const char* extension; std::vector<std::string> names; };
    // All files are 10 bytes, so ties fall to id, while the folder holds nothing and sorts first
    // at size 0.
    const std::vector<std::string> everything = {"dir.txt", "notes.txt", "NOTES.TXT", "notes.txt.bak", ".gitignore", "README", "archive.tar.gz",
                                                 "..hidden", "ends.", "ÉTÉ.ÇA", "bad.\xEF\xBF\xBD", "xAbY", surrogate};
    // Extension filters compare, ignoring case and leading dots in the filter, with the part after
    // a name's last dot; a lone dot or empty filter matches everything, .gitignore has no
    // extension while ..hidden does, and the folder dir.txt never matches an extension. Search
    // matches any substring regardless of case, folders included.
    const Case cases[] = {
        {"", "txt", {"notes.txt", "NOTES.TXT"}},
        {"", ".txt", {"notes.txt", "NOTES.TXT"}},
        {"", "..TXT", {"notes.txt", "NOTES.TXT"}},
        {"", "TXT", {"notes.txt", "NOTES.TXT"}},
        {"", ".", everything},
        {"", "", everything},
        {"", "gz", {"archive.tar.gz"}},
        {"", "hidden", {"..hidden"}},
        {"", "gitignore", {}},
        {"", "ça", {"ÉTÉ.ÇA"}},
        {"", "\xEF\xBF\xBD", {"bad.\xEF\xBF\xBD"}},  // invalid bytes compare as U+FFFD
        {"ab", "", {"xAbY"}},
        {"AB", "", {"xAbY"}},
        {" ab", "", {}},
        {"été", "", {"ÉTÉ.ÇA"}},
        {"NOTES", "bak", {"notes.txt.bak"}},
        {"BAK", "", {"notes.txt.bak"}},  // found only in the last, overlapping word of a long name
        {"dir", "", {"dir.txt"}},
        {"\xEF\xBF\xBD", "", {"bad.\xEF\xBF\xBD", surrogate}},
    };
    for (const Case& c : cases) {
        ViewQuery q = query_of(0);
        q.sort = "size";
        q.search = c.search;
        q.extension = c.extension;
        const json v = view(t, q);
        EXPECT_EQ(names_of(v["items"]), c.names) << "search '" << c.search << "' extension '" << c.extension << "'";
        // total equals the match count here because every match fits on one page.
        EXPECT_EQ(v["total"], c.names.size());
    }
}

// The threshold is inclusive and, like the order, uses only the chosen basis: p is 5000 logical
// and 0 allocated, q 100 and 4096, r 99 and 8192.
TEST(View, MinimumSizeOnEitherBasis) {
    Tree t;
    const std::uint64_t small_alloc = t.file(0, "p", 5000, 0);
    const std::uint64_t exact = t.file(0, "q", 100, 4096);
    const std::uint64_t below = t.file(0, "r", 99, 8192);
    struct Case { std::uint64_t min; bool allocated; std::vector<std::uint64_t> ids; };
    const Case cases[] = {
        {100, false, {exact, small_alloc}},  // equal passes
        {0, false, {below, exact, small_alloc}},
        {1000, true, {exact, below}},  // logical 5000 but allocated 0: dropped
        {0, true, {small_alloc, exact, below}},
    };
    for (const Case& c : cases) {
        ViewQuery q = query_of(0);
        q.min_size = c.min;
        q.allocated = c.allocated;
        EXPECT_EQ(ids_of(view(t, q)["items"]), c.ids) << c.min << " " << c.allocated;
    }
}

// Recursive mode lists only files, at any depth below the folder, sorted across the whole subtree:
// f1 3 bytes, f2 2, f3 1 descending.
TEST(View, RecursiveListsEveryFileBelow) {
    Tree t;
    const std::uint64_t top = t.dir(0, "top");
    const std::uint64_t s1 = t.dir(top, "s1");
    const std::uint64_t s2 = t.dir(top, "s2");
    t.dir(s2, "empty");
    const std::uint64_t deep = t.dir(s2, "deep");
    const std::uint64_t f1 = t.file(s1, "f1", 3);
    const std::uint64_t f2 = t.file(deep, "f2", 2);
    const std::uint64_t f3 = t.file(s1, "f3", 1);
    const std::uint64_t outside = t.file(0, "outside", 100);
    ViewQuery q = query_of(top);
    q.recursive = true;
    q.descending = true;
    json v = view(t, q);
    EXPECT_EQ(ids_of(v["items"]), (std::vector<std::uint64_t>{f1, f2, f3}));
    EXPECT_EQ(v["total"], 3);

    // A recycled file leaves both listings, but its id still answers as a folder.
    ASSERT_TRUE(t.scan->items.unlink_child(f2));
    v = view(t, q);
    EXPECT_EQ(ids_of(v["items"]), (std::vector<std::uint64_t>{f1, f3}));
    q.folder = 0;
    EXPECT_EQ(ids_of(view(t, q)["items"]), (std::vector<std::uint64_t>{outside, f1, f3}));
    q.recursive = false;
    q.folder = deep;
    EXPECT_TRUE(view(t, q)["items"].empty());
    // Asked for as a folder, the unlinked f2 still answers with itself.
    q.folder = f2;
    EXPECT_EQ(view(t, q)["folder"]["id"], f2);
}

// get_view answers through app.current: with no scan it says so, and a scan id other than 7 is
// reported as replaced before folder 1000 is ever looked up.
TEST(View, LookupGoesThroughTheCurrentScan) {
    AppState app;
    ViewQuery q = query_of(0);
    EXPECT_EQ(get_view(q, app).text, "No scan yet");
    Tree t;
    t.file(0, "f", 1);
    app.current = t.scan;
    const Answer ok = get_view(q, app);
    ASSERT_TRUE(ok.ok) << ok.text;
    EXPECT_EQ(json::parse(ok.text)["total"], 1);
    q.scan_id = 3;
    q.folder = 1000;
    EXPECT_EQ(get_view(q, app).text, "This scan has been replaced");
    // A scan whose lock a failed holder left marked answers, and with an error.
    t.scan->lock.mark_fault();
    q.scan_id = 7;
    q.folder = 0;
    const Answer faulted = get_view(q, app);
    EXPECT_FALSE(faulted.ok);
    EXPECT_EQ(faulted.text, "Scan state unavailable");
}

// A long list, beyond the room the view selects its page in, with names that share long lower-case
// prefixes, differ in letter case, are shorter than a word or are not ASCII, and sizes that repeat.
void long_list(Tree& t, std::uint64_t folder, int n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    const char* stems[] = {"report", "Report_", "REPORTaaaa", "reportaaaa", "a", "B", "\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9", "z", "_x"};
    for (int i = 0; i < n; ++i) {
        std::string name = stems[rng() % 10];
        const int tail = static_cast<int>(rng() % 4);
        for (int k = 0; k < tail; ++k) name += "aAbB.9"[rng() % 6];
        t.file(folder, name, rng() % 50, rng() % 3 * 4096);
    }
}

TEST(View, LongListsInEveryOrder) {
    Tree t;
    const std::uint64_t d = t.dir(0, "d");
    long_list(t, d, 9000, 5);
    // d holds only the files long_list added, so this is the whole list to sort.
    std::vector<std::uint64_t> files = t.scan->items.children(d);
    struct Case { const char* sort; bool descending; bool allocated; };
    const Case cases[] = {{"name", false, false}, {"name", true, false}, {"size", true, false}, {"size", false, true}, {"files", true, false}};
    for (const Case& c : cases) {
        std::vector<std::uint64_t> expected = files;
        // Reference key per sort: the lower-cased display name, the file count, or the size on the
        // chosen basis; the other half of the pair stays constant so only one field decides, and
        // ties fall to id below.
        auto key = [&](std::uint64_t id) {
            const ItemStore& items = t.scan->items;
            return std::string(c.sort) == "name" ? std::make_pair(unicode_lower(items.display_name(id)), std::uint64_t{0})
                   : std::string(c.sort) == "files" ? std::make_pair(std::string(), items.files(id))
                                                    : std::make_pair(std::string(), c.allocated ? items.allocated(id) : items.logical(id));
        };
        std::sort(expected.begin(), expected.end(), [&](std::uint64_t a, std::uint64_t b) {
            const auto ka = key(a), kb = key(b);
            if (ka != kb) return c.descending ? ka > kb : ka < kb;
            return a < b;
        });
        // 8950 leaves only 50 of the 9000 items, so the expected slice is cut short at the end.
        for (std::size_t offset : {0, 100, 1100, 1150, 4000, 8950}) {
            ViewQuery q = query_of(d);
            q.sort = c.sort;
            q.descending = c.descending;
            q.allocated = c.allocated;
            q.offset = offset;
            q.limit = 100;
            const std::size_t end = std::min<std::size_t>(offset + 100, expected.size());
            EXPECT_EQ(ids_of(view(t, q)["items"]), std::vector<std::uint64_t>(expected.begin() + static_cast<std::ptrdiff_t>(offset),
                                                                              expected.begin() + static_cast<std::ptrdiff_t>(end)))
                << c.sort << " " << c.descending << " at " << offset;
        }
    }
}

// What a view keeps between requests must never show: every answer equals, byte for byte, the
// answer of a view that starts from nothing, while queries and the tree change.
TEST(View, KeptWorkNeverChangesAnAnswer) {
    // Both trees are built from the same seeds; kept holds its view_cache across requests while
    // fresh has its cache reset before each one, so any difference in text comes from kept state.
    Tree kept, fresh;
    for (Tree* t : {&kept, &fresh}) {
        const std::uint64_t a = t->dir(0, "a");
        const std::uint64_t b = t->dir(a, "b");
        long_list(*t, a, 6000, 9);
        long_list(*t, b, 2500, 10);
        long_list(*t, 0, 50, 11);
    }
    auto same = [&](const ViewQuery& q, const std::string& what) {
        fresh.scan->view_cache.reset();
        const Answer with = view_of_scan(*kept.scan, q);
        const Answer without = view_of_scan(*fresh.scan, q);
        EXPECT_EQ(with.text, without.text) << what;
        return with.text;
    };
    auto chart_of = [](const std::string& text) { return json::parse(text)["chart"].dump(); };
    struct Step { std::uint64_t folder; const char* search; const char* extension; std::uint64_t min; const char* sort; bool descending;
                  std::size_t offset; bool recursive; bool allocated; };
    // Steps feed each request's kept work to the next: searches grow letter by letter, pages,
    // sort, basis and the size threshold change, the folder moves between root and a (id 1), some
    // steps turn recursion off, and folder 2 is b, asked for at an offset past its 2500 files.
    const Step steps[] = {
        {0, "", "", 0, "size", true, 0, true, false},        {0, "", "", 0, "size", true, 100, true, false},
        {0, "", "", 0, "size", true, 1100, true, false},     {0, "", "", 0, "size", true, 1100, true, true},
        {0, "", "", 0, "name", false, 0, true, false},       {0, "", "", 0, "name", false, 200, true, false},
        {0, "", "", 0, "name", true, 0, true, false},        {0, "r", "", 0, "size", true, 0, true, false},
        {0, "re", "", 0, "size", true, 0, true, false},      {0, "rep", "", 0, "name", false, 0, true, false},
        {0, "repo", "", 0, "size", true, 100, true, false},  {0, "rea", "", 0, "name", true, 0, true, false},
        {0, "ep", "", 0, "size", true, 0, true, false},
        {0, "epa", "", 0, "size", true, 0, true, false},     {0, "epa", "", 20, "size", true, 0, true, false},
        {0, "epaa", "", 0, "size", true, 0, true, false},    {1, "epaa", "", 0, "size", true, 0, true, false},
        {0, "a", "", 0, "size", true, 0, true, false},       {0, "aa", "", 0, "name", false, 0, true, false},  // beyond 4096 matches
        {0, "aab", "", 0, "size", true, 100, true, false},
        {1, "epaa", "", 0, "size", true, 0, false, false},   {1, "\xC3\xA9t", "", 0, "size", true, 0, false, false},
        {1, "\xC3\xA9t\xC3\xA9", "", 0, "name", true, 0, false, false}, {1, "a", "9", 0, "size", true, 0, true, false},
        {1, "ab", "9", 0, "size", true, 0, true, false},     {1, "ab", "", 0, "size", true, 0, true, false},
        {0, "", "", 0, "files", true, 0, false, false},      {2, "", "", 0, "size", false, 40000, false, false},
    };
    std::string before;
    for (int round = 0; round < 3; ++round) {
        int n = 0;
        for (const Step& s : steps) {
            ViewQuery q = query_of(s.folder);
            q.search = s.search;
            q.extension = s.extension;
            q.min_size = s.min;
            q.sort = s.sort;
            q.descending = s.descending;
            q.offset = s.offset;
            q.limit = 100;
            q.recursive = s.recursive;
            q.allocated = s.allocated;
            same(q, "round " + std::to_string(round) + " step " + std::to_string(n++));
        }
        // Unchanged tree: the same answer again, byte for byte; the chart the same whatever the page.
        const std::string root = same(query_of(0), "root");
        // Asked again on kept alone, the root view must repeat the same bytes.
        EXPECT_EQ(view_of_scan(*kept.scan, query_of(0)).text, root);
        ViewQuery paged = query_of(0);
        paged.offset = 20;
        paged.sort = "name";
        // A page at another offset and sort must not change the chart.
        EXPECT_EQ(chart_of(same(paged, "root paged")), chart_of(root));
        if (round > 0) {
            // Each round changes the tree, so from round 1 on the root chart must differ from the
            // previous round's.
            EXPECT_NE(chart_of(root), before) << "the chart must follow the tree's change";
        }
        before = chart_of(root);
        // Change the tree the way the walk and recycling do.
        for (Tree* t : {&kept, &fresh}) {
            ItemStore& items = t->scan->items;
            if (round == 0) {
                // Round 0 adds a 1'000'000-byte file at the root.
                t->file(0, "Late arrival", 1'000'000);
            } else {
                // Later rounds take a's first child off the tree: a's and the root's sizes and
                // file counts drop by its share first, then it is unlinked and left at 0 bytes and
                // one file.
                const std::uint64_t gone = items.children(1).front();
                items.set_sizes(1, items.logical(1) - items.logical(gone), items.allocated(1) - items.allocated(gone), items.files(1) - 1);
                items.set_sizes(0, items.logical(0) - items.logical(gone), items.allocated(0) - items.allocated(gone), items.files(0) - 1);
                ASSERT_TRUE(items.unlink_child(gone));
                items.set_sizes(gone, 0, 0, 1);
            }
        }
    }
}

}  // namespace
}  // namespace quorvane
