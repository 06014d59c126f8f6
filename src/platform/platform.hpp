// The platform layer: every call the core makes to the operating system goes through here.
// The values are given in the terms the core's rules are written in (Windows attributes,
// reparse tags, FILETIME ticks, system error codes); each platform maps its own system onto them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvane {

#ifdef _WIN32
using OsChar = wchar_t;
inline constexpr OsChar kSeparator = L'\\';
#else
using OsChar = char;
inline constexpr OsChar kSeparator = '/';
#endif
// An operating-system path or name exactly as the system gives it (not necessarily valid text).
using OsString = std::basic_string<OsChar>;
using OsStringView = std::basic_string_view<OsChar>;

// Which file a path leads to on its volume; equal identities are hard links to one file.
struct FileIdentity {
    std::uint64_t volume_serial = 0;
    std::uint64_t file_index = 0;
    bool operator==(const FileIdentity&) const = default;
};

// Display text of an operating-system string: UTF-8, each invalid sequence replaced by U+FFFD.
std::string os_to_display(OsStringView text);

// Joins a folder path and a name with one separator (none added when the folder ends in one).
OsString os_join(OsStringView folder, OsStringView name);

}  // namespace quorvane
