#include "commands/dispatch.hpp"

#include <array>
#include <exception>
#include <future>
#include <utility>

#include "commands/decode.hpp"
#include "commands/locked_call.hpp"
#include "commands/recycle.hpp"
#include "commands/runtime.hpp"

namespace quorvane {

using nlohmann::json;

namespace {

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

    const json& args_;
    std::string_view command_;
    std::string failure_;
};

// The decoding's failure, or the command run on the decoded arguments.
template <class Run>
Answer refused_or(const Args& a, Run&& run) {
    return a.failed() ? Answer::error(a.failure()) : std::forward<Run>(run)();
}

struct RecycleArgs {
    std::uint64_t scan_id = 0;
    std::vector<std::size_t> item_ids;
};
RecycleArgs recycle_args(Args& a) {
    RecycleArgs r;
    r.scan_id = a.u64("scanId");
    r.item_ids = a.usize_array("itemIds");
    return r;
}

// One command: its name, its decoding and body on the calling thread, and, for a command that
// waits for a scan's lock or answers from a worker of its own, how it is started instead when
// dispatched. A start answers through `reply` or hands it on (by std::exchange).
struct Command {
    std::string_view name;
    Answer (*run)(Args&, AppState&);
    void (*start)(Args&, AppState&, Reply&) = nullptr;
};

// The commands that name a scan, or an item of one, and take nothing else.
template <Answer (*run)(std::uint64_t, AppState&)>
Answer on_scan(Args& a, AppState& app) {
    auto id = a.u64("scanId");
    return refused_or(a, [&] { return run(id, app); });
}
template <Answer (*run)(std::uint64_t, std::size_t, AppState&)>
Answer on_item(Args& a, AppState& app) {
    auto id = a.u64("scanId");
    auto item = a.usize("itemId");
    return refused_or(a, [&] { return run(id, item, app); });
}

// The dispatched form of a command whose work is one step under its scan's lock: while the lock
// is busy the call waits on the scan, not on a thread of the command pool.
void start_locked(Args& a, AppState& app, Reply& reply, std::uint64_t scan_id, std::function<Answer(ScanState&, FaultGuard&)> step) {
    if (a.failed()) return std::exchange(reply, nullptr)(Answer::error(a.failure()));
    run_locked(
        app, scan_id,
        [step = std::move(step)](const std::shared_ptr<ScanState>& scan, FaultGuard& hold, Reply&) -> std::optional<Answer> {
            return step(*scan, hold);
        },
        std::exchange(reply, nullptr));
}
template <Answer (*step)(ScanState&, FaultGuard&)>
void start_on_scan(Args& a, AppState& app, Reply& reply) {
    const auto id = a.u64("scanId");
    start_locked(a, app, reply, id, step);
}
template <Answer (*step)(ScanState&, FaultGuard&, std::size_t)>
void start_on_item(Args& a, AppState& app, Reply& reply) {
    const auto id = a.u64("scanId");
    const auto item = a.usize("itemId");
    start_locked(a, app, reply, id, [item](ScanState& scan, FaultGuard& hold) { return step(scan, hold, item); });
}

constexpr std::array<Command, 8> kCommands = {{
    {"list_drives", [](Args&, AppState&) { return list_drives(); }},
    {"start_scan",
     [](Args& a, AppState& app) {
         auto path = a.text("path");
         return refused_or(a, [&] { return start_scan(path, app); });
     }},
    {"scan_status", on_scan<scan_status>, start_on_scan<scan_status_locked>},
    {"cancel_scan", on_scan<cancel_scan>, start_on_scan<cancel_scan_locked>},
    {"get_view",
     [](Args& a, AppState& app) {
         auto query = a.view_query("query");
         return refused_or(a, [&] { return get_view(query, app); });
     },
     [](Args& a, AppState& app, Reply& reply) {
         auto query = a.view_query("query");
         start_locked(a, app, reply, query.scan_id,
                      [query](ScanState& scan, FaultGuard& hold) { return get_view_locked(scan, hold, query); });
     }},
    {"get_item", on_item<get_item>, start_on_item<get_item_locked>},
    {"reveal_item", on_item<reveal_item>, start_on_item<reveal_item_locked>},
    // A recycle batch answers from its worker, so a dispatched call's task does not wait for it.
    {"recycle_items",
     [](Args& a, AppState& app) {
         auto r = recycle_args(a);
         return refused_or(a, [&] { return recycle_items(r.scan_id, r.item_ids, app); });
     },
     [](Args& a, AppState& app, Reply& reply) {
         RecycleArgs r = recycle_args(a);
         if (a.failed()) return std::exchange(reply, nullptr)(Answer::error(a.failure()));
         recycle_items_async(r.scan_id, std::move(r.item_ids), app, std::exchange(reply, nullptr));
     }},
}};

const Command* find_command(std::string_view name) {
    for (const Command& c : kCommands) {
        if (c.name == name) return &c;
    }
    return nullptr;
}

}  // namespace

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
        const Command* command = find_command(name);
        if (!command) return Answer::error(command_not_found(name));
        Args a(args, name);
        return command->run(a, app);
    } catch (const std::exception& e) {
        return Answer::error(std::string("Internal error: ") + e.what());
    } catch (...) {
        return Answer::error("Internal error");
    }
}

bool dispatch_command(CommandCall& call, AppState& app) {
    const Command* command = find_command(call.name);
    if (!command) return false;
    spawn_task([command, name = std::move(call.name), args = std::move(call.args), reply = std::move(call.reply), &app]() mutable {
        if (!command->start) return reply(run_command(name, args, app));
        try {
            Args a(args, command->name);
            command->start(a, app, reply);
        } catch (const std::exception& e) {
            // A start hands the reply on before anything that answers later; until then it is here.
            if (reply) std::exchange(reply, nullptr)(Answer::error(std::string("Internal error: ") + e.what()));
        } catch (...) {
            if (reply) std::exchange(reply, nullptr)(Answer::error("Internal error"));
        }
    });
    return true;
}

}  // namespace quorvane

namespace quorvane {

Answer dispatch_and_wait(const std::string& name, nlohmann::json args, AppState& app) {
    std::promise<Answer> done;
    auto answer = done.get_future();
    CommandCall call{name, std::move(args), [&done](Answer a) { done.set_value(std::move(a)); }};
    if (!dispatch_command(call, app)) return Answer::error(command_not_found(name));
    return answer.get();
}

}  // namespace quorvane
