// The run sequence: the order of every step of a run, the loop over the
// matching files and the decisions taken for each of them.
#pragma once

#include <string>
#include <vector>

#include "platform/directory.h"
#include "run/run_state.h"

// Takes the file through the loop and says what became of it.
file_outcome process_file(run_state& run, const platform::scan_entry& entry);

// Runs the whole sequence; does not return.
[[noreturn]] void run_sequence(run_state& run, const std::vector<std::string>& parameters);
