// POSIX file handles behind the system's file operations.
#include "platform/files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/own_file.h"
#include "platform/seam.h"

namespace platform {

namespace {

bool injected(seam_op op, int& error) {
    int fault = seam_fault(op);
    if (fault == 0) return false;
    error = fault;
    return true;
}

// A file without any write bit is read-only for every user, root too, as
// its owner meant it.
bool has_write_bit(mode_t mode) {
    return (mode & 0222) != 0;
}

int open_name(const std::string& name, int flags, mode_t mode, int& error) {
    int fd;
    do fd = ::open(name.c_str(), flags, mode);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) error = errno;
    return fd;
}

}  // namespace

int open_for_reading(const std::string& name, int& error) {
    int fd = open_name(name, O_RDONLY | O_CLOEXEC, 0, error);
    if (fd >= 0) seam_pause_after_open_for_reading();
    return fd;
}

int open_for_reading_no_follow(const std::string& name, int& error) {
    int fd = open_name(name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0, error);
    // Reads of a regular file never block anyway; a FIFO is read as it would be.
    if (fd < 0) return fd;
    // Of the status flags only O_NONBLOCK was set: clearing them all clears it.
    ::fcntl(fd, F_SETFL, 0);
    seam_pause_after_open_for_reading();
    return fd;
}

int open_for_rewriting(const std::string& name, file_status& status, int& error) {
    if (injected(seam_op::open, error)) return -1;
    int fd = open_name(name, O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0, error);
    if (fd < 0) return fd;
    bool looked = status_of_handle(fd, status, error);
    if (!looked || !has_write_bit(status.mode)) {
        if (looked) error = EACCES;
        ::close(fd);
        return -1;
    }
    journal_open(name, fd, false);
    return fd;
}

bool truncate_handle(int handle, std::int64_t length, int& error) {
    int result;
    do result = ::ftruncate(handle, static_cast<off_t>(length));
    while (result != 0 && errno == EINTR);
    if (result != 0) {
        error = errno;
        return false;
    }
    journal_truncate(handle, length);
    return true;
}

int create_file(const std::string& name, bool no_follow, int& error) {
    if (injected(seam_op::open, error)) return -1;
    int flags = O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC | (no_follow ? O_NOFOLLOW : 0);
    int fd = open_name(name, flags, 0666, error);
    if (fd >= 0) journal_open(name, fd, true);
    return fd;
}

int open_to_add(const std::string& name, bool no_follow, int& error) {
    if (injected(seam_op::open, error)) return -1;
    int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (no_follow ? O_NOFOLLOW : 0);
    int fd = open_name(name, flags, 0666, error);
    if (fd >= 0) journal_open(name, fd, false);
    return fd;
}

int create_private_file(const std::string& name, int& error) {
    if (injected(seam_op::open, error)) return -1;
    int fd = open_name(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600, error);
    if (fd >= 0) journal_open(name, fd, true);
    return fd;
}

int open_for_appending(const std::string& name, int& error) {
    if (injected(seam_op::open, error)) return -1;
    int fd = open_name(name, O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0, error);
    if (fd >= 0) journal_open(name, fd, false);
    return fd;
}

long read_bytes(int handle, void* buffer, std::size_t count, int& error) {
    if (injected(seam_op::read, error)) return -1;
    ssize_t n;
    do n = ::read(handle, buffer, count);
    while (n < 0 && errno == EINTR);
    if (n < 0) error = errno;
    return static_cast<long>(n);
}

bool seek_handle(int handle, std::int64_t offset, int& error) {
    if (::lseek(handle, static_cast<off_t>(offset), SEEK_SET) >= 0) return true;
    error = errno;
    return false;
}

long read_bytes_at(int handle, void* buffer, std::size_t count, std::int64_t offset, int& error) {
    if (injected(seam_op::read, error)) return -1;
    ssize_t n;
    do n = ::pread(handle, buffer, count, static_cast<off_t>(offset));
    while (n < 0 && errno == EINTR);
    if (n < 0) error = errno;
    return static_cast<long>(n);
}

