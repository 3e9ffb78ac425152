// The terminal, its keys and the signals: the stand-in for the DOS keyboard,
// text screen and Ctrl-Break hooks. The console is /dev/tty itself, so that a
// redirection of standard output or input changes nothing; without a terminal
// (a cron job, CI) it falls back to standard output and standard input.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// Opens the terminal, or takes the fallback; puts /dev/null in the place of a
// closed standard stream. Call once, before anything else.
void open_terminal();
// True when the console is a real terminal.
bool console_is_terminal();

void terminal_write(const char* text, std::size_t length);
// The text as it may go to a terminal: every byte below 32, DEL (127), the C1
// controls (U+0080 to U+009F, both bytes) and every byte that is not part of
// valid UTF-8 shown as a backslash and three octal digits, so that a file name
// cannot send control sequences to the user's terminal. Valid UTF-8 of
// printable characters passes as it is.
std::string shown_text(std::string_view text);

// Waits for one key and gives its DOS code: a character code, or 0 for an
// extended key, whose scan code then goes to `second` (else `second` is -1).
// Gives -1 when a break was noted while waiting, -2 at the end of the fallback
// input.
int terminal_read_key(int& second);
// Keys are read with the terminal in non-canonical mode without echo, from
// the first key read (or an earlier terminal_key_mode) until
// terminal_normal_mode (or the end of the process). Keys typed while the
// terminal is still in its normal mode would be echoed by it and their Enter
// turned into LF, so the mode is entered before any prompt is shown.
void terminal_key_mode();
void terminal_normal_mode();
// True when the process is in the terminal's foreground, where changing its
// mode does not stop the process.
bool terminal_in_foreground();
// Reads one line of the fallback input, without its line end; false at its end.
bool fallback_read_line(char* line, std::size_t capacity, std::size_t& length);
// Discards the keys typed ahead.
void terminal_discard_input();

// Decodes the bytes of one key as the terminal sends them; gives the first
// code and sets `second` as terminal_read_key does.
int decode_key(const unsigned char* bytes, std::size_t count, int& second);

// SIGINT is the break key, and SIGTERM, SIGHUP and SIGQUIT end the run as it
// does: their handler only notes them. The crash signals put the terminal
// back into its normal mode before the process dies of them. SIGPIPE is
// ignored. SIGINT, SIGTERM, SIGHUP or SIGQUIT ignored when the process
// started (nohup, a background job) stay ignored.
void install_signal_handlers();
void remove_signal_handlers();
// The signal of a break noted since the last call (once), or 0.
int take_break();

}  // namespace platform
