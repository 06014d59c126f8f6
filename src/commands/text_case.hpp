// Letter-case-blind comparison of texts: the Unicode lower case (default case conversion, full
// mappings, the final-sigma rule), never locale rules and never ASCII-only folding; and the ASCII
// fast paths that give the same result for ASCII text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace quorvane {

// The Unicode lower case of UTF-8 text (ASCII text takes a fast path).
std::string unicode_lower(std::string_view utf8);
// The same into `out` (its old content replaced, its storage reused), for loops over many texts.
void unicode_lower_into(std::string_view utf8, std::string& out);

// True when every code unit is below 0x80.
template <class Units>
bool all_ascii(const Units& s) {
    for (auto c : s) {
        if (static_cast<std::uint32_t>(c) >= 0x80) return false;
    }
    return true;
}

// The lower case of one ASCII code unit: A-Z become a-z, everything else stays.
inline char ascii_lower(std::uint32_t c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c); }

namespace text_case_detail {

constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHigh = 0x8080808080808080ull;

// Lower-cases eight ASCII bytes at once; false when one of them is not ASCII. `seen` gathers the
// top bit of every byte equal to the byte repeated in `pattern`.
inline bool lower_word(const char* s, char* out, std::uint64_t pattern, std::uint64_t& seen) {
    std::uint64_t w;
    std::memcpy(&w, s, 8);
    if (w & kHigh) return false;
    // With every byte below 0x80, these sums carry into a byte's top bit only, never beyond.
    const std::uint64_t above_z = w + (0x7F - 'Z') * kOnes;
    const std::uint64_t from_a = w + (0x80 - 'A') * kOnes;
    w |= ((from_a ^ above_z) & kHigh) >> 2;
    std::memcpy(out, &w, 8);
    const std::uint64_t x = w ^ pattern;
    seen |= (x - kOnes) & ~x & kHigh;
    return true;
}

}  // namespace text_case_detail

// Lower-cases n bytes of ASCII from `s` into `out`, eight at a time; false (with `out`
// unspecified) when a byte is not ASCII. `seen` is set non-zero when the lowered text holds the
// byte `first` (it may also be on other rare occasions, so it is only a hint to search further).
// Inline: the view runs it once for every name it filters or orders.
inline bool ascii_lower_into(const char* s, std::size_t n, char* out, char first, std::uint64_t& seen) {
    seen = 0;
    if (n >= 8) {
        const std::uint64_t pattern = static_cast<unsigned char>(first) * text_case_detail::kOnes;
        std::size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            if (!text_case_detail::lower_word(s + i, out + i, pattern, seen)) return false;
        }
        // The last word overlaps the one before; it writes the same bytes again.
        return i == n || text_case_detail::lower_word(s + n - 8, out + n - 8, pattern, seen);
    }
    for (std::size_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) return false;
        out[i] = ascii_lower(c);
        seen |= out[i] == first;
    }
    return true;
}

}  // namespace quorvane
