// Scans of a tree whose directory reads and entry metadata queries the slow-listing preload slows
// down (QUORVANE_SLOW_LISTING_UNDER, run by CTest with it preloaded): what readers see while the
// walk waits, read-ahead helpers starting, ending and changing nothing, and a mount appearing in
// the tree while it is scanned.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "scanner/walk.hpp"
#include "support/item_rows.hpp"
#include "support/scan_fs.hpp"
#include "support/scan_helpers.hpp"

namespace quorvane {
namespace {

std::size_t threads() { return testing::entries_in("/proc/self/task"); }
std::size_t descriptors() { return testing::entries_in("/proc/self/fd"); }

std::uint64_t visited_of(ScanState& scan) {
    FaultGuard hold(scan.lock);
    return scan.visited;
}

// Waits for a state the walk reaches by itself; a regression fails here instead of hanging.
template <class Done>
void wait_for(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the walk never got there";
        std::this_thread::yield();
    }
}

class SlowTree : public ::testing::Test {
protected:
    // The threads of the process while no walk runs: the one that prepares table memory, which a
    // scan starts once and keeps, is started here before any scan (a race detector may start one
    // of its own as well, once, on the first thread started).
    static void SetUpTestSuite() {
        const std::size_t alone = threads();
        prepare_table_memory(std::size_t{2} << 20);
        wait_for([&] { return threads() > alone; });
        quiet_threads_ = threads();
    }
    static inline std::size_t quiet_threads_ = 0;

    void SetUp() override {
        const char* under = std::getenv("QUORVANE_SLOW_LISTING_UNDER");
        if (!under || !std::getenv("LD_PRELOAD")) GTEST_SKIP() << "runs under the slow-listing preload (ctest -R slow_walk)";
        root_ = under;
        clear();
        ASSERT_EQ(::mkdir(root_.c_str(), 0755), 0);
    }
    void TearDown() override {
        set_read_ahead_mode(ReadAheadMode::automatic);
        if (!root_.empty()) clear();
    }
    void clear() const { ASSERT_EQ(std::system(("rm -rf '" + root_ + "'").c_str()), 0); }
    std::string at(const std::string& rel) const { return root_ + "/" + rel; }
    void folder(const std::string& rel) const { ASSERT_EQ(::mkdir(at(rel).c_str(), 0755), 0); }
    void file(const std::string& rel) const {
        std::FILE* f = std::fopen(at(rel).c_str(), "w");
        ASSERT_TRUE(f);
        std::fputs("some bytes", f);
        std::fclose(f);
    }
    std::shared_ptr<ScanState> start() const {
        auto scan = testing::scan_of(root_, "slow-tree");
        EXPECT_FALSE(start_walk_thread(scan));
        return scan;
    }

