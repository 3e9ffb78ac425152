// The run sequence: the order of every step of a run, the loop over the
// matching files and the decisions taken for each of them.
#pragma once

#include <string>
#include <vector>

#include "platform/directory.h"
#include "run/run_state.h"

// The matching entries of the current directory, the program's own files left
// out, taking the directory's word on each entry's kind (their sizes stay 0).
// A directory that cannot be read ends the run.
std::vector<platform::scan_entry> matching_files(run_state& run);

// Takes the file through the loop and says what became of it.
file_outcome process_file(run_state& run, const platform::scan_entry& entry);

// Runs the whole sequence; does not return.
[[noreturn]] void run_sequence(run_state& run, const std::vector<std::string>& parameters);
