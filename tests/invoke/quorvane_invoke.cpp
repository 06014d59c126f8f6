// Command harness: reads one request a line, {"cmd": name, "args": value}, sends it through the
// dispatcher exactly as the page's bridge does, waits for the answer and prints one line,
// {"ok": <answer>} or {"error": "<text>"}. Ends at the end of its input.
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "lib/dispatch.hpp"
#include "scanner/json.hpp"

int main() {
    using quorvane::Answer;
    static quorvane::AppState app;
    std::ios::sync_with_stdio(false);
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        Answer answer;
        nlohmann::json request = nlohmann::json::parse(line, nullptr, false);
        if (request.is_discarded() || !request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
            answer = Answer::error("harness: expected {\"cmd\": name, \"args\": value}");
        } else {
            answer = quorvane::dispatch_and_wait(request["cmd"].get<std::string>(),
                                                 request.contains("args") ? request["args"] : nlohmann::json(nullptr), app);
        }
        std::string out = answer.ok ? "{\"ok\":" + answer.text + "}" : "{\"error\":";
        if (!answer.ok) {
            quorvane::append_json_string(out, answer.text);
            out += "}";
        }
        std::cout << out << '\n' << std::flush;
    }
    return 0;
}
