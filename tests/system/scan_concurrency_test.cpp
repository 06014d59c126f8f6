// A scan running while other threads poll its status, read items and views, cancel it and start
// new scans. Built again under ThreadSanitizer; no step depends on timing, but every wait has a
// deadline so that a stuck step fails by name instead of hanging the suite.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "commands/dispatch.hpp"
#include "scanner/walk.hpp"
#include "support/scan_fs.hpp"
#include "support/scan_helpers.hpp"

namespace quorvane {
namespace {

using testing::current_of;
using testing::TempTree;

constexpr int kScans = 6;
// Far beyond what any step takes under ThreadSanitizer on a loaded machine.
constexpr auto kStepLimit = std::chrono::seconds(120);

// Spins until `done()`; past the limit it reports the step and ends the process, since threads
// stuck in the code under test could be neither joined nor left running.
template <class Done>
void wait_or_fail(const char* step, Done done) {
    const auto deadline = std::chrono::steady_clock::now() + kStepLimit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            std::fprintf(stderr, "FAILED: %s did not happen within %lld s\n", step,
                         static_cast<long long>(kStepLimit.count()));
            std::fflush(stderr);
            std::_Exit(1);
        }
        std::this_thread::yield();
    }
}

void build_tree(const TempTree& t) {
    for (int d = 0; d < 12; ++d) {
        const std::string dir = "d" + std::to_string(d);
        t.folder(dir);
        t.folder(dir + "/inner");
        for (int f = 0; f < 60; ++f) t.file(dir + "/f" + std::to_string(f), static_cast<std::size_t>(f * 37));
        for (int f = 0; f < 40; ++f) t.file(dir + "/inner/g" + std::to_string(f), 1);
        t.hard_link(dir + "/f1", dir + "/inner/again");
    }
    t.symlink("d0", "link");
}

bool one_of(const std::string& text, std::initializer_list<const char*> allowed) {
    for (const char* a : allowed) {
        if (text == a) return true;
    }
    return false;
}

// The last scan, left to finish, saw the whole tree as an independent walk does.
void expect_whole_tree(ScanState& last, const testing::Totals& expected) {
    FaultGuard hold(last.lock);
    EXPECT_EQ(last.phase, ScanPhase::complete);
    EXPECT_EQ(last.visited, expected.entries);
    EXPECT_EQ(last.items.logical(0), expected.logical);
    EXPECT_EQ(last.items.allocated(0), expected.allocated);
    EXPECT_EQ(last.items.files(0), expected.files);
}

TEST(ScanConcurrency, ReadersCancelsAndRestartsDuringWalks) {
    TempTree t;
    build_tree(t);
    const testing::Totals expected = testing::independent_totals(t.root());
    AppState app;
    std::atomic<std::uint64_t> current_id{0};
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> reads{0};
    std::atomic<int> unexpected{0};
    std::atomic<int> running{0};

    auto reader = [&](unsigned seed) {
        std::uint64_t item = seed;
        while (!stop.load()) {
            const std::uint64_t id = current_id.load();
            const Answer status = scan_status(id, app);
            if (!status.ok && !one_of(status.text, {"This scan has been replaced", "No scan yet"})) ++unexpected;
            item = (item * 1103515245 + 12345) % 2000;
            const Answer one = get_item(id, item, app);
            if (!one.ok && !one_of(one.text, {"This scan has been replaced", "No scan yet", "Item no longer available"})) ++unexpected;
            ViewQuery q;
            q.scan_id = id;
            q.sort = "size";
            q.limit = 50;
            q.recursive = seed % 2 == 0;
            (void)get_view(q, app);  // any answer; it only has to share the tree safely
            ++reads;
        }
        --running;
    };
    // The same through the dispatcher, where a call that finds the lock busy waits on the scan.
    auto dispatching_reader = [&] {
        std::uint64_t item = 7;
        while (!stop.load()) {
            const std::uint64_t id = current_id.load();
            const Answer status = dispatch_and_wait("scan_status", {{"scanId", id}}, app);
            if (!status.ok && !one_of(status.text, {"This scan has been replaced", "No scan yet"})) ++unexpected;
            item = (item * 1103515245 + 12345) % 2000;
            const Answer one = dispatch_and_wait("get_item", {{"scanId", id}, {"itemId", item}}, app);
            if (!one.ok && !one_of(one.text, {"This scan has been replaced", "No scan yet", "Item no longer available"})) ++unexpected;
            const nlohmann::json query = {{"scanId", id},    {"folder", 0u},     {"search", ""},       {"extension", ""},
                                          {"minSize", 0u},   {"sort", "size"},   {"descending", true}, {"offset", 0u},
                                          {"limit", 50u},    {"recursive", true}, {"allocated", false}};
            (void)dispatch_and_wait("get_view", {{"query", query}}, app);
            ++reads;
        }
        --running;
    };
    auto canceller = [&] {
        while (!stop.load()) {
            const std::uint64_t id = current_id.load();
            if (id != 0 && id < kScans) (void)cancel_scan(id, app);  // never the last scan
            std::this_thread::yield();
        }
        --running;
    };

    std::vector<std::thread> threads;
    // Stops and joins the threads on every way out, a failed assertion included.
    struct Joiner {
        std::atomic<bool>& stop;
        std::atomic<int>& running;
        std::vector<std::thread>& threads;
        ~Joiner() {
            stop.store(true);
            wait_or_fail("the readers and the canceller ending", [&] { return running.load() == 0; });
            for (auto& th : threads) th.join();
        }
    } joiner{stop, running, threads};
    running.store(5);
    for (unsigned s = 0; s < 3; ++s) threads.emplace_back(reader, s);
    threads.emplace_back(dispatching_reader);
    threads.emplace_back(canceller);

    std::vector<std::weak_ptr<ScanState>> replaced;
    std::shared_ptr<ScanState> last;
    for (int n = 0; n < kScans; ++n) {
        // Let the readers get some requests in against each scan before it is replaced.
        const std::uint64_t before = reads.load();
        if (n > 0) wait_or_fail("20 reads against a scan", [&] { return reads.load() >= before + 20; });
        const Answer started = start_scan(t.root(), app);
        ASSERT_TRUE(started.ok) << started.text;
        const std::uint64_t id = std::stoull(started.text);
        if (last) replaced.push_back(last);
        last = current_of(app, id);
        ASSERT_TRUE(last);
        current_id.store(id);
    }
    wait_or_fail("the last walk finishing", [&] { return testing::phase_of(*last) != ScanPhase::scanning; });
    stop.store(true);
    wait_or_fail("the readers and the canceller ending", [&] { return running.load() == 0; });
    for (auto& th : threads) th.join();
    threads.clear();
    // Replaced scans are freed once their walks have seen the flag and ended.
    for (auto& w : replaced) wait_or_fail("a replaced scan being freed", [&] { return w.expired(); });

    EXPECT_EQ(unexpected.load(), 0);
    expect_whole_tree(*last, expected);
}

