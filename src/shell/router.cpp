/*
 * Routes each page call to whatever answers it and guarantees a single answer. route wraps the
 * delivery in OnceReply and parses the text with read_call; a refusal goes straight back as an
 * error. Names shaped like "plugin:<service>|<command>" go to route_shell_command. It checks the
 * permission, then whether the service is known, then the engine's service function, then the app
 * commands. Every other name goes to the builder's handler, and when that is absent or declines,
 * the call answers with command_not_found.
 */
#include "shell/router.hpp"

#include <algorithm>
#include <atomic>
#include <utility>
#include <variant>

namespace quorvane {

namespace {

// One call's answer: the first goes out, later ones are dropped, and a call that every holder
// let go unanswered goes out with kNoAnswer.
class OnceReply {
public:
    // Every copy of the functor shares one Slot, so the Slot is destroyed only when the last copy
    // is.
    explicit OnceReply(Reply deliver) : slot_(std::make_shared<Slot>(std::move(deliver))) {}
    void operator()(Answer a) const { slot_->send(std::move(a)); }

private:
    struct Slot {
        Reply deliver;
        // Atomic because answers may come from any thread; the first exchange that flips it
        // delivers and all later ones are dropped.
        std::atomic<bool> answered{false};

        explicit Slot(Reply d) : deliver(std::move(d)) {}
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;
        // When the last holder lets go without answering, this sends kNoAnswer. After a real
        // answer, send does nothing.
        ~Slot() { send(Answer::error(std::string(kNoAnswer))); }

        void send(Answer a) {
            if (!answered.exchange(true)) deliver(std::move(a));
        }
    };
    std::shared_ptr<Slot> slot_;
};

std::string json_text(const nlohmann::json& value) {
    // Invalid UTF-8 in strings becomes U+FFFD instead of making dump throw.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

ShellBuilder shell_builder() { return ShellBuilder{}; }

void add_service(ShellBuilder& builder, std::string name) { builder.services.push_back(std::move(name)); }

void manage_state(ShellBuilder& builder, std::unique_ptr<AppState> state) { builder.state = std::move(state); }

void set_command_handler(ShellBuilder& builder, CommandHandler handler) { builder.handler = std::move(handler); }

bool is_local_uri(std::string_view uri) {
    return uri.size() > kLocalOrigin.size() && uri.starts_with(kLocalOrigin) && uri[kLocalOrigin.size()] == '/';
}

bool is_page_file_uri(std::string_view uri) {
    constexpr std::string_view kBlob = "blob:";
    return uri.starts_with(kBlob) && is_local_uri(uri.substr(kBlob.size()));
}

std::string refusal_text(const std::string& command, const std::string& window) {
    return command + " not allowed: no permission grants it to window \"" + window + "\" for this page";
}

Router::Router(const AppContext& context, const ShellBuilder& builder, EngineSide engine)
    : context_(context), builder_(builder), engine_(std::move(engine)) {}

void Router::route(std::string_view call_text, std::string_view page_uri, Reply deliver) const {
    // Every branch below answers only through this wrapper.
    const Reply reply = OnceReply(std::move(deliver));
    auto read = read_call(call_text);
    if (auto* refusal = std::get_if<std::string>(&read)) {
        reply(Answer::error(std::move(*refusal)));
        return;
    }
    ReadCall& call = std::get<ReadCall>(read);
    std::string name = std::move(call.name);
    nlohmann::json args = call.args ? std::move(*call.args) : nlohmann::json::object();
    // Both the prefix and a bar are required; "plugin:x" without a bar goes to the handler.
    if (name.starts_with("plugin:") && name.find('|') != std::string::npos) {
        route_shell_command(name, args, is_local_uri(page_uri), reply);
        return;
    }
    // The handler may take the call's parts; the name stays here for the refusal.
    CommandCall command{name, std::move(args), reply};
    if (!builder_.handler || !builder_.handler(command, *builder_.state)) reply(Answer::error(command_not_found(name)));
}

void Router::route_shell_command(const std::string& command, const nlohmann::json& args, bool local_page,
                                 const Reply& reply) const {
    // The permission is always checked against the first window's label.
    const std::string& window = context_.windows.front().label;
    if (!command_permitted(context_, command, window, local_page)) {
        reply(Answer::error(refusal_text(command, window)));
        return;
    }
    const std::size_t bar = command.find('|');
    // 7 is the length of "plugin:", so "plugin:dialog|open" gives "dialog", and "open" is what the
    // service receives.
    const std::string service = command.substr(7, bar - 7);
    // "app" counts as known even though no add_service call names it.
    const bool known_service =
        service == "app" || std::find(builder_.services.begin(), builder_.services.end(), service) != builder_.services.end();
    if (!known_service) {
        reply(Answer::error(command_not_found(command)));
        return;
    }
    // A service function that returns false falls through, and for "app" the built-in answers are
    // tried next.
    if (auto runs = engine_.services.find(service);
        runs != engine_.services.end() && runs->second && runs->second(command.substr(bar + 1), args, reply)) {
        return;
    }
    if (service == "app" && answer_app_command(command, reply)) return;
    // The service is known but nothing answered the command.
    reply(Answer::error(command + " is not available in this shell"));
}

// The shell's application-information commands; the rest of the granted sets have no use here.
bool Router::answer_app_command(const std::string& command, const Reply& reply) const {
    const AppContext& c = context_;
    nlohmann::json value;
    if (command == "plugin:app|name") value = c.product_name;
    else if (command == "plugin:app|version") value = c.version.text();
    else if (command == "plugin:app|identifier") value = c.identifier;
    else if (command == "plugin:app|bundle_type") value = nullptr;
    else if (command == "plugin:app|shell_version") value = engine_.version;
    else if (command == "plugin:app|supports_multiple_windows") value = false;
    else return false;
    // Each answer is JSON text; bundle_type answers null.
    reply(Answer::json(json_text(value)));
    return true;
}

}  // namespace quorvane
