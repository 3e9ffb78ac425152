// The run's own files (the logs, the work file, the group list): names in a
// directory that others may write to, where a link, a FIFO or another user's
// file may stand in their place. None is ever opened through a link, none
// blocks the open, and only a file the running user made is written.
#pragma once

#include <string>

#include "platform/files.h"

namespace platform {

// What open_own_file gives in `error` when the name holds something else:
// not a regular file (a FIFO, a directory, a socket, a device), or a regular
// file of another user, or a symbolic link, or a file with more than one
// name (a hard link).
constexpr int not_a_plain_file_error = -1000;
constexpr int other_users_file_error = -1001;
constexpr int symbolic_link_error = -1002;
constexpr int more_names_error = -1003;

// Opens the file to write at its end: created new (exclusive, 0600 less the
// umask) where there is none, so that nobody else holds it open; an
// existing one only when it is a regular file of the running user with no
// other name, and
// emptied unless `keep`. With `device_allowed` an existing character device
// (the null device) is taken as well. With `read_back` the handle reads too
// (positioned reads: writes go to the end whatever was read).
// With `directory_owners` a file of the directory's owner is taken too, in a
// run of root's (takes_as_own): the logs and the group list.
int open_own_file(const std::string& name, bool keep, bool device_allowed, int& error,
                  bool read_back = false, bool directory_owners = false);

// Creates the file new, as open_own_file does where there is none, and only
// then: -1 with EEXIST when the name holds anything.
int create_own_file(const std::string& name, int& error);

// Opens a file the run only reads (the active file) as the name finds it,
// links followed, without waiting on a FIFO: taken only when it is a regular
// file (not_a_plain_file_error otherwise). Gives its status as opened.
int open_plain_for_reading(const std::string& name, file_status& status, int& error);

// Sets the permission bits of the open file; false when the system refused.
bool set_handle_mode(int handle, unsigned mode, int& error);
// The same for the named file, found as open_own_file finds an existing log
// (an existing regular file of the run's own, no link, no device).
bool set_own_file_mode(const std::string& name, unsigned mode, int& error);
// Gives the named file (found as set_own_file_mode finds it) the owner, group
// and permission bits; false when the system refused any of them.
bool give_own_file(const std::string& name, unsigned owner, unsigned group, unsigned mode,
                   int& error);
// The process's file creation mask, read without changing it.
unsigned creation_mask();

// The text of one of those errors, or empty for any other.
std::string own_file_error_text(int error);

}  // namespace platform
