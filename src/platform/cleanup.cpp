// Signal handlers that remove an unfinished file before the process dies.
#include "platform/cleanup.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/files.h"

namespace platform {

namespace {

constexpr int cleanup_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGBUS};

char cleanup_name[4096];
const char* fault_text = "";
volatile sig_atomic_t cleanup_set = 0;

void say(const char* text) {
    ssize_t ignored = ::write(2, text, std::strlen(text));
    (void)ignored;
}

void on_signal(int sig) {
    if (sig == SIGBUS) say(fault_text);
    if (cleanup_set) ::unlink(cleanup_name);
    // Die of the same signal, so the parent sees why. For SIGBUS the faulting
    // access is made again on return and now ends the process.
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

void hold_signals(sigset_t& old) {
    sigset_t block;
    sigemptyset(&block);
    for (int sig : cleanup_signals) sigaddset(&block, sig);
    ::sigprocmask(SIG_BLOCK, &block, &old);
}

void release_signals(const sigset_t& old) {
    ::sigprocmask(SIG_SETMASK, &old, nullptr);
}

void name_file(const std::string& name) {
    if (name.empty() || name.size() >= sizeof cleanup_name) {
        cleanup_set = 0;
    } else {
        std::memcpy(cleanup_name, name.c_str(), name.size() + 1);
        cleanup_set = 1;
    }
}

}  // namespace

void install_cleanup_handlers(const char* fault_line) {
    fault_text = fault_line;
    struct sigaction sa = {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    for (int sig : cleanup_signals) {
        struct sigaction old = {};
        ::sigaction(sig, nullptr, &old);
        // nohup and a shell's background jobs ignore these on purpose.
        if (sig != SIGBUS && old.sa_handler == SIG_IGN) continue;
        ::sigaction(sig, &sa, nullptr);
    }
}

void set_cleanup_file(const std::string& name) {
    // Held while the name changes, so a handler never sees half a name.
    sigset_t old;
    hold_signals(old);
    name_file(name);
    release_signals(old);
}

int create_cleanup_file(const std::string& name, int& error) {
    sigset_t old;
    hold_signals(old);
    int handle = create_private_file(name, error);
    name_file(handle >= 0 ? name : std::string());
    release_signals(old);
    return handle;
}

namespace {

// The longest file name the system takes (one directory entry).
constexpr std::size_t name_limit = 255;
constexpr std::string_view copy_mark = ".flip";

// Decimal digits only, at least one, no leading zero but a lone 0.
bool is_number(std::string_view text) {
    if (text.empty() || (text.size() > 1 && text[0] == '0') || text.size() > 9) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

std::string unfinished_copy_name(const std::string& name, int attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".flip%d-%d", static_cast<int>(::getpid()), attempt);
    std::size_t keep = name_limit - std::strlen(suffix);
    return name.substr(0, keep) + suffix;
}

bool read_unfinished_copy_name(std::string_view name, unfinished_copy& copy) {
    std::size_t mark = name.rfind(copy_mark);
    if (mark == std::string_view::npos || mark == 0) return false;
    std::string_view rest = name.substr(mark + copy_mark.size());
    std::size_t dash = rest.find('-');
    if (dash == std::string_view::npos || !is_number(rest.substr(0, dash)) ||
        !is_number(rest.substr(dash + 1)))
        return false;
    copy.owner = std::atoi(std::string(rest.substr(0, dash)).c_str());
    copy.original = std::string(name.substr(0, mark));
    return copy.owner > 0;
}

}  // namespace platform
