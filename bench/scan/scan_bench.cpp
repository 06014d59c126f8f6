// The scan benchmark. Measures a full scan through the command channel against a minimal
// single-threaded getdents64 + statx walker (the floor for one thread) and against du, ncdu and
// gdu, on a warm cache, in one run with the tools interleaved round by round; with --cold also
// with the page cache dropped before every run (a first scan after boot).
//
//     bench-scan compare ROOT [ROUNDS=5] [--cold] [--against OTHER]
//                                          the side-by-side tables (the figures to quote): each
//                                          scan row against the floor, the limit walker of 8
//                                          threads (cold also 64) and gdu round by round, and
//                                          what it held after the scan beyond its tree; --against
//                                          adds the scan of another build's bench-scan (OTHER)
//     bench-scan depth [LEVELS=10000] [ROUNDS=5] [--deep LEVELS]
//                                          a chain of LEVELS folders, one per level, against
//                                          LEVELS sibling folders, round by round; --deep also
//                                          scans one chain that deep once
//     bench-scan walk ROOT                          the floor walker alone
//     bench-scan scan ROOT [--readers] [--no-read-ahead]
//                                          one scan; --readers polls like the page does
//                                          (scan_status every 650 ms, get_view after each);
//                                          --no-read-ahead keeps the walk's helpers off
//
// --cold needs a writable /proc/sys/vm/drop_caches (root); it drops the caches of the whole
// machine, so other work on it slows down meanwhile.
// Make a tree with bench-tree-gen (bench/gen) outside the repository, e.g. /tmp/qv-bench-tree.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "../common/proc_status.hpp"

#include "commands/dispatch.hpp"
#include "platform/platform.hpp"
#include "scanner/walk.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// ---------------------------------------------------------------------------------------------
// The floor: one thread, getdents64 on each folder, one statx per entry relative to it.
struct WalkTotals {
    std::uint64_t entries = 0, logical = 0, allocated = 0, files = 0;
};

struct PairHash {
    std::size_t operator()(const std::pair<std::uint64_t, std::uint64_t>& p) const noexcept {
        return std::hash<std::uint64_t>()(p.first * 0x9E3779B97F4A7C15ull ^ p.second);
    }
};

struct Floor {
    WalkTotals t;
    std::unordered_set<std::pair<std::uint64_t, std::uint64_t>, PairHash> seen;
    std::vector<char> buffer = std::vector<char>(64 * 1024);

    void folder(int fd) {
        std::vector<std::string> subfolders;
        for (;;) {
            const long n = ::syscall(SYS_getdents64, fd, buffer.data(), buffer.size());
            if (n <= 0) break;
            for (long off = 0; off < n;) {
                auto* d = reinterpret_cast<dirent64*>(buffer.data() + off);
                off += d->d_reclen;
                const char* name = d->d_name;
                if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
                struct statx sx;
                if (::statx(fd, name, AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_SIZE | STATX_BLOCKS | STATX_INO | STATX_NLINK | STATX_MTIME, &sx) != 0) continue;
                ++t.entries;
                if (S_ISDIR(sx.stx_mode)) {
                    subfolders.emplace_back(name);
                } else {
                    ++t.files;
                    if (S_ISLNK(sx.stx_mode)) continue;
                    t.logical += sx.stx_size;
                    if (sx.stx_nlink > 1 && !seen.insert({(std::uint64_t{sx.stx_dev_major} << 32) | sx.stx_dev_minor, sx.stx_ino}).second) continue;
                    t.allocated += sx.stx_blocks * 512;
                }
            }
        }
        for (const std::string& s : subfolders) {
            const int child = ::openat(fd, s.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0) continue;
            folder(child);
            ::close(child);
        }
    }
};

