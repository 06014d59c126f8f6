#include <string>

#include <gio/gio.h>

#include "platform/platform.hpp"

namespace quorvane {

namespace {

// A failed GIO call's text: its message without trailing white space.
std::string gerror_text(const GError* error) {
    std::string text = error && error->message ? error->message : "";
    while (!text.empty() && std::string_view(" \t\n\v\f\r").find(text.back()) != std::string_view::npos) text.pop_back();
    if (text.empty()) text = "The file could not be moved to the trash";
    return text;
}

}  // namespace

std::optional<std::string> move_to_trash(OsStringView path) {
    // Always the local implementation: GLocalFile only ever renames into a trash folder, and
    // fails when there is none; it never deletes in its place.
    const std::string name(path);
    GFile* file = g_vfs_get_file_for_path(g_vfs_get_local(), name.c_str());
    GError* error = nullptr;
    const gboolean moved = g_file_trash(file, nullptr, &error);
    g_object_unref(file);
    if (moved) return std::nullopt;
    std::string text = gerror_text(error);
    g_clear_error(&error);
    return text;
}

}  // namespace quorvane
