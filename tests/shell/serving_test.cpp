// The embedded page as the shell serves it: exact bytes, media types, exact keys, the policy.
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include <glib.h>
#include <gtest/gtest.h>

#include "shell/assets.hpp"
#include "shell/context.hpp"

namespace fs = std::filesystem;
using namespace quorvane;

namespace {

// The context is built once from the embedded assets and shared by every test here.
const AppContext& context() {
    static const AppContext c = generate_context(embedded_assets());
    return c;
}

// The file is read in binary mode so the bytes compare exactly with what is served.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The header name is compared exactly, letter case included. The first match is returned, or an
// empty string if none matches.
std::string header(const ServedFile& f, const std::string& name) {
    for (const auto& [n, v] : f.headers) {
        if (n == name) return v;
    }
    return {};
}

// This tells a missing header apart from one that is present with an empty value.
bool has_header(const ServedFile& f, const std::string& name) {
    for (const auto& h : f.headers) {
        if (h.first == name) return true;
    }
    return false;
}

// The page folder the build embedded, plus the mark the shell adds when the page brings none.
std::map<std::string, std::string> expected_files() {
    // Keys are "/" plus the path relative to the page folder, with forward slashes, which is the
    // form serve_asset looks up.
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(QUORVANE_PAGE_DIR)) {
        if (e.is_regular_file()) files["/" + fs::relative(e.path(), QUORVANE_PAGE_DIR).generic_string()] = read_file(e.path());
    }
    if (!files.contains("/quorvane.svg")) files["/quorvane.svg"] = read_file(QUORVANE_MARK);
    return files;
}

// The policy needs base64 of the raw 32-byte digest, so the hex string from GLib is turned back
// into bytes first, two hex digits per byte.
std::string sha256_base64(const std::string& bytes) {
    gchar* hex = g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    guchar raw[32];
    for (int i = 0; i < 32; ++i) raw[i] = static_cast<guchar>(std::stoi(std::string(hex + 2 * i, 2), nullptr, 16));
    g_free(hex);
    gchar* b64 = g_base64_encode(raw, sizeof raw);
    std::string out(b64);
    g_free(b64);
    return out;
}

std::string expected_type(const std::string& key) {
    static const std::map<std::string, std::string> types = {
        {".html", "text/html"}, {".js", "text/javascript"}, {".css", "text/css"},
        {".woff2", "font/woff2"}, {".woff", "font/woff"},  {".svg", "image/svg+xml"},
    };
    // at() throws for an extension not listed here, so a file of an unexpected type fails the test
    // instead of being passed over.
    return types.at(fs::path(key).extension().string());
}

}  // namespace

TEST(Serving, EveryFileAnswersItsExactBytesAndMediaType) {
    const auto files = expected_files();
    // Equal counts mean nothing is embedded beyond the page folder and the mark.
    ASSERT_EQ(context().assets.files.size(), files.size());
    for (const auto& [key, bytes] : files) {
        SCOPED_TRACE(key);
        const ServedFile f = serve_asset(context(), key);
        EXPECT_EQ(f.status, 200);
        // EXPECT_TRUE is used instead of EXPECT_EQ so that a failure prints the two sizes, not
        // both bodies.
        EXPECT_TRUE(f.body == bytes) << "served " << f.body.size() << " bytes, the file holds " << bytes.size();
        EXPECT_EQ(header(f, "Content-Type"), expected_type(key));
        // Only HTML documents carry the security policy.
        EXPECT_EQ(has_header(f, "Content-Security-Policy"), key.ends_with(".html"));
    }
}

TEST(Serving, TextFilesAreStoredCompressed) {
    std::size_t stored = 0, unpacked = 0;
    for (const EmbeddedFile& f : context().assets.files) {
        const std::string key = f.key;
        if (key.ends_with(".js") || key.ends_with(".css") || key.ends_with(".html") || key.ends_with(".svg")) {
            stored += f.stored_size;
            unpacked += f.size;
        }
    }
    ASSERT_GT(unpacked, 0u);
    // The stored bytes of all text files together must be under 70% of their unpacked size. For
    // example, 1000 unpacked bytes must be stored in fewer than 700.
    EXPECT_LT(stored * 10, unpacked * 7);
}

