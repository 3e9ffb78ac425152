// Reading the file to convert, block by block.
#include "flip/source_file.h"

#include <cerrno>

#include "platform/files.h"

void start_source(source_file& s, int handle, std::int64_t size) {
    s.handle = handle;
    s.size = size;
    s.offset = 0;
}

// Reads, not a mapping of the file: setting up and tearing down the page
// tables of a mapping costs as much as the copy it saves, and the pages it
// maps would count in the memory in use.
bool next_block(source_file& s, std::size_t limit, const char*& data, std::size_t& length,
                int& error) {
    if (s.buffer_size < limit) {
        s.buffer = platform::make_page_buffer(limit);
        s.buffer_size = limit;
    }
    long n = platform::read_bytes_at(s.handle, s.buffer.get(), limit, s.offset, error);
    if (n < 0) return false;
    if (n == 0 && s.offset < s.size) {
        error = EIO;  // cut short by another program meanwhile
        return false;
    }
    data = s.buffer.get();
    length = static_cast<std::size_t>(n);
    s.offset += n;
    return true;
}
