/*
 * Checks filetime_to_unix_nanos, which takes a count of 100-nanosecond ticks split into 32-bit
 * halves. Counts at or before kEpoch give 0, later counts scale by 100, the first count past the
 * 64-bit nanosecond range saturates, and counts with bit 63 set give 0.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "scanner/time_convert.hpp"

namespace quorvane {
namespace {

TEST(FileTime, ConversionEdges) {
    // The lambda splits a 64-bit tick count into the low and high halves the function takes, low
    // first.
    const auto conv = [](std::uint64_t ticks) {
        return filetime_to_unix_nanos(static_cast<std::uint32_t>(ticks), static_cast<std::uint32_t>(ticks >> 32));
    };
    constexpr std::uint64_t kEpoch = 116'444'736'000'000'000;
    EXPECT_EQ(conv(0), 0u);
    EXPECT_EQ(conv(kEpoch - 1), 0u);
    EXPECT_EQ(conv(kEpoch), 0u);
    EXPECT_EQ(conv(kEpoch + 1), 100u);
    // 10'000'000 ticks are one second, so one second and three ticks after kEpoch give
    // 1'000'000'000 plus 300 ns.
    EXPECT_EQ(conv(kEpoch + 10'000'000 + 3), 1'000'000'300u);
    // 2554-07-21 23:34:33.709551615 is the last instant that fits; one tick later saturates.
    const std::uint64_t last = kEpoch + (std::numeric_limits<std::uint64_t>::max() / 100);
    // max/100 ticks after the epoch is the largest count whose nanoseconds fit; the result is the
    // maximum rounded down to a multiple of 100.
    EXPECT_EQ(conv(last), std::numeric_limits<std::uint64_t>::max() / 100 * 100);
    EXPECT_EQ(conv(last + 1), std::numeric_limits<std::uint64_t>::max());
    // A count with bit 63 set gives 0, as does the all-ones count, not the saturated maximum.
    EXPECT_EQ(conv(std::uint64_t{1} << 63), 0u);
    EXPECT_EQ(conv(std::numeric_limits<std::uint64_t>::max()), 0u);
}

}  // namespace
}  // namespace quorvane
