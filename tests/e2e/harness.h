// The end-to-end harness: starts the real binaries in a fresh temporary
// directory, either under a pseudo-terminal (to type keys and read the screen)
// or without any terminal (as cron or CI would), and gives back the exit code
// and what was shown.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "scratch.h"

namespace e2e {

// A fresh directory, removed with everything in it at the end.
struct temp_dir : scratch::directory {
    temp_dir() : scratch::directory("rnbatch-e2e") {}
};

// The directory that holds the built FLIP.EXE, for PATH.
std::string flip_directory();
std::string rnbatch_binary();
std::string rnbatch_seam_binary();
std::string flip_binary();
std::string flip_seam_binary();
// The real rnbatch copied into a directory of its own, with no FLIP.EXE
// beside it nor in its helper directory: a run of it looks for FLIP.EXE along
// PATH alone.
std::string lone_rnbatch_binary();
// The real rnbatch with the real FLIP.EXE beside it, copied into a directory
// every user may enter: a test that runs it as another user works wherever
// the build tree lies, also below a directory of mode 0700.
std::string reachable_rnbatch_binary();

// A directory of the test's own making with a link to each program of the
// system's /usr/bin and /bin but rnbatch and FLIP.EXE, which every user may
// enter: the system part of every PATH a test gives, so that no installed
// copy of either program takes part in a test.
std::string system_tools();

struct options {
    std::string cwd;
    // Variables set for the child on top of (or in place of) the test's own
    // environment; an empty value removes the variable.
    std::map<std::string, std::string> env;
    // PATH is the built FLIP.EXE's directory and system_tools(), unless
    // `env` sets it. The child gets PATH and `env` alone, none of the test's
    // own variables.
    bool bare_env = false;
    // run_without_terminal puts standard error on standard output's pipe, as
    // `2>&1` does: `out` then holds every line in the order written.
    bool errors_on_output = false;
};

// What a child needs between its fork and its exec, as plain data: the child
// of a test with other threads may only make calls that are safe after a
// fork, so all of it is made before the fork and merely applied in the child.
struct spawn_setup {
    // Put on standard input, output and error; -1 leaves the test's own. Best
    // opened with O_CLOEXEC: the program gets them under 0, 1 and 2 alone.
    int in = -1, out = -1, err = -1;
    // Its own session and process group, without a controlling terminal.
    bool new_session = false;
    // Given their default action, then those ignored, in this order.
    std::vector<int> default_signals, ignored_signals;
    // A resource limit (soft and hard) such as RLIMIT_CORE; -1 for none.
    int limit_resource = -1;
    rlim_t limit = 0;
    // The user and group to run as, with the supplementary groups listed in
    // `groups` (none by default); -1 keeps the test's own.
    int uid = -1, gid = -1;
    std::vector<gid_t> groups;
};

// Starts the program and gives its process id once it has been executed (or
// its child has ended trying). Whatever fails between fork and exec ends the
// child: 125 for the setup, 126 for the working directory, 127 for the exec.
pid_t spawn(const std::vector<std::string>& argv, const options& opts,
            const spawn_setup& setup = {});

// Waits for the end of a spawned program, killing it after the time-out, and
// gives its exit code as `result` does; the usage, if asked for, is its own.
int wait_for_exit(pid_t pid, std::chrono::milliseconds timeout = std::chrono::seconds(60),
                  struct rusage* usage = nullptr);

// False where the system gives no pseudo-terminal (a build chroot without
// /dev/pts, say); the tests that need one skip themselves there, saying so.
bool pseudo_terminal_available();
#define E2E_NEEDS_TERMINAL()               \
    if (!e2e::pseudo_terminal_available()) \
    GTEST_SKIP() << "needs a pseudo-terminal, and this system gives none"

// True where the system tells that a file is held open for writing (by its
// leases): with a writer holding `file` open, a read lease on it is refused.
// Where it cannot tell, a test of a writer has nothing to see.
bool writer_can_be_told(const std::string& file);

// Opens for writing the FIFO of the seam's pause (RNBATCH_SEAM_PAUSE) once
// the spawned program waits there, and gives the handle: a byte written to
// it, or its close, lets the program go on. -1 when the program ended
// without getting there.
int open_when_paused(const std::string& fifo, pid_t pid);

// A program under a pseudo-terminal of 80 columns, or of `columns`.
struct pty_session {
    pty_session(const std::vector<std::string>& argv, const options& opts,
                unsigned short columns = 80);
    ~pty_session();

