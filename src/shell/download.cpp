/*
 * Saves a download the page started itself at a path the user picks. save_page_download puts one
 * shared PageDownload behind a heap-held shared_ptr and hands that holder to three signal
 * handlers. decide-destination copies the shared pointer into the save picker's reply, so the
 * state lasts until both the picker has answered and finished has deleted the holder. failed shows
 * a message dialog unless the download was cancelled.
 */
#include "shell/download.hpp"

#include <memory>
#include <optional>
#include <string>

#include "shell/dialog.hpp"

namespace quorvane {

namespace {

// Lives until both the download has ended and the picker has answered.
struct PageDownload {
    WebKitDownload* download;
    GtkWindow* parent;
    std::string name;
    std::string path;

    // Takes its own reference on the download, dropped in the destructor, so the reply can still
    // use it after WebKit has finished. Copying is deleted so that the reference is dropped only
    // once.
    PageDownload(WebKitDownload* d, GtkWindow* p) : download(WEBKIT_DOWNLOAD(g_object_ref(d))), parent(p) {}
    PageDownload(const PageDownload&) = delete;
    PageDownload& operator=(const PageDownload&) = delete;
    ~PageDownload() { g_object_unref(download); }
};
using Held = std::shared_ptr<PageDownload>;

std::string downloads_folder() {
    const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    // Falls back to the home folder when the Downloads folder is unset or does not exist.
    if (folder && g_file_test(folder, G_FILE_TEST_IS_DIR)) return folder;
    return g_get_home_dir();
}

// The page names its file; a name with a folder in it keeps only its last part.
std::string file_name(const char* suggested) {
    // A null or empty suggestion becomes "download". A name with folders keeps only its last part,
    // as in "a/b/report.txt" giving "report.txt".
    gchar* base = g_path_get_basename(suggested && *suggested ? suggested : "download");
    std::string name = base;
    g_free(base);
    // A basename of "." or a lone separator is no usable file name, so it becomes "download".
    if (name == "." || name == G_DIR_SEPARATOR_S) name = "download";
    return name;
}

void show_failure(PageDownload& d, const char* reason) {
    const std::string title = "Could not save " + d.name;
    const auto flags = static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT);
    GtkWidget* dialog =
        gtk_message_dialog_new(d.parent, flags, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s", title.c_str());
    // The path is empty when the failure comes before any destination was chosen; only the reason
    // is shown then.
    if (d.path.empty()) gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", reason);
    else gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s\n\n%s", d.path.c_str(), reason);
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    // The dialog destroys itself when closed; nothing waits on it.
    g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(dialog);
}

void on_failed(WebKitDownload*, GError* error, gpointer data) {
    const Held& d = *static_cast<Held*>(data);
    // A cancel, including the one made when the picker is cancelled, shows no message.
    if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) return;
    show_failure(*d, error->message);
}

// Comes after a failure too: the download's last signal.
void on_finished(WebKitDownload* download, gpointer data) {
    auto* held = static_cast<Held*>(data);
    // Handlers are disconnected before the holder is freed, so no later signal can reach freed
    // memory.
    g_signal_handlers_disconnect_by_data(download, held);
    delete held;
}

gboolean on_decide_destination(WebKitDownload*, gchar* suggested, gpointer data) {
    // Copies the shared pointer rather than the holder, so the lambda keeps the PageDownload alive
    // after on_finished deletes the holder.
    Held d = *static_cast<Held*>(data);
    d->name = file_name(suggested);
    ask_save_path(d->parent, "Save " + d->name, downloads_folder(), d->name, [d](std::optional<std::string> path) {
        // A cancelled picker, or a path that cannot be turned into a file URI, cancels the
        // download.
        gchar* uri = path ? g_filename_to_uri(path->c_str(), nullptr, nullptr) : nullptr;
        if (!uri) {
            webkit_download_cancel(d->download);
            return;
        }
        d->path = *path;
        // The picker has asked before replacing a file.
        webkit_download_set_allow_overwrite(d->download, TRUE);
        webkit_download_set_destination(d->download, uri);
        g_free(uri);
    });
    // TRUE tells WebKit that the destination is being decided here; it comes later, from the
    // reply.
    return TRUE;
}

}  // namespace

void save_page_download(WebKitDownload* download, GtkWindow* parent) {
    auto* held = new Held(std::make_shared<PageDownload>(download, parent));
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), held);
    g_signal_connect(download, "failed", G_CALLBACK(on_failed), held);
    g_signal_connect(download, "finished", G_CALLBACK(on_finished), held);
}

}  // namespace quorvane
