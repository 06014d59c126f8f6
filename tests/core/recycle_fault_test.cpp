// A batch whose worker stops on an internal fault: the answer names the fault, the flag is
// cleared, nothing was moved, and the scan's records are no longer trusted. (Its own process:
// the fault is made by filling the process-wide note table.)
#include <gtest/gtest.h>

#include <string>

#include "fake/fake_fs.hpp"
#include "commands/commands.hpp"
#include "commands/recycle.hpp"

namespace quorvane {
namespace {

TEST(RecycleFault, WorkerFaultIsAnsweredAndClearsTheFlag) {
    fake::reset();
    fake::add_file("/data/a.txt", 1);
    AppState app;
    auto scan = std::make_shared<ScanState>();
    scan->id = ++app.next_scan_id;
    scan->items.reset_root("/data", "data", 0);
    scan->phase = ScanPhase::complete;
    app.current = scan;
    NewItem item;
    item.name = "a.txt";
    item.logical = 1;
    item.files = 1;
    const auto id = scan->items.add(item);
    try {
        for (int i = 0;; ++i) intern_note("filler " + std::to_string(i));
    } catch (const std::length_error&) {
    }

    const Answer a = recycle_items(scan->id, {id}, app);
    EXPECT_FALSE(a.ok);
    EXPECT_TRUE(a.text.starts_with("task ")) << a.text;
    EXPECT_TRUE(a.text.ends_with(R"( panicked with message "too many distinct notes")")) << a.text;
    EXPECT_TRUE(fake::trash_calls().empty());
    EXPECT_TRUE(fake::exists("/data/a.txt"));
    {
        std::lock_guard<FaultMutex> hold(scan->lock);
        EXPECT_FALSE(scan->recycling);
        EXPECT_TRUE(scan->lock.faulted());
    }
    EXPECT_EQ(recycle_items(scan->id, {id}, app).text, "Scan state unavailable");
}

}  // namespace
}  // namespace quorvane
