// A progress line for work over many files that takes more than a moment:
// shown on a terminal only, once the work has run for a second, and rewritten
// in place at most a few times a second. Off a terminal it shows nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace platform {

struct progress_meter {
    int fd = -1;       // the terminal; -1: nothing is shown
    std::string what;  // "Writing the files to the disk", say
    std::int64_t total = 0;
    std::chrono::steady_clock::time_point start, last;
    std::size_t width = 0;  // of the line shown now; 0: none
    // Nothing is shown before the work has run this long, and the line is
    // rewritten no sooner than this after the last time.
    std::chrono::milliseconds first_after{1000};
    std::chrono::milliseconds between{200};
};
// (In a seam build, RNBATCH_SEAM_PROGRESS=now sets both waits to 0.)

// From here on the given stream (1 or 2) shows the progress of `total` steps,
// when it is a terminal and there are at least two steps.
void start_progress(progress_meter& meter, int fd, std::string what, std::int64_t total);
// `done` steps of the total are done.
void show_progress(progress_meter& meter, std::int64_t done);
// Erases the progress line, before other text or at the end.
void clear_progress(progress_meter& meter);

// The line for `done` of `total` steps: "WHAT: DONE of TOTAL", within
// `width` characters when that is not 0: a line as wide as the terminal, or
// wider, would move to the next row, and the next line would stand below it
// in place of over it. WHAT is cut first ("WH...: DONE of TOTAL").
std::string progress_text(const std::string& what, std::int64_t done, std::int64_t total,
                          std::size_t width = 0);

}  // namespace platform
