// Sums and differences that stop at the ends of the range instead of wrapping.
#pragma once

#include <cstdint>
#include <limits>

namespace quorvane {

// a + b, or all bits set when the sum does not fit: sizes summed up a tree never wrap.
inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t s = a + b;
    return s < a ? std::numeric_limits<std::uint64_t>::max() : s;
}

// a - b, or 0 when b is larger: a sum that lost a saturated part never wraps below 0.
inline std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

}  // namespace quorvane
