// The state of a run: everything the run sequence owns and hands to each
// step by reference, and the fixed names of the run's own files.
#pragma once

#include <string>
#include <unordered_set>
#include <vector>

#include "batch/convert_file.h"
#include "groups/name_list.h"
#include "run/left_run.h"
#include "run/run_logs.h"
#include "run/run_records.h"
#include "run/run_settings.h"
#include "run/run_summary.h"
#include "runtime/console.h"

constexpr const char* crap_file_name = "crapfile.nbx";
constexpr const char* cut_file_name = "cutlines.nbx";
constexpr const char* work_file_name = "temp.fil";
constexpr std::int64_t space_reserve = 6000;

// Everything a run holds, owned by the run sequence.
struct run_state {
    console con;
    run_settings settings;
    run_files files;
    conversion conv;
    group_lists groups;
    // Full names of the program's own files, which are never news files.
    std::vector<std::string> own_files;
    // The names here under which the run's own standard output or error is a
    // file: the run writes to them, so they are no news files either.
    std::vector<std::string> stream_files;
    // FLIP.EXE left some file without CR LF line ends: each file is checked
    // before it is read by lines.
    bool line_ends_unsure = false;
    // The files FLIP.EXE gave CR LF line ends, as the work file lists them.
    std::vector<std::string> changed_by_flip;
    // The bytes that list takes at the start of the work file, counted for
    // `list_counted` names: the work file is made ready for every news file,
    // and counting the whole list each time would grow with the square of the
    // number of files.
    std::size_t list_counted = 0;
    std::int64_t list_bytes = 0;
    // The same names sorted, for looking up, made for `changed_counted` of
    // them (a sorted list takes less room than a set).
    std::vector<std::string> changed_names;
    std::size_t changed_counted = 0;
    // That list could not be read: the work file stays for the next run.
    bool list_unread = false;
    // The batches the run wrote or completed, and those it left alone whose
    // counts fit only their LF form: given LF line ends at the end, and
    // checked when FLIP.EXE could not.
    std::vector<std::string> rewritten;
    // The news files whose originals the run keeps under a second name, in
    // the order of their names (a sorted list takes less room than a set).
    std::vector<std::string> kept;
    // The records of a run that stopped, as its temp.fil left them.
    left_run left;
    // The kept and left lines of this run, which temp.fil holds after its
    // list, and what the run last left under each kept name: a file that
    // still holds exactly what FLIP.EXE -mb left there at the end gets its
    // original back by a rename.
    run_records records;
    // Those a run that was cut off had kept, put back at the start.
    std::unordered_set<std::string> restored;
    // Batches a cut-off run left with bytes added since that its records no
    // longer tell from its own: named and left alone.
    std::vector<std::string> unfit_batches;
    // The files put back, when too many to name each on the console: the log
    // of lead-in lines names them.
    std::vector<std::string> put_back_names;
    // The batch that the current file's conversion has just written, which
    // the newsgroup pass takes while the file still stands so, and the line
    // file through which the pass reads its header blocks from memory.
    written_batch written;
    line_file block_reader;
    run_logs logs;
    // The handle through which the run holds the directory's lock.
    int directory_lock = -1;
    int exit_code = 0;
    // What became of the files of the loop.
    run_summary summary;
};
