// What a run does, in order: the checks before anything on disk changes,
// taking up what a stopped run left, FLIP.EXE's two runs around the file
// loop, and the group list and the last line at the end.
#include "run/run_sequence.h"

#include "groups/active_file.h"
#include "platform/files.h"
#include "platform/seam.h"
#include "run/file_steps.h"
#include "run/final_syncs.h"
#include "run/group_list_rules.h"
#include "run/matching_files.h"
#include "run/own_files.h"
#include "run/run_lock.h"
#include "run/stopped_run.h"
#include "run/way_back.h"
#include "run/way_in.h"

namespace {

// The logs that this run wrote lines to, the group list included.
std::vector<std::string> logs_with_lines(const run_state& run) {
    std::vector<std::string> logs;
    if (run.summary.lead_in_lines) logs.push_back(crap_file_name);
    if (run.summary.cut_lines) logs.push_back(cut_file_name);
    if (run.summary.group_list_lines) logs.push_back(run.settings.group_list_name);
    return logs;
}

// The command line read and checked, the directory locked: nothing on disk
// has changed yet.
void start_run(run_state& run, const std::vector<std::string>& parameters) {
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
}

// The new groups the loop found, added to the group list.
void finish_group_list(run_state& run) {
    const run_settings& s = run.settings;
    narrow_group_list(run.con, run.logs, s.group_list_name);
    write_group_list(run.con, run.groups, s.group_list_name);
    settle_group_list(run.logs, s.group_list_name);
    run.summary.group_list_lines =
        name_count(run.groups.new_groups) > 0 &&
        platform::kind_of(s.group_list_name) == platform::entry_kind::regular;
}

}  // namespace

void run_sequence(run_state& run, const std::vector<std::string>& parameters) {
    console& con = run.con;
    start_run(run, parameters);
    end_if_nothing_to_do(run);
    check_own_file_names(run);
    take_up_stopped_run(run);
    // From here on the run changes files, and every end of it says what it
    // did; a stop in the checks before changes nothing and says only why.
    con.closing_line = [&run] { return summary_line(run.summary, logs_with_lines(run)); };
    convert_to_crlf(run);
    convert_matching_files(run);
    con.way_out = [&run] { convert_back(run, true); };
    leave_run(con);
    if (run.settings.check_groups) finish_group_list(run);
    show_closing_line(con);
    end_run(con, run_exit_code(run.exit_code, run.summary));
}
