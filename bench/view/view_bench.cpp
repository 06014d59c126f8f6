// get_view latency through the command channel on a 1M-entry scan.
//
//     bench-view [ROOT]
//     bench-view --make-wide DIR [N=100000]   makes DIR with N empty files (the wide folder)
//
// With ROOT (a tree made by bench-tree-gen, with a folder of 100,000 files beside it, see
// README.md) the tree is scanned through start_scan first. Without it, a scan of the same shape is built in
// memory: 900,000 entries laid out like bench-tree-gen's tree plus one folder of 100,000 files.
// Each query is answered RUNS times; the figures are wall-clock times from dispatch to reply.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/dispatch.hpp"
#include "platform/platform.hpp"
#include "../common/bench_names.hpp"
#include "../common/proc_status.hpp"

namespace {

using bench::Rng;
using bench::make_name;

using nlohmann::json;
using quorvane::Answer;

// Reads the run count from BENCH_VIEW_RUNS, or uses 31 when it is unset. std::atoi turns text that
// is not a number into 0, and the clamp raises 0 or a negative value to 1, so "abc" gives 1 run.
int runs() {
    const char* env = std::getenv("BENCH_VIEW_RUNS");
    return env ? std::max(1, std::atoi(env)) : 31;
}

// Every command goes through dispatch_and_wait rather than a direct call, so each timing includes
// the dispatch and the wait for the reply.
Answer call(quorvane::AppState& app, const std::string& name, const json& args) {
    return quorvane::dispatch_and_wait(name, args, app);
}

// Picks a size band from one draw of kind. Below 40 the file is empty, below 85 it is small, below
// 95 it is a few kilobytes, and otherwise it is in the hundreds of kilobytes.
std::uint64_t file_size(Rng& rng) {
    const std::uint64_t kind = rng.below(100);
    if (kind < 40) return 0;
    if (kind < 85) return 1 + rng.below(2000);
    if (kind < 95) return 4096 + rng.below(60000);
    return 200'000 + rng.below(300'000);
}

// The same shape as bench-tree-gen's tree, built straight into a scan.
std::shared_ptr<quorvane::ScanState> synthetic_scan(std::uint64_t entries, std::uint64_t wide) {
    // The scan gets id 1, and main passes that id on to every query.
    auto scan = std::make_shared<quorvane::ScanState>();
    scan->id = 1;
    auto& items = scan->items;
    // The root is item 0: the folder queue starts at id 0, and every query for the root asks for
    // folder 0.
    items.reset_root("/bench", "bench", 0);
    // A fixed seed makes every run build the same tree, names and sizes.
    Rng rng{1};
    struct Folder { std::uint64_t id; int depth; };
    std::deque<Folder> folders{{0, 0}};
    std::uint64_t made = 0, serial = 0;
    // Allocated size rounds the logical size up to whole 4096-byte blocks: 0 gives 0, 1 gives
    // 4096, 4096 gives 4096 and 4097 gives 8192. A file counts 1 in files and a folder counts 0.
    // The modified time differs per serial, so no two items share one.
    auto add = [&](std::uint64_t parent, const std::string& name, bool dir, std::uint64_t size) {
        quorvane::NewItem n;
        n.parent = parent;
        n.name = name;
        n.directory = dir;
        n.logical = size;
        n.allocated = (size + 4095) / 4096 * 4096;
        n.files = dir ? 0 : 1;
        n.modified = 1'700'000'000'000'000'000ull + serial;
        return items.add(n);
    };
    // The wide folder and its files are added before the tree and never raise `made`. They come on
    // top of `entries`.
    const std::uint64_t wide_id = add(0, "wide", true, 0);
    for (std::uint64_t i = 0; i < wide; ++i) add(wide_id, make_name(rng, serial++), false, file_size(rng));
    // Breadth first: folders are taken from the front of the queue and new subfolders are pushed
    // at the back, so shallow folders fill before deep ones.
    while (made < entries) {
        if (folders.empty()) folders.push_back({0, 0});  // the tree ran dry: more below the root
        const Folder f = folders.front();
        folders.pop_front();
        // About one folder in ten gets 100 or more files, and the rest get fewer than 40.
        std::uint64_t n_files = rng.below(10) == 0 ? 100 + rng.below(400) : rng.below(40);
        // Folders above depth 3 draw from a wider subfolder range than deeper ones. From depth 12
        // on they get none, which bounds the tree's depth.
        std::uint64_t n_dirs = f.depth < 12 ? rng.below(f.depth < 3 ? 9 : 5) : 0;
        // Both loops stop once `made` reaches `entries`, so the last folder visited may be cut
        // short. Folders and files count alike toward the total.
        for (std::uint64_t i = 0; i < n_dirs && made < entries; ++i, ++made) {
            const std::uint64_t id = add(f.id, make_name(rng, serial++), true, 0);
            // About one new subfolder in twelve is never queued and so stays empty.
            if (rng.below(12) != 0) folders.push_back({id, f.depth + 1});
        }
        for (std::uint64_t i = 0; i < n_files && made < entries; ++i, ++made) add(f.id, make_name(rng, serial++), false, file_size(rng));
    }
    // The scan is marked complete because no walk runs for it.
    scan->phase = quorvane::ScanPhase::complete;
    return scan;
}

