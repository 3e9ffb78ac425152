// Signal handlers that remove an unfinished file before the process dies.
#include "platform/cleanup.h"

#include <signal.h>
#include <unistd.h>

#include <cstring>

namespace platform {

namespace {

char cleanup_name[4096];
volatile sig_atomic_t cleanup_set = 0;

void on_signal(int sig) {
    if (cleanup_set) ::unlink(cleanup_name);
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

}  // namespace

void install_cleanup_handlers() {
    struct sigaction sa = {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &sa, nullptr);
}

void set_cleanup_file(const std::string& name) {
    // Block the signals while the name changes, so a handler never sees half
    // a name.
    sigset_t block, old;
    sigemptyset(&block);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&block, sig);
    ::sigprocmask(SIG_BLOCK, &block, &old);
    if (name.empty() || name.size() >= sizeof cleanup_name) {
        cleanup_set = 0;
    } else {
        std::memcpy(cleanup_name, name.c_str(), name.size() + 1);
        cleanup_set = 1;
    }
    ::sigprocmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace platform
