#include "shell/shell.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include "shell/dialog.hpp"
#include "shell/download.hpp"
#include "shell/scripts.hpp"

namespace quorvane {

namespace {

constexpr const char* kScheme = "quorvane";
constexpr const char* kBridgeHandler = "quorvane";
constexpr const char* kThemeHandler = "quorvaneTheme";

// What GTK draws over the page (a select's open list, the pickers and message dialogs) takes the
// page's theme: the page's data-theme, reported at the start and at every change.
constexpr const char* kThemeScript = R"JS((() => {
  const root = document.documentElement;
  if (!root) return;
  const post = () => window.webkit.messageHandlers.quorvaneTheme.postMessage(root.getAttribute("data-theme") === "light" ? "light" : "dark");
  new MutationObserver(post).observe(root, { attributes: true, attributeFilter: ["data-theme"] });
  post();
})();
)JS";

// WebKit's texts may be null; the router's rules take none.
std::string_view uri_text(const char* uri) { return uri ? std::string_view(uri) : std::string_view(); }

}  // namespace

struct Shell {
    ShellBuilder builder;
    AppContext context;
    std::optional<Router> router{};  // over `builder` and `context`, once the engine's side is known
    WebKitWebContext* web = nullptr;
    WebKitUserContentManager* content = nullptr;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    std::vector<gint64> crashes{};  // when the web process crashed lately (monotonic microseconds)
};

namespace {

// --- the embedded files through the custom scheme ---

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    ServedFile served;
    if (is_local_uri(uri_text(webkit_uri_scheme_request_get_uri(request)))) {
        served = serve_asset(shell->context, webkit_uri_scheme_request_get_path(request));
    } else {
        served = serve_asset(shell->context, "");  // another host of the scheme: nothing is there
    }
    const gsize length = served.body.size();
    GBytes* bytes = g_bytes_new(served.body.data(), length);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(length));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(served.status),
                                          served.status == 200 ? "OK" : "Not Found");
    // Content-Type goes into the headers: set_content_type is dropped once headers are set.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : served.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

// --- the command bridge: the page's calls to the router, its answers back ---

// One page call waiting for its answer; the router answers it exactly once.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* js;

    PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
        : reply(webkit_script_message_reply_ref(r)), js(JSC_CONTEXT(g_object_ref(c))) {}
    // WebKit's objects are let go on the main thread, right after the answer (the last owner may
    // be a worker thread).
    void release() {
        if (reply) webkit_script_message_reply_unref(reply);
        if (js) g_object_unref(js);
        reply = nullptr;
        js = nullptr;
    }
    ~PendingReply() { release(); }
};

struct Delivery {
    std::shared_ptr<PendingReply> pending;
    Answer answer;
};

gboolean deliver_on_main(gpointer data) {
    std::unique_ptr<Delivery> d(static_cast<Delivery*>(data));
    if (d->answer.ok) {
        // The page gets the JSON text and parses it itself: building the value here costs the main
        // thread tens of milliseconds for a large answer, and it is serialized again to cross over.
        JSCValue* value = jsc_value_new_string(d->pending->js, d->answer.text.c_str());
        webkit_script_message_reply_return_value(d->pending->reply, value);
        g_object_unref(value);
    } else {
        webkit_script_message_reply_return_error_message(d->pending->reply, d->answer.text.c_str());
    }
    d->pending->release();
    return G_SOURCE_REMOVE;
}

// Answers come from any thread; WebKit is touched only on the main context.
Reply reply_to(std::shared_ptr<PendingReply> pending) {
    return [pending = std::move(pending)](Answer a) {
        g_main_context_invoke(nullptr, deliver_on_main, new Delivery{pending, std::move(a)});
    };
}

gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message));
    // The start-up script sends the call as JSON text; anything else posted to the handler is
    // turned into that text here (null when it cannot be).
    char* text = jsc_value_is_string(message) ? jsc_value_to_string(message) : jsc_value_to_json(message, 0);
    const char* page = shell->view ? webkit_web_view_get_uri(shell->view) : nullptr;
    shell->router->route(text ? text : "", uri_text(page), reply_to(std::move(pending)));
    g_free(text);
    return TRUE;
}