// Builds get_view's arguments under the "query" key with all eleven fields, since the decoder
// refuses a query with any field absent. Sorting by name is ascending and any other sort is
// descending, so "size" lists the biggest first.
json query(std::uint64_t scan, std::uint64_t folder, const std::string& search, const std::string& sort, std::uint64_t offset,
           std::uint64_t limit, bool recursive) {
    return {{"query",
             {{"scanId", scan}, {"folder", folder}, {"search", search}, {"extension", ""}, {"minSize", std::uint64_t{0}}, {"sort", sort},
              {"descending", sort != "name"}, {"offset", offset}, {"limit", limit}, {"recursive", recursive}, {"allocated", false}}}};
}

using bench::status_kib;

// The latencies of one action, each call's wall-clock time from dispatch to reply.
struct Samples {
    // The times are kept in call order, because print_row reads the first call's time from the
    // front before it sorts.
    std::vector<double> ms;
    std::vector<double> cpu;  // the process's CPU time per call: steadier than wall time on a busy machine
    // total and bytes come from the first reply only.
    std::uint64_t total = 0;
    std::size_t bytes = 0;
};

// CPU time of the whole process in milliseconds, all threads included: 2 s and 500,000 ns give
// 2000.5.
double process_cpu_ms() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The CPU reading brackets the wall-clock reading. Any refused get_view ends the program with
// status 1, so every printed row comes from successful replies only.
Answer timed_view(quorvane::AppState& app, const json& args, Samples& into) {
    const double c0 = process_cpu_ms();
    const auto t0 = std::chrono::steady_clock::now();
    Answer a = call(app, "get_view", args);
    into.ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    into.cpu.push_back(process_cpu_ms() - c0);
    if (!a.ok) {
        std::fprintf(stderr, "get_view: %s\n", a.text.c_str());
        std::exit(1);
    }
    // Only the first call of a Samples records total and bytes. In a set that mixes queries, such
    // as one per folder, the figures printed are the first query's.
    if (into.ms.size() == 1) {
        into.total = json::parse(a.text)["total"].get<std::uint64_t>();
        into.bytes = a.text.size();
    }
    return a;
}

// The column widths match those in print_row's format.
void print_header() {
    std::printf("%-58s %6s %9s %9s %9s %9s %9s %9s %9s %8s\n", "action", "calls", "first ms", "median ms", "p95 ms", "min ms", "max ms",
                "cpu ms", "total", "bytes");
}

