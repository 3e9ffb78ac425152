// Free space through statvfs of the current directory.
#include "platform/disk.h"

#include <sys/statvfs.h>

#include <limits>

#include "platform/seam.h"

namespace platform {

// Takes the test seam's figure if there is one, and otherwise multiplies out what statvfs reports.
std::int64_t free_space() {
    std::int64_t faked = seam_free_space();
    // Only -2 means nothing is faked; a faked -1 passes through as a failure.
    if (faked != -2) return faked;
    struct statvfs vfs;
    if (::statvfs(".", &vfs) != 0) return -1;
    unsigned long long bytes = static_cast<unsigned long long>(vfs.f_bavail) *
                               static_cast<unsigned long long>(vfs.f_frsize);
    // A larger count could turn negative in the cast and look like a failure.
    if (bytes > static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max()))
        return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(bytes);
}

}  // namespace platform