// A select's open list (WebKit's tree view in a scrolled window right under its own window; the
// pickers' lists sit deeper) in the page's colours: GTK's light highlight, white on a mid blue,
// falls short of a legible contrast.
constexpr const char* kDarkList =
    "window > scrolledwindow treeview.view { background-color: #151a14; color: #ebeee6; }"
    "window > scrolledwindow treeview.view:selected { background-color: #26321e; color: #ebeee6; }";
constexpr const char* kLightList =
    "window > scrolledwindow treeview.view { background-color: #fafbf7; color: #24331f; }"
    "window > scrolledwindow treeview.view:selected { background-color: #e3ecd8; color: #24331f; }";

gboolean on_theme_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
    static GtkCssProvider* lists = nullptr;
    if (!lists) {
        lists = gtk_css_provider_new();
        gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(lists),
                                                  GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    char* text = jsc_value_is_string(message) ? jsc_value_to_string(message) : nullptr;
    const bool dark = text == nullptr || std::string_view(text) != "light";
    g_free(text);
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", static_cast<gboolean>(dark), nullptr);
    gtk_css_provider_load_from_data(lists, dark ? kDarkList : kLightList, -1, nullptr);
    JSCValue* none = jsc_value_new_null(jsc_value_get_context(message));
    webkit_script_message_reply_return_value(reply, none);
    g_object_unref(none);
    return TRUE;
}

// The services only the toolkit can run, and the engine's version.
EngineSide engine_side(Shell& shell) {
    EngineSide engine;
    engine.version = std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) + "." +
                     std::to_string(webkit_get_micro_version());
    engine.services["dialog"] = [&shell](const std::string& name, const nlohmann::json& args, const Reply& reply) {
        return run_dialog_command(name, args, GTK_WINDOW(shell.window), shell.view, reply);
    };
    return engine;
}

// --- the window and its web view ---

#ifdef QUORVANE_AUTOMATION
// The automation build writes what a test waits for as lines to the file named by a variable, so
// the test sees it happen rather than waiting for it: QUORVANE_AUTOMATION_REFUSED each refused
// navigation's address, QUORVANE_AUTOMATION_MENU each menu the web view proposed and what was
// left of it ({"offered": [...], "shown": [...]}, the entries' stock action nicks).
void note_line(const char* variable, const std::string& line) {
    const char* record = std::getenv(variable);
    if (!record || !*record) return;
    if (std::FILE* f = std::fopen(record, "a")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

void note_refused(WebKitPolicyDecision* decision) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    note_line("QUORVANE_AUTOMATION_REFUSED", uri ? uri : "");
}

std::string menu_entries(WebKitContextMenu* menu) {
    GEnumClass* actions = G_ENUM_CLASS(g_type_class_ref(WEBKIT_TYPE_CONTEXT_MENU_ACTION));
    std::string out = "[";
    for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
        const GEnumValue* v = g_enum_get_value(actions, webkit_context_menu_item_get_stock_action(WEBKIT_CONTEXT_MENU_ITEM(l->data)));
        out += std::string(out.size() > 1 ? ", " : "") + "\"" + (v ? v->value_nick : "?") + "\"";
    }
    g_type_class_unref(actions);
    return out + "]";
}
#else
void note_refused(WebKitPolicyDecision*) {}
#endif

