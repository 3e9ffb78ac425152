// Reading the file to convert through a sliding mapping, with reads as the
// fallback, and the test for write permission.
#include "flip/source_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.h"

namespace {

// Large enough that mapping costs next to nothing per byte, small enough that
// the memory in use does not matter.
constexpr std::size_t window_size = 8u << 20;

void unmap(source_file& s) {
    if (s.window) ::munmap(s.window, s.window_length);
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
    int flags = MAP_PRIVATE;
#ifdef MAP_POPULATE
    flags |= MAP_POPULATE;  // one call fills the page table, in place of a fault per page
#endif
    void* p = ::mmap(nullptr, length, PROT_READ, flags, s.handle, static_cast<off_t>(s.offset));
    if (p == MAP_FAILED) {
        s.mapping = false;
        return false;
    }
    s.window = static_cast<char*>(p);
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

// A read lease is granted only while nobody has the file open for writing;
// taken and given back at once, it answers the question.
bool open_for_writing_elsewhere(const source_file& s) {
    if (::fcntl(s.handle, F_SETLEASE, F_RDLCK) == 0) {
        ::fcntl(s.handle, F_SETLEASE, F_UNLCK);
        return false;
    }
    return errno == EAGAIN;
}

bool may_write(const std::string& name) {
    return ::faccessat(AT_FDCWD, name.c_str(), W_OK, AT_EACCESS) == 0;
}
