#include <algorithm>
#include <cstdlib>
#include <string>

#include <gio/gio.h>
#include <sys/stat.h>

#include "platform/platform.hpp"
#include "platform/posix/paths.hpp"

namespace quorvane {

namespace {

std::string gerror_text(const GError* error) {
    std::string text = error && error->message ? error->message : "";
    while (!text.empty() && std::string_view(" \t\n\v\f\r").find(text.back()) != std::string_view::npos) text.pop_back();
    if (text.empty()) text = "The file manager could not show this item";
    return text;
}

// The session bus address, without GLib's autolaunch (which would leave a bus daemon behind).
std::string session_bus_address() {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return address;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        const std::string socket = std::string(runtime) + "/bus";
        struct stat st {};
        if (::stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
            gchar* escaped = g_dbus_address_escape_value(socket.c_str());
            std::string address = std::string("unix:path=") + escaped;
            g_free(escaped);
            return address;
        }
    }
    return {};
}

// Errors that mean no file manager took the call (as opposed to one that refused it).
bool nobody_answered(const GError* error) {
    if (!error) return false;
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) return true;
    if (!g_dbus_error_is_remote_error(error)) return false;
    gchar* name = g_dbus_error_get_remote_error(error);
    const std::string_view n = name ? name : "";
    const bool none = n == "org.freedesktop.DBus.Error.ServiceUnknown" || n == "org.freedesktop.DBus.Error.NameHasNoOwner" ||
                      n == "org.freedesktop.DBus.Error.NoReply" || n == "org.freedesktop.DBus.Error.TimedOut" ||
                      n == "org.freedesktop.DBus.Error.Spawn.ChildExited" || n == "org.freedesktop.DBus.Error.Spawn.Failed";
    g_free(name);
    return none;
}

enum class Shown { yes, nobody, failed };

// FileManager1.ShowItems on a private connection to the session bus (closed again at once, so no
// connection outlives the request).
Shown show_items(const std::string& uri, std::string& failure) {
    const std::string address = session_bus_address();
    if (address.empty()) return Shown::nobody;
    GError* error = nullptr;
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        return Shown::nobody;
    }
    const gchar* uris[] = {uri.c_str(), nullptr};
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                  "org.freedesktop.FileManager1", "ShowItems",
                                                  g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                                                  nullptr, &error);
    Shown shown = Shown::yes;
    if (reply) {
        g_variant_unref(reply);
    } else {
        shown = nobody_answered(error) ? Shown::nobody : Shown::failed;
        if (shown == Shown::failed) {
            g_dbus_error_strip_remote_error(error);
            failure = gerror_text(error);
        }
        g_clear_error(&error);
    }
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    return shown;
}

// Paths longer than this are not quoted back in a failure text.
constexpr std::size_t kQuotedPathLimit = 255;

std::string uri_of(const OsString& path) {
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    std::string out = uri ? uri : "";
    g_free(uri);
    return out;
}

// GIO quotes the whole path in its texts, which for a deep item runs to thousands of characters:
// such a text names the item by its last name instead, keeping the reason that follows the path.
std::string brief_failure(std::string text, OsStringView path) {
    if (path.size() <= kQuotedPathLimit) return text;
    const OsString item(path);
    const OsString folder = parent_path(path).value_or(item);
    std::size_t after = std::string::npos;
    for (const std::string& quoted : {item, folder, uri_of(item), uri_of(folder)}) {
        if (quoted.empty()) continue;
        if (const std::size_t at = text.rfind(quoted); at != std::string::npos) {
            after = after == std::string::npos ? at + quoted.size() : std::max(after, at + quoted.size());
        }
    }
    if (after == std::string::npos) return text;
    std::string_view reason = std::string_view(text).substr(after);
    // What closes the quotation: quotation marks (“” or plain), a colon and blanks.
    for (;;) {
        if (reason.starts_with("\xE2\x80\x9D")) reason.remove_prefix(3);
        else if (!reason.empty() && std::string_view("\"': ").find(reason.front()) != std::string_view::npos) reason.remove_prefix(1);
        else break;
    }
    const OsStringView last = posix::last_name(path);
    std::string brief = "The file manager could not show \xE2\x80\x9C" + os_to_display(last) + "\xE2\x80\x9D";
    if (!reason.empty()) brief += ": " + std::string(reason);
    return brief;
}

std::optional<std::string> show_as_is(OsStringView path) {
    const std::string name(path);
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(name.c_str(), nullptr, &error);
    if (!uri) {
        std::string text = gerror_text(error);
        g_clear_error(&error);
        return text;
    }
    std::string failure;
    const Shown shown = show_items(uri, failure);
    g_free(uri);
    if (shown == Shown::yes) return std::nullopt;
    if (shown == Shown::failed) return failure;

    // No file manager on the bus: open the containing folder with the default handler.
    const OsString folder = parent_path(path).value_or(OsString(path));
    gchar* folder_uri = g_filename_to_uri(folder.c_str(), nullptr, &error);
    if (!folder_uri) {
        std::string text = gerror_text(error);
        g_clear_error(&error);
        return text;
    }
    const gboolean launched = g_app_info_launch_default_for_uri(folder_uri, nullptr, &error);
    g_free(folder_uri);
    if (launched) return std::nullopt;
    std::string text = gerror_text(error);
    g_clear_error(&error);
    return text;
}

}  // namespace

std::optional<std::string> show_in_file_manager(OsStringView path) {
    std::optional<std::string> failure = show_as_is(path);
    if (failure) failure = brief_failure(std::move(*failure), path);
    return failure;
}

}  // namespace quorvane
