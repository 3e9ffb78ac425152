// The files of the mask: which entries of the directory the run takes for
// news files, and the checks of the mask before the run starts on them.
#pragma once

#include <vector>

#include "platform/directory.h"
#include "run/run_state.h"

// The matching entries of the current directory, the program's own files left
// out, taking the directory's word on each entry's kind (their sizes stay 0).
// A directory that cannot be read ends the run.
std::vector<platform::scan_entry> matching_files(run_state& run);

// A mask without wildcards that names a subdirectory ends the run.
void stop_if_mask_names_directory(run_state& run);
// Ends the run when no file matches the mask: quietly, with exit code 0,
// unless a stopped run's records wait for a run that goes on.
void end_if_nothing_to_do(run_state& run);
