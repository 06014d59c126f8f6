/*
 * Implements the POSIX path rules as byte-level text functions that never touch the file system.
 * levels splits a path into its root and names, and within compares those lists. parent and
 * last_name both start from trim_trailing_separators, so "a/b/" and "a/b" give the same answers,
 * and last_name asks parent whether there is a slash to cut at. display_text copies ASCII as it is
 * and checks the other bytes with utf8_sequence_length.
 */
#include "platform/posix/paths.hpp"

#include <vector>

#include "platform/platform.hpp"

namespace quorvane::posix {

namespace {

constexpr char kSlash = '/';

// The path's levels: the root (when absolute) and each name.
std::vector<std::string_view> levels(std::string_view path) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    if (!path.empty() && path[0] == kSlash) {
        out.push_back(path.substr(0, 1));
        i = 1;
    }
    while (i < path.size()) {
        std::size_t end = path.find(kSlash, i);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view name = path.substr(i, end - i);
        // Empty names from doubled or trailing slashes, and ".", are skipped, so "/a//./b/" yields
        // {"/", "a", "b"}.
        if (!name.empty() && name != ".") out.push_back(name);
        i = end + 1;
    }
    return out;
}

}  // namespace

std::string display_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        // ASCII runs are by far the common case.
        std::size_t run = i;
        while (run < text.size() && static_cast<unsigned char>(text[run]) < 0x80) ++run;
        out.append(text.data() + i, run - i);
        i = run;
        if (i >= text.size()) break;
        std::size_t invalid = 1;
        // A zero length means no valid sequence starts at i; the count left in invalid is then
        // skipped, and invalid starts at 1 so the loop still moves on.
        const std::size_t n = utf8_sequence_length(text, i, invalid);
        if (n > 0) {
            out.append(text.data() + i, n);
            i += n;
        } else {
            // The UTF-8 encoding of U+FFFD.
            out += "\xEF\xBF\xBD";
            i += invalid;
        }
    }
    return out;
}

bool absolute(std::string_view path) { return !path.empty() && path[0] == kSlash; }

std::string_view trim_trailing_separators(std::string_view path) {
    std::size_t end = path.size();
    while (end > 1 && path[end - 1] == kSlash) --end;
    return path.substr(0, end);
}

std::optional<std::string_view> parent(std::string_view path) {
    const std::string_view trimmed = trim_trailing_separators(path);
    const std::size_t cut = trimmed.rfind(kSlash);
    if (cut == std::string_view::npos) return std::nullopt;  // a relative name has no level above it
    // "/" has a slash at 0 but nothing above it.
    if (trimmed == "/") return std::nullopt;
    std::size_t keep = cut;
    while (keep > 0 && trimmed[keep - 1] == kSlash) --keep;
    return keep == 0 ? std::string_view("/") : trimmed.substr(0, keep);
}

std::string_view last_name(std::string_view path) {
    // When parent finds nothing to cut (a relative name or "/"), the whole path is the name.
    if (!parent(path)) return path;
    const std::string_view trimmed = trim_trailing_separators(path);
    return trimmed.substr(trimmed.rfind(kSlash) + 1);
}

bool within(std::string_view path, std::string_view folder) {
    const auto p = levels(path);
    const auto f = levels(folder);
    // A path needs more levels than the folder to be strictly inside it. A relative folder never
    // matches an absolute path, because the first level "/" differs from a name.
    if (p.size() <= f.size()) return false;
    for (std::size_t i = 0; i < f.size(); ++i) {
        if (p[i] != f[i]) return false;
    }
    return true;
}

}  // namespace quorvane::posix
