// The compact JSON that command answers are written in: no white space, members in the order the
// writer is given them, numbers in full, strings escaped the one way the answers use.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvane {

class JsonWriter {
public:
    JsonWriter& begin_object() { open('{'); return *this; }
    JsonWriter& end_object() { close('}'); return *this; }
    JsonWriter& begin_array() { open('['); return *this; }
    JsonWriter& end_array() { close(']'); return *this; }
    // An object member's key; the value follows with the next call.
    JsonWriter& key(std::string_view k);
    JsonWriter& string(std::string_view s);
    JsonWriter& number(std::uint64_t n);
    JsonWriter& signed_number(std::int64_t n);
    JsonWriter& boolean(bool b);
    JsonWriter& null();
    // Inserts JSON text written elsewhere as one value.
    JsonWriter& raw(std::string_view json);

    const std::string& text() const { return out_; }
    std::string take() { return std::move(out_); }

private:
    void value_prefix();
    void open(char c);
    void close(char c);
    template <class Integer>
    JsonWriter& integer(Integer n);

    std::string out_;
    bool need_comma_ = false;
    bool after_key_ = false;
};

// Appends `s` as a JSON string: \" \\ \b \t \n \f \r, other controls as \u00xx (lower case),
// everything else unchanged. `s` must already be valid UTF-8.
void append_json_string(std::string& out, std::string_view s);

}  // namespace quorvane
