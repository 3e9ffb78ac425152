// The work file between the news files: its list and records kept at its
// start, always whole, and the run's kept and left lines added as they come.
#include "run/work_file_records.h"

#include <algorithm>
#include <cerrno>

#include "platform/files.h"
#include "platform/kept_original.h"
#include "run/final_syncs.h"
#include "run/run_records.h"

namespace {

// The list changes only where it is taken over or read back from FLIP.EXE,
// and then in its number of names.
std::int64_t work_list_bytes(run_state& run) {
    if (run.list_counted != run.changed_by_flip.size()) {
        run.list_bytes = 0;
        for (const std::string& name : run.changed_by_flip)
            run.list_bytes += static_cast<std::int64_t>(list_line(name).size());
        run.list_counted = run.changed_by_flip.size();
    }
    return run.list_bytes + run.records.bytes;
}

// Where the kept name stands among the kept names, or npos.
std::size_t kept_index(const run_state& run, const std::string& name) {
    auto at = std::lower_bound(run.kept.begin(), run.kept.end(), name);
    if (at == run.kept.end() || *at != name) return std::string::npos;
    return static_cast<std::size_t>(at - run.kept.begin());
}

// The same for the kept name `run.kept[index]`, looked at now.
void note_left_at(run_state& run, std::size_t index) {
    platform::file_status status;
    int error = 0;
    if (platform::status_of_name(run.kept[index], status, error))
        note_left_state(run.records, run.kept, index, status);
}

}  // namespace

// A temp.fil still there now is a stale one of the run's own (an empty one,
// say): the work file is made anew, so that nobody else holds it open or
// owns it, and is from then on taken only as the run's own file.
void create_work_file(run_state& run) {
    line_file& work = run.files.work_file;
    name_file(work, work_file_name);
    int error = 0;
    if (!platform::remove_file(work_file_name, error) && error != ENOENT)
        fatal_stop(run.con, "Could not remove temp.fil (" + platform::error_text(error) +
                                "). Program aborts.");
    work.own_file = true;
}

// The work file made ready for the next use with its list of the files
// FLIP.EXE changed, which every form of it holds until the way back has
// ended. The list only grows, and the file keeps it at its start: it is cut
// back to the list, never emptied, so that no moment finds it without it.
void open_work_file(run_state& run) {
    line_file& work = run.files.work_file;
    work.no_follow = true;
    work.keep_content = true;
    open_write(work);
    std::int64_t keep = work_list_bytes(run);
    bool holds_list = work.bytes_written >= keep;
    int error = 0;
    if (!failed(work) && !platform::truncate_handle(work.handle, holds_list ? keep : 0, error))
        fatal_stop(run.con, "Could not write temp.fil (" + platform::error_text(error) +
                                "). Program aborts.");
    work.bytes_written = holds_list ? keep : 0;
    // Only a file that someone else cut or replaced lacks them: they are
    // made anew.
    if (!holds_list) {
        for (const std::string& name : run.changed_by_flip) write_text(work, list_line(name));
        write_text(work, rebuilt_records(run.records, run.kept));
    }
    add_pending_records(run.records, work);
    flush_file(work);
    stop_if_failed(run.con, work);
    run.conv.work_bytes = work_list_bytes(run);
}

// Records added to the work file at once, before the run goes on; with
// `durable`, on the disk under its name before then: the second names that
// follow are put back after a power cut only when the records list them.
void record_now(run_state& run, const std::string& lines, bool durable) {
    name_file(run.files.work_file, work_file_name);
    open_work_file(run);
    write_text(run.files.work_file, lines);
    run.records.bytes += static_cast<std::int64_t>(lines.size());
    if (durable) sync_file(run.files.work_file);
    close_file(run.files.work_file);
    stop_if_failed(run.con, run.files.work_file);
    int error = 0;
    if (durable && !platform::sync_directory(error))
        fatal_stop(run.con, "Could not sync the directory (" + platform::error_text(error) +
                                "). Program aborts.");
}

// What the rewrite of a kept file leaves under its name, for the next run, as
// the name was looked at last: in the line reserved for it ahead of its record.
void note_left_as(run_state& run, const std::string& name, const platform::file_status& status) {
    std::size_t index = kept_index(run, name);
    if (index != std::string::npos)
        fill_left_line(run.records, run.kept, index, status, run.files.work_file);
}

// The line for it, written before the file is read for its rewrite.
void reserve_left_line_of(run_state& run, const std::string& name) {
    std::size_t index = kept_index(run, name);
    if (index == std::string::npos) return;
    reserve_left_line(run.records, run.kept, index, run.files.current_file.opened,
                      work_list_bytes(run), run.files.work_file);
    run.conv.work_bytes = work_list_bytes(run);
}

void release_left_line_of(run_state& run, const std::string& name) {
    std::size_t index = kept_index(run, name);
    if (index != std::string::npos)
        release_left_line(run.records, run.kept, index, run.files.work_file);
}

// What FLIP.EXE left under each kept name is what the run, or the next one,
// may put the original back over. FLIP.EXE said what it put under each name
// it changed in its list, before the rename; the names it left as they were
// hold their originals, looked at now; any other name (a file FLIP.EXE put
// there and another program added to since, say) keeps what it holds. Before
// FLIP.EXE, temp.fil held no left line: every one there is FLIP.EXE's. The
// run's lines go to the work file as they come: for all the files of a large
// directory they would take much memory.
void record_left_by_flip(run_state& run, const std::vector<recorded_file>& left_by_flip) {
    for (const recorded_file& f : left_by_flip) {
        platform::file_status left;
        left.device = f.device;
        left.inode = f.inode;
        left.size = f.size;
        left.modified_ns = f.modified_ns;
        take_left_line(run.records, run.kept, kept_index(run, f.name), f.name, left);
    }
    if (run.kept.empty()) return;
    line_file& work = run.files.work_file;
    name_file(work, work_file_name);
    open_work_file(run);
    for (std::size_t i = 0; i < run.kept.size(); ++i) {
        if (i < run.records.left.size() && run.records.left[i].size >= 0) continue;
        if (same_file_under(run.kept[i], platform::kept_original_name(run.kept[i])))
            note_left_at(run, i);
        if (run.records.pending.size() >= line_file_block) add_pending_records(run.records, work);
    }
    add_pending_records(run.records, work);
    close_file(work);
    stop_if_failed(run.con, work);
}

// On the way back: a work file that cannot be written is no reason to stop,
// and it is removed in any case at the end.
void cut_work_file_to_list(run_state& run) {
    line_file& work = run.files.work_file;
    name_file(work, work_file_name);
    work.no_follow = true;
    work.keep_content = true;
    open_write(work);
    std::int64_t keep = work_list_bytes(run);
    int error = 0;
    if (!failed(work) && work.bytes_written >= keep &&
        platform::truncate_handle(work.handle, keep, error))
        add_pending_records(run.records, work);
    close_file(work);
}
