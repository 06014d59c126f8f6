// The drive list and free space on this machine, and the reading of mount tables.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "commands/commands.hpp"
#include "commands/drives.hpp"
#include "platform/linux/linux_fs.hpp"

namespace quorvane {
namespace {

using linux_fs::DeviceKind;

// Runs list_drives on this machine and parses its answer: each entry must have exactly three keys,
// a total above zero and free no greater than total, and "/" must be among the paths.
TEST(ListDrives, ThisMachineListsTheRootWithItsSpace) {
    const Answer answer = list_drives();
    ASSERT_TRUE(answer.ok) << answer.text;
    const auto drives = nlohmann::json::parse(answer.text);
    ASSERT_TRUE(drives.is_array());
    bool root = false;
    // previous starts empty, so the first path always compares greater; because the comparison is
    // strict, a path listed twice fails just as one out of order does.
    std::string previous;
    for (const auto& d : drives) {
        ASSERT_EQ(d.size(), 3u);
        const std::string path = d.at("path").get<std::string>();
        EXPECT_LT(previous, path) << "ordered by mount path, each once";
        previous = path;
        EXPECT_GT(d.at("total").get<std::uint64_t>(), 0u);
        EXPECT_LE(d.at("free").get<std::uint64_t>(), d.at("total").get<std::uint64_t>());
        root = root || path == "/";
    }
    EXPECT_TRUE(root) << answer.text;
    // rfind at position 0 is a prefix test. "/" sorts before every other absolute path, so the
    // text must open with the root's object, and its first two keys must be path, then total.
    EXPECT_EQ(answer.text.rfind("[{\"path\":\"/\",\"total\":", 0), 0u) << "key order path, total, free";
}

// Makes a unique temporary folder and, below it, a folder whose last name ends in byte 0xFF, which
// is not valid UTF-8. It then asks disk_space about both folders.
TEST(DiskSpace, DeepFolderReportsItsVolumeUnderItsOwnDisplayPath) {
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "qv-drives-XXXXXX").string();
    // mkdtemp fills in the XXXXXX inside pattern's own buffer, so pattern then holds the real
    // folder path.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::string deep = pattern + "/a/b-\xFF";
    fs::create_directories(deep);

