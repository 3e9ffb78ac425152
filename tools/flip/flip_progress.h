// FLIP.EXE's progress over the files of its command line, shown on its
// standard error (where its own lines go) when that is a terminal.
#pragma once

#include <vector>

#include "platform/directory.h"
#include "platform/progress.h"

void start_flip_progress(platform::progress_meter& meter,
                         const std::vector<std::vector<platform::scan_entry>>& matches);
