// Counting two-byte sequences with the widest loads the machine offers.
#pragma once

#include <algorithm>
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
    const __m128i zero = _mm_setzero_si128();
    __m128i sums = zero;
    // Each round looks at 16 starting places and the byte behind each, and
    // counts in 16 bytes, each of which takes at most 255 rounds before the
    // bytes are added up. A bit count per round would be a library call
    // where the machine is not known to count bits itself.
    while (i + 17 <= n) {
        std::size_t rounds = std::min<std::size_t>((n - i - 1) / 16, 255);
        __m128i counts = zero;
        for (std::size_t r = 0; r < rounds; ++r, i += 16) {
            __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 1));
            __m128i both = _mm_and_si128(_mm_cmpeq_epi8(here, a), _mm_cmpeq_epi8(next, b));
            counts = _mm_sub_epi8(counts, both);  // a match is -1
        }
        sums = _mm_add_epi64(sums, _mm_sad_epu8(counts, zero));
    }
    count = static_cast<std::size_t>(_mm_cvtsi128_si64(sums)) +
            static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
#endif
    for (; i + 1 < n; ++i) count += p[i] == first && p[i + 1] == second;
    return count;
}

}  // namespace platform
