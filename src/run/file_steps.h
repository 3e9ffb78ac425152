// The file loop: the logs opened for it, and each matching file's way through
// it, from its progress line to its conversion, or past it, and its
// newsgroup pass.
#pragma once

#include "platform/directory.h"
#include "run/run_state.h"
#include "run/run_summary.h"

// Takes every matching file through the loop, counting what became of each.
void convert_matching_files(run_state& run);

// Takes the file through the loop and says what became of it.
file_outcome process_file(run_state& run, const platform::scan_entry& entry);
