// Lines held one after another in a single buffer: a header block of up to
// 1,000 lines costs the bytes of its lines, and the buffer keeps its room
// from one block to the next.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

struct held_lines {
    std::string bytes;
    std::vector<std::size_t> ends;  // where each line ends in `bytes`
};

inline void clear_lines(held_lines& h) {
    h.bytes.clear();
    h.ends.clear();
}

inline void hold_line(held_lines& h, std::string_view line) {
    h.bytes.append(line);
    h.ends.push_back(h.bytes.size());
}

inline std::size_t line_count(const held_lines& h) {
    return h.ends.size();
}

// The i-th line, counted from 0; valid until the next line is held.
inline std::string_view held_line(const held_lines& h, std::size_t i) {
    std::size_t start = i == 0 ? 0 : h.ends[i - 1];
    return std::string_view(h.bytes).substr(start, h.ends[i] - start);
}
