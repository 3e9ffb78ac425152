// POSIX process services: environ, getcwd/chdir, the program's own file,
// posix_spawn and waitpid.
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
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

    // What the caller catches goes back to the default at the exec; a signal
    // that the run was started with ignored (nohup, a background job) stays
    // ignored for the program as well, so that it does not die where the run
    // lives on. The caller's handlers stay in force meanwhile: a break is noted
    // while the program runs.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);

    // A shielded program starts with the signals of a break ignored, which it
    // keeps; the caller ignores them only for the moment of the start.
    constexpr int break_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    constexpr int count = sizeof break_signals / sizeof break_signals[0];
    struct sigaction saved[count] = {};
    if (shielded) {
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        for (int i = 0; i < count; ++i) ::sigaction(break_signals[i], &ignore, &saved[i]);
    }
    pid_t pid;
    int result = ::posix_spawn(&pid, path.c_str(), nullptr, &attr, args.data(), environ);
    if (shielded)
        for (int i = 0; i < count; ++i) ::sigaction(break_signals[i], &saved[i], nullptr);
    posix_spawnattr_destroy(&attr);
    if (result == 0) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (result == 0) return true;
    error = result;
    return false;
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
