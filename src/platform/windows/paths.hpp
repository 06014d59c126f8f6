// Windows path rules as pure text functions: the Windows layer builds on them, and every machine
// compiles and tests them.
#pragma once

#include <string_view>

namespace quorvane {

// Windows forms: a drive letter, a colon and a separator ("\" or "/"); two separators followed by
// a server and a share name; the prefixes "\\?\" and "\\.\". For UTF-8 text or UTF-16 units.
bool windows_absolute_path(std::string_view path);
bool windows_absolute_path(std::u16string_view path);

// Whether the extended-length prefix "\\?\" may be taken off a canonical Windows path (UTF-16):
// a drive path of at most 260 units, valid Unicode, whose every name a plain path could carry.
bool extended_prefix_removable(std::u16string_view canonical);

}  // namespace quorvane
