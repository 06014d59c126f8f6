/*
 * Turns a scanned item and a drive's sizes into JSON objects through a JsonWriter, writing each
 * member as a key followed by its value in a fixed order. An item's optional parent and note are
 * written as null when absent.
 */
#include "scanner/item_json.hpp"

#include "scanner/drive_info.hpp"
#include "scanner/item_store.hpp"
#include "scanner/json.hpp"

namespace quorvane {

void write_item_json(const ScanItem& item, JsonWriter& out) {
    out.begin_object();
    out.key("id").number(item.id);
    out.key("parent");
    // The root record has no parent link, so its summary has no parent and its "parent" member is
    // null instead of a number.
    if (item.parent) out.number(*item.parent); else out.null();
    out.key("name").string(item.name);
    out.key("path").string(item.path);
    out.key("directory").boolean(item.directory);
    out.key("logical").number(item.logical);
    out.key("allocated").number(item.allocated);
    out.key("files").number(item.files);
    out.key("note");
    if (item.note) out.string(*item.note); else out.null();
    out.key("modified").number(item.modified);
    out.end_object();
}

void write_drive_json(const DriveInfo& drive, JsonWriter& out) {
    out.begin_object();
    out.key("path").string(drive.path);
    out.key("total").number(drive.total);
    out.key("free").number(drive.free);
    out.end_object();
}

}  // namespace quorvane
