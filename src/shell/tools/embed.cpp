// Build-time generator of the shell's data sources.
//   quorvane-embed assets <page-dir> <mark.svg> <out.cpp>
//     every file under <page-dir>, each as one Brotli stream, sorted by key, plus the sha256
//     sources of the module scripts the page document loads; the mark becomes "/quorvane.svg"
//     when the page build brings none.
//   quorvane-embed context <context.json> <config-dir> <out.cpp>
//     the application context's fixed values, the window icon as raw RGBA.
// An output is rewritten only when its text changes, so an unchanged page causes no rebuild.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <brotli/encode.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <nlohmann/json.hpp>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_if_changed(const fs::path& path, const std::string& text) {
    std::error_code ec;
    if (fs::exists(path, ec)) {
        if (read_file(path) == text) return;
    }
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string cpp_string(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        }
    }
    return out + "\"";
}

std::string byte_array(const std::string& name, const std::string& bytes) {
    std::string out = "const unsigned char " + name + "[] = {";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i % 24 == 0) out += "\n";
        out += std::to_string(static_cast<unsigned char>(bytes[i]));
        out += ',';
    }
    if (bytes.empty()) out += "0";
    return out + "\n};\n";
}

std::string brotli(const std::string& bytes, BrotliEncoderMode mode) {
    std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, mode, bytes.size(),
                               reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                               reinterpret_cast<std::uint8_t*>(out.data()))) {
        throw std::runtime_error("brotli compression failed");
    }
    out.resize(size);
    return out;
}

BrotliEncoderMode mode_for(const std::string& key) {
    for (const char* ext : {".woff2", ".woff", ".png", ".jpg", ".webp"}) {
        if (key.ends_with(ext)) return BROTLI_MODE_FONT;
    }
    return BROTLI_MODE_TEXT;
}

std::string sha256_source(const std::string& bytes) {
    GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
    g_checksum_update(sum, reinterpret_cast<const guchar*>(bytes.data()), static_cast<gssize>(bytes.size()));
    guint8 digest[32];
    gsize length = sizeof digest;
    g_checksum_get_digest(sum, digest, &length);
    g_checksum_free(sum);
    gchar* b64 = g_base64_encode(digest, length);
    std::string out = "'sha256-" + std::string(b64) + "'";
    g_free(b64);
    return out;
}

// The module scripts the page document loads, by key, in document order.
std::vector<std::string> module_scripts(const std::string& html) {
    std::vector<std::string> keys;
    static const std::regex tag(R"(<script\b[^>]*>)", std::regex::icase);
    static const std::regex module(R"(\btype\s*=\s*["']?module["']?)", std::regex::icase);
    static const std::regex src(R"(\bsrc\s*=\s*["']([^"']+)["'])", std::regex::icase);
    for (auto it = std::sregex_iterator(html.begin(), html.end(), tag); it != std::sregex_iterator(); ++it) {
        const std::string element = it->str();
        std::smatch m;
        if (!std::regex_search(element, module) || !std::regex_search(element, m, src)) continue;
        std::string key = m[1].str();
        if (key.rfind("./", 0) == 0) key = key.substr(1);
        if (key.empty() || key[0] != '/') key.insert(0, "/");
        keys.push_back(key);
    }
    return keys;
}

