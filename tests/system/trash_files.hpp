// Reading and writing the files that recycling tests look at: contents, the origin an info file
// names, and what a trash folder holds.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>

namespace quorvane::testing {

inline std::string read_all(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_file(const std::filesystem::path& p, const std::string& content) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << content;
}

// A command's standard output, or none when it could not run or failed.
inline std::optional<std::string> run(const std::string& command) {
    FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string out;
    char buffer[4096];
    while (const std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    if (pclose(pipe) != 0) return std::nullopt;
    return out;
}

// The Path= value of an info file, decoded; empty when there is none.
inline std::string info_path(const std::filesystem::path& info) {
    const std::string text = read_all(info);
    const std::size_t at = text.find("\nPath=");
    if (at == std::string::npos) return {};
    const std::size_t end = text.find('\n', at + 1);
    const std::string encoded = text.substr(at + 6, end - at - 6);
    std::string out;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] == '%' && i + 2 < encoded.size()) {
            out += static_cast<char>(std::stoi(encoded.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += encoded[i];
        }
    }
    return out;
}

// Every info file of a trash folder: the name in files/ and the decoded Path=.
inline std::map<std::string, std::string> trashed_paths(const std::filesystem::path& trash) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(trash / "info", ec)) {
        const std::string name = e.path().filename().string();
        out[name.substr(0, name.size() - std::string(".trashinfo").size())] = info_path(e.path());
    }
    return out;
}

}  // namespace quorvane::testing
