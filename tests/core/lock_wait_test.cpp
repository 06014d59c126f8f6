// Commands that wait for a scan's lock, through the real dispatcher and command pool: while a batch
// stuck in a file-system call holds the lock, the waiting calls hold no thread, so the drive list,
// a scan start and the new scan's commands still answer; afterwards every call is answered once.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake/fake_fs.hpp"
#include "commands/dispatch.hpp"
#include "commands/runtime.hpp"
#include "scanner/time_convert.hpp"
#include "support/scan_helpers.hpp"

namespace quorvane {
namespace {

using nlohmann::json;

constexpr auto kDeadline = std::chrono::seconds(30);
constexpr std::uint64_t kTicks = 133'000'000'000'000'000;

// The calls sent, and every answer each one got.
class Calls {
public:
    std::size_t send(AppState& app, const std::string& name, json args) {
        std::size_t index;
        {
            std::lock_guard<std::mutex> hold(mutex_);
            index = answers_.size();
            answers_.emplace_back();
        }
        CommandCall call{name, std::move(args), [this, index](Answer a) {
                             std::lock_guard<std::mutex> hold(mutex_);
                             answers_[index].push_back(std::move(a));
                             changed_.notify_all();
                         }};
        EXPECT_TRUE(dispatch_command(call, app)) << name;
        return index;
    }
    bool wait_answered(std::size_t index) {
        std::unique_lock<std::mutex> hold(mutex_);
        return changed_.wait_for(hold, kDeadline, [&] { return !answers_[index].empty(); });
    }
    bool wait_all_answered() {
        std::unique_lock<std::mutex> hold(mutex_);
        return changed_.wait_for(hold, kDeadline, [&] {
            for (const auto& a : answers_) {
                if (a.empty()) return false;
            }
            return true;
        });
    }
    std::size_t times_answered(std::size_t index) {
        std::lock_guard<std::mutex> hold(mutex_);
        return answers_[index].size();
    }
    // The first answer's text, "ok:" or "error:" in front.
    std::string answer(std::size_t index) {
        std::lock_guard<std::mutex> hold(mutex_);
        if (answers_[index].empty()) return "unanswered";
        const Answer& a = answers_[index].front();
        return (a.ok ? "ok:" : "error:") + a.text;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::vector<Answer>> answers_;
};

// Holds the first metadata call about one path until released (at the latest when it goes).
class StuckPath {
public:
    explicit StuckPath(OsString path) {
        fake::on_metadata([state = state_, path = std::move(path)](OsStringView asked) {
            if (asked != path) return;
            std::unique_lock<std::mutex> hold(state->mutex);
            if (state->reached) return;
            state->reached = true;
            state->changed.notify_all();
            state->changed.wait(hold, [&] { return state->released; });
        });
    }
    ~StuckPath() { release(); }
    StuckPath(const StuckPath&) = delete;
    StuckPath& operator=(const StuckPath&) = delete;

