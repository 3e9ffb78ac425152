// The checks of one news file before the loop reads it: each file that the
// rewrite in place could harm, or that the disk has no room for, is left
// alone and the console says why.
#pragma once

#include <optional>

#include "platform/directory.h"
#include "run/run_state.h"
#include "run/run_summary.h"

// Opens the file for its conversion; when it is left alone (closed), says
// what became of it, and nothing when it is to be read.
std::optional<file_outcome> open_news_file(run_state& run, const platform::scan_entry& entry);