    const auto top = disk_space(pattern);
    const auto below = disk_space(deep);
    ASSERT_TRUE(top && below);
    // The path given back keeps the folders as spelled, but the invalid byte comes back as the
    // UTF-8 replacement character U+FFFD.
    EXPECT_EQ(below->path, pattern + "/a/b-\xEF\xBF\xBD");
    // Both folders are on one volume, so their totals must match.
    EXPECT_EQ(below->total, top->total);
    // A path that does not exist gives no value at all.
    EXPECT_EQ(disk_space(pattern + "/missing"), std::nullopt);
    fs::remove_all(pattern);
}

// Feeds a hand-written mount table and a stub classifier to drive_roots_from_mountinfo, so the
// result does not depend on this machine's devices.
TEST(MountTable, DriveRootsAreLocalDiskFileSystemsInPathOrder) {
    // 8:x are disks (8:16 removable), 7:0 a loop image, 11:0 an optical drive, 252:0 zram.
    const std::map<std::pair<unsigned, unsigned>, DeviceKind> devices = {
        {{8, 1}, DeviceKind::fixed},     {{8, 2}, DeviceKind::fixed},  {{8, 17}, DeviceKind::removable},
        {{7, 0}, DeviceKind::excluded},  {{11, 0}, DeviceKind::excluded}, {{252, 0}, DeviceKind::excluded},
    };
    // A device number that is not in the map counts as none. The 0:x numbers of overlay, proc,
    // tmpfs, nfs4 and fuseblk all fall here, whatever source device they name.
    const auto classify = [&](unsigned major, unsigned minor) {
        const auto it = devices.find({major, minor});
        return it == devices.end() ? DeviceKind::none : it->second;
    };
    // Tracing the table: "/" is kept on overlay, and /home (8:2) and /boot/efi (8:1) are fixed
    // disks. The usb stick (8:17) is removable, and its octal escape \040 becomes a space.
    // /srv/bind has its mount root at "/user/share" rather than "/", so it is dropped. Loop,
    // optical and zram devices are excluded, as are none devices other than "/". The second
    // /boot/efi collapses into the first, and "broken line" is skipped.
    const std::string table =
        "22 1 0:5 / / rw - overlay overlay rw,lowerdir=/l\n"
        "23 22 0:20 / /proc rw - proc proc rw\n"
        "24 22 8:2 / /home rw shared:1 - ext4 /dev/sda2 rw\n"
        "25 22 8:17 / /media/usb\\040stick rw - vfat /dev/sdb1 rw\n"
        "26 22 8:2 /user/share /srv/bind rw - ext4 /dev/sda2 rw\n"       // a folder bound elsewhere
        "27 22 7:0 / /snap/core/1 ro - squashfs /dev/loop0 ro\n"
        "28 22 11:0 / /media/cdrom ro - iso9660 /dev/sr0 ro\n"
        "29 22 0:40 / /run/user/0 rw - tmpfs tmpfs rw\n"
        "30 22 0:41 / /mnt/share rw - nfs4 server:/export rw\n"
        "31 22 252:0 / /var/swap rw - ext4 /dev/zram0 rw\n"
        "32 22 8:1 / /boot/efi rw - vfat /dev/sda1 rw\n"
        "33 22 0:42 / /mnt/fuse rw - fuseblk /dev/sdc1 rw\n"             // no such device here
        "34 22 8:1 / /boot/efi rw - vfat /dev/sda1 rw\n"                 // mounted twice: listed once
        "broken line\n";
    // The roots come back sorted by path, not in table order.
    const std::vector<OsString> expected = {"/", "/boot/efi", "/home", "/media/usb stick"};
    EXPECT_EQ(linux_fs::drive_roots_from_mountinfo(table, classify), expected);

    // "/" on a network file system is not a local drive.
    EXPECT_TRUE(linux_fs::drive_roots_from_mountinfo("1 0 0:30 / / rw - nfs srv:/root rw\n", classify).empty());
}

// Each entry of /sys/dev/block is named major:minor and links to its device. A name starting loop,
// zram, ram or sr must be excluded; any other device must be fixed or removable.
TEST(MountTable, ThisMachinesBlockDevicesAreClassifiedByKind) {
    namespace fs = std::filesystem;
    std::error_code error;
    std::size_t seen = 0;
    for (const auto& link : fs::directory_iterator("/sys/dev/block", error)) {
        unsigned major = 0, minor = 0;
        // Entries whose names do not parse as two numbers are skipped and not counted.
        if (std::sscanf(link.path().filename().c_str(), "%u:%u", &major, &minor) != 2) continue;
        const std::string name = fs::read_symlink(link.path(), error).filename().string();
        const bool virtual_disk = name.rfind("loop", 0) == 0 || name.rfind("zram", 0) == 0 || name.rfind("ram", 0) == 0 ||
                                  name.rfind("sr", 0) == 0;
        const DeviceKind kind = linux_fs::classify_block_device(major, minor);
        // Failures in this pass are tagged with the device name.
        SCOPED_TRACE(name);
        if (virtual_disk) {
            EXPECT_EQ(kind, DeviceKind::excluded);
        } else {
            EXPECT_TRUE(kind == DeviceKind::fixed || kind == DeviceKind::removable);
        }
        ++seen;
    }
    // The skip comes after the loop, so the final check on an unlisted number runs only when some
    // device was seen.
    if (seen == 0) GTEST_SKIP() << "no block devices visible in /sys/dev/block";
    EXPECT_EQ(linux_fs::classify_block_device(4095, 4095), DeviceKind::none);
}

}  // namespace
}  // namespace quorvane