    // Types the bytes.
    void send(const std::string& keys);
    // Reads the screen until the text appears; false on a time-out.
    bool wait_for(const std::string& text,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Sends a SIGINT to the program as the terminal's Ctrl-C would.
    void interrupt();
    // Waits for the end (killing it after the time-out) and gives the exit code,
    // or -signal when a signal ended it.
    int finish(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Everything shown so far, as the terminal received it.
    const std::string& screen() const { return shown; }
    // The screen with the terminal's CR of each line end removed.
    std::string text() const;
    bool exited() const { return done; }

    int master = -1;
    int pid = -1;
    std::string shown;
    bool done = false;
    int status = 0;

private:
    void pump(int timeout_ms);
};

struct result {
    int exit_code = 0;  // -signal when a signal ended it
    std::string out;    // standard output
    std::string err;    // standard error
};

// Spawns the program as run_without_terminal does, in its own session with
// standard input on /dev/null, but with standard output and error on one
// pipe, so that its messages stand in the order written; gives the pipe's
// read end in `console`.
pid_t spawn_with_console(const std::vector<std::string>& argv, const options& opts,
                         spawn_setup setup, int& console);

// Reads standard output and error of a spawned program from the read ends
// (either may be -1) up to their end, and waits for its end as
// `wait_for_exit` does; closes them.
result collect(pid_t pid, int out_fd, int err_fd,
               std::chrono::milliseconds timeout = std::chrono::seconds(60));

// A pipe whose two ends close on an exec: only what a child is given under 0,
// 1 or 2 reaches the program. Throws when the system gives none.
void open_pipe(int ends[2]);
// /dev/null for reading and writing, opened once for the test process and
// closed on an exec.
int dev_null();

// Runs a program with no controlling terminal (its own session), standard
// input given by `input`, and waits for it.
result run_without_terminal(const std::vector<std::string>& argv, const options& opts,
                            const std::string& input = std::string(),
                            std::chrono::milliseconds timeout = std::chrono::seconds(60));

// Everything that comes through the descriptor up to its end; closes it.
std::string read_to_end(int fd);

// CR LF line ends to LF, for comparing console text.
std::string lf_only(const std::string& text);
// A CR put in front of every LF, whatever stands before it: "a\nb\r\n" gives
// "a\r\nb\r\r\n". For texts with LF line ends only.
std::string cr_before_each_lf(const std::string& lf_text);
// The text as FLIP.EXE -mb leaves it: a CR in front of every LF that has none.
// "a\nb\r\n" gives "a\r\nb\r\n".
std::string flip_mb_form(const std::string& text);
// The path with every link resolved, as the run names its directory.
std::string real_path(const std::string& path);
// A file name as the console and the logs show it: a control character, DEL,
// a C1 control (both bytes) and a byte of no valid UTF-8 sequence as
// backslash and three octal digits ("a\033b"), valid UTF-8 as it is.
std::string shown_name(const std::string& name);
// Options that run a program in the directory.
options in(const temp_dir& dir);
// The argv of the program with the parameters.
std::vector<std::string> command(const std::string& program, const std::vector<std::string>& args);
// The argv of rnbatch with the parameters.
std::vector<std::string> rnbatch(const std::vector<std::string>& args);
// The operation counts a seam build wrote to the file that RNBATCH_SEAM_COUNT
// names, by operation; empty when it wrote none.
std::map<std::string, long> seam_counts(const std::string& file);

}  // namespace e2e
