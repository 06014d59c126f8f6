// The page's calls as the router sends them on: the shell's own commands behind the permission
// check, the back end's commands to the handler, and exactly one answer for every call.
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "shell/router.hpp"

using namespace quorvane;

namespace {

constexpr const char* kPage = "quorvane://localhost/index.html";

// Window "main" granted a few commands from the local page only.
AppContext small_context() {
    // The context grants its commands only to window "main", so every refusal text below names
    // that window.
    AppContext c;
    c.product_name = "Quorvane";
    c.identifier = "app.quorvane.desktop";
    // The app version answers "plugin:app|version" as "0.1.0-rc.2": the pre-release part follows a
    // dash, and an empty build part adds nothing.
    c.version = {0, 1, 0, "rc.2", ""};
    WindowSettings w;
    w.label = "main";
    c.windows.push_back(w);
    // Being granted is not enough to run: "save" reaches a service that declines it, "menu|new"
    // has no running service, and "tray|new" has no listed service at all.
    for (const char* command : {"plugin:dialog|open", "plugin:dialog|save", "plugin:app|version", "plugin:app|shell_version",
                                "plugin:app|add_listener", "plugin:tray|new", "plugin:menu|new"}) {
        // Each grant applies to local pages only, to window "main", and to no particular webview.
        c.command_permissions.push_back({command, true, {"main"}, {}});
    }
    return c;
}

// Answers collects what the router sends back. The mutex is needed because a kept reply can be
// called from several threads at once.
struct Answers {
    std::mutex lock;
    std::vector<Answer> got;
    // The returned Reply holds a pointer to this object, so this object must outlive every copy of
    // the reply.
    Reply reply() {
        return [this](Answer a) {
            std::lock_guard<std::mutex> hold(lock);
            got.push_back(std::move(a));
        };
    }
};

// A router over the small context with a dialog service that runs "open" only, and a handler
// that records what reaches it and answers as `handle` says.
struct Fixture {
    AppContext context = small_context();
    ShellBuilder builder = shell_builder();
    std::vector<std::string> dialog_calls;
    nlohmann::json dialog_args;
    std::vector<std::string> handled;
    nlohmann::json handled_args;
    // A handler that returns false has not taken the call, so the router answers command_not_found
    // for it.
    std::function<bool(CommandCall&)> handle = [](CommandCall&) { return false; };
    // Kept optional so the router is built only after the builder and the engine are complete,
    // inside the constructor.
    std::optional<Router> router;

    // Passing false leaves the builder with no services, which makes even granted dialog calls
    // "not found".
    explicit Fixture(bool with_services = true) {
        if (with_services) {
            add_service(builder, "dialog");
            add_service(builder, "menu");  // listed, but the engine runs no such service
        }
        manage_state(builder, std::make_unique<AppState>());
        // The call's name and arguments are recorded before `handle` decides, so the tests see
        // every call that reached the back end, including those that end up not found.
        set_command_handler(builder, [this](CommandCall& call, AppState&) {
            handled.push_back(call.name);
            handled_args = call.args;
            return handle(call);
        });
        EngineSide engine;
        // "plugin:app|shell_version" answers with this engine version.
        engine.version = "2.99.1";
        // The service records every call it gets. Returning false, as it does for "save", makes
        // the router answer "is not available in this shell".
        engine.services["dialog"] = [this](const std::string& name, const nlohmann::json& args, const Reply& reply) {
            dialog_calls.push_back(name);
            dialog_args = args;
            if (name != "open") return false;
            reply(Answer::json(R"("/picked")"));
            return true;
        };
        router.emplace(context, builder, std::move(engine));
    }

    // Only answers sent before route returns are collected. A handler that keeps its reply past
    // this point would write into the finished local Answers.
    std::vector<Answer> route(const std::string& text, std::string_view page = kPage) {
        Answers answers;
        router->route(text, page, answers.reply());
        return answers.got;
    }
};

std::string call_text(const std::string& command) { return R"({"cmd":")" + command + R"(","args":{"options":{"directory":true}}})"; }

// The refusal text the router sends when the permission check fails for a command, page or window.
std::string refusal(const std::string& command) {
    return command + " not allowed: no permission grants it to window \"main\" for this page";
}

}  // namespace

