#include "platform/platform.hpp"

namespace quorvane {

namespace {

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

}  // namespace

#ifndef _WIN32
std::string os_to_display(OsStringView text) {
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
#endif

OsString os_join(OsStringView folder, OsStringView name) {
    OsString out;
    out.reserve(folder.size() + 1 + name.size());
    out.append(folder);
    if (out.empty() || out.back() != kSeparator) out.push_back(kSeparator);
    out.append(name);
    return out;
}

#ifndef _WIN32
std::optional<OsString> parent_path(OsStringView path) {
    // Trailing separators do not make a level of their own.
    std::size_t end = path.size();
    while (end > 1 && path[end - 1] == kSeparator) --end;
    const OsStringView trimmed = path.substr(0, end);
    const std::size_t cut = trimmed.rfind(kSeparator);
    if (cut == OsStringView::npos) return std::nullopt;  // a relative name has no level above it
    if (trimmed == "/") return std::nullopt;
    std::size_t keep = cut;
    while (keep > 0 && trimmed[keep - 1] == kSeparator) --keep;
    return OsString(keep == 0 ? OsStringView("/") : trimmed.substr(0, keep));
}
#endif

}  // namespace quorvane
