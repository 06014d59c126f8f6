// Volume space and the list of local drives on Linux.
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "platform/linux/linux_fs.hpp"

namespace quorvane {

namespace linux_fs {

// Mountinfo writes a space, tab, newline or backslash in a field as a backslash and three octal
// digits, so "\040" becomes (0<<6)|(4<<3)|0 = 32. A backslash without three octal digits after it
// is kept as it stands.
std::string mountinfo_unescape(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        // At least four characters must remain, so i+3 is always in range.
        if (field[i] == '\\' && field.size() - i >= 4) {
            const auto octal = [&](std::size_t k) { return field[k] >= '0' && field[k] <= '7'; };
            if (octal(i + 1) && octal(i + 2) && octal(i + 3)) {
                out.push_back(static_cast<char>(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) | (field[i + 3] - '0')));
                // With the loop's own increment, this steps past all four characters of the
                // escape.
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

namespace {

// The match is on the exact type string: a FUSE type is listed only under its full "fuse.<name>"
// form.
bool network_file_system(std::string_view type) {
    static const std::set<std::string_view> kNetwork = {
        "nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "afs", "ceph", "glusterfs", "9p", "gfs2", "ocfs2", "lustre",
        "fuse.sshfs", "fuse.glusterfs", "fuse.rclone", "fuse.s3fs", "davfs", "fuse.davfs2"};
    return kNetwork.count(type) > 0;
}

std::string read_text(const std::string& path) {
    std::ifstream in(path);
    // An unreadable file gives empty text, which callers read as "not known".
    if (!in) return {};
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

DeviceKind classify_block_device(unsigned major, unsigned minor) {
    const std::string base = "/sys/dev/block/" + std::to_string(major) + ":" + std::to_string(minor);
    char target[PATH_MAX];
    // The sysfs entry is a link whose last component names the device; readlink adds no
    // terminator, so n alone bounds the name.
    const ssize_t n = ::readlink(base.c_str(), target, sizeof target - 1);
    if (n <= 0) return DeviceKind::none;
    const std::string link(target, static_cast<std::size_t>(n));
    const std::string name = link.substr(link.rfind('/') + 1);
    // Loop images, compressed RAM, RAM disks, optical drives and network block devices.
    for (const char* prefix : {"loop", "zram", "ram", "sr", "nbd", "rbd", "pmem"}) {
        if (name.rfind(prefix, 0) == 0) return DeviceKind::excluded;
    }
    if (major == 11) return DeviceKind::excluded;  // SCSI CD-ROM
    // A partition carries no removable flag of its own; its disk does.
    std::string flag = read_text(base + "/removable");
    if (flag.empty()) flag = read_text(base + "/../removable");
    // Both flags unreadable, or any flag other than '1', counts as fixed.
    return !flag.empty() && flag[0] == '1' ? DeviceKind::removable : DeviceKind::fixed;
}

std::vector<OsString> drive_roots_from_mountinfo(std::string_view mountinfo, const DeviceClassifier& classify) {
    // The set drops duplicate mount points and returns them in sorted order.
    std::set<OsString> roots;
    std::istringstream lines{std::string(mountinfo)};
    std::string line;
    while (std::getline(lines, line)) {
        // id parent major:minor root mount-point options [optional...] - type source super-options
        std::istringstream fields(line);
        std::vector<std::string> f;
        for (std::string w; fields >> w;) f.push_back(std::move(w));
        const auto dash = std::find(f.begin(), f.end(), "-");
        // A line needs five leading fields and a type and source after the "-" separator; any
        // other line is skipped.
        if (f.size() < 5 || dash == f.end() || std::distance(dash, f.end()) < 3) continue;
        const std::string& type = *(dash + 1);
        const std::string source = mountinfo_unescape(*(dash + 2));
        const std::string mount_point = mountinfo_unescape(f[4]);
        // The root is kept whatever its source, unless it is a network file system.
        if (mount_point == "/") {
            if (!network_file_system(type)) roots.insert(mount_point);
            continue;
        }
        if (mountinfo_unescape(f[3]) != "/") continue;  // a bind mount of a folder inside a file system
        // Only mounts whose source is a /dev/ node go on to device classification.
        if (network_file_system(type) || source.rfind("/dev/", 0) != 0) continue;
        unsigned major = 0, minor = 0;
        if (std::sscanf(f[2].c_str(), "%u:%u", &major, &minor) != 2) continue;
        const DeviceKind kind = classify(major, minor);
        if (kind == DeviceKind::fixed || kind == DeviceKind::removable) roots.insert(mount_point);
    }
    return {roots.begin(), roots.end()};
}

}  // namespace linux_fs

std::optional<VolumeSpace> volume_space(OsStringView path) {
    const linux_fs::PathArg arg(path);
    if (arg.error()) return std::nullopt;
    struct statvfs s;
    if (arg.dirfd() == AT_FDCWD) {
        if (::statvfs(arg.name(), &s) != 0) return std::nullopt;
    } else {
        const linux_fs::UniqueFd fd(::openat(arg.dirfd(), arg.name(), O_PATH | O_CLOEXEC));
        if (!fd || ::fstatvfs(fd.get(), &s) != 0) return std::nullopt;
    }
    // f_bfree includes blocks reserved for the superuser. For example, 1000 blocks of 4096 bytes
    // give a total of 4,096,000.
    return VolumeSpace{static_cast<std::uint64_t>(s.f_blocks) * s.f_frsize, static_cast<std::uint64_t>(s.f_bfree) * s.f_frsize};
}

std::vector<OsString> local_drive_roots() {
    std::ifstream in("/proc/self/mountinfo");
    // Without a readable mount table, the root stands for every drive.
    if (!in) return {"/"};
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return linux_fs::drive_roots_from_mountinfo(text, linux_fs::classify_block_device);
}

}  // namespace quorvane
