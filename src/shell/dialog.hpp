// The dialog service: the folder or file picker ("open") and the save picker ("save").
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <nlohmann/json.hpp>

#include "commands/commands.hpp"

namespace quorvane {

// Runs the service's command `name` ("open", "save") with the page's arguments; the answer
// comes through `reply` once the picker closes. A folder picker without a start of its own starts
// at the folder in `view`'s scan path field. False when the service has no such command.
bool run_dialog_command(const std::string& name, const nlohmann::json& args, GtkWindow* parent, WebKitWebView* view,
                        std::function<void(Answer)> reply);

// The save picker for a file the shell writes itself, opened on `folder` with `name` proposed;
// `reply` gets the chosen path, or nothing when the user cancels.
void ask_save_path(GtkWindow* parent, const std::string& title, const std::string& folder, const std::string& name,
                   std::function<void(std::optional<std::string>)> reply);

}  // namespace quorvane