TEST(Serving, KeysMatchExactlyAndUnknownOnesAnswer404) {
    using namespace std::literals;
    // The paths cover letter case, a missing or doubled slash, a trailing slash, the root, a
    // folder, a near name, an embedded NUL and a query string.
    for (std::string_view path : {"/INDEX.HTML"sv, "/Index.html"sv, "/index.HTML"sv, "/QUORVANE.svg"sv, "index.html"sv,
                                  "/index.html/"sv, "//index.html"sv, "/"sv, ""sv, "/assets"sv, "/assets/"sv, "/index.htm"sv,
                                  "/index.html\0x"sv, "/index.html?x"sv}) {
        SCOPED_TRACE(std::string(path));
        const ServedFile f = serve_asset(context(), path);
        EXPECT_EQ(f.status, 404);
        EXPECT_FALSE(has_header(f, "Content-Security-Policy"));
        // The unpacking step has no entry for these paths either, not only the serving step.
        EXPECT_FALSE(unpack_asset(context().assets, path).has_value());
    }
    // Every stored key, in another letter case, is not found either.
    for (const EmbeddedFile& file : context().assets.files) {
        std::string upper = file.key;
        for (char& c : upper) c = static_cast<char>(g_ascii_toupper(c));
        // Keys with no lower-case letters are skipped, since upper-casing them leaves them
        // unchanged.
        if (upper != file.key) {
            EXPECT_EQ(serve_asset(context(), upper).status, 404) << upper;
        }
    }
}

TEST(Serving, PageDocumentCarriesTheExactPolicyWithTheServedScriptsDigest) {
    const ServedFile page = serve_asset(context(), "/index.html");
    ASSERT_EQ(page.status, 200);
    std::smatch m;
    // The src of the module script is taken from the served page, so the digest checked is that of
    // the script actually served.
    ASSERT_TRUE(std::regex_search(page.body, m, std::regex(R"(<script type="module" crossorigin src="([^"]+)\")")));
    const ServedFile script = serve_asset(context(), m[1].str());
    ASSERT_EQ(script.status, 200);
    EXPECT_EQ(header(script, "Content-Type"), "text/javascript");
    const std::string digest = "'sha256-" + sha256_base64(script.body) + "'";
    // The length 53 is 8 for "'sha256-", plus 44 for base64 of 32 bytes, plus 1 for the closing
    // quote.
    EXPECT_EQ(digest.size(), 53u);
    EXPECT_EQ(header(page, "Content-Security-Policy"),
              "default-src 'self'; img-src 'self' data:; "
              "style-src 'self' 'unsafe-inline'; script-src 'self' " + digest +
                  "; connect-src 'none'; font-src 'self'; object-src 'none'; base-uri 'self'");
}

TEST(Serving, MarkIsTheDescribedDrawing) {
    const ServedFile f = serve_asset(context(), "/quorvane.svg");
    ASSERT_EQ(f.status, 200);
    for (const char* part : {R"x(width="512" height="512" viewBox="0 0 512 512")x",
                             R"x(<rect x="8" y="8" width="496" height="496" rx="112" fill="#172015"/>)x",
                             R"x(stroke="#c1f28b" stroke-width="21")x",
                             R"x(cx="267" cy="238" rx="173" ry="86" transform="rotate(-32 267 238)")x",
                             R"x(cx="267" cy="238" rx="106" ry="38" transform="rotate(-32 267 238)")x",
                             R"x(stroke-linecap="round" d="M66 378h133M65 422h75")x"}) {
        EXPECT_NE(f.body.find(part), std::string::npos) << part;
    }
}

TEST(Context, PackageInformationAndWindow) {
    const AppContext& c = context();
    EXPECT_EQ(c.product_name, "Quorvane");
    EXPECT_EQ(c.identifier, "app.quorvane.desktop");
    EXPECT_EQ(c.description, "A local, visual disk space explorer");
    EXPECT_EQ(c.package_name, "quorvane");
    EXPECT_EQ(c.version.major, 0u);
    EXPECT_EQ(c.version.minor, 1u);
    EXPECT_EQ(c.version.patch, 0u);
    EXPECT_EQ(c.version.pre, "rc.2");
    EXPECT_EQ(c.version.build, "");
    EXPECT_EQ(c.version.text(), "0.1.0-rc.2");
    ASSERT_EQ(c.windows.size(), 1u);
    const WindowSettings& w = c.windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.page, "index.html");
    EXPECT_EQ(w.title, "Quorvane");
    EXPECT_EQ(std::make_pair(w.width, w.height), std::make_pair(1440u, 920u));
    EXPECT_EQ(std::make_pair(w.min_width, w.min_height), std::make_pair(880u, 640u));
    EXPECT_FALSE(w.max_width || w.max_height);
    EXPECT_EQ((std::array<int, 4>{w.background.r, w.background.g, w.background.b, w.background.a}), (std::array<int, 4>{16, 20, 16, 255}));
    EXPECT_TRUE(w.resizable && w.maximizable && w.minimizable && w.closable && w.decorations && w.create && w.visible);
    EXPECT_TRUE(w.focus && w.focusable && w.javascript);
    EXPECT_FALSE(w.fullscreen || w.maximized || w.transparent || w.always_on_top || w.zoom_hotkeys || w.incognito);
    EXPECT_FALSE(w.always_on_bottom || w.visible_on_all_workspaces || w.skip_taskbar);
    EXPECT_EQ(c.bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.ico"}));
    // The page document has no digests of its own, and exactly one script digest is recorded.
    EXPECT_EQ(c.page_digests.at("/index.html"), std::vector<std::string>{});
    EXPECT_EQ(c.script_digests.size(), 1u);
}

TEST(Context, WindowIconIsTheMarkIn32By32Rgba) {
    const auto& icon = context().window_icon;
    // The icon is 32 × 32 pixels with 4 bytes each, which is 4096 bytes.
    ASSERT_EQ(icon.size(), 4096u);
    auto pixel = [&](int x, int y) {
        // The pixel at (x, y) starts at byte (y·32 + x)·4. For example, (28, 6) starts at (6·32 +
        // 28)·4 = 880.
        const auto* p = &icon[static_cast<std::size_t>((y * 32 + x) * 4)];
        return std::array<int, 4>{p[0], p[1], p[2], p[3]};
    };
    EXPECT_EQ(pixel(0, 0)[3], 0);                                    // outside the rounded corner
    // This colour is the square's fill #172015 from the mark.
    EXPECT_EQ(pixel(28, 6), (std::array<int, 4>{0x17, 0x20, 0x15, 255}));  // the square, clear of the strokes
    int light = 0;
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            auto p = pixel(x, y);
            // The stroke colour #c1f28b has green 0xf2, so an opaque pixel with green above 0xb0
            // counts as stroke.
            if (p[1] > 0xb0 && p[3] == 255) ++light;  // the light green strokes
        }
    }
    EXPECT_GT(light, 20);
}

