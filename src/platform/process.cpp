// POSIX process services: environ, getcwd/chdir, the program's own file,
// fork, exec and waitpid.
#include "platform/process.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace platform {

std::vector<std::string> environment_entries() {
    std::vector<std::string> entries;
    for (char** e = environ; e && *e; ++e) entries.emplace_back(*e);
    return entries;
}

std::string current_directory() {
    std::string buffer(4096, '\0');
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) return std::string();
        buffer.resize(buffer.size() * 2);
    }
    buffer.resize(std::char_traits<char>::length(buffer.c_str()));
    return buffer;
}

bool change_directory(const std::string& path, int& error) {
    if (::chdir(path.c_str()) != 0) {
        error = errno;
        return false;
    }
    return true;
}

std::string program_directory() {
    std::string buffer(4096, '\0');
    for (;;) {
        ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return std::string();
        if (static_cast<std::size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(n));
            break;
        }
        buffer.resize(buffer.size() * 2);
    }
    std::size_t slash = buffer.rfind('/');
    if (slash == std::string::npos || !buffer.starts_with('/')) return std::string();
    return slash == 0 ? std::string("/") : buffer.substr(0, slash);
}

namespace {

// posix_spawn would start a directory or a non-executable file only to fail
// in the child; telling those apart up front gives the real error. 0 when the
// file may be run.
int why_not_runnable(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return errno;
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (!S_ISREG(st.st_mode)) return EACCES;
    if (::access(path.c_str(), X_OK) != 0) return errno;
    return 0;
}

}  // namespace

int caller_gone_signal() {
    return SIGUSR1;
}

namespace {

// What the child does between the fork and the exec: only calls that are
// safe there, as the caller may have other threads. Every signal is held
// since before the fork, so no handler of the caller runs in the child.
// A failed exec writes its errno to `report`, which the exec closes.
[[noreturn]] void exec_child(const char* path, char* const* args, pid_t caller, bool shielded,
                             int report) {
    constexpr int break_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    // What the caller catches gets the default action before the signals
    // are let through; what it ignores stays ignored (nohup, a background
    // job), and a shielded program ignores a break as well.
    struct sigaction by_default = {}, ignore = {};
    by_default.sa_handler = SIG_DFL;
    ignore.sa_handler = SIG_IGN;
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction now = {};
        if (::sigaction(sig, nullptr, &now) != 0 || now.sa_handler == SIG_IGN ||
            now.sa_handler == SIG_DFL)
            continue;
        ::sigaction(sig, &by_default, nullptr);
    }
    if (shielded)
        for (int sig : break_signals) ::sigaction(sig, &ignore, nullptr);
    // The program ends when the caller ends, however it ends, even by a
    // SIGKILL: it would go on without it otherwise, holding the directory's
    // lock that the caller handed it. A caller gone before this is seen too.
    ::prctl(PR_SET_PDEATHSIG, caller_gone_signal());
    if (::getppid() != caller) ::_exit(127);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execv(path, args);
    int failed = errno;
    ssize_t ignored = ::write(report, &failed, sizeof failed);
    (void)ignored;
    ::_exit(127);
}

}  // namespace

bool run_and_wait(const std::string& path, const std::vector<std::string>& argv, int& exit_status,
                  int& error, bool shielded) {
    exit_status = 0;
    if (int refused = why_not_runnable(path)) {
        error = refused;
        return false;
    }

    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    // The caller's handlers stay in force meanwhile: a break is noted while
    // the program runs.
    // The exec closes the pipe's write end: the parent reads nothing then,
    // or the reason the program could not be started.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        error = errno;
        return false;
    }
    sigset_t all, before;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    pid_t caller = ::getpid();
    pid_t pid = ::fork();
    if (pid == 0) exec_child(path.c_str(), args.data(), caller, shielded, report[1]);
    int forked = errno;
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ::close(report[1]);
    if (pid < 0) {
        ::close(report[0]);
        error = forked;
        return false;
    }
    int failed = 0;
    ssize_t n;
    do n = ::read(report[0], &failed, sizeof failed);
    while (n < 0 && errno == EINTR);
    ::close(report[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (n == static_cast<ssize_t>(sizeof failed)) {
        error = failed;
        return false;
    }
    exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
}

void guard_standard_streams() {
    for (int std_fd = 0; std_fd <= 2; ++std_fd) {
        if (::fcntl(std_fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // open takes the lowest free number: std_fd, as the ones below are open.
        int null_fd = ::open("/dev/null", O_RDWR);
        if (null_fd >= 0 && null_fd != std_fd) ::close(null_fd);
    }
}

std::size_t argument_space() {
    constexpr std::size_t least = 128 * 1024, most = 6 * 1024 * 1024, wanted = 1024 * 1024;
    long asked = ::sysconf(_SC_ARG_MAX);
    std::size_t limit = asked > 0 ? static_cast<std::size_t>(asked) : least;
    limit = std::min(std::max(limit, least), most);
    std::size_t taken = 4096 + sizeof(char*);  // the program's path and the end of the lists
    for (char** e = environ; e && *e; ++e) taken += std::strlen(*e) + 1 + sizeof(char*);
    std::size_t space = limit > taken ? limit - taken : 0;
    return std::min(space, wanted);
}

int process_id() {
    return static_cast<int>(::getpid());
}

void ignore_broken_pipes() {
    ::signal(SIGPIPE, SIG_IGN);
}

bool process_exists(int pid) {
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

bool write_standard_output(std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void exit_process(int code) {
    std::exit(code);
}

}  // namespace platform
