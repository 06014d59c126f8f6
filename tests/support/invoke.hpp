// Runs the command harness on a list of request lines and returns its answer lines.
#pragma once

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace quorvane::testing {

// Writes each request as one line of a temporary file, runs QUORVANE_INVOKE through the shell with
// `env` put in front of it and that file as its input, and returns the output lines without their
// newlines. A last line that has no newline is dropped, and a failed popen gives an empty list.
inline std::vector<std::string> invoke_lines(const std::vector<std::string>& requests, const std::string& env = "") {
    char input_path[] = "/tmp/qv-invoke-XXXXXX";
    const int fd = mkstemp(input_path);
    {
        std::ofstream in(input_path);
        for (const auto& r : requests) in << r << '\n';
    }
    close(fd);
    const std::string cmd = env + " " + QUORVANE_INVOKE + std::string(" < ") + input_path;
    std::vector<std::string> out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        std::string line;
        char buf[65536];
        // A line longer than the buffer arrives in pieces, which gather in `line` until one of
        // them ends with a newline.
        while (fgets(buf, sizeof buf, p)) {
            line += buf;
            if (!line.empty() && line.back() == '\n') {
                line.pop_back();
                out.push_back(line);
                line.clear();
            }
        }
        pclose(p);
    }
    unlink(input_path);
    return out;
}

}  // namespace quorvane::testing
