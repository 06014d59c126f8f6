// Scan start, lookup, status, cancel and item details on the fake file system.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <limits>
#include <thread>
#include <string>

#include "fake/fake_fs.hpp"
#include "fake/fake_thread.hpp"
#include "commands/commands.hpp"
#include "scanner/walk.hpp"
#include "support/scan_helpers.hpp"

namespace quorvane {
namespace {

using testing::current_of;
using testing::wait_until_finished;

// /data holds a.bin (1000 bytes, 4096 allocated) and sub/b.bin (24, 512) on a volume of 1,000,000
// bytes with 250,000 free. The root totals are therefore 1024 logical and 4608 allocated.
class ScanCommands : public ::testing::Test {
protected:
    void SetUp() override {
        fake::reset();
        fake::add_folder("/data");
        fake::add_file("/data/a.bin", 1000).allocated(4096).last_write(116'444'736'000'000'010);
        fake::add_file("/data/sub/b.bin", 24).allocated(512);
        fake::set_volume("/", 1'000'000, 250'000);
    }
    // Starts a scan that must succeed and waits for its walk to end.
    std::uint64_t scan_to_end(const std::string& path) {
        const Answer a = start_scan(path, app);
        EXPECT_TRUE(a.ok) << a.text;
        // A successful start answers with the new scan id as decimal text.
        const std::uint64_t id = std::stoull(a.text);
        auto scan = current_of(app, id);
        EXPECT_TRUE(scan);
        // Waits only when the scan is found, so a failed lookup is reported by the expectation
        // rather than by dereferencing null.
        if (scan) wait_until_finished(*scan);
        return id;
    }
    AppState app;
};

// The path form, a missing parent, links along the path and open failures are all refused before
// an id is drawn. A file path is refused only after drawing, so the next successful scan gets id
// 2.
TEST_F(ScanCommands, StartRefusalsAndIdUse) {
    fake::add_link("/data/link", "/data/sub");
    fake::add_folder("/data/sub/deeper");
    // Opening this folder fails with the fake's access error, and the refusal quotes the system's
    // text and code for it.
    fake::add_folder("/data/denied").follow_open_fails(fake::kErrorCantAccessFile);
    struct Case {
        const char* path;
        const char* error;
    };
    const Case cases[] = {
        {"", "Choose an absolute folder path"},
        {"data", "Choose an absolute folder path"},
        {"C:\\data", "Choose an absolute folder path"},
        {"/data/missing", "A parent location is no longer accessible"},
        {"/data/link", "Linked or cloud-managed locations are not supported. Choose a local folder directly."},
        {"/data/link/deeper", "Linked or cloud-managed locations are not supported. Choose a local folder directly."},
        {"/data/denied", "Cannot open this location: The file cannot be accessed by the system. (os error 1920)"},
    };
    for (const Case& c : cases) {
        const Answer a = start_scan(c.path, app);
        EXPECT_FALSE(a.ok) << c.path;
        EXPECT_EQ(a.text, c.error) << c.path;
    }
    EXPECT_EQ(app.next_scan_id.load(), 0u);  // refused before the draw
    // With no id drawn nothing is current, so id 1 gets the no-scan text.
    EXPECT_EQ(scan_status(1, app).text, "No scan yet");

    // Refused after the draw: the id is used up.
    const Answer file = start_scan("/data/a.bin", app);
    EXPECT_EQ(file.text, "Choose a folder or a drive");
    EXPECT_EQ(scan_to_end("/data"), 2u);
}

TEST_F(ScanCommands, StatusOfAFinishedScan) {
    // The trailing slash is trimmed, so the root's path is "/data". Its totals are 1000 + 24 =
    // 1024 logical and 4096 + 512 = 4608 allocated.
    const std::uint64_t id = scan_to_end("/data/");
    const Answer first = scan_status(id, app);
    ASSERT_TRUE(first.ok) << first.text;
    const std::size_t at = first.text.find("\"elapsedMs\":");
    ASSERT_NE(at, std::string::npos);
    // Slicing from the comma after elapsedMs lets the rest be matched exactly while the varying
    // time is skipped.
    const std::size_t after = first.text.find(',', at);
    EXPECT_EQ(first.text.substr(0, at), R"({"scanId":1,"phase":"complete","visited":3,"skipped":0,)");
    EXPECT_EQ(first.text.substr(after),
              R"(,"root":{"id":0,"parent":null,"name":"data","path":"/data","directory":true,"logical":1024,)"
              R"("allocated":4608,"files":2,"note":null,"modified":0},"drive":{"path":"/data","total":1000000,"free":250000}})");
    // The elapsed time is fixed once the walk has ended.
    EXPECT_EQ(scan_status(id, app).text, first.text);
    // Cancelling a finished scan is accepted and changes nothing.
    EXPECT_EQ(cancel_scan(id, app).text, "null");
    EXPECT_EQ(scan_status(id, app).text, first.text);
}

// After the reset no volume is set, so no drive record is made and status shows a null drive.
TEST_F(ScanCommands, StatusWithoutDriveRecord) {
    fake::reset();
    fake::add_folder("/data");
    const std::uint64_t id = scan_to_end("/data");
    const Answer a = scan_status(id, app);
    EXPECT_TRUE(a.text.ends_with(R"(,"drive":null})")) << a.text;
}

// Any id other than the current scan's, including 0 and the largest value, is told that the scan
// was replaced. Once app.lock is marked faulted, every command, start included, answers with the
// unavailable text.
TEST_F(ScanCommands, LookupTexts) {
    EXPECT_EQ(get_item(0, 0, app).text, "No scan yet");
    EXPECT_EQ(cancel_scan(1, app).text, "No scan yet");
    const std::uint64_t id = scan_to_end("/data");
    for (std::uint64_t other : {std::uint64_t{0}, id + 1, std::numeric_limits<std::uint64_t>::max()}) {
        EXPECT_EQ(scan_status(other, app).text, "This scan has been replaced") << other;
        EXPECT_EQ(get_item(other, 0, app).text, "This scan has been replaced") << other;
    }
    app.lock.mark_fault();
    EXPECT_EQ(scan_status(id, app).text, "Scan state unavailable");
    EXPECT_EQ(cancel_scan(id, app).text, "Scan state unavailable");
    EXPECT_EQ(get_item(id, 0, app).text, "Scan state unavailable");
    EXPECT_EQ(start_scan("/data", app).text, "Scan state unavailable");
}

// The fake holds four items (root, a.bin, sub, b.bin), so ids 0 to 3 exist and 4 does not. a.bin's
// last_write is expected to come out as modified 1000.
TEST_F(ScanCommands, ItemDetails) {
    const std::uint64_t id = scan_to_end("/data");
    auto scan = current_of(app, id);
    ASSERT_TRUE(scan);
    const auto a = testing::find_item(*scan, "/data/a.bin");
    ASSERT_TRUE(a);
    EXPECT_EQ(get_item(id, *a, app).text,
              R"({"id":)" + std::to_string(*a) +
                  R"(,"parent":0,"name":"a.bin","path":"/data/a.bin","directory":false,"logical":1000,"allocated":4096,)"
                  R"("files":1,"note":null,"modified":1000})");
    EXPECT_TRUE(get_item(id, 3, app).ok);
    EXPECT_EQ(get_item(id, 4, app).text, "Item no longer available");
    // Even the largest size_t gives the plain unavailable text.
    EXPECT_EQ(get_item(id, std::numeric_limits<std::size_t>::max(), app).text, "Item no longer available");
}

// The root of "/" has no last component to use, so its name is the path itself, as
// posix::last_name("/") is "/".
TEST_F(ScanCommands, VolumeRootIsNamedByItsPath) {
    fake::reset();
    fake::add_file("/x", 3);
    const std::uint64_t id = scan_to_end("/");
    EXPECT_TRUE(get_item(id, 0, app).text.starts_with(R"({"id":0,"parent":null,"name":"/","path":"/","directory":true)"));
}

// Starting a second scan sets the first one's cancel flag and makes its id stale; ids rise by one.
TEST_F(ScanCommands, ReplacingAScanCancelsIt) {
    const std::uint64_t first = scan_to_end("/data");
    auto old = current_of(app, first);
    ASSERT_TRUE(old);
    const std::uint64_t second = scan_to_end("/data/sub");
    EXPECT_EQ(second, first + 1);
    EXPECT_TRUE(old->cancel_requested->load());
    EXPECT_EQ(scan_status(first, app).text, "This scan has been replaced");
    EXPECT_TRUE(scan_status(second, app).ok);
}

// A scan whose recycling flag is set blocks a new start, and the old scan is neither cancelled nor
// replaced. The refused start still uses up an id, so the next scan gets 3.
TEST_F(ScanCommands, StartWaitsForRecyclingToFinish) {
    const std::uint64_t first = scan_to_end("/data");
    auto old = current_of(app, first);
    ASSERT_TRUE(old);
    {
        FaultGuard hold(old->lock);
        old->recycling = true;  // a batch has set its flag but not yet taken the lock
    }
    EXPECT_EQ(start_scan("/data", app).text, "Wait for recycling to finish");
    EXPECT_FALSE(old->cancel_requested->load());
    EXPECT_TRUE(scan_status(first, app).ok);  // still current
    {
        FaultGuard hold(old->lock);
        old->recycling = false;
    }
    // The refused start drew id 2.
    EXPECT_EQ(scan_to_end("/data"), 3u);
    EXPECT_TRUE(old->cancel_requested->load());
}

// A hook on the first listed entry holds the walk, so that status and cancel are read in the
// middle of the scan.
TEST_F(ScanCommands, StatusAndCancelWhileTheWalkRuns) {
    // The walk is held inside its first listing until the test lets it go.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> reached;
    std::atomic<bool> first{true};
    fake::on_entry_listed([&](OsStringView, OsStringView) {
        // exchange lets only the first call block; every later entry passes straight through.
        if (!first.exchange(false)) return;
        reached.set_value();
        released.wait();
    });
    const Answer started = start_scan("/data", app);
    ASSERT_TRUE(started.ok) << started.text;
    const std::uint64_t id = std::stoull(started.text);
    reached.get_future().wait();

    auto elapsed_of = [](const std::string& status) {
        const std::size_t at = status.find("\"elapsedMs\":");
        // 12 is the length of "\"elapsedMs\":", so the number starts right after it.
        return std::stoull(status.substr(at + 12));
    };
    const Answer running = scan_status(id, app);
    // Nothing is counted yet, because the walk is held inside its first listing.
    EXPECT_TRUE(running.text.starts_with(R"({"scanId":1,"phase":"scanning","visited":0,"skipped":0,)")) << running.text;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // While scanning the time is read live from the clock.
    EXPECT_GE(elapsed_of(scan_status(id, app).text), elapsed_of(running.text) + 20);
    // Cancel is only requested here. The walk acts on it once released and ends as cancelled with
    // nothing visited.
    EXPECT_EQ(cancel_scan(id, app).text, "null");
    release.set_value();
    auto scan = current_of(app, id);
    ASSERT_TRUE(scan);
    wait_until_finished(*scan);
    const Answer ended = scan_status(id, app);
    EXPECT_TRUE(ended.text.starts_with(R"({"scanId":1,"phase":"cancelled","visited":0,"skipped":0,)")) << ended.text;
    // Once the walk has ended the elapsed time is fixed, so a second status is identical.
    EXPECT_EQ(scan_status(id, app).text, ended.text);
}

// When the walk thread cannot start, start_walk_thread reports failure and drops its copy of the
// scan, leaving the test's pointer as the sole owner.
TEST(WalkThread, FailureToStartIsReportedAndReleasesTheScan) {
    auto scan = std::make_shared<ScanState>();
    // Thread creation is refused for as long as this guard lives.
    const fake::RefuseThreads refuse;
    const auto failed = start_walk_thread(scan, std::numeric_limits<std::size_t>::max() / 2);
    EXPECT_TRUE(failed);
    EXPECT_EQ(scan.use_count(), 1);
}

}  // namespace
}  // namespace quorvane
