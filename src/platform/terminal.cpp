// The standard streams, standard input's terminal in non-canonical mode for
// keys, the key decoder and the signal handlers.
#include "platform/terminal.h"

#include "platform/keys.h"
#include "platform/process.h"
#include "platform/seam.h"

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <span>

namespace platform {

namespace {

constexpr int in_fd = 0;
bool is_tty = false;
bool out_is_tty = false;
bool err_is_tty = false;
bool one_stream = false;
bool fallback_at_end = false;

struct termios saved_mode;
volatile sig_atomic_t raw_active = 0;
volatile sig_atomic_t break_noted = 0;

void restore_mode() {
    if (raw_active) {
        ::tcsetattr(in_fd, TCSANOW, &saved_mode);
        raw_active = 0;
    }
}

void enter_raw() {
    if (!is_tty || raw_active) return;
    if (::tcgetattr(in_fd, &saved_mode) != 0) return;
    struct termios raw = saved_mode;
    raw.c_lflag &= ~(ICANON | ECHO);  // ISIG stays: Ctrl-C remains the break key
    raw.c_iflag &= ~(ICRNL | INLCR | IGNCR | IXON);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // Ctrl-Z is a key here, not a stop: a process stopped in this mode would
    // leave the shell a terminal without echo, and come back to one without
    // this mode.
    raw.c_cc[VSUSP] = _POSIX_VDISABLE;
    raw_active = 1;
    ::tcsetattr(in_fd, TCSANOW, &raw);
}

// Said on a terminal at each break while set, with write(), which a signal
// handler may call.
const char* volatile break_notice = nullptr;
std::size_t break_notice_length = 0;
int break_notice_fd = -1;

// Ctrl-C, and the signals that end a run as it does: the first one counts.
void on_break(int sig) {
    if (!break_noted) break_noted = sig;
    const char* notice = break_notice;
    if (notice && break_notice_fd >= 0) {
        int saved = errno;
        ssize_t ignored = ::write(break_notice_fd, notice, break_notice_length);
        (void)ignored;
        errno = saved;
    }
}

void on_fatal_signal(int sig) {
    restore_mode();
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

const int fatal_signals[] = {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL};

// The signals a user or a shell sends on purpose, which on_break notes.
const int sent_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// next_byte gives a byte, key_break, key_input_end, or this when the wait
// ran out.
constexpr int byte_timed_out = -3;

// What wait_for_input gives besides ppoll's own result.
constexpr int wait_broken = -2;

// Waits until the input can be read, the limit (nullptr: none) runs out, or a
// break comes: ppoll's result, or wait_broken. The signals of a break are
// held from the test of the flag until ppoll lets them in, so that one sent
// in between wakes the wait rather than leaving it to wait for a key; the
// first blocking call is also where a sanitizer's runtime sets up its
// signal state, which may drop a signal that arrives meanwhile.
int wait_for_input(const struct timespec* limit) {
    sigset_t breaks, before;
    sigemptyset(&breaks);
    for (int sig : sent_signals) sigaddset(&breaks, sig);
    ::pthread_sigmask(SIG_BLOCK, &breaks, &before);
    int r = wait_broken;
    int saved = errno;
    if (!break_noted) {
        struct pollfd p = {in_fd, POLLIN, 0};
        r = ::ppoll(&p, 1, limit, &before);
        saved = errno;
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    errno = saved;
    return break_noted ? wait_broken : r;
}

// What is left of `ms` milliseconds from `start` on, never below 0.
struct timespec time_left(const struct timespec& start, int ms) {
    struct timespec now = {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    long long passed = (now.tv_sec - start.tv_sec) * 1000000000LL + (now.tv_nsec - start.tv_nsec);
    long long left = ms * 1000000LL - passed;
    if (left < 0) left = 0;
    return {static_cast<time_t>(left / 1000000000LL), static_cast<long>(left % 1000000000LL)};
}

// Waits up to `ms` milliseconds (-1: until a break) for a byte of the input.
int next_byte(int ms) {
    struct timespec start = {};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        struct timespec left = ms < 0 ? timespec{} : time_left(start, ms);
        int r = wait_for_input(ms < 0 ? nullptr : &left);
        if (r == wait_broken) return key_break;
        if (r < 0 && errno != EINTR) return key_input_end;
        if (r == 0) return byte_timed_out;
        if (r > 0) {
            unsigned char c;
            ssize_t n = ::read(in_fd, &c, 1);
            if (n == 1) return c;
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return key_input_end;
        }
    }
}

}  // namespace

void open_terminal() {
    guard_standard_streams();
    is_tty = ::isatty(in_fd);
    out_is_tty = ::isatty(STDOUT_FILENO);
    err_is_tty = ::isatty(STDERR_FILENO);
    struct stat out, err;
    one_stream = ::fstat(STDOUT_FILENO, &out) == 0 && ::fstat(STDERR_FILENO, &err) == 0 &&
                 out.st_dev == err.st_dev && out.st_ino == err.st_ino;
}

bool input_is_terminal() {
    return is_tty;
}

bool stream_is_terminal(output_stream stream) {
    return stream == output_stream::out ? out_is_tty : err_is_tty;
}

bool streams_are_one() {
    return one_stream;
}

std::vector<std::string> standard_stream_names() {
    std::vector<std::string> names;
    struct stat here;
    if (::stat(".", &here) != 0) return names;
    struct stat streams[2];
    int count = 0;
    for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        struct stat st;
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == here.st_dev)
            streams[count++] = st;
    }
    if (count == 0) return names;
    DIR* dir = ::opendir(".");
    if (!dir) return names;
    while (const struct dirent* e = ::readdir(dir)) {
        // The directory's inode numbers tell the candidates without a look
        // at every file; the name's own status decides.
        bool candidate = false;
        for (int i = 0; i < count; ++i) candidate = candidate || e->d_ino == streams[i].st_ino;
        struct stat st;
        if (!candidate || ::lstat(e->d_name, &st) != 0) continue;
        for (int i = 0; i < count; ++i)
            if (st.st_dev == streams[i].st_dev && st.st_ino == streams[i].st_ino) {
                names.emplace_back(e->d_name);
                break;
            }
    }
    ::closedir(dir);
    return names;
}

namespace {

void append_escaped(std::string& shown, unsigned char b) {
    const char escaped[] = {'\\', static_cast<char>('0' + (b >> 6)),
                            static_cast<char>('0' + ((b >> 3) & 7)),
                            static_cast<char>('0' + (b & 7))};
    shown.append(escaped, sizeof escaped);
}

// The length of the valid UTF-8 sequence at the start of `rest` that encodes
// one printable character (U+00A0 and above), or 0: a stray continuation
// byte, a cut or overlong sequence, a surrogate, a code beyond U+10FFFF, or
// one of the C1 controls U+0080 to U+009F, which a terminal may act on as it
// does on ESC (U+009B is CSI).
std::size_t printable_sequence(std::string_view rest) {
    auto at = [&](std::size_t i) { return static_cast<unsigned char>(rest[i]); };
    unsigned char lead = at(0);
    std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == 0 || lead > 0xF4 || rest.size() < length) return 0;
    std::uint32_t code = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((at(i) & 0xC0) != 0x80) return 0;
        code = (code << 6) | (at(i) & 0x3F);
    }
    constexpr std::uint32_t least[] = {0, 0, 0xA0, 0x800, 0x10000};
    if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

}  // namespace

