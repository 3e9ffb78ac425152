// Test seam: fault injection, faked free space and the journal of disk
// changes, live only in the seam build.
#include "platform/seam.h"

#ifdef RNBATCH_SEAM
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#endif

namespace platform {

#ifndef RNBATCH_SEAM

// Counts file operations and, at the one the environment names, makes it fail, pause or kill the
// process; it also writes a journal of disk changes. Without RNBATCH_SEAM the stubs give neutral
// answers, so callers need no conditional code. With it, the settings are parsed once into one
// static struct before main, and the counters that seam_fault and the two pause functions raise
// are compared with it. The journal functions stand apart from that struct: they build a line from
// names or inode numbers and pass it to journal_line, which looks up its own variable.
int seam_fault(seam_op) {
    return 0;
}
std::int64_t seam_free_space() {
    // Not 0 or -1, which a caller would take for a full disk or an unknown amount.
    return -2;
}
bool seam_fault_planned() {
    return false;
}
bool seam_no_links() {
    return false;
}
bool seam_progress_at_once() {
    return false;
}
void seam_pause_after_open_for_reading() {}
void seam_pause_before_key() {}
void journal_open(const std::string&, int, bool) {}
void journal_write(int, const void*, std::size_t) {}
void journal_truncate(int, std::int64_t) {}
void journal_sync(int) {}
void journal_sync_directory() {}
void journal_close(int) {}
void journal_rename(const std::string&, const std::string&) {}
void journal_exchange(const std::string&, const std::string&) {}
void journal_unlink(const std::string&) {}
void journal_link(const std::string&, const std::string&) {}

#else

namespace {

// Must match the number of seam_op values, and op_names their order: seam_fault turns the enum
// value straight into an index.
constexpr int op_count = 7;
constexpr int pause_after_open = -1;
// Both special pause places lie outside 0 to 6, so seam_fault's comparison with an operation's
// index can never match them.
constexpr int pause_before_key = op_count;
const char* const op_names[op_count] = {"read",   "write",     "open", "close",
                                        "rename", "directory", "sync"};

struct error_name {
    const char* name;
    int error;
};
const error_name error_names[] = {
    {"ENOSPC", ENOSPC}, {"EIO", EIO}, {"EACCES", EACCES}, {"KILL", seam_kill}};

// The defaults switch everything off: no operation has index -1, and the counters are raised
// before they are compared, so they never equal a pause_at of 0.
struct seam_settings {
    int fail_op = -1;
    long fail_at = 0;
    int fail_error = 0;
    std::int64_t free_space = -2;
    const char* count_file = nullptr;
    // Counted by every thread of the program.
    std::atomic<long> counts[op_count] = {};
    long pause_at = 0;
    // Where the pause is: after the pause_at-th file opened for reading, or
    // before the pause_at-th operation of the kind, or before the
    // pause_at-th wait for a key.
    int pause_op = pause_after_open;
    std::string pause_fifo;
    std::atomic<long> opened_for_reading = 0;
    std::atomic<long> keys_waited = 0;
    bool no_links = false;
    bool progress_at_once = false;
};

// A whole decimal number from 0 up, or -1.
long long whole_number(std::string_view text) {
    // Eighteen digits always fit a 64-bit number, so the loop below needs no overflow check.
    if (text.empty() || text.size() > 18) return -1;
    long long n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return -1;
        n = n * 10 + (c - '0');
    }
    return n;
}

[[noreturn]] void refuse(const char* variable, const char* value, const char* form) {
    std::fprintf(stderr, "test seam: %s=%s is not %s\n", variable, value, form);
    // _Exit runs no exit handlers or static destructors; this can be called while static objects
    // are still being set up.
    std::_Exit(2);
}

// "OP:N:ERR"; false when the text has another form.
bool parse_fault(std::string_view text, seam_settings& s) {
    // For "read:3:EIO", a is 4 and b is 6, which leaves "read", "3" and "EIO". With no first
    // colon, b becomes npos as well, so one test covers both.
    std::size_t a = text.find(':');
    std::size_t b = a == std::string_view::npos ? a : text.find(':', a + 1);
    if (b == std::string_view::npos) return false;
    for (int i = 0; i < op_count; ++i)
        if (text.substr(0, a) == op_names[i]) s.fail_op = i;
    long long at = whole_number(text.substr(a + 1, b - a - 1));
    for (const error_name& e : error_names)
        if (text.substr(b + 1) == e.name) s.fail_error = e.error;
    s.fail_at = static_cast<long>(at);
    // An unknown OP or ERR has left its default in place and a malformed N is -1, so this one test
    // rejects them all, and "read:0:EIO" too, as counting starts at 1.
    return s.fail_op >= 0 && at >= 1 && s.fail_error != 0;
}

void read_settings(seam_settings& s) {
    if (const char* value = std::getenv("RNBATCH_SEAM_FAIL")) {
        if (!parse_fault(value, s))
            refuse("RNBATCH_SEAM_FAIL", value,
                   "OP:N:ERR (OP one of read, write, open, close, rename, directory, sync; N from "
                   "1; "
                   "ERR one of ENOSPC, EIO, EACCES, KILL)");
    }
    if (const char* value = std::getenv("RNBATCH_SEAM_FREE_SPACE")) {
        // whole_number also gives -1 for malformed text, so the flag keeps a wanted "unknown"
        // apart from a mistyped number.
        bool unknown = std::string_view(value) == "unknown";
        s.free_space = unknown ? -1 : whole_number(value);
        if (!unknown && s.free_space < 0)
            refuse("RNBATCH_SEAM_FREE_SPACE", value, "a number of bytes or \"unknown\"");
    }
    if (const char* value = std::getenv("RNBATCH_SEAM_PAUSE")) {
        std::string_view text = value;
        std::size_t colon = text.find(':');
        std::string_view kind = text.substr(0, colon);
        if (kind == "key") s.pause_op = pause_before_key;
        for (int i = 0; i < op_count; ++i)
            if (kind == op_names[i]) s.pause_op = i;
        // "write:2:F" becomes "2:F" here, while "2:F" has matched no kind and stays whole. For a
        // bare "key", colon is npos and colon + 1 wraps to 0: nothing is removed, and the missing
        // colon is refused below.
        if (s.pause_op != pause_after_open) text.remove_prefix(colon + 1);
        colon = text.find(':');
        long long at = colon == std::string_view::npos ? -1 : whole_number(text.substr(0, colon));
        if (at < 1 || colon + 1 == text.size())
            refuse("RNBATCH_SEAM_PAUSE", value,
                   "N:FIFO, OP:N:FIFO (OP one of read, write, open, close, rename, directory, "
                   "sync) or key:N:FIFO (N from 1)");
        s.pause_at = static_cast<long>(at);
        s.pause_fifo = text.substr(colon + 1);
    }
    if (const char* value = std::getenv("RNBATCH_SEAM_PROGRESS")) {
        if (std::string_view(value) != "now") refuse("RNBATCH_SEAM_PROGRESS", value, "now");
        s.progress_at_once = true;
    }
    if (const char* value = std::getenv("RNBATCH_SEAM_NO_LINKS")) {
        // Even "0" is refused, so nobody can believe it switches the setting off.
        if (std::string_view(value) != "1") refuse("RNBATCH_SEAM_NO_LINKS", value, "1");
        s.no_links = true;
    }
    if (const char* value = std::getenv("RNBATCH_SEAM_COUNT")) {
        if (*value == '\0') refuse("RNBATCH_SEAM_COUNT", value, "a file name");
        s.count_file = value;
    }
}

seam_settings& settings() {
    static seam_settings s;
    // The static makes the parse happen once, even when threads arrive together or another static
    // initializer calls first.
    static const bool read = (read_settings(s), true);
    (void)read;
    return s;
}

// Runs as an exit handler, so a process ended by SIGKILL or _Exit leaves no counts.
void write_counts() {
    seam_settings& s = settings();
    FILE* f = std::fopen(s.count_file, "w");
    if (!f) return;
    for (int i = 0; i < op_count; ++i) std::fprintf(f, "%s %ld\n", op_names[i], s.counts[i].load());
    std::fclose(f);
}

// The settings are read before main runs, so that a malformed one stops the
// program before it has done anything.
const bool started = [] {
    // settings() is called before atexit, so the struct is destroyed only after write_counts has
    // used it.
    if (settings().count_file) std::atexit(write_counts);
    return true;
}();

}  // namespace

