// A thread started with every signal blocked, through pthread_sigmask; the
// cores of the affinity mask.
#include "platform/threads.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <system_error>

#include "platform/process.h"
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

int thread_count_setting(std::string_view name, std::string& text) {
    int threads = usable_cores();
    for (const std::string& entry : environment_entries()) {
        if (entry.size() <= name.size() || !entry.starts_with(name) || entry[name.size()] != '=')
            continue;
        std::string_view value = std::string_view(entry).substr(name.size() + 1);
        text = std::string(value);
        long n = 0;
        for (char c : value) {
            if (c < '0' || c > '9') {
                n = 0;
                break;
            }
            n = std::min(n * 10 + (c - '0'), 1000L);
        }
        threads = static_cast<int>(n);
    }
    return threads;
}

}  // namespace platform