std::string shown_text(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        if (b >= 32 && b < 127) {
            shown += text[i++];
            continue;
        }
        std::size_t length = b >= 0x80 ? printable_sequence(text.substr(i)) : 0;
        if (length > 0) {
            shown.append(text.substr(i, length));
            i += length;
            continue;
        }
        // A C1 control is escaped whole, both of its bytes.
        if (b == 0xC2 && i + 1 < text.size() &&
            (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80) {
            append_escaped(shown, b);
            b = static_cast<unsigned char>(text[++i]);
        }
        append_escaped(shown, b);
        ++i;
    }
    return shown;
}

void stream_write(output_stream stream, const char* text, std::size_t length) {
    const int fd = stream == output_stream::out ? STDOUT_FILENO : STDERR_FILENO;
    while (length > 0) {
        ssize_t n = ::write(fd, text, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // the console has gone; nothing better to do
        }
        text += n;
        length -= static_cast<std::size_t>(n);
    }
}

namespace {

// A byte of an escape sequence, or the number in one, and the scan code of
// the key that sends it.
struct key_entry {
    int sent;
    int scan;
};

// The final byte of ESC [ x and ESC O x for the cursor keys.
constexpr key_entry cursor_keys[] = {
    {'A', scan_up},   {'B', scan_down}, {'C', scan_right},
    {'D', scan_left}, {'H', scan_home}, {'F', scan_end},
};
// ESC O P to ESC O S: F1 to F4 of xterm.
constexpr key_entry ss3_function_keys[] = {
    {'P', scan_f1}, {'Q', scan_f1 + 1}, {'R', scan_f1 + 2}, {'S', scan_f1 + 3}};
// ESC [ n ~, and ESC [ 1 ; 5 ~ with modifiers, which are ignored.
constexpr key_entry numbered_keys[] = {
    {1, scan_home},      {2, scan_insert},  {3, scan_delete},  {4, scan_end}, {5, scan_page_up},
    {6, scan_page_down}, {7, scan_home},    {8, scan_end},     {11, scan_f1}, {12, scan_f1 + 1},
    {13, scan_f1 + 2},   {14, scan_f1 + 3}, {15, scan_f1 + 4}, {17, scan_f6}, {18, scan_f6 + 1},
    {19, scan_f6 + 2},   {20, scan_f6 + 3}, {21, scan_f6 + 4},
};
// ESC [ [ A to ESC [ [ E: F1 to F5 of the Linux console.
constexpr key_entry linux_console_keys[] = {
    {'A', scan_f1}, {'B', scan_f1 + 1}, {'C', scan_f1 + 2}, {'D', scan_f1 + 3}, {'E', scan_f1 + 4},
};

int look_up(std::span<const key_entry> table, int sent) {
    for (const key_entry& e : table)
        if (e.sent == sent) return e.scan;
    return scan_none;
}

// The number of ESC [ n ~ ("\x1b[15~" gives 15), 0 when there is none.
int sequence_number(const unsigned char* b, std::size_t n) {
    int number = 0;
    for (std::size_t i = 2; i < n && b[i] >= '0' && b[i] <= '9'; ++i)
        number = number * 10 + (b[i] - '0');
    return number;
}

// The scan code of the key that sends the escape sequence; scan_none for a
// sequence of no PC key.
int escape_scan_code(const unsigned char* b, std::size_t n) {
    if (n < 3) return scan_none;
    if (b[1] == 'O') {
        int scan = look_up(ss3_function_keys, b[2]);
        return scan != scan_none ? scan : look_up(cursor_keys, b[2]);
    }
    if (b[1] != '[') return scan_none;
    if (b[2] == '[') return n == 4 ? look_up(linux_console_keys, b[3]) : scan_none;
    unsigned char last = b[n - 1];
    if (last == '~') return look_up(numbered_keys, sequence_number(b, n));
    return look_up(cursor_keys, last);
}

}  // namespace

