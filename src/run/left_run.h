// The records of a run that stopped, as its temp.fil keeps them: read whole
// and checked before the run uses any of them to put back or complete a file.
// A temp.fil is the run's own only when every record in it is in form and
// names plain files of this directory; in a directory others may write to,
// only when it and the files it names belong to the running user (or, for
// root in a sticky directory, to root or the news file's owner).
#pragma once

#include <string>
#include <vector>

#include "batch/work_record.h"
#include "platform/files.h"
#include "runtime/console.h"

struct left_run {
    bool found = false;  // a temp.fil stands there, empty or not
    work_state state = work_state::unfinished;
    work_record record;
};

// Reads `work_name`; ends the run before anything changes when it is not the
// run's own or may not be trusted. `own_files` are the full names of the
// program's own files, which no record may name but the list of the files
// FLIP.EXE changed, which may name those of `listed_own_files` (the logs and
// the group list, which a mask may take).
void read_left_run(console& con, const std::string& work_name,
                   const std::vector<std::string>& own_files,
                   const std::vector<std::string>& listed_own_files, left_run& left);

// True when a file of `owner` may be used to put back or complete the news
// file of `news_owner` in the current directory.
bool trusted_owner(unsigned owner, unsigned news_owner);
// Ends the run for a temp.fil that is not the run's own.
[[noreturn]] void stop_for_foreign_work_file(console& con, const std::string& work_name);
// Ends the run, naming the file of another user that it will not use.
[[noreturn]] void stop_for_owner(console& con, const std::string& name);
