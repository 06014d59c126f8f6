// The scan benchmark. Measures a full scan through the command channel against a minimal
// single-threaded getdents64 + statx walker (the floor for one thread) and against du, ncdu and
// gdu, on a warm cache, in one run with the tools interleaved round by round.
//
//     bench-scan compare ROOT [ROUNDS=5]   the side-by-side table (the figures to quote)
//     bench-scan walk ROOT                 the floor walker alone
//     bench-scan scan ROOT [--readers]     one scan; --readers polls like the page does
//                                          (scan_status every 650 ms, get_view after each)
//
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

#include "lib/dispatch.hpp"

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

std::uint64_t status_kib(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) == 0) return std::strtoull(line.c_str() + std::strlen(key), nullptr, 10);
    }
    return 0;
}

int run_scan(const char* root, bool readers) {
    static quorvane::AppState app;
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
    nlohmann::json status;
    for (;;) {
        const quorvane::Answer a = call(app, "scan_status", {{"scanId", id}});
        status = nlohmann::json::parse(a.text);
        if (status["phase"] != "scanning") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const double elapsed = seconds_since(start);
    done.store(true);
    if (page.joinable()) page.join();
    const std::uint64_t peak = status_kib("VmHWM:");
    const std::uint64_t visited = status["visited"];
    const double growth = visited ? static_cast<double>(peak - rss_before) * 1024.0 / static_cast<double>(visited) : 0;
    std::printf("scan entries=%llu logical=%llu allocated=%llu files=%llu skipped=%llu seconds=%.3f growth_bytes_per_entry=%.1f\n",
                static_cast<unsigned long long>(visited), static_cast<unsigned long long>(status["root"]["logical"].get<std::uint64_t>()),
                static_cast<unsigned long long>(status["root"]["allocated"].get<std::uint64_t>()),
                static_cast<unsigned long long>(status["root"]["files"].get<std::uint64_t>()),
                static_cast<unsigned long long>(status["skipped"].get<std::uint64_t>()), elapsed, growth);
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

int run_compare(const char* self, const char* root, int rounds) {
    struct Tool {
        std::string label;
        std::vector<std::string> argv;
        std::vector<Run> runs;
    };
    std::vector<Tool> tools = {
        {"floor walker (getdents64+statx)", {self, "walk", root}, {}},
        {"quorvane scan", {self, "scan", root}, {}},
        {"quorvane scan + page readers", {self, "scan", root, "--readers"}, {}},
        {"du -s", {"du", "-s", root}, {}},
        {"ncdu -0 -o /dev/null", {"ncdu", "-0", "-o", "/dev/null", root}, {}},
        {"gdu -n", {"gdu", "-n", root}, {}},
    };
    for (auto& t : tools) (void)run_process(t.argv);  // warm-up: the cache holds the tree
    for (int r = 0; r < rounds; ++r) {
        for (auto& t : tools) t.runs.push_back(run_process(t.argv));
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    };
    auto seconds_of = [](const Tool& t) {
        std::vector<double> v;
        for (const Run& r : t.runs) v.push_back(r.seconds);
        return v;
    };
    const std::string& walk_out = tools[0].runs.back().output;
    const double entries = field(walk_out, "entries");
    const double floor = median(seconds_of(tools[0]));
    std::printf("tree %s: %.0f entries; %d rounds, warm cache; wall time of each whole process\n\n", root, entries, rounds);
    std::printf("%-34s %10s %10s %10s %12s %14s\n", "tool", "median s", "min s", "x floor", "entries/s", "peak RSS MiB");
    for (const Tool& t : tools) {
        const auto v = seconds_of(t);
        const double m = median(v);
        long rss = 0;
        for (const Run& r : t.runs) rss = std::max(rss, r.max_rss_kib);
        std::printf("%-34s %10.3f %10.3f %10.3f %12.0f %14.1f\n", t.label.c_str(), m, *std::min_element(v.begin(), v.end()), m / floor,
                    entries / m, static_cast<double>(rss) / 1024.0);
    }
    std::vector<double> growth, growth_readers, pair_ratio;
    for (int r = 0; r < rounds; ++r) {
        growth.push_back(field(tools[1].runs[r].output, "growth_bytes_per_entry"));
        growth_readers.push_back(field(tools[2].runs[r].output, "growth_bytes_per_entry"));
        pair_ratio.push_back(tools[1].runs[r].seconds / tools[0].runs[r].seconds);
    }
    std::printf("\nscan / floor, round by round: median %.3f (min %.3f, max %.3f)\n", median(pair_ratio),
                *std::min_element(pair_ratio.begin(), pair_ratio.end()), *std::max_element(pair_ratio.begin(), pair_ratio.end()));
    std::printf("scan memory growth (peak RSS during the scan minus RSS before it, names included): median %.1f bytes/entry"
                " (with page readers %.1f)\n", median(growth), median(growth_readers));
    for (const char* key : {"entries", "logical", "allocated", "files"}) {
        const double w = field(walk_out, key), s = field(tools[1].runs.back().output, key);
        std::printf("totals %-9s floor %.0f  scan %.0f%s\n", key, w, s, w == s ? "" : "   << differ");
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "walk") == 0) return run_walk(argv[2]);
    if (argc >= 3 && std::strcmp(argv[1], "scan") == 0) return run_scan(argv[2], argc >= 4 && std::strcmp(argv[3], "--readers") == 0);
    if (argc >= 3 && std::strcmp(argv[1], "compare") == 0) return run_compare(argv[0], argv[2], argc >= 4 ? std::atoi(argv[3]) : 5);
    std::fprintf(stderr, "usage: bench-scan compare ROOT [ROUNDS] | walk ROOT | scan ROOT [--readers]\n");
    return 2;
}
