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

namespace {

// The lines ahead of the first header line go to the log of lead-in lines.
// Each is logged whole when it was cut, as every line the run writes is.
void copy_lead_in_lines(run_state& run) {
    run_files& f = run.files;
    key_flags ignored;
    run.conv.lead_in_end = line_before{};
    // A Babyl save's framing, its options block first, is the Babyl pass's.
    run.conv.babyl = begins_babyl(f.current_line.view());
    while (!run.conv.babyl && !at_end(f.current_file) &&
           !is_header_line(ignored, f.current_line.view())) {
        write_line(f.crap_file, f.current_line.view());
        run.conv.lead_in_end = describe(f.current_line.view());
        read_line_logged(run.con, f);
    }
}

file_outcome convert_or_log(run_state& run, const std::string& name) {
    run_files& f = run.files;
    open_work_file(run);
    reserve_left_line_of(run, name);
    start_size_list(run.conv.sizes);
    // The logs take the file's lines for good only once it is known to be
    // the file that was read.
    hold_output(f.crap_file);
    hold_output(f.cut_file);
    write_file_headings(f, name);
    run.conv.crap_start = written_bytes(f.crap_file);
    run.conv.cut_start = written_bytes(f.cut_file);
    // The first line was read before it was known to be written anywhere:
    // when it was cut, it is read once more, to be logged whole.
    if (f.current_file.line_cut) {
        skip_to(f.current_file, 0);
        read_line_logged(run.con, f);
    }
    copy_lead_in_lines(run);
    run.conv.message_size = 0;
    file_outcome outcome = file_outcome::no_news;
    if (at_end(f.current_file)) {
        write_line(f.crap_file, f.current_line.view());
        bool binary = is_binary(f.current_file);
        // Lead-in lines (or none) and a Ctrl-Z may hide whole articles behind it.
        bool cut_short = !binary && data_behind_ctrl_z(f.current_file);
        close_file(f.work_file);
        close_file(f.current_file);
        stop_if_failed(run.con, f.work_file);
        bool same = !binary && still_the_file_read(f.current_file);
        // The file keeps every line it had: the logs keep none of them.
        keep_logs(f, false);
        if (binary) {
            console_write_text(run.con, std::string(binary_file_refusal) + " ");
            outcome = file_outcome::binary;
        } else if (cut_short) {
            console_fault_text(run.con, std::string(ctrl_z_refusal) + " ");
            outcome = file_outcome::fault;
        } else if (!same) {
            console_fault_text(run.con, not_rewritten_text(rewrite_check::changed));
            outcome = file_outcome::fault;
        } else {
            if (failed(f.current_file)) {
                console_fault_line(run.con, "Could not " + failure_text(f.current_file) + ".");
                outcome = file_outcome::fault;
            }
            console_write_line(run.con,
                               "The file does not seem to contain any USENET-news messages.");
        }
    } else {
        switch (convert_file(run.con, f, run.conv, name)) {
            case conversion_result::rewritten:
                run.rewritten.push_back(name);
                std::swap(run.written, run.conv.written);
                // The rewrite's own look at the name, the last before now.
                if (run.conv.finished_looked) note_left_as(run, name, run.conv.finished);
                if (run.conv.notes.needs_look) run.summary.articles_to_look_at = true;
                outcome = file_outcome::converted;
                break;
            case conversion_result::refused:
                outcome = file_outcome::fault;
                break;
            case conversion_result::binary:
                outcome = file_outcome::binary;
                break;
            case conversion_result::no_message:
                break;
        }
    }
    if (outcome != file_outcome::converted) release_left_line_of(run, name);
    stop_if_failed(run.con, f.crap_file);
    stop_if_failed(run.con, f.cut_file);
    // Beyond its headings, what the logs kept of the file are its lines.
    if (written_bytes(f.crap_file) > run.conv.crap_start) run.summary.lead_in_lines = true;
    if (written_bytes(f.cut_file) > run.conv.cut_start) run.summary.cut_lines = true;
    return outcome;
}

// True when an LF without a CR in front of it stands in the file: FLIP.EXE
// did not give it CR LF line ends, and reading it by lines would take most of
// it for one long line.
bool keeps_lf_line_ends(const std::string& name) {
    line_file f;
    f.no_follow = true;
    name_file(f, name);
    open_read(f);
    char previous = '\r';
    bool found = false;
    for (std::string_view b; !found && !(b = read_bytes(f, line_file_block)).empty();) {
        for (std::size_t i = 0; (i = b.find('\n', i)) != std::string_view::npos; ++i) {
            if ((i == 0 ? previous : b[i - 1]) != '\r') {
                found = true;
                break;
            }
        }
        previous = b.back();
    }
    close_file(f);
    return found;
}

// The names the opened news file has besides its kept original.
std::uint64_t other_names(const run_state& run, const std::string& name,
                          const platform::file_status& opened) {
    std::uint64_t names = opened.links;
    platform::file_status original;
    int error = 0;
    if (is_kept(run.kept, name) &&
        platform::status_of_name(platform::kept_original_name(name), original, error) &&
        platform::same_file(original, opened))
        --names;
    return names > 0 ? names - 1 : 0;
}

// The files put back at the start, where the console gave only their number.
void name_put_back_files(run_state& run) {
    if (run.put_back_names.empty()) return;
    line_file& crap = run.files.crap_file;
    write_line(crap);
    write_line(crap, put_back_heading);
    write_line(crap);
    for (const std::string& name : run.put_back_names) write_line(crap, name);
    stop_if_failed(run.con, crap);
    std::vector<std::string>().swap(run.put_back_names);
}

void create_logs(run_state& run) {
    run_files& f = run.files;
    open_logs(run.con, f, run.logs);
    name_put_back_files(run);
    if (run.settings.check_groups) note_group_list(run.logs, run.settings.group_list_name);
    // Taken here, as the run's own file, once for the whole loop: each news
    // file then costs the work file only its cut back, its writes and its
    // read back. A name put over it meanwhile (a file, a link, a FIFO) is
    // never written or read, as the name is never opened again until the way
    // back: at least as safe as looking at the name each time.
    f.work_file.keep_handle = true;
    open_work_file(run);
    close_file(f.work_file);
    stop_if_failed(run.con, f.work_file);
    // Their names go to the disk before the first file whose original is
    // not kept is emptied.
    run.conv.names_unsynced = true;
}

void close_logs(run_state& run) {
    close_file(run.files.crap_file);
    close_file(run.files.cut_file);
    stop_if_failed(run.con, run.files.crap_file);
    stop_if_failed(run.con, run.files.cut_file);
}

}  // namespace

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

