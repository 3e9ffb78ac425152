// open(2) with O_EXCL, O_NOFOLLOW and O_NONBLOCK, and fstat(2) before any
// byte is written.
#include "platform/own_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/seam.h"
#include "platform/user.h"

namespace platform {

namespace {

int open_flags(int flags, mode_t mode, const std::string& name, int& error) {
    if ((flags & O_RDWR) == 0) flags |= O_WRONLY;
    int fd;
    do fd = ::open(name.c_str(), flags | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) error = errno;
    return fd;
}

// Why the open file may not be written as one of the run's own, or 0.
int refusal(int fd, bool device_allowed, bool directory_owners) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return errno;
    if (device_allowed && S_ISCHR(st.st_mode)) return 0;
    if (!S_ISREG(st.st_mode)) return not_a_plain_file_error;
    unsigned owner = static_cast<unsigned>(st.st_uid);
    if (owner != running_user() && !(directory_owners && takes_as_own(owner)))
        return other_users_file_error;
    // Lines written under one name would stand under the other too, which
    // may be anywhere on the file system and readable by anyone.
    if (st.st_nlink > 1) return more_names_error;
    return 0;
}

}  // namespace

int open_own_file(const std::string& name, bool keep, bool device_allowed, int& error,
                  bool read_back, bool directory_owners) {
    if (int fault = seam_fault(seam_op::open)) {
        error = fault;
        return -1;
    }
    int access = read_back ? O_RDWR : 0;
    int fd = open_flags(access | O_CREAT | O_EXCL, 0600, name, error);
    if (fd >= 0) {
        journal_open(name, fd, true);
        return fd;
    }
    if (error != EEXIST) return -1;
    fd = open_flags(access, 0, name, error);
    // A FIFO that nobody reads refuses a write-only open without blocking; a
    // read-write one opens, and is refused below as no plain file.
    if (fd < 0) {
        if (error == ENXIO) error = not_a_plain_file_error;
        if (error == ELOOP) error = symbolic_link_error;
        return -1;
    }
    if (int why = refusal(fd, device_allowed, directory_owners)) {
        ::close(fd);
        error = why;
        return -1;
    }
    if (!keep && ::ftruncate(fd, 0) != 0 && errno != EINVAL) {
        error = errno;
        ::close(fd);
        return -1;
    }
    journal_open(name, fd, !keep);
    return fd;
}

int create_own_file(const std::string& name, int& error) {
    if (int fault = seam_fault(seam_op::open)) {
        error = fault;
        return -1;
    }
    int fd = open_flags(O_CREAT | O_EXCL, 0600, name, error);
    if (fd >= 0) journal_open(name, fd, true);
    return fd;
}

int open_plain_for_reading(const std::string& name, file_status& status, int& error) {
    int fd;
    do fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    bool looked = status_of_handle(fd, status, error);
    if (!looked || !status.regular) {
        if (looked) error = not_a_plain_file_error;
        ::close(fd);
        return -1;
    }
    // Reads of a regular file never block; the flag goes for the reads.
    ::fcntl(fd, F_SETFL, 0);
    seam_pause_after_open_for_reading();
    return fd;
}

bool set_handle_mode(int handle, unsigned mode, int& error) {
    if (::fchmod(handle, static_cast<mode_t>(mode & 07777)) == 0) return true;
    error = errno;
    return false;
}

namespace {

// Opens the log or list under `name`, refuses it as the run refuses any file
// not its own, then gives it `owner` and `group` (unless `keep_owner`) and
// `mode`. Owner and group first: a change of owner clears the set-id bits.
bool settle_own_file(const std::string& name, bool keep_owner, unsigned owner, unsigned group,
                     unsigned mode, int& error) {
    int fd = open_flags(0, 0, name, error);
    if (fd < 0) return false;
    int why = refusal(fd, false, true);
    bool done = why == 0;
    if (done && !keep_owner && ::fchown(fd, owner, group) != 0) {
        error = errno;
        done = false;
    }
    done = done && set_handle_mode(fd, mode, error);
    if (why) error = why;
    ::close(fd);
    return done;
}

}  // namespace

bool set_own_file_mode(const std::string& name, unsigned mode, int& error) {
    return settle_own_file(name, true, 0, 0, mode, error);
}

bool give_own_file(const std::string& name, unsigned owner, unsigned group, unsigned mode,
                   int& error) {
    return settle_own_file(name, false, owner, group, mode, error);
}

unsigned creation_mask() {
    // Asking umask(2) sets it; another thread creating a file meanwhile would
    // get the wrong mask, which the system's status file avoids.
    if (FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned mask = 022;
        while (std::fgets(line, sizeof line, status))
            if (std::sscanf(line, "Umask: %o", &mask) == 1) break;
        std::fclose(status);
        return mask;
    }
    return 022;
}

std::string own_file_error_text(int error) {
    if (error == not_a_plain_file_error) return "it is not a plain file";
    if (error == other_users_file_error) return "it belongs to another user";
    if (error == symbolic_link_error) return "it is a symbolic link";
    if (error == more_names_error) return "it has another name as well (a hard link)";
    return std::string();
}

}  // namespace platform
