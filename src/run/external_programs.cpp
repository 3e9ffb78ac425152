// FLIP.EXE and the work file's removal.
#include "run/external_programs.h"

#include <cerrno>
#include <vector>

#include "platform/files.h"
#include "platform/process.h"
#include "runtime/paths.h"

int run_program(const std::string& program_name, std::string_view command_tail) {
    std::string tail(command_tail.substr(0, command_tail_limit));
    std::vector<std::string> argv{program_name};
    std::string word;
    for (char c : tail) {
        if (static_cast<unsigned char>(c) <= 32) {
            if (!word.empty()) argv.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) argv.push_back(word);
    return platform::run_and_wait(program_name, argv);
}

int flip_line_ends(console& con, const run_settings& settings, std::string_view option) {
    std::string full_name = expand_path(find_on_path(flip_name, env_value("PATH")));
    std::string tail = std::string(option) + settings.file_mask;
    int start_error = run_program(full_name, tail);
    if (start_error != 0 && option == to_crlf_option)
        fatal_stop(con, "FLIP.EXE could not be executed. Program aborts.");
    return start_error;
}

void delete_work_file(console& con) {
    int error = 0;
    if (!platform::remove_file("temp.fil", error) && error != ENOENT)
        console_write_line(con, "Could not execute COMMAND.COM - temp.fil not deleted.");
}
