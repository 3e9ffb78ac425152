// The progress line of FLIP.EXE.
#include "flip/flip_progress.h"

#include <cstdint>

// Starts the meter with the file count as its total, towards which report() moves it file by file.
void start_flip_progress(platform::progress_meter& meter, std::size_t files) {
    platform::start_progress(meter, 2, "FLIP.EXE: converting the line ends of the files",
                             static_cast<std::int64_t>(files));
}
