#include <gtest/gtest.h>

#include "lib/text_case.hpp"

namespace quorvane {
namespace {

TEST(TextCase, UnicodeLowerCase) {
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
    std::string reused = "left over from before";
    for (const Case& c : cases) {
        EXPECT_EQ(unicode_lower(c.in), c.out) << c.why;
        unicode_lower_into(c.in, reused);
        EXPECT_EQ(reused, c.out) << c.why;
    }
}

}  // namespace
}  // namespace quorvane
