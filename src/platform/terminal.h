// The standard streams, the terminal's keys and the signals: the stand-in for
// the DOS keyboard, text screen and Ctrl-Break hooks. What the run says goes to
// standard output or standard error, as the shell set them up; keys are read
// from standard input, from the keyboard itself only when it is a terminal.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Looks at the standard streams, putting /dev/null in the place of a closed
// one. Call once, before anything else.
void open_terminal();
// True when standard input is a terminal: keys come from its keyboard.
bool input_is_terminal();

enum class output_stream { out, err };
// True when the stream is a terminal.
bool stream_is_terminal(output_stream stream);
// True when standard output and standard error are one file (a terminal, or
// `2>&1`): a line may then go on in the other stream where it stands.
bool streams_are_one();
// The names in the current directory under which standard output or standard
// error is a file (`rnbatch > out.log` in the news directory), hard links
// included, told by the file's device and inode: the run writes to them, so
// they are no news files. Empty when neither stream is a file here.
std::vector<std::string> standard_stream_names();
// Writes the text whole; a stream that has gone (a closed pipe) drops it.
void stream_write(output_stream stream, const char* text, std::size_t length);
// The text as it may go to a terminal: every byte below 32, DEL (127), the C1
// controls (U+0080 to U+009F, both bytes) and every byte that is not part of
// valid UTF-8 shown as a backslash and three octal digits, so that a file name
// cannot send control sequences to the user's terminal. Valid UTF-8 of
// printable characters passes as it is.
std::string shown_text(std::string_view text);

// Waits for one key and gives its DOS code: a character code, or 0 for an
// extended key, whose scan code then goes to `second` (else `second` is -1).
// Gives -1 when a break was noted while waiting, -2 when standard input is no
// terminal or the terminal has gone.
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
// Reads one line of standard input, when it is no terminal, without its line
// end; false at its end.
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
// From here on each break writes the notice (text of static storage) to
// standard output or standard error, whichever is a terminal; nullptr ends it.
void announce_breaks(const char* notice);
// The signal of a break noted since the last call (once), or 0.
int take_break();
// The name of a signal that take_break gives ("SIGTERM"); true from
// is_break_key for the one the terminal's Ctrl-C sends.
std::string signal_name(int sig);
bool is_break_key(int sig);
// True while a break is noted and not yet taken.
bool break_pending();

}  // namespace platform
