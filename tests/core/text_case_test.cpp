/*
 * Checks the case and UTF-8 helpers against tables of inputs, each row naming its reason.
 * unicode_lower and unicode_lower_into must agree on every row. ascii_lower_into must lower ASCII
 * byte for byte, refuse any byte above 0x7F, and set a hint word whenever a wanted byte may occur.
 * The UTF-8 checks must reject malformed sequences and report how many bytes an invalid start
 * spans.
 */
#include <gtest/gtest.h>

#include <string>

#include "commands/text_case.hpp"
#include "platform/platform.hpp"

namespace quorvane {
namespace {

TEST(TextCase, UnicodeLowerCase) {
    // The why text is streamed after each failed expectation, so a failure names its row.
    struct Case { const char* in; const char* out; const char* why; };
    const Case cases[] = {
        {"", "", "empty"},
        {"ABC xyz 0-9 @[`{", "abc xyz 0-9 @[`{", "ASCII: only A-Z change"},
        {"ΟΔΟΣ", "οδος", "final sigma at the end of a word"},
        {"ΟΔΟΣ ΣΑΣ", "οδος σας", "final sigma before a blank, ordinary sigma inside"},
        {"Σ", "σ", "a lone capital sigma is not word-final"},
        {"ΑΣ.", "ας.", "final sigma before a trailing full stop"},
        {"ΑΣ.TXT", "ασ.txt", "a full stop is skipped over: a letter follows, so not final"},
        {"İstanbul", "i\xCC\x87stanbul", "one-to-many: İ becomes i and a combining dot"},
        {"DIR", "dir", "root locale, not Turkish: I becomes i"},
        {"\xE2\x84\xAA", "k", "Kelvin sign to ASCII k"},
        {"ÄÖÜ Straße", "äöü straße", "ß unchanged"},
        {"\xEF\xBF\xBD", "\xEF\xBF\xBD", "replacement character"},
    };
    // One output string, starting non-empty, is shared by all rows, so unicode_lower_into must
    // replace its contents; leftover bytes from a longer earlier row would otherwise show.
    std::string reused = "left over from before";
    for (const Case& c : cases) {
        EXPECT_EQ(unicode_lower(c.in), c.out) << c.why;
        unicode_lower_into(c.in, reused);
        EXPECT_EQ(reused, c.out) << c.why;
    }
}

TEST(TextCase, AsciiLowerIntoMatchesTheUnicodeLowerCaseAndHintsAtTheFirstByte) {
    // Lengths around the eight-byte words, the overlapping last word and the letters' edges.
    struct Case { std::string in; std::string out; char first; bool holds_first; };
    const Case cases[] = {
        {"", "", 'a', false},
        {"@AZ[`az{", "@az[`az{", 'z', true},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ", "abcdefghijklmnopqrstuvwxyz", 'q', true},
        {"NOTHING-HERE", "nothing-here", 'x', false},
        {"abcdefghX", "abcdefghx", 'x', true},  // only in the overlapping last word
        {"Xabcdefgh", "xabcdefgh", 'x', true},  // only in the first word
        {"shorT", "short", 'T', false},         // lowered first, so an upper-case byte is never found
    };
    for (const Case& c : cases) {
        // Prefilling with '?' makes any byte the function fails to write visible in the
        // comparison.
        std::string out(c.in.size(), '?');
        std::uint64_t seen = 0;
        // ASSERT stops the test if the fast path refuses a text that is pure ASCII.
        ASSERT_TRUE(ascii_lower_into(c.in.data(), c.in.size(), out.data(), c.first, seen)) << c.in;
        EXPECT_EQ(out, c.out) << c.in;
        // The hint is never missing; in texts shorter than a word it is exact.
        if (c.holds_first) {
            // For texts of eight bytes or more that lack the byte, nothing is checked, so a false
            // alarm there is allowed; 'NOTHING-HERE' has twelve bytes and is such a row.
            EXPECT_NE(seen, 0u) << c.in;
        } else if (c.in.size() < 8) {
            // 'shorT' is five bytes, so its hint for 'T' must be exactly zero.
            EXPECT_EQ(seen, 0u) << c.in;
        }
    }
    // A byte above 0x7F anywhere refuses the fast path, inside a word, in the tail or in a short text.
    for (const std::string text : {"abcdefg\xC3\xA9xyz", "abcdefghij\xC3\xA9", "\xC3\xA9", "ab\x80"}) {
        std::string out(text.size(), '?');
        std::uint64_t seen = 0;
        // On refusal only the return value is checked, not what was written into out.
        EXPECT_FALSE(ascii_lower_into(text.data(), text.size(), out.data(), 'a', seen)) << text;
    }
}

TEST(TextCase, Utf8ValidityAndSequenceLengths) {
    struct Case { std::string text; bool valid; std::size_t first_length; std::size_t first_invalid; const char* why; };
    const Case cases[] = {
        {"a", true, 1, 1, "ASCII"},
        {"\xC3\xA9", true, 2, 1, "two bytes"},
        {"\xE2\x82\xAC", true, 3, 1, "three bytes"},
        {"\xF0\x9F\x98\x80", true, 4, 1, "four bytes"},
        {"\xC0\xAF", false, 0, 1, "overlong two-byte form"},
        {"\xE0\x80\xAF", false, 0, 1, "overlong three-byte form"},
        {"\xED\xA0\x80", false, 0, 1, "surrogate"},
        {"\xF4\x90\x80\x80", false, 0, 1, "above U+10FFFF"},
        {"\xF0\x9F\x98", false, 0, 3, "cut short: the maximal subpart is three bytes"},
        {"\xE2\x82x", false, 0, 2, "a lead and one continuation before ASCII"},
        {"\x80", false, 0, 1, "a lone continuation byte"},
    };
    for (const Case& c : cases) {
        std::size_t invalid = 0;
        // The length is read at offset 0; invalid is checked only when the length is 0, so its
        // value after a valid sequence is left open.
        EXPECT_EQ(utf8_sequence_length(c.text, 0, invalid), c.first_length) << c.why;
        if (c.first_length == 0) {
            EXPECT_EQ(invalid, c.first_invalid) << c.why;
        }
        EXPECT_EQ(valid_utf8(c.text), c.valid) << c.why;
        // Wrapping in ASCII checks that the result does not depend on the sequence sitting at
        // either end of the buffer; a cut-short lead followed by a space must still fail.
        EXPECT_EQ(valid_utf8("ok " + c.text + " ok"), c.valid) << c.why;
    }
}

}  // namespace
}  // namespace quorvane