TEST(Context, PermissionTableGrantsOnlyTheListedCommands) {
    const AppContext& c = context();
    EXPECT_EQ(c.command_permissions.size(), 94u);
    struct Case {
        const char* command;
        const char* window;
        bool local;
        bool granted;
    };
    for (const Case& k : std::initializer_list<Case>{
             {"plugin:dialog|open", "main", true, true},
             {"plugin:dialog|save", "main", true, true},
             {"plugin:dialog|open", "main", false, false},
             {"plugin:dialog|open", "other", true, false},
             {"plugin:dialog|message", "main", true, false},
             {"plugin:dialog|ask", "main", true, false},
             {"plugin:dialog|confirm", "main", true, false},
             {"plugin:window|set_title", "main", true, false},
             {"plugin:window|title", "main", true, true},
             {"plugin:app|version", "main", true, true},
             {"plugin:Dialog|open", "main", true, false},
             {"list_drives", "main", true, false},
         }) {
        EXPECT_EQ(command_permitted(c, k.command, k.window, k.local), k.granted) << k.command << " " << k.window << " " << k.local;
    }
    // No grant opens a command to pages that are not local, to a window other than "main", or to a
    // particular webview.
    for (const Permission& p : c.command_permissions) {
        EXPECT_TRUE(p.local_only) << p.command;
        EXPECT_EQ(p.windows, std::vector<std::string>{"main"}) << p.command;
        EXPECT_TRUE(p.webviews.empty()) << p.command;
    }
}
