/*
 * Tests the helpers that turn parsed nlohmann JSON into typed values or into a Refusal whose
 * reason names what was found and what was expected. float_text prints a double as the shortest
 * decimal that reads back as the same value, never in exponent form and always with a fraction
 * part. describe_json_value builds the found-value phrase on top of it. decode_view_query accepts
 * a ViewQuery as an object with named fields or as an array of 11 values in field order, and the
 * cases pin down which error wins when several apply.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "commands/decode.hpp"

namespace quorvane {
namespace {

using nlohmann::json;

TEST(Decode, FloatTextIsShortestPlainDecimal) {
    struct Case { double in; const char* out; };
    const Case cases[] = {
        {1.5, "1.5"}, {2.0, "2.0"}, {-0.0, "-0.0"}, {0.1, "0.1"}, {1e-7, "0.0000001"},
        {123.456, "123.456"}, {1e21, "1000000000000000000000.0"}, {-2.5e-3, "-0.0025"},
        {18446744073709551616.0, "18446744073709552000.0"},
    };
    // Shortest round-trip digits are padded with zeros rather than given an exponent, so 2^64
    // becomes 18446744073709552000.0 and 1e21 prints in full.
    for (const Case& c : cases) EXPECT_EQ(float_text(c.in), c.out);
    EXPECT_EQ(float_text(1e300), "1" + std::string(300, '0') + ".0");
    // The smallest subnormal prints as 323 zeros after the point followed by 5.
    EXPECT_EQ(float_text(5e-324), "0." + std::string(323, '0') + "5");
}

TEST(Decode, ValueNamesAndUnsignedRange) {
    EXPECT_EQ(describe_json_value(json::parse("false")), "boolean `false`");
    // The lowest int64 stays an integer; one below it no longer fits, nlohmann parses it as
    // floating point, and it is described with float_text's rounding.
    EXPECT_EQ(describe_json_value(json::parse("-9223372036854775808")), "integer `-9223372036854775808`");
    EXPECT_EQ(describe_json_value(json::parse("-9223372036854775809")), "floating point `-9223372036854776000.0`");
    EXPECT_EQ(describe_json_value(json::parse(R"("tab\there")")), R"(string "tab\there")");
    EXPECT_EQ(describe_json_value(json::parse(R"("\u0001")")), R"(string "\u{1}")");
    EXPECT_EQ(describe_json_value(json::parse("{}")), "map");
    // decode_unsigned returns the value or a Refusal; the word argument supplies the type name
    // shown after "expected".
    EXPECT_EQ(std::get<std::uint64_t>(decode_unsigned(json::parse("18446744073709551615"), kU64Word)),
              18446744073709551615u);
    EXPECT_EQ(std::get<std::uint64_t>(decode_unsigned(json::parse("0"), kUsizeWord)), 0u);
    EXPECT_EQ(std::get<Refusal>(decode_unsigned(json::parse("\"1\""), kUsizeWord)).reason,
              R"(invalid type: string "1", expected usize)");
}

// Returns the Refusal reason, or "decoded" when the query was accepted, so every failing case
// compares one string.
std::string refusal_of(const std::string& text) {
    const Decoded<ViewQuery> d = decode_view_query(json::parse(text));
    const Refusal* r = std::get_if<Refusal>(&d);
    return r ? r->reason : "decoded";
}

TEST(ViewQueryDecoding, ObjectAndArrayForms) {
    const std::string good =
        R"("scanId":1,"folder":2,"search":"s","extension":"e","minSize":3,"sort":"name","descending":true,)"
        R"("offset":4,"limit":5,"recursive":false,"allocated":true)";
    {
        // An unknown key is ignored whatever its value.
        const Decoded<ViewQuery> d = decode_view_query(json::parse("{" + good + R"(,"unknown":{}})"));
        ASSERT_TRUE(std::holds_alternative<ViewQuery>(d));
        const ViewQuery& q = std::get<ViewQuery>(d);
        EXPECT_EQ(q.scan_id, 1u);
        EXPECT_EQ(q.folder, 2u);
        EXPECT_EQ(q.search, "s");
        EXPECT_EQ(q.extension, "e");
        EXPECT_EQ(q.min_size, 3u);
        EXPECT_EQ(q.sort, "name");
        EXPECT_TRUE(q.descending);
        EXPECT_EQ(q.offset, 4u);
        EXPECT_EQ(q.limit, 5u);
        EXPECT_FALSE(q.recursive);
        EXPECT_TRUE(q.allocated);
    }
    {
        // In the array form values go by position, in the field order of the object form; this one
        // also takes the full uint64 range for scanId.
        const Decoded<ViewQuery> d = decode_view_query(json::parse(R"([18446744073709551615,0,"","",0,"",false,0,0,true,false])"));
        ASSERT_TRUE(std::holds_alternative<ViewQuery>(d));
        EXPECT_EQ(std::get<ViewQuery>(d).scan_id, 18446744073709551615u);
        EXPECT_TRUE(std::get<ViewQuery>(d).recursive);
    }
    struct Case { std::string query; std::string reason; };
    // These cases rest on nlohmann keeping object keys sorted. In {"search":5,"scanId":-1} scanId
    // is examined first, and in {"scanId":1.5,"offset":null} offset is, so those errors are
    // reported. A negative integer is an invalid value and a fraction an invalid type. In an array
    // a bad element is reported before a wrong length.
    const Case cases[] = {
        {"{}", "missing field `scanId`"},
        {R"({"scanId":1,"folder":2})", "missing field `search`"},
        {R"({"ScanId":1})", "missing field `scanId`"},
        // Present keys are examined in key order before anything is reported missing.
        {R"({"limit":"x"})", R"(invalid type: string "x", expected usize)"},
        {R"({"sort":1,"allocated":1})", "invalid type: integer `1`, expected a boolean"},
        {R"({"search":5,"scanId":-1})", "invalid value: integer `-1`, expected u64"},
        {R"({"scanId":1.5,"offset":null})", "invalid type: null, expected usize"},
        {R"({"scanId":1.5})", "invalid type: floating point `1.5`, expected u64"},
        {R"({"scanId":2e0})", "invalid type: floating point `2.0`, expected u64"},
        {R"({"minSize":18446744073709551616})", "invalid type: floating point `18446744073709552000.0`, expected u64"},
        {R"({"folder":-3})", "invalid value: integer `-3`, expected usize"},
        {R"({"descending":"true"})", R"(invalid type: string "true", expected a boolean)"},
        {R"({"recursive":0})", "invalid type: integer `0`, expected a boolean"},
        {R"({"extension":[]})", "invalid type: sequence, expected a string"},
        {R"({"search":{}})", "invalid type: map, expected a string"},
        {R"({"sort":false})", "invalid type: boolean `false`, expected a string"},
        {"{" + good + R"(,"scanId":"late"})", R"(invalid type: string "late", expected u64)"},  // the last duplicate counts
        {R"({"unknown":-1,"scanId":-0})", "invalid type: floating point `-0.0`, expected u64"},
        {"null", "invalid type: null, expected struct ViewQuery"},
        {"5", "invalid type: integer `5`, expected struct ViewQuery"},
        {R"("q")", R"(invalid type: string "q", expected struct ViewQuery)"},
        {"true", "invalid type: boolean `true`, expected struct ViewQuery"},
        {"[]", "invalid length 0, expected struct ViewQuery with 11 elements"},
        {R"([1,2,"","",0,"",false,0,0,true])", "invalid length 10, expected struct ViewQuery with 11 elements"},
        {R"([1,2,"","",0,"",false,0,0,true,false,null])", "invalid length 12, expected fewer elements in array"},
        {R"([1,2,"","",0,"",false,0,0,true,7,null])", "invalid type: integer `7`, expected a boolean"},
        {R"([1,"2"])", R"(invalid type: string "2", expected usize)"},
        {R"([-1])", "invalid value: integer `-1`, expected u64"},
    };
    for (const Case& c : cases) EXPECT_EQ(refusal_of(c.query), c.reason) << c.query;
}

}  // namespace
}  // namespace quorvane
