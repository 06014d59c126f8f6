// Path forms of the system the program is built for. Each layer gives its own, built on the pure
// rules under posix/ or windows/; the core writes none of them itself.
#pragma once

#include <string_view>

#include "platform/platform.hpp"

namespace quorvane {

// The page's UTF-8 text as an operating-system path.
OsString to_os_string(std::string_view text);

// An absolute path in this system's forms.
bool is_absolute(OsStringView path);

// The last name of a path, trailing separators aside; a path with no level above it (a volume
// root, a bare name) is its own name.
OsStringView last_name(OsStringView path);

// Strictly inside the folder, comparing level by level (empty levels and "." are none).
bool path_within(OsStringView path, OsStringView folder);

// A canonical path in the plainest form that names the same file: where the system marks long
// paths with a prefix, without it whenever a plain path carries the same meaning.
OsString shorten_canonical(OsString canonical);

}  // namespace quorvane
