// POSIX path rules as pure text functions ("/"-separated bytes): the Linux layer and the fake file
// system build on them, so both read paths alike.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvane::posix {

// Display text of bytes: UTF-8, each invalid maximal subpart replaced by one U+FFFD.
std::string display_text(std::string_view bytes);

// Begins with "/".
bool absolute(std::string_view path);

// The path without trailing separators; "/" keeps its own.
std::string_view trim_trailing_separators(std::string_view path);

// The path without its last level; none for "/" and for a relative name.
std::optional<std::string_view> parent(std::string_view path);

// The last level without trailing separators; a path with no level above it is its own name.
std::string_view last_name(std::string_view path);

// Strictly inside the folder: the folder's levels are a proper prefix of the path's. Empty levels
// and "." are no levels, so "/a//b/." and "/a/b" are one path.
bool within(std::string_view path, std::string_view folder);

}  // namespace quorvane::posix
