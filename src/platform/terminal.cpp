// /dev/tty in non-canonical mode for keys, the key decoder and the signal
// handlers.
#include "platform/terminal.h"

#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

int out_fd = 1;
int in_fd = 0;
bool is_tty = false;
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

void on_break(int) { break_noted = 1; }

void on_fatal_signal(int sig) {
    restore_mode();
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

const int fatal_signals[] = {SIGTERM, SIGHUP, SIGQUIT, SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL};

// Waits up to `ms` milliseconds (-1: until a break) for a byte of the input.
// Gives the byte, -1 on a break, -2 at the end of input, -3 on a time-out.
int next_byte(int ms) {
    for (int waited = 0;;) {
        if (break_noted) return -1;
        struct pollfd p = {in_fd, POLLIN, 0};
        int slice = ms < 0 ? 100 : (ms - waited < 100 ? ms - waited : 100);
        int r = ::poll(&p, 1, slice);
        if (r < 0 && errno != EINTR) return -2;
        if (r > 0) {
            unsigned char c;
            ssize_t n = ::read(in_fd, &c, 1);
            if (n == 1) return c;
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return -2;
        }
        if (r == 0 && ms >= 0) {
            waited += slice;
            if (waited >= ms) return -3;
        }
    }
}

}  // namespace

void open_terminal() {
    guard_standard_streams();
    int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0 && ::isatty(fd)) {
        out_fd = in_fd = fd;
        is_tty = true;
    } else {
        if (fd >= 0) ::close(fd);
        out_fd = 1;
        in_fd = 0;
        is_tty = false;
    }
}

bool console_is_terminal() { return is_tty; }

void terminal_write(const char* text, std::size_t length) {
    while (length > 0) {
        ssize_t n = ::write(out_fd, text, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // the console has gone; nothing better to do
        }
        text += n;
        length -= static_cast<std::size_t>(n);
    }
}

namespace {

// The PC scan code of the cursor key that ends ESC O x or ESC [ x; 0 for
// none.
int cursor_scan_code(unsigned char last) {
    switch (last) {
        case 'A': return 72;
        case 'B': return 80;
        case 'C': return 77;
        case 'D': return 75;
        case 'H': return 71;
        case 'F': return 79;
        default: return 0;
    }
}

}  // namespace

int decode_key(const unsigned char* b, std::size_t n, int& second) {
    second = -1;
    if (n == 0) return 0;
    if (n == 1) {
        if (b[0] == 0) {
            // Ctrl-@ (Ctrl-Space): the extended key 0, 3 as the PC keyboard
            // gives it, so the code after the 0 is not taken from the next key.
            second = 3;
            return 0;
        }
        return b[0] == 127 ? 8 : b[0];
    }
    if (b[0] != 27) return b[0];
    // An escape sequence of a cursor or function key.
    auto extended = [&](int scan) {
        second = scan;
        return 0;
    };
    if (n >= 3 && b[1] == 'O') {
        switch (b[2]) {
            case 'P': return extended(59);
            case 'Q': return extended(60);
            case 'R': return extended(61);
            case 'S': return extended(62);
            default: return extended(cursor_scan_code(b[2]));
        }
    }
    if (n >= 3 && b[1] == '[' && b[2] == '[') {
        // The Linux console sends ESC [ [ A to ESC [ [ E for F1 to F5.
        if (n == 4 && b[3] >= 'A' && b[3] <= 'E') return extended(59 + b[3] - 'A');
        return extended(0);
    }
    if (n >= 3 && b[1] == '[') {
        unsigned char last = b[n - 1];
        int number = 0;
        for (std::size_t i = 2; i < n && b[i] >= '0' && b[i] <= '9'; ++i)
            number = number * 10 + (b[i] - '0');
        if (cursor_scan_code(last) != 0) return extended(cursor_scan_code(last));
        switch (last) {
            case '~':
                switch (number) {
                    case 1: case 7: return extended(71);
                    case 4: case 8: return extended(79);
                    case 2: return extended(82);
                    case 3: return extended(83);
                    case 5: return extended(73);
                    case 6: return extended(81);
                    case 11: case 12: case 13: case 14: case 15: return extended(59 + number - 11);
                    case 17: case 18: case 19: case 20: case 21: return extended(64 + number - 17);
                    default: return extended(0);
                }
            default: return extended(0);
        }
    }
    return extended(0);
}

int terminal_read_key(int& second) {
    second = -1;
    if (!is_tty) {
        if (fallback_at_end) return -2;
        int c = next_byte(-1);
        if (c == -2) fallback_at_end = true;
        return c == 127 ? 8 : c;
    }
    enter_raw();
    unsigned char seq[16];
    std::size_t n = 0;
    int c = next_byte(-1);
    if (c < 0) return c;
    seq[n++] = static_cast<unsigned char>(c);
    if (c == 27) {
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
            seq[0] = 27;
        } else if (d == -1) {
            return -1;
        }
    }
    return decode_key(seq, n, second);
}

bool fallback_read_line(char* line, std::size_t capacity, std::size_t& length) {
    length = 0;
    if (fallback_at_end) return false;
    for (;;) {
        int c = next_byte(-1);
        if (c == -1) return true;  // a break: the caller's break check acts
        if (c == -2) {
            fallback_at_end = true;
            return length > 0;
        }
        if (c == '\n') return true;
        if (c == '\r') continue;
        if (length < capacity) line[length++] = static_cast<char>(c);
    }
}

void terminal_key_mode() { enter_raw(); }

void terminal_normal_mode() { restore_mode(); }

bool terminal_in_foreground() { return is_tty && ::tcgetpgrp(in_fd) == ::getpgrp(); }

void terminal_discard_input() {
    if (is_tty) ::tcflush(in_fd, TCIFLUSH);
}

namespace {

// The signals a user or a shell sends on purpose. One that the process was
// started with ignored (nohup, a background job of a shell without job
// control) stays ignored, as whoever started it meant; the crash signals
// always get the handler.
const int sent_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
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
    install(SIGINT, on_break, 0);  // no SA_RESTART: a waiting read is woken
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

bool take_break() {
    if (!break_noted) return false;
    break_noted = 0;
    return true;
}

}  // namespace platform
