// Threads that leave the signals to the threads that were there before them:
// a handler that must act alone (FLIP.EXE's removal of its unfinished files)
// then runs where it expects to; how many cores the process may use; and
// the pause of a thread that waits for another.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace platform {

// Starts `work` on a new thread with every signal blocked. False when no
// thread could be started.
bool start_thread_without_signals(std::thread& thread, std::function<void()> work);

// The number of processors this process may run on (its affinity mask, as
// taskset or a container's limit sets it), at least 1; in the test seam's
// build 1 while a fault is planned at the N-th operation.
int usable_cores();

// The number of threads the environment setting `name` asks for: digits
// only, a number past 1000 taken as 1000; 0 when it holds anything else
// (no number from 1 on), `text` then saying what; usable_cores() when it is
// not set. Where it stands twice, the last counts.
int thread_count_setting(std::string_view name, std::string& text);

// Up to `threads` for work on the named files, no more than there are files.
// A thread costs more to start and to wake than a small file takes: a few
// files get one thread for every MiB of them, one at least, unless the
// environment setting `setting` gave the number of threads.
int threads_for_files(const std::vector<std::string>& names, int threads, std::string_view setting);

// A moment's pause in a loop that waits for another thread, which tells the
// processor so (and leaves the core's other half the room).
inline void pause_briefly() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

}  // namespace platform
