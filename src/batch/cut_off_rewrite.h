// A work file left by a run that stopped: removed when it holds nothing that
// is not elsewhere, and the rewrite it records completed when that rewrite
// was cut off.
#pragma once

#include <string>
#include <unordered_set>
#include <vector>

#include "batch/convert_file.h"
#include "batch/work_record.h"
#include "runtime/console.h"

enum class left_work_file {
    none,       // no work file with content
    removed,    // the news file it belongs to was never emptied
    completed,  // the news file is a whole batch again (CR LF line ends)
    foreign,    // not this program's form, or its news file has changed since
};

// Takes the work file of that name, read as `state` and `record` (never
// foreign); with `completed`, `news_name` names the news file. Removes the
// work file unless it is `foreign`. A failure to write the news file ends the
// run, the work file kept. A rewrite of a file in `restored`, which is as it
// was before that run again, is not completed.
left_work_file finish_left_work_file(console& con, run_files& files, conversion& conv,
                                     const std::string& work_name, work_state state,
                                     const work_record& record,
                                     const std::unordered_set<std::string>& restored,
                                     std::string& news_name);

// True when the news file of a whole `record` is still the file the record
// names and all its bytes are the first ones of the batch the work file
// makes: what the stopped run left it, a rewrite cut off or whole.
bool holds_start_of_batch(console& con, run_files& files, conversion& conv,
                          const std::string& work_name, const work_record& record);
// The size of the whole batch of a whole `record` where the news file is
// still the file the record names and holds all of that batch, with more
// behind it (an article saved to it since); -1 otherwise.
std::int64_t batch_ahead_of_more(console& con, run_files& files, conversion& conv,
                                 const std::string& work_name, const work_record& record);
