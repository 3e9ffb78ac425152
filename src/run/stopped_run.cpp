// A stopped run's records used, once they are known to be its own.
#include "run/stopped_run.h"

#include "batch/cut_off_rewrite.h"
#include "platform/files.h"
#include "run/left_run.h"
#include "run/own_files.h"
#include "run/put_back.h"

namespace {

// A work file left by a run that stopped: a rewrite it records as cut off is
// completed, one that holds nothing that is not elsewhere removed; one that is
// not this program's, or whose news file changed since, may hold the only
// whole copy of a news file, and creating the work file would empty it. Either
// way that run's logs are kept and added to: they may hold the only copy of
// lead-in lines.
void take_over_left_work_file(run_state& run) {
    if (!run.left.found) return;
    std::string news_name;
    left_work_file left =
        finish_left_work_file(run.con, run.files, run.conv, work_file_name, run.left.state,
                              run.left.record, run.restored, news_name);
    // What the stopped run's FLIP.EXE changed goes back at the end of this one.
    // A file that is its kept original again (put back) is as it was.
    for (const std::string& name : run.left.record.changed)
        if (platform::kind_of(name) == platform::entry_kind::regular &&
            !is_recorded_original(run.left, name))
            run.changed_by_flip.push_back(name);
    switch (left) {
        case left_work_file::none:
            // An empty temp.fil is a run that stopped before FLIP.EXE changed
            // anything; the lead-in lines it logged are in its logs alone.
            break;
        case left_work_file::foreign:
            stop_for_foreign_work_file(run.con, work_file_name);
        case left_work_file::completed:
            console_write_line(run.con, "The rewrite of " + news_name +
                                            " was cut off by a run that stopped; it is "
                                            "completed from temp.fil.");
            run.rewritten.push_back(news_name);
            break;
        case left_work_file::removed:
            break;
    }
    run.files.crap_file.keep_content = true;
    run.files.cut_file.keep_content = true;
}

}  // namespace

void take_up_stopped_run(run_state& run) {
    // Nothing a stopped run left is used before its records are known to be
    // its own.
    read_left_run(run.con, work_file_name, run.own_files, own_log_names(run), run.left);
    put_back_originals(run.con, run.files, run.conv, work_file_name, run.left, run.restored,
                       run.unfit_batches, run.put_back_names);
    take_over_left_work_file(run);
}