// first: the first call's time (what was kept from earlier calls does not serve it yet); cpu:
// the median of the calls' CPU times.
void print_row(const char* what, Samples s) {
    // An empty set prints no row, as happens to the during-scan row when no ROOT was given or the
    // walk ended before the first poll.
    if (s.ms.empty()) return;
    // The first time must be read before sorting destroys the call order. `s` is a copy, so
    // sorting leaves the caller's samples as they were.
    const double first = s.ms.front();
    std::sort(s.ms.begin(), s.ms.end());
    std::sort(s.cpu.begin(), s.cpu.end());
    // at(q) takes the element at floor(q × count), capped at the last one. With 31 calls, at(0.5)
    // is index 15, the true median, and at(0.95) is index 29, the second largest.
    const auto at = [&](double q) { return s.ms[std::min(s.ms.size() - 1, static_cast<std::size_t>(q * static_cast<double>(s.ms.size())))]; };
    // The CPU column takes the element at count/2, which for an even count is the upper of the two
    // middle values.
    std::printf("%-58s %6zu %9.2f %9.2f %9.2f %9.2f %9.2f %9.2f %9llu %8zu\n", what, s.ms.size(), first, at(0.5), at(0.95), s.ms.front(),
                s.ms.back(), s.cpu[s.cpu.size() / 2], static_cast<unsigned long long>(s.total), s.bytes);
    // Flushing makes each row appear as soon as it is measured when the output is piped.
    std::fflush(stdout);
}

