#include "shell/dialog.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

namespace quorvane {

namespace {

struct Picker {
    GtkFileChooserNative* dialog;
    bool multiple;
    std::function<void(Answer)> reply;
};

std::string text_option(const nlohmann::json& options, const char* key) {
    auto it = options.find(key);
    return it != options.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool bool_option(const nlohmann::json& options, const char* key) {
    auto it = options.find(key);
    return it != options.end() && it->is_boolean() && it->get<bool>();
}

// File names are bytes; the page gets text (invalid UTF-8 becomes U+FFFD).
nlohmann::json path_value(char* filename) {
    nlohmann::json value = filename ? nlohmann::json(std::string(filename)) : nlohmann::json(nullptr);
    g_free(filename);
    return value;
}

void on_response(GtkNativeDialog* native, gint response, gpointer data) {
    std::unique_ptr<Picker> picker(static_cast<Picker*>(data));
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
    nlohmann::json value = nullptr;
    if (response == GTK_RESPONSE_ACCEPT) {
        if (picker->multiple) {
            value = nlohmann::json::array();
            GSList* names = gtk_file_chooser_get_filenames(chooser);
            for (GSList* n = names; n; n = n->next) value.push_back(path_value(static_cast<char*>(n->data)));
            g_slist_free(names);
        } else {
            value = path_value(gtk_file_chooser_get_filename(chooser));
        }
    }
    picker->reply(Answer::json(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
    g_object_unref(picker->dialog);
}

struct SavePicker {
    GtkFileChooserNative* dialog;
    std::function<void(std::optional<std::string>)> reply;
};

void on_save_response(GtkNativeDialog* native, gint response, gpointer data) {
    std::unique_ptr<SavePicker> picker(static_cast<SavePicker*>(data));
    std::optional<std::string> path;
    if (response == GTK_RESPONSE_ACCEPT) {
        if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(native))) {
            path = name;
            g_free(name);
        }
    }
    picker->reply(std::move(path));
    g_object_unref(picker->dialog);
}

#ifdef QUORVANE_AUTOMATION
// The automation build answers its save picker from files the test names, so that no person is
// needed: the picker's title, folder and proposed name are appended to
// QUORVANE_AUTOMATION_SAVE_ASKED as one JSON line, and the path to choose is read from
// QUORVANE_AUTOMATION_SAVE_ANSWER (empty: cancel).
bool answer_save_picker(GtkFileChooserNative* dialog, const std::string& folder, SavePicker* picker) {
    const char* answer_file = std::getenv("QUORVANE_AUTOMATION_SAVE_ANSWER");
    const char* asked_file = std::getenv("QUORVANE_AUTOMATION_SAVE_ASKED");
    if (!answer_file || !asked_file) return false;
    // The folder as asked: the chooser reports its folder only once it shows one.
    gchar* name = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(dialog));
    const nlohmann::json asked = {{"title", gtk_native_dialog_get_title(GTK_NATIVE_DIALOG(dialog))},
                                  {"folder", folder},
                                  {"name", name ? name : ""}};
    g_free(name);
    std::ofstream(asked_file, std::ios::app) << asked.dump() << "\n";
    std::ifstream in(answer_file);
    std::string path((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
    // As a person answers: later, from the event loop.
    struct Answered {
        SavePicker* picker;
        std::optional<std::string> path;
    };
    g_idle_add_once(
        [](gpointer data) {
            std::unique_ptr<Answered> a(static_cast<Answered*>(data));
            std::unique_ptr<SavePicker> p(a->picker);
            p->reply(std::move(a->path));
            g_object_unref(p->dialog);
        },
        new Answered{picker, path.empty() ? std::nullopt : std::optional<std::string>(path)});
    return true;
}
#endif

void start_save(GtkFileChooser* chooser, const std::string& start) {
    if (start.empty()) return;
    if (g_file_test(start.c_str(), G_FILE_TEST_IS_DIR)) {
        gtk_file_chooser_set_current_folder(chooser, start.c_str());
        return;
    }
    gchar* folder = g_path_get_dirname(start.c_str());
    gchar* base = g_path_get_basename(start.c_str());
    if (g_file_test(folder, G_FILE_TEST_IS_DIR)) gtk_file_chooser_set_current_folder(chooser, folder);
    gtk_file_chooser_set_current_name(chooser, base);
    g_free(folder);
    g_free(base);
}

// An open picker starts in the folder `start` names, or at a file it names (a file picker), else
// in the home folder: left alone, GTK opens on its Recent page, where a typed path leads nowhere.
// A relative text would be taken from the program's working folder, which means nothing to the user.
void start_open(GtkFileChooser* chooser, const std::string& start) {
    const bool absolute = !start.empty() && g_path_is_absolute(start.c_str());
    if (absolute && g_file_test(start.c_str(), G_FILE_TEST_IS_DIR)) {
        gtk_file_chooser_set_current_folder(chooser, start.c_str());
    } else if (absolute && gtk_file_chooser_get_action(chooser) == GTK_FILE_CHOOSER_ACTION_OPEN &&
               g_file_test(start.c_str(), G_FILE_TEST_EXISTS)) {
        gtk_file_chooser_set_filename(chooser, start.c_str());
    } else {
        gtk_file_chooser_set_current_folder(chooser, g_get_home_dir());
    }
}

void show_picker(Picker* picker) {
    g_signal_connect(picker->dialog, "response", G_CALLBACK(on_response), picker);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(picker->dialog));
}

// The scan dialog's path field, trimmed as the page trims it to start a scan; empty when the
// dialog is closed. Read in a world of the shell's own, so no script of the page stands between.
constexpr const char* kPathFieldText =
    "(() => { const field = document.getElementById('scan-path');"
    " return field instanceof HTMLInputElement ? field.value.trim() : ''; })()";
constexpr const char* kShellWorld = "quorvane-shell";

void on_path_field_read(GObject* view, GAsyncResult* result, gpointer data) {
    auto* picker = static_cast<Picker*>(data);
    std::string text;
    if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr)) {
        if (jsc_value_is_string(value)) {
            gchar* field = jsc_value_to_string(value);
            text = field;
            g_free(field);
        }
        g_object_unref(value);
    }
    start_open(GTK_FILE_CHOOSER(picker->dialog), text);
    show_picker(picker);
}

}  // namespace

