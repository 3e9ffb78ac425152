// The test seam of the platform layer. In the release build every query here
// answers "no fault"; only the seam build (RNBATCH_SEAM) reads its settings from
// the environment, at the start of the program:
//   RNBATCH_SEAM_FREE_SPACE=N   the free space reported, in bytes; "unknown":
//                               the system cannot tell
//   RNBATCH_SEAM_FAIL=OP:N:ERR  the N-th OP (N from 1) fails with ERR, where OP
//                               is one of read, write, open (for writing),
//                               close, rename, directory (the scan of the
//                               current directory), sync (of a file or of the
//                               directory) and ERR one of ENOSPC, EIO, EACCES:
//                               "read:3:EIO", or KILL: the process is killed
//                               there (SIGKILL), a write after half of its
//                               bytes
//   RNBATCH_SEAM_COUNT=FILE     at the end, the number of each OP is written
//                               to FILE ("write 12" lines)
//   RNBATCH_SEAM_PAUSE=N:FIFO   right after the N-th file opened for reading,
//                               the program waits until it has read a byte
//                               from FIFO (or the FIFO's writer is gone), so
//                               a test can change the directory at that
//                               moment; with "OP:N:FIFO" right before the
//                               N-th OP (one of those of RNBATCH_SEAM_FAIL),
//                               so a test can act while a file is half
//                               written or half read; with "key:N:FIFO"
//                               right before the N-th wait for a key, so a
//                               signal can come while the program is about
//                               to wait
//   RNBATCH_SEAM_PROGRESS=now   a progress line is shown at once and at every
//                               step, not after a second and a few times a
//                               second, so that a test sees each line
//   RNBATCH_SEAM_NO_LINKS=1     no file gets a second name (EPERM), as on a
//                               file system without hard links
//   RNBATCH_SEAM_JOURNAL=FILE   every operation that changes the disk is
//                               appended to FILE as it happens, one line each,
//                               so that the processes of a run (rnbatch and
//                               its FLIP.EXE runs) leave one record in order:
//                                 open NAME INODE truncate|keep
//                                 write INODE OFFSET HEX-BYTES
//                                 truncate INODE LENGTH
//                                 sync INODE
//                                 syncdir
//                                 close INODE
//                                 rename FROM TO
//                                 exchange A B   (the two names swap files)
//                                 unlink NAME
//                                 link FROM TO INODE
//                               (names are written with %XX for bytes that
//                               are not plain printable characters)
// A setting that does not have its form ends the program at its start with a
// message and exit code 2: a fault test with a mistyped setting would
// otherwise pass without any fault injected.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

enum class seam_op { read, write, open, close, rename, directory, sync };

// Counts one operation of the kind and gives the error it must fail with, or 0.
// For KILL, a write gets `seam_kill`; any other operation never returns.
int seam_fault(seam_op op);
constexpr int seam_kill = -1;
// The faked free space (-1: unknown), or -2 when there is none.
std::int64_t seam_free_space();
// True when progress lines must show every step, as RNBATCH_SEAM_PROGRESS asks.
bool seam_progress_at_once();
// True when links must fail, as RNBATCH_SEAM_NO_LINKS asks.
bool seam_no_links();
// True when RNBATCH_SEAM_FAIL plans a fault: its N-th operation must be the
// same in every run, so the program keeps its work on one thread.
bool seam_fault_planned();
// Called after each file opened for reading; waits where the setting says.
void seam_pause_after_open_for_reading();
// Called before each wait for a key on the terminal; waits where the setting
// says.
void seam_pause_before_key();

// The journal of disk changes; each call is made after its operation has
// succeeded (`close` before it, while the handle still names the file). An
// open that finds no file of the name has created one.
void journal_open(const std::string& name, int handle, bool truncating);
void journal_write(int handle, const void* bytes, std::size_t count);
void journal_truncate(int handle, std::int64_t length);
void journal_sync(int handle);
void journal_sync_directory();
void journal_close(int handle);
void journal_rename(const std::string& from, const std::string& to);
void journal_exchange(const std::string& a, const std::string& b);
void journal_unlink(const std::string& name);
void journal_link(const std::string& from, const std::string& to);

}  // namespace platform
