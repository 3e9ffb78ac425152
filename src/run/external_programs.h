// The programs the run hands work to: FLIP.EXE for the line ends before and
// after the file loop, and the removal of the work file at the end.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "run/run_settings.h"
#include "runtime/console.h"

constexpr std::string_view flip_name = "FLIP.EXE";
enum class flip_result {
    done,         // every file converted (FLIP.EXE's exit code 0)
    not_started,  // FLIP.EXE could not be started
    incomplete,   // it ran, but left some file as it was, or a signal ended it
};

// Finds FLIP.EXE beside the running program, in the helper directory of its
// installed tree or along PATH, never in the news directory, and gives every
// file that matches the mask CR LF line ends; it adds a line naming each file
// it changes to the list file before it replaces the file. A failed start ends
// the run. `lock` is the handle of the run's lock on the directory (-1: none),
// which FLIP.EXE works under.
flip_result flip_to_crlf(console& con, const run_settings& settings, const std::string& list_file,
                         int lock);
// Gives exactly the named files LF line ends again (no FLIP.EXE run for
// none).
flip_result flip_to_lf(console& con, const std::vector<std::string>& names, int lock);

// Where FLIP.EXE was looked for, and what became of it: none found, or the
// one found and the reason (`error`) it could not be started.
std::string where_flip_was_looked_for(int error = 0);

// Removes "temp.fil"; a failure other than its being gone already is reported
// on the console and the run goes on.
void delete_work_file(console& con);
