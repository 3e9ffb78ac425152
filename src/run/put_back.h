// The originals a run that was cut off kept under their second names: each is
// put back only over exactly what that run left under its name (as its
// records in temp.fil say); where the name holds anything else since (a
// newsreader saved an article to it, say), both are kept: the name as it is,
// the original under a name of its own. A second name that the records do not
// list is not the run's, and stops the run before anything changes.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "batch/convert_file.h"
#include "run/left_run.h"
#include "runtime/console.h"

// Decides for every second name before it changes any, then puts back, sets
// aside or removes each; `restored` gets the names of the files put back or
// whose originals were set aside, whose cut-off rewrites are not completed.
// A cut-off rewrite of a file without a second name whose file has changed
// since stops the run before any of this. A batch of that run with news
// added behind it is made again from its original and that news, to be
// converted whole; where the records no longer tell what the run left ahead
// of that news, its original is set aside and its name goes to `unfit`: a
// batch whose counts do not fit, which the run leaves alone.
void put_back_originals(console& con, run_files& files, conversion& conv,
                        const std::string& work_name, const left_run& left,
                        std::unordered_set<std::string>& restored, std::vector<std::string>& unfit,
                        std::vector<std::string>& put_back);
// Each file put back is named on the console, up to this many; past that, one
// line gives their number, and `put_back` keeps their names for the log of
// lead-in lines.
constexpr std::size_t put_back_lines_most = 5;
// The heading under which that log names them.
constexpr std::string_view put_back_heading =
    "--------- put back as they were before a run that was cut off ---------";

// True when the file under `name` is the one its kept line names: the
// original itself, which needs no way back.
bool is_recorded_original(const left_run& left, const std::string& name);
