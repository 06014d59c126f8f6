// The drive list and free space over the layer's volumes (on the fake).
#include <gtest/gtest.h>

#include "fake/fake_fs.hpp"
#include "commands/commands.hpp"
#include "commands/drives.hpp"

namespace quorvane {
namespace {

// Resets the fake before and after each test so that volumes and roots set by one test don't carry
// into the next.
class DrivesTest : public ::testing::Test {
protected:
    void SetUp() override { fake::reset(); }
    void TearDown() override { fake::reset(); }
};

// A root whose volume query fails is dropped rather than failing the whole list. The remaining
// roots keep the order given, quotes in paths are escaped in the JSON, and an empty root list
// gives "[]".
TEST_F(DrivesTest, DrivesWithoutSpaceAreLeftOutAndTheOrderIsKept) {
    fake::add_folder("/media/card-reader");  // no medium: the system cannot answer for it
    fake::add_folder("/media/usb \"stick\"");
    fake::set_volume("/", 500, 200);
    fake::set_volume_unavailable("/media/card-reader");
    fake::set_volume("/media/usb \"stick\"", 64, 60);
    fake::set_drive_roots({"/", "/media/card-reader", "/media/usb \"stick\""});
    const Answer answer = list_drives();
    ASSERT_TRUE(answer.ok);
    EXPECT_EQ(answer.text,
              "[{\"path\":\"/\",\"total\":500,\"free\":200},"
              "{\"path\":\"/media/usb \\\"stick\\\"\",\"total\":64,\"free\":60}]");
    fake::set_drive_roots({});
    EXPECT_EQ(list_drives().text, "[]");
}

// The /data volume answers rather than /, so the volume nearest the folder is used. The reported
// path is the queried folder with its invalid byte 0xFF replaced by U+FFFD, and a missing folder
// gives no value.
TEST_F(DrivesTest, DiskSpaceOfADeepFolderNamesTheFolder) {
    fake::add_folder("/data/deep/er-\xFF");
    fake::set_volume("/", 1000, 10);
    fake::set_volume("/data", 77, 7);
    const auto drive = disk_space("/data/deep/er-\xFF");
    ASSERT_TRUE(drive.has_value());
    EXPECT_EQ(drive->path, "/data/deep/er-\xEF\xBF\xBD");
    EXPECT_EQ(drive->total, 77u);
    EXPECT_EQ(drive->free, 7u);
    EXPECT_FALSE(disk_space("/data/missing").has_value());
}

}  // namespace
}  // namespace quorvane
