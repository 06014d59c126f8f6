// Our desktop web-view shell on GTK 3 and WebKitGTK: one window, the page served from the
// embedded files, the command bridge, the dialog service and the permission check.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "commands/dispatch.hpp"
#include "shell/context.hpp"

namespace quorvane {

// Handles the page's commands without a service prefix; false leaves the call to the shell.
using CommandHandler = std::function<bool(CommandCall&, AppState&)>;

struct ShellBuilder {
    std::vector<std::string> services;  // service names the shell routes "plugin:<name>|…" to
    std::unique_ptr<AppState> state;
    CommandHandler handler;
};

struct Shell;

// The builder with the shell's defaults: its own command sets and the bridge, no services yet.
ShellBuilder shell_builder();
void add_service(ShellBuilder& builder, std::string name);
void manage_state(ShellBuilder& builder, std::unique_ptr<AppState> state);
void set_command_handler(ShellBuilder& builder, CommandHandler handler);

// Builds the application (GTK, the web context, the scheme, the bridge); the window comes with
// the event loop. Null with `error` set when it cannot be built, for example without a display.
Shell* build_shell(ShellBuilder builder, AppContext context, std::string& error);

// Runs the event loop; the process ends when the last window has closed.
[[noreturn]] void run_shell(Shell& shell);

// The text the shell refuses a command with that its permission table does not grant:
// `plugin:dialog|message not allowed: no permission grants it to window "main" for this page`.
std::string refusal_text(const std::string& command, const std::string& window);

}  // namespace quorvane
