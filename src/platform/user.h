// Who runs the program, and who else may change the directory it works in:
// what the run needs to tell a file of its own from one another user put there.
#pragma once

namespace platform {

// The user the run acts as (its effective user id).
unsigned running_user();
constexpr unsigned root_user = 0;

// The current directory as others see it: whether a user other than the
// running one may create, rename or remove names in it (its group or everyone
// may write, or it is another user's), and whether it is sticky
// (only a file's owner, the directory's owner and root may rename or remove
// a name). False for both when it cannot be told. Its owner and group, ~0u
// when they cannot be told.
struct directory_access {
    bool others_may_write = false;
    bool sticky = false;
    unsigned owner = ~0u;
    unsigned group = ~0u;
};
directory_access current_directory_access();

// True when a file of `owner` in the current directory may be one of the
// run's own files (a log, the group list): the running user's, and for root
// also the directory owner's, who may replace any name there anyway (and to
// whom a run of root's gives the files it makes there).
bool takes_as_own(unsigned owner);

}  // namespace platform
