// Letter-case-blind comparison of texts: the Unicode lower case (default case conversion, full
// mappings, the final-sigma rule), never locale rules and never ASCII-only folding; and the ASCII
// fast paths that give the same result for ASCII text.
#pragma once

#include <cstddef>
#include <cstdint>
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

// Lower-cases n bytes of ASCII from `s` into `out`, eight at a time; false (with `out`
// unspecified) when a byte is not ASCII. `seen` is set non-zero when the lowered text holds the
// byte `first` (it may also be on other rare occasions, so it is only a hint to search further).
bool ascii_lower_into(const char* s, std::size_t n, char* out, char first, std::uint64_t& seen);

}  // namespace quorvane