TEST(Router, ShellCommandsPassThePermissionCheckOrAnswerItsRefusal) {
    struct Case {
        const char* command;
        const char* page;
        bool ok;
        std::string text;
        const char* dialog;  // the dialog command that ran, if any
    };
    // The pages that are refused are a foreign origin, a look-alike host, a host with no path, and
    // an empty page. The command names that are refused are ungranted ones and ones that differ
    // only in letter case.
    const std::vector<Case> cases = {
        {"plugin:dialog|open", kPage, true, R"("/picked")", "open"},
        {"plugin:dialog|open", "https://example.com/index.html", false, refusal("plugin:dialog|open"), nullptr},
        {"plugin:dialog|open", "quorvane://localhost.example.com/index.html", false, refusal("plugin:dialog|open"), nullptr},
        {"plugin:dialog|open", "quorvane://localhost", false, refusal("plugin:dialog|open"), nullptr},
        {"plugin:dialog|open", "", false, refusal("plugin:dialog|open"), nullptr},
        {"plugin:dialog|message", kPage, false, refusal("plugin:dialog|message"), nullptr},
        {"plugin:Dialog|open", kPage, false, refusal("plugin:Dialog|open"), nullptr},
        {"plugin:window|set_title", kPage, false, refusal("plugin:window|set_title"), nullptr},
        {"plugin:dialog|save", kPage, false, "plugin:dialog|save is not available in this shell", "save"},
        {"plugin:app|version", kPage, true, R"("0.1.0-rc.2")", nullptr},
        {"plugin:app|shell_version", kPage, true, R"("2.99.1")", nullptr},
        {"plugin:app|add_listener", kPage, false, "plugin:app|add_listener is not available in this shell", nullptr},
        {"plugin:menu|new", kPage, false, "plugin:menu|new is not available in this shell", nullptr},
        {"plugin:tray|new", kPage, false, "Command plugin:tray|new not found", nullptr},
    };
    // A new fixture for each case, so the recorded dialog and handler calls start empty.
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.command) + " from " + k.page);
        Fixture f;
        const auto answers = f.route(call_text(k.command), k.page);
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].ok, k.ok);
        EXPECT_EQ(answers[0].text, k.text);
        // The dialog service is reached only when the permission check passed and the service is
        // both listed and running.
        EXPECT_EQ(f.dialog_calls, k.dialog ? std::vector<std::string>{k.dialog} : std::vector<std::string>{});
        if (k.dialog) {
            EXPECT_EQ(f.dialog_args, nlohmann::json::parse(R"({"options":{"directory":true}})"));
        }
        EXPECT_TRUE(f.handled.empty()) << "a shell command reached the back end";
    }

    // A granted service the builder does not name is not there at all.
    Fixture bare(false);
    const auto answers = bare.route(call_text("plugin:dialog|open"));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].text, "Command plugin:dialog|open not found");
    EXPECT_TRUE(bare.dialog_calls.empty());
}

// A back-end call goes to the handler with its arguments. A call the handler does not take is
// answered as not found.
TEST(Router, BackEndCallsReachTheHandlerAndUnknownOnesAreNotFound) {
    Fixture f;
    f.handle = [](CommandCall& call) {
        if (call.name != "list_drives") return false;
        call.reply(Answer::json("[]"));
        return true;
    };
    auto answers = f.route(R"({"cmd":"list_drives","args":{"a":1}})");
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(answers[0].ok);
    EXPECT_EQ(answers[0].text, "[]");
    EXPECT_EQ(f.handled_args, nlohmann::json::parse(R"({"a":1})"));

    // A call without arguments gets an empty object.
    EXPECT_EQ(f.route(R"({"cmd":"list_drives"})").size(), 1u);
    EXPECT_EQ(f.handled_args, nlohmann::json::object());

    // A prefix without a bar is no shell command: the back end is asked, then it is not found.
    for (const char* name : {"nope", "plugin:app"}) {
        answers = f.route(std::string(R"({"cmd":")") + name + R"("})");
        ASSERT_EQ(answers.size(), 1u) << name;
        EXPECT_FALSE(answers[0].ok);
        EXPECT_EQ(answers[0].text, command_not_found(name));
    }
    EXPECT_EQ(f.handled, (std::vector<std::string>{"list_drives", "list_drives", "nope", "plugin:app"}));

    // What is no call is refused before anything runs.
    answers = f.route(R"({"args":{}})");
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].text, kNotACall);
    EXPECT_EQ(f.handled.size(), 4u);
}

TEST(Router, EveryCallIsAnsweredExactlyOnce) {
    Fixture f;
    Reply kept;
    // The handler takes the call and keeps its reply to answer later, after route has returned.
    f.handle = [&kept](CommandCall& call) {
        kept = call.reply;
        return true;
    };
    Answers answers;
    f.router->route(R"({"cmd":"scan_status"})", kPage, answers.reply());
    EXPECT_TRUE(answers.got.empty()) << "answered before the handler did";
    std::vector<std::thread> threads;
    threads.reserve(4);
    // Four threads answer through the same kept reply at once. Only one of those answers reaches
    // the page.
    for (int i = 0; i < 4; ++i) threads.emplace_back([&kept, i] { kept(Answer::json(std::to_string(i))); });
    for (auto& t : threads) t.join();
    // Dropping the last copy sends nothing more here, because an answer has already gone out.
    kept = nullptr;  // the last holder lets go: nothing more goes out
    ASSERT_EQ(answers.got.size(), 1u);
    EXPECT_TRUE(answers.got[0].ok);

    // A handler that takes the call and lets it go unanswered still answers the page.
    f.handle = [](CommandCall&) { return true; };
    const auto dropped = f.route(R"({"cmd":"scan_status"})");
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_FALSE(dropped[0].ok);
    EXPECT_EQ(dropped[0].text, kNoAnswer);
}

TEST(Router, LocalOriginAndPageFiles) {
    struct Case {
        const char* uri;
        bool local;
        bool page_file;
    };
    // A page counts as local only with scheme quorvane, host exactly "localhost" and a path. A
    // blob address counts as a page file only when it wraps a local address that has a path.
    for (const Case& k : std::initializer_list<Case>{
             {"quorvane://localhost/index.html", true, false},
             {"quorvane://localhost/", true, false},
             {"quorvane://localhost", false, false},
             {"quorvane://localhostx/index.html", false, false},
             {"quorvane://localhost.example.com/", false, false},
             {"https://localhost/index.html", false, false},
             {"", false, false},
             {"blob:quorvane://localhost/3f2a", false, true},
             {"blob:https://example.com/3f2a", false, false},
             {"blob:quorvane://localhost", false, false},
             {"blob:", false, false},
         }) {
        EXPECT_EQ(is_local_uri(k.uri), k.local) << k.uri;
        EXPECT_EQ(is_page_file_uri(k.uri), k.page_file) << k.uri;
    }
}
