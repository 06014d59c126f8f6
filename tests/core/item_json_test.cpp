/*
 * Checks the exact JSON text write_item_json gives a ScanItem, using a helper that writes one item
 * into a fresh JsonWriter and takes the text. An absent parent or note comes out as null, strings
 * are escaped, and 64-bit sizes are written in full.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "scanner/item_json.hpp"
#include "scanner/item_store.hpp"
#include "scanner/json.hpp"

namespace quorvane {
namespace {

std::string item_json(const ScanItem& item) {
    JsonWriter w;
    write_item_json(item, w);
    return w.take();
}

TEST(ItemJson, RootWithoutParentOrNote) {
    ScanItem root;
    root.name = "/";
    root.path = "/";
    root.directory = true;
    EXPECT_EQ(item_json(root),
              R"({"id":0,"parent":null,"name":"/","path":"/","directory":true,"logical":0,"allocated":0,)"
              R"("files":0,"note":null,"modified":0})");
}

TEST(ItemJson, EscapesAndFullWidthNumbers) {
    ScanItem item;
    item.id = 7;
    item.parent = 3;
    item.name = std::string("q\"b\\s/\b\t\n\f\r\x01\x1f\x7f\xC3\xA9", 16);
    item.path = "/a/" + item.name;
    item.logical = std::numeric_limits<std::uint64_t>::max();
    // 2^53 + 1 is the first integer a double cannot hold exactly, so the expected 9007199254740993
    // shows that the value is written from the integer itself.
    item.allocated = (std::uint64_t{1} << 53) + 1;
    item.files = 1;
    item.note = "Hard link: allocated space counted at its first scanned path";
    item.modified = 100;
    const std::string escaped = R"(q\"b\\s/\b\t\n\f\r\u0001\u001f)" "\x7f\xC3\xA9";
    EXPECT_EQ(item_json(item), R"({"id":7,"parent":3,"name":")" + escaped + R"(","path":"/a/)" + escaped +
                                   R"(","directory":false,"logical":18446744073709551615,"allocated":9007199254740993,)"
                                   R"("files":1,"note":"Hard link: allocated space counted at its first scanned path","modified":100})");
}

}  // namespace
}  // namespace quorvane