namespace {

// Waits until a byte comes through the FIFO or its writer closes it.
void wait_on(const std::string& fifo_name) {
    // Opening a FIFO for reading blocks until a writer opens it, so the wait begins here. If the
    // open fails, there is no wait.
    int fifo = ::open(fifo_name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fifo < 0) return;
    char byte;
    while (::read(fifo, &byte, 1) < 0 && errno == EINTR) {
    }
    ::close(fifo);
}

}  // namespace

int seam_fault(seam_op op) {
    seam_settings& s = settings();
    int i = static_cast<int>(op);
    // The atomic increment gives each call its own number, so just one thread can meet pause_at or
    // fail_at.
    long n = ++s.counts[i];
    // The pause comes before the fault test, so one operation can wait and then fail.
    if (i == s.pause_op && n == s.pause_at) wait_on(s.pause_fifo);
    if (i != s.fail_op || n != s.fail_at) return 0;
    // A write gets seam_kill back instead, as its caller still has to write half of the bytes.
    if (s.fail_error == seam_kill && op != seam_op::write) ::raise(SIGKILL);
    return s.fail_error;
}

std::int64_t seam_free_space() {
    return settings().free_space;
}

bool seam_no_links() {
    return settings().no_links;
}

bool seam_progress_at_once() {
    return settings().progress_at_once;
}

