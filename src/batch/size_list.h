// The size list: the byte count of every message, carried from the first pass
// of a conversion to the second, with the place in `work_file` of the
// message's marker.
#pragma once

#include <cstdint>
#include <deque>

struct size_node {
    std::int64_t count = 0;
    // Byte offset of the marker line in `work_file`; -1 for the stretch of
    // lines that stands ahead of the first marker. The second pass completes
    // only the lines at these offsets, so a content line that reads like a
    // marker is copied unchanged.
    std::int64_t marker_offset = -1;
};

// A deque rather than a vector: it grows without copying, so a file of many
// small messages never holds two copies of the list, and the second pass gives
// the memory back block by block as it uses the counts.
struct size_list {
    std::deque<size_node> nodes;

    bool empty() const { return nodes.empty(); }
    size_node& front() { return nodes.front(); }
    size_node& back() { return nodes.back(); }
    void pop_front() { nodes.pop_front(); }
};

// A list of one node with count 0: the node of the file's first message. What
// the previous file's list still held is released.
inline void start_size_list(size_list& list) {
    list.nodes = std::deque<size_node>(1);
}
