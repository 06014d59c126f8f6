// The JSON of an item and of a drive, as command answers carry them.
#pragma once

namespace quorvane {

class JsonWriter;
struct DriveInfo;
struct ScanItem;

void write_item_json(const ScanItem& item, JsonWriter& out);
void write_drive_json(const DriveInfo& drive, JsonWriter& out);

}  // namespace quorvane