int decode_key(const unsigned char* b, std::size_t n, int& second) {
    second = -1;
    if (n == 0) return key_extended;
    if (n == 1) {
        if (b[0] == 0) {
            // Ctrl-@ (Ctrl-Space): the extended key 0, 3 as the PC keyboard
            // gives it, so the code after the 0 is not taken from the next key.
            second = scan_ctrl_at;
            return key_extended;
        }
        return b[0] == byte_delete ? key_backspace : b[0];
    }
    if (b[0] != key_escape) return b[0];
    second = escape_scan_code(b, n);
    return key_extended;
}

int terminal_read_key(int& second) {
    second = -1;
    if (!is_tty) return key_input_end;
    enter_raw();
    // A test sends its signal here, while the program is about to wait.
    seam_pause_before_key();
    unsigned char seq[16];
    std::size_t n = 0;
    int c = next_byte(-1);
    if (c < 0) return c;
    seq[n++] = static_cast<unsigned char>(c);
    if (c == key_escape) {
        // A lone Esc, or the start of a sequence: the rest of a sequence
        // arrives at once, so a short wait tells them apart.
        int d = next_byte(30);
        if (d == '[' || d == 'O') {
            seq[n++] = static_cast<unsigned char>(d);
            while (n < sizeof seq) {
                int e = next_byte(30);
                if (e < 0) break;
                seq[n++] = static_cast<unsigned char>(e);
                // SS3 takes one byte after the O; a CSI sequence ends at its
                // final byte, but the '[' of the Linux console's ESC [ [ A
                // (F1) is not one.
                if (d == 'O') break;
                if (n == 3 && e == '[') continue;
                if (e >= 0x40 && e <= 0x7e) break;
            }
        } else if (d >= 0) {
            // Alt and a key: take the Esc alone and drop the other byte.
            seq[0] = key_escape;
        } else if (d == key_break) {
            return key_break;
        }
    }
    return decode_key(seq, n, second);
}

