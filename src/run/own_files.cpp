// The names of the program's own files and the checks they pass before the
// run changes anything.
#include "run/own_files.h"

#include "platform/files.h"
#include "platform/terminal.h"
#include "platform/user.h"
#include "run/external_programs.h"
#include "run/run_logs.h"
#include "runtime/paths.h"

namespace {

std::string full_name(const std::string& name) {
    return expand_path(name);
}

// temp.fil's owner is judged with the records a stopped run left in it.
void check_own_file_name(run_state& run, const std::string& name, bool device_allowed,
                         bool owner_checked) {
    if (platform::is_symbolic_link(name))
        fatal_stop(run.con, name +
                                " is a symbolic link; the run will not write through it. "
                                "Move it away and start again. Program aborts.");
    // A FIFO would block the run at its creation, a directory stop it only
    // after FLIP.EXE has changed the files.
    platform::entry_kind kind = platform::kind_of(name);
    if (kind != platform::entry_kind::missing && kind != platform::entry_kind::regular &&
        !(device_allowed && kind == platform::entry_kind::device))
        fatal_stop(run.con, name +
                                " is not a plain file and cannot be used as the run's own "
                                "file. Move it away and start again. Program aborts.");
    // Another user's file would take lines of the news files, and let that
    // user read them.
    platform::file_status status;
    int error = 0;
    if (owner_checked && kind == platform::entry_kind::regular &&
        platform::status_of_name(name, status, error) && !platform::takes_as_own(status.owner))
        fatal_stop(run.con, name +
                                " belongs to another user and cannot be used as the run's own "
                                "file. Move it away and start again. Program aborts.");
    // Lines written to it would stand under its other name as well, which
    // may be anywhere and readable by anyone.
    if (owner_checked && kind == platform::entry_kind::regular && status.links > 1)
        fatal_stop(run.con, name +
                                " has another name as well (a hard link) and cannot be used as "
                                "the run's own file. Move it away and start again. Program "
                                "aborts.");
}

}  // namespace

std::vector<std::string> copy_names(const run_state& run) {
    std::vector<std::string> names = {new_copy_name(crap_file_name), new_copy_name(cut_file_name)};
    if (run.settings.check_groups) names.push_back(new_copy_name(run.settings.group_list_name));
    return names;
}

void note_own_files(run_state& run) {
    run.own_files.clear();
    for (const std::string& name : copy_names(run)) run.own_files.push_back(full_name(name));
    for (const char* name : {crap_file_name, cut_file_name, work_file_name})
        run.own_files.push_back(full_name(name));
    if (run.settings.check_groups) run.own_files.push_back(full_name(run.settings.group_list_name));
    // A FLIP.EXE in the directory is a program, not news, whether it is the
    // one the run starts or not.
    run.own_files.push_back(full_name(std::string(flip_name)));
    run.stream_files = platform::standard_stream_names();
}

std::vector<std::string> own_log_names(const run_state& run) {
    std::vector<std::string> logs = {full_name(crap_file_name), full_name(cut_file_name)};
    if (run.settings.check_groups) logs.push_back(full_name(run.settings.group_list_name));
    return logs;
}

// The fixed names must be free or plain files. A planted link would make the
// run empty the file it points at; creating the files without following links
// refuses it as well, but only after FLIP.EXE has changed the news files. This
// check comes before anything on disk changes.
void check_own_file_names(run_state& run) {
    for (const char* name : {crap_file_name, cut_file_name, work_file_name})
        check_own_file_name(run, name, false, name != work_file_name);
    // The list may go to a device on purpose, as -nl/dev/null.
    if (run.settings.check_groups)
        check_own_file_name(run, run.settings.group_list_name, true, true);
    for (const std::string& name : copy_names(run)) check_own_file_name(run, name, false, true);
}
