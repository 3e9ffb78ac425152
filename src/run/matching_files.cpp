// Which entries of the directory are news files of the mask, and what the run
// says of a mask that takes none of them.
#include "run/matching_files.h"

#include <algorithm>

#include "platform/cleanup.h"
#include "platform/files.h"
#include "platform/kept_original.h"
#include "platform/process.h"
#include "runtime/paths.h"

namespace {

// The new file of a FLIP.EXE that was killed holds part of a file that is
// still whole under its own name; a news file as it was before the run is
// kept under a second name.
bool never_news(std::string_view name) {
    platform::unfinished_copy copy;
    std::string original;
    return platform::read_unfinished_copy_name(name, copy) ||
           platform::read_kept_original_name(name, original);
}

// Symbolic links are never news files of the scan; a mask that takes only
// links says so, where the user may have expected them to be converted.
std::string only_links_note(const std::string& mask) {
    std::vector<std::string> names;
    int error = 0;
    if (!platform::scan_names(names, error)) return {};
    std::erase_if(names, [&](const std::string& name) {
        return !platform::mask_matches(mask, name) || !platform::is_symbolic_link(name);
    });
    if (names.empty()) return {};
    std::sort(names.begin(), names.end());
    return (names.size() == 1 ? names[0] + " is a symbolic link"
                              : std::to_string(names.size()) + " symbolic links match it, " +
                                    names[0] + " the first") +
           "; links are never converted: convert the files they point at where they lie.";
}

}  // namespace

std::vector<platform::scan_entry> matching_files(run_state& run) {
    std::vector<platform::scan_entry> entries;
    int error = 0;
    if (!platform::scan_directory(run.settings.file_mask, entries, error, false, never_news))
        fatal_stop(run.con, "The directory cannot be read (" + platform::error_text(error) +
                                "). Program aborts.");
    std::string here = platform::current_directory();
    std::erase_if(entries, [&](const platform::scan_entry& e) {
        std::string full = expand_path_from(e.name, here);
        return std::find(run.own_files.begin(), run.own_files.end(), full) != run.own_files.end() ||
               std::find(run.stream_files.begin(), run.stream_files.end(), e.name) !=
                   run.stream_files.end();
    });
    return entries;
}

// A mask without wildcards that names a subdirectory (-sfed) takes no file:
// the user meant the directory, which -d names.
void stop_if_mask_names_directory(run_state& run) {
    const std::string& mask = run.settings.file_mask;
    bool names_one = mask.find_first_of("*?") == std::string::npos;
    if (mask.find('/') != std::string::npos ||
        (names_one && platform::kind_of(mask) == platform::entry_kind::directory))
        fatal_stop(run.con, "The file mask " + mask +
                                " names a directory; only files of the current directory can be "
                                "converted. Program aborts.");
}

// Nothing to convert is a normal end, as a night of cron finds a directory
// whose batches were fed and moved away: one line, exit code 0, nothing
// changed.
void end_if_nothing_to_do(run_state& run) {
    if (!matching_files(run).empty()) return;
    const std::string none =
        "The directory does not contain any files matching " + run.settings.file_mask;
    // Unless a run that stopped left its records: what it kept or cut off
    // waits for a run that goes on, and cron mails the stop.
    if (platform::kind_of(work_file_name) != platform::entry_kind::missing &&
        platform::size_of(work_file_name) != 0)
        fatal_stop(run.con, none,
                   "temp.fil is left from a run that stopped: start rnbatch again with that "
                   "run's mask, so that it takes up what that run left.");
    console_write_line(run.con, none);
    std::string links = only_links_note(run.settings.file_mask);
    if (!links.empty()) console_write_line(run.con, links);
    end_run(run.con, exit_normal);
}
