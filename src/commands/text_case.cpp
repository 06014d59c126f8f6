#include "commands/text_case.hpp"

#include <stdexcept>

#include <unicode/bytestream.h>
#include <unicode/casemap.h>

namespace quorvane {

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
