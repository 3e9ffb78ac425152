// The lock FLIP.EXE works under.
#include "flip/directory_guard.h"

#include <cerrno>

#include "platform/directory_lock.h"

bool take_directory_lock(const std::string& given) {
    if (!given.empty() && platform::holds_directory_lock(platform::handle_from_text(given)))
        return true;
    int error = 0;
    // The handle stays open until the process ends, and with it the lock.
    return platform::lock_current_directory(error) >= 0 || error != EWOULDBLOCK;
}
