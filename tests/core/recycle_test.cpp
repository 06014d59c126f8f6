// Recycling's rules on the fake file system: what reaches the trash, the texts of failed moves,
// the note rule, the drive record and the answer's arithmetic.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "fake/fake_fs.hpp"
#include "commands/commands.hpp"
#include "commands/dispatch.hpp"
#include "commands/recycle.hpp"
#include "commands/runtime.hpp"
#include "scanner/time_convert.hpp"

namespace quorvane {
namespace {

using nlohmann::json;

constexpr std::uint64_t kTicks = 133'000'000'000'000'000;  // some time in 2022
constexpr const char* kNotOrdinary = "Only ordinary, fully scanned files can be recycled";

// Splits the 64-bit tick count into its low and high 32-bit halves, as the conversion takes them,
// and gives the nanosecond form that items store.
std::uint64_t nanos(std::uint64_t ticks) {
    return filetime_to_unix_nanos(static_cast<std::uint32_t>(ticks), static_cast<std::uint32_t>(ticks >> 32));
}

// Each test starts with an empty fake disk holding /data on a volume of 1,000,000 bytes with
// 250,000 free. It also has a complete scan rooted at /data, made current in app_, so that
// recycle_items finds it by id.
class RecycleRules : public ::testing::Test {
protected:
    void SetUp() override {
        fake::reset();
        fake::add_folder("/data");
        fake::set_volume("/", 1'000'000, 250'000);
        scan_ = std::make_shared<ScanState>();
        scan_->id = ++app_.next_scan_id;
        scan_->items.reset_root("/data", "data", 0);
        scan_->phase = ScanPhase::complete;
        app_.current = scan_;
    }

    // A file on the fake disk and its item, measured as the walk would.
    std::uint64_t file(const std::string& name, std::string_view note = {}, bool with_identity = true) {
        // The identity is read back from the fake through query_allocation, so the recheck before
        // a move matches unless a test later alters the entry.
        const OsString path = "/data/" + name;
        fake::add_file(path, 100).allocated(4096).last_write(kTicks);
        const auto alloc = std::get<AllocationInfo>(query_allocation(path));
        NewItem item;
        item.parent = 0;
        item.name = name;
        item.logical = 100;
        item.allocated = 4096;
        item.files = 1;
        // An empty note interns to 0, which stands for no note.
        item.note = intern_note(note);
        // Stored in the same nanosecond form as the fake's last_write, so the recheck sees no
        // change in time.
        item.modified = nanos(kTicks);
        if (with_identity) item.identity = alloc.identity;
        return scan_->items.add(item);
    }

    // Expects success and parses the answer. On failure the test is already marked failed, and an
    // empty json is returned so that later comparisons fail instead of the parse throwing.
    json recycle(const std::vector<std::size_t>& ids) {
        const Answer a = recycle_items(scan_->id, ids, app_);
        EXPECT_TRUE(a.ok) << a.text;
        return a.ok ? json::parse(a.text) : json();
    }

    AppState app_;
    std::shared_ptr<ScanState> scan_;
};

// Only items with no note or with one of the two hard-link notes are moved; "Hard lin" and the
// other notes are refused with kNotOrdinary. bytesMoved sums logical sizes, 3 × 100 = 300, and the
// trash calls follow the order of the ids.
TEST_F(RecycleRules, OnlyHardLinkNotesPass) {
    const auto plain = file("plain");
    const auto twin = file("twin", "Hard link");
    const auto longer = file("longer", "Hard link: allocated space counted at its first scanned path");
    const auto short_note = file("short", "Hard lin");
    const auto meta = file("meta", "Metadata unavailable");
    const auto alloc = file("alloc", "Allocated size unavailable");
    const auto skipped = file("skipped", "Skipped link or cloud placeholder");
    const json r = recycle({plain, twin, longer, short_note, meta, alloc, skipped});
    EXPECT_EQ(r["recycled"], json::array({plain, twin, longer}));
    const json expected = {{short_note, kNotOrdinary}, {meta, kNotOrdinary}, {alloc, kNotOrdinary}, {skipped, kNotOrdinary}};
    EXPECT_EQ(r["failed"], expected);
    EXPECT_EQ(r["bytesMoved"], 300);
    EXPECT_EQ(fake::trash_calls(), (std::vector<OsString>{"/data/plain", "/data/twin", "/data/longer"}));
    // The note in the Windows layer's words, replacing a hard-link note.
    FaultGuard hold(scan_->lock);
    // Read under the scan's lock: plain had no note and twin had a hard-link note, yet both now
    // carry the same moved note.
    EXPECT_EQ(note_text(scan_->items.note(plain)), "Moved to Recycle Bin");
    EXPECT_EQ(note_text(scan_->items.note(twin)), "Moved to Recycle Bin");
}

// When the first path of a hard-linked file is recycled, its allocated size passes to the
// remaining twin, whose hard-link note is cleared. The twin's folder, at kMax − 10, would wrap on
// adding 4096, so its total is expected to stop at kMax.
TEST_F(RecycleRules, HandOverSumsStopAtTheLargestValue) {
    // A folder whose total already sits at the top must not wrap when the storage moves into it.
    const auto first = file("first");
    NewItem folder;
    folder.parent = 0;
    folder.name = "big";
    folder.directory = true;
    const auto big = scan_->items.add(folder);
    NewItem twin;
    twin.parent = big;
    twin.name = "twin";
    twin.logical = 100;
    twin.files = 1;
    twin.note = intern_note("Hard link: allocated space counted at its first scanned path");
    // Sharing first's identity is what ties the two items together as links to one file.
    twin.identity = scan_->items.identity(first);
    const auto twin_id = scan_->items.add(twin);
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    // Only the allocated total is raised; the logical size and the file count are passed through
    // unchanged.
    scan_->items.set_sizes(big, scan_->items.logical(big), kMax - 10, scan_->items.files(big));
    const json r = recycle({first});
    EXPECT_EQ(r["recycled"], json::array({first}));
    EXPECT_EQ(scan_->items.allocated(twin_id), 4096u);
    EXPECT_EQ(scan_->items.note(twin_id), 0);
    EXPECT_EQ(scan_->items.allocated(big), kMax);
}

// A refused move and a move that reports success but leaves the file in place both land in failed
// with their own texts. The item's note, the root's total of 100 and its single child all stay,
// and the recycling flag ends cleared.
TEST_F(RecycleRules, FailedMovesChangeNothing) {
    struct Case {
        const char* name;
        std::optional<std::string> trash_failure;
        bool leaves_file;
        std::string text;
    };
    const Case cases[] = {
        {"refused", "Access is denied. (0x80070005)", false, "Access is denied. (0x80070005)"},
        {"stays", std::nullopt, true, "Windows could not recycle this file. It was not permanently deleted."},
    };
    for (const Case& c : cases) {
        // Gives each case a fresh fake disk and a new scan, so the first case's file and settings
        // do not remain.
        SetUp();
        const auto id = file(c.name);
        // The first case makes the trash call fail with the given text; the second lets it succeed
        // but keeps the file on disk.
        fake::set_trash_failure(c.trash_failure);
        fake::trash_leaves_files(c.leaves_file);
        const json r = recycle({id});
        EXPECT_EQ(r["failed"], json::parse("[[" + std::to_string(id) + "," + json(c.text).dump() + "]]")) << c.name;
        EXPECT_EQ(r["recycled"], json::array());
        EXPECT_EQ(r["bytesMoved"], 0);
        EXPECT_TRUE(fake::exists("/data/" + std::string(c.name)));
        FaultGuard hold(scan_->lock);
        EXPECT_EQ(scan_->items.note(id), 0) << c.name;
        // 100 is the single file's logical size, so an unchanged total means nothing was
        // subtracted.
        EXPECT_EQ(scan_->items.logical(0), 100u) << c.name;
        EXPECT_EQ(scan_->items.child_count(0), 1u) << c.name;
        EXPECT_FALSE(scan_->recycling);
    }
}

// Each item is measured again before its move. A missing stored identity or a changed size counts
// as changed, a failed measurement gives the system's error text, and a device attribute is
// refused outright. A grown allocation alone, from 4096 to 8192, still lets the move go ahead.
TEST_F(RecycleRules, MeasuredAgainBeforeTheMove) {
    const auto no_identity = file("no-identity", {}, false);
    const auto unmeasurable = file("unmeasurable");
    // Allocation queries for this entry fail with code 5, whose text the answer is expected to
    // carry.
    fake::entry("/data/unmeasurable").allocation_fails(5);
    const auto shrunk = file("shrunk");
    // The logical size drops from 100 to 99, which the recheck reports as a change.
    fake::entry("/data/shrunk").size(99).allocated(0);
    const auto reallocated = file("reallocated");
    fake::entry("/data/reallocated").allocated(8192);
    // Taken for a file by the scan, a device now: never moved, whatever else matches.
    const auto device = file("device");
    fake::entry("/data/device").attributes(kAttributeDevice);
    const json r = recycle({no_identity, unmeasurable, shrunk, device, reallocated});
    const std::string changed = "File changed since the scan. Scan again before recycling.";
    const json expected = {
        {no_identity, changed}, {unmeasurable, fake::hresult_text(5)}, {shrunk, changed}, {device, kNotOrdinary}};
    EXPECT_EQ(r["failed"], expected);
    EXPECT_EQ(r["recycled"], json::array({reallocated}));
    EXPECT_EQ(fake::trash_calls(), std::vector<OsString>{"/data/reallocated"});
}

// WINDIR is read again for each batch. A file under it is refused, while a file whose folder only
// shares a prefix with it ("/dat"), or any file when WINDIR is unset, is moved.
TEST_F(RecycleRules, WindowsFolderReadForEveryId) {
    // Compared in any case with one separator after the folder, however many the value ends in.
    const struct {
        std::optional<OsString> windir;
        bool is_protected;
    } cases[] = {{"/DATA", true}, {"/data/", true}, {"/Data//", true}, {"/dat", false}, {"/dat/", false}, {std::nullopt, false}};
    int n = 0;
    for (const auto& c : cases) {
        // Each case adds a new file to the same scan and disk, so the counter keeps the names
        // apart.
        const auto id = file("ΣΟΦΊΑ-" + std::to_string(n++) + ".txt");
        fake::set_environment("WINDIR", c.windir);
        const json r = recycle({id});
        const std::string label = c.windir.value_or("unset");
        if (c.is_protected) {
            EXPECT_EQ(r["failed"], json::parse("[[" + std::to_string(id) + ",\"Windows system files are protected\"]]")) << label;
        } else {
            EXPECT_EQ(r["recycled"], json::array({id})) << label;
        }
    }
}

// A batch in which nothing moves still refreshes the scan's drive record from the volume. Here the
// batch is a folder and the unknown id 77, and freeSpaceChange is 0 because free space stays at
// 250,000.
TEST_F(RecycleRules, DriveRecordRenewedEvenWhenNothingMoves) {
    const auto folder_id = [&] {
        NewItem d;
        d.parent = 0;
        d.name = "sub";
        d.directory = true;
        fake::add_folder("/data/sub");
        return scan_->items.add(d);
    }();
    // 77 lies past every item in this scan, which holds only the root and sub.
    const json r = recycle({folder_id, 77});
    EXPECT_EQ(r["recycled"], json::array());
    EXPECT_EQ(r["failed"], json::parse("[[" + std::to_string(folder_id) + ",\"" + kNotOrdinary + "\"],[77,\"Unknown file\"]]"));
    EXPECT_EQ(r["freeSpaceChange"], 0);
    FaultGuard hold(scan_->lock);
    ASSERT_TRUE(scan_->drive.has_value());
    EXPECT_EQ(scan_->drive->path, "/data");
    EXPECT_EQ(scan_->drive->total, 1'000'000u);
    EXPECT_EQ(scan_->drive->free, 250'000u);
}

// While batches wait in the blocking pool, every thread of the command pool stays free: a batch
// answers from its worker, not from a command thread that waits for it.
TEST(RecycleTask, CommandThreadsStayFreeWhileBatchesRun) {
    fake::reset();
    fake::set_volume("/", 1'000'000, 250'000);
    // One batch for each command thread: if a batch held its command thread while waiting, none
    // would be left for the status command later on.
    const std::size_t batches = command_threads();
    // Skipped when the blocking pool is smaller, since all batches could not then be blocked in it
    // at once.
    if (batches > blocking_threads()) GTEST_SKIP() << "more command threads than blocking threads";
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t entered = 0;
    bool released = false;
    // Each trash call counts itself in and then blocks until release, which keeps its batch parked
    // inside the blocking pool.
    fake::on_trash([&](OsStringView) {
        std::unique_lock<std::mutex> hold(mutex);
        ++entered;
        changed.notify_all();
        changed.wait(hold, [&] { return released; });
    });
    // Sets the flag under the mutex and wakes every blocked trash call, so that all batches can
    // finish.
    const auto release = [&] {
        std::lock_guard<std::mutex> hold(mutex);
        released = true;
        changed.notify_all();
    };

    // The apps are kept alive because the workers still use them and answer after dispatch_command
    // has returned.
    std::vector<std::unique_ptr<AppState>> apps;
    std::vector<std::future<Answer>> answers;
    std::vector<std::shared_ptr<std::promise<Answer>>> promises;
    for (std::size_t k = 0; k < batches; ++k) {
        const OsString path = "/data/f" + std::to_string(k);
        fake::add_file(path, 10).last_write(kTicks);
        auto app = std::make_unique<AppState>();
        auto scan = std::make_shared<ScanState>();
        scan->id = ++app->next_scan_id;
        scan->items.reset_root("/data", "data", 0);
        scan->phase = ScanPhase::complete;
        NewItem item;
        const std::string name = "f" + std::to_string(k);
        item.name = name;
        item.logical = 10;
        item.files = 1;
        item.modified = nanos(kTicks);
        item.identity = std::get<AllocationInfo>(query_allocation(path)).identity;
        const auto id = scan->items.add(item);
        app->current = scan;
        auto done = std::make_shared<std::promise<Answer>>();
        answers.push_back(done->get_future());
        // The reply callback owns its promise through a shared_ptr, so the promise stays valid
        // whichever thread answers.
        CommandCall call{"recycle_items", json{{"scanId", scan->id}, {"itemIds", {id}}}, [done](Answer a) { done->set_value(std::move(a)); }};
        ASSERT_TRUE(dispatch_command(call, *app));
        apps.push_back(std::move(app));
    }
    {
        std::unique_lock<std::mutex> hold(mutex);
        // Allows up to 30 seconds for every batch to be blocked in the trash at the same time.
        const bool all_in = changed.wait_for(hold, std::chrono::seconds(30), [&] { return entered == batches; });
        if (!all_in) {
            // The mutex is unlocked first because release takes it again, and the batches are let
            // go so that they do not hang after FAIL returns.
            hold.unlock();
            release();
            FAIL() << "only " << entered << " of " << batches << " batches reached the trash";
        }
    }
    // A separate AppState with no scan, so the status command's expected answer is "No scan yet"
    // and it does not touch the busy apps.
    AppState idle;
    std::promise<Answer> status;
    std::future<Answer> status_answer = status.get_future();
    CommandCall call{"scan_status", json{{"scanId", 1u}}, [&status](Answer a) { status.set_value(std::move(a)); }};
    ASSERT_TRUE(dispatch_command(call, idle));
    // If every command thread were held by a batch, this wait would time out.
    const bool answered = status_answer.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    // Released before the assertion so that the blocked batches can finish even when it fails.
    release();
    ASSERT_TRUE(answered) << "a command waited for the batches to end";
    EXPECT_EQ(status_answer.get().text, "No scan yet");
    for (auto& a : answers) {
        const Answer got = a.get();
        ASSERT_TRUE(got.ok) << got.text;
        EXPECT_EQ(json::parse(got.text)["recycled"].size(), 1u);
    }
    // Removes the hook so that trash calls made later do not block.
    fake::on_trash(nullptr);
}

// The change is after − before, clamped into int64. 0 → kMax gives kSignedMax and kMax → 0 gives
// kSignedMin. kSignedMax → 0 gives −kSignedMax exactly, and kSignedMax+1 → 0 is exactly −2^63 =
// kSignedMin. kSignedMax+2 → 0 would be −2^63 − 1, so it clamps to kSignedMin.
TEST(RecycleAnswer, FreeSpaceChangeIsLimitedToTheSignedRange) {
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    constexpr auto kSignedMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kSignedMin = std::numeric_limits<std::int64_t>::min();
    const struct {
        std::uint64_t before, after;
        std::int64_t change;
    } cases[] = {
        {100, 100, 0},
        {100, 250, 150},
        {250, 100, -150},
        {0, kMax, kSignedMax},
        {kMax, 0, kSignedMin},
        {0, static_cast<std::uint64_t>(kSignedMax), kSignedMax},
        {static_cast<std::uint64_t>(kSignedMax), 0, -kSignedMax},
        {static_cast<std::uint64_t>(kSignedMax) + 1, 0, kSignedMin},
        {static_cast<std::uint64_t>(kSignedMax) + 2, 0, kSignedMin},
    };
    for (const auto& c : cases) EXPECT_EQ(free_space_change(c.before, c.after), c.change) << c.before << " " << c.after;
}

// An empty result has empty arrays and zeros. The uint64 and int64 extremes print as exact
// integers, and quotes and backslashes in failure texts are escaped.
TEST(RecycleAnswer, JsonForm) {
    RecycleResult r;
    EXPECT_EQ(recycle_result_json(r), R"({"recycled":[],"failed":[],"bytesMoved":0,"freeSpaceChange":0})");
    r.recycled = {3, 18446744073709551615u};
    r.failed = {{7, "Unknown file"}, {9, "a \"b\"\\"}};
    r.bytes_moved = 18446744073709551615u;
    r.free_space_change = std::numeric_limits<std::int64_t>::min();
    EXPECT_EQ(recycle_result_json(r),
              R"({"recycled":[3,18446744073709551615],"failed":[[7,"Unknown file"],[9,"a \"b\"\\"]],)"
              R"("bytesMoved":18446744073709551615,"freeSpaceChange":-9223372036854775808})");
}

TEST(RecycleAnswer, WorkerFailureTexts) {
    struct NoText : std::exception {
        const char* what() const noexcept override { return ""; }
    };
    EXPECT_EQ(worker_failure_text(7, nullptr), "task 7 was cancelled");
    EXPECT_EQ(worker_failure_text(7, std::make_exception_ptr(std::runtime_error("bad \"id\"\n\\\x01"))),
              R"(task 7 panicked with message "bad \"id\"\n\\\u{1}")");
    EXPECT_EQ(worker_failure_text(8, std::make_exception_ptr(NoText())), "task 8 panicked");
    EXPECT_EQ(worker_failure_text(9, std::make_exception_ptr(42)), "task 9 panicked");
}

}  // namespace
}  // namespace quorvane
