// Copying bytes up to a stop byte with the widest loads the machine offers:
// the one place that knows the machine's vector instructions.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace platform {

constexpr std::uint64_t byte_ones = 0x0101010101010101u;
constexpr std::uint64_t byte_highs = 0x8080808080808080u;

// Goes from `p` up to the next `stop` byte, or to `end`, and gives the number
// of bytes passed; with `copy`, copies them to `o` on the way. Lines are short,
// so a call of memchr and memcpy for each costs more than the bytes do: this
// goes a word at a time instead (where the machine keeps a word's bytes in
// memory order), storing whole words and letting the next store write over
// what lies past the stop. A word is only stored while 8 bytes are left, so the
// stores stay within the room for twice the input that FLIP.EXE's conversion
// gives.
template <bool copy>
inline std::size_t scan_until(const char* p, const char* end, char* o, char stop) {
    const char* start = p;
#if defined(__SSE2__)
    // Sixteen bytes at a time where the machine has the vector registers for
    // it, with the same stores past the stop; while 16 bytes are left.
    const __m128i pattern16 = _mm_set1_epi8(stop);
    // Two registers a round: most lines then end in the first or second.
    while (end - p >= 32) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
        if constexpr (copy) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), a);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16), b);
            o += 32;
        }
        unsigned hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, pattern16))) |
                        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(b, pattern16)))
                            << 16;
        if (hits != 0) return static_cast<std::size_t>(p - start) + std::countr_zero(hits);
        p += 32;
    }
    while (end - p >= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        if constexpr (copy) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), v);
            o += 16;
        }
        unsigned hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, pattern16)));
        if (hits != 0) return static_cast<std::size_t>(p - start) + std::countr_zero(hits);
        p += 16;
    }
#endif
    if constexpr (std::endian::native == std::endian::little) {
        const std::uint64_t pattern = byte_ones * static_cast<unsigned char>(stop);
        while (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, 8);
            if constexpr (copy) {
                std::memcpy(o, &word, 8);
                o += 8;
            }
            // The high bit of every byte equal to `stop`; exact for the first
            // of them, which is all that is used.
            std::uint64_t v = word ^ pattern;
            std::uint64_t hits = (v - byte_ones) & ~v & byte_highs;
            if (hits != 0) return static_cast<std::size_t>(p - start) + std::countr_zero(hits) / 8;
            p += 8;
        }
    }
    for (; p < end && *p != stop; ++p)
        if constexpr (copy) *o++ = *p;
    return static_cast<std::size_t>(p - start);
}

// Copies the bytes from `p` up to the next `stop` byte, or to `end`, to `o`,
// and gives their number (see scan_until for the stores past the stop).
inline std::size_t copy_until(const char* p, const char* end, char* o, char stop) {
    return scan_until<true>(p, end, o, stop);
}

// The offset of the first `stop` byte from `p` on, or `end - p`: for lines
// that are taken where they stand. Inline, as a call of memchr costs more than
// a short line's bytes.
inline std::size_t find_byte(const char* p, const char* end, char stop) {
    return scan_until<false>(p, end, nullptr, stop);
}

}  // namespace platform