bool write_bytes(int handle, const void* buffer, std::size_t count, int& error) {
    const char* p = static_cast<const char*>(buffer);
    int fault = seam_fault(seam_op::write);
    if (fault == seam_kill) {
        // Killed in the middle of the write.
        ssize_t ignored = ::write(handle, p, count / 2);
        (void)ignored;
        ::raise(SIGKILL);
    }
    if (fault != 0) {
        error = fault;
        return false;
    }
    while (count > 0) {
        ssize_t n = ::write(handle, p, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            return false;
        }
        journal_write(handle, p, static_cast<std::size_t>(n));
        p += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

bool overwrite_bytes(int handle, std::int64_t offset, const void* buffer, std::size_t count,
                     int& error) {
    int flags = ::fcntl(handle, F_GETFL);
    if (flags < 0 || ::fcntl(handle, F_SETFL, flags & ~O_APPEND) != 0) {
        error = errno;
        return false;
    }
    bool done =
        ::lseek(handle, static_cast<off_t>(offset), SEEK_SET) >= 0 || (error = errno, false);
    done = done && write_bytes(handle, buffer, count, error);
    ::lseek(handle, 0, SEEK_END);
    ::fcntl(handle, F_SETFL, flags);
    return done;
}

bool sync_file(int handle, int& error) {
    if (injected(seam_op::sync, error)) return false;
#ifndef RNBATCH_NO_SYNC
    int result;
    do result = ::fdatasync(handle);
    while (result != 0 && errno == EINTR);
    if (result != 0) {
        error = errno;
        return false;
    }
#endif
    journal_sync(handle);
    return true;
}

bool sync_directory(int& error) {
    if (injected(seam_op::sync, error)) return false;
#ifndef RNBATCH_NO_SYNC
    int fd = open_name(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0, error);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0;
    if (!ok) error = errno;
    ::close(fd);
    if (!ok) return false;
#endif
    journal_sync_directory();
    return true;
}

bool close_handle(int handle, int& error) {
    journal_close(handle);
    if (injected(seam_op::close, error)) {
        ::close(handle);
        return false;
    }
    // A close interrupted by a signal has still released the handle on Linux.
    if (::close(handle) != 0 && errno != EINTR) {
        error = errno;
        return false;
    }
    return true;
}

void release_read_handle(int handle) {
    ::close(handle);
}

bool rename_file(const std::string& from, const std::string& to, int& error) {
    if (injected(seam_op::rename, error)) return false;
    if (::rename(from.c_str(), to.c_str()) != 0) {
        error = errno;
        return false;
    }
    journal_rename(from, to);
    return true;
}

bool exchange_names(const std::string& a, const std::string& b, int& error) {
    if (injected(seam_op::rename, error)) return false;
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0) {
        error = errno == ENOSYS ? ENOTSUP : errno;
        return false;
    }
    journal_exchange(a, b);
    return true;
}

bool remove_file(const std::string& name, int& error) {
    if (::unlink(name.c_str()) != 0) {
        error = errno;
        return false;
    }
    journal_unlink(name);
    return true;
}

bool link_file(const std::string& from, const std::string& to, int& error) {
    if (seam_no_links()) {
        error = EPERM;
        return false;
    }
    if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) != 0) {
        error = errno;
        return false;
    }
    journal_link(from, to);
    return true;
}

void start_writeback(int handle) {
#ifndef RNBATCH_NO_SYNC
    ::sync_file_range(handle, 0, 0, SYNC_FILE_RANGE_WRITE);
#else
    (void)handle;
#endif
}

namespace {

entry_kind kind_from_mode(mode_t mode) {
    if (S_ISREG(mode)) return entry_kind::regular;
    if (S_ISDIR(mode)) return entry_kind::directory;
    if (S_ISCHR(mode)) return entry_kind::device;
    return entry_kind::other;
}

}  // namespace

entry_kind kind_of(const std::string& name) {
    struct stat st;
    if (::lstat(name.c_str(), &st) != 0) return entry_kind::missing;
    return kind_from_mode(st.st_mode);
}

