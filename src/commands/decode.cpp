/*
 * Turns parsed JSON call arguments into typed values: unsigned integers, strings, booleans, index
 * arrays and the eleven-field get_view query. Each decoder returns either the value or a Refusal
 * whose text names what was found and what was expected. describe_json_value, with float_text and
 * quoted_debug, renders the offending value for the "invalid type" and "invalid value" texts.
 * decode_view_query hands each field to decode_field, which funnels every typed decoder through
 * take. call_text_refusal checks the raw call text for lone UTF-16 surrogate escapes and for
 * nesting beyond kMaxNesting, and invalid_args and missing_key frame messages that name a command
 * and key.
 */
#include "commands/decode.hpp"

#include <array>
#include <charconv>
#include <cmath>

namespace quorvane {

using nlohmann::json;

namespace {

// Lowercase hex digits, shared by quoted_debug and lone_surrogate.
constexpr char kHex[] = "0123456789abcdef";

}  // namespace

// Non-finite values get names. Otherwise 2.5 prints "2.5", 0.0015 prints "0.0015", and 1e20 prints
// "1" with twenty zeros then ".0", so the result never has an exponent.
std::string float_text(double value) {
    if (!std::isfinite(value)) return std::isnan(value) ? "NaN" : (value < 0 ? "-inf" : "inf");
    // The shortest digits that read back to the value, then written out without an exponent
    // (zeros fill the places the digits do not reach).
    char buf[64];
    // Scientific format with no precision gives the shortest digits that round-trip, and 64 bytes
    // holds any double in that form.
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
    std::string out;
    if (sci.front() == '-') {
        out.push_back('-');
        sci.remove_prefix(1);
    }
    const std::size_t e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e)) {
        if (c != '.') digits.push_back(c);
    }
    int exponent = 0;
    // std::from_chars accepts no leading '+', so one is skipped, while a '-' is read as part of
    // the exponent. For "1.5e-03" this gives -3.
    std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+'), sci.data() + sci.size(), exponent);
    const int point = exponent + 1;  // digits before the decimal point
    // For 0.0015 the digits are "15" and `point` is -2, so two zeros follow "0." before the
    // digits.
    if (point <= 0) {
        out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    } else if (static_cast<std::size_t>(point) >= digits.size()) {
        out += digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0') + ".0";
    } else {
        out += digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
    }
    return out;
}

std::string quoted_debug(std::string_view s) {
    std::string out = "\"";
    for (std::size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        switch (c) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\t': out += "\\t"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\0': out += "\\0"; continue;
            default: break;
        }
        unsigned code = 0;
        if (c < 0x20 || c == 0x7F) {
            code = c;
        } else if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) < 0xA0) {
            // The two-byte UTF-8 sequence is replaced by a single escape, and the extra ++i
            // consumes its second byte.
            code = static_cast<unsigned char>(s[i + 1]);  // C1 controls U+0080..U+009F
            ++i;
        } else {
            out.push_back(static_cast<char>(c));
            continue;
        }
        out += "\\u{";
        // Codes never exceed 0x9F here, so at most two digits are written.
        if (code >= 0x10) out.push_back(kHex[code >> 4]);
        out.push_back(kHex[code & 0xF]);
        out += "}";
    }
    out += "\"";
    return out;
}


// Names a JSON value the way the refusal texts show it: scalars with their value in backticks,
// strings quoted, arrays as "sequence" and objects as "map". Any other kind is "unit".
std::string describe_json_value(const json& value) {
    switch (value.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
        case json::value_t::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
        case json::value_t::number_integer:
            // The reader gives non-negative literals as unsigned, so a signed zero was written "-0",
            // which reads as a floating-point value.
            if (value.get<std::int64_t>() == 0) return "floating point `-0.0`";
            return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
        case json::value_t::number_float: return "floating point `" + float_text(value.get<double>()) + "`";
        case json::value_t::string: return "string " + quoted_debug(value.get_ref<const std::string&>());
        case json::value_t::array: return "sequence";
        case json::value_t::object: return "map";
        default: return "unit";
    }
}