int generate_assets(const fs::path& dir, const fs::path& mark, const fs::path& out_path) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (!entry.is_regular_file()) continue;
        files["/" + fs::relative(entry.path(), dir).generic_string()] = read_file(entry.path());
    }
    if (!files.contains("/index.html")) throw std::runtime_error(dir.string() + " holds no index.html");
    if (!files.contains("/quorvane.svg")) files["/quorvane.svg"] = read_file(mark);

    std::vector<std::string> digests;
    for (const std::string& key : module_scripts(files["/index.html"])) {
        auto it = files.find(key);
        if (it == files.end()) throw std::runtime_error("index.html loads " + key + ", which the page build lacks");
        digests.push_back(sha256_source(it->second));
    }

    std::string out = "// Generated by quorvane-embed from the page build; do not edit.\n#include \"shell/assets.hpp\"\n\n"
                      "namespace quorvane {\nnamespace {\n\n";
    std::size_t n = 0;
    for (const auto& [key, bytes] : files) out += byte_array("kFile" + std::to_string(n++), brotli(bytes, mode_for(key)));
    out += "\nconst EmbeddedFile kFiles[] = {\n";
    n = 0;
    for (const auto& [key, bytes] : files) {
        const std::string name = "kFile" + std::to_string(n++);
        out.append("    {").append(cpp_string(key)).append(", ").append(name).append(", sizeof ").append(name);
        out.append(", ").append(std::to_string(bytes.size())).append("},\n");
    }
    out += "};\n\n}  // namespace\n\nEmbeddedAssets embedded_assets() {\n    EmbeddedAssets assets;\n"
           "    assets.files = kFiles;\n";
    for (const auto& d : digests) out += "    assets.script_digests.push_back(" + cpp_string(d) + ");\n";
    out += "    return assets;\n}\n\n}  // namespace quorvane\n";
    write_if_changed(out_path, out);
    return 0;
}

std::string window_icon_rgba(const fs::path& png) {
    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(png.c_str(), &error);
    if (!pixbuf) {
        std::string message = error ? error->message : "unknown error";
        g_clear_error(&error);
        throw std::runtime_error("cannot load " + png.string() + ": " + message);
    }
    const int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
    if (w != 32 || h != 32 || !gdk_pixbuf_get_has_alpha(pixbuf) || gdk_pixbuf_get_n_channels(pixbuf) != 4 ||
        gdk_pixbuf_get_bits_per_sample(pixbuf) != 8) {
        g_object_unref(pixbuf);
        throw std::runtime_error(png.string() + " must be 32 x 32 RGBA with 8 bits per channel");
    }
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
    std::string rgba;
    for (int y = 0; y < h; ++y) rgba.append(reinterpret_cast<const char*>(pixels + static_cast<std::ptrdiff_t>(y) * stride), static_cast<std::size_t>(w) * 4);
    g_object_unref(pixbuf);
    return rgba;
}

// major.minor.patch[-pre][+build], numbers without leading zeros.
json parse_version(const std::string& text) {
    static const std::regex semver(
        R"(^(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)(?:-([0-9A-Za-z-]+(?:\.[0-9A-Za-z-]+)*))?(?:\+([0-9A-Za-z-]+(?:\.[0-9A-Za-z-]+)*))?$)");
    std::smatch m;
    if (!std::regex_match(text, m, semver)) throw std::runtime_error("version " + text + " is not a semantic version");
    return {{"major", m[1].str()}, {"minor", m[2].str()}, {"patch", m[3].str()}, {"pre", m[4].str()}, {"build", m[5].str()}};
}

std::string b(const json& v) { return v.get<bool>() ? "true" : "false"; }
std::string s(const json& v) { return cpp_string(v.get<std::string>()); }
std::string u(const json& v) { return std::to_string(v.get<unsigned>()); }