bool fallback_read_line(char* line, std::size_t capacity, std::size_t& length) {
    length = 0;
    if (fallback_at_end) return false;
    for (;;) {
        int c = next_byte(-1);
        if (c == key_break) return true;  // the caller's break check acts
        if (c == key_input_end) {
            fallback_at_end = true;
            return length > 0;
        }
        if (c == '\n') return true;
        if (c == '\r') continue;
        if (length < capacity) line[length++] = static_cast<char>(c);
    }
}

void terminal_key_mode() {
    enter_raw();
}

void terminal_normal_mode() {
    restore_mode();
}

bool terminal_in_foreground() {
    return is_tty && ::tcgetpgrp(in_fd) == ::getpgrp();
}

void terminal_discard_input() {
    if (is_tty) ::tcflush(in_fd, TCIFLUSH);
}

namespace {

// A sent signal that the process was started with ignored (nohup, a
// background job of a shell without job control) stays ignored, as whoever
// started it meant; the crash signals always get the handler.
bool handled[NSIG] = {};

void install(int sig, void (*handler)(int), int flags) {
    bool sent = false;
    for (int s : sent_signals) sent = sent || s == sig;
    struct sigaction old;
    if (sent && ::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) return;
    struct sigaction sa = {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = flags;
    ::sigaction(sig, &sa, nullptr);
    handled[sig] = true;
}

}  // namespace

void install_signal_handlers() {
    // No SA_RESTART: a waiting read is woken.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) install(sig, on_break, 0);
    // A console that can no longer be written (a closed pipe) stops nothing:
    // its writes fail and are dropped.
    ignore_broken_pipes();
    for (int sig : fatal_signals) install(sig, on_fatal_signal, SA_RESETHAND);
}

void remove_signal_handlers() {
    restore_mode();
    for (int sig = 1; sig < NSIG; ++sig) {
        if (!handled[sig]) continue;
        ::signal(sig, SIG_DFL);
        handled[sig] = false;
    }
}

bool break_pending() {
    return break_noted != 0;
}

void announce_breaks(const char* notice) {
    if (notice) {
        break_notice_fd = out_is_tty ? STDOUT_FILENO : err_is_tty ? STDERR_FILENO : -1;
        break_notice_length = std::strlen(notice);
    }
    break_notice = notice;
}

int take_break() {
    int sig = break_noted;
    break_noted = 0;
    return sig;
}

std::string signal_name(int sig) {
    switch (sig) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        case SIGHUP:
            return "SIGHUP";
        case SIGQUIT:
            return "SIGQUIT";
        default:
            return "signal " + std::to_string(sig);
    }
}

bool is_break_key(int sig) {
    return sig == SIGINT;
}

}  // namespace platform
