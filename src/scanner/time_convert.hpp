// Time stamps and durations in the units the answers use.
#pragma once

#include <chrono>
#include <cstdint>
#include <limits>

namespace quorvane {

// FILETIME halves (100-ns ticks since 1601) to nanoseconds since 1970; 0 before 1970,
// all bits set when it does not fit. Inline: the walk converts every entry's time.
inline std::uint64_t filetime_to_unix_nanos(std::uint32_t low, std::uint32_t high) {
    constexpr std::int64_t kEpochTicks = 116'444'736'000'000'000;
    const std::int64_t t = static_cast<std::int64_t>((static_cast<std::uint64_t>(high) << 32) | low);
    if (t < kEpochTicks) return 0;
    const std::uint64_t d = static_cast<std::uint64_t>(t - kEpochTicks);
    const std::uint64_t seconds = d / 10'000'000;
    const std::uint64_t nanos = (d % 10'000'000) * 100;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    if (seconds > (kMax - nanos) / 1'000'000'000) return kMax;
    return seconds * 1'000'000'000 + nanos;
}

// Whole milliseconds from `from` to `to` (0 when the clock reads earlier).
inline std::uint64_t elapsed_millis(std::chrono::steady_clock::time_point from,
                                    std::chrono::steady_clock::time_point to) {
    if (to < from) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

}  // namespace quorvane
