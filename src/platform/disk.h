// Free space of the file system that holds the current directory.
#pragma once

#include <cstdint>

namespace platform {

// Bytes free for an ordinary user, or -1 when the system cannot tell.
std::int64_t free_space();

}  // namespace platform