int generate_context(const fs::path& config, const fs::path& config_dir, const fs::path& out_path) {
    const json c = json::parse(read_file(config));
    const json version = parse_version(c.at("version").get<std::string>());
    const json& w = c.at("window");

    std::string csp;
    for (const auto& directive : c.at("csp")) {
        if (!csp.empty()) csp += "; ";
        csp += directive.at(0).get<std::string>();
        for (const auto& source : directive.at(1)) csp += " " + source.get<std::string>();
    }

    std::string out = "// Generated by quorvane-embed from config/context.json; do not edit.\n#include \"shell/context.hpp\"\n\n"
                      "namespace quorvane {\nnamespace {\n\n";
    out += byte_array("kWindowIcon", window_icon_rgba(config_dir / c.at("window_icon").get<std::string>()));
    out += "\n}  // namespace\n\nAppContext context_values() {\n    AppContext c;\n";
    out += "    c.product_name = " + s(c.at("product_name")) + ";\n";
    out += "    c.identifier = " + s(c.at("identifier")) + ";\n";
    out += "    c.version = {" + version["major"].get<std::string>() + "u, " + version["minor"].get<std::string>() + "u, " +
           version["patch"].get<std::string>() + "u, " + cpp_string(version["pre"]) + ", " + cpp_string(version["build"]) + "};\n";
    out += "    c.description = " + s(c.at("description")) + ";\n";
    out += "    c.authors = " + s(c.at("authors")) + ";\n";
    out += "    c.package_name = " + s(c.at("package_name")) + ";\n";
    out += "    WindowSettings w;\n";
    for (const char* key : {"label", "page", "title"}) out += std::string("    w.") + key + " = " + s(w.at(key)) + ";\n";
    for (const char* key : {"width", "height", "min_width", "min_height"}) out += std::string("    w.") + key + " = " + u(w.at(key)) + ";\n";
    if (w.contains("max_width")) out += "    w.max_width = " + u(w.at("max_width")) + ";\n";
    if (w.contains("max_height")) out += "    w.max_height = " + u(w.at("max_height")) + ";\n";
    const json& bg = w.at("background");
    out += "    w.background = {" + u(bg.at(0)) + ", " + u(bg.at(1)) + ", " + u(bg.at(2)) + ", " + u(bg.at(3)) + "};\n";
    // The settings the shell applies; the file's others have no counterpart in GTK and WebKitGTK.
    for (const char* key : {"resizable", "maximizable", "minimizable", "closable", "decorations", "visible", "focus",
                            "focusable", "create", "fullscreen", "maximized", "transparent", "always_on_top", "always_on_bottom",
                            "visible_on_all_workspaces", "skip_taskbar", "zoom_hotkeys", "incognito", "javascript"}) {
        out += std::string("    w.") + key + " = " + b(w.at(key)) + ";\n";
    }
    out += "    c.windows.push_back(w);\n";
    out += "    c.csp = " + cpp_string(csp) + ";\n";
    for (const auto& [page, list] : c.at("page_digests").items()) {
        out += "    c.page_digests[" + cpp_string(page) + "];\n";
        for (const auto& d : list) out += "    c.page_digests[" + cpp_string(page) + "].push_back(" + s(d) + ");\n";
    }
    const json& p = c.at("permissions");
    const bool local = p.at("context").get<std::string>() == "local";
    std::string windows, webviews;
    for (const auto& x : p.at("windows")) windows += s(x) + ", ";
    for (const auto& x : p.at("webviews")) webviews += s(x) + ", ";
    for (const auto& [set, commands] : p.at("sets").items()) {
        for (const auto& command : commands) {
            out.append("    c.command_permissions.push_back({").append(cpp_string("plugin:" + set + "|" + command.get<std::string>()));
            out.append(", ").append(local ? "true" : "false").append(", {").append(windows).append("}, {").append(webviews).append("}});\n");
        }
    }
    out += "    c.window_icon.assign(kWindowIcon, kWindowIcon + sizeof kWindowIcon);\n";
    for (const auto& icon : c.at("bundle_icons")) {
        if (!fs::exists(config_dir / icon.get<std::string>())) throw std::runtime_error("missing icon " + icon.get<std::string>());
        out += "    c.bundle_icons.push_back(" + s(icon) + ");\n";
    }
    out += "    return c;\n}\n\n}  // namespace quorvane\n";
    write_if_changed(out_path, out);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const std::vector<std::string> args(argv + 1, argv + argc);
        if (args.size() == 4 && args[0] == "assets") return generate_assets(args[1], args[2], args[3]);
        if (args.size() == 4 && args[0] == "context") return generate_context(args[1], args[2], args[3]);
        std::cerr << "usage: quorvane-embed assets <page-dir> <mark.svg> <out.cpp>\n"
                     "       quorvane-embed context <context.json> <config-dir> <out.cpp>\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "quorvane-embed: " << e.what() << '\n';
        return 1;
    }
}