TEST(ScanConcurrency, ReadAheadHelpersBesideReadersCancelsAndRestarts) {
    TempTree t;
    build_tree(t);
    ASSERT_TRUE(testing::wait_until_settled(t.root()));  // so that helpers hand over what they read
    const testing::Totals expected = testing::independent_totals(t.root());
    set_read_ahead_mode(ReadAheadMode::always);
    AppState app;
    std::atomic<std::uint64_t> current_id{0};
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> reads{0};
    std::atomic<int> unexpected{0};
    auto reader = [&](bool recursive) {
        while (!stop.load()) {
            const std::uint64_t id = current_id.load();
            const Answer status = scan_status(id, app);
            if (!status.ok && !one_of(status.text, {"This scan has been replaced", "No scan yet"})) ++unexpected;
            ViewQuery q;
            q.scan_id = id;
            q.sort = "name";
            q.limit = 20;
            q.recursive = recursive;
            (void)get_view(q, app);
            ++reads;
        }
    };
    std::vector<std::thread> threads;
    threads.emplace_back(reader, false);
    threads.emplace_back(reader, true);
    threads.emplace_back([&] {
        while (!stop.load()) {
            const std::uint64_t id = current_id.load();
            if (id % 2 == 1) (void)cancel_scan(id, app);  // every other scan is cancelled, the others replaced
            std::this_thread::yield();
        }
    });
    std::shared_ptr<ScanState> last;
    for (int n = 0; n < kScans; ++n) {
        const std::uint64_t before = reads.load();
        while (n > 0 && reads.load() < before + 10) std::this_thread::yield();
        const Answer started = start_scan(t.root(), app);
        ASSERT_TRUE(started.ok) << started.text;
        const std::uint64_t id = std::stoull(started.text);
        if (n + 1 == kScans && id % 2 == 1) {
            // The last scan must run to its end: one more start gives it an even id.
            const Answer again = start_scan(t.root(), app);
            ASSERT_TRUE(again.ok) << again.text;
            last = current_of(app, std::stoull(again.text));
        } else {
            last = current_of(app, id);
        }
        ASSERT_TRUE(last);
        current_id.store(last->id);
    }
    testing::wait_until_finished(*last);
    stop.store(true);
    for (auto& th : threads) th.join();
    set_read_ahead_mode(ReadAheadMode::automatic);

    EXPECT_EQ(unexpected.load(), 0);
    expect_whole_tree(*last, expected);
    FaultGuard hold(last->lock);
    EXPECT_EQ(last->handed_over, 25u) << "the root and its 24 folders, each as a helper read it";
}

}  // namespace
}  // namespace quorvane