bool seam_fault_planned() {
    return settings().fail_op >= 0;
}

void seam_pause_after_open_for_reading() {
    seam_settings& s = settings();
    // The count goes up first, whatever kind of pause is set.
    if (++s.opened_for_reading == s.pause_at && s.pause_op == pause_after_open)
        wait_on(s.pause_fifo);
}

void seam_pause_before_key() {
    seam_settings& s = settings();
    if (++s.keys_waited == s.pause_at && s.pause_op == pause_before_key) wait_on(s.pause_fifo);
}

namespace {

// Appends one line in one write: the journal is open for appending, so the
// lines of FLIP.EXE's two threads, and of the processes one after another,
// never mix. It is opened once, at the first line, and kept open, so that a
// run short of file handles still records every operation; a journal that
// cannot be written ends the program, as a test would otherwise read a record
// with lines missing.
void journal_line(const std::string& line) {
    static const char* file = std::getenv("RNBATCH_SEAM_JOURNAL");
    if (!file) return;
    // Close-on-exec keeps the handle from programs started later; they open the journal themselves
    // through the inherited environment variable.
    static const int fd = ::open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    std::string text = line + "\n";
    // A short write counts as a failure: the rest, written separately, could land behind another
    // process's line.
    if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        std::fprintf(stderr, "test seam: cannot write the journal %s\n", file);
        std::_Exit(3);
    }
}

std::string quoted(const std::string& name) {
    std::string out;
    for (unsigned char c : name) {
        // Spaces separate the fields and % starts an escape, so both are escaped: "a b%" becomes
        // "a%20b%25".
        if (c > ' ' && c < 127 && c != '%') {
            out += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

// The inode number still identifies the file after a rename, when the name it was opened by no
// longer does.
std::string inode_of(int handle) {
    struct stat st;
    if (::fstat(handle, &st) != 0) return "?";
    return std::to_string(st.st_ino);
}

}  // namespace

void journal_open(const std::string& name, int handle, bool truncating) {
    journal_line("open " + quoted(name) + " " + inode_of(handle) +
                 (truncating ? " truncate" : " keep"));
}

void journal_write(int handle, const void* bytes, std::size_t count) {
    // Spares the seek and the hex text, twice as long as the data, when no journal is kept.
    if (!std::getenv("RNBATCH_SEAM_JOURNAL")) return;
    // The offset the bytes went to: where the write left the position, less them.
    off_t end = ::lseek(handle, 0, SEEK_CUR);
    // With the position at 4096 after a write of 512 bytes, the offset is 3584. This holds only if
    // nothing has moved the position since that write.
    std::string line = "write " + inode_of(handle) + " " +
                       std::to_string(static_cast<long long>(end) - static_cast<long long>(count)) +
                       " ";
    static const char digits[] = "0123456789abcdef";
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    for (std::size_t i = 0; i < count; ++i) {
        line += digits[p[i] >> 4];
        line += digits[p[i] & 15];
    }
    journal_line(line);
}

void journal_truncate(int handle, std::int64_t length) {
    journal_line("truncate " + inode_of(handle) + " " + std::to_string(length));
}

void journal_sync(int handle) {
    journal_line("sync " + inode_of(handle));
}

void journal_sync_directory() {
    journal_line("syncdir");
}

void journal_close(int handle) {
    journal_line("close " + inode_of(handle));
}

void journal_rename(const std::string& from, const std::string& to) {
    journal_line("rename " + quoted(from) + " " + quoted(to));
}

void journal_exchange(const std::string& a, const std::string& b) {
    journal_line("exchange " + quoted(a) + " " + quoted(b));
}

void journal_unlink(const std::string& name) {
    journal_line("unlink " + quoted(name));
}

void journal_link(const std::string& from, const std::string& to) {
    struct stat st;
    // lstat looks at the new name itself, not at the target of a symbolic link.
    std::string inode = ::lstat(to.c_str(), &st) == 0 ? std::to_string(st.st_ino) : "?";
    journal_line("link " + quoted(from) + " " + quoted(to) + " " + inode);
}

#endif

}  // namespace platform
