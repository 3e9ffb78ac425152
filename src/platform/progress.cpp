// The progress line: written with a CR in front, so that each one stands where
// the one before stood, and erased with blanks.
#include "platform/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "platform/seam.h"

namespace platform {

namespace {

void write_all(int fd, const std::string& text) {
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // a terminal that has gone shows nothing
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

// The columns of the terminal, or 0 when it does not tell.
std::size_t terminal_columns(int fd) {
    struct winsize size = {};
    if (::ioctl(fd, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}

}  // namespace

std::string progress_text(const std::string& what, std::int64_t done, std::int64_t total,
                          std::size_t width) {
    std::string counts = ": " + std::to_string(done) + " of " + std::to_string(total);
    std::string line = what + counts;
    // The last column stays free: a line that fills the row puts the
    // cursor on the next one on some terminals.
    if (width == 0 || line.size() < width) return line;
    std::size_t room = width - 1;
    constexpr std::string_view cut = "...";
    if (counts.size() + cut.size() < room)
        return what.substr(0, room - counts.size() - cut.size()) + std::string(cut) + counts;
    std::string numbers = counts.substr(2);
    return numbers.size() <= room ? numbers : numbers.substr(numbers.size() - room);
}

void start_progress(progress_meter& meter, int fd, std::string what, std::int64_t total) {
    meter.fd = total > 1 && ::isatty(fd) ? fd : -1;
    meter.what = std::move(what);
    meter.total = total;
    meter.start = meter.last = std::chrono::steady_clock::now();
    meter.width = 0;
    if (seam_progress_at_once()) meter.first_after = meter.between = std::chrono::milliseconds(0);
}

void show_progress(progress_meter& meter, std::int64_t done) {
    if (meter.fd < 0) return;
    auto now = std::chrono::steady_clock::now();
    if (now - meter.start < meter.first_after ||
        (meter.width > 0 && now - meter.last < meter.between))
        return;
    meter.last = now;
    std::string line = progress_text(meter.what, done, meter.total, terminal_columns(meter.fd));
    std::string shown = "\r" + line;
    if (line.size() < meter.width) shown.append(meter.width - line.size(), ' ');
    meter.width = line.size() > meter.width ? line.size() : meter.width;
    write_all(meter.fd, shown);
}

void clear_progress(progress_meter& meter) {
    if (meter.fd < 0 || meter.width == 0) return;
    write_all(meter.fd, "\r" + std::string(meter.width, ' ') + "\r");
    meter.width = 0;
}

}  // namespace platform