std::string invalid_type(const json& found, std::string_view expected) {
    return "invalid type: " + describe_json_value(found) + ", expected " + std::string(expected);
}

std::string invalid_value(const json& found, std::string_view expected) {
    return "invalid value: " + describe_json_value(found) + ", expected " + std::string(expected);
}

// A non-negative integer passes. A negative integer is an "invalid value", so -1 gives "invalid
// value: integer `-1`". Any other kind is an "invalid type", so 1.0 gives "invalid type: floating
// point `1.0`" and -0 is reported as the float -0.0.
Decoded<std::uint64_t> decode_unsigned(const json& value, std::string_view word) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer()) {
        if (value.get<std::int64_t>() < 0) return Refusal{invalid_value(value, word)};
    }
    return Refusal{invalid_type(value, word)};
}

Decoded<std::string> decode_string(const json& value) {
    if (value.is_string()) return value.get<std::string>();
    return Refusal{invalid_type(value, "a string")};
}

Decoded<bool> decode_bool(const json& value) {
    if (value.is_boolean()) return value.get<bool>();
    return Refusal{invalid_type(value, "a boolean")};
}

// The first bad element's refusal is returned as it stands, without its position in the array.
Decoded<std::vector<std::size_t>> decode_usize_array(const json& value) {
    if (!value.is_array()) return Refusal{invalid_type(value, "a sequence")};
    std::vector<std::size_t> out;
    out.reserve(value.size());
    for (const json& element : value) {
        auto d = decode_unsigned(element, kUsizeWord);
        if (auto* refusal = std::get_if<Refusal>(&d)) return std::move(*refusal);
        out.push_back(static_cast<std::size_t>(std::get<std::uint64_t>(d)));
    }
    return out;
}

// get_view's query. The texts are those of a derived struct decoder reading a parsed JSON value: an
// object's members are visited in key order (the parsed map is ordered by key bytes), unknown
// keys are skipped, then the first absent field in declared order is reported; an array is read
// field by field and its length checked last.
namespace {

// The enum values follow the declared field order. They index kFieldNames and `present`, and give
// each field's position in the array form.
enum Field : std::size_t { kScanId, kFolder, kSearch, kExtension, kMinSize, kSort, kDescending, kOffset, kLimit, kRecursive, kAllocated, kFieldCount };

// kKeyOrder below lists the same fields by key bytes: "scanId" precedes "search" because 'c' <
// 'e', and "sort" comes last.
constexpr std::array<std::string_view, kFieldCount> kFieldNames = {
    "scanId", "folder", "search", "extension", "minSize", "sort", "descending", "offset", "limit", "recursive", "allocated",
};

// The fields by ascending byte order of their keys.
constexpr std::array<Field, kFieldCount> kKeyOrder = {
    kAllocated, kDescending, kExtension, kFolder, kLimit, kMinSize, kOffset, kRecursive, kScanId, kSearch, kSort,
};

// Moves either the refusal's reason out or the decoded value into `into`. An empty optional means
// success.
template <class T>
std::optional<std::string> take(Decoded<T> d, T& into) {
    if (auto* refusal = std::get_if<Refusal>(&d)) return std::move(refusal->reason);
    into = std::move(std::get<T>(d));
    return std::nullopt;
}

// Decodes as an unsigned 64-bit integer and narrows the result to size_t for the index fields.
std::optional<std::string> take_usize(const json& v, std::size_t& into) {
    std::uint64_t n = 0;
    auto failed = take(decode_unsigned(v, kUsizeWord), n);
    into = static_cast<std::size_t>(n);
    return failed;
}

// The wording passed to decode_unsigned, kU64Word or kUsizeWord, chooses the expected-type text
// each field reports.
std::optional<std::string> decode_field(Field field, const json& v, ViewQuery& q) {
    switch (field) {
        case kScanId: return take(decode_unsigned(v, kU64Word), q.scan_id);
        case kFolder: return take_usize(v, q.folder);
        case kSearch: return take(decode_string(v), q.search);
        case kExtension: return take(decode_string(v), q.extension);
        case kMinSize: return take(decode_unsigned(v, kU64Word), q.min_size);
        case kSort: return take(decode_string(v), q.sort);
        case kDescending: return take(decode_bool(v), q.descending);
        case kOffset: return take_usize(v, q.offset);
        case kLimit: return take_usize(v, q.limit);
        case kRecursive: return take(decode_bool(v), q.recursive);
        case kAllocated: return take(decode_bool(v), q.allocated);
        case kFieldCount: break;
    }
    return std::nullopt;
}

}  // namespace