    bool wait_reached() {
        std::unique_lock<std::mutex> hold(state_->mutex);
        return state_->changed.wait_for(hold, kDeadline, [&] { return state_->reached; });
    }
    void release() {
        std::lock_guard<std::mutex> hold(state_->mutex);
        state_->released = true;
        state_->changed.notify_all();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool reached = false;
        bool released = false;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// The commands that wait for a scan's lock, each naming `scan_id` and, where it takes one, item 1.
std::vector<std::pair<std::string, json>> lock_commands(std::uint64_t scan_id) {
    const json query = {{"scanId", scan_id}, {"folder", 0u},       {"search", ""},        {"extension", ""},
                        {"minSize", 0u},     {"sort", "size"},     {"descending", true}, {"offset", 0u},
                        {"limit", 10u},      {"recursive", false}, {"allocated", false}};
    return {
        {"scan_status", {{"scanId", scan_id}}},
        {"cancel_scan", {{"scanId", scan_id}}},
        {"get_item", {{"scanId", scan_id}, {"itemId", 1u}}},
        {"get_view", {{"query", query}}},
        {"reveal_item", {{"scanId", scan_id}, {"itemId", 1u}}},
        {"recycle_items", {{"scanId", scan_id}, {"itemIds", {1u}}}},
    };
}

class LockWait : public ::testing::Test {
protected:
    void SetUp() override {
        fake::reset();
        fake::set_volume("/", 1'000'000, 250'000);
        fake::set_drive_roots({"/"});
        fake::add_file("/other/x.bin", 5);
        // Calls may still be queued when a failed test ends: the state outlives them.
        app_ = new AppState;
        scan_ = std::make_shared<ScanState>();
        scan_->id = ++app_->next_scan_id;
        scan_->items.reset_root("/data", "data", 0);
        scan_->phase = ScanPhase::complete;
        app_->current = scan_;
    }
    void TearDown() override {
        // A test that stopped early may leave calls to answer; they answer into calls_.
        EXPECT_TRUE(calls_.wait_all_answered());
        fake::on_metadata(nullptr);
        // A scan a test started walks the fake disk on its own thread: it ends before the next
        // test resets the disk, or the process exits under it.
        std::shared_ptr<ScanState> started;
        {
            FaultGuard hold(app_->lock);
            started = app_->current;
        }
        if (started) testing::wait_until_finished(*started);
    }

    // A file on the fake disk and its item, measured as the walk would.
    std::uint64_t file(const std::string& name) {
        const OsString path = "/data/" + name;
        fake::add_file(path, 100).last_write(kTicks);
        NewItem item;
        item.parent = 0;
        item.name = name;
        item.logical = 100;
        item.files = 1;
        item.modified = filetime_to_unix_nanos(static_cast<std::uint32_t>(kTicks), static_cast<std::uint32_t>(kTicks >> 32));
        item.identity = std::get<AllocationInfo>(query_allocation(path)).identity;
        return scan_->items.add(item);
    }

    AppState* app_ = nullptr;
    std::shared_ptr<ScanState> scan_;
    Calls calls_;
};

TEST_F(LockWait, StuckBatchLeavesThePoolToOtherCommands) {
    const std::uint64_t stuck = file("stuck.bin");
    const std::uint64_t old_id = scan_->id;
    const std::weak_ptr<ScanState> old_scan = scan_;
    scan_.reset();
    StuckPath hang("/data/stuck.bin");

    const std::size_t batch = calls_.send(*app_, "recycle_items", {{"scanId", old_id}, {"itemIds", {stuck}}});
    ASSERT_TRUE(hang.wait_reached()) << calls_.answer(batch);

    // More waiting calls than the pool has threads, each lock command among them.
    std::vector<std::size_t> waiting;
    for (int k = 0; k < 20; ++k) waiting.push_back(calls_.send(*app_, "scan_status", {{"scanId", old_id}}));
    for (auto& [name, args] : lock_commands(old_id)) waiting.push_back(calls_.send(*app_, name, args));
    ASSERT_GT(waiting.size(), command_threads());

    const std::size_t drives = calls_.send(*app_, "list_drives", json::object());
    ASSERT_TRUE(calls_.wait_answered(drives)) << "the drive list waited for the stuck batch";
    EXPECT_EQ(calls_.answer(drives), R"(ok:[{"path":"/","total":1000000,"free":250000}])");
    for (std::size_t w : waiting) EXPECT_EQ(calls_.times_answered(w), 0u) << w;

    const std::size_t start = calls_.send(*app_, "start_scan", {{"path", "/other"}});
    ASSERT_TRUE(calls_.wait_answered(start)) << "the scan start waited for the stuck batch";
    const std::uint64_t new_id = old_id + 1;
    EXPECT_EQ(calls_.answer(start), "ok:" + std::to_string(new_id));
    // The new scan's commands need no busy lock.
    const std::size_t status = calls_.send(*app_, "scan_status", {{"scanId", new_id}});
    const std::size_t reveal = calls_.send(*app_, "reveal_item", {{"scanId", new_id}, {"itemId", 0u}});
    ASSERT_TRUE(calls_.wait_answered(status));
    ASSERT_TRUE(calls_.wait_answered(reveal));
    EXPECT_TRUE(calls_.answer(status).starts_with(R"(ok:{"scanId":2,)")) << calls_.answer(status);
    EXPECT_EQ(calls_.answer(reveal), "ok:null");
    // The replaced scan is cancelled, and kept alive by its batch alone.
    {
        const std::shared_ptr<ScanState> old = old_scan.lock();
        ASSERT_TRUE(old);
        EXPECT_TRUE(old->cancel_requested->load());
    }
    EXPECT_EQ(calls_.times_answered(batch), 0u);

    hang.release();
    ASSERT_TRUE(calls_.wait_all_answered());
    EXPECT_EQ(calls_.answer(batch), R"(ok:{"recycled":[)" + std::to_string(stuck) + R"(],"failed":[],"bytesMoved":100,"freeSpaceChange":0})");
    for (std::size_t w : waiting) EXPECT_EQ(calls_.answer(w), "error:This scan has been replaced") << w;
    // A last round trip, so that a late second answer would have arrived.
    ASSERT_TRUE(calls_.wait_answered(calls_.send(*app_, "list_drives", json::object())));
    for (std::size_t k = 0; k <= reveal; ++k) EXPECT_EQ(calls_.times_answered(k), 1u) << k;
    const auto freed_by = std::chrono::steady_clock::now() + kDeadline;
    while (!old_scan.expired() && std::chrono::steady_clock::now() < freed_by) std::this_thread::yield();
    EXPECT_TRUE(old_scan.expired()) << "the replaced scan outlived its batch";
}

TEST_F(LockWait, StartIsRefusedOnlyBeforeTheBatchHoldsTheLock) {
    // Admitted, the lock not yet taken: the old scan stays current and is not cancelled.
    scan_->recycling = true;
    const std::size_t start = calls_.send(*app_, "start_scan", {{"path", "/other"}});
    ASSERT_TRUE(calls_.wait_answered(start));
    EXPECT_EQ(calls_.answer(start), "error:Wait for recycling to finish");
    EXPECT_FALSE(scan_->cancel_requested->load());
    EXPECT_EQ(app_->current, scan_);
    // Once the batch holds the lock, a start replaces the scan without waiting for it.
    FaultGuard batch(scan_->lock);
    scan_->batch_holds_lock = true;
    const std::size_t again = calls_.send(*app_, "start_scan", {{"path", "/other"}});
    ASSERT_TRUE(calls_.wait_answered(again));
    EXPECT_EQ(calls_.answer(again), "ok:3");
    EXPECT_TRUE(scan_->cancel_requested->load());
}

TEST_F(LockWait, CallsWaitingOnALockThatFaultsAreAnsweredOnce) {
    file("a.bin");
    std::vector<std::size_t> waiting;
    try {
        FaultGuard holder(scan_->lock);
        for (int round = 0; round < 3; ++round) {
            for (auto& [name, args] : lock_commands(scan_->id)) waiting.push_back(calls_.send(*app_, name, args));
        }
        // Sent after them all: once it answers, the pool has taken up every waiting call.
        ASSERT_TRUE(calls_.wait_answered(calls_.send(*app_, "list_drives", json::object())));
        for (std::size_t w : waiting) EXPECT_EQ(calls_.times_answered(w), 0u) << w;
        throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
    ASSERT_TRUE(scan_->lock.faulted());
    ASSERT_TRUE(calls_.wait_all_answered());
    ASSERT_TRUE(calls_.wait_answered(calls_.send(*app_, "list_drives", json::object())));
    for (std::size_t w : waiting) {
        EXPECT_EQ(calls_.answer(w), "error:Scan state unavailable") << w;
        EXPECT_EQ(calls_.times_answered(w), 1u) << w;
    }
    EXPECT_TRUE(fake::trash_calls().empty());
}

}  // namespace
}  // namespace quorvane
