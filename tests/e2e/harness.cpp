// The pseudo-terminal and the no-terminal runners of the end-to-end tests.
#include "e2e/harness.h"

#include "scratch.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

// Starts the programs under test as child processes, either on a pseudo-terminal or with pipes and
// no terminal, and gathers their output and how they ended. Both ways build an exec_plan before
// the fork, and the child then runs exec_child, which uses only that plan and a spawn_setup. On
// the pipe side, spawn starts the child, collect drains its output and wait_for_exit reaps it;
// pty_session does the same work through pump and finish. A run that overstays its timeout is
// killed and reported as -1000. The rest prepares program copies and a controlled PATH, and
// converts text to the forms the tests compare.
extern char** environ;

namespace e2e {

namespace {

// A path without a slash comes back whole, since rfind then gives npos and substr takes
// everything.
std::string dir_of(const std::string& file) {
    return file.substr(0, file.rfind('/'));
}

// Built in layers, where the order decides who wins: the inherited variables, then the fixed PATH,
// then the test case's own settings. Because opts.env comes last, a test can replace even PATH or
// set an RNBATCH_SEAM_ variable that was just removed.
std::vector<std::string> child_environment(const options& opts) {
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        std::size_t eq = entry.find('=');
        if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    if (opts.bare_env) std::erase_if(vars, [](const auto& v) { return v.first != "PATH"; });
    // Set after the bare_env filter, so the inherited PATH never reaches the child: the chosen
    // FLIP.EXE directory comes first, then the links made by system_tools.
    vars["PATH"] = flip_directory() + ":" + system_tools();
    // The seam build's settings come from the test case alone.
    std::erase_if(vars, [](const auto& v) { return v.first.starts_with("RNBATCH_SEAM_"); });
    for (const auto& [name, value] : opts.env) {
        // An empty value means "unset this variable", so a test cannot hand over a variable that
        // is set but empty.
        if (value.empty())
            vars.erase(name);
        else
            vars[name] = value;
    }
    std::vector<std::string> entries;
    for (const auto& [name, value] : vars) entries.push_back(name + "=" + value);
    return entries;
}

// What the child needs for its exec, made before the fork: a child of a
// process with other threads (a test's writer, say) may only make calls that
// are safe after a fork, and an allocation is not, as another thread may hold
// the allocator's lock at the moment of the fork.
struct exec_plan {
    // These strings own the bytes that args and vars point into, so they must not change once the
    // constructor has run.
    std::vector<std::string> argv, env;
    std::string cwd;
    // The arrays in the form execve wants, each closed by a null pointer.
    std::vector<char*> args, vars;
    exec_plan(const std::vector<std::string>& a, const options& opts)
        : argv(a), env(child_environment(opts)), cwd(opts.cwd) {
        for (std::string& s : argv) args.push_back(s.data());
        args.push_back(nullptr);
        for (std::string& s : env) vars.push_back(s.data());
        vars.push_back(nullptr);
    }
    // A copy would hold pointers into the strings of the object it was copied from, so copying is
    // ruled out.
    exec_plan(const exec_plan&) = delete;
    exec_plan& operator=(const exec_plan&) = delete;
};

// In the child, before the exec: the setup, with calls that are safe after a
// fork alone (setgroups and setrlimit are bare system calls on Linux).
void apply_setup(const spawn_setup& setup) {
    // Done first, so that the descriptors, limits and user change below already belong to the new
    // session. Any step that fails ends the child with 125, which tells a failed setup from 126
    // (working directory) and 127 (exec).
    if (setup.new_session) ::setsid();
    const int targets[] = {setup.in, setup.out, setup.err};
    for (int fd = 0; fd < 3; ++fd) {
        // A negative target leaves the inherited descriptor in place.
        if (targets[fd] < 0) continue;
        // dup2 onto itself keeps the close-on-exec flag.
        if (targets[fd] == fd ? ::fcntl(fd, F_SETFD, 0) != 0 : ::dup2(targets[fd], fd) != fd)
            ::_exit(125);
    }
    if (setup.limit_resource >= 0) {
        struct rlimit limit = {setup.limit, setup.limit};
        if (::setrlimit(setup.limit_resource, &limit) != 0) ::_exit(125);
    }
    // The groups and the group ID go before the user ID: once setuid has given up root, the
    // process may no longer change them.
    if (setup.gid >= 0 &&
        (::setgroups(setup.groups.size(), setup.groups.data()) != 0 || ::setgid(setup.gid) != 0))
        ::_exit(125);
    if (setup.uid >= 0 && ::setuid(setup.uid) != 0) ::_exit(125);
}

// In the child: setup, working directory, signals, exec. Never returns.
[[noreturn]] void exec_child(const exec_plan& plan, const spawn_setup& setup) {
    apply_setup(setup);
    // Entered after the user change, so the directory must be reachable for the user the program
    // runs as. A relative program path is also resolved from here, and execve does not search
    // PATH.
    if (!plan.cwd.empty() && ::chdir(plan.cwd.c_str()) != 0) ::_exit(126);
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGPIPE, SIG_DFL);
    for (int sig : setup.default_signals) ::signal(sig, SIG_DFL);
    // Applied after the defaults, so a signal named in both lists ends up ignored. An ignored
    // signal stays ignored across the exec, whereas a handler would be reset.
    for (int sig : setup.ignored_signals) ::signal(sig, SIG_IGN);
    ::execve(plan.args[0], plan.args.data(), plan.vars.data());
    ::_exit(127);
}

// One number for both kinds of end: an exit code stays 0 to 255 and a signal becomes negative, so
// a child ended by SIGKILL gives -9. The value -1000 lies outside both ranges.
int decode_status(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return -WTERMSIG(status);
    return -1000;
}

}  // namespace

