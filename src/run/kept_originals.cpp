// Keeping, letting go and putting back the originals of a run's news files.
#include "run/kept_originals.h"

#include <string_view>

#include "platform/files.h"
#include "platform/kept_original.h"

namespace {

// Opens each named file and starts its writeback; `handles` gets -1 for a
// name that cannot be opened (gone, or no longer a plain file).
std::vector<int> open_and_start_writeback(const std::vector<std::string>& names) {
    std::vector<int> handles;
    for (const std::string& name : names) {
        int error = 0;
        int handle = platform::open_for_reading_no_follow(name, error);
        if (handle >= 0) platform::start_writeback(handle);
        handles.push_back(handle);
    }
    return handles;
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
                    std::unordered_set<std::string>& kept) {
    for (const platform::scan_entry& file : files) {
        std::string second = platform::kept_original_name(file.name);
        int error = 0;
        if (!second.empty() && platform::link_file(file.name, second, error))
            kept.insert(file.name);
    }
}

bool let_originals_go(console& con, const std::unordered_set<std::string>& kept,
                      const std::vector<std::string>& also_sync) {
    if (kept.empty()) return true;
    std::vector<std::string> names(kept.begin(), kept.end());
    names.insert(names.end(), also_sync.begin(), also_sync.end());
    // The writeback of all of them is started first, so that the syncs wait
    // for the disk once, not once for every file.
    std::vector<int> handles = open_and_start_writeback(names);
    std::unordered_set<std::string> unsynced;
    bool all = true;
    for (std::size_t i = 0; i < names.size(); ++i) {
        int error = 0;
        if (handles[i] < 0) continue;
        if (!platform::sync_file(handles[i], error)) {
            if (i >= kept.size()) all = false;  // a file the next run needs
            unsynced.insert(names[i]);
            console_write_line(con, "Could not write " + names[i] + " to the disk (" +
                                        platform::error_text(error) + ").");
        }
        platform::close_handle(handles[i], error);
    }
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
    for (const std::string& name : kept) {
        if (unsynced.count(name)) {
            console_write_line(con, name + " as it was before the run is kept as " +
                                        platform::kept_original_name(name) +
                                        "; the next run puts it back.");
            continue;
        }
        platform::remove_file(platform::kept_original_name(name), error);
    }
    return unsynced.empty();
}