// The window shows one page for the whole run: a reload or a step through the history would
// take the scan's view away with the old document.
bool replaces_the_page(WebKitNavigationAction* action) {
    switch (webkit_navigation_action_get_navigation_type(action)) {
        case WEBKIT_NAVIGATION_TYPE_RELOAD:
        case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD:
        case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED:
            return true;
        default:
            return false;
    }
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        note_refused(decision);
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        if (replaces_the_page(action)) {
            note_refused(decision);
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        WebKitURIRequest* request = webkit_navigation_action_get_request(action);
        // The page's own file (a link to a blob it made) is a download, never a page to show.
        if (is_page_file_uri(uri_text(webkit_uri_request_get_uri(request)))) {
            webkit_policy_decision_download(decision);
            return TRUE;
        }
        if (!is_local_uri(uri_text(webkit_uri_request_get_uri(request)))) {
            note_refused(decision);
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    return FALSE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// --- the web view's own menu ---

// What a right-click may offer: the editing entries of a text field. Everything else the web view
// proposes (back, reload, links, images, media, spelling, input methods, the inspector) is a
// browser's, not this program's.
bool is_editing_entry(WebKitContextMenuItem* item) {
    switch (webkit_context_menu_item_get_stock_action(item)) {
        case WEBKIT_CONTEXT_MENU_ACTION_CUT:
        case WEBKIT_CONTEXT_MENU_ACTION_COPY:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
        case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
        case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
            return true;
        default:
            return false;
    }
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit, gpointer) {
#ifdef QUORVANE_AUTOMATION
    const std::string offered = menu_entries(menu);
#endif
    const bool editable = webkit_hit_test_result_context_is_editable(hit);
    // Kept: the editing entries, with a separator only between two of them.
    std::vector<WebKitContextMenuItem*> drop;
    WebKitContextMenuItem* separator = nullptr;
    bool kept = false;
    for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
        if (editable && webkit_context_menu_item_is_separator(item) && kept && !separator) {
            separator = item;
        } else if (editable && is_editing_entry(item)) {
            kept = true;
            separator = nullptr;
        } else {
            drop.push_back(item);
        }
    }
    if (separator) drop.push_back(separator);
    for (WebKitContextMenuItem* item : drop) webkit_context_menu_remove(menu, item);
#ifdef QUORVANE_AUTOMATION
    note_line("QUORVANE_AUTOMATION_MENU", "{\"offered\": " + offered + ", \"shown\": " + menu_entries(menu) + "}");
#endif
    return webkit_context_menu_get_n_items(menu) == 0;  // TRUE: no menu at all
}

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    webkit_permission_request_deny(request);
    return TRUE;
}

// With the zoom shortcuts off, zoom stays at 100 %: whatever changes it (a shortcut, a gesture) is undone.
void on_zoom_changed(WebKitWebView* view, GParamSpec*, gpointer) {
    if (webkit_web_view_get_zoom_level(view) != 1.0) webkit_web_view_set_zoom_level(view, 1.0);
}

// Only the page's own files are saved (the diagnostic summary); anything else is refused.
void on_download(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    WebKitURIRequest* request = webkit_download_get_request(download);
    if (shell->window && shell->view && webkit_download_get_web_view(download) == shell->view &&
        is_page_file_uri(uri_text(webkit_uri_request_get_uri(request)))) {
        save_page_download(download, GTK_WINDOW(shell->window));
    } else {
        webkit_download_cancel(download);
    }
}

// A web process that ends takes only the page with it: the page is loaded again, and the back end
// keeps its scans. A page that keeps crashing (kCrashLimit times within kCrashSpan) ends the
// program instead of loading again for ever.
constexpr std::size_t kCrashLimit = 3;
constexpr gint64 kCrashSpan = gint64{60} * G_USEC_PER_SEC;

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    std::fprintf(stderr, "Quorvane: the web view's process ended (%s)\n",
                 reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory limit exceeded" : "crashed");
    const gint64 now = g_get_monotonic_time();
    std::vector<gint64>& crashes = shell->crashes;
    std::erase_if(crashes, [now](gint64 at) { return now - at > kCrashSpan; });
    crashes.push_back(now);
    if (crashes.size() >= kCrashLimit) {
        std::fprintf(stderr, "Quorvane: the page keeps crashing (%zu times within a minute); closing\n", crashes.size());
        std::fflush(stderr);
        _exit(1);
    }
    std::fflush(stderr);
    const std::string uri = std::string(kLocalOrigin) + "/" + shell->context.windows.front().page;
    webkit_web_view_load_uri(view, uri.c_str());
}

void on_view_close(WebKitWebView*, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    if (shell->window) gtk_widget_destroy(shell->window);
}

void on_window_destroy(GtkWidget*, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    shell->window = nullptr;
    shell->view = nullptr;
    gtk_main_quit();
}

// GTK has no call for a window that cannot be maximised or minimised: the frame's functions tell
// the window manager. GTK sets them itself only for a window that cannot be closed, which is kept.
void on_window_realize(GtkWidget* widget, gpointer data) {
    const WindowSettings& w = static_cast<Shell*>(data)->context.windows.front();
    unsigned taken = 0;  // with GDK_FUNC_ALL, the functions named are the ones taken away
    if (!w.maximizable) taken |= GDK_FUNC_MAXIMIZE;
    if (!w.minimizable) taken |= GDK_FUNC_MINIMIZE;
    if (!w.closable) taken |= GDK_FUNC_CLOSE;
    gdk_window_set_functions(gtk_widget_get_window(widget), static_cast<GdkWMFunction>(GDK_FUNC_ALL | taken));
}

// Whether the system has a GPU render node. Without one, accelerated compositing runs on software
// GL: every frame then costs a composite of the whole window (and a backdrop blur stalls it for
// seconds), many times what painting the changed region alone costs.
bool has_render_node() {
    GDir* dir = g_dir_open("/dev/dri", 0, nullptr);
    if (!dir) return false;
    bool found = false;
    while (const char* name = g_dir_read_name(dir)) found = found || g_str_has_prefix(name, "renderD");
    g_dir_close(dir);
    return found;
}

void create_main_window(Shell& shell) {
    const WindowSettings& w = shell.context.windows.front();

    WebKitSettings* settings = webkit_settings_new();
    if (!has_render_node()) webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_javascript(settings, w.javascript);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);

#ifdef QUORVANE_AUTOMATION
    constexpr gboolean automated = TRUE;
#else
    constexpr gboolean automated = FALSE;
#endif
    shell.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell.web, "user-content-manager",
                                              shell.content, "settings", settings, "is-controlled-by-automation",
                                              automated, nullptr));
    g_object_unref(settings);
    const GdkRGBA background{w.background.r / 255.0, w.background.g / 255.0, w.background.b / 255.0, w.background.a / 255.0};
    webkit_web_view_set_background_color(shell.view, &background);
    g_signal_connect(shell.view, "decide-policy", G_CALLBACK(on_decide_policy), &shell);
    g_signal_connect(shell.view, "create", G_CALLBACK(on_create), &shell);
    g_signal_connect(shell.view, "context-menu", G_CALLBACK(on_context_menu), &shell);
    g_signal_connect(shell.view, "permission-request", G_CALLBACK(on_permission_request), &shell);
    if (!w.zoom_hotkeys) g_signal_connect(shell.view, "notify::zoom-level", G_CALLBACK(on_zoom_changed), &shell);
    g_signal_connect(shell.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &shell);
    g_signal_connect(shell.view, "close", G_CALLBACK(on_view_close), &shell);

    shell.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(shell.window);
    gtk_widget_set_name(shell.window, w.label.c_str());
    gtk_window_set_title(window, w.title.c_str());
    gtk_window_set_default_size(window, static_cast<gint>(w.width), static_cast<gint>(w.height));
    GdkGeometry geometry{};
    geometry.min_width = static_cast<gint>(w.min_width);
    geometry.min_height = static_cast<gint>(w.min_height);
    auto hints = GDK_HINT_MIN_SIZE;
    if (w.max_width && w.max_height) {
        geometry.max_width = static_cast<gint>(*w.max_width);
        geometry.max_height = static_cast<gint>(*w.max_height);
        hints = static_cast<GdkWindowHints>(hints | GDK_HINT_MAX_SIZE);
    }
    gtk_window_set_geometry_hints(window, nullptr, &geometry, hints);
    gtk_window_set_resizable(window, w.resizable);
    gtk_window_set_decorated(window, w.decorations);
    gtk_window_set_deletable(window, w.closable);
    gtk_window_set_skip_taskbar_hint(window, w.skip_taskbar);
    gtk_window_set_keep_above(window, w.always_on_top);
    gtk_window_set_keep_below(window, w.always_on_bottom);
    gtk_window_set_accept_focus(window, w.focusable);
    gtk_window_set_focus_on_map(window, w.focus);
    if (w.visible_on_all_workspaces) gtk_window_stick(window);
    if (!w.maximizable || !w.minimizable) g_signal_connect_after(shell.window, "realize", G_CALLBACK(on_window_realize), &shell);
    // A see-through window takes the screen's visual with alpha, and GTK leaves its background unpainted.
    if (w.transparent) {
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(shell.window))) {
            gtk_widget_set_visual(shell.window, visual);
        }
        gtk_widget_set_app_paintable(shell.window, TRUE);
    }

    // The frame's own background, so nothing white shows before the page draws.
    GtkCssProvider* css = gtk_css_provider_new();
    char rule[96];
    std::snprintf(rule, sizeof rule, "window#%s { background-color: #%02x%02x%02x; }", w.label.c_str(), w.background.r,
                  w.background.g, w.background.b);
    gtk_css_provider_load_from_data(css, rule, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(shell.window), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);

    // The pixels live in the context for the whole process.
    GdkPixbuf* icon = gdk_pixbuf_new_from_data(shell.context.window_icon.data(), GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4,
                                               nullptr, nullptr);
    gtk_window_set_icon(window, icon);
    g_object_unref(icon);

    gtk_container_add(GTK_CONTAINER(shell.window), GTK_WIDGET(shell.view));
    g_signal_connect(shell.window, "destroy", G_CALLBACK(on_window_destroy), &shell);

    const std::string uri = std::string(kLocalOrigin) + "/" + w.page;
    webkit_web_view_load_uri(shell.view, uri.c_str());
    if (w.maximized) gtk_window_maximize(window);
    if (w.fullscreen) gtk_window_fullscreen(window);
    if (w.visible) gtk_widget_show_all(shell.window);
}

