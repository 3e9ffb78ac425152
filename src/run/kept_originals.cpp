// Keeping, letting go and putting back the originals of a run's news files.
#include "run/kept_originals.h"

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "platform/files.h"
#include "platform/kept_original.h"

namespace {

// How many files stand open at once while they are synced: the writeback of
// that many is under way ahead of each wait, far below any limit on open files.
constexpr std::size_t sync_window = 256;

enum class sync_result { synced, gone, failed };

// True when both names stand for one file.
bool same_file_under(const std::string& a, const std::string& b) {
    platform::file_status first, second;
    int error = 0;
    return platform::status_of_name(a, first, error) &&
           platform::status_of_name(b, second, error) && platform::same_file(first, second);
}

// Syncs each named file, the writeback of the next ones started ahead of each
// wait, so that the syncs wait for the disk about once, not once for every
// file. A name that cannot be opened is `gone` when no file stands under it,
// else `failed`, as is a failed sync; the console says why.
std::vector<sync_result> sync_files(console& con, const std::vector<std::string>& names) {
    std::vector<sync_result> results(names.size(), sync_result::synced);
    std::vector<int> handles(names.size(), -1);
    auto report = [&](std::size_t i, int error) {
        results[i] = sync_result::failed;
        console_write_line(con, "Could not write " + names[i] + " to the disk (" +
                                    platform::error_text(error) + ").");
    };
    // Where the system allows fewer open files, the window shrinks to fit.
    bool full = false;
    for (std::size_t next = 0, done = 0; done < names.size();) {
        if (next < names.size() && next - done < sync_window && !full) {
            int error = 0;
            handles[next] = platform::open_for_reading_no_follow(names[next], error);
            if (handles[next] < 0 && error == EMFILE && next > done) {
                full = true;
                continue;
            }
            if (handles[next] >= 0)
                platform::start_writeback(handles[next]);
            else if (platform::kind_of(names[next]) == platform::entry_kind::missing)
                results[next] = sync_result::gone;
            else if (!same_file_under(names[next], platform::kept_original_name(names[next])))
                report(next, error);
            // else: one that may not be read but is still the file under its
            // second name had no original apart from itself, so the run
            // synced whatever it changed in it (a file it could not read it
            // did not change): nothing is left to write.
            ++next;
            continue;
        }
        full = false;
        int error = 0;
        if (handles[done] >= 0) {
            if (!platform::sync_file(handles[done], error)) report(done, error);
            platform::release_read_handle(handles[done]);
        }
        ++done;
    }
    return results;
}

}  // namespace

void restore_kept_originals(console& con, const std::string& work_name,
                            std::unordered_set<std::string>& restored) {
    std::vector<platform::scan_entry> entries;
    int error = 0;
    std::string pattern = "*" + std::string(platform::kept_original_suffix);
    if (!platform::scan_directory(pattern, entries, error)) return;
    bool run_left_them = platform::kind_of(work_name) == platform::entry_kind::regular;
    for (const platform::scan_entry& entry : entries) {
        std::string original;
        if (!platform::read_kept_original_name(entry.name, original)) continue;
        // Not the run's: a run cut off later would take it for the original.
        if (!run_left_them)
            fatal_stop(con, entry.name +
                                " has the name under which the run keeps the original of " +
                                original + ". Rename it and start again. Program aborts.");
        // A second name of the file itself (FLIP.EXE left it as it was) holds
        // what the file holds, which a cut-off rewrite may have emptied: it
        // goes, and the rewrite is completed from the work file.
        if (same_file_under(entry.name, original)) {
            platform::remove_file(entry.name, error);
            continue;
        }
        if (!platform::rename_file(entry.name, original, error))
            fatal_stop(con, "Could not put back " + original + " from " + entry.name + " (" +
                                platform::error_text(error) + "). Program aborts.");
        restored.insert(original);
        console_write_line(con, original + " is put back as it was before a run that was cut off.");
    }
    // Before anything else changes, the files put back must stay so.
    if (!restored.empty() && !platform::sync_directory(error))
        fatal_stop(con, "Could not sync the directory (" + platform::error_text(error) +
                            "). Program aborts.");
}

void keep_originals(const std::vector<platform::scan_entry>& files,
                    std::vector<std::string>& kept) {
    kept.reserve(kept.size() + files.size());
    for (const platform::scan_entry& file : files) {
        std::string second = platform::kept_original_name(file.name);
        int error = 0;
        if (!second.empty() && platform::link_file(file.name, second, error))
            kept.push_back(file.name);
    }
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
    std::vector<sync_result> results = sync_files(con, kept);
    // A file the next run needs that is not on the disk keeps every original.
    bool all = true;
    for (sync_result r : sync_files(con, also_sync))
        if (r == sync_result::failed) all = false;
    int error = 0;
    if (all && !platform::sync_directory(error)) {
        console_write_line(con,
                           "Could not sync the directory (" + platform::error_text(error) + ").");
        all = false;
    }
    if (!all) {
        console_write_line(con,
                           "The files as they were before the run are kept as "
                           "NAME.rnbatch-original; the next run puts them back.");
        return false;
    }
    // An original goes only once what replaces it is on the disk; one whose
    // file is gone is all that is left of it.
    bool every = true;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (results[i] == sync_result::synced) {
            platform::remove_file(platform::kept_original_name(kept[i]), error);
            continue;
        }
        every = false;
        console_write_line(con, kept[i] + " as it was before the run is kept as " +
                                    platform::kept_original_name(kept[i]) +
                                    "; the next run puts it back.");
    }
    return every;
}
