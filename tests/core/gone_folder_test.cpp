// A folder that is gone by the time the walk lists it, after its check passed: its own note,
// counted as skipped, never mistaken for an empty folder.
#include <gtest/gtest.h>

#include <string>

#include "fake/fake_fs.hpp"
#include "scanner/walk.hpp"
#include "support/scan_helpers.hpp"

namespace quorvane {
namespace {

using testing::find_item;
using testing::scan_of;
using testing::summary_of;

class GoneFolder : public ::testing::Test {
protected:
    void SetUp() override {
        fake::reset();
        // Level by level, so that the check and the listing are two steps with a gap between.
        fake::set_location_fast_path(false);
        fake::add_file("/data/stays/f", 3);
        fake::add_file("/data/gone/f", 5);
        fake::add_folder("/data/empty");
    }
    void TearDown() override {
        EXPECT_EQ(fake::open_listings(), 0u);
        fake::reset();
    }
};

TEST_F(GoneFolder, RemovedBetweenItsCheckAndItsListing) {
    fake::on_list_directory([](OsStringView folder) {
        if (folder == "/data/gone") fake::remove("/data/gone");
    });
    auto scan = scan_of("/data", "data");
    run_scan(scan);
    const ScanItem gone = summary_of(*scan, *find_item(*scan, "/data/gone"));
    const ScanItem empty = summary_of(*scan, *find_item(*scan, "/data/empty"));
    EXPECT_EQ(gone.note, "Not scanned: entity not found");
    EXPECT_EQ(gone.files, 0u);
    EXPECT_EQ(empty.note, std::nullopt) << "an empty folder is no failure";
    FaultGuard hold(scan->lock);
    EXPECT_EQ(scan->skipped, 1u);
    EXPECT_EQ(scan->visited, 4u);  // stays, stays/f, gone, empty
    EXPECT_EQ(scan->items.logical(0), 3u);
    EXPECT_EQ(scan->phase, ScanPhase::complete);
}

TEST_F(GoneFolder, TheRootRemovedBeforeItsListing) {
    fake::on_list_directory([](OsStringView folder) {
        if (folder == "/data") fake::remove("/data");
    });
    auto scan = scan_of("/data", "data");
    run_scan(scan);
    FaultGuard hold(scan->lock);
    EXPECT_EQ(note_text(scan->items.note(0)), "Not scanned: entity not found");
    EXPECT_EQ(scan->skipped, 1u);
    EXPECT_EQ(scan->visited, 0u);
    EXPECT_EQ(scan->phase, ScanPhase::complete);
}

}  // namespace
}  // namespace quorvane
