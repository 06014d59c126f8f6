// Command harness: reads one request a line, {"cmd": name, "args": value}, sends it through the
// dispatcher exactly as the page's bridge does, waits for the answer and prints one line,
// {"ok": <answer>} or {"error": "<text>"}. A line that is not such a call is answered with the
// bridge's own refusal. Ends at the end of its input.
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/dispatch.hpp"
#include "platform/platform.hpp"
#include "scanner/json.hpp"

int main() {
    using quorvane::Answer;
    quorvane::set_up_process_memory();  // as the shell does
    static quorvane::AppState app;
    std::ios::sync_with_stdio(false);
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        Answer answer;
        auto call = quorvane::read_call(line);
        if (auto* refusal = std::get_if<std::string>(&call)) {
            answer = Answer::error(std::move(*refusal));
        } else {
            auto& c = std::get<quorvane::ReadCall>(call);
            answer = quorvane::dispatch_and_wait(c.name, c.args ? std::move(*c.args) : nlohmann::json(nullptr), app);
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
