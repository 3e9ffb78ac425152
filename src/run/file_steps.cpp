// Each news file of the loop: its first line read, a batch left as it is,
// any other file converted, or left as it was where it holds no news; the logs
// the loop writes to opened before it and closed after it.
#include "run/file_steps.h"

#include <string>
#include <utility>

#include "batch/header_lines.h"
#include "run/file_checks.h"
#include "run/matching_files.h"
#include "run/newsgroup_pass.h"
#include "run/put_back.h"
#include "run/run_logs.h"
#include "run/way_back.h"
#include "run/work_file_records.h"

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

// A file whose lines are all lead-in lines (or that has none) is left as it
// is: it keeps every line it had, and the logs keep none of them.
file_outcome leave_file_without_news(run_state& run) {
    run_files& f = run.files;
    write_line(f.crap_file, f.current_line.view());
    bool binary = is_binary(f.current_file);
    // Lead-in lines (or none) and a Ctrl-Z may hide whole articles behind it.
    bool cut_short = !binary && data_behind_ctrl_z(f.current_file);
    close_file(f.work_file);
    close_file(f.current_file);
    stop_if_failed(run.con, f.work_file);
    bool same = !binary && still_the_file_read(f.current_file);
    keep_logs(f, false);
    if (binary) {
        console_write_text(run.con, std::string(binary_file_refusal) + " ");
        return file_outcome::binary;
    }
    if (cut_short) {
        console_fault_text(run.con, std::string(ctrl_z_refusal) + " ");
        return file_outcome::fault;
    }
    if (!same) {
        console_fault_text(run.con, not_rewritten_text(rewrite_check::changed));
        return file_outcome::fault;
    }
    file_outcome outcome = file_outcome::no_news;
    if (failed(f.current_file)) {
        console_fault_line(run.con, "Could not " + failure_text(f.current_file) + ".");
        outcome = file_outcome::fault;
    }
    console_write_line(run.con, "The file does not seem to contain any USENET-news messages.");
    return outcome;
}

// Both passes over a file with news in it, and what the rewrite leaves noted.
file_outcome convert_news_file(run_state& run, const std::string& name) {
    switch (convert_file(run.con, run.files, run.conv, name)) {
        case conversion_result::rewritten:
            run.rewritten.push_back(name);
            std::swap(run.written, run.conv.written);
            // The rewrite's own look at the name, the last before now.
            if (run.conv.finished_looked) note_left_as(run, name, run.conv.finished);
            if (run.conv.notes.needs_look) run.summary.articles_to_look_at = true;
            return file_outcome::converted;
        case conversion_result::refused:
            return file_outcome::fault;
        case conversion_result::binary:
            return file_outcome::binary;
        case conversion_result::no_message:
            break;
    }
    return file_outcome::no_news;
}

// A file that is no batch: its lead-in lines go to the log, the rest is
// converted, or the file is left as it was where no header line follows.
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
    file_outcome outcome =
        at_end(f.current_file) ? leave_file_without_news(run) : convert_news_file(run, name);
    if (outcome != file_outcome::converted) release_left_line_of(run, name);
    stop_if_failed(run.con, f.crap_file);
    stop_if_failed(run.con, f.cut_file);
    // Beyond its headings, what the logs kept of the file are its lines.
    if (written_bytes(f.crap_file) > run.conv.crap_start) run.summary.lead_in_lines = true;
    if (written_bytes(f.cut_file) > run.conv.cut_start) run.summary.cut_lines = true;
    return outcome;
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

void convert_matching_files(run_state& run) {
    run_files& f = run.files;
    name_file(f.work_file, work_file_name);
    create_logs(run);
    // A news file is read and written only as the file the scan found, never
    // through a link put under its name.
    f.current_file.no_follow = true;
    f.current_file.breakable = true;
    for (const platform::scan_entry& entry : matching_files(run)) {
        file_outcome outcome = process_file(run, entry);
        count_outcome(run.summary, outcome, run.conv.markers);
        show_article_notes(run.con, run.conv, entry.name);
        console_write_line(run.con);
    }
    close_logs(run);
}

file_outcome process_file(run_state& run, const platform::scan_entry& entry) {
    run_files& f = run.files;
    console_write_text(run.con, "Processing " + entry.name + ". ");
    if (std::optional<file_outcome> left = open_news_file(run, entry)) return *left;
    read_line(f.current_file, f.current_line);
    file_outcome outcome = file_outcome::batch;
    if (f.current_line.starts_with("#! rnews ")) {
        console_write_text(run.con, "Is rnews-batch, no convert. ");
        close_file(f.current_file);
        note_left_batch(run, entry.name);
    } else {
        if (run.settings.check_groups) check_while_written(run);
        outcome = convert_or_log(run, entry.name);
    }
    if (run.settings.check_groups) newsgroup_pass(run, entry.name);
    return outcome;
}
