// short_string: a text of 0 to 255 single-byte characters, for names,
// answers and messages. Assigning and joining keep the first 255 characters;
// comparison is byte for byte.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/bounded_text.h"

using short_string = bounded_text<255>;

inline short_string operator+(const short_string& a, std::string_view b) {
    short_string r = a;
    r.append(b);
    return r;
}

// The characters from position p (counted from 1), n of them: a p below 1
// counts as 1; past the end, or for n of 0 or less, the empty text.
inline short_string substring(const short_string& s, long p, long n) {
    if (p < 1) p = 1;
    if (n <= 0 || p > static_cast<long>(s.size())) return short_string();
    std::size_t start = static_cast<std::size_t>(p - 1);
    std::size_t count = static_cast<std::size_t>(n);
    return short_string(s.view().substr(start, count));
}

// A number in decimal digits, with a leading minus sign when negative.
inline std::string number_text(std::int64_t value) {
    return std::to_string(value);
}
