// Keeping, letting go and putting back the originals of a run's news files.
#include "run/kept_originals.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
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

namespace {

// A file that may keep its original, as compact as the choice needs: a run
// over 100,000 small files holds one for each of them at once.
struct keep_candidate {
    std::uint32_t index = 0;  // among the files scanned
    std::int64_t size = 0;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

}  // namespace

void keep_originals(const std::vector<platform::scan_entry>& files, std::int64_t free,
                    std::int64_t reserve, std::vector<std::string>& kept,
                    const std::function<void(const std::string&)>& record) {
    std::vector<keep_candidate> candidates;
    std::int64_t largest = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        platform::file_status status;
        int error = 0;
        if (platform::kept_original_name(files[i].name).empty() ||
            !platform::status_of_name(files[i].name, status, error) || !status.regular)
            continue;
        candidates.push_back(
            {static_cast<std::uint32_t>(i), status.size, status.device, status.inode});
        largest = std::max(largest, status.size);
    }
    // The room of the largest file stays free for its work file, or for a
    // copy made without an original kept, which each file needs in turn.
    std::int64_t room = free < 0 ? -1 : room_left(room_left(free, reserve), largest);
    std::vector<std::uint32_t> chosen;
    std::string lines;
    std::int64_t needed = 0;
    for (const keep_candidate& c : candidates) {
        // While its original is kept, a file takes its room twice: the
        // original and FLIP.EXE's copy with CR LF line ends (up to one byte
        // more for each line, taken as a quarter). The rest is converted
        // with a sync of each copy, its original replaced.
        std::int64_t need = add_sizes(add_sizes(c.size, c.size / 4), 4096);
        if (room >= 0 && need > room_left(room, needed)) continue;
        needed = add_sizes(needed, need);
        chosen.push_back(c.index);
        platform::file_status original;
        original.device = c.device;
        original.inode = c.inode;
        lines += kept_line(files[c.index].name, original);
    }
    std::vector<keep_candidate>().swap(candidates);
    if (chosen.empty()) return;
    record(lines);
    std::string().swap(lines);
    kept.reserve(kept.size() + chosen.size());
    for (std::uint32_t i : chosen) {
        const std::string& name = files[i].name;
        int error = 0;
        if (platform::link_file(name, platform::kept_original_name(name), error))
            kept.push_back(name);
    }
}

std::vector<std::string> give_back_originals(
    std::vector<std::string>& kept,
    const std::function<bool(std::size_t, const std::string&)>& keep) {
    std::vector<std::string> back;
    std::size_t staying = 0;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const std::string& name = kept[i];
        std::string second = platform::kept_original_name(name);
        int error = 0;
        if (!keep(i, name) && !same_file_under(name, second) &&
            platform::kind_of(second) == platform::entry_kind::regular &&
            platform::rename_file(second, name, error)) {
            back.push_back(name);
            continue;
        }
        if (staying != i) kept[staying] = std::move(kept[i]);
        ++staying;
    }
    kept.resize(staying);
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
