// flock(2) on the current directory.
#include "platform/directory_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {

bool lock_handle(int fd, int& error) {
    int result;
    do result = ::flock(fd, LOCK_EX | LOCK_NB);
    while (result != 0 && errno == EINTR);
    if (result == 0) return true;
    error = errno == EAGAIN ? EWOULDBLOCK : errno;
    return false;
}

}  // namespace

int lock_current_directory(int& error) {
    // Not closed at an exec: the program the run starts gets the handle.
    int fd;
    do fd = ::open(".", O_RDONLY | O_DIRECTORY);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    if (!lock_handle(fd, error)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool holds_directory_lock(int handle) {
    struct stat given, here;
    if (handle < 0 || ::fstat(handle, &given) != 0 || ::stat(".", &here) != 0) return false;
    if (!S_ISDIR(given.st_mode) || given.st_dev != here.st_dev || given.st_ino != here.st_ino)
        return false;
    // The lock is held per open handle: taking it again through the handle
    // that holds it succeeds, through any other it is refused.
    int ignored = 0;
    return lock_handle(handle, ignored);
}

int handle_from_text(const std::string& text) {
    if (text.empty() || text.size() > 9) return -1;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

}  // namespace platform
