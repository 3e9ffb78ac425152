// Why a news file is left alone before its first line is read: its batch
// counts no longer fit, it cannot be opened, it has another name, the disk
// has no room, FLIP.EXE left it with LF line ends, or a writer holds it open.
#include "run/file_checks.h"

#include <algorithm>
#include <string>

#include "platform/disk.h"
#include "platform/files.h"
#include "platform/kept_original.h"
#include "run/kept_originals.h"
#include "run/newsgroup_pass.h"
#include "run/run_logs.h"
#include "run/way_back.h"
#include "runtime/sizes.h"

namespace {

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

// Its lines would be lost by the rewrite, or stand among the messages; where
// the system cannot tell, a writer may be there.
bool held_open_for_writing(run_state& run) {
    int unknown = 0;
    if (!platform::open_for_writing_elsewhere(run.files.current_file.handle, unknown)) return false;
    console_fault_text(run.con, unknown == 0 ? "Another program holds the file open for writing. "
                                             : "It cannot be told whether another program holds "
                                               "the file open for writing (" +
                                                   platform::error_text(unknown) + "). ");
    console_fault_text(run.con, "The file will not be processed. ");
    close_file(run.files.current_file);
    return true;
}

}  // namespace

std::optional<file_outcome> open_news_file(run_state& run, const platform::scan_entry& entry) {
    console& con = run.con;
    run_files& f = run.files;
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
    if (std::optional<file_outcome> left = left_for_room_or_line_ends(run, entry.name)) return left;
    if (held_open_for_writing(run)) return file_outcome::fault;
    return std::nullopt;
}
