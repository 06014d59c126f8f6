#include "commands/drives.hpp"

#include "commands/commands.hpp"
#include "scanner/item_json.hpp"
#include "scanner/json.hpp"

namespace quorvane {

std::optional<DriveInfo> disk_space(OsStringView path) {
    const std::optional<VolumeSpace> space = volume_space(path);
    if (!space) return std::nullopt;
    return DriveInfo{os_to_display(path), space->total, space->free};
}

Answer list_drives() {
    JsonWriter out;
    out.begin_array();
    // A drive whose space cannot be read (a card reader without a card) is left out.
    for (const OsString& root : local_drive_roots()) {
        if (const auto drive = disk_space(root)) write_drive_json(*drive, out);
    }
    out.end_array();
    return Answer::json(out.take());
}

}  // namespace quorvane
