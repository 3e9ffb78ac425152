// Test seam: fault injection, faked free space and the journal of disk
// changes, live only in the seam build.
#include "platform/seam.h"

#ifdef RNBATCH_SEAM
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#endif

namespace platform {

#ifndef RNBATCH_SEAM

int seam_fault(seam_op) {
    return 0;
}
std::int64_t seam_free_space() {
    return -2;
}
void seam_pause_after_open_for_reading() {}
void journal_open(const std::string&, int, bool) {}
void journal_write(int, const void*, std::size_t) {}
void journal_truncate(int, std::int64_t) {}
void journal_sync(int) {}
void journal_sync_directory() {}
void journal_close(int) {}
void journal_rename(const std::string&, const std::string&) {}
void journal_unlink(const std::string&) {}

#else

namespace {

constexpr int op_count = 6;
const char* const op_names[op_count] = {"write", "open", "close", "rename", "directory", "sync"};

struct seam_settings {
    bool loaded = false;
    int fail_op = -1;
    long fail_at = 0;
    int fail_error = 0;
    const char* count_file = nullptr;
    long counts[op_count] = {};
};

seam_settings& settings() {
    static seam_settings s;
    return s;
}

void write_counts() {
    seam_settings& s = settings();
    if (!s.count_file) return;
    FILE* f = std::fopen(s.count_file, "w");
    if (!f) return;
    for (int i = 0; i < op_count; ++i) std::fprintf(f, "%s %ld\n", op_names[i], s.counts[i]);
    std::fclose(f);
}

void load() {
    seam_settings& s = settings();
    if (s.loaded) return;
    s.loaded = true;
    if (const char* setting = std::getenv("RNBATCH_SEAM_FAIL")) {
        std::string text = setting;
        std::size_t a = text.find(':');
        std::size_t b = text.find(':', a == std::string::npos ? a : a + 1);
        if (a != std::string::npos && b != std::string::npos) {
            std::string op = text.substr(0, a);
            for (int i = 0; i < op_count; ++i)
                if (op == op_names[i]) s.fail_op = i;
            s.fail_at = std::atol(text.substr(a + 1, b - a - 1).c_str());
            std::string err = text.substr(b + 1);
            s.fail_error = err == "ENOSPC" ? ENOSPC : err == "EACCES" ? EACCES : EIO;
        }
    }
    s.count_file = std::getenv("RNBATCH_SEAM_COUNT");
    if (s.count_file) std::atexit(write_counts);
}

}  // namespace

int seam_fault(seam_op op) {
    load();
    seam_settings& s = settings();
    int i = static_cast<int>(op);
    long n = ++s.counts[i];
    if (i == s.fail_op && n == s.fail_at) return s.fail_error;
    return 0;
}

std::int64_t seam_free_space() {
    const char* value = std::getenv("RNBATCH_SEAM_FREE_SPACE");
    if (!value) return -2;
    if (std::strcmp(value, "unknown") == 0) return -1;  // as when statvfs fails
    return std::strtoll(value, nullptr, 10);
}

void seam_pause_after_open_for_reading() {
    static long opened = 0;
    const char* setting = std::getenv("RNBATCH_SEAM_PAUSE");
    if (!setting) return;
    char* rest = nullptr;
    long at = std::strtol(setting, &rest, 10);
    if (++opened != at || *rest != ':') return;
    int fifo = ::open(rest + 1, O_RDONLY | O_CLOEXEC);
    if (fifo < 0) return;
    char byte;
    while (::read(fifo, &byte, 1) < 0 && errno == EINTR) {
    }
    ::close(fifo);
}

namespace {

// Appends one line in one write: the journal is opened for appending, so the
// lines of FLIP.EXE's two threads, and of the processes one after another,
// never mix.
void journal_line(const std::string& line) {
    static const char* file = std::getenv("RNBATCH_SEAM_JOURNAL");
    if (!file) return;
    int fd = ::open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    std::string text = line + "\n";
    ssize_t ignored = ::write(fd, text.data(), text.size());
    (void)ignored;
    ::close(fd);
}

std::string quoted(const std::string& name) {
    std::string out;
    for (unsigned char c : name) {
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
    if (!std::getenv("RNBATCH_SEAM_JOURNAL")) return;
    // The offset the bytes went to: where the write left the position, less them.
    off_t end = ::lseek(handle, 0, SEEK_CUR);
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

void journal_unlink(const std::string& name) {
    journal_line("unlink " + quoted(name));
}

#endif

}  // namespace platform
