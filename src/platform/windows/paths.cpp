/*
 * Recognizes the forms of absolute Windows paths and decides whether "\\?\" can be dropped from a
 * canonical drive path, working on text alone. One template, absolute_path, serves both
 * windows_absolute_path overloads, for UTF-8 bytes and for UTF-16 units. extended_prefix_removable
 * checks, in order: length and prefix, then drive letter and colon, then surrogate pairing, then
 * each backslash-separated name against plain-name rules and the reserved device names.
 */
#include "platform/windows/paths.hpp"

#include <array>
#include <string>
#include <type_traits>

namespace quorvane {

namespace {

// Both slash kinds count as separators.
template <class Char>
bool is_separator(Char c) { return c == '\\' || c == '/'; }
bool is_ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

template <class Char>
bool absolute_path(std::basic_string_view<Char> p) {
    using View = std::basic_string_view<Char>;
    const auto separator_from = [&](std::size_t from) {
        for (std::size_t i = from; i < p.size(); ++i) {
            if (is_separator(p[i])) return i;
        }
        return View::npos;
    };
    // Drive form such as "C:\" or "d:/x"; the unsigned cast keeps a high byte from widening
    // through a negative value.
    if (p.size() >= 3 && is_ascii_letter(static_cast<std::make_unsigned_t<Char>>(p[0])) && p[1] == ':' && is_separator(p[2])) return true;
    // Every remaining absolute form begins with two separators.
    if (p.size() < 2 || !is_separator(p[0]) || !is_separator(p[1])) return false;
    // "\\?\" must use backslashes exactly, while "\\.\" below accepts either separator in each
    // place.
    if (p.size() >= 4 && p[0] == '\\' && p[1] == '\\' && p[2] == '?' && p[3] == '\\') return true;
    if (p.size() >= 4 && p[2] == '.' && is_separator(p[3])) return true;
    // \\server\share: both names present.
    const std::size_t server_end = separator_from(2);
    // An empty server ("\\\share") or a server with no separator after it ("\\srv") is not
    // absolute.
    if (server_end == View::npos || server_end == 2) return false;
    const std::size_t share_end = separator_from(server_end + 1);
    // Example: "\\srv\share\x" has server_end 5 and share_end 11, so share_len is 5. "\\srv\"
    // gives 6 - 5 - 1 = 0.
    const std::size_t share_len = (share_end == View::npos ? p.size() : share_end) - server_end - 1;
    return share_len > 0;
}

}  // namespace

bool windows_absolute_path(std::string_view path) { return absolute_path(path); }
bool windows_absolute_path(std::u16string_view path) { return absolute_path(path); }

bool extended_prefix_removable(std::u16string_view p) {
    // The 260 units include the prefix; 6 is the size of "\\?\C:".
    if (p.size() > 260 || p.size() < 6 || p.substr(0, 4) != u"\\\\?\\") return false;
    if (!is_ascii_letter(p[4]) || p[5] != u':') return false;
    for (std::size_t i = 0; i < p.size(); ++i) {
        const char16_t c = p[i];
        // A high surrogate must be followed by a low one, and a lone low surrogate fails.
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= p.size() || p[i + 1] < 0xDC00 || p[i + 1] > 0xDFFF) return false;
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
    }
    std::u16string_view rest = p.substr(6);
    // "\\?\C:" alone passes. Anything else must continue with a backslash, so "\\?\C:x" fails.
    if (rest.empty()) return true;
    if (rest[0] != u'\\') return false;
    rest.remove_prefix(1);
    static constexpr std::array<std::u16string_view, 22> kReserved = {
        u"AUX", u"NUL", u"PRN", u"CON", u"COM1", u"COM2", u"COM3", u"COM4", u"COM5", u"COM6", u"COM7",
        u"COM8", u"COM9", u"LPT1", u"LPT2", u"LPT3", u"LPT4", u"LPT5", u"LPT6", u"LPT7", u"LPT8", u"LPT9"};
    while (!rest.empty()) {
        const std::size_t end = rest.find(u'\\');
        const std::u16string_view name = rest.substr(0, end);
        // One trailing backslash leaves rest empty and ends the loop. A doubled backslash yields
        // an empty name, which fails below.
        rest = end == std::u16string_view::npos ? std::u16string_view() : rest.substr(end + 1);
        if (name.empty() || name.size() > 255) return false;
        for (char16_t c : name) {
            if (c < 0x20 || std::u16string_view(u"<>:\"/\\|?*").find(c) != std::u16string_view::npos) return false;
        }
        if (name.back() == u' ' || name.back() == u'.') return false;
        const std::size_t dot = name.rfind(u'.');
        // The stem is the text before the last dot, or the whole name for no dot or a leading dot.
        // Trailing spaces and dots are then trimmed, so "con .txt" gives "con".
        std::u16string_view stem = dot == std::u16string_view::npos || dot == 0 ? name : name.substr(0, dot);
        while (!stem.empty() && (stem.back() == u' ' || stem.back() == u'.')) stem.remove_suffix(1);
        for (std::u16string_view reserved : kReserved) {
            if (stem.size() != reserved.size()) continue;
            bool same = true;
            for (std::size_t i = 0; i < stem.size() && same; ++i) {
                char16_t c = stem[i];
                // ASCII case folding, so "nul" and "Nul" both match NUL.
                if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
                same = c == reserved[i];
            }
            if (same) return false;
        }
    }
    return true;
}

}  // namespace quorvane
