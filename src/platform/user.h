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
// a name). False for both when it cannot be told.
struct directory_access {
    bool others_may_write = false;
    bool sticky = false;
};
directory_access current_directory_access();

}  // namespace platform
