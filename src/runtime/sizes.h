// Sums and differences of file sizes that cannot overflow: a sparse file may
// give a size near the largest the type holds, and a sum that wrapped round
// would take a file of 2^63 - 1 bytes for a small one.
#pragma once

#include <cstdint>
#include <limits>

constexpr std::int64_t largest_size = std::numeric_limits<std::int64_t>::max();

// a + b for sizes (never below 0), at most largest_size.
constexpr std::int64_t add_sizes(std::int64_t a, std::int64_t b) {
    return a > largest_size - b ? largest_size : a + b;
}

// a - b for sizes, never below 0.
constexpr std::int64_t room_left(std::int64_t a, std::int64_t b) {
    return b >= a ? 0 : a - b;
}
