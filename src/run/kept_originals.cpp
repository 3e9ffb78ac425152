// Keeping, letting go and putting back the originals of a run's news files.
#include "run/kept_originals.h"

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "batch/work_record.h"
#include "platform/files.h"
#include "platform/kept_original.h"
#include "platform/progress.h"
#include "run/final_syncs.h"
#include "runtime/sizes.h"

namespace {

// Syncs each named file on up to `threads` threads; the console says why a
// file could not be synced.
std::vector<sync_result> sync_files(console& con, const std::vector<std::string>& names,
                                    int threads) {
    console_show_held(con);
    platform::progress_meter progress;
    platform::start_progress(progress, 1, "Writing the files to the disk",
                             static_cast<std::int64_t>(names.size()));
    std::vector<sync_result> results =
        sync_named_files(names, threads, progress, [&](std::size_t i, int error) {
            platform::clear_progress(progress);
            console_fault_line(con, "Could not write " + names[i] + " to the disk (" +
                                        platform::error_text(error) + ").");
        });
    platform::clear_progress(progress);
    return results;
}

}  // namespace

void keep_originals(const std::vector<platform::scan_entry>& files, std::int64_t free,
                    std::int64_t reserve, std::vector<std::string>& kept,
                    const std::function<void(const std::string&)>& record) {
    std::vector<std::pair<std::string, platform::file_status>> candidates;
    std::int64_t largest = 0;
    for (const platform::scan_entry& file : files) {
        platform::file_status status;
        int error = 0;
        if (platform::kept_original_name(file.name).empty() ||
            !platform::status_of_name(file.name, status, error) || !status.regular)
            continue;
        candidates.emplace_back(file.name, status);
        largest = std::max(largest, status.size);
    }
    // The room of the largest file stays free for its work file, or for a
    // copy made without an original kept, which each file needs in turn.
    std::int64_t room = free < 0 ? -1 : room_left(room_left(free, reserve), largest);
    std::vector<std::string> names;
    std::string lines;
    std::int64_t needed = 0;
    for (const auto& [name, status] : candidates) {
        // While its original is kept, a file takes its room twice: the
        // original and FLIP.EXE's copy with CR LF line ends (up to one byte
        // more for each line, taken as a quarter). The rest is converted
        // with a sync of each copy, its original replaced.
        std::int64_t need = add_sizes(add_sizes(status.size, status.size / 4), 4096);
        if (room >= 0 && need > room_left(room, needed)) continue;
        needed = add_sizes(needed, need);
        names.push_back(name);
        lines += kept_line(name, status);
    }
    if (names.empty()) return;
    record(lines);
    kept.reserve(kept.size() + names.size());
    for (const std::string& name : names) {
        int error = 0;
        if (platform::link_file(name, platform::kept_original_name(name), error))
            kept.push_back(name);
    }
}

std::vector<std::string> give_back_originals(std::vector<std::string>& kept,
                                             const std::function<bool(const std::string&)>& keep) {
    std::vector<std::string> back;
    std::erase_if(kept, [&](const std::string& name) {
        std::string second = platform::kept_original_name(name);
        int error = 0;
        if (keep(name) || same_file_under(name, second) ||
            platform::kind_of(second) != platform::entry_kind::regular ||
            !platform::rename_file(second, name, error))
            return false;
        back.push_back(name);
        return true;
    });
    return back;
}

bool is_kept(const std::vector<std::string>& kept, const std::string& name) {
    return std::binary_search(kept.begin(), kept.end(), name);
}

bool original_held_apart(const std::vector<std::string>& kept, const std::string& name,
                         const platform::file_status& opened) {
    if (!is_kept(kept, name)) return false;
    platform::file_status original;
    int error = 0;
    return platform::status_of_name(platform::kept_original_name(name), original, error) &&
           original.regular && !platform::same_file(original, opened);
}

bool let_originals_go(console& con, const std::vector<std::string>& kept,
                      const std::vector<std::string>& also_sync) {
    if (kept.empty()) return true;
    int threads = final_write_threads();
    std::vector<sync_result> results = sync_files(con, kept, threads);
    // A file the next run needs that is not on the disk keeps every original.
    bool all = true;
    for (sync_result r : sync_files(con, also_sync, 1))
        if (r == sync_result::failed) all = false;
    int error = 0;
    if (all && !platform::sync_directory(error)) {
        console_fault_line(con,
                           "Could not sync the directory (" + platform::error_text(error) + ").");
        all = false;
    }
    if (!all) {
        console_fault_line(con,
                           "The files as they were before the run are kept as "
                           "NAME.rnbatch-original; the next run puts them back.");
        return false;
    }
    // An original goes only once what replaces it is on the disk; one whose
    // file is gone is all that is left of it.
    remove_second_names(kept, results, threads);
    bool every = true;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (results[i] == sync_result::synced) continue;
        every = false;
        console_fault_line(con, kept[i] + " as it was before the run is kept as " +
                                    platform::kept_original_name(kept[i]) +
                                    "; the next run puts it back.");
    }
    return every;
}
