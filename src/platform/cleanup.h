// A file to remove when the process is ended by a signal: the unfinished new
// file of a safe rewrite. SIGINT, SIGTERM and SIGHUP end it as asked; SIGBUS
// comes from a mapped file that can no longer be read (cut short by another
// process, or a read error), and ends it with a line on standard error.
#pragma once

#include <string>

namespace platform {

// A signal that was ignored when the process started stays ignored. On SIGBUS
// the line `fault_line` (kept, not copied) goes to standard error.
void install_cleanup_handlers(const char* fault_line);
// Names the file to remove; an empty name clears it.
void set_cleanup_file(const std::string& name);
// Creates a new private file (as create_private_file does) and names it for
// removal, with the signals held in between: a signal can then neither leave
// the new file behind nor remove a file of that name that was there before.
int create_cleanup_file(const std::string& name, int& error);

}  // namespace platform
