// The lock FLIP.EXE works under.
#include "flip/directory_guard.h"

#include <cerrno>

#include "platform/directory_lock.h"
#include "platform/files.h"

lock_taken take_directory_lock(const std::string& given) {
    int error = 0;
    // The handle stays open until the process ends, and with it the lock.
    int own = platform::lock_current_directory(error);
    if (given.empty())
        return own >= 0 || error != EWOULDBLOCK ? lock_taken::held : lock_taken::held_by_other;
    // Free for the taking: then nobody held it, the caller included, and the
    // handle holds nothing.
    if (own >= 0) {
        platform::release_read_handle(own);
        return lock_taken::not_given;
    }
    if (platform::holds_directory_lock(platform::handle_from_text(given))) return lock_taken::held;
    return error == EWOULDBLOCK ? lock_taken::held_by_other : lock_taken::not_given;
}
