// Letter-case-blind comparison of texts: the Unicode lower case (default case conversion, full
// mappings, the final-sigma rule), never locale rules and never ASCII-only folding.
#pragma once

#include <string>
#include <string_view>

namespace quorvane {

// The Unicode lower case of UTF-8 text (ASCII text takes a fast path).
std::string unicode_lower(std::string_view utf8);
// The same into `out` (its old content replaced, its storage reused), for loops over many texts.
void unicode_lower_into(std::string_view utf8, std::string& out);

}  // namespace quorvane
