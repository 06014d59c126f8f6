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
#include <deque>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/dispatch.hpp"
#include "../common/bench_names.hpp"

namespace {

using bench::Rng;
using bench::make_name;

using nlohmann::json;
using quorvane::Answer;

int runs() {
    const char* env = std::getenv("BENCH_VIEW_RUNS");
    return env ? std::max(1, std::atoi(env)) : 31;
}

Answer call(quorvane::AppState& app, const std::string& name, const json& args) {
    return quorvane::dispatch_and_wait(name, args, app);
}

std::uint64_t file_size(Rng& rng) {
    const std::uint64_t kind = rng.below(100);
    if (kind < 40) return 0;
    if (kind < 85) return 1 + rng.below(2000);
    if (kind < 95) return 4096 + rng.below(60000);
    return 200'000 + rng.below(300'000);
}

// The same shape as bench-tree-gen's tree, built straight into a scan.
std::shared_ptr<quorvane::ScanState> synthetic_scan(std::uint64_t entries, std::uint64_t wide) {
    auto scan = std::make_shared<quorvane::ScanState>();
    scan->id = 1;
    auto& items = scan->items;
    items.reset_root("/bench", "bench", 0);
    Rng rng{1};
    struct Folder { std::uint64_t id; int depth; };
    std::deque<Folder> folders{{0, 0}};
    std::uint64_t made = 0, serial = 0;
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
    const std::uint64_t wide_id = add(0, "wide", true, 0);
    for (std::uint64_t i = 0; i < wide; ++i) add(wide_id, make_name(rng, serial++), false, file_size(rng));
    while (made < entries) {
        if (folders.empty()) folders.push_back({0, 0});  // the tree ran dry: more below the root
        const Folder f = folders.front();
        folders.pop_front();
        std::uint64_t n_files = rng.below(10) == 0 ? 100 + rng.below(400) : rng.below(40);
        std::uint64_t n_dirs = f.depth < 12 ? rng.below(f.depth < 3 ? 9 : 5) : 0;
        for (std::uint64_t i = 0; i < n_dirs && made < entries; ++i, ++made) {
            const std::uint64_t id = add(f.id, make_name(rng, serial++), true, 0);
            if (rng.below(12) != 0) folders.push_back({id, f.depth + 1});
        }
        for (std::uint64_t i = 0; i < n_files && made < entries; ++i, ++made) add(f.id, make_name(rng, serial++), false, file_size(rng));
    }
    scan->phase = quorvane::ScanPhase::complete;
    return scan;
}

