// Reading the file to convert through a sliding mapping, with reads as the
// fallback.
#include "flip/source_file.h"

#include "platform/files.h"
#include "platform/mapping.h"

namespace {

// Large enough that mapping costs next to nothing per byte, small enough that
// the memory in use does not matter.
constexpr std::size_t window_size = 8u << 20;

void unmap(source_file& s) {
    platform::unmap(s.window, s.window_length);
    s.window = nullptr;
    s.window_length = 0;
}

// Maps the window that starts at the current offset; false when the system
// will not map it, and the blocks are read from then on.
bool map_window(source_file& s) {
    unmap(s);
    std::int64_t rest = s.size - s.offset;
    std::size_t length = rest < static_cast<std::int64_t>(window_size)
                             ? static_cast<std::size_t>(rest)
                             : window_size;
    int ignored = 0;
    s.window = platform::map_for_reading(s.handle, s.offset, length, ignored);
    if (!s.window) {
        s.mapping = false;
        return false;
    }
    s.window_length = length;
    s.window_offset = s.offset;
    return true;
}

}  // namespace

void start_source(source_file& s, int handle, std::int64_t size) {
    s.handle = handle;
    s.size = size;
    s.offset = 0;
    s.mapping = size > 0;
}

bool next_block(source_file& s, std::size_t limit, const char*& data, std::size_t& length,
                int& error) {
    if (s.mapping && s.offset >= s.size) {
        s.mapping = false;
        unmap(s);
    }
    if (s.mapping) {
        bool inside =
            s.window && s.offset < s.window_offset + static_cast<std::int64_t>(s.window_length);
        if (inside || map_window(s)) {
            std::size_t at = static_cast<std::size_t>(s.offset - s.window_offset);
            length = s.window_length - at < limit ? s.window_length - at : limit;
            data = s.window + at;
            s.offset += static_cast<std::int64_t>(length);
            return true;
        }
    }
    // The file may have grown since the start: whatever is there is read.
    if (!s.buffer) s.buffer.reset(new char[limit]);
    long n = platform::read_bytes_at(s.handle, s.buffer.get(), limit, s.offset, error);
    if (n < 0) return false;
    data = s.buffer.get();
    length = static_cast<std::size_t>(n);
    s.offset += n;
    return true;
}

void release_source(source_file& s) {
    unmap(s);
    s.mapping = false;
}