gboolean create_windows(gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    if (!shell->view && shell->context.windows.front().create) create_main_window(*shell);
    return G_SOURCE_REMOVE;
}

#ifdef QUORVANE_AUTOMATION
// The driver's session takes over the existing window's view.
WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    if (!shell->view) create_main_window(*shell);
    return shell->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, shell->context.product_name.c_str());
    webkit_application_info_set_version(info, static_cast<guint64>(shell->context.version.major),
                                        static_cast<guint64>(shell->context.version.minor),
                                        static_cast<guint64>(shell->context.version.patch));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), shell);
}
#endif

void add_user_script(WebKitUserContentManager* content, const std::string& source) {
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

}  // namespace

Shell* build_shell(ShellBuilder builder, AppContext context, std::string& error) {
    if (context.windows.empty()) {
        error = "the application context names no window";
        return nullptr;
    }
    if (!builder.state) builder.state = std::make_unique<AppState>();
    g_set_prgname(context.identifier.c_str());
    g_set_application_name(context.product_name.c_str());
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* name = gdk_get_display_arg_name();
        if (!name) name = std::getenv("DISPLAY");
        error = name && *name ? std::string("cannot open display: ") + name : std::string("cannot open display");
        return nullptr;
    }

    auto* shell = new Shell{std::move(builder), std::move(context)};
    const WindowSettings& w = shell->context.windows.front();

    // Local storage (the theme) outlives the run unless the window is private.
    WebKitWebsiteDataManager* data = nullptr;
    if (w.incognito) {
        data = webkit_website_data_manager_new_ephemeral();
    } else {
        gchar* data_dir = g_build_filename(g_get_user_data_dir(), shell->context.package_name.c_str(), nullptr);
        gchar* cache_dir = g_build_filename(g_get_user_cache_dir(), shell->context.package_name.c_str(), nullptr);
        data = webkit_website_data_manager_new("base-data-directory", data_dir, "base-cache-directory", cache_dir, nullptr);
        g_free(data_dir);
        g_free(cache_dir);
    }
    shell->web = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    // As root the sandbox leaves a stray /.flatpak-info behind in the system's root.
    if (geteuid() == 0) webkit_web_context_set_sandbox_enabled(shell->web, FALSE);