std::string rnbatch_binary() {
    return RNBATCH_BIN;
}
std::string rnbatch_seam_binary() {
    return RNBATCH_SEAM_BIN;
}
std::string flip_binary() {
    return FLIP_BIN;
}
std::string flip_seam_binary() {
    return FLIP_SEAM_BIN;
}
std::string flip_directory() {
    return dir_of(FLIP_BIN);
}

std::string lone_rnbatch_binary() {
    // One copy for the test process; a link would not do, since the program
    // finds its own directory through the resolved file.
    // In a bin/ of its own, so that the helper directory it also looks in,
    // ../libexec/rnbatch/, is one that nothing else makes.
    static const temp_dir lone;
    // The initializer of a function's static runs once, so later calls return the path of the same
    // copy.
    static const std::string copy = [] {
        ::mkdir(lone.file("bin").c_str(), 0755);
        std::string path = lone.file("bin/rnbatch");
        std::filesystem::copy_file(RNBATCH_BIN, path);
        ::chmod(path.c_str(), 0755);
        return path;
    }();
    return copy;
}

namespace {

void copy_program(const std::string& from, const std::string& to) {
    std::filesystem::copy_file(from, to);
    ::chmod(to.c_str(), 0755);
}

}  // namespace

// Puts both programs side by side in one directory with mode 0755, so that a child running as
// another user can enter it and execute them.
std::string reachable_rnbatch_binary() {
    static const temp_dir tree;
    static const std::string copy = [] {
        ::chmod(tree.path.c_str(), 0755);
        copy_program(FLIP_BIN, tree.file("FLIP.EXE"));
        copy_program(RNBATCH_BIN, tree.file("rnbatch"));
        return tree.file("rnbatch");
    }();
    return copy;
}

// One directory of links to everything in /usr/bin and /bin except the programs under test. With
// it on the PATH, an installed rnbatch or FLIP.EXE cannot stand in for the one a test means to
// run.
std::string system_tools() {
    static const temp_dir tools;
    static const bool made = [] {
        ::chmod(tools.path.c_str(), 0755);
        for (const char* system_directory : {"/usr/bin", "/bin"}) {
            for (const std::string& name : scratch::entries(system_directory)) {
                if (name == "rnbatch" || name == "FLIP.EXE") continue;
                // Of two programs of one name the first stays, as on a PATH.
                std::string target = std::string(system_directory) + "/" + name;
                if (::symlink(target.c_str(), tools.file(name).c_str()) != 0 && errno != EEXIST)
                    throw std::runtime_error("cannot link " + target);
            }
        }
        return true;
    }();
    (void)made;
    return tools.path;
}

// Tries openpty once and keeps the answer for the life of the process.
bool pseudo_terminal_available() {
    static const bool available = [] {
        int master = -1, slave = -1;
        if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return false;
        ::close(master);
        ::close(slave);
        return true;
    }();
    return available;
}

