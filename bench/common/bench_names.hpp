// The deterministic names and random numbers the benchmark trees are made of.
#pragma once

#include <cstdint>
#include <string>

namespace bench {

struct Rng {
    std::uint64_t s;
    std::uint64_t next() {
        // splitmix64: small, fast and the same everywhere.
        std::uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    std::uint64_t below(std::uint64_t n) { return next() % n; }
};

inline std::string make_name(Rng& rng, std::uint64_t serial) {
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-";
    const std::size_t length = 3 + rng.below(14);  // 3 to 16 characters before the serial
    std::string name;
    for (std::size_t i = 0; i < length; ++i) name += kChars[rng.below(sizeof kChars - 1)];
    name += '.';
    name += std::to_string(serial);  // unique within the tree
    static const char* kExt[] = {"", ".txt", ".jpg", ".so", ".json", ".log", ".bin", ".h"};
    name += kExt[rng.below(8)];
    return name;
}

}  // namespace bench
