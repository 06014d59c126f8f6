// Our desktop web-view shell on GTK 3 and WebKitGTK: one window, the page served from the
// embedded files, the bridge that carries the page's calls to the router and the answers back.
#pragma once

#include <string>

#include "shell/context.hpp"
#include "shell/router.hpp"

namespace quorvane {

struct Shell;

// Builds the application (GTK, the web context, the scheme, the bridge); the window comes with
// the event loop. Null with `error` set when it cannot be built, for example without a display.
Shell* build_shell(ShellBuilder builder, AppContext context, std::string& error);

// Runs the event loop; the process ends when the last window has closed.
[[noreturn]] void run_shell(Shell& shell);

}  // namespace quorvane
