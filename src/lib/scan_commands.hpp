// Path rules of the scan start, kept apart so that each platform's form can be tested on its own.
#pragma once

#include <string_view>

namespace quorvane {

// Windows forms: a drive letter, a colon and a separator ("\" or "/"); two separators followed by
// a server and a share name; the prefixes "\\?\" and "\\.\".
bool windows_absolute_path(std::string_view path);
// POSIX form: begins with "/".
bool posix_absolute_path(std::string_view path);
// The form of the platform this program is built for.
bool absolute_scan_path(std::string_view path);

// Whether the extended-length prefix "\\?\" may be taken off a canonical Windows path (UTF-16):
// a drive path of at most 260 units, valid Unicode, whose every name a plain path could carry.
bool extended_prefix_removable(std::u16string_view canonical);

}  // namespace quorvane