void ask_save_path(GtkWindow* parent, const std::string& title, const std::string& folder, const std::string& name,
                   std::function<void(std::optional<std::string>)> reply) {
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_current_folder(chooser, folder.c_str());
    gtk_file_chooser_set_current_name(chooser, name.c_str());
    auto* picker = new SavePicker{dialog, std::move(reply)};
#ifdef QUORVANE_AUTOMATION
    if (answer_save_picker(dialog, folder, picker)) return;
#endif
    g_signal_connect(dialog, "response", G_CALLBACK(on_save_response), picker);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

bool run_dialog_command(const std::string& name, const nlohmann::json& args, GtkWindow* parent, WebKitWebView* view,
                        std::function<void(Answer)> reply) {
    if (name != "open" && name != "save") return false;
    const nlohmann::json options = args.is_object() && args.contains("options") && args["options"].is_object()
                                       ? args["options"]
                                       : nlohmann::json::object();
    const bool save = name == "save";
    const bool directory = !save && bool_option(options, "directory");
    const bool multiple = !save && bool_option(options, "multiple");
    std::string title = text_option(options, "title");
    if (title.empty()) title = save ? "Save" : directory ? "Choose a folder" : "Open";

    const GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                        : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                    : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(title.c_str(), parent, action, save ? "_Save" : "_Open", "_Cancel");
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, multiple);
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    auto* picker = new Picker{dialog, multiple, std::move(reply)};
    const std::string start = text_option(options, "defaultPath");
    if (save) {
        start_save(chooser, start);
    } else if (start.empty() && directory && view) {
        // The page's folder picker names no start of its own: it starts at the scan dialog's path field.
        webkit_web_view_evaluate_javascript(view, kPathFieldText, -1, kShellWorld, nullptr, nullptr, on_path_field_read,
                                            picker);
        return true;
    } else {
        start_open(chooser, start);
    }
    show_picker(picker);
    return true;
}

}  // namespace quorvane
