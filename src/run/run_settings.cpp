// The command line: words, options, their checks, and the question.
#include "run/run_settings.h"

#include "platform/files.h"
#include "platform/process.h"

void append_words(std::vector<std::string>& words, std::string_view text) {
    std::string word;
    for (char c : text) {
        if (static_cast<unsigned char>(c) <= 32) {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) words.push_back(word);
}

std::vector<std::string> command_words(int argc, char** argv) {
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) append_words(words, argv[i]);
    return words;
}

namespace {

void change_directory(console& con, run_settings& settings, const std::string& rest) {
    if (!rest.empty()) {
        int error = 0;
        if (!platform::change_directory(rest, error))
            fatal_stop(con, "The directory " + rest + " can not be entered (" +
                                platform::error_text(error) + "). Program aborts.");
    }
    settings.directory_name = platform::current_directory();
}

}  // namespace

void read_run_settings(console& con, run_settings& settings,
                       const std::vector<std::string>& parameters) {
    settings = run_settings{};
    if (parameters.size() > max_parameters) fatal_stop(con, "Too many parameters. Program aborts.");
    for (const std::string& p : parameters) {
        if (p.starts_with("-s")) {
            settings.file_mask = p.substr(2);
        } else if (p.starts_with("-d")) {
            change_directory(con, settings, p.substr(2));
        } else if (p.starts_with("-a")) {
            settings.active_file_name = p.substr(2);
        } else if (p == "-nc") {
            settings.confirm = false;
        } else if (p.starts_with("-nl")) {
            settings.group_list_name = p.substr(3);
            settings.check_groups = true;
        } else {
            fatal_stop(con, "Unrecognized parameter. Program aborts.");
        }
    }
    if (settings.file_mask.empty()) settings.file_mask = "*.*";
    if (settings.directory_name.empty()) settings.directory_name = platform::current_directory();
    if (!settings.active_file_name.empty() && !settings.check_groups)
        fatal_stop(con, "<active-file> given without giving <newsgroups-list>. Program aborts.");
}

void print_banner(console& con) {
    console_write_line(con);
    console_write_line(con, "The program can be terminated by Ctrl-Break.");
    console_write_line(con);
}

void confirm_run(console& con, const run_settings& settings) {
    console_expect_keys(con);
    console_write_line(con, short_string("The file(s) " + settings.file_mask + " in directory " +
                                         settings.directory_name)
                                .view());
    console_write_text(con, "will be converted into rnews-batches. Is this okay ? (y/n) ");
    short_string answer = console_read_line(con);
    if (answer.empty() || (answer[0] != 'y' && answer[0] != 'Y')) end_run(con, exit_normal);
}
