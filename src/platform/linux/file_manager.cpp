#include <cstdlib>
#include <string>

#include <gio/gio.h>
#include <sys/stat.h>

#include "platform/platform.hpp"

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

}  // namespace

std::optional<std::string> show_in_file_manager(OsStringView path) {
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

}  // namespace quorvane
