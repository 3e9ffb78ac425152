// Where the group list of -nl may be written: never over the active file, a
// file the mask takes, or one of the run's own files.
#pragma once

#include <string>
#include <vector>

#include "run/run_settings.h"
#include "runtime/console.h"

// Stops the run before anything changes when the group list would be written
// over the active file, one of the run's own files (`own_files`, full names,
// the group list's among them), or a file of the news directory that the
// mask takes and that holds anything but a group list (a list of an earlier
// run stays the run's own).
void check_group_list(console& con, const run_settings& settings,
                      const std::vector<std::string>& own_files);
