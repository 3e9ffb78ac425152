// The file that FLIP.EXE converts, as it reads it: block after block into one
// buffer, which serves one file after the other, so memory stays the same
// whatever the size and number of the files.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/page_buffer.h"

struct source_file {
    int handle = -1;
    std::int64_t size = 0;    // as it was when the conversion started
    std::int64_t offset = 0;  // of the next block
    platform::page_buffer buffer;
    std::size_t buffer_size = 0;
};

// Takes the open handle, which the caller closes; the buffer stays from the
// file before.
void start_source(source_file& source, int handle, std::int64_t size);
// The next block of at most `limit` bytes, up to what the file holds now (it
// may have grown since the start); `length` is 0 at the end. False on a read
// error, with the reason in `error`, and when the file ends short of the size
// it had at the start.
bool next_block(source_file& source, std::size_t limit, const char*& data, std::size_t& length,
                int& error);
