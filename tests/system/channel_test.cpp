// The command channel's decoding texts, through the harness exactly as the page's calls arrive.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/invoke.hpp"

namespace {

// One request line and the exact answer line expected for it.
struct Case {
    const char* request;
    const char* answer;
};

// Each case checks the exact error text a malformed request gets back, including the field and
// command it names.
TEST(CommandChannel, DecodingTexts) {
    // Numbers decode as u64 only when written as whole, non-negative integers within range. 2e0 is
    // reported as floating point 2.0 even though it is whole, -0 as -0.0, and
    // 18446744073709551616, one past the largest u64, as a rounded float. Negative integers are a
    // wrong value, not a wrong type. Keys and command names must match exactly, case and trailing
    // space included, and args given as an array count as a missing key. In a list the first bad
    // element decides the message. A string's quote, backslash and newline appear escaped in the
    // message, which is escaped again as JSON.
    const Case cases[] = {
        {R"({"cmd":"scan_status","args":{}})",
         R"({"error":"invalid args `scanId` for command `scan_status`: command scan_status missing required key scanId"})"},
        {R"({"cmd":"scan_status","args":{"scanId":true}})",
         R"({"error":"invalid args `scanId` for command `scan_status`: invalid type: boolean `true`, expected u64"})"},
        {R"({"cmd":"cancel_scan","args":{"scanId":-1}})",
         R"({"error":"invalid args `scanId` for command `cancel_scan`: invalid value: integer `-1`, expected u64"})"},
        {R"({"cmd":"cancel_scan","args":{"scanId":1.5}})",
         R"({"error":"invalid args `scanId` for command `cancel_scan`: invalid type: floating point `1.5`, expected u64"})"},
        {R"({"cmd":"cancel_scan","args":{"scanId":2e0}})",
         R"({"error":"invalid args `scanId` for command `cancel_scan`: invalid type: floating point `2.0`, expected u64"})"},
        {R"({"cmd":"cancel_scan","args":{"scanId":18446744073709551616}})",
         R"({"error":"invalid args `scanId` for command `cancel_scan`: invalid type: floating point `18446744073709552000.0`, expected u64"})"},
        {R"({"cmd":"cancel_scan","args":{"scanId":-0}})",
         R"({"error":"invalid args `scanId` for command `cancel_scan`: invalid type: floating point `-0.0`, expected u64"})"},
        {R"({"cmd":"get_item","args":{"scanId":1,"itemId":-3}})",
         R"({"error":"invalid args `itemId` for command `get_item`: invalid value: integer `-3`, expected usize"})"},
        {R"({"cmd":"get_item","args":{}})",
         R"({"error":"invalid args `scanId` for command `get_item`: command get_item missing required key scanId"})"},
        {R"({"cmd":"get_item","args":[1,2]})",
         R"({"error":"invalid args `scanId` for command `get_item`: command get_item missing required key scanId"})"},
        {R"({"cmd":"start_scan","args":{"path":null}})",
         R"({"error":"invalid args `path` for command `start_scan`: invalid type: null, expected a string"})"},
        {R"({"cmd":"start_scan","args":{"path":["x"]}})",
         R"({"error":"invalid args `path` for command `start_scan`: invalid type: sequence, expected a string"})"},
        {R"({"cmd":"start_scan","args":{"Path":"/"}})",
         R"({"error":"invalid args `path` for command `start_scan`: command start_scan missing required key path"})"},
        {R"({"cmd":"recycle_items","args":{"scanId":1,"itemIds":5}})",
         R"({"error":"invalid args `itemIds` for command `recycle_items`: invalid type: integer `5`, expected a sequence"})"},
        {R"({"cmd":"recycle_items","args":{"scanId":1,"itemIds":{}}})",
         R"({"error":"invalid args `itemIds` for command `recycle_items`: invalid type: map, expected a sequence"})"},
        {R"({"cmd":"recycle_items","args":{"scanId":1,"itemIds":[1,"2"]}})",
         R"({"error":"invalid args `itemIds` for command `recycle_items`: invalid type: string \"2\", expected usize"})"},
        {R"({"cmd":"recycle_items","args":{"scanId":1,"itemIds":[1,-2]}})",
         R"({"error":"invalid args `itemIds` for command `recycle_items`: invalid value: integer `-2`, expected usize"})"},
        {R"({"cmd":"scan_status","args":{"scanId":"a\"b\\c\nd"}})",
         R"({"error":"invalid args `scanId` for command `scan_status`: invalid type: string \"a\\\"b\\\\c\\nd\", expected u64"})"},
        {R"({"cmd":"Start_scan","args":{"path":"/"}})", R"({"error":"Command Start_scan not found"})"},
        {R"({"cmd":"start_scan ","args":{"path":"/"}})", R"({"error":"Command start_scan  not found"})"},
    };
    std::vector<std::string> requests;
    for (const Case& c : cases) requests.emplace_back(c.request);
    // All requests go to a single harness run, one per line, in order.
    const auto answers = quorvane::testing::invoke_lines(requests);
    // Answers are paired with requests by position, so the counts must match before any pair is
    // compared.
    ASSERT_EQ(answers.size(), requests.size());
    for (std::size_t i = 0; i < requests.size(); ++i) EXPECT_EQ(answers[i], cases[i].answer) << cases[i].request;
}

// These values sit at the edge of what decoding accepts: the largest u64, an unknown extra key,
// and args that are not an object for a command that takes none.
TEST(CommandChannel, AcceptedValuesReachTheCommand) {
    // Decoding passes; the commands themselves answer (no scan has been started in this process).
    const auto answers = quorvane::testing::invoke_lines({
        R"({"cmd":"cancel_scan","args":{"scanId":18446744073709551615}})",
        R"({"cmd":"scan_status","args":{"scanId":0,"extra":true}})",
        R"({"cmd":"list_drives","args":7})",
    });
    ASSERT_EQ(answers.size(), 3u);
    // The largest u64 and the unknown key both pass decoding, so the command's own answer comes
    // back.
    EXPECT_EQ(answers[0], R"({"error":"No scan yet"})");
    EXPECT_EQ(answers[1], R"({"error":"No scan yet"})");
    // The content of this answer is not compared; only a decoding error would fail this check.
    EXPECT_EQ(answers[2].find("invalid args"), std::string::npos) << answers[2];  // arguments not looked at
}

}  // namespace
