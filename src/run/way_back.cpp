// What goes back to LF line ends, and how the run leaves the news files and
// temp.fil on its way out.
#include "run/way_back.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "groups/batch_counts.h"
#include "platform/files.h"
#include "run/external_programs.h"
#include "run/kept_originals.h"
#include "run/run_logs.h"
#include "run/work_file_records.h"

namespace {

// After FLIP.EXE could not give every file LF line ends again: a batch that
// still holds a CR has counts that do not fit it. Files the run did not
// rewrite hold no counts, and FLIP.EXE has said why it left them.
void report_batches_left_with_cr(run_state& run) {
    for (const std::string& name : run.rewritten) {
        if (!file_holds_byte(name, '\r')) continue;
        console_fault_line(run.con, "The batch " + name +
                                        " keeps CR LF line ends, and its byte counts do not fit "
                                        "them.");
    }
}

// What FLIP.EXE -ub gets: exactly what the run converted, and the logs when
// the mask matches them; never the file whose rewrite was cut off, whose
// content stands whole in temp.fil.
std::vector<std::string> names_to_convert_back(const run_state& run, const std::string& cut_off) {
    std::vector<std::string> names;
    names.reserve(run.changed_by_flip.size() + run.rewritten.size() + 2);
    names.insert(names.end(), run.changed_by_flip.begin(), run.changed_by_flip.end());
    names.insert(names.end(), run.rewritten.begin(), run.rewritten.end());
    for (const char* log : {crap_file_name, cut_file_name})
        if (platform::mask_matches(run.settings.file_mask, log) &&
            platform::kind_of(log) == platform::entry_kind::regular)
            names.push_back(log);
    // Each name once, where it first stands: the names in order, by their
    // places, find the later places of each (a set of the names would take
    // more room than the names themselves).
    std::vector<std::uint32_t> order(names.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return names[a] < names[b]; });
    std::vector<bool> drop(names.size(), false);
    for (std::size_t i = 0; i < order.size(); ++i)
        drop[order[i]] =
            names[order[i]] == cut_off || (i > 0 && names[order[i]] == names[order[i - 1]]);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < names.size(); ++i)
        if (!drop[i]) {
            if (kept != i) names[kept] = std::move(names[i]);
            ++kept;
        }
    names.resize(kept);
    return names;
}

// Each kept file the run did not rewrite is its original again, by a rename:
// no room needed, and nothing about it changed. FLIP.EXE -ub then gets only
// what the run converted.
void give_back_unconverted(run_state& run, const std::string& cut_off) {
    std::vector<std::string> rewritten = run.rewritten;
    std::sort(rewritten.begin(), rewritten.end());
    // Only over exactly what FLIP.EXE left: lines another program added to
    // a file the run left alone stay.
    // A name's place among the kept names is its place in the records. A
    // rewritten file's last state there is its batch, not what FLIP.EXE
    // left, but it is kept in any case.
    std::vector<std::string> back =
        give_back_originals(run.kept, [&](std::size_t index, const std::string& name) {
            platform::file_status now;
            int error = 0;
            return name == cut_off ||
                   std::binary_search(rewritten.begin(), rewritten.end(), name) ||
                   !platform::status_of_name(name, now, error) ||
                   !still_as_left(run.records, index, now);
        });
    // Those places were the names' before the give-back.
    std::vector<left_state>().swap(run.records.left);
    if (back.empty()) return;
    std::sort(back.begin(), back.end());
    std::erase_if(run.changed_by_flip, [&](const std::string& name) {
        return std::binary_search(back.begin(), back.end(), name);
    });
}

}  // namespace

// Every way out of the run once FLIP.EXE -mb has started, the normal end
// included: the run's files closed, temp.fil removed unless it is all there
// is of a news file whose rewrite was cut off, and what the run converted
// given LF line ends again. A stop or a break does this without a word, unless
// it fails, and then ends as it would have.
void convert_back(run_state& run, bool normal_end) {
    console& con = run.con;
    run_files& f = run.files;
    // A file the run stopped in before its rewrite stays as it was: the logs
    // keep none of its lines.
    if (!run.conv.rewriting) keep_logs(f, false);
    for (line_file* file : {&f.current_file, &f.work_file, &f.crap_file, &f.cut_file})
        close_file(*file);
    std::string cut_off = run.conv.rewriting ? f.current_file.name : std::string();
    // The loop is over: its look-up list makes room for the names of the way back.
    std::vector<std::string>().swap(run.changed_names);
    run.changed_counted = 0;
    // Before the way back it keeps only its list, so that on a full disk the
    // space it held is free for FLIP.EXE's copies; after it, it goes.
    bool keep_work_file = !cut_off.empty() || run.list_unread;
    if (!keep_work_file) cut_work_file_to_list(run);
    release_handle(f.work_file);
    give_back_unconverted(run, cut_off);
    if (normal_end)
        console_write_line(con, "Deleting <Carriage Return>s at newline in all file(s).");
    flip_result back = flip_to_lf(con, names_to_convert_back(run, cut_off), run.directory_lock);
    if (back == flip_result::not_started) {
        console_fault_line(con,
                           "FLIP.EXE could not be executed. The converted files keep their "
                           "CR LF line ends, and their byte counts do not fit them.");
        console_fault_line(con, where_flip_was_looked_for());
    }
    if (back == flip_result::incomplete) {
        console_fault_line(con,
                           "FLIP.EXE could not give every file LF line ends again; a file it "
                           "left keeps CR LF line ends.");
        report_batches_left_with_cr(run);
    }
    if (back != flip_result::done) run.exit_code = exit_failure;
    // After FLIP.EXE, whose copy of a log keeps the log's mode.
    settle_log_modes(run.logs);
    // The lines the news files gave up stand in the logs alone once the
    // originals go; a rewrite left to the next run needs temp.fil as well.
    // Only logs the run opened as its own: whatever else stands under their
    // names holds none of the run's lines.
    std::vector<std::string> also_sync = opened_logs(run.logs);
    if (!cut_off.empty() && is_kept(run.kept, cut_off)) also_sync.push_back(work_file_name);
    if (!let_originals_go(con, run.kept, also_sync)) {
        run.exit_code = exit_failure;
        keep_work_file = true;
    }
    if (!keep_work_file) delete_work_file(con);
}

// A batch the run leaves alone that still has the CR LF line ends it had
// before the run (a run killed before its end left it so) goes back to LF
// when its counts fit only that form.
void note_left_batch(run_state& run, const std::string& name) {
    if (run.changed_counted != run.changed_by_flip.size()) {
        run.changed_names = run.changed_by_flip;
        std::sort(run.changed_names.begin(), run.changed_names.end());
        run.changed_counted = run.changed_by_flip.size();
    }
    if (std::binary_search(run.changed_names.begin(), run.changed_names.end(), name)) return;
    line_file f;
    f.no_follow = true;
    name_file(f, name);
    open_read(f);
    std::vector<std::int64_t> message_ends;
    if (batch_message_ends(f, message_ends)) run.rewritten.push_back(name);
    close_file(f);
}
