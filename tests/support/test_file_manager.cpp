// A stand-in file manager for tests: owns org.freedesktop.FileManager1 on the session bus and
// appends every URI it is asked to show to a record file, one a line.
//
//     quorvane-test-file-manager RECORD [--refuse]
//
// Prints "ready" once it owns the name. With --refuse it answers ShowItems with an error.
#include <cstdio>
#include <cstring>
#include <string>

#include <gio/gio.h>

namespace {

// Introspection data for three methods of the interface. Only ShowItems is recorded as URIs; a
// call to any other method is written to the record as unexpected.
constexpr const char* kInterface = R"(
<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowFolders"><arg type="as" name="URIs" direction="in"/><arg type="s" name="StartupId" direction="in"/></method>
    <method name="ShowItems"><arg type="as" name="URIs" direction="in"/><arg type="s" name="StartupId" direction="in"/></method>
    <method name="ShowItemProperties"><arg type="as" name="URIs" direction="in"/><arg type="s" name="StartupId" direction="in"/></method>
  </interface>
</node>)";

std::string g_record;
bool g_refuse = false;

// Opens the record file in append mode for each line, so lines written before are kept. If the
// file cannot be opened, the line is lost without a message.
void record(const std::string& line) {
    if (FILE* f = std::fopen(g_record.c_str(), "a")) {
        std::fputs(line.c_str(), f);
        std::fputc('\n', f);
        std::fclose(f);
    }
}

// Handles each method call on the exported object. A call other than ShowItems is recorded by name
// and gets an empty reply; ShowItems gets an error under --refuse and records nothing.
void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
             GDBusMethodInvocation* invocation, gpointer) {
    if (std::strcmp(method, "ShowItems") != 0) {
        record(std::string("unexpected ") + method);
        g_dbus_method_invocation_return_value(invocation, nullptr);
        return;
    }
    if (g_refuse) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "Test file manager refused");
        return;
    }
    GVariantIter* uris = nullptr;
    const gchar* startup = nullptr;
    // The `as` part yields a newly made iterator, freed below. `&s` borrows the strings from
    // `parameters` instead of copying them.
    g_variant_get(parameters, "(as&s)", &uris, &startup);
    const gchar* uri = nullptr;
    while (g_variant_iter_next(uris, "&s", &uri)) record(uri);
    g_variant_iter_free(uris);
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s RECORD [--refuse]\n", argv[0]);
        return 2;
    }
    g_record = argv[1];
    // --refuse counts only as the second argument; anything else in that place is ignored.
    g_refuse = argc > 2 && std::strcmp(argv[2], "--refuse") == 0;

    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        std::fprintf(stderr, "no session bus: %s\n", error->message);
        return 1;
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
    // Only method calls are handled, since the interface declares no properties.
    static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
    if (!g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", node->interfaces[0], &vtable, nullptr, nullptr,
                                           &error)) {
        std::fprintf(stderr, "cannot export: %s\n", error->message);
        return 1;
    }
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    // With DO_NOT_QUEUE, a name already held elsewhere runs the lost-name handler at once, which
    // ends the loop, instead of waiting in line for it. "ready" is printed only once the name is
    // owned, so a caller can wait for that line before sending calls.
    g_bus_own_name_on_connection(
        bus, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
        [](GDBusConnection*, const gchar*, gpointer) {
            std::puts("ready");
            std::fflush(stdout);
        },
        [](GDBusConnection*, const gchar*, gpointer l) { g_main_loop_quit(static_cast<GMainLoop*>(l)); }, loop, nullptr);
    g_main_loop_run(loop);
    // The loop ends only through the lost-name handler, so reaching this line means the name is
    // not held.
    return 1;  // lost the name
}
