// Decoding of command arguments, with the texts the command channel answers on a mismatch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/commands.hpp"

namespace quorvane {

// The expected-type words of the unsigned types (one word each, the two different).
inline constexpr std::string_view kU64Word = "u64";
inline constexpr std::string_view kUsizeWord = "usize";

// Why a value was refused (the reason, without the "invalid args" frame).
struct Refusal {
    std::string reason;
};
// A decoding result: the value, or its refusal.
template <class T>
using Decoded = std::variant<T, Refusal>;

// Names a JSON value the way the reasons do: null, boolean `true`, integer `-1`,
// floating point `1.5`, string "a\"b", sequence, map.
std::string describe_json_value(const nlohmann::json& value);

// A text between double quotation marks as a debug rendering writes it: quotation marks,
// reverse solidi and control characters escaped with a reverse solidus.
std::string quoted_debug(std::string_view s);

// Shortest decimal text that reads back to the same double, always with a decimal point
// (2e0 is 2.0), never with an exponent.
std::string float_text(double value);

// Reason texts.
std::string invalid_type(const nlohmann::json& found, std::string_view expected);
std::string invalid_value(const nlohmann::json& found, std::string_view expected);

// Decoders for one value (not yet looked up by key).
Decoded<std::uint64_t> decode_unsigned(const nlohmann::json& value, std::string_view word);
Decoded<std::string> decode_string(const nlohmann::json& value);
Decoded<bool> decode_bool(const nlohmann::json& value);
Decoded<std::vector<std::size_t>> decode_usize_array(const nlohmann::json& value);

// get_view's query, in object or array form.
Decoded<ViewQuery> decode_view_query(const nlohmann::json& value);

// How deeply a call's arguments may nest: far beyond what any command takes, and shallow enough
// that nothing walking a value recursively can exhaust a thread's stack.
inline constexpr std::size_t kMaxNesting = 64;

// Refuses a call's JSON text before it is parsed: arguments nested deeper than kMaxNesting, or a
// string escape that is a lone UTF-16 surrogate (no Unicode text holds one). One linear pass.
std::optional<std::string> call_text_refusal(std::string_view text);

// "invalid args `{key}` for command `{command}`: {reason}"
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);
// "command {command} missing required key {key}"
std::string missing_key(std::string_view command, std::string_view key);

}  // namespace quorvane
