// File handles: the stand-in for the DOS file services. Every open, read,
// write, close, rename and removal of the system goes through here, so that
// the test seam can make any one of them fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

struct file_status;

// A failed operation gives -1 (or false) and leaves the system's reason in
// `error`; a successful one leaves `error` alone.
int open_for_reading(const std::string& name, int& error);
// As open_for_reading, but a symbolic link under the name is refused, and a
// FIFO swapped in under it does not block the open.
int open_for_reading_no_follow(const std::string& name, int& error);
// Opens an existing file, not a symbolic link, to write at its end, leaving
// its content as it is until the caller empties it. A file without any write
// bit is refused (EACCES), also for root. Gives the file's status as the open
// found it.
int open_for_rewriting(const std::string& name, file_status& status, int& error);
// Empties the file, or cuts it to `length` bytes.
bool truncate_handle(int handle, std::int64_t length, int& error);
// Creates the file or empties an existing one, mode 0666 less the umask.
// With `no_follow`, a symbolic link under that name is refused. Writes go to
// the end of the file, so bytes another program appends meanwhile are never
// written over.
int create_file(const std::string& name, bool no_follow, int& error);
// Opens the file to write at its end, creating it when it is not there; with
// `no_follow`, a symbolic link under that name is refused.
int open_to_add(const std::string& name, bool no_follow, int& error);
// Creates a new file that must not exist yet, readable by the owner only.
int create_private_file(const std::string& name, int& error);
// Opens an existing file, not a symbolic link, to write at its end.
int open_for_appending(const std::string& name, int& error);
long read_bytes(int handle, void* buffer, std::size_t count, int& error);
// Moves the file position to `offset`, counted from the start.
bool seek_handle(int handle, std::int64_t offset, int& error);
// Reads at the given offset without moving the file position.
long read_bytes_at(int handle, void* buffer, std::size_t count, std::int64_t offset, int& error);
bool write_bytes(int handle, const void* buffer, std::size_t count, int& error);
// Writes the bytes over those at `offset` of a file whose writes go to its
// end (opened to add to); later writes go to its end again.
bool overwrite_bytes(int handle, std::int64_t offset, const void* buffer, std::size_t count,
                     int& error);
// Waits until the file's data, and what is needed to read it back, is on the
// disk, so that a power cut cannot take it away.
bool sync_file(int handle, int& error);
// The same for the entries of the current directory: names that were created,
// renamed or removed stay so after a power cut.
bool sync_directory(int& error);
bool close_handle(int handle, int& error);
// Closes a handle open for reading, whose close changes nothing on the disk
// and whose result does not matter; safe on another thread than the
// program's own, as the test seam neither fails nor records it.
void release_read_handle(int handle);
bool rename_file(const std::string& from, const std::string& to, int& error);
// Swaps the files of two names at once, both of which must exist: the one
// way to put a file under a name and still see what stood there before.
// EINVAL or ENOTSUP (EOPNOTSUPP) in `error` where the file system cannot.
bool exchange_names(const std::string& a, const std::string& b, int& error);
bool remove_file(const std::string& name, int& error);
// Gives the file named `from` (not what a symbolic link points at) the second
// name `to`, which must not exist yet.
bool link_file(const std::string& from, const std::string& to, int& error);
// Starts writing the file's changed data to the disk without waiting for it,
// so that a sync of many files later waits for all of them at once.
void start_writeback(int handle);

// `device` is a character device, such as the null device.
enum class entry_kind { missing, regular, directory, device, other };
// Looks at the name itself, not through a symbolic link.
entry_kind kind_of(const std::string& name);
// True when the name itself is a symbolic link (dangling or not).
bool is_symbolic_link(const std::string& name);
// The size of the named file (through links), or -1 when it cannot be told.
std::int64_t size_of(const std::string& name);
// Follows symbolic links, as opening the name would.
entry_kind kind_of_target(const std::string& name);
// True when the name (through links) is a regular file that this process may
// execute, as a shell's search for a command asks.
bool is_executable_file(const std::string& name);
// True when the file, with every symbolic link resolved, lies in the current
// directory itself, or when that cannot be told.
bool lies_in_current_directory(const std::string& name);
// True when this process may write the named file itself, by its effective
// user and groups; never when the file has no write bit at all.
bool may_write(const std::string& name);
// True when another program holds the open file open for writing, and also
// where the system cannot tell (a file of another owner, a file system
// without leases): a writer that may be there is taken to be there. Then
// `error` says why it cannot tell; with a writer it is left alone.
bool open_for_writing_elsewhere(int handle, int& error);

struct file_status {
    std::int64_t size = 0;
    unsigned mode = 0;  // permission bits
    unsigned owner = 0;
    unsigned group = 0;
    bool regular = false;
    // Which file it is, and when its content last changed.
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t modified_ns = 0;
    // The names it has; 0 once the last is removed while it is open.
    std::uint64_t links = 0;
};
bool status_of_handle(int handle, file_status& status, int& error);
// open_for_reading_no_follow and status_of_handle in one: the status of the
// file opened, which is left closed on a failure of either.
int open_for_reading_no_follow(const std::string& name, file_status& status, int& error);
// The status of the name itself, not of what a symbolic link points at.
bool status_of_name(const std::string& name, file_status& status, int& error);
inline bool same_file(const file_status& a, const file_status& b) {
    return a.device == b.device && a.inode == b.inode;
}
// The same file, and neither its size nor its modification time has changed.
inline bool same_unchanged_file(const file_status& a, const file_status& b) {
    return same_file(a, b) && a.size == b.size && a.modified_ns == b.modified_ns;
}
// Gives the file the owner, group and permissions of `status`; false when
// any of them cannot be given (only a privileged user may give a file to
// another owner or to a group it is not in).
bool copy_attributes(int handle, const file_status& status, int& error);
// Gives the file the modification time of `status`.
bool copy_modification_time(int handle, const file_status& status, int& error);
// may_write, with the status of the file under that name taken already. A
// file system mounted read-only is left to the writes that follow to find.
bool may_write(const std::string& name, const file_status& status);

std::string error_text(int error);

// The longest path the system takes, in bytes.
std::size_t path_limit();

}  // namespace platform