std::uint64_t scan_tree(quorvane::AppState& app, const std::string& root) {
    const Answer started = call(app, "start_scan", {{"path", root}});
    if (!started.ok) {
        std::fprintf(stderr, "start_scan: %s\n", started.text.c_str());
        std::exit(1);
    }
    const std::uint64_t id = json::parse(started.text).get<std::uint64_t>();
    const auto t0 = std::chrono::steady_clock::now();
    for (;;) {
        const json status = json::parse(call(app, "scan_status", {{"scanId", id}}).text);
        if (status["phase"] != "scanning") {
            std::printf("scanned %s: %llu items in %.1f s\n", root.c_str(),
                        static_cast<unsigned long long>(status["visited"].get<std::uint64_t>()),
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
            return id;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

json query(std::uint64_t scan, std::uint64_t folder, const std::string& search, const std::string& sort, std::uint64_t offset,
           std::uint64_t limit, bool recursive) {
    return {{"query",
             {{"scanId", scan}, {"folder", folder}, {"search", search}, {"extension", ""}, {"minSize", std::uint64_t{0}}, {"sort", sort},
              {"descending", true}, {"offset", offset}, {"limit", limit}, {"recursive", recursive}, {"allocated", false}}}};
}

double process_cpu_ms() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

struct Figures {
    double median, p90, min, cpu;
    std::uint64_t total;
    std::size_t bytes;
};

Figures measure(quorvane::AppState& app, const json& args) {
    std::vector<double> ms, cpu;
    Figures f{};
    for (int i = 0, n = runs(); i < n; ++i) {
        const double c0 = process_cpu_ms();
        const auto t0 = std::chrono::steady_clock::now();
        const Answer a = call(app, "get_view", args);
        const auto t1 = std::chrono::steady_clock::now();
        cpu.push_back(process_cpu_ms() - c0);
        if (!a.ok) {
            std::fprintf(stderr, "get_view: %s\n", a.text.c_str());
            std::exit(1);
        }
        ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        if (i == 0) {
            f.total = json::parse(a.text)["total"].get<std::uint64_t>();
            f.bytes = a.text.size();
        }
    }
    std::sort(ms.begin(), ms.end());
    f.median = ms[ms.size() / 2];
    f.p90 = ms[ms.size() * 9 / 10];
    f.min = ms.front();
    std::sort(cpu.begin(), cpu.end());
    f.cpu = cpu[cpu.size() / 2];
    return f;
}

}  // namespace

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
    if (argc > 2 && std::string(argv[1]) == "--make-wide") return make_wide(argv[2], argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 100'000);
    static quorvane::AppState app;
    std::uint64_t scan_id = 0;
    if (argc > 1) {
        scan_id = scan_tree(app, argv[1]);
    } else {
        const auto t0 = std::chrono::steady_clock::now();
        auto scan = synthetic_scan(900'000, 100'000);
        std::printf("built a scan of %llu items in memory in %.1f s\n", static_cast<unsigned long long>(scan->items.size()),
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        app.current = scan;
        scan_id = scan->id;
    }

    // The folder with the most children, found the way a page would: through views.
    std::uint64_t widest = 0, widest_count = 0, items = 0;
    {
        auto found = quorvane::current_scan(app, scan_id);
        auto scan = std::get<std::shared_ptr<quorvane::ScanState>>(found);
        quorvane::FaultGuard hold(scan->lock);
        items = scan->items.size();
        for (std::uint64_t id = 0; id < items; ++id) {
            if (!scan->items.is_directory(id)) continue;
            const std::uint64_t n = scan->items.child_count(id);
            if (n > widest_count) widest = id, widest_count = n;
        }
    }
    std::printf("%llu items; widest folder %llu with %llu children\n", static_cast<unsigned long long>(items),
                static_cast<unsigned long long>(widest), static_cast<unsigned long long>(widest_count));

    // A two-letter search whose matches among the files come closest to 1 %.
    const std::uint64_t files = json::parse(call(app, "get_view", query(scan_id, 0, "", "size", 0, 0, true)).text)["total"];
    std::string search;
    std::uint64_t search_hits = 0;
    double best = 1e9;
    for (const char* s : {"ab", "qz", "x7", "k_", "e-", "mm", "0a"}) {
        const std::uint64_t n = json::parse(call(app, "get_view", query(scan_id, 0, s, "size", 0, 0, true)).text)["total"];
        const double share = static_cast<double>(n) / static_cast<double>(files);
        if (std::abs(share - 0.01) < best) best = std::abs(share - 0.01), search = s, search_hits = n;
    }

    struct Case { const char* what; json args; };
    const Case cases[] = {
        {"root folder, by size", query(scan_id, 0, "", "size", 0, 100, false)},
        {"recursive at the root, by size, page of 100", query(scan_id, 0, "", "size", 0, 100, true)},
        {"recursive at the root, search matching ~1 %", query(scan_id, 0, search, "size", 0, 100, true)},
        {"folder of 100,000 children, by size", query(scan_id, widest, "", "size", 0, 100, false)},
        {"folder of 100,000 children, by name, offset 50,000", query(scan_id, widest, "", "name", 50'000, 100, false)},
        {"recursive at the root, by name, page of 100", query(scan_id, 0, "", "name", 0, 100, true)},
    };
    std::printf("%-56s %10s %10s %10s %10s %10s %9s\n", "query", "median ms", "p90 ms", "min ms", "cpu ms", "total", "bytes");
    const char* only = std::getenv("BENCH_VIEW_ONLY");  // one case by its number, for profiling
    int number = 0;
    for (const Case& c : cases) {
        if (only && std::atoi(only) != number++) continue;
        const Figures f = measure(app, c.args);
        std::printf("%-56s %10.2f %10.2f %10.2f %10.2f %10llu %9zu\n", c.what, f.median, f.p90, f.min, f.cpu,
                    static_cast<unsigned long long>(f.total), f.bytes);
    }
    std::printf("search \"%s\" matches %llu of %llu files (%.2f %%)\n", search.c_str(), static_cast<unsigned long long>(search_hits),
                static_cast<unsigned long long>(files), 100.0 * static_cast<double>(search_hits) / static_cast<double>(files));
    return 0;
}
