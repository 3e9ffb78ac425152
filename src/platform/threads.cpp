// A thread started with every signal blocked, through pthread_sigmask; the
// cores of the affinity mask.
#include "platform/threads.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "platform/files.h"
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

int threads_for_files(const std::vector<std::string>& names, int threads,
                      std::string_view setting) {
    // From this many files on the files' number pays for the threads (a
    // directory of small files too), and their sizes are not looked at.
    constexpr std::size_t few_files = 64;
    constexpr std::int64_t least_bytes_per_thread = std::int64_t{1} << 20;
    std::size_t most = std::min(static_cast<std::size_t>(std::max(threads, 1)),
                                std::max<std::size_t>(names.size(), 1));
    if (most == 1 || names.size() >= few_files || std::getenv(std::string(setting).c_str()))
        return static_cast<int>(most);
    // Past enough bytes for every thread the sum stops, so that a sparse file
    // near 2^63 bytes cannot overflow it.
    const std::int64_t enough = least_bytes_per_thread * static_cast<std::int64_t>(most);
    std::int64_t bytes = 0;
    for (const std::string& name : names) {
        bytes += std::min(std::max<std::int64_t>(size_of(name), 0), enough);
        if (bytes >= enough) break;
    }
    return static_cast<int>(std::clamp<std::int64_t>(bytes / least_bytes_per_thread, 1,
                                                     static_cast<std::int64_t>(most)));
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
