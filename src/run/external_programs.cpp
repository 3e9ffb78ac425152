// FLIP.EXE and the work file's removal.
#include "run/external_programs.h"

#include <cerrno>
#include <vector>

#include "platform/files.h"
#include "platform/process.h"
#include "runtime/paths.h"

bool run_program(const std::string& program_name, std::string_view command_tail, int& exit_status,
                 int& error) {
    std::vector<std::string> argv{program_name};
    append_words(argv, command_tail.substr(0, command_tail_limit));
    return platform::run_and_wait(program_name, argv, exit_status, error);
}

flip_result flip_line_ends(console& con, const run_settings& settings, std::string_view option) {
    std::string full_name =
        expand_path(find_program(flip_name, platform::program_directory(), search_path()));
    std::string tail = std::string(option) + settings.file_mask;
    int exit_status = 0;
    int error = 0;
    bool started = run_program(full_name, tail, exit_status, error);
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
