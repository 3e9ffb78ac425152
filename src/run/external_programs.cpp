// FLIP.EXE and the work file's removal.
#include "run/external_programs.h"

#include <cerrno>
#include <vector>

#include "platform/files.h"
#include "platform/process.h"
#include "runtime/paths.h"

bool run_program(const std::string& program_name, const std::vector<std::string>& arguments,
                 int& exit_status, int& error) {
    std::vector<std::string> argv{program_name};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return platform::run_and_wait(program_name, argv, exit_status, error);
}

flip_result flip_line_ends(console& con, const run_settings& settings, std::string_view option) {
    std::string full_name =
        expand_path(find_program(flip_name, platform::program_directory(), search_path()));
    // The mask is an argument of its own: no limit of a command tail cuts it,
    // and no blank in it splits it.
    std::vector<std::string> arguments;
    append_words(arguments, option);
    arguments.push_back(settings.file_mask);
    int exit_status = 0;
    int error = 0;
    bool started = run_program(full_name, arguments, exit_status, error);
    if (!started && option == to_crlf_option)
        fatal_stop(con, "FLIP.EXE could not be executed. Program aborts.");
    if (!started) return flip_result::not_started;
    return exit_status == 0 ? flip_result::done : flip_result::incomplete;
}

void delete_work_file(console& con) {
    int error = 0;
    if (!platform::remove_file("temp.fil", error) && error != ENOENT)
        console_write_line(con, "Could not execute COMMAND.COM - temp.fil not deleted.");
}
