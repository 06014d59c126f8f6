/*
 * Writes compact JSON into a string. JsonWriter decides whether a comma goes before the next value
 * from two flags, and append_json_string escapes string values. Calls must come in valid JSON
 * order, with a key before each object value and balanced begin and end calls, because the writer
 * does no checking.
 */
#include "scanner/json.hpp"

#include <charconv>

namespace quorvane {

void append_json_string(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    std::size_t start = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // Runs of bytes that need no escape, including UTF-8 multibyte sequences, are copied with
        // a single append once a byte that needs escaping, or the end, is reached.
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(s.data() + start, i - start);
        start = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                out += "\\u00";
                out.push_back(kHex[c >> 4]);
                out.push_back(kHex[c & 0xF]);
        }
    }
    out.append(s.data() + start, s.size() - start);
    out.push_back('"');
}

void JsonWriter::value_prefix() {
    // A value right after its key takes no comma; otherwise a comma separates it from the previous
    // sibling.
    if (after_key_) {
        after_key_ = false;
    } else if (need_comma_) {
        out_.push_back(',');
    }
    need_comma_ = true;
}

void JsonWriter::open(char c) {
    value_prefix();
    out_.push_back(c);
    // Cleared so that the first member or element of the new container gets no leading comma.
    need_comma_ = false;
}

void JsonWriter::close(char c) {
    out_.push_back(c);
    need_comma_ = true;
}

JsonWriter& JsonWriter::key(std::string_view k) {
    // The key writes the separating comma itself, and after_key_ then keeps its value from writing
    // another.
    if (need_comma_) out_.push_back(',');
    append_json_string(out_, k);
    out_.push_back(':');
    after_key_ = true;
    need_comma_ = true;
    return *this;
}

JsonWriter& JsonWriter::string(std::string_view s) {
    value_prefix();
    append_json_string(out_, s);
    return *this;
}

template <class Integer>
JsonWriter& JsonWriter::integer(Integer n) {
    value_prefix();
    // 24 characters hold every 64-bit integer: at most 20 digits, or 19 digits and a minus sign.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, n);
    out_.append(buf, r.ptr);
    return *this;
}

JsonWriter& JsonWriter::number(std::uint64_t n) { return integer(n); }

JsonWriter& JsonWriter::signed_number(std::int64_t n) { return integer(n); }

JsonWriter& JsonWriter::boolean(bool b) {
    value_prefix();
    out_ += b ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::null() {
    value_prefix();
    out_ += "null";
    return *this;
}

JsonWriter& JsonWriter::raw(std::string_view json) {
    value_prefix();
    out_.append(json);
    return *this;
}

}  // namespace quorvane
