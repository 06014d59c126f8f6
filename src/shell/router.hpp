// The page's calls routed to what answers them, apart from the web engine that carries them: the
// back end's commands, the shell's own command sets behind the permission check, and one answer
// for every call. A shell on another web engine adds only how calls and answers cross over.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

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

// The builder with the shell's defaults: its own command sets and the bridge, no services yet.
ShellBuilder shell_builder();
void add_service(ShellBuilder& builder, std::string name);
void manage_state(ShellBuilder& builder, std::unique_ptr<AppState> state);
void set_command_handler(ShellBuilder& builder, CommandHandler handler);

// The page's own origin: its documents are "quorvane://localhost/<path>".
inline constexpr std::string_view kLocalOrigin = "quorvane://localhost";

// An address on the page's own origin.
bool is_local_uri(std::string_view uri);
// A file the page made itself: a blob URL of the page's own origin.
bool is_page_file_uri(std::string_view uri);

// Carries one answer to the page; callable from any thread.
using Reply = std::function<void(Answer)>;

// Runs the command `name` of a service ("open" for "plugin:dialog|open") with the page's
// arguments; false when the service has no such command.
using ServiceCommand = std::function<bool(const std::string& name, const nlohmann::json& args, const Reply& reply)>;

// What only the engine's shell knows or does.
struct EngineSide {
    std::string version;                                          // the web engine's, "2.44.1"
    std::map<std::string, ServiceCommand, std::less<>> services;  // the services it runs ("dialog")
};

class Router {
public:
    // The context and the builder are the shell's and outlive the router.
    Router(const AppContext& context, const ShellBuilder& builder, EngineSide engine);

    // Routes one call, the JSON text the bridge posted, from the page at `page_uri`. `deliver` is
    // called exactly once, maybe later and from another thread; a handler that lets the call go
    // unanswered still answers.
    void route(std::string_view call_text, std::string_view page_uri, Reply deliver) const;

private:
    void route_shell_command(const std::string& command, const nlohmann::json& args, bool local_page,
                             const Reply& reply) const;
    bool answer_app_command(const std::string& command, const Reply& reply) const;

    const AppContext& context_;
    const ShellBuilder& builder_;
    EngineSide engine_;
};

// The text the shell refuses a command with that its permission table does not grant:
// `plugin:dialog|message not allowed: no permission grants it to window "main" for this page`.
std::string refusal_text(const std::string& command, const std::string& window);

// The text a call answers with when whatever took it let it go unanswered.
inline constexpr std::string_view kNoAnswer = "The command ended without an answer";

}  // namespace quorvane
