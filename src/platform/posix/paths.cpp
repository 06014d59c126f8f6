#include "platform/posix/paths.hpp"

#include <vector>

namespace quorvane::posix {

namespace {

constexpr char kSlash = '/';

// Length of the valid UTF-8 sequence starting at s[i], or 0 when it is not one.
// Follows the Unicode "maximal subpart" practice: the caller replaces one invalid
// maximal subpart by one U+FFFD, so we also report how far the invalid part reaches.
std::size_t valid_sequence_length(std::string_view s, std::size_t i, std::size_t& invalid_length) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = byte(i);
    invalid_length = 1;
    if (b0 < 0x80) return 1;
    std::size_t need;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t k = 1; k <= need; ++k) {
        if (i + k >= s.size()) return 0;
        const unsigned char b = byte(i + k);
        const unsigned char l = k == 1 ? lo : 0x80;
        const unsigned char h = k == 1 ? hi : 0xBF;
        if (b < l || b > h) return 0;
        invalid_length = k + 1;
    }
    return need + 1;
}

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
        const std::size_t n = valid_sequence_length(text, i, invalid);
        if (n > 0) {
            out.append(text.data() + i, n);
            i += n;
        } else {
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
    if (trimmed == "/") return std::nullopt;
    std::size_t keep = cut;
    while (keep > 0 && trimmed[keep - 1] == kSlash) --keep;
    return keep == 0 ? std::string_view("/") : trimmed.substr(0, keep);
}

std::string_view last_name(std::string_view path) {
    if (!parent(path)) return path;
    const std::string_view trimmed = trim_trailing_separators(path);
    return trimmed.substr(trimmed.rfind(kSlash) + 1);
}

bool within(std::string_view path, std::string_view folder) {
    const auto p = levels(path);
    const auto f = levels(folder);
    if (p.size() <= f.size()) return false;
    for (std::size_t i = 0; i < f.size(); ++i) {
        if (p[i] != f[i]) return false;
    }
    return true;
}

}  // namespace quorvane::posix
