// The directory's lock, taken once for the whole run.
#include "run/run_lock.h"

#include <cerrno>

#include "platform/directory_lock.h"
#include "platform/files.h"

int lock_news_directory(console& con) {
    int error = 0;
    int handle = platform::lock_current_directory(error);
    if (handle >= 0) return handle;
    if (error == EWOULDBLOCK)
        // The lock is advisory: any program may hold it, not only a run.
        fatal_stop(con,
                   "This directory is locked by another process: a run of rnbatch or FLIP.EXE, "
                   "or another program (fuser or lsof on the directory names it). Start again "
                   "when it has ended. Program aborts.");
    if (error == EACCES)
        fatal_stop(con, "The directory cannot be read (" + platform::error_text(error) +
                            "). Program aborts.");
    // Without the lock nothing keeps a second run from taking the files of
    // this one, and that loses news.
    fatal_stop(con, "The directory cannot be locked against another run (" +
                        platform::error_text(error) + "). Program aborts.");
}

std::vector<std::string> lock_arguments(int handle) {
    if (handle < 0) return {};
    return {"-L", std::to_string(handle)};
}
