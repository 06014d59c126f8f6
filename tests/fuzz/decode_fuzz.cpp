// Fuzz target over the command channel's reading and decoding: a call's JSON text through
// read_call and the command's decoding and body (run_command), on the fake file system so that
// nothing real is scanned, moved or shown. Checked on every input: the call is read or refused
// with a text; what is read is nested at most kMaxNesting levels and names no NUL; every answer
// is JSON or a non-empty error text without a NUL byte.
//
// Built with libFuzzer where the compiler has it (clang); otherwise main() below runs a seeded
// random loop of mutations of the seed calls, with libFuzzer's -max_total_time= and -seed=.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake/fake_fs.hpp"
#include "commands/decode.hpp"
#include "commands/dispatch.hpp"

namespace {

using nlohmann::json;

[[noreturn]] void fail(const char* what, std::string_view input) {
    std::fprintf(stderr, "decode-fuzz: %s on input of %zu bytes: %.*s\n", what, input.size(),
                 static_cast<int>(std::min<std::size_t>(input.size(), 2000)), input.data());
    std::abort();
}

// Levels of a value, counted without recursion.
std::size_t depth_of(const json& value) {
    std::size_t deepest = 0;
    std::vector<std::pair<const json*, std::size_t>> pending{{&value, 1}};
    while (!pending.empty()) {
        auto [v, d] = pending.back();
        pending.pop_back();
        if (!v->is_structured()) continue;
        deepest = std::max(deepest, d);
        for (const json& child : *v) pending.emplace_back(&child, d + 1);
    }
    return deepest;
}

quorvane::AppState& app() {
    static quorvane::AppState state;
    return state;
}

void set_up_world() {
    using namespace quorvane;
    fake::reset();
    fake::add_file("/data/a.bin", 1000).allocated(4096);
    fake::add_file("/data/sub/b.txt", 10);
    fake::add_link("/data/link", "/data/sub");
    fake::set_drive_roots({"/"});
    fake::set_volume("/", 1 << 30, 1 << 29);
    fake::trash_leaves_files(true);
}

void one_input(std::string_view text) {
    auto read = quorvane::read_call(text);
    if (auto* refusal = std::get_if<std::string>(&read)) {
        if (refusal->empty()) fail("empty refusal", text);
        return;
    }
    auto& call = std::get<quorvane::ReadCall>(read);
    if (call.name.find('\0') != std::string::npos) fail("NUL in a read name", text);
    if (call.args && depth_of(*call.args) > quorvane::kMaxNesting) fail("nesting past the bound", text);
    const quorvane::Answer answer =
        quorvane::run_command(call.name, call.args ? *call.args : json::object(), app());
    if (answer.ok) {
        if (json::parse(answer.text, nullptr, false).is_discarded()) fail("an answer that is not JSON", text);
    } else if (answer.text.empty() || answer.text.find('\0') != std::string::npos) {
        fail("an error text that cannot be shown", text);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    set_up_world();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    // A first byte from 0xC0 up (never the start of a JSON text) asks for the rest as arguments
    // nested 32 to 95 levels deep, so that the fuzzer moves freely around the nesting bound.
    if (size > 0 && data[0] >= 0xC0) {
        const std::size_t levels = 32 + (data[0] & 0x3F);
        text.remove_prefix(1);
        one_input(R"({"cmd":"get_item","args":)" + std::string(levels, '[') + std::string(text) + std::string(levels, ']') +
                  "}");
        return 0;
    }
    one_input(text);
    return 0;
}

#ifndef QUORVANE_LIBFUZZER
namespace {

const char* const kSeeds[] = {
    R"({"cmd":"list_drives","args":{}})",
    R"({"cmd":"start_scan","args":{"path":"/data"}})",
    R"({"cmd":"scan_status","args":{"scanId":1}})",
    R"({"cmd":"cancel_scan","args":{"scanId":18446744073709551615}})",
    R"({"cmd":"get_item","args":{"scanId":1,"itemId":2}})",
    R"({"cmd":"reveal_item","args":{"scanId":1,"itemId":1}})",
    R"({"cmd":"recycle_items","args":{"scanId":1,"itemIds":[1,2]}})",
    R"({"cmd":"get_view","args":{"query":{"scanId":1,"folder":0,"search":"a","extension":"","minSize":0,"sort":"size","descending":true,"offset":0,"limit":100,"recursive":false,"allocated":false}}})",
    R"({"cmd":"get_view","args":{"query":[1,0,"","",0,"name",false,0,10,true,true]}})",
    // At the nesting bound: one more level is refused.
    R"({"cmd":"get_item","args":{"scanId":)" "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["
    "]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]" R"(,"itemId":0}})",
};
const char* const kTokens[] = {
    "{", "}", "[", "]", ",", ":", "\"", "\\", "\\u0000", "\\ud800", "\\udc00", "\\ud83d\\ude00", "null", "true",
    "-1", "1.5", "2e0", "-0", "18446744073709551616", "\"scanId\"", "\"itemIds\"", "\"query\"", "\"path\"",
    "\"cmd\"", "\"args\"", "\xff", "\xed\xa0\x80", "[[[[[[[[[[[[[[[[", "]]]]]]]]]]]]]]]]",
};

std::string mutate(std::mt19937_64& rng, std::string s) {
    const int edits = 1 + static_cast<int>(rng() % 6);
    for (int e = 0; e < edits; ++e) {
        const std::size_t at = s.empty() ? 0 : rng() % (s.size() + 1);
        switch (rng() % 5) {
            case 0: if (!s.empty() && at < s.size()) s[at] = static_cast<char>(rng()); break;
            case 1: if (at < s.size()) s.erase(at, 1 + rng() % 8); break;
            case 2: s.insert(at, kTokens[rng() % std::size(kTokens)]); break;
            case 3: {  // nest a stretch deeply
                const std::size_t levels = 1 + rng() % 200;
                s.insert(at, std::string(levels, '['));
                s.insert(std::min(s.size(), at + levels + rng() % 16), std::string(levels, ']'));
                break;
            }
            default: {  // splice in part of another seed
                const std::string other = kSeeds[rng() % std::size(kSeeds)];
                const std::size_t from = rng() % other.size();
                s.insert(at, other.substr(from, rng() % (other.size() - from + 1)));
            }
        }
    }
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    // The same command line as libFuzzer's: -max_total_time=SECONDS -seed=N; the rest (corpus
    // folders, -dict) is for libFuzzer and ignored here.
    double seconds = 5.0;
    std::uint64_t seed = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.starts_with("-max_total_time=")) seconds = std::atof(argv[i] + 16);
        if (arg.starts_with("-seed=")) seed = std::strtoull(argv[i] + 6, nullptr, 10);
    }
    LLVMFuzzerInitialize(&argc, &argv);
    std::mt19937_64 rng(seed);
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    std::size_t runs = 0;
    for (const char* s : kSeeds) one_input(s), ++runs;
    while (std::chrono::steady_clock::now() < end) {
        one_input(mutate(rng, kSeeds[rng() % std::size(kSeeds)]));
        ++runs;
    }
    std::printf("decode-fuzz: %zu inputs, seed %llu, no fault\n", runs, static_cast<unsigned long long>(seed));
    return 0;
}
#endif
