#include <gtest/gtest.h>

#include "lib/decode.hpp"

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
    for (const Case& c : cases) EXPECT_EQ(float_text(c.in), c.out);
    EXPECT_EQ(float_text(1e300), "1" + std::string(300, '0') + ".0");
    EXPECT_EQ(float_text(5e-324), "0." + std::string(323, '0') + "5");
}

TEST(Decode, ValueNamesAndUnsignedRange) {
    EXPECT_EQ(describe_json_value(json::parse("false")), "boolean `false`");
    EXPECT_EQ(describe_json_value(json::parse("-9223372036854775808")), "integer `-9223372036854775808`");
    EXPECT_EQ(describe_json_value(json::parse("-9223372036854775809")), "floating point `-9223372036854776000.0`");
    EXPECT_EQ(describe_json_value(json::parse(R"("tab\there")")), R"(string "tab\there")");
    EXPECT_EQ(describe_json_value(json::parse(R"("\u0001")")), R"(string "\u{1}")");
    EXPECT_EQ(describe_json_value(json::parse("{}")), "map");
    EXPECT_EQ(std::get<std::uint64_t>(decode_unsigned(json::parse("18446744073709551615"), kU64Word)),
              18446744073709551615u);
    EXPECT_EQ(std::get<std::uint64_t>(decode_unsigned(json::parse("0"), kUsizeWord)), 0u);
    EXPECT_EQ(std::get<Refusal>(decode_unsigned(json::parse("\"1\""), kUsizeWord)).reason,
              R"(invalid type: string "1", expected usize)");
}

}  // namespace
}  // namespace quorvane
