// Counting two-byte sequences with the widest loads the machine offers.
#pragma once

#include <bit>
#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace platform {

// The number of places among the n bytes from p where `first` stands with
// `second` right behind it, both within the n bytes.
inline std::size_t count_pairs(const char* p, std::size_t n, char first, char second) {
    std::size_t count = 0;
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i a = _mm_set1_epi8(first);
    const __m128i b = _mm_set1_epi8(second);
    // Each round looks at 16 starting places and the byte behind each.
    for (; i + 17 <= n; i += 16) {
        __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 1));
        __m128i both = _mm_and_si128(_mm_cmpeq_epi8(here, a), _mm_cmpeq_epi8(next, b));
        count +=
            static_cast<std::size_t>(std::popcount(static_cast<unsigned>(_mm_movemask_epi8(both))));
    }
#endif
    for (; i + 1 < n; ++i) count += p[i] == first && p[i + 1] == second;
    return count;
}

}  // namespace platform
