// The console: message output, the line editor behind the confirmation
// question, single keys, the break check, and the two ways a run ends.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/line_file.h"
#include "runtime/short_string.h"

struct console {
    // Second code of an extended key, held for the next read_key; -1: none.
    int pending_key = -1;
    // Disk files whose waiting bytes are written out when the run ends
    // abruptly (fatal stop, break), so that nothing written is lost.
    std::vector<line_file*> open_files;
    // When set, the console's text is added here in place of going to the
    // terminal, so that a unit test can read what a function showed.
    std::string* output_sink = nullptr;
    // What every end of the run does first, once: a fatal stop after its
    // message, a break before its ^C. Breaks noted meanwhile wait for its end.
    std::function<void()> way_out;
    bool leaving = false;
    // The line that says what the run did, for every end of a run that got
    // past its question: a fatal stop shows it after the way out, a break
    // after its ^C. Taken once.
    std::function<std::string()> closing_line;
    // Text for standard output that ends a line waits here until the next
    // text that leaves its line open (what the run is doing now), a key,
    // another program, a fault or the end of the run: a run then writes once
    // per file.
    std::string held;
    // What stands on standard output's current line, up to now.
    std::string line_start;
    // A fault was written on the current line: the rest of the line follows
    // it on standard error.
    bool line_on_err = false;
};

constexpr int exit_normal = 0;
constexpr int exit_failure = 1;
// A way out by a signal ends with this and the signal's number, as a shell
// reports a process the signal ended: 130 for Ctrl-C.
constexpr int exit_signalled = 128;

// Opens the terminal and installs the break handler. In the terminal's
// foreground, keys are taken from here on, so that keys typed ahead of the
// question arrive as keys.
void start_console(console& con);
// Takes keys from here on; called before a prompt is shown.
void console_expect_keys(console& con);
// Writes out the text held back; called before another program, which
// shares the terminal, starts.
void console_show_held(console& con);

// Text for standard output: what the run does.
void console_write_text(console& con, std::string_view text);
void console_write_line(console& con, std::string_view text = {});
// Text for standard error: a fault, such as a file left alone because it
// could not be read or written. Standard output's text comes first, and the
// rest of the line follows the fault.
void console_fault_text(console& con, std::string_view text);
void console_fault_line(console& con, std::string_view text = {});
// Text for standard error that asks the user something (the question, "Press
// any key"), as rm -i does: a redirected standard output never hides it. The
// echo of the answer follows it there.
void console_ask_text(console& con, std::string_view text);
void console_ask_line(console& con, std::string_view text = {});
// The line editor on a terminal (at most 126 characters; Enter ends the line),
// or the first line of standard input that is no terminal. False when that
// input ended before a line.
bool console_read_line(console& con, short_string& answer);
unsigned char read_key(console& con);
// Acts on a noted break: the way out, ^C (for another signal than Ctrl-C's
// "The run was ended by SIGTERM."), line end, exit code 128 and the signal's
// number (130 for Ctrl-C, 143 for SIGTERM, 129 for SIGHUP, 131 for SIGQUIT).
void break_check(console& con);
// Runs the way out, if one is set and has not run yet.
void leave_run(console& con);
// Shows the closing line, if one is set and has not been shown yet.
void show_closing_line(console& con);

// Shows the message on standard error, and the advice, if any, on a line of
// its own after it (what to do, so that the message itself stays as it is);
// waits for a key when standard input is a terminal and ends that line, ends
// the run with exit code 1.
[[noreturn]] void fatal_stop(console& con, std::string_view message, std::string_view advice = {});
// Ends the run through fatal_stop when an operation on the file failed:
// "Could not write NAME (reason). Program aborts."
void stop_if_failed(console& con, const line_file& f);
[[noreturn]] void end_run(console& con, int exit_code);
