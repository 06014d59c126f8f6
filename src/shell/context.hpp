// The application context: the fixed description of the application the shell is built from.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "shell/assets.hpp"

namespace quorvane {

struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::string pre;    // pre-release, without the "-"
    std::string build;  // build metadata, without the "+"
    std::string text() const;
};

struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
};

struct WindowSettings {
    std::string label, page, title;
    unsigned width = 0, height = 0, min_width = 0, min_height = 0;
    std::optional<unsigned> max_width, max_height;
    Rgba background;
    // Only what the shell applies to its window and web view.
    bool resizable = true, maximizable = true, minimizable = true, closable = true;
    bool decorations = true, visible = true, focus = true, focusable = true, create = true;
    bool fullscreen = false, maximized = false, transparent = false;
    bool always_on_top = false, always_on_bottom = false, visible_on_all_workspaces = false, skip_taskbar = false;
    bool zoom_hotkeys = false, incognito = false, javascript = true;
};

// One granted command of the shell's own command sets.
struct Permission {
    std::string command;  // "plugin:dialog|open"
    bool local_only = true;
    std::vector<std::string> windows;
    std::vector<std::string> webviews;
};

struct AppContext {
    std::string product_name, identifier;
    SemVer version;
    std::string description, authors, package_name;
    std::vector<WindowSettings> windows;
    std::string csp;
    std::vector<std::string> script_digests;
    std::map<std::string, std::vector<std::string>> page_digests;
    std::vector<Permission> command_permissions;
    std::vector<std::uint8_t> window_icon;  // 32 x 32 RGBA, rows top to bottom
    std::vector<std::string> bundle_icons;
    EmbeddedAssets assets;
};

// The values from config/context.json (generated at build time).
AppContext context_values();

AppContext generate_context(EmbeddedAssets assets);
AppContext generate_context_entry(EmbeddedAssets assets);

// True when the table grants `command` to window `window` for a page of the local origin.
bool command_permitted(const AppContext& context, std::string_view command, std::string_view window, bool local_page);

}  // namespace quorvane