// Waits until the child opens the FIFO for reading. A nonblocking open for writing fails with
// ENXIO as long as there is no reader, so the first success means the child has arrived there. The
// caller owns the descriptor; -1 means another error, or that the child ended first.
int open_when_paused(const std::string& fifo, pid_t pid) {
    for (;;) {
        int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (w >= 0 || errno != ENXIO) return w;
        // Looked at without taking its exit status, which the caller waits for.
        siginfo_t ended = {};
        // With WNOHANG, waitid also returns 0 when nothing has ended, and si_pid then stays 0;
        // only a nonzero si_pid means the child is gone.
        if (::waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOHANG | WNOWAIT) != 0 ||
            ended.si_pid != 0)
            return -1;
        ::usleep(1000);
    }
}

// Tells whether the kernel reveals an open writer of this file. A read lease is refused with
// EAGAIN while someone has the file open for writing, so the answer is only meaningful while the
// caller holds such a descriptor. A lease that is granted ends with the close of the probe.
bool writer_can_be_told(const std::string& file) {
    int probe = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (probe < 0) return false;
    bool tells = ::fcntl(probe, F_SETLEASE, F_RDLCK) != 0 && errno == EAGAIN;
    ::close(probe);
    return tells;
}

pty_session::pty_session(const std::vector<std::string>& argv, const options& opts,
                         unsigned short columns) {
    // Made before forkpty for the reason given at exec_plan.
    exec_plan plan(argv, opts);
    // Left at its defaults, since forkpty itself makes the session and puts descriptors 0 to 2 on
    // the terminal.
    const spawn_setup setup;
    struct winsize size = {};
    size.ws_row = 24;
    size.ws_col = columns;
    pid = ::forkpty(&master, nullptr, nullptr, &size);
    if (pid < 0) throw std::runtime_error("forkpty failed");
    if (pid == 0) exec_child(plan, setup);
}

pty_session::~pty_session() {
    // Only a child that finish has not reaped is killed; after the reaping, its process number may
    // belong to another process.
    if (!done && pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    if (master >= 0) ::close(master);
}

// Waits up to timeout_ms and then takes at most one read of 4096 bytes, so callers loop. Once the
// program's side is closed the read fails or gives nothing, and shown stays as it is.
void pty_session::pump(int timeout_ms) {
    struct pollfd p = {master, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return;
    char buffer[4096];
    ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n > 0) shown.append(buffer, static_cast<std::size_t>(n));
}

// A write may take only part of the keys, so the loop goes on from where it stopped. On an error
// other than EINTR the remaining keys are dropped without a report.
void pty_session::send(const std::string& keys) {
    std::size_t done_bytes = 0;
    while (done_bytes < keys.size()) {
        ssize_t n = ::write(master, keys.data() + done_bytes, keys.size() - done_bytes);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        done_bytes += static_cast<std::size_t>(n);
    }
}

// Searches everything shown since the start, so a text that appeared earlier matches at once. The
// search runs on the raw output, where a line end may be CR LF, unlike in text().
bool pty_session::wait_for(const std::string& wanted, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (shown.find(wanted) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        pump(20);
    }
    return true;
}

void pty_session::interrupt() {
    // As the terminal does for Ctrl-C: the signal goes to the foreground
    // process group of the terminal.
    pid_t group = ::tcgetpgrp(master);
    ::kill(group > 0 ? -group : pid, SIGINT);
}

int pty_session::finish(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done) {
        // Keeps reading while it waits: a program whose output nobody takes would block once the
        // terminal's buffer is full, and never end.
        pump(20);
        int st;
        pid_t r = ::waitpid(pid, &st, WNOHANG);
        if (r == pid) {
            done = true;
            status = st;
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            done = true;
            return -1000;
        }
    }
    // What the program wrote just before its end.
    for (int i = 0; i < 5; ++i) pump(10);
    return decode_status(status);
}

// Drops every CR, also one that stands alone, whereas lf_only drops just those directly before an
// LF.
std::string pty_session::text() const {
    std::string t;
    for (char c : shown)
        if (c != '\r') t += c;
    return t;
}

// Close-on-exec keeps these ends out of the started programs; the copies that dup2 makes on 0 to 2
// do not carry the flag. A stray write end in a child would keep the reader from seeing the end of
// the data.
void open_pipe(int ends[2]) {
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
}

// One shared descriptor for the whole process; callers must not close it.
int dev_null() {
    static const int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("/dev/null");
    return fd;
}

