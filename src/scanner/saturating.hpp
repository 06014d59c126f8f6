// Sums that stop at the top of the range instead of wrapping.
#pragma once

#include <cstdint>
#include <limits>

namespace quorvane {

// a + b, or all bits set when the sum does not fit: sizes summed up a tree never wrap.
inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t s = a + b;
    return s < a ? std::numeric_limits<std::uint64_t>::max() : s;
}

}  // namespace quorvane
