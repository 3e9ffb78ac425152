// The program's own files in the directory: the logs, temp.fil, the group
// list, the new files that may take a log's place and FLIP.EXE. No scan takes
// them for news, and each must be free or a plain file of the running user's
// before anything on disk changes.
#pragma once

#include <string>
#include <vector>

#include "run/run_state.h"

// The names of the new files that may take the place of a log or the group
// list.
std::vector<std::string> copy_names(const run_state& run);
// Fills `run.own_files` and `run.stream_files`.
void note_own_files(run_state& run);
// The full names of the logs and the group list, which a stopped run's list
// of the files FLIP.EXE changed may hold when its mask took them.
std::vector<std::string> own_log_names(const run_state& run);
// Ends the run where one of the fixed names is a link, no plain file, or
// another user's.
void check_own_file_names(run_state& run);