// Returns once the child has got through its setup and its exec, or has ended. A failure there
// shows only in the exit code: 125, 126 or 127.
pid_t spawn(const std::vector<std::string>& argv, const options& opts, const spawn_setup& setup) {
    exec_plan plan(argv, opts);
    // Closed by the exec (or the child's end): then the program runs, and
    // a signal sent to its new group finds the group.
    int started[2];
    open_pipe(started);
    pid_t pid = ::fork();
    if (pid == 0) exec_child(plan, setup);
    ::close(started[1]);
    if (pid < 0) {
        ::close(started[0]);
        throw std::runtime_error("fork failed");
    }
    char ignored;
    // Nothing is ever written to this pipe: the read returns 0 when the last write end closes. The
    // parent's own write end had to be closed first, or this would wait forever.
    while (::read(started[0], &ignored, 1) < 0 && errno == EINTR) {
    }
    ::close(started[0]);
    return pid;
}

namespace {

// A descriptor that is ready once the process has ended, or -1 where the
// kernel gives none.
int exit_watch(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

}  // namespace

// Reaps the child, so it may be called once for each process. After the kill the loop goes on
// until wait4 has collected the child, and the result is then -1000 rather than -9. The same value
// stands for a wait4 that fails, as for a process that is no child.
int wait_for_exit(pid_t pid, std::chrono::milliseconds timeout, struct rusage* usage) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    int watch = exit_watch(pid);
    bool killed = false;
    int status = 0;
    while (true) {
        pid_t r = ::wait4(pid, &status, WNOHANG, usage);
        if (r == pid) break;
        if (r < 0 && errno != EINTR) {
            status = -1;
            break;
        }
        if (!killed && std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            killed = true;
        }
        // Woken at the end itself where the kernel can tell it; else a
        // look every millisecond.
        struct pollfd p = {watch, POLLIN, 0};
        // The 50 ms bound lets the deadline be checked even if the process does not end.
        if (watch < 0 || ::poll(&p, 1, 50) < 0) ::usleep(1000);
    }
    if (watch >= 0) ::close(watch);
    if (killed) return -1000;
    return status < 0 ? -1000 : decode_status(status);
}

// Output and errors share one pipe, which keeps them in the order they were written. The caller
// owns the read end in console; the session and descriptors in the given setup are overwritten.
pid_t spawn_with_console(const std::vector<std::string>& argv, const options& opts,
                         spawn_setup setup, int& console) {
    int ends[2];
    open_pipe(ends);
    setup.new_session = true;
    setup.in = dev_null();
    setup.out = setup.err = ends[1];
    pid_t pid = spawn(argv, opts, setup);
    ::close(ends[1]);
    console = ends[0];
    return pid;
}

