// FLIP.EXE and the work file's removal.
#include "run/external_programs.h"

#include <cerrno>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/process.h"
#include "run/run_lock.h"
#include "runtime/paths.h"

namespace {

// Where an installed FLIP.EXE lies, relative to the directory of the
// installed rnbatch: the libexec directory of the same prefix.
#ifndef RNBATCH_HELPER_DIRECTORY
#define RNBATCH_HELPER_DIRECTORY "../libexec/rnbatch"
#endif

// Beside the running program (a build tree), then in its prefix's helper
// directory (an installed tree), then along PATH.
std::vector<std::string> flip_directories() {
    const std::string own = platform::program_directory();
    std::vector<std::string> own_directories = {own};
    if (!own.empty()) own_directories.push_back(in_directory(own, RNBATCH_HELPER_DIRECTORY));
    return own_directories;
}

std::string flip_program() {
    return expand_path(find_program(flip_name, flip_directories(), search_path()));
}

flip_result run_flip(console& con, std::vector<std::string> argv, bool must_start, bool shielded) {
    std::string full_name = flip_program();
    argv.insert(argv.begin(), full_name);
    // What the run has shown comes before what FLIP.EXE writes.
    console_show_held(con);
    int exit_status = 0;
    int error = 0;
    bool started = platform::run_and_wait(full_name, argv, exit_status, error, shielded);
    if (!started && must_start)
        fatal_stop(con, "FLIP.EXE could not be executed. Program aborts.",
                   where_flip_was_looked_for(error));
    if (!started) return flip_result::not_started;
    return exit_status == 0 ? flip_result::done : flip_result::incomplete;
}

// FLIP.EXE works under the run's lock on the directory, which it would
// otherwise find held and refuse.
void with_lock(std::vector<std::string>& argv, int lock) {
    std::vector<std::string> more = lock_arguments(lock);
    argv.insert(argv.end(), more.begin(), more.end());
}

}  // namespace

flip_result flip_to_crlf(console& con, const run_settings& settings, const std::string& list_file,
                         int lock) {
    std::vector<std::string> argv = {"-mb", "-k", "-l", list_file};
    with_lock(argv, lock);
    argv.insert(argv.end(), {"--", settings.file_mask});
    return run_flip(con, std::move(argv), true, false);
}

flip_result flip_to_lf(console& con, const std::vector<std::string>& names, int lock) {
    // The system takes only so much on a command line: the names go to as
    // many runs as they need, each as full as the system lets it be, since
    // every run reads the whole directory once.
    const std::size_t argument_bytes = platform::argument_space();
    int started = 0, not_started = 0, incomplete = 0;
    for (std::size_t next = 0; next < names.size();) {
        std::vector<std::string> argv = {"-ub", "-k", "-n"};
        with_lock(argv, lock);
        argv.push_back("--");
        std::size_t bytes = 0;
        do {
            bytes += names[next].size() + 1 + sizeof(char*);
            argv.push_back(names[next++]);
        } while (next < names.size() &&
                 bytes + names[next].size() + 1 + sizeof(char*) <= argument_bytes);
        // The way back is the end of every way out of the run: a break does
        // not cut it short.
        flip_result r = run_flip(con, std::move(argv), false, true);
        if (r == flip_result::not_started)
            ++not_started;
        else
            ++started;
        if (r == flip_result::incomplete) ++incomplete;
    }
    if (started == 0 && not_started > 0) return flip_result::not_started;
    return incomplete > 0 || not_started > 0 ? flip_result::incomplete : flip_result::done;
}

std::string where_flip_was_looked_for(int error) {
    std::string text = "FLIP.EXE was looked for in ";
    for (const std::string& directory : flip_directories())
        if (!directory.empty()) text += expand_path(directory) + ", ";
    if (text.ends_with(", ")) text.replace(text.size() - 2, 2, " and ");
    text += "the absolute directories of PATH (" + search_path() + "): ";
    std::string found = find_program(flip_name, flip_directories(), search_path());
    if (found.empty()) return text + "none holds a FLIP.EXE that may be executed.";
    return text + expand_path(found) + " could not be started (" + platform::error_text(error) +
           ").";
}

void delete_work_file(console& con) {
    int error = 0;
    if (!platform::remove_file("temp.fil", error) && error != ENOENT)
        console_fault_line(con, "Could not execute COMMAND.COM - temp.fil not deleted.");
}