    std::string root_;
};

TEST_F(SlowTree, ReadersSeeEachEntryAsSoonAsItIsMeasured) {
    constexpr int kFiles = 12;
    for (int i = 0; i < kFiles; ++i) file("f" + std::to_string(i));
    set_read_ahead_mode(ReadAheadMode::never);  // the walk's own steps only
    auto scan = start();
    // Each entry takes the preload's metadata delay to measure, so a reader that looks again sooner
    // than that sees the count grow by one at most. A reader the machine kept waiting longer may
    // see a larger step, and only then.
    const char* delay_us = std::getenv("QUORVANE_SLOW_METADATA_US");
    ASSERT_TRUE(delay_us);
    const auto delay = std::chrono::microseconds(std::stoll(delay_us));
    std::uint64_t last = 0;
    auto last_look = std::chrono::steady_clock::now();
    int steps = 0;
    while (testing::phase_of(*scan) == ScanPhase::scanning) {
        const std::uint64_t now = visited_of(*scan);
        const auto looked = std::chrono::steady_clock::now();
        if (now > last + 1) {
            EXPECT_GE(looked - last_look, delay) << "the count went from " << last << " to " << now << " at once";
        }
        if (now != last) ++steps;
        last = now;
        last_look = looked;
        std::this_thread::yield();
    }
    EXPECT_EQ(visited_of(*scan), std::uint64_t{kFiles});
    EXPECT_GE(steps, kFiles / 2) << "readers saw the entries arrive one at a time";
}

TEST_F(SlowTree, HelpersStartWhenTheSystemIsSlowAndEndOnCancelAndReplacement) {
    for (int d = 0; d < 20; ++d) {
        folder("d" + std::to_string(d));
        folder("d" + std::to_string(d) + "/sub");
        file("d" + std::to_string(d) + "/a");
        file("d" + std::to_string(d) + "/sub/b");
    }
    AppState app;
    // Earlier walks' threads end on their own.
    const std::size_t threads_before = quiet_threads_;
    wait_for([&] { return threads() == threads_before; });
    const std::size_t descriptors_before = descriptors();

    // Found slow, the walk starts its helpers by itself.
    set_read_ahead_mode(ReadAheadMode::automatic);
    const Answer replaced = start_scan(root_, app);
    ASSERT_TRUE(replaced.ok) << replaced.text;
    std::weak_ptr<ScanState> old = testing::current_of(app, std::stoull(replaced.text));
    wait_for([&] { return threads() >= threads_before + 3; });  // the walk and its helpers

    const Answer current = start_scan(root_, app);
    ASSERT_TRUE(current.ok) << current.text;
    auto scan = testing::current_of(app, std::stoull(current.text));
    wait_for([&] { return old.expired(); });  // the replaced walk has ended, its helpers before it
    wait_for([&] { return threads() >= threads_before + 3; });
    ASSERT_TRUE(cancel_scan(scan->id, app).ok);
    testing::wait_until_finished(*scan);
    EXPECT_EQ(testing::phase_of(*scan), ScanPhase::cancelled);
    EXPECT_LE(threads(), threads_before + 1) << "helpers end before the scan does";
    wait_for([&] { return threads() == threads_before; });
    EXPECT_EQ(descriptors(), descriptors_before);
}

TEST_F(SlowTree, FolderRemovedDuringTheScanGivesTheSameTreeWithHelpers) {
    std::vector<std::string> rows[2];
    const ReadAheadMode modes[2] = {ReadAheadMode::never, ReadAheadMode::always};
    for (int m = 0; m < 2; ++m) {
        clear();
        ASSERT_EQ(::mkdir(root_.c_str(), 0755), 0);
        for (const char* top : {"a", "b"}) {
            folder(top);
            for (int s = 0; s < 4; ++s) {
                folder(std::string(top) + "/s" + std::to_string(s));
                file(std::string(top) + "/s" + std::to_string(s) + "/x");
            }
        }
        // The walk lists the folder found last first; the other one goes before either is read.
        // Helpers may read ahead of the walk: every listing below the root waits at the gate
        // until the folder is gone, so the walk cannot have passed it by then.
        const std::vector<std::string> order = testing::discovery_order(root_);
        const std::string later = order[0];
        const char* gate = std::getenv("QUORVANE_SLOW_LISTING_GATE");
        ASSERT_TRUE(gate && *gate) << "run by CTest, with the gate's file named";
        {
            std::ofstream closed(gate);
            ASSERT_TRUE(closed.good());
        }
        set_read_ahead_mode(modes[m]);
        auto scan = start();
        wait_for([&] { return visited_of(*scan) >= 2; });
        ASSERT_EQ(std::system(("rm -rf '" + later + "'").c_str()), 0);
        ASSERT_EQ(::unlink(gate), 0);
        testing::wait_until_finished(*scan);
        rows[m] = testing::item_rows(*scan, false);  // the tree is built again for each
        const std::string name = later.substr(later.rfind('/') + 1);
        bool noted = false;
        for (const std::string& r : rows[m]) {
            noted = noted || (r.find(" 0 " + name + " dir 0 0 0 - ") != std::string::npos &&
                              r.find("[Location changed or became inaccessible; not scanned]") != std::string::npos);
        }
        EXPECT_TRUE(noted) << "the removed folder is noted, not listed";
    }
    EXPECT_EQ(rows[1], rows[0]);
}

TEST_F(SlowTree, AMountAppearingOverAFoundFolderIsNotEntered) {
    if (::geteuid() != 0) GTEST_SKIP() << "bind mounts need root";
    for (int i = 0; i < 10; ++i) {
        folder("s" + std::to_string(i));
        file("s" + std::to_string(i) + "/inside");
    }
    testing::TempTree outside;
    for (int i = 0; i < 5; ++i) outside.file("outside-" + std::to_string(i), 100);
    // Measured first, listed last: nine entries and nine folders later, long after it was found.
    const std::string target = testing::discovery_order(root_).front();
    const std::string target_name = target.substr(target.rfind('/') + 1);

    for (const ReadAheadMode mode : {ReadAheadMode::never, ReadAheadMode::always}) {
        std::string trouble;  // why the case could not be set up
        bool unprivileged = false;
        std::shared_ptr<ScanState> scan;
        // The mount lives in a namespace of this thread's own, which the walk's thread, started
        // from it, shares; the rest of the process never sees it.
        std::thread in_namespace([&] {
            if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
                unprivileged = true;
                return;
            }
            set_read_ahead_mode(mode);
            scan = start();
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!testing::find_item(*scan, target)) {
                if (std::chrono::steady_clock::now() > deadline) {
                    trouble = "the folder was never found";
                    break;
                }
                std::this_thread::yield();
            }
            const bool listed_yet = visited_of(*scan) > 10;
            if (trouble.empty() && ::mount(outside.root().c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
                trouble = std::string("bind mount: ") + std::strerror(errno);
            }
            if (trouble.empty() && listed_yet) trouble = "the walk went past the folder before the mount";
            testing::wait_until_finished(*scan);
            ::umount2(target.c_str(), MNT_DETACH);
        });
        in_namespace.join();
        if (unprivileged) GTEST_SKIP() << "no private mount namespace here";
        ASSERT_EQ(trouble, "");
        const std::vector<std::string> rows = testing::item_rows(*scan, false);
        for (const std::string& r : rows) EXPECT_EQ(r.find("outside-"), std::string::npos) << "entered the mount: " << r;
        const ScanItem mounted = testing::summary_of(*scan, *testing::find_item(*scan, target));
        EXPECT_EQ(mounted.note, std::string(kNoteLocationChanged)) << target_name;
        EXPECT_TRUE(mounted.directory);
        EXPECT_EQ(mounted.files, 0u);
        FaultGuard hold(scan->lock);
        EXPECT_EQ(scan->phase, ScanPhase::complete);
        EXPECT_EQ(scan->visited, 19u) << "every other folder listed";  // ten folders, nine files
        EXPECT_EQ(scan->skipped, 1u);
        EXPECT_EQ(scan->items.files(0), 9u);
    }
}

}  // namespace
}  // namespace quorvane