// Reads both streams together, as a child blocked on one full pipe would never finish the other.
// Takes over the descriptors and closes each at its end; -1 marks a stream that is not wanted,
// which poll skips.
result collect(pid_t pid, int out_fd, int err_fd, std::chrono::milliseconds timeout) {
    result r;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    struct pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    int open_count = (out_fd >= 0) + (err_fd >= 0);
    bool killed = false;
    while (open_count > 0) {
        if (!killed && std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            killed = true;
        }
        if (::poll(fds, 2, 50) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[4096];
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                (i == 0 ? r.out : r.err).append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Both streams may close before the process ends, so it gets what is left of the time. The
    // bound at 0 covers a deadline that has already passed.
    r.exit_code = wait_for_exit(pid, std::max(left, std::chrono::milliseconds(0)));
    // If the kill came in the loop above, wait_for_exit would only report the signal as -9.
    if (killed) r.exit_code = -1000;
    return r;
}

result run_without_terminal(const std::vector<std::string>& argv, const options& opts,
                            const std::string& input, std::chrono::milliseconds timeout) {
    int in_pipe[2], out_pipe[2], err_pipe[2];
    open_pipe(in_pipe);
    open_pipe(out_pipe);
    open_pipe(err_pipe);
    spawn_setup setup;
    setup.new_session = true;  // no controlling terminal: /dev/tty cannot be opened
    setup.in = in_pipe[0];
    setup.out = out_pipe[1];
    // With errors_on_output nobody but this process holds the write end of err_pipe; closing it
    // below gives collect an immediate end there, and r.err stays empty.
    setup.err = opts.errors_on_output ? out_pipe[1] : err_pipe[1];
    pid_t pid = spawn(argv, opts, setup);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    // Input goes in on a thread of its own: if it is larger than the pipe holds, writing it here
    // would block while the child in turn waits for its output to be read. SIGPIPE is ignored for
    // the whole process, so a child that ends without reading makes the write fail instead of
    // ending the tests. Closing the pipe gives the child its end of input.
    std::thread feeder([&] {
        std::size_t done_bytes = 0;
        ::signal(SIGPIPE, SIG_IGN);
        while (done_bytes < input.size()) {
            ssize_t n = ::write(in_pipe[1], input.data() + done_bytes, input.size() - done_bytes);
            if (n <= 0) break;
            done_bytes += static_cast<std::size_t>(n);
        }
        ::close(in_pipe[1]);
    });
    result r = collect(pid, out_pipe[0], err_pipe[0], timeout);
    feeder.join();
    return r;
}

// Takes over the descriptor and closes it. A read error other than EINTR ends the text just as the
// end of the data does.
std::string read_to_end(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return text;
}

// Removes one CR per LF: "a\r\r\nb" becomes "a\r\nb", and a CR elsewhere stays.
std::string lf_only(const std::string& text) {
    std::string t;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        t += text[i];
    }
    return t;
}

// Expects text with bare LF line ends: an existing "\r\n" would become "\r\r\n". For mixed text,
// flip_mb_form is the one that leaves finished line ends alone.
std::string cr_before_each_lf(const std::string& lf_text) {
    std::string out;
    for (char c : lf_text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// Adds a CR only where the LF has none, so "a\nb\r\n" becomes "a\r\nb\r\n" and a second pass
// changes nothing.
std::string flip_mb_form(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
        out += text[i];
    }
    return out;
}

namespace {

// The length of the valid UTF-8 sequence of two to four bytes at `at`, or 0.
std::size_t utf8_length(const std::string& s, std::size_t at) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char c = byte(at);
    // The lead byte fixes the length. C0 and C1 could only begin overlong forms and F5 upwards
    // lies past the last code point, so they give 0, as does a continuation byte on its own.
    std::size_t n = c >= 0xC2 && c <= 0xDF   ? 2
                    : c >= 0xE0 && c <= 0xEF ? 3
                    : c >= 0xF0 && c <= 0xF4 ? 4
                                             : 0;
    // Checked before the later bytes are read, so a sequence cut off by the end of the string
    // counts as invalid.
    if (n == 0 || at + n > s.size()) return 0;
    for (std::size_t i = 1; i < n; ++i)
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
    unsigned char d = byte(at + 1);
    // Overlong forms, the surrogates and what lies past U+10FFFF.
    if ((c == 0xE0 && d < 0xA0) || (c == 0xED && d > 0x9F) || (c == 0xF0 && d < 0x90) ||
        (c == 0xF4 && d > 0x8F))
        return 0;
    return n;
}

std::string octal(unsigned char c) {
    char text[8];
    std::snprintf(text, sizeof text, "\\%03o", c);
    return text;
}

}  // namespace

// Control characters and bytes that are not valid UTF-8 appear as octal escapes, while valid text
// passes unchanged: a newline becomes \012 and the C1 control C2 85 becomes \302\205.
std::string shown_name(const std::string& name) {
    std::string shown;
    for (std::size_t i = 0; i < name.size();) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        std::size_t n = c < 0x80 ? 1 : utf8_length(name, i);
        bool c1 = n == 2 && c == 0xC2 && static_cast<unsigned char>(name[i + 1]) < 0xA0;
        if (c < 32 || c == 127 || n == 0 || c1) {
            for (std::size_t j = 0; j < (c1 ? 2 : 1); ++j)
                shown += octal(static_cast<unsigned char>(name[i + j]));
            // After an invalid byte it moves on by one only, so a valid character right behind it
            // is still recognized.
            i += c1 ? 2 : 1;
            continue;
        }
        shown.append(name, i, n);
        i += n;
    }
    return shown;
}

// Falls back to the path as given when it cannot be resolved, for instance because the file does
// not exist.
std::string real_path(const std::string& path) {
    char* p = ::realpath(path.c_str(), nullptr);
    std::string out = p ? p : path;
    std::free(p);
    return out;
}

options in(const temp_dir& dir) {
    options o;
    o.cwd = dir.path;
    return o;
}

std::vector<std::string> command(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

std::vector<std::string> rnbatch(const std::vector<std::string>& args) {
    return command(rnbatch_binary(), args);
}

// Reads pairs of a name and a number up to the first that does not parse. A name that occurs again
// keeps its last number, and a file that cannot be opened gives an empty map.
std::map<std::string, long> seam_counts(const std::string& file) {
    std::map<std::string, long> counts;
    std::ifstream in(file);
    std::string op;
    for (long n; in >> op >> n;) counts[op] = n;
    return counts;
}

}  // namespace e2e
