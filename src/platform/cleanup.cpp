// Signal handlers that remove the unfinished files before the process dies.
#include "platform/cleanup.h"

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/files.h"

namespace platform {

namespace {

// SIGUSR1 is caller_gone_signal(): the program rnbatch started ends with it.
constexpr int cleanup_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGBUS, SIGUSR1};

// Each thread that makes new files has a slot of its own for the name of its
// unfinished one. Two places for the name: a new name is written to the one
// the handler does not look at, and then one store of `current` (0: none, 1
// or 2: which place) switches over, so that a handler on the same thread sees
// a whole name or none without the signals being held. A handler on another
// thread waits while the slot is `busy`: a name is changing, or its file is
// being made.
struct cleanup_slot {
    char names[2][4096];
    std::atomic<int> current{0};
    std::atomic<int> busy{0};
};
constexpr int slot_count = 32;
cleanup_slot slots[slot_count];
std::atomic<int> slots_taken{0};
thread_local int own_slot = -1;
// Set by the handler: from then on no thread makes or names a file.
std::atomic<int> ending{0};
const char* fault_text = "";

void say(const char* text) {
    ssize_t ignored = ::write(2, text, std::strlen(text));
    (void)ignored;
}

void on_signal(int sig) {
    if (sig == SIGBUS) say(fault_text);
    ending.store(1);
    int taken = std::min(slots_taken.load(), slot_count);
    for (int k = 0; k < taken; ++k) {
        cleanup_slot& slot = slots[k];
        // A file another thread is making is named once it exists; this
        // thread's own work waits for the handler.
        if (k != own_slot)
            while (slot.busy.load()) {
            }
        if (int current = slot.current.load()) ::unlink(slot.names[current - 1]);
    }
    // SIGQUIT is a way out as SIGTERM is, not a crash: its core file would
    // land among the news files, which the next run would take for one.
    if (sig == SIGQUIT) {
        struct rlimit none = {0, 0};
        ::setrlimit(RLIMIT_CORE, &none);
    }
    // Die of the same signal, so the parent sees why. For SIGBUS the faulting
    // access is made again on return and now ends the process.
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

// The slot of the calling thread; a thread beyond the slots has none, and
// its files are not removed by a signal.
cleanup_slot* slot_of_thread() {
    if (own_slot < 0) own_slot = slots_taken.fetch_add(1);
    return own_slot < slot_count ? &slots[own_slot] : nullptr;
}

// Marks the slot busy; once the handler has begun, the thread only waits for
// the end of the process, so that no file is made or named after the handler
// has looked.
void enter(cleanup_slot& slot) {
    slot.busy.store(1);
    if (!ending.load()) return;
    slot.busy.store(0);
    for (;;) ::pause();
}

void leave(cleanup_slot& slot) {
    slot.busy.store(0);
}

void name_in(cleanup_slot& slot, const std::string& name) {
    if (name.empty() || name.size() >= sizeof slot.names[0]) {
        slot.current.store(0);
        return;
    }
    int next = slot.current.load() == 1 ? 2 : 1;
    std::memcpy(slot.names[next - 1], name.c_str(), name.size() + 1);
    // The name is whole before the handler may look at it.
    slot.current.store(next);
}

void name_file(const std::string& name) {
    cleanup_slot* slot = slot_of_thread();
    if (!slot) return;
    enter(*slot);
    name_in(*slot, name);
    leave(*slot);
}

// The process's id, asked once: a new name is made for every file, on any
// thread. A child made by fork asks again.
std::atomic<int> cached_pid{0};

void forget_pid() {
    cached_pid.store(0, std::memory_order_relaxed);
}

int own_pid() {
    int pid = cached_pid.load(std::memory_order_relaxed);
    if (pid == 0) {
        static const bool forgotten_in_children =
            ::pthread_atfork(nullptr, nullptr, forget_pid) == 0;
        (void)forgotten_in_children;
        pid = static_cast<int>(::getpid());
        cached_pid.store(pid, std::memory_order_relaxed);
    }
    return pid;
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
    name_file(name);
}

namespace {

constexpr const char* copy_mark_attribute = "user.rnbatch.unfinished";

// The name without a directory part, as the copies of a directory are named.
std::string_view last_part(std::string_view name) {
    std::size_t slash = name.rfind('/');
    return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

void mark_copy(int handle, const std::string& name) {
    std::string_view own = last_part(name);
    ::fsetxattr(handle, copy_mark_attribute, own.data(), own.size(), 0);
}

}  // namespace

bool marked_as_unfinished_copy(const std::string& name) {
    std::string_view own = last_part(name);
    char value[256];
    ssize_t n = ::lgetxattr(name.c_str(), copy_mark_attribute, value, sizeof value);
    return n >= 0 && std::string_view(value, static_cast<std::size_t>(n)) == own;
}

void clear_unfinished_mark(const std::string& name) {
    ::lremovexattr(name.c_str(), copy_mark_attribute);
}

int create_cleanup_file(const std::string& name, int& error) {
    // Named before it is made, so that no signal finds the new file unnamed.
    // A handler that comes first removes nothing, or, when the create then
    // fails because the name is taken, a copy that a process of the same id
    // left unfinished: its original is whole.
    cleanup_slot* slot = slot_of_thread();
    if (slot) {
        enter(*slot);
        name_in(*slot, name);
    }
    int handle = create_private_file(name, error);
    if (handle >= 0) mark_copy(handle, name);
    if (slot) {
        if (handle < 0) name_in(*slot, std::string());
        leave(*slot);
    }
    return handle;
}

swap_outcome swap_in_unfinished_file(const std::string& copy, const std::string& name,
                                     const file_status& expected, int& error) {
    // This thread's own handler waits for the end of the swap as the
    // handler of another thread waits for the slot.
    sigset_t held, before;
    sigemptyset(&held);
    for (int sig : cleanup_signals) sigaddset(&held, sig);
    ::pthread_sigmask(SIG_BLOCK, &held, &before);
    cleanup_slot* slot = slot_of_thread();
    if (slot) enter(*slot);
    swap_outcome outcome = swap_outcome::failed;
    if (exchange_names(copy, name, error)) {
        file_status out;
        int ignored = 0;
        if (status_of_name(copy, out, ignored) && same_file(out, expected)) {
            outcome = swap_outcome::swapped;
        } else if (exchange_names(copy, name, error)) {
            outcome = swap_outcome::put_back;
        } else {
            outcome = swap_outcome::other_moved;
            if (slot) name_in(*slot, std::string());
        }
    }
    if (slot) leave(*slot);
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return outcome;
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
    std::snprintf(suffix, sizeof suffix, ".flip%d-%d", own_pid(), attempt);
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
