/*
 * Checks UTF-8 by walking it one well-formed sequence at a time, and joins a folder path and a
 * name with one separator.
 */
#include "platform/platform.hpp"

namespace quorvane {

// Only the second byte's range depends on the lead byte; later bytes are always 0x80..0xBF. For
// example E0 A0 80 passes, since lo is raised to A0 to shut out overlong forms, while ED A0 80
// fails, since hi drops to 9F to shut out surrogates. For E2 82 41, the 82 matches and raises
// invalid_length to 2, then 41 fails, so the answer is 0 with invalid_length 2.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i, std::size_t& invalid_length) {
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
        // Lone continuation bytes, C0, C1 and F5..FF start no sequence, so invalid_length stays 1.
        return 0;
    }
    for (std::size_t k = 1; k <= need; ++k) {
        // A sequence cut off by the end of the string is invalid; invalid_length keeps the bytes
        // that matched so far.
        if (i + k >= s.size()) return 0;
        const unsigned char b = byte(i + k);
        const unsigned char l = k == 1 ? lo : 0x80;
        const unsigned char h = k == 1 ? hi : 0xBF;
        if (b < l || b > h) return 0;
        invalid_length = k + 1;
    }
    return need + 1;
}

bool valid_utf8(std::string_view s) {
    std::size_t invalid = 0;
    // Advancing by each sequence's length keeps every check starting on a lead byte.
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = utf8_sequence_length(s, i, invalid);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

OsString os_join(OsStringView folder, OsStringView name) {
    OsString out;
    out.reserve(folder.size() + 1 + name.size());
    out.append(folder);
    // An empty folder yields "/name"; a folder already ending in the separator gets no second one.
    if (out.empty() || out.back() != kSeparator) out.push_back(kSeparator);
    out.append(name);
    return out;
}

}  // namespace quorvane
