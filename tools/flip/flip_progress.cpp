// The count of the files FLIP.EXE goes through, for its progress line.
#include "flip/flip_progress.h"

#include <cstdint>

void start_flip_progress(platform::progress_meter& meter,
                         const std::vector<std::vector<platform::scan_entry>>& matches) {
    std::int64_t total = 0;
    for (const std::vector<platform::scan_entry>& entries : matches)
        total += static_cast<std::int64_t>(entries.size());
    platform::start_progress(meter, 2, "FLIP.EXE: converting the line ends of the files", total);
}