// Scans ROOT through start_scan; while the walk runs, the root's view is asked for every 50 ms
// (the page asks after each status poll).
std::uint64_t scan_tree(quorvane::AppState& app, const std::string& root, Samples& during) {
    // The start_scan reply text is the new scan's id as a bare JSON number.
    const Answer started = call(app, "start_scan", {{"path", root}});
    if (!started.ok) {
        std::fprintf(stderr, "start_scan: %s\n", started.text.c_str());
        std::exit(1);
    }
    const std::uint64_t id = json::parse(started.text).get<std::uint64_t>();
    const auto t0 = std::chrono::steady_clock::now();
    // Polls until the phase is anything but "scanning". Each poll times one root view into
    // `during` and then sleeps 50 ms, so a short walk may leave `during` with few or no samples.
    for (;;) {
        const json status = json::parse(call(app, "scan_status", {{"scanId", id}}).text);
        if (status["phase"] != "scanning") {
            std::printf("scanned %s: %llu items in %.1f s\n", root.c_str(),
                        static_cast<unsigned long long>(status["visited"].get<std::uint64_t>()),
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
            return id;
        }
        (void)timed_view(app, query(id, 0, "", "size", 0, 100, false), during);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace

// mkdir fails when DIR already exists, so files are never mixed into an existing folder. Names
// come from make_name with seed 2 and the index as serial. With O_EXCL, any name that cannot be
// created new stops the whole run with status 1.
int make_wide(const char* dir, std::uint64_t n) {
    if (::mkdir(dir, 0755) != 0) {
        std::perror(dir);
        return 1;
    }
    const int fd = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    Rng rng{2};
    for (std::uint64_t i = 0; i < n; ++i) {
        const std::string name = make_name(rng, i);
        const int f = ::openat(fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (f < 0) {
            std::perror(name.c_str());
            return 1;
        }
        ::close(f);
    }
    ::close(fd);
    return 0;
}

int main(int argc, char** argv) {
    quorvane::set_up_process_memory();  // as the shell does
    // --make-wide needs a DIR after it. A lone "--make-wide" falls through and is taken as ROOT. N
    // defaults to 100,000.
    if (argc > 2 && std::string(argv[1]) == "--make-wide") return make_wide(argv[2], argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 100'000);
    static quorvane::AppState app;
    (void)call(app, "scan_status", {{"scanId", 1}});  // warm the command pool
    // The baseline is read before any scan exists, so the per-item figures leave out the process's
    // own start-up memory.
    const std::uint64_t rss_before = status_kib("VmRSS:");
    std::uint64_t scan_id = 0;
    Samples during;
    // With ROOT, a real scan runs. Without it, the built tree becomes the current scan directly
    // and bypasses start_scan.
    if (argc > 1) {
        scan_id = scan_tree(app, argv[1], during);
    } else {
        const auto t0 = std::chrono::steady_clock::now();
        auto scan = synthetic_scan(900'000, 100'000);
        std::printf("built a scan of %llu items in memory in %.1f s\n", static_cast<unsigned long long>(scan->items.size()),
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        app.current = scan;
        scan_id = scan->id;
    }
    const std::uint64_t rss_scanned = status_kib("VmRSS:");

    // The folder with the most children, and the folders a user opens first: the root's
    // subfolders and theirs, biggest first, the way the page lists them.
    std::uint64_t widest = 0, widest_count = 0, items = 0;
    {
        // std::get throws std::bad_variant_access if the lookup answered with a message instead of
        // a scan.
        auto found = quorvane::current_scan(app, scan_id);
        auto scan = std::get<std::shared_ptr<quorvane::ScanState>>(found);
        // The scan's lock is held while every id from 0 to size−1 is read. Because the test is
        // strictly greater, ties keep the lowest id.
        quorvane::FaultGuard hold(scan->lock);
        items = scan->items.size();
        for (std::uint64_t id = 0; id < items; ++id) {
            if (!scan->items.is_directory(id)) continue;
            const std::uint64_t n = scan->items.child_count(id);
            if (n > widest_count) widest = id, widest_count = n;
        }
    }
    std::vector<std::uint64_t> folders;
    // Level 0 lists the root's subfolders. Level 1 lists the subfolders of every folder level 0
    // found, taken from `next` onward and appended to the same list. Each view shows up to 200
    // children sorted by size, biggest first.
    for (std::size_t next = 0, level = 0; level < 2; ++level) {
        std::vector<std::uint64_t> parents = level == 0 ? std::vector<std::uint64_t>{0} : std::vector<std::uint64_t>(folders.begin() + next, folders.end());
        next = folders.size();
        for (std::uint64_t parent : parents) {
            const json v = json::parse(call(app, "get_view", query(scan_id, parent, "", "size", 0, 200, false)).text);
            for (const json& item : v["items"]) {
                if (item["directory"].get<bool>()) folders.push_back(item["id"].get<std::uint64_t>());
            }
        }
    }
    // Keeping the first 40 keeps the root's subfolders ahead of their children.
    if (folders.size() > 40) folders.resize(40);
    std::printf("%llu items; widest folder %llu with %llu children; %zu folders to open\n", static_cast<unsigned long long>(items),
                static_cast<unsigned long long>(widest), static_cast<unsigned long long>(widest_count), folders.size());

    // Searches typed in "Largest files", seven keystrokes each: the first letters of the largest
    // files' names (so the whole word still matches), each word starting with another letter.
    std::vector<std::string> words;
    {
        // Reads the 200 largest items anywhere under the root. Each name gives up to its first
        // seven characters, dots dropped and A–Z lowercased, so "Ab.cdefgh" gives "abcdefg". A
        // word is kept only at full length, only if its first letter is new, and only up to five
        // words.
        const json v = json::parse(call(app, "get_view", query(scan_id, 0, "", "size", 0, 200, true)).text);
        for (const json& item : v["items"]) {
            std::string word;
            for (char c : item["name"].get<std::string>()) {
                if (word.size() == 7) break;
                if (c != '.') word += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
            }
            const bool new_start = std::none_of(words.begin(), words.end(), [&](const std::string& w) { return w[0] == word[0]; });
            if (word.size() == 7 && new_start && words.size() < 5) words.push_back(word);
        }
    }

    const int n = runs();
    print_header();
    print_row("root during the scan, by size", during);
    {
        Samples s;
        // Each block repeats one query `n` times, so its first column shows the cost before
        // earlier calls can help.
        for (int i = 0; i < n; ++i) (void)timed_view(app, query(scan_id, 0, "", "size", 0, 100, false), s);
        print_row("root after the scan, by size", s);
    }
    {
        Samples open, back;
        // Opening a folder and going back to the root alternate, so each open follows a root view,
        // as when a user clicks through.
        for (std::uint64_t f : folders) {
            (void)timed_view(app, query(scan_id, f, "", "size", 0, 100, false), open);
            (void)timed_view(app, query(scan_id, 0, "", "size", 0, 100, false), back);
        }
        print_row("open a folder (each once), by size", open);
        print_row("back to the root from it", back);
    }
    {
        Samples again;
        // Uses the first folder found, or the root when there was none.
        for (int i = 0; i < n; ++i) (void)timed_view(app, query(scan_id, folders.empty() ? 0 : folders[0], "", "size", 0, 100, false), again);
        print_row("the same folder again", again);
    }
    {
        Samples first, next, name, name_next;
        for (int i = 0; i < n; ++i) (void)timed_view(app, query(scan_id, 0, "", "size", 0, 100, true), first);
        // The pages start at offset 100 because i starts at 1, and then go 200, 300, up to 100 ×
        // n.
        for (int i = 1; i <= n; ++i) (void)timed_view(app, query(scan_id, 0, "", "size", 100 * static_cast<std::uint64_t>(i), 100, true), next);
        for (int i = 0; i < n; ++i) (void)timed_view(app, query(scan_id, 0, "", "name", 0, 100, true), name);
        for (int i = 1; i <= n; ++i) (void)timed_view(app, query(scan_id, 0, "", "name", 100 * static_cast<std::uint64_t>(i), 100, true), name_next);
        print_row("largest files (recursive at the root), by size", first);
        print_row("largest files, next page (offset 100, 200, ...)", next);
        print_row("largest files, sort by name", name);
        print_row("largest files by name, next page", name_next);
    }
    {
        Samples first_key, later_keys, all_keys;
        std::string typed;
        // Each word is typed one prefix at a time, from 1 to 7 letters. The first letter lands in
        // first_key and the rest in later_keys, and every sample is copied into all_keys in typing
        // order.
        for (const std::string& word : words) {
            for (std::size_t k = 1; k <= word.size(); ++k) {
                Samples& s = k == 1 ? first_key : later_keys;
                (void)timed_view(app, query(scan_id, 0, word.substr(0, k), "size", 0, 100, true), s);
                all_keys.ms.push_back(s.ms.back());
                all_keys.cpu.push_back(s.cpu.back());
            }
            // The words are joined with spaces only for the printed line.
            typed += (typed.empty() ? "" : " ") + word;
        }
        // all_keys never passes through timed_view, so it takes the first word's one-letter
        // figures.
        all_keys.total = first_key.total;
        all_keys.bytes = first_key.bytes;
        std::printf("searches typed: %s\n", typed.c_str());
        print_row("largest files, search: every keystroke", all_keys);
        print_row("largest files, search: first keystroke of a word", first_key);
        print_row("largest files, search: later keystrokes", later_keys);
    }
    {
        Samples size, next, name, name_far;
        for (int i = 0; i < n; ++i) (void)timed_view(app, query(scan_id, widest, "", "size", 0, 100, false), size);
        for (int i = 1; i <= n; ++i) (void)timed_view(app, query(scan_id, widest, "", "size", 100 * static_cast<std::uint64_t>(i), 100, false), next);
        for (int i = 0; i < n; ++i) (void)timed_view(app, query(scan_id, widest, "", "name", 0, 100, false), name);
        // The offset is half the widest folder's child count: 100,000 children give offset 50,000.
        for (int i = 0; i < n; ++i) (void)timed_view(app, query(scan_id, widest, "", "name", widest_count / 2, 100, false), name_far);
        print_row("widest folder, by size", size);
        print_row("widest folder, next page", next);
        print_row("widest folder, sort by name", name);
        print_row("widest folder, by name at half its length", name_far);
    }
    const std::uint64_t rss_after = status_kib("VmRSS:");
    // The counters are in KiB, so `per` turns them into bytes per item. 102,400 KiB over 1,000,000
    // items prints 104.9. With no items, `per` is 0 and both figures print 0.
    const double per = items ? 1024.0 / static_cast<double>(items) : 0;
    std::printf("RSS growth per item: %.1f bytes after the scan, %.1f bytes after the views\n",
                static_cast<double>(rss_scanned - rss_before) * per, static_cast<double>(rss_after - rss_before) * per);
    return 0;
}
