// The lock that lets one program at a time change the files of a directory:
// an advisory lock on the directory itself, which no file name can take away
// and which the system lets go when the process that holds it ends, however
// it ends.
#pragma once

#include <string>

namespace platform {

// Takes the lock on the current directory; gives the handle that holds it.
// -1 with EWOULDBLOCK in `error` when another process holds it, or with the
// reason the directory could not be opened or locked. The handle stays open
// in programs the process starts, so that a program it hands the work to may
// take the lock over (see holds_directory_lock).
int lock_current_directory(int& error);
// True when `handle` is a handle of the current directory through which
// this process holds the lock: the one a caller took and passed on. A
// handle of the directory opened anew does not hold it.
bool holds_directory_lock(int handle);
// A handle number as a program's argument gives it: decimal, at least 0;
// -1 for anything else.
int handle_from_text(const std::string& text);

}  // namespace platform
