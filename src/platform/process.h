// Process services: the environment, the current directory, starting another
// program and waiting for it, and the end of the process.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The entries of the run's environment, each "NAME=value", in their order.
std::vector<std::string> environment_entries();

// The current directory as an absolute path; empty when it cannot be read.
std::string current_directory();
bool change_directory(const std::string& path, int& error);

// The directory that holds the running program's file, links resolved; empty
// when the system cannot tell.
std::string program_directory();

// Starts the program file `path` (no search along PATH) with the given
// arguments (argv[0] first), the run's environment and current directory, and
// waits for it to end. The caller's signal handlers stay in force meanwhile;
// the program gets the default action for the signals the caller catches, and
// keeps ignoring those that the caller ignores. A `shielded` program ignores
// SIGINT, SIGTERM, SIGHUP and SIGQUIT: a break meant for the caller does not
// cut its work short. False when it could not be started, with the
// reason in `error`; the program's exit code goes to `exit_status` (128 and the
// signal when a signal ended it). The program gets caller_gone_signal() when
// the caller ends before it, however the caller ends.
bool run_and_wait(const std::string& path, const std::vector<std::string>& argv, int& exit_status,
                  int& error, bool shielded = false);

// The bytes that the arguments of a program started by run_and_wait may take,
// counted as their texts, their ends and a pointer each: what the system
// takes on a command line (a quarter of the stack limit, never less than
// 128 KiB, at most 6 MiB) less the environment passed on and room for the
// program's path, and no more than 1 MiB, so that a run is never far
// from the least it is sure to take.
std::size_t argument_space();

// The signal a program started by run_and_wait gets when its caller has
// ended; one that a break never sends, so that it reaches a shielded program.
int caller_gone_signal();

int process_id();
// True while a process of that id exists (also one of another user).
bool process_exists(int pid);

// A write to a pipe whose reader has gone fails (EPIPE) in place of ending
// the process.
void ignore_broken_pipes();

// Writes the whole text to standard output; false when it could not.
bool write_standard_output(std::string_view text);

// A standard stream that was closed would be taken by the next file the
// program opens, and the console (or whatever writes to standard error)
// would then write into a news file or a log: /dev/null takes its place.
void guard_standard_streams();

[[noreturn]] void exit_process(int code);

}  // namespace platform
