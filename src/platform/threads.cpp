// A thread started with every signal blocked, through pthread_sigmask; the
// cores of the affinity mask.
#include "platform/threads.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <system_error>

#include "platform/seam.h"

namespace platform {

// The new thread inherits the mask in force while it is created.
bool start_thread_without_signals(std::thread& thread, std::function<void()> work) {
    sigset_t all, old;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &old);
    bool started = true;
    try {
        thread = std::thread(std::move(work));
    } catch (const std::system_error&) {
        started = false;
    }
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return started;
}

int usable_cores() {
    if (seam_fault_planned()) return 1;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    int count = CPU_COUNT(&set);
    return count > 0 ? count : 1;
}

}  // namespace platform
