// A thread started with every signal blocked, through pthread_sigmask.
#include "platform/threads.h"

#include <pthread.h>
#include <signal.h>

#include <system_error>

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

}  // namespace platform
