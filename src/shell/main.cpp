// Quorvane's entry: sets up the shell, builds the application context on a thread of its own,
// builds the application and hands the main thread to the event loop.
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "lib/dispatch.hpp"
#include "shell/context.hpp"
#include "shell/shell.hpp"

namespace quorvane {
namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;
constexpr int kStartFailure = 101;

struct ContextJob {
    std::optional<AppContext> context;
};

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    std::exit(kStartFailure);
}

void* context_thread_main(void* data) {
    auto* job = static_cast<ContextJob*>(data);
    pthread_setname_np(pthread_self(), "build-context");
    try {
        job->context = generate_context_entry(embedded_assets());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "thread 'build-context' failed: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "thread 'build-context' failed\n");
    }
    return nullptr;
}

AppContext build_context() {
    ContextJob job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kContextStack);
    pthread_t thread;
    const int rc = pthread_create(&thread, &attr, context_thread_main, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) fail(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc) + " (os error " + std::to_string(rc) + ")");
    pthread_join(thread, nullptr);
    if (!job.context) fail("Quorvane: building the generated application context failed during its creation");
    return std::move(*job.context);
}

}  // namespace
}  // namespace quorvane

int main() {
    using namespace quorvane;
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
