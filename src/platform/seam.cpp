// Test seam: fault injection and faked free space, live only in the seam build.
#include "platform/seam.h"

#ifdef RNBATCH_SEAM
#include <fcntl.h>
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

#else

namespace {

struct seam_settings {
    bool loaded = false;
    int fail_op = -1;
    long fail_at = 0;
    int fail_error = 0;
    const char* count_file = nullptr;
    long counts[5] = {0, 0, 0, 0, 0};
};

seam_settings& settings() {
    static seam_settings s;
    return s;
}

const char* const op_names[5] = {"write", "open", "close", "rename", "directory"};

void write_counts() {
    seam_settings& s = settings();
    if (!s.count_file) return;
    FILE* f = std::fopen(s.count_file, "w");
    if (!f) return;
    for (int i = 0; i < 5; ++i) std::fprintf(f, "%s %ld\n", op_names[i], s.counts[i]);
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
            for (int i = 0; i < 5; ++i)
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

#endif

}  // namespace platform
