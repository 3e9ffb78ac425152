// The news files given CR LF line ends for the file loop, each one's original
// kept first where the disk has room for it.
#include "run/way_in.h"

#include <string>
#include <vector>

#include "batch/work_record.h"
#include "platform/disk.h"
#include "run/external_programs.h"
#include "run/kept_originals.h"
#include "run/matching_files.h"
#include "run/own_files.h"
#include "run/run_logs.h"
#include "run/way_back.h"
#include "run/work_file_records.h"

namespace {

// Read once more after a failed read; a list that cannot be read stays on
// the disk for the next run, which converts back what it names.
void read_flip_list(run_state& run) {
    std::vector<recorded_file> left_by_flip;
    if (!read_work_list(work_file_name, run.changed_by_flip, &left_by_flip) &&
        !read_work_list(work_file_name, run.changed_by_flip, &left_by_flip)) {
        run.list_unread = true;
        fatal_stop(run.con,
                   "Could not read temp.fil, the list of the files FLIP.EXE changed; the "
                   "next run converts them back. Program aborts.");
    }
    record_left_by_flip(run, left_by_flip);
}

}  // namespace

void convert_to_crlf(run_state& run) {
    console& con = run.con;
    run_files& f = run.files;
    console_write_line(con, "Temporary insertion of <Carriage Return>s at newline in all file(s).");
    create_work_file(run);
    remove_left_copies(con, copy_names(run));
    con.way_out = [&run] { convert_back(run, false); };
    open_work_file(run);
    close_file(f.work_file);
    stop_if_failed(con, f.work_file);
    keep_originals(matching_files(run), platform::free_space(), space_reserve, run.kept,
                   [&run](const std::string& lines) { record_now(run, lines, true); });
    // FLIP.EXE names each file in the work file's list before it replaces it.
    flip_result to_crlf = flip_to_crlf(con, run.settings, work_file_name, run.directory_lock);
    read_flip_list(run);
    // A break while FLIP.EXE ran (which ended it too) ends the run here.
    break_check(con);
    if (to_crlf != flip_result::done) {
        console_fault_line(con,
                           "FLIP.EXE could not give every file CR LF line ends; a file it "
                           "left as it was will not be converted.");
        run.line_ends_unsure = true;
    }
}
