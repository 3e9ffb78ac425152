// Read-only mappings of a file: a reader can take a large file's bytes where
// they lie instead of copying them into a buffer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// `length` bytes of the open file from `offset` (a multiple of the page size),
// or nullptr when the system will not map them; the reason goes to `error`.
const char* map_for_reading(int handle, std::int64_t offset, std::size_t length, int& error);
void unmap(const char* view, std::size_t length);

}  // namespace platform
