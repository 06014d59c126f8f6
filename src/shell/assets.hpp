// The page's files, built into the executable as Brotli streams, and how the shell serves them.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvane {

struct EmbeddedFile {
    const char* key;              // path on the page's origin, "/index.html"
    const unsigned char* stored;  // one complete Brotli stream
    std::size_t stored_size;
    std::size_t size;             // unpacked size
};

// The description of the embedded files handed to generate_context.
struct EmbeddedAssets {
    std::span<const EmbeddedFile> files;     // sorted by key (byte order)
    std::vector<std::string> script_digests;  // "'sha256-…'" of each module script the page loads
    std::map<std::string, std::vector<std::string>> page_digests;
};

// Generated at build time from the page's build output.
EmbeddedAssets embedded_assets();

// Exact, case-sensitive look-up; the file's unpacked bytes, or nothing.
std::optional<std::string> unpack_asset(const EmbeddedAssets& assets, std::string_view key);

// The media type a file is served with, by its extension.
std::string_view media_type(std::string_view key);

struct ServedFile {
    int status = 404;
    std::vector<std::pair<std::string, std::string>> headers;  // Content-Type among them
    std::string body;
};

struct AppContext;

// The policy a page document is served with: the context's policy with the script digests and
// the page's own digests added to script-src, after 'self'.
std::string page_policy(const AppContext& context, std::string_view key);

// The answer to a request for `path` on the page's origin.
ServedFile serve_asset(const AppContext& context, std::string_view path);

}  // namespace quorvane
