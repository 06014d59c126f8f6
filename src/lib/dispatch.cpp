/*
 * Turns each command-channel call into a name and arguments, starts every recognised command on
 * its own spawned task, and hands the command's Answer to the call's reply callback. read_call
 * parses and screens the raw text. dispatch_command checks the name against kCommands and starts
 * the task. run_command runs the command and turns any exception into an error answer. Args pulls
 * named arguments out of the args value, and the first decoding failure is the one reported.
 * recycle_items takes a separate path: its batch worker answers the call itself. dispatch_and_wait
 * blocks until that callback fires.
 */
#include "lib/dispatch.hpp"

#include <array>
#include <exception>
#include <future>

#include "lib/decode.hpp"
#include "lib/recycle.hpp"
#include "lib/runtime.hpp"

namespace quorvane {

using nlohmann::json;

namespace {

// The names dispatch_command accepts. A name missing here is never run, even if run_decoded knows
// it.
constexpr std::array<std::string_view, 8> kCommands = {
    "list_drives", "start_scan", "scan_status", "cancel_scan", "get_view", "get_item", "reveal_item", "recycle_items",
};

// Decodes arguments in table order; the first failure ends decoding with its framed text.
class Args {
public:
    Args(const json& args, std::string_view command) : args_(args), command_(command) {}

    const std::string& failure() const { return failure_; }
    bool failed() const { return !failure_.empty(); }

    std::uint64_t u64(std::string_view key) { return take<std::uint64_t>(key, [](const json& v) { return decode_unsigned(v, kU64Word); }); }
    std::size_t usize(std::string_view key) {
        return static_cast<std::size_t>(take<std::uint64_t>(key, [](const json& v) { return decode_unsigned(v, kUsizeWord); }));
    }
    std::string text(std::string_view key) { return take<std::string>(key, decode_string); }
    std::vector<std::size_t> usize_array(std::string_view key) { return take<std::vector<std::size_t>>(key, decode_usize_array); }
    ViewQuery view_query(std::string_view key) { return take<ViewQuery>(key, decode_view_query); }

private:
    // Once one argument has failed, later calls return T{} without looking at args_, so only the
    // first failure text is kept. A key counts as missing when args is not an object at all (for
    // example null or an array), and also when the object lacks that key.
    template <class T, class F>
    T take(std::string_view key, F&& decode) {
        if (failed()) return T{};
        const json* value = nullptr;
        if (args_.is_object()) {
            auto it = args_.find(key);
            if (it != args_.end()) value = &*it;
        }
        if (!value) {
            failure_ = invalid_args(key, command_, missing_key(command_, key));
            return T{};
        }
        Decoded<T> d = decode(*value);
        if (auto* refusal = std::get_if<Refusal>(&d)) {
            failure_ = invalid_args(key, command_, refusal->reason);
            return T{};
        }
        return std::move(std::get<T>(d));
    }

