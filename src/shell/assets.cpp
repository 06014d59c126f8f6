/*
 * Serves the page's embedded files. serve_asset looks up the path with unpack_asset, which
 * binary-searches the key-sorted table and Brotli-decodes the stream into a buffer of the recorded
 * size. It then picks a Content-Type from the extension and, for HTML documents only, adds a
 * Content-Security-Policy built by page_policy. A missing or undecodable file becomes a 404 with a
 * plain-text body.
 */
#include "shell/assets.hpp"

#include <algorithm>
#include <array>

#include <brotli/decode.h>

#include "shell/context.hpp"

namespace quorvane {

std::optional<std::string> unpack_asset(const EmbeddedAssets& assets, std::string_view key) {
    // The search relies on the files being sorted by key in byte order, the order string_view
    // compares in; if the table were unsorted, keys that exist would look missing.
    auto it = std::lower_bound(assets.files.begin(), assets.files.end(), key,
                               [](const EmbeddedFile& f, std::string_view k) { return std::string_view(f.key) < k; });
    if (it == assets.files.end() || std::string_view(it->key) != key) return std::nullopt;
    // The buffer is sized to the recorded unpacked size; the decoder writes at most that many
    // bytes and reports how many it wrote back in `size`.
    std::string bytes(it->size, '\0');
    std::size_t size = bytes.size();
    // The streams were made by the build from these very files; a mismatch means a broken table.
    if (BrotliDecoderDecompress(it->stored_size, it->stored, &size, reinterpret_cast<std::uint8_t*>(bytes.data())) !=
            BROTLI_DECODER_RESULT_SUCCESS ||
        size != it->size) {
        return std::nullopt;
    }
    return bytes;
}

std::string_view media_type(std::string_view key) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kTypes = {{
        {".html", "text/html"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".css", "text/css"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".ico", "image/vnd.microsoft.icon"},
        {".webp", "image/webp"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".ttf", "font/ttf"},
        {".txt", "text/plain"},
        {".map", "application/json"},
    }};
    // Extensions are matched as case-sensitive suffixes, so "/INDEX.HTML" falls through to
    // application/octet-stream.
    for (const auto& [ext, type] : kTypes) {
        if (key.ends_with(ext)) return type;
    }
    return "application/octet-stream";
}

std::string page_policy(const AppContext& context, std::string_view key) {
    std::string extra;
    for (const auto& d : context.script_digests) extra += " " + d;
    if (auto it = context.page_digests.find(std::string(key)); it != context.page_digests.end()) {
        for (const auto& d : it->second) extra += " " + d;
    }
    std::string policy = context.csp;
    const std::string directive = "script-src 'self'";
    std::size_t at = policy.find(directive);
    // The digests go in only where the directive starts the policy or follows a space, so
    // "xscript-src 'self'" is not touched; "default-src 'self'; script-src 'self'" with digest
    // 'sha256-A' becomes "...; script-src 'self' 'sha256-A'". Without a match the policy is
    // returned unchanged.
    if (at != std::string::npos && (at == 0 || policy[at - 1] == ' ')) {
        policy.insert(at + directive.size(), extra);
    }
    return policy;
}

ServedFile serve_asset(const AppContext& context, std::string_view path) {
    ServedFile out;
    std::optional<std::string> bytes = unpack_asset(context.assets, path);
    if (!bytes) {
        out.status = 404;
        out.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
        out.body = "Not found";
        return out;
    }
    out.status = 200;
    out.headers.emplace_back("Content-Type", std::string(media_type(path)));
    if (path.ends_with(".html")) out.headers.emplace_back("Content-Security-Policy", page_policy(context, path));
    out.headers.emplace_back("Cache-Control", "no-cache");
    out.body = std::move(*bytes);
    return out;
}

}  // namespace quorvane
