// The programs the run hands work to: FLIP.EXE for the line ends before and
// after the file loop, and the removal of the work file at the end.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "run/run_settings.h"
#include "runtime/console.h"

constexpr std::string_view flip_name = "FLIP.EXE";
constexpr std::string_view to_crlf_option = " -mb ";
constexpr std::string_view to_lf_option = " -ub ";

// Starts the program under its full name with the arguments, and waits for
// it. False when it could not be started, with the reason in `error`; the
// program's own exit code goes to `exit_status`.
bool run_program(const std::string& program_name, const std::vector<std::string>& arguments,
                 int& exit_status, int& error);

enum class flip_result {
    done,         // every matching file converted (FLIP.EXE's exit code 0)
    not_started,  // FLIP.EXE could not be started
    incomplete,   // it ran, but left some file as it was
};

// Finds FLIP.EXE beside the running program or along PATH, never in the news
// directory as such, and runs it with the option and the mask, whole, as two
// arguments. Before the file loop a failed start ends the run.
flip_result flip_line_ends(console& con, const run_settings& settings, std::string_view option);

// Removes "temp.fil"; a failure other than its being gone already is reported
// on the console and the run goes on.
void delete_work_file(console& con);