// For an object, keys are visited in byte order, so if both "limit" and "folder" are bad, folder's
// error is the one reported. Unknown keys are ignored. Only after that is the first missing field
// reported, in declared order, so a bad present field wins over an absent one.
Decoded<ViewQuery> decode_view_query(const json& value) {
    ViewQuery q;
    if (value.is_object()) {
        std::array<bool, kFieldCount> present{};
        for (Field f : kKeyOrder) {
            auto it = value.find(kFieldNames[f]);
            if (it == value.end()) continue;
            present[f] = true;
            if (auto failed = decode_field(f, *it, q)) return Refusal{std::move(*failed)};
        }
        for (std::size_t f = 0; f < kFieldCount; ++f) {
            if (!present[f]) return Refusal{"missing field `" + std::string(kFieldNames[f]) + "`"};
        }
        return q;
    }
    // For an array, fields are read by position. A 3-element array reports its length only after
    // its three values decode, and a 12-element array only after all eleven decode.
    if (value.is_array()) {
        const std::size_t n = value.size();
        for (std::size_t f = 0; f < kFieldCount; ++f) {
            if (f >= n) return Refusal{"invalid length " + std::to_string(n) + ", expected struct ViewQuery with 11 elements"};
            if (auto failed = decode_field(static_cast<Field>(f), value[f], q)) return Refusal{std::move(*failed)};
        }
        if (n > kFieldCount) return Refusal{"invalid length " + std::to_string(n) + ", expected fewer elements in array"};
        return q;
    }
    return Refusal{invalid_type(value, "struct ViewQuery")};
}

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The code unit of a "\uXXXX" escape starting at `at` (the reverse solidus), or -1.
long unicode_escape(std::string_view text, std::size_t at) {
    // The escape needs six characters, a backslash, 'u' and four hex digits. A short or non-hex
    // escape gives -1.
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
    long unit = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
        const int d = hex_digit(text[i]);
        if (d < 0) return -1;
        unit = unit * 16 + d;
    }
    return unit;
}

std::string lone_surrogate(long unit) {
    std::string code = "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) code.push_back(kHex[(unit >> shift) & 0xF]);
    return "The call holds a lone surrogate (" + code + ") in a string; only Unicode text can be sent";
}

}  // namespace

// Depth is counted only outside strings. The limit allows kMaxNesting + 1 because the call's own
// brace is one level.
std::optional<std::string> call_text_refusal(std::string_view text) {
    // The call itself is the outermost level; its arguments may nest kMaxNesting levels below it.
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '"') {
                in_string = false;
            } else if (c == '\\' && i + 1 < text.size()) {
                const long unit = unicode_escape(text, i);
                // A low half with no high half before it is refused.
                if (unit >= 0xDC00 && unit <= 0xDFFF) return lone_surrogate(unit);
                if (unit >= 0xD800 && unit <= 0xDBFF) {
                    const long low = unicode_escape(text, i + 6);
                    // A high half must be followed at once by a low-half escape.
                    if (low < 0xDC00 || low > 0xDFFF) return lone_surrogate(unit);
                    i += 6;  // the pair's second half
                }
                i += unit >= 0 ? 5 : 1;
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxNesting + 1) {
                return "The call's arguments are nested deeper than " + std::to_string(kMaxNesting) + " levels";
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return std::nullopt;
}

// For example, "query", "get_view" and "missing field `limit`" give: invalid args `query` for
// command `get_view`: missing field `limit`.
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

std::string missing_key(std::string_view command, std::string_view key) {
    return "command " + std::string(command) + " missing required key " + std::string(key);
}

}  // namespace quorvane
