// The running user and the access others have to the current directory.
#include "platform/user.h"

#include <sys/stat.h>
#include <unistd.h>

namespace platform {

// The program never changes its user, so the system is asked once.
unsigned running_user() {
    static const unsigned user = static_cast<unsigned>(::geteuid());
    return user;
}

directory_access current_directory_access() {
    directory_access access;
    struct stat st;
    if (::stat(".", &st) != 0) return access;
    // Group members may write as well as everyone may, and the owner of a
    // directory may always give itself the right to: either way it is not
    // the running user's alone.
    access.others_may_write =
        (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 || st.st_uid != running_user();
    access.sticky = (st.st_mode & S_ISVTX) != 0;
    access.owner = static_cast<unsigned>(st.st_uid);
    access.group = static_cast<unsigned>(st.st_gid);
    return access;
}

bool takes_as_own(unsigned owner) {
    if (owner == running_user()) return true;
    return running_user() == root_user && owner == current_directory_access().owner;
}

}  // namespace platform
