// The settings of a run, read from the command line, and the confirmation
// question.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/console.h"

struct run_settings {
    std::string file_mask;
    std::string directory_name;
    std::string active_file_name;
    std::string group_list_name;
    bool check_groups = false;
    bool confirm = true;
};

constexpr std::size_t max_parameters = 5;

// The parameters of the command line: each argument is one, blanks and all,
// as the shell gave it.
std::vector<std::string> command_words(int argc, char** argv);

// "--help" (or "-h") or "--version" as the one and only parameter: prints the usage or
// the version on standard output and gives the exit code (1 when it could not
// be written). Any other parameters give nothing: they are the run's.
std::optional<int> answer_long_form(const std::vector<std::string>& parameters);

// Fills the settings from the parameters, changing the current directory for
// each -d; ends the run through fatal_stop on bad parameters.
void read_run_settings(console& con, run_settings& settings,
                       const std::vector<std::string>& parameters);

// Prints the banner.
void print_banner(console& con);

// Asks whether the conversion may start; anything but an answer that begins
// with y or Y ends the run with exit code 0.
void confirm_run(console& con, const run_settings& settings);
