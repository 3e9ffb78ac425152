// Read-only mappings through mmap.
#include "platform/mapping.h"

#include <sys/mman.h>
#include <sys/types.h>

#include <cerrno>

namespace platform {

const char* map_for_reading(int handle, std::int64_t offset, std::size_t length, int& error) {
    int flags = MAP_PRIVATE;
#ifdef MAP_POPULATE
    flags |= MAP_POPULATE;  // one call fills the page table, in place of a fault per page
#endif
    void* p = ::mmap(nullptr, length, PROT_READ, flags, handle, static_cast<off_t>(offset));
    if (p == MAP_FAILED) {
        error = errno;
        return nullptr;
    }
    return static_cast<const char*>(p);
}

void unmap(const char* view, std::size_t length) {
    if (view) ::munmap(const_cast<char*>(view), length);
}

}  // namespace platform