int run_walk(const char* root) {
    const auto start = Clock::now();
    Floor f;
    const int fd = ::open(root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::perror(root), 1;
    f.folder(fd);
    ::close(fd);
    std::printf("walk entries=%llu logical=%llu allocated=%llu files=%llu seconds=%.3f\n",
                static_cast<unsigned long long>(f.t.entries), static_cast<unsigned long long>(f.t.logical),
                static_cast<unsigned long long>(f.t.allocated), static_cast<unsigned long long>(f.t.files), seconds_since(start));
    return 0;
}

// ---------------------------------------------------------------------------------------------
// One scan, through the dispatcher exactly as the page's calls arrive.
quorvane::Answer call(quorvane::AppState& app, const std::string& name, nlohmann::json args) {
    return quorvane::dispatch_and_wait(name, std::move(args), app);
}

using bench::status_kib;

std::uint64_t thread_count() {
    std::uint64_t n = 0;
    if (DIR* d = ::opendir("/proc/self/task")) {
        while (dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
        ::closedir(d);
    }
    return n;
}

int run_scan(const char* root, bool readers, bool read_ahead) {
    static quorvane::AppState app;
    if (!read_ahead) quorvane::set_read_ahead_mode(quorvane::ReadAheadMode::never);
    // Warm the command pool and the lazily built tables before measuring memory.
    (void)call(app, "scan_status", {{"scanId", 1}});
    (void)quorvane::intern_note("Metadata unavailable");
    const std::uint64_t rss_before = status_kib("VmRSS:");
    { std::ofstream("/proc/self/clear_refs") << "5"; }  // the peak starts again from here

    const auto start = Clock::now();
    const quorvane::Answer started = call(app, "start_scan", {{"path", root}});
    if (!started.ok) return std::fprintf(stderr, "start_scan: %s\n", started.text.c_str()), 1;
    const std::uint64_t id = std::stoull(started.text);

    std::atomic<bool> done{false};
    std::thread page;
    if (readers) {
        page = std::thread([&] {
            nlohmann::json query = {{"scanId", id}, {"folder", 0}, {"search", ""}, {"extension", ""}, {"minSize", 0}, {"sort", "size"},
                                    {"descending", true}, {"offset", 0}, {"limit", 200}, {"recursive", false}, {"allocated", true}};
            while (!done.load()) {
                for (int i = 0; i < 650 && !done.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                if (done.load()) break;
                (void)call(app, "scan_status", {{"scanId", id}});
                (void)call(app, "get_view", {{"query", query}});
            }
        });
    }
    // Noticing the end: the status is asked every 10 ms, a negligible load on the lock.
    // The threads are counted meanwhile: helpers of the walk show up there.
    nlohmann::json status;
    const std::uint64_t threads_before = thread_count();
    std::uint64_t threads_peak = threads_before;
    for (;;) {
        const quorvane::Answer a = call(app, "scan_status", {{"scanId", id}});
        status = nlohmann::json::parse(a.text);
        if (status["phase"] != "scanning") break;
        threads_peak = std::max(threads_peak, thread_count());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const double elapsed = seconds_since(start);
    done.store(true);
    if (page.joinable()) page.join();
    const std::uint64_t peak = status_kib("VmHWM:");
    // What the process holds once the scan has ended, against what its finished tree takes.
    const std::uint64_t rss_after = status_kib("VmRSS:");
    std::size_t tree_bytes = 0;
    std::uint64_t handed = 0;
    {
        quorvane::FaultGuard hold_app(app.lock);
        quorvane::FaultGuard hold_scan(app.current->lock);
        tree_bytes = app.current->items.table_bytes();
        handed = app.current->handed_over;
    }
    const std::uint64_t visited = status["visited"];
    const double growth = visited ? static_cast<double>(peak - rss_before) * 1024.0 / static_cast<double>(visited) : 0;
    const double mib = 1024.0 * 1024.0;
    const double tree_mib = static_cast<double>(tree_bytes) / mib;
    std::printf("scan entries=%llu logical=%llu allocated=%llu files=%llu skipped=%llu seconds=%.3f growth_bytes_per_entry=%.1f extra_threads=%llu"
                " tree_mib=%.1f tree_bytes_per_entry=%.1f held_beyond_tree_mib=%.1f peak_growth_mib=%.1f peak_per_tree=%.2f handed_folders=%llu\n",
                static_cast<unsigned long long>(visited), static_cast<unsigned long long>(status["root"]["logical"].get<std::uint64_t>()),
                static_cast<unsigned long long>(status["root"]["allocated"].get<std::uint64_t>()),
                static_cast<unsigned long long>(status["root"]["files"].get<std::uint64_t>()),
                static_cast<unsigned long long>(status["skipped"].get<std::uint64_t>()), elapsed, growth,
                static_cast<unsigned long long>(threads_peak - threads_before), tree_mib,
                visited ? static_cast<double>(tree_bytes) / static_cast<double>(visited) : 0,
                static_cast<double>(rss_after - rss_before) / 1024.0 - tree_mib, static_cast<double>(peak - rss_before) / 1024.0,
                tree_bytes ? static_cast<double>(peak - rss_before) * 1024.0 / static_cast<double>(tree_bytes) : 0,
                static_cast<unsigned long long>(handed));
    std::fflush(stdout);
    std::_Exit(0);  // like the program, nothing waits for the pools at the end
}

// ---------------------------------------------------------------------------------------------
// Side by side: every tool as a whole process, interleaved round by round, warm cache.
struct Run {
    double seconds = 0;
    long max_rss_kib = 0;
    std::string output;
};

Run run_process(const std::vector<std::string>& argv) {
    int out[2];
    if (::pipe(out) != 0) std::exit(1);
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        ::close(out[0]);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(out[1]);
    Run r;
    char buf[4096];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) {
        if (r.output.size() < 4096) r.output.append(buf, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    r.seconds = seconds_since(start);
    r.max_rss_kib = usage.ru_maxrss;
    return r;
}

double field(const std::string& out, const std::string& key) {
    const std::size_t at = out.find(key + "=");
    return at == std::string::npos ? -1 : std::strtod(out.c_str() + at + key.size() + 1, nullptr);
}

constexpr const char* kDropCaches = "/proc/sys/vm/drop_caches";

// Writes back and drops the page cache, dentries and inodes, so that the next run reads the disk.
bool drop_caches() {
    ::sync();
    const int fd = ::open(kDropCaches, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::write(fd, "3", 1) == 1;
    ::close(fd);
    return ok;
}

struct Tool {
    std::string label;
    std::vector<std::string> argv;
    std::vector<Run> runs;
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

std::vector<double> seconds_of(const Tool& t) {
    std::vector<double> v;
    for (const Run& r : t.runs) v.push_back(r.seconds);
    return v;
}

// The table of one set of rounds: medians, minimum, ratio to the floor (tools[0]), peak RSS.
void print_table(const std::vector<Tool>& tools, double entries) {
    const double floor = median(seconds_of(tools[0]));
    std::printf("%-34s %10s %10s %10s %12s %14s\n", "tool", "median s", "min s", "x floor", "entries/s", "peak RSS MiB");
    for (const Tool& t : tools) {
        const auto v = seconds_of(t);
        const double m = median(v);
        long rss = 0;
        for (const Run& r : t.runs) rss = std::max(rss, r.max_rss_kib);
        std::printf("%-34s %10.3f %10.3f %10.3f %12.0f %14.1f\n", t.label.c_str(), m, *std::min_element(v.begin(), v.end()), m / floor,
                    entries / m, static_cast<double>(rss) / 1024.0);
    }
}

// Whether every run of `scan` found the floor's totals; the differing figures when not.
void print_totals(const Tool& floor, const Tool& scan) {
    bool same = true;
    for (const Run& run : scan.runs) {
        for (const char* key : {"entries", "logical", "allocated", "files"}) {
            const double w = field(floor.runs.back().output, key), v = field(run.output, key);
            if (w == v) continue;
            same = false;
            std::printf("totals %-9s floor %.0f  %s %.0f   << differ\n", key, w, scan.label.c_str(), v);
        }
    }
    std::printf("totals (entries, logical, allocated, files) of every %s run equal the floor's: %s\n", scan.label.c_str(), same ? "yes" : "NO");
}

struct Range {
    double median = 0, min = 0, max = 0;
};

Range range_of(const std::vector<double>& v) {
    return {median(v), *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end())};
}

void print_range(const char* what, const Range& r) { std::printf("%s median %.3f (min %.3f, max %.3f)", what, r.median, r.min, r.max); }

// The ratios of each scan row to the floor (tools[0]), to the limit walkers and to gdu (the last
// row) round by round, then what each scan left in memory. `kind`: "warm" or "cold".
void print_scan_rows(const std::vector<Tool>& tools, const char* kind) {
    const Tool& floor = tools.front();
    const Tool& gdu = tools.back();
    std::vector<const Tool*> limits;
    for (const Tool& t : tools) {
        if (t.label.rfind("limit walker", 0) == 0) limits.push_back(&t);
    }
    std::printf("\n%s, round by round (the same round's runs divided):\n", kind);
    for (const Tool& t : tools) {
        if (t.argv.size() < 2 || t.argv[1] != "scan") continue;
        const auto ratios = [&](const Tool& to) {
            std::vector<double> v;
            for (std::size_t r = 0; r < t.runs.size(); ++r) v.push_back(t.runs[r].seconds / to.runs[r].seconds);
            return v;
        };
        std::printf("  %-32s", t.label.c_str());
        print_range(" / floor", range_of(ratios(floor)));
        for (const Tool* limit : limits) {
            const std::string what = ";  / limit " + limit->argv[2];
            print_range(what.c_str(), range_of(ratios(*limit)));
        }
        print_range(";  / gdu", range_of(ratios(gdu)));
        std::printf(";  medians / floor %.3f,", median(seconds_of(t)) / median(seconds_of(floor)));
        for (const Tool* limit : limits)
            std::printf(" / limit %s %.3f,", limit->argv[2].c_str(),
                        median(seconds_of(t)) / median(seconds_of(*limit)));
        std::printf(" / gdu %.3f\n", median(seconds_of(t)) / median(seconds_of(gdu)));
    }
    std::printf("\n%s scans' memory, medians of the rounds (RSS as the process reads it; the tree is its record and name tables;\n"
                "held beyond tree: RSS after the scan minus RSS before it minus the tree; peak / tree: peak RSS during the scan minus\n"
                "RSS before it, over the tree; threads: started during the scan, read-ahead helpers and the table-memory thread;\n"
                "folders handed: listings the walk took from the helpers):\n", kind);
    std::printf("  %-32s %9s %13s %22s %16s %8s %14s\n", "", "tree MiB", "tree B/entry", "held beyond tree MiB", "peak / tree", "threads",
                "folders handed");
    for (const Tool& t : tools) {
        if (t.argv.size() < 2 || t.argv[1] != "scan") continue;
        std::vector<double> tree, per_entry, beyond, peak, threads, handed;
        for (const Run& r : t.runs) {
            tree.push_back(field(r.output, "tree_mib"));
            per_entry.push_back(field(r.output, "tree_bytes_per_entry"));
            beyond.push_back(field(r.output, "held_beyond_tree_mib"));
            peak.push_back(field(r.output, "peak_per_tree"));
            threads.push_back(field(r.output, "extra_threads"));
            handed.push_back(field(r.output, "handed_folders"));
        }
        const Range b = range_of(beyond), p = range_of(peak);
        // A build without these fields prints -1 for them.
        std::printf("  %-32s %9.1f %13.1f %11.1f (max %5.1f) %7.2f (max %4.2f) %8.0f %14.0f\n", t.label.c_str(), median(tree),
                    median(per_entry), b.median, b.max, p.median, p.max, median(threads), median(handed));
    }
}

// The scan rows of one set of rounds: this build with and without helpers, and another build's.
std::vector<Tool> scan_tools(const char* self, const char* root, const char* other) {
    std::vector<Tool> tools = {
        {"quorvane scan", {self, "scan", root}, {}},
        {"quorvane scan, no read-ahead", {self, "scan", root, "--no-read-ahead"}, {}},
    };
    if (other) tools.push_back({"other build's scan (--against)", {other, "scan", root}, {}});
    return tools;
}

// The limit walker beside this program (bench-limit-walk, built with it): N threads on one stack
// of folders, the same calls as the floor's.
std::string limit_walker(const char* self) {
    std::string dir = self;
    const std::size_t slash = dir.rfind('/');
    dir = slash == std::string::npos ? "." : dir.substr(0, slash);
    return dir + "/bench-limit-walk";
}

std::vector<Tool> with_peers(const char* self, const char* root, std::vector<Tool> scans, bool cold) {
    std::vector<Tool> tools = {{"floor walker (getdents64+statx)", {self, "walk", root}, {}}};
    const std::string limit = limit_walker(self);
    if (::access(limit.c_str(), X_OK) == 0) {
        tools.push_back({"limit walker, 8 threads", {limit, "b", "8", root}, {}});
        if (cold) tools.push_back({"limit walker, 64 threads", {limit, "b", "64", root}, {}});
    }
    for (Tool& t : scans) tools.push_back(std::move(t));
    tools.push_back({"du -s", {"du", "-s", root}, {}});
    tools.push_back({"ncdu -0 -o /dev/null", {"ncdu", "-0", "-o", "/dev/null", root}, {}});
    tools.push_back({"gdu -n", {"gdu", "-n", root}, {}});  // last: the ratios divide by it
    return tools;
}

void print_all_totals(const std::vector<Tool>& tools) {
    for (const Tool& t : tools) {
        if (t.argv.size() >= 2 && t.argv[1] == "scan") print_totals(tools[0], t);
    }
}

void print_load() {
    std::ifstream in("/proc/loadavg");
    std::string line;
    std::getline(in, line);
    std::printf("load average (/proc/loadavg): %s\n", line.c_str());
}

int run_cold(const char* self, const char* root, int rounds, const char* other) {
    std::vector<Tool> tools = with_peers(self, root, scan_tools(self, root, other), true);
    for (int r = 0; r < rounds; ++r) {
        for (auto& t : tools) {
            if (!drop_caches()) return std::fprintf(stderr, "bench-scan: cannot drop the caches through %s\n", kDropCaches), 1;
            t.runs.push_back(run_process(t.argv));
        }
    }
    const double entries = field(tools[0].runs.back().output, "entries");
    std::printf("\ncold: page cache, dentries and inodes dropped before every run; %d rounds\n", rounds);
    print_load();
    std::printf("\n");
    print_table(tools, entries);
    print_scan_rows(tools, "cold");
    print_all_totals(tools);
    return 0;
}

int run_compare(const char* self, const char* root, int rounds, bool cold, const char* other) {
    if (cold && ::access(kDropCaches, W_OK) != 0) {
        std::fprintf(stderr, "bench-scan: --cold needs a writable %s (run as root); it is not writable here\n", kDropCaches);
        return 1;
    }
    std::vector<Tool> scans = scan_tools(self, root, other);
    scans.insert(scans.begin() + 1, Tool{"quorvane scan + page readers", {self, "scan", root, "--readers"}, {}});
    std::vector<Tool> tools = with_peers(self, root, std::move(scans), false);
    if (other) std::printf("other build (--against): %s\n", other);
    for (auto& t : tools) (void)run_process(t.argv);  // warm-up: the cache holds the tree
    for (int r = 0; r < rounds; ++r) {
        for (auto& t : tools) t.runs.push_back(run_process(t.argv));
    }
    const std::string& walk_out = tools[0].runs.back().output;
    const double entries = field(walk_out, "entries");
    std::printf("tree %s: %.0f entries; %d rounds, warm cache; wall time of each whole process\n", root, entries, rounds);
    print_load();
    std::printf("\n");
    print_table(tools, entries);
    print_scan_rows(tools, "warm");
    std::vector<double> growth, growth_readers;
    const Tool& scan =
        *std::find_if(tools.begin(), tools.end(), [](const Tool& t) { return t.label == "quorvane scan"; });
    const Tool& with_readers = *std::find_if(tools.begin(), tools.end(),
                                             [](const Tool& t) { return t.label == "quorvane scan + page readers"; });
    for (int r = 0; r < rounds; ++r) {
        growth.push_back(field(scan.runs[r].output, "growth_bytes_per_entry"));
        growth_readers.push_back(field(with_readers.runs[r].output, "growth_bytes_per_entry"));
    }
    std::printf("\nscan memory growth (peak RSS during the scan minus RSS before it, names included): median %.1f bytes/entry"
                " (with page readers %.1f)\n", median(growth), median(growth_readers));
    print_all_totals(tools);
    return cold ? run_cold(self, root, rounds, other) : 0;
}

// ---------------------------------------------------------------------------------------------
// Depth: what a deep tree costs against a wide one with as many folders.

// A chain of `levels` folders named "d", one inside the other, built level by level from the
// one above (no path call reaches that deep).
bool make_chain(const std::string& root, long levels) {
    if (::mkdir(root.c_str(), 0755) != 0) return false;
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (long i = 0; i < levels && fd >= 0; ++i) {
        if (::mkdirat(fd, "d", 0755) != 0) {
            ::close(fd);
            return false;
        }
        const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = next;
    }
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

bool make_siblings(const std::string& root, long count) {
    if (::mkdir(root.c_str(), 0755) != 0) return false;
    for (long i = 0; i < count; ++i) {
        if (::mkdir((root + "/d" + std::to_string(i)).c_str(), 0755) != 0) return false;
    }
    return true;
}

// The scan's own time (start to the end seen), from a scan in a process of its own.
double scan_seconds(const char* self, const std::string& root, long expected_entries) {
    const Run r = run_process({self, "scan", root, "--no-read-ahead"});
    if (field(r.output, "entries") != static_cast<double>(expected_entries)) {
        std::fprintf(stderr, "bench-scan: %s: %.0f entries, %ld expected\n", root.c_str(), field(r.output, "entries"), expected_entries);
        return -1;
    }
    return field(r.output, "seconds");
}

int run_depth(const char* self, long levels, int rounds, long deep) {
    char made[] = "/tmp/qv-bench-depth-XXXXXX";
    if (!::mkdtemp(made)) return std::perror("mkdtemp"), 1;
    const std::string base = made;
    const std::string chain = base + "/chain", siblings = base + "/siblings", deeper = base + "/deep";
    int rc = 0;
    if (!make_chain(chain, levels) || !make_siblings(siblings, levels)) {
        std::perror("building the trees");
        rc = 1;
    }
    std::vector<double> chain_s, sibling_s, ratio;
    for (int r = 0; r < rounds && rc == 0; ++r) {
        const double c = scan_seconds(self, chain, levels), w = scan_seconds(self, siblings, levels);
        if (c < 0 || w < 0) rc = 1;
        chain_s.push_back(c);
        sibling_s.push_back(w);
        ratio.push_back(c / w);
    }
    if (rc == 0) {
        std::printf("depth: %ld folders as a chain and as siblings, warm cache, no read-ahead; %d rounds\n\n", levels, rounds);
        std::printf("%-28s %10s %10s\n", "tree", "median s", "min s");
        std::printf("%-28s %10.3f %10.3f\n", "chain (one folder a level)", median(chain_s), *std::min_element(chain_s.begin(), chain_s.end()));
        std::printf("%-28s %10.3f %10.3f\n", "siblings", median(sibling_s), *std::min_element(sibling_s.begin(), sibling_s.end()));
        std::printf("\nchain / siblings, round by round: median %.3f (min %.3f, max %.3f); at most 3: %s\n", median(ratio),
                    *std::min_element(ratio.begin(), ratio.end()), *std::max_element(ratio.begin(), ratio.end()),
                    median(ratio) <= 3 ? "yes" : "NO");
    }
    if (rc == 0 && deep > 0) {
        const auto start = Clock::now();
        if (!make_chain(deeper, deep)) {
            std::perror("building the deep chain");
            rc = 1;
        } else {
            std::printf("\ndeep chain built: %ld levels in %.1f s\n", deep, seconds_since(start));
            std::fflush(stdout);
            const double d = scan_seconds(self, deeper, deep);
            if (d < 0) rc = 1;
            std::printf("deep chain of %ld levels: %s in %.3f s\n", deep, d < 0 ? "NOT complete" : "complete, every level", d);
        }
    }
    // rm walks a tree of any depth from descriptors.
    if (std::system(("rm -rf '" + base + "'").c_str()) != 0) std::fprintf(stderr, "bench-scan: could not remove %s\n", base.c_str());
    return rc;
}

}  // namespace

int main(int argc, char** argv) {
    quorvane::set_up_process_memory();  // as the shell does
    if (argc >= 3 && std::strcmp(argv[1], "walk") == 0) return run_walk(argv[2]);
    auto has = [&](const char* flag) {
        for (int i = 3; i < argc; ++i) {
            if (std::strcmp(argv[i], flag) == 0) return true;
        }
        return false;
    };
    if (argc >= 3 && std::strcmp(argv[1], "scan") == 0) return run_scan(argv[2], has("--readers"), !has("--no-read-ahead"));
    if (argc >= 3 && std::strcmp(argv[1], "compare") == 0) {
        const int rounds = argc >= 4 && argv[3][0] != '-' ? std::atoi(argv[3]) : 5;
        const char* other = nullptr;
        for (int i = 3; i + 1 < argc; ++i) {
            if (std::strcmp(argv[i], "--against") == 0) other = argv[i + 1];
        }
        return run_compare(argv[0], argv[2], rounds, has("--cold"), other);
    }
    if (argc >= 2 && std::strcmp(argv[1], "depth") == 0) {
        long numbers[2] = {10'000, 5};
        long deep = 0;
        int given = 0;
        for (int i = 2; i < argc; ++i) {
            if (std::strcmp(argv[i], "--deep") == 0 && i + 1 < argc) {
                deep = std::atol(argv[++i]);
            } else if (given < 2) {
                numbers[given++] = std::atol(argv[i]);
            }
        }
        if (numbers[0] <= 0 || numbers[1] <= 0) return std::fprintf(stderr, "bench-scan depth: LEVELS and ROUNDS must be positive\n"), 2;
        return run_depth(argv[0], numbers[0], static_cast<int>(numbers[1]), deep);
    }
    std::fprintf(stderr, "usage: bench-scan compare ROOT [ROUNDS] [--cold] [--against OTHER-BENCH-SCAN] | walk ROOT | scan ROOT [--readers] [--no-read-ahead]"
                         " | depth [LEVELS] [ROUNDS] [--deep LEVELS]\n");
    return 2;
}
