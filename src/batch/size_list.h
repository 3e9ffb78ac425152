// The size list: the byte count of every message, carried from the first pass
// of a conversion to the second, with the line of `work_file` that holds the
// message's marker.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct size_node {
    std::int64_t count = 0;
    // Line number (from 1) of the marker in `work_file`; 0 for the stretch of
    // lines that stands ahead of the first marker.
    std::int64_t marker_line = 0;
};

struct size_list {
    std::vector<size_node> nodes;
    std::size_t first = 0;  // nodes before this one have been used

    bool empty() const { return first == nodes.size(); }
    size_node& front() { return nodes[first]; }
    size_node& back() { return nodes.back(); }
    void pop_front() { ++first; }
};

// A list of one node with count 0: the node of the file's first message.
inline void start_size_list(size_list& list) {
    list.nodes.assign(1, size_node{});
    list.first = 0;
}
