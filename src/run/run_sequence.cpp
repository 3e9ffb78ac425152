// What a run does, in order: the checks before anything on disk changes,
// FLIP.EXE's two runs around the file loop, each file's way through the
// conversion or past it, and the newsgroup pass over each file.
#include "run/run_sequence.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <unordered_set>
#include <utility>

#include "batch/cut_off_rewrite.h"
#include "batch/work_record.h"
#include "groups/active_file.h"
#include "groups/batch_counts.h"
#include "platform/cleanup.h"
#include "platform/disk.h"
#include "platform/files.h"
#include "platform/kept_original.h"
#include "platform/process.h"
#include "platform/seam.h"
#include "platform/terminal.h"
#include "platform/user.h"
#include "run/external_programs.h"
#include "run/file_steps.h"
#include "run/final_syncs.h"
#include "run/group_list_rules.h"
#include "run/kept_originals.h"
#include "run/left_run.h"
#include "run/matching_files.h"
#include "run/newsgroup_pass.h"
#include "run/own_files.h"
#include "run/put_back.h"
#include "run/run_lock.h"
#include "run/run_records.h"
#include "run/stopped_run.h"
#include "run/way_back.h"
#include "run/work_file_records.h"
#include "runtime/paths.h"
#include "runtime/sizes.h"

namespace {}  // namespace

namespace {

// The logs that this run wrote lines to, the group list included.
std::vector<std::string> logs_with_lines(const run_state& run) {
    std::vector<std::string> logs;
    if (run.summary.lead_in_lines) logs.push_back(crap_file_name);
    if (run.summary.cut_lines) logs.push_back(cut_file_name);
    if (run.summary.group_list_lines) logs.push_back(run.settings.group_list_name);
    return logs;
}

}  // namespace

namespace {}  // namespace

void run_sequence(run_state& run, const std::vector<std::string>& parameters) {
    console& con = run.con;
    run_files& f = run.files;
    con.open_files = {&f.crap_file, &f.cut_file, &f.work_file, &f.current_file};
    // Kept to one thread where the run's threads are (RNBATCH_FLIP_THREADS=1,
    // or one core), and where a test plans a failure: it counts the writes in
    // the order of one thread.
    if (final_write_threads() > 1 && !platform::seam_fault_planned()) write_behind_files(f);
    note_run_start(run.logs);
    print_banner(con);
    read_run_settings(con, run.settings, parameters);
    run_settings& s = run.settings;
    if (s.check_groups) prepare_group_lists(con, run.groups, s.active_file_name, s.group_list_name);
    if (s.confirm) confirm_run(con, s);
    stop_if_mask_names_directory(run);
    note_own_files(run);
    run.conv.note_message_ends = s.check_groups;
    // Held to the end of the process, before any file here is looked at.
    run.directory_lock = lock_news_directory(con);
    check_group_list(con, s, run.own_files);

    end_if_nothing_to_do(run);
    check_own_file_names(run);
    take_up_stopped_run(run);
    // From here on the run changes files, and every end of it says what it
    // did; a stop in the checks before changes nothing and says only why.
    con.closing_line = [&run] { return summary_line(run.summary, logs_with_lines(run)); };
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
    flip_result to_crlf = flip_to_crlf(con, s, work_file_name, run.directory_lock);
    // Read once more after a failed read; a list that cannot be read stays on
    // the disk for the next run, which converts back what it names.
    std::vector<recorded_file> left_by_flip;
    if (!read_work_list(work_file_name, run.changed_by_flip, &left_by_flip) &&
        !read_work_list(work_file_name, run.changed_by_flip, &left_by_flip)) {
        run.list_unread = true;
        fatal_stop(con,
                   "Could not read temp.fil, the list of the files FLIP.EXE changed; the "
                   "next run converts them back. Program aborts.");
    }
    record_left_by_flip(run, left_by_flip);
    // A break while FLIP.EXE ran (which ended it too) ends the run here.
    break_check(con);
    if (to_crlf != flip_result::done) {
        console_fault_line(con,
                           "FLIP.EXE could not give every file CR LF line ends; a file it "
                           "left as it was will not be converted.");
        run.line_ends_unsure = true;
    }

    convert_matching_files(run);
    con.way_out = [&run] { convert_back(run, true); };
    leave_run(con);
    if (s.check_groups) {
        narrow_group_list(con, run.logs, s.group_list_name);
        write_group_list(con, run.groups, s.group_list_name);
        settle_group_list(run.logs, s.group_list_name);
        run.summary.group_list_lines =
            name_count(run.groups.new_groups) > 0 &&
            platform::kind_of(s.group_list_name) == platform::entry_kind::regular;
    }
    show_closing_line(con);
    end_run(con, run_exit_code(run.exit_code, run.summary));
}
