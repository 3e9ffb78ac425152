// The file that FLIP.EXE converts, as it reads it: block after block through a
// read-only mapping that slides along the file, so the data is not copied on
// its way in and memory stays the same whatever the file's size. Where the
// system cannot map the file, and for what was added behind the size seen at
// the start, the blocks are read instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct source_file {
    int handle = -1;
    std::int64_t size = 0;    // as it was when the conversion started
    std::int64_t offset = 0;  // of the next block
    bool mapping = true;      // false once the mapping failed or the size is reached
    const char* window = nullptr;
    std::size_t window_length = 0;
    std::int64_t window_offset = 0;
    std::unique_ptr<char[]> buffer;  // for the blocks that are read
};

// Takes the open handle; the caller closes it after release_source.
void start_source(source_file& source, int handle, std::int64_t size);
// The next block of at most `limit` bytes (`limit` divides the mapping window);
// `length` is 0 at the end. False on a read error, with the reason in `error`.
bool next_block(source_file& source, std::size_t limit, const char*& data, std::size_t& length,
                int& error);
void release_source(source_file& source);
