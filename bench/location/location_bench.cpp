// check_location on long paths that the one-step check cannot confirm, so that every level is
// examined: "/." parts of the given sizes (16, 64 and 128 KiB unless sizes in KiB are given)
// below a folder link (absolute; the link near the top decides), and below a plain folder given
// relative to the working folder (the one-step check takes absolute paths only, so every level is
// examined and the path passes). Prints the answer and the median and minimum of a few runs per
// size, in milliseconds.
//
//     bench-location [KIB...]
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "scanner/location.hpp"

namespace {

double milliseconds(const std::string& path, std::string& answer) {
    const auto start = std::chrono::steady_clock::now();
    const auto result = quorvane::check_location(path);
    const auto end = std::chrono::steady_clock::now();
    answer = result ? *result : "acceptable";
    return std::chrono::duration<double, std::milli>(end - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::size_t> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(static_cast<std::size_t>(std::atol(argv[i])));
    if (sizes.empty()) sizes = {16, 64, 128};

    char base_template[] = "/tmp/qv-bench-location-XXXXXX";
    const char* base = ::mkdtemp(base_template);
    if (!base) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string real = std::string(base) + "/real", link = std::string(base) + "/link";
    if (::mkdir(real.c_str(), 0755) != 0 || ::symlink(real.c_str(), link.c_str()) != 0) {
        std::perror("set-up");
        return 1;
    }

    std::printf("%-10s %-8s %12s %12s  %s\n", "below", "KiB", "median ms", "min ms", "answer");
    if (::chdir(base) != 0) {
        std::perror("chdir");
        return 1;
    }
    for (const char* below : {"link", "real"}) {
        for (std::size_t kib : sizes) {
            // The link by its absolute path; the plain folder relative to the working folder.
            std::string path = below == std::string("link") ? link : std::string(below);
            while (path.size() < kib * 1024) path += "/.";
            const int runs = kib <= 16 ? 7 : 3;
            std::vector<double> times;
            std::string answer;
            for (int r = 0; r < runs; ++r) times.push_back(milliseconds(path, answer));
            std::sort(times.begin(), times.end());
            std::printf("%-10s %-8zu %12.1f %12.1f  %s\n", below, kib, times[times.size() / 2], times.front(), answer.c_str());
            std::fflush(stdout);
        }
    }
    if (::chdir("/") != 0) std::perror("chdir");
    ::unlink(link.c_str());
    ::rmdir(real.c_str());
    ::rmdir(base);
    return 0;
}
