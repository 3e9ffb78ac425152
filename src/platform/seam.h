// The test seam of the platform layer. In the release build every query here
// answers "no fault"; only the seam build (RNBATCH_SEAM) reads its settings from
// the environment:
//   RNBATCH_SEAM_FREE_SPACE=N   the free space reported, in bytes; "unknown":
//                               the system cannot tell
//   RNBATCH_SEAM_FAIL=OP:N:ERR  the N-th OP fails with ERR, where OP is one of
//                               write, open, close, rename, directory (the
//                               scan of the current directory) and ERR one of
//                               ENOSPC, EIO, EACCES
//   RNBATCH_SEAM_COUNT=FILE     at the end, the number of each OP is written
//                               to FILE ("write N" lines)
//   RNBATCH_SEAM_PAUSE=N:FIFO   right after the N-th file opened for reading,
//                               the program waits until it has read a byte
//                               from FIFO, so a test can change the directory
//                               at that moment
#pragma once

#include <cstdint>

namespace platform {

enum class seam_op { write, open, close, rename, directory };

// Counts one operation of the kind and gives the error it must fail with, or 0.
int seam_fault(seam_op op);
// The faked free space (-1: unknown), or -2 when there is none.
std::int64_t seam_free_space();
// Called after each file opened for reading; waits where the setting says.
void seam_pause_after_open_for_reading();

}  // namespace platform
