// The command channel: matches a call's name and runs the command as a task on the task run time.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "commands/commands.hpp"

namespace quorvane {

// One call as the shell hands it over. `reply` must be called exactly once, from any thread.
struct CommandCall {
    std::string name;
    nlohmann::json args;
    std::function<void(Answer)> reply;
};

// A call read from its JSON text, {"cmd": name, "args": value}, as the page's bridge sends it.
struct ReadCall {
    std::string name;
    std::optional<nlohmann::json> args;  // none when the call has no "args"
};
// The call, or the text to reject it with: nesting too deep or a lone surrogate
// (call_text_refusal), text that is not JSON, no {cmd, args} shape, or a NUL in the name (which
// no answer text could carry).
std::variant<ReadCall, std::string> read_call(std::string_view text);

inline constexpr std::string_view kNotACall = "The bridge expects {cmd, args}";
inline constexpr std::string_view kNulInName = "A command name cannot contain a NUL character";

// True when `call.name` is one of the eight commands; the task has then been started and will
// answer. False for any other name, with the call left to the caller (see command_not_found).
bool dispatch_command(CommandCall& call, AppState& app);

// The text a caller rejects an unknown name with.
std::string command_not_found(std::string_view name);

// Sends one call through dispatch_command and waits for its answer, for tools without an event
// loop (the command harness, benchmarks). An unknown name answers command_not_found.
Answer dispatch_and_wait(const std::string& name, nlohmann::json args, AppState& app);

// Decodes the arguments and runs the command on the calling thread: the task's body, except for a
// command that waits for a scan's lock or answers from a worker, whose dispatched task starts it
// without waiting (this form blocks until its answer).
Answer run_command(const std::string& name, const nlohmann::json& args, AppState& app);

}  // namespace quorvane