#ifdef QUORVANE_AUTOMATION
    webkit_web_context_set_automation_allowed(shell->web, TRUE);
    g_signal_connect(shell->web, "automation-started", G_CALLBACK(on_automation_started), shell);
#endif
    g_signal_connect(shell->web, "download-started", G_CALLBACK(on_download), shell);

    webkit_web_context_register_uri_scheme(shell->web, kScheme, on_scheme_request, shell, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(shell->web);
    // Secure and CORS-enabled, not local: a local scheme refuses module scripts.
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

    shell->router.emplace(shell->context, shell->builder, engine_side(*shell));
    shell->content = webkit_user_content_manager_new();
    add_user_script(shell->content, startup_script());
    g_signal_connect(shell->content, "script-message-with-reply-received::quorvane", G_CALLBACK(on_bridge_message), shell);
    webkit_user_content_manager_register_script_message_handler_with_reply(shell->content, kBridgeHandler, nullptr);
    add_user_script(shell->content, kThemeScript);
    g_signal_connect(shell->content, "script-message-with-reply-received::quorvaneTheme", G_CALLBACK(on_theme_message), nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(shell->content, kThemeHandler, nullptr);
    return shell;
}

void run_shell(Shell& shell) {
    g_idle_add(create_windows, &shell);
    gtk_main();
    std::fflush(stdout);
    std::fflush(stderr);
    // Scans and tasks still running are not waited for.
    _exit(0);
}

}  // namespace quorvane
