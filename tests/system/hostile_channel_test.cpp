// Calls no page of ours makes, through the harness exactly as the bridge reads them: every one is
// answered once with what was wrong, and the harness goes on answering.
#include <gtest/gtest.h>

#include <string>

#include "support/invoke.hpp"

namespace {

// Builds levels copies of open, then inner, then levels copies of close. For example, nested("[",
// "]", 2) gives "[[1]]". The reserve is the exact final size, so even a million levels grows the
// string once.
std::string nested(const std::string& open, const std::string& close, std::size_t levels, const std::string& inner = "1") {
    std::string out;
    out.reserve(levels * (open.size() + close.size()) + inner.size());
    for (std::size_t i = 0; i < levels; ++i) out += open;
    out += inner;
    for (std::size_t i = 0; i < levels; ++i) out += close;
    return out;
}

// The one answer expected from every call nested past the limit, whatever its command or shape.
const std::string kTooDeep = R"({"error":"The call's arguments are nested deeper than 64 levels"})";

// Sends arguments nested exactly at the limit, one level past it, and far past it. At the limit a
// call gets past the depth check and fails only on type. One level more, and at any deeper level,
// it is refused as too deep.
TEST(HostileCalls, NestingIsBoundedBeforeAnythingWalksIt) {
    // One request line and the exact answer text it must get.
    struct Case {
        std::string request;
        std::string answer;
    };
    // The argument object is the first level; `scanId` holding 63 arrays makes 64 in all.
    const Case cases[] = {
        {R"({"cmd":"get_item","args":{"scanId":)" + nested("[", "]", 63) + "}}",
         R"({"error":"invalid args `scanId` for command `get_item`: invalid type: sequence, expected u64"})"},
        {R"({"cmd":"get_item","args":{"scanId":)" + nested("[", "]", 64) + "}}", kTooDeep},
        {R"({"cmd":"get_item","args":{"scanId":)" + nested(R"({"a":)", "}", 63) + "}}",
         R"({"error":"invalid args `scanId` for command `get_item`: invalid type: map, expected u64"})"},
        {R"({"cmd":"get_item","args":{"scanId":)" + nested(R"({"a":)", "}", 64) + "}}", kTooDeep},
        // Depths the recursive copy of the arguments did not survive.
        {R"({"cmd":"start_scan","args":{"path":)" + nested("[", "]", 100'000) + "}}", kTooDeep},
        {R"({"cmd":"no_such_command","args":)" + nested(R"({"":[)", "]}", 50'000) + "}", kTooDeep},
        {R"({"cmd":"list_drives","args":)" + nested("[", "]", 1'000'000, "") + "}", kTooDeep},
        // Brackets inside a string are text, not levels.
        {R"({"cmd":"scan_status","args":{"scanId":")" + std::string(200, '[') + R"("}})",
         R"({"error":"invalid args `scanId` for command `scan_status`: invalid type: string \")" + std::string(200, '[') +
             R"(\", expected u64"})"},
    };
    // All lines go through one harness run, with a plain scan_status added last. Equal counts show
    // that every line was answered, and the last answer shows the harness still works after the
    // deep inputs.
    std::vector<std::string> requests;
    for (const Case& c : cases) requests.push_back(c.request);
    requests.emplace_back(R"({"cmd":"scan_status","args":{"scanId":0}})");
    const auto answers = quorvane::testing::invoke_lines(requests);
    ASSERT_EQ(answers.size(), requests.size()) << "the harness stopped answering";
    for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(answers[i], cases[i].answer) << "case " << i;
    // No scan was started in this run, so scan_status reports none.
    EXPECT_EQ(answers.back(), R"({"error":"No scan yet"})");
}

TEST(HostileCalls, TextNoAnswerCouldCarryIsRefusedByName) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"cmd":"start_scan","args":{"path":"/tmp/\ud800"}})",
         R"({"error":"The call holds a lone surrogate (\\ud800) in a string; only Unicode text can be sent"})"},
        {R"({"cmd":"start_scan","args":{"path":"\udfff/x"}})",
         R"({"error":"The call holds a lone surrogate (\\udfff) in a string; only Unicode text can be sent"})"},
        {R"({"cmd":"start_scan","args":{"path":"/\uD83D\u0041"}})",
         R"({"error":"The call holds a lone surrogate (\\ud83d) in a string; only Unicode text can be sent"})"},
        {R"({"cmd":"start_scan","args":{"\ud800":"/"}})",
         R"({"error":"The call holds a lone surrogate (\\ud800) in a string; only Unicode text can be sent"})"},
        // A whole pair is text like any other: the command itself answers.
        {R"({"cmd":"start_scan","args":{"path":"/nonexistent-\ud83d\ude00"}})",
         R"({"error":"A parent location is no longer accessible"})"},
        {R"({"cmd":"list_drives\u0000x","args":{}})", R"({"error":"A command name cannot contain a NUL character"})"},
        {R"({"cmd":"\u0000","args":{}})", R"({"error":"A command name cannot contain a NUL character"})"},
        {R"({"cmd":"scan_status","args":{"scanId":"a\u0000b"}})",
         R"({"error":"invalid args `scanId` for command `scan_status`: invalid type: string \"a\\0b\", expected u64"})"},
        {R"({"cmd":"list_drives")", R"({"error":"The call is not valid JSON"})"},
        {"{\"cmd\":\"start_scan\",\"args\":{\"path\":\"\xff\"}}", R"({"error":"The call is not valid JSON"})"},
        {R"([{"cmd":"list_drives"}])", R"({"error":"The bridge expects {cmd, args}"})"},
        {R"({"cmd":7,"args":{}})", R"({"error":"The bridge expects {cmd, args}"})"},
    };
    std::vector<std::string> requests;
    for (const auto& c : cases) requests.emplace_back(c.first);
    // Every case goes through one run, so a line that stopped the harness would leave fewer
    // answers than requests.
    const auto answers = quorvane::testing::invoke_lines(requests);
    ASSERT_EQ(answers.size(), requests.size());
    for (std::size_t i = 0; i < requests.size(); ++i) EXPECT_EQ(answers[i], cases[i].second) << cases[i].first;
}

}  // namespace
