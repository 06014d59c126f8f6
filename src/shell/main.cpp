// Quorvane's entry: sets up the shell, builds the application context on a thread of its own,
// builds the application and hands the main thread to the event loop.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "commands/dispatch.hpp"
#include "platform/platform.hpp"
#include "platform/thread.hpp"
#include "shell/context.hpp"
#include "shell/shell.hpp"

namespace quorvane {
namespace {

constexpr std::size_t kContextStack = std::size_t{8} << 20;
constexpr int kStartFailure = 101;

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    std::exit(kStartFailure);
}

// The body of the context thread: a failure is told here and leaves no context.
std::optional<AppContext> context_or_report() {
    try {
        return generate_context_entry(embedded_assets());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "thread 'build-context' failed: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "thread 'build-context' failed\n");
    }
    return std::nullopt;
}

AppContext build_context() {
    std::optional<AppContext> context;
    const auto failed = start_thread(kContextStack, ThreadEnd::joined, [&context] { context = context_or_report(); }, "build-context");
    if (failed) fail("unable to create thread with 8MiB stack: " + os_error_text(*failed));
    if (!context) fail("Quorvane: building the generated application context failed during its creation");
    return std::move(*context);
}

}  // namespace
}  // namespace quorvane

int main() {
    using namespace quorvane;
    set_up_process_memory();
    ShellBuilder builder = shell_builder();                                          // 1
    add_service(builder, "dialog");                                                  // 2
    manage_state(builder, std::make_unique<AppState>());                             // 3
    set_command_handler(builder, [](CommandCall& call, AppState& app) { return dispatch_command(call, app); });  // 4
    AppContext context = build_context();                                            // 5
    std::string error;
    Shell* shell = build_shell(std::move(builder), std::move(context), error);       // 6
    if (!shell) fail("Quorvane could not start: " + error);
    run_shell(*shell);                                                               // 7
}