bool is_symbolic_link(const std::string& name) {
    struct stat st;
    return ::lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::int64_t size_of(const std::string& name) {
    struct stat st;
    if (::stat(name.c_str(), &st) != 0) return -1;
    return static_cast<std::int64_t>(st.st_size);
}

entry_kind kind_of_target(const std::string& name) {
    struct stat st;
    if (::stat(name.c_str(), &st) != 0) return entry_kind::missing;
    return kind_from_mode(st.st_mode);
}

bool is_executable_file(const std::string& name) {
    struct stat st;
    return ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::faccessat(AT_FDCWD, name.c_str(), X_OK, AT_EACCESS) == 0;
}

bool lies_in_current_directory(const std::string& name) {
    char* resolved = ::realpath(name.c_str(), nullptr);
    if (!resolved) return true;
    std::string file(resolved);
    std::free(resolved);
    std::string directory = file.substr(0, std::max<std::size_t>(file.rfind('/'), 1));
    // Compared as files, not as texts: the current directory may have been
    // entered through a link or under another name.
    struct stat here, there;
    if (::stat(".", &here) != 0 || ::stat(directory.c_str(), &there) != 0) return true;
    return here.st_dev == there.st_dev && here.st_ino == there.st_ino;
}

bool may_write(const std::string& name) {
    struct stat st;
    if (::stat(name.c_str(), &st) != 0 || !has_write_bit(st.st_mode)) return false;
    return ::faccessat(AT_FDCWD, name.c_str(), W_OK, AT_EACCESS) == 0;
}

bool may_write(const std::string& name, const file_status& status) {
    if (!has_write_bit(status.mode)) return false;
    // For root a write bit is enough, and for the owner the owner's bits
    // decide, as the system's own check finds; only another user's access
    // (group, others, access lists) needs the system's check.
    static const uid_t user = ::geteuid();
    if (user == 0) return true;
    if (status.owner == user) return (status.mode & S_IWUSR) != 0;
    return ::faccessat(AT_FDCWD, name.c_str(), W_OK, AT_EACCESS) == 0;
}

// A read lease is granted only while nobody has the file open for writing;
// taken and given back at once, it answers the question. A writer that opens
// the file in the moment the lease is held breaks it, and the kernel tells the
// holder with SIGIO, whose default action ends the process; the lease is given
// back at once anyway, so that notice is ignored. Any other refusal than
// EAGAIN means the question could not be asked.
bool open_for_writing_elsewhere(int handle, int& error) {
    static const bool lease_breaks_ignored = [] {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        return ::sigaction(SIGIO, &ignore, nullptr) == 0;
    }();
    (void)lease_breaks_ignored;
    if (::fcntl(handle, F_SETLEASE, F_RDLCK) == 0) {
        ::fcntl(handle, F_SETLEASE, F_UNLCK);
        return false;
    }
    if (errno != EAGAIN) error = errno;
    return true;
}

namespace {

void take_status(const struct stat& st, file_status& status) {
    status.size = static_cast<std::int64_t>(st.st_size);
    status.mode = st.st_mode & 07777;
    status.owner = st.st_uid;
    status.group = st.st_gid;
    status.regular = S_ISREG(st.st_mode);
    status.device = static_cast<std::uint64_t>(st.st_dev);
    status.inode = static_cast<std::uint64_t>(st.st_ino);
    status.modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 +
                         static_cast<std::int64_t>(st.st_mtim.tv_nsec);
    status.links = static_cast<std::uint64_t>(st.st_nlink);
}

}  // namespace

bool status_of_handle(int handle, file_status& status, int& error) {
    struct stat st;
    if (::fstat(handle, &st) != 0) {
        error = errno;
        return false;
    }
    take_status(st, status);
    return true;
}

int open_for_reading_no_follow(const std::string& name, file_status& status, int& error) {
    int fd = open_name(name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0, error);
    if (fd < 0) return fd;
    // The status is the one after the pause, as a caller's own look would be.
    seam_pause_after_open_for_reading();
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        error = errno;
        ::close(fd);
        return -1;
    }
    take_status(st, status);
    // Reads of a regular file never block, whatever O_NONBLOCK says; what
    // else was swapped in under the name is read as it would be.
    if (!status.regular) ::fcntl(fd, F_SETFL, 0);
    return fd;
}

bool status_of_name(const std::string& name, file_status& status, int& error) {
    struct stat st;
    if (::lstat(name.c_str(), &st) != 0) {
        error = errno;
        return false;
    }
    take_status(st, status);
    return true;
}

bool copy_attributes(int handle, const file_status& status, int& error) {
    // Owner and group first: a change of owner clears the set-id bits, which
    // the mode then restores.
    if (::fchown(handle, status.owner, status.group) != 0 || ::fchmod(handle, status.mode) != 0) {
        error = errno;
        return false;
    }
    return true;
}

bool copy_modification_time(int handle, const file_status& status, int& error) {
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    // Floored, so that a time before 1970 keeps its nanoseconds in range.
    std::int64_t seconds = status.modified_ns / 1000000000;
    std::int64_t nanoseconds = status.modified_ns % 1000000000;
    if (nanoseconds < 0) {
        --seconds;
        nanoseconds += 1000000000;
    }
    times[1].tv_sec = static_cast<time_t>(seconds);
    times[1].tv_nsec = static_cast<long>(nanoseconds);
    if (::futimens(handle, times) != 0) {
        error = errno;
        return false;
    }
    return true;
}

std::size_t path_limit() {
    return PATH_MAX - 1;
}

std::string error_text(int error) {
    std::string own = own_file_error_text(error);
    if (!own.empty()) return own;
    return std::strerror(error);
}

}  // namespace platform