    // A reference, not a copy: an Args must not outlive the json it was built from.
    const json& args_;
    std::string_view command_;
    std::string failure_;
};

// Arguments are decoded in the order shown, so get_item with both keys bad reports scanId and not
// itemId. list_drives reads no arguments at all. The final branch is reached only through
// run_command or dispatch_and_wait with a name outside this chain.
Answer run_decoded(const std::string& name, Args& a, AppState& app) {
    if (name == "list_drives") return list_drives();
    if (name == "start_scan") {
        auto path = a.text("path");
        return a.failed() ? Answer::error(a.failure()) : start_scan(path, app);
    }
    if (name == "scan_status" || name == "cancel_scan") {
        auto id = a.u64("scanId");
        if (a.failed()) return Answer::error(a.failure());
        return name == "scan_status" ? scan_status(id, app) : cancel_scan(id, app);
    }
    if (name == "get_view") {
        auto query = a.view_query("query");
        return a.failed() ? Answer::error(a.failure()) : get_view(query, app);
    }
    if (name == "get_item" || name == "reveal_item") {
        auto id = a.u64("scanId");
        auto item = a.usize("itemId");
        if (a.failed()) return Answer::error(a.failure());
        return name == "get_item" ? get_item(id, item, app) : reveal_item(id, item, app);
    }
    if (name == "recycle_items") {
        auto id = a.u64("scanId");
        auto items = a.usize_array("itemIds");
        return a.failed() ? Answer::error(a.failure()) : recycle_items(id, items, app);
    }
    return Answer::error(command_not_found(name));
}

// Decodes the same two keys as the recycle_items branch of run_decoded, but hands reply to
// recycle_items_async instead of answering itself. Exceptions thrown while decoding are caught
// here, because run_command's handler does not cover this path.
void start_recycle(const json& args, AppState& app, std::function<void(Answer)> reply) {
    Args a(args, "recycle_items");
    std::uint64_t id = 0;
    std::vector<std::size_t> items;
    try {
        id = a.u64("scanId");
        items = a.usize_array("itemIds");
    } catch (const std::exception& e) {
        return reply(Answer::error(std::string("Internal error: ") + e.what()));
    }
    if (a.failed()) return reply(Answer::error(a.failure()));
    recycle_items_async(id, std::move(items), app, std::move(reply));
}

}  // namespace

// The checks run cheapest first. call_text_refusal screens the raw text, then it is parsed without
// exceptions (a parse failure shows up as a discarded value), then the object and a string "cmd"
// are required. An absent "args" leaves out.args as ReadCall constructs it.
std::variant<ReadCall, std::string> read_call(std::string_view text) {
    if (auto refusal = call_text_refusal(text)) return std::move(*refusal);
    json call = json::parse(text, nullptr, false);
    if (call.is_discarded()) return std::string("The call is not valid JSON");
    if (!call.is_object()) return std::string(kNotACall);
    auto cmd = call.find("cmd");
    if (cmd == call.end() || !cmd->is_string()) return std::string(kNotACall);
    ReadCall out;
    out.name = std::move(cmd->get_ref<std::string&>());
    if (out.name.find('\0') != std::string::npos) return std::string(kNulInName);
    // Moved, never copied: a copy of a value walks it recursively.
    if (auto args = call.find("args"); args != call.end()) out.args = std::move(*args);
    return out;
}

std::string command_not_found(std::string_view name) { return "Command " + std::string(name) + " not found"; }

Answer run_command(const std::string& name, const json& args, AppState& app) {
    try {
        Args a(args, name);
        return run_decoded(name, a, app);
    } catch (const std::exception& e) {
        return Answer::error(std::string("Internal error: ") + e.what());
    } catch (...) {
        return Answer::error("Internal error");
    }
}

// The call is moved from only after the name is known, so on false the caller still owns the name,
// args and reply. The task holds app by reference, so app must outlive every task started here.
bool dispatch_command(CommandCall& call, AppState& app) {
    bool known = false;
    for (std::string_view c : kCommands) known = known || c == call.name;
    if (!known) return false;
    spawn_task([name = std::move(call.name), args = std::move(call.args), reply = std::move(call.reply), &app]() mutable {
        // A recycle batch answers from its worker, so the task does not wait for it here.
        if (name == "recycle_items") return start_recycle(args, app, std::move(reply));
        reply(run_command(name, args, app));
    });
    return true;
}

}  // namespace quorvane

namespace quorvane {

// done lives on this stack frame while the callback holds a reference to it. That is only sound
// because answer.get() blocks until the callback has run. Unknown names are answered directly,
// since no task was started.
Answer dispatch_and_wait(const std::string& name, nlohmann::json args, AppState& app) {
    std::promise<Answer> done;
    auto answer = done.get_future();
    CommandCall call{name, std::move(args), [&done](Answer a) { done.set_value(std::move(a)); }};
    if (!dispatch_command(call, app)) return Answer::error(command_not_found(name));
    return answer.get();
}

}  // namespace quorvane
