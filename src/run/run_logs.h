// The logs across runs: each run adds to crapfile.nbx and cutlines.nbx under
// a heading naming its start, and no log is ever more readable than the news
// files whose lines it holds.
#pragma once

#include <string>
#include <vector>

#include "batch/convert_file.h"
#include "platform/files.h"
#include "platform/user.h"
#include "runtime/console.h"

// What the run knows of its two logs (crapfile.nbx first).
struct run_logs {
    // The run's start, as its headings name it.
    std::string started;
    bool created[2] = {false, false};
    // Opened as the run's own: only these are synced at the end.
    bool opened[2] = {false, false};
    // The permission bits as the log was found or created, its owner and its
    // group.
    unsigned mode[2] = {0, 0};
    unsigned owner[2] = {0, 0};
    unsigned group[2] = {0, 0};
    // The read bits for group and others that every news file this run has
    // read allows its logs.
    unsigned readable[2] = {0044, 0044};
    // The group list of -nl as it stood before the loop, and the read bits
    // every news file read allows it.
    struct group_list {
        bool found = false;
        unsigned owner = 0;
        unsigned group = 0;
        unsigned readable = 0044;
        // Every news file read lets the list's owner read it.
        bool owner_reads = true;
    } list;
    // A run of root's in a directory of another user gives that user the
    // files it creates there, in the directory's group, when every news file
    // read lets that user read it: with the read bits of group and others
    // that every news file allows a file of the directory's group.
    bool owner_reads = true;
    unsigned handed_readable = 0044;
    // The news directory's owner and group, as the logs were opened.
    platform::directory_access directory;
};

// The name of the new file that takes a log's or group list's place when it
// must become less readable: "NAME.rnbatch-new", one of the run's own files.
std::string new_copy_name(const std::string& name);

// Notes the run's start for the headings.
void note_run_start(run_logs& logs);
// Opens both logs to add to them (creating a missing one private), with LF
// line ends whatever FLIP.EXE does with the news files, writes the
// run's heading to each, and stops the run when a name holds a link, not a
// plain file, or a file of another user.
void open_logs(console& con, run_files& files, run_logs& logs);
// Before the lines of a news file can reach the logs: each log keeps only the
// read bits for group and others that the file has (its group's only when it
// is the log's group too). A log that must lose a read bit gets its lines
// from then on in a new file that holds what it held, renamed over it, so
// that no handle opened on it before reads them; the same holds for the
// group list, which is written at the end.
void guard_logs(console& con, run_files& files, run_logs& logs, const platform::file_status& news);
// Notes the group list as it stands before the loop.
void note_group_list(run_logs& logs, const std::string& name);
// Before the group list is written: a list that must lose a read bit is
// replaced by a new empty one of the narrower mode.
void narrow_group_list(console& con, const run_logs& logs, const std::string& name);
// Removes the new files (new_copy_name) that a run killed before their
// rename left: what they hold stands under the name they were for.
void remove_left_copies(console& con, const std::vector<std::string>& names);
// At the end: a log the run created becomes as readable as the creation mask
// lets a new file be, as far as every news file read allows; one that was
// there stays as it was found, or as guard_logs left it. A log of the
// directory's owner that a run of root's found gets its lines in a new file
// of root's once a news file comes that its owner may not read.
void settle_log_modes(run_logs& logs);
// After the group list is written: one the run created in the directory is
// handed over as the logs are.
void settle_group_list(const run_logs& logs, const std::string& name);

// The names of the logs the run opened as its own.
std::vector<std::string> opened_logs(const run_logs& logs);

// The headings of a news file's part in both logs, its name escaped.
void write_file_headings(run_files& files, const std::string& name);
// The text of the run's heading line for the given log, "crap" or "cut".
std::string run_heading(const std::string& started, bool crap_log);
