#include "lib/text_case.hpp"

#include <cstring>
#include <stdexcept>

#include <unicode/bytestream.h>
#include <unicode/casemap.h>

namespace quorvane {

namespace {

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

}  // namespace

bool ascii_lower_into(const char* s, std::size_t n, char* out, char first, std::uint64_t& seen) {
    seen = 0;
    if (n >= 8) {
        const std::uint64_t pattern = static_cast<unsigned char>(first) * kOnes;
        std::size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            if (!lower_word(s + i, out + i, pattern, seen)) return false;
        }
        // The last word overlaps the one before; it writes the same bytes again.
        return i == n || lower_word(s + n - 8, out + n - 8, pattern, seen);
    }
    for (std::size_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) return false;
        out[i] = ascii_lower(c);
        seen |= out[i] == first;
    }
    return true;
}

void unicode_lower_into(std::string_view utf8, std::string& out) {
    // In ASCII text only A-Z change, and each stays one byte.
    out.resize(utf8.size());
    std::uint64_t seen = 0;
    if (ascii_lower_into(utf8.data(), utf8.size(), out.data(), '\0', seen)) return;
    out.clear();
    // The root locale: no Turkish or Lithuanian rules; ICU applies the full mappings and the
    // final-sigma context by itself.
    if (utf8.size() > 0x7FFFFFFF) throw std::length_error("text too long to lower-case");
    UErrorCode status = U_ZERO_ERROR;
    icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(utf8.size()));
    icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())), sink,
                              nullptr, status);
    if (U_FAILURE(status)) throw std::runtime_error(std::string("lower case failed: ") + u_errorName(status));
}

std::string unicode_lower(std::string_view utf8) {
    std::string out;
    unicode_lower_into(utf8, out);
    return out;
}

}  // namespace quorvane
