// The files to remove when the process is ended by a signal: the unfinished
// new file of a safe rewrite, one for each thread that makes them, and the
// names such files have. SIGINT, SIGTERM,
// SIGQUIT and SIGHUP end the process as asked, and so does the signal of a
// caller that has ended (caller_gone_signal in process.h); SIGBUS
// comes from a mapped file that can no longer be read (cut short by another
// process, or a read error), and ends it with a line on standard error.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// A signal that was ignored when the process started stays ignored. On SIGBUS
// the line `fault_line` (kept, not copied) goes to standard error.
void install_cleanup_handlers(const char* fault_line);
// Names the calling thread's file to remove; an empty name clears it. Once a
// signal has begun the cleanup, a thread that calls this or
// create_cleanup_file waits for the end of the process.
void set_cleanup_file(const std::string& name);
// Creates a new private file (as create_private_file does), named for removal
// first, so that a signal never leaves it behind. The name holds this
// process's id: a file of that name that was there before is the unfinished
// copy of an earlier process of the same id, which a signal in the moment of
// the create may remove. The file gets the mark of an unfinished copy (see
// below) where the file system takes one.
int create_cleanup_file(const std::string& name, int& error);

// The mark of an unfinished copy: the extended attribute
// "user.rnbatch.unfinished", whose value is the copy's own name. Only a file
// that carries it under that very name was made by create_cleanup_file: the
// name alone, the size, mode or owner can be any user's own file. Where the
// file system keeps no extended attributes, no file is marked.
bool marked_as_unfinished_copy(const std::string& name);
// The mark goes from the file under `name`, a copy that has taken its final
// name; no matter if there is none.
void clear_unfinished_mark(const std::string& name);

struct file_status;

enum class swap_outcome {
    swapped,      // the name holds the new file; the new file's name the old file
    put_back,     // what stood under the name was another file: it is there again
    other_moved,  // another file, which could not go back: it keeps the new file's name
    failed,       // nothing changed; the reason is in `error`
};
// Puts the calling thread's unfinished file `copy` under `name` by swapping
// the two names' files, and looks at what came out: when it is not
// `expected` (the file that was read), it goes back under the name. No
// signal comes between the swap and the look, so that the cleanup never
// removes another program's file that stood for a moment under the new
// file's name; after `swapped` the cleanup still removes `copy`, which now
// is the old file.
swap_outcome swap_in_unfinished_file(const std::string& copy, const std::string& name,
                                     const file_status& expected, int& error);

// The name of the new file that replaces `name`: the name with a suffix that
// only this process uses, ".flipPID-N"; a name too long to take the suffix is
// shortened first.
std::string unfinished_copy_name(const std::string& name, int attempt);

// A file of that form, as a process killed before its rename leaves it.
struct unfinished_copy {
    int owner = 0;         // the process that made it
    std::string original;  // the name it was to replace
};
// True when the name has that form.
bool read_unfinished_copy_name(std::string_view name, unfinished_copy& copy);

}  // namespace platform
