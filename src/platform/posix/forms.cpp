// The layer's path forms on a POSIX system (the Linux layer and the fake file system alike): the
// POSIX rules, on bytes.
#include "platform/paths.hpp"

#include "platform/posix/paths.hpp"

namespace quorvane {

std::string os_to_display(OsStringView text) { return posix::display_text(text); }

std::optional<OsString> parent_path(OsStringView path) {
    const auto parent = posix::parent(path);
    if (!parent) return std::nullopt;
    return OsString(*parent);
}

OsString to_os_string(std::string_view text) { return OsString(text); }
bool is_absolute(OsStringView path) { return posix::absolute(path); }
OsStringView last_name(OsStringView path) { return posix::last_name(path); }
bool path_within(OsStringView path, OsStringView folder) { return posix::within(path, folder); }
OsString shorten_canonical(OsString canonical) { return canonical; }

}  // namespace quorvane
