// The progress line: nothing off a terminal or for a single step; on a
// terminal each line stands where the last one stood, no sooner than the
// waits allow, and is erased whole.
#include "platform/progress.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

namespace {

// What has come through the descriptor so far.
std::string waiting_bytes(int fd) {
    std::string text;
    char buffer[256];
    struct pollfd p = {fd, POLLIN, 0};
    while (::poll(&p, 1, 50) > 0) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

struct terminal {
    int master = -1, slave = -1;
    terminal() {
        struct termios raw = {};
        cfmakeraw(&raw);
        if (::openpty(&master, &slave, nullptr, &raw, nullptr) != 0) master = slave = -1;
    }
    ~terminal() {
        if (master >= 0) ::close(master);
        if (slave >= 0) ::close(slave);
    }
};

TEST(Progress, OnATerminalEachLineStandsWhereTheLastStood) {
    terminal t;
    if (t.master < 0) GTEST_SKIP() << "needs a pseudo-terminal, and this system gives none";
    platform::progress_meter m;
    platform::start_progress(m, t.slave, "Writing", 120);
    m.first_after = m.between = std::chrono::milliseconds(0);
    platform::show_progress(m, 100);
    EXPECT_EQ(waiting_bytes(t.master), "\rWriting: 100 of 120");
    // A shorter line covers the longer one with blanks.
    platform::show_progress(m, 7);
    EXPECT_EQ(waiting_bytes(t.master), "\rWriting: 7 of 120  ");
    platform::clear_progress(m);
    EXPECT_EQ(waiting_bytes(t.master), "\r" + std::string(19, ' ') + "\r");
    platform::clear_progress(m);
    EXPECT_EQ(waiting_bytes(t.master), "");
}

// A line never reaches the terminal's last column: on a narrow one the
// description is cut, and the count stays whole.
TEST(Progress, TheLineFitsTheTerminalsWidth) {
    const struct {
        std::size_t width;
        const char* line;
    } cases[] = {
        {0, "Writing the files to the disk: 30080 of 40000"},
        {80, "Writing the files to the disk: 30080 of 40000"},
        {46, "Writing the files to the disk: 30080 of 40000"},
        {45, "Writing the files to the ...: 30080 of 40000"},
        {40, "Writing the files to...: 30080 of 40000"},
        {20, "30080 of 40000"},
        {12, "80 of 40000"},
    };
    for (const auto& c : cases) {
        std::string line =
            platform::progress_text("Writing the files to the disk", 30080, 40000, c.width);
        EXPECT_EQ(line, c.line) << c.width;
        if (c.width > 0) {
            EXPECT_LT(line.size(), c.width);
        }
    }
    terminal t;
    if (t.master < 0) GTEST_SKIP() << "needs a pseudo-terminal, and this system gives none";
    struct winsize size = {};
    size.ws_row = 24;
    size.ws_col = 40;
    ASSERT_EQ(::ioctl(t.master, TIOCSWINSZ, &size), 0);
    platform::progress_meter m;
    platform::start_progress(m, t.slave, "Writing the files to the disk", 40000);
    m.first_after = m.between = std::chrono::milliseconds(0);
    platform::show_progress(m, 30080);
    EXPECT_EQ(waiting_bytes(t.master), "\rWriting the files to...: 30080 of 40000");
}

TEST(Progress, NothingBeforeTheWaitsAreOver) {
    terminal t;
    if (t.master < 0) GTEST_SKIP() << "needs a pseudo-terminal, and this system gives none";
    platform::progress_meter m;
    platform::start_progress(m, t.slave, "Writing", 10);
    platform::show_progress(m, 1);  // the work has not run a second yet
    m.first_after = std::chrono::milliseconds(0);
    platform::show_progress(m, 2);
    platform::show_progress(m, 3);  // too soon after the last
    platform::clear_progress(m);
    EXPECT_EQ(waiting_bytes(t.master), "\rWriting: 2 of 10\r" + std::string(16, ' ') + "\r");
}

TEST(Progress, NothingOffATerminalOrForOneStep) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    terminal t;
    struct {
        int fd;
        std::int64_t total;
    } cases[] = {{ends[1], 100}, {t.slave, 1}};
    for (const auto& c : cases) {
        if (c.fd < 0) continue;
        platform::progress_meter m;
        platform::start_progress(m, c.fd, "Writing", c.total);
        m.first_after = m.between = std::chrono::milliseconds(0);
        platform::show_progress(m, 1);
        platform::clear_progress(m);
    }
    ::close(ends[1]);
    EXPECT_EQ(waiting_bytes(ends[0]), "");
    if (t.master >= 0) {
        EXPECT_EQ(waiting_bytes(t.master), "");
    }
    ::close(ends[0]);
}

}  // namespace