namespace {

// A batch is left as it is and needs no room nor a change: one a killed run
// left with CR LF line ends still goes back to LF at the end, and is named if
// it cannot. Its first bytes tell, so that a first line as long as the file
// (a sparse file, say) is not read to its end. Closes the file.
bool unread_batch(run_state& run, const std::string& name) {
    bool batch = read_bytes(run.files.current_file, 9) == "#! rnews ";
    close_file(run.files.current_file);
    if (!batch) return false;
    console_write_text(run.con, "Is rnews-batch, no convert. ");
    note_left_batch(run, name);
    if (run.settings.check_groups) newsgroup_pass(run, name);
    return true;
}

// A file the disk has no room for, or one that FLIP.EXE left with LF line
// ends, is left alone, closed, and this says what became of it; nothing for
// any other file.
std::optional<file_outcome> left_for_room_or_line_ends(run_state& run, const std::string& name) {
    // Where the free space cannot be known the file is converted: a write
    // that fails stops the run with the file whole in the work file. The
    // size is the one the open found.
    line_file& f = run.files.current_file;
    std::int64_t free = platform::free_space();
    std::int64_t needed = add_sizes(f.opened.size, space_reserve);
    if (free >= 0 && needed > free) {
        if (unread_batch(run, name)) return file_outcome::batch;
        console_fault_line(run.con,
                           "There is probably not enough diskspace. The file will not be "
                           "processed. It needs " +
                               std::to_string(needed) + " bytes free (its size and " +
                               std::to_string(space_reserve) + " for the work), and " +
                               std::to_string(free) + " are free.");
        return file_outcome::fault;
    }
    if (run.line_ends_unsure && keeps_lf_line_ends(name)) {
        // FLIP.EXE leaves a file alone that nobody may write; a batch needs
        // no change.
        if (!platform::may_write(name, f.opened)) {
            if (unread_batch(run, name)) return file_outcome::batch;
            console_fault_text(run.con,
                               "The file is read-only (chmod u+w lets the run convert it). The "
                               "file will not be processed. ");
            return file_outcome::fault;
        }
        close_file(f);
        console_fault_text(run.con,
                           "The file still has LF line ends (FLIP.EXE could not convert it). "
                           "The file will not be processed. ");
        return file_outcome::fault;
    }
    return std::nullopt;
}

}  // namespace

file_outcome process_file(run_state& run, const platform::scan_entry& entry) {
    console& con = run.con;
    run_files& f = run.files;
    console_write_text(con, "Processing " + entry.name + ". ");
    if (std::find(run.unfit_batches.begin(), run.unfit_batches.end(), entry.name) !=
        run.unfit_batches.end()) {
        console_fault_text(con,
                           "The batch had news added to it after a run that was cut off, and "
                           "its byte counts do not fit that news. The file will not be "
                           "processed. ");
        return file_outcome::fault;
    }
    run.written = written_batch{};
    name_file(f.current_file, entry.name);
    name_file(f.work_file, work_file_name);
    open_read(f.current_file);
    if (failed(f.current_file)) {
        console_fault_text(con, "Could not " + failure_text(f.current_file) +
                                    ". The file will not be processed. ");
        close_file(f.current_file);
        return file_outcome::fault;
    }
    // A rewrite in place would change the file under its other names too,
    // wherever they are (a file of another user outside the directory, say).
    if (other_names(run, entry.name, f.current_file.opened) > 0) {
        console_fault_text(con,
                           "The file has another name as well (a hard link), which its rewrite "
                           "would change too. The file will not be processed. ");
        close_file(f.current_file);
        return file_outcome::fault;
    }
    // Before any line of it can reach a log.
    guard_logs(con, f, run.logs, f.current_file.opened);
    run.conv.original_kept = original_held_apart(run.kept, entry.name, f.current_file.opened);
    if (std::optional<file_outcome> left = left_for_room_or_line_ends(run, entry.name))
        return *left;
    // Its lines would be lost by the rewrite, or stand among the messages;
    // where the system cannot tell, a writer may be there.
    int unknown = 0;
    if (platform::open_for_writing_elsewhere(f.current_file.handle, unknown)) {
        console_fault_text(con, unknown == 0 ? "Another program holds the file open for writing. "
                                             : "It cannot be told whether another program holds "
                                               "the file open for writing (" +
                                                   platform::error_text(unknown) + "). ");
        console_fault_text(con, "The file will not be processed. ");
        close_file(f.current_file);
        return file_outcome::fault;
    }
    read_line(f.current_file, f.current_line);
    file_outcome outcome = file_outcome::batch;
    if (f.current_line.starts_with("#! rnews ")) {
        console_write_text(con, "Is rnews-batch, no convert. ");
        close_file(f.current_file);
        note_left_batch(run, entry.name);
    } else {
        if (run.settings.check_groups) check_while_written(run);
        outcome = convert_or_log(run, entry.name);
    }
    if (run.settings.check_groups) newsgroup_pass(run, entry.name);
    return outcome;
}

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

    name_file(f.work_file, work_file_name);
    create_logs(run);
    // A news file is read and written only as the file the scan found, never
    // through a link put under its name.
    f.current_file.no_follow = true;
    f.current_file.breakable = true;
    for (const platform::scan_entry& entry : matching_files(run)) {
        file_outcome outcome = process_file(run, entry);
        count_outcome(run.summary, outcome, run.conv.markers);
        show_article_notes(con, run.conv, entry.name);
        console_write_line(con);
    }
    close_logs(run);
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
