// The command line: words, options, their checks, and the question.
#include "run/run_settings.h"

#include <algorithm>
#include <utility>

#include "platform/files.h"
#include "platform/process.h"
#include "runtime/paths.h"

// Turns the argument vector into a run_settings and lets the user decline before the run starts. A
// sole help or version word is answered by answer_long_form; other words go to read_run_settings,
// which takes them from left to right, enters directories as it meets them, and then fills in
// defaults and checks combinations. The question in confirm_run shows the resulting mask and
// directory, so it has to come after that. Bad input ends in fatal_stop, with advice picked by the
// helpers from the words around the faulty one.
std::vector<std::string> command_words(int argc, char** argv) {
    // With argc 0 there is no program name to skip; starting at argv + 1 would then put the start
    // behind the end.
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

namespace {

// The limit of five, the default names and the exit codes are plain text here, so a change to
// max_parameters or to a default needs the same change in this text.
constexpr const char* usage_text =
    "Usage: rnbatch [-sMASK] [-dDIR] [-aFILE] [-nl[FILE]] [-nc]\n"
    "Turns each file of saved USENET news messages in the directory that matches\n"
    "MASK into an rnews batch, in place and under its own name.\n"
    "\n"
    "  -sMASK     the files to convert: * any run of characters, ? one character\n"
    "             (default *.*, every file); quote it for the shell\n"
    "  -dDIR      work in the directory DIR\n"
    "  -aFILE     the active file of known newsgroups (needs -nl)\n"
    "  -nl[FILE]  write the first newsgroup of each message with no known group\n"
    "             to FILE (default newgroup.nbx)\n"
    "  -nc        no confirmation question\n"
    "  -h, --help show this text;  --version  show the version\n"
    "\n"
    "An option and its value form one word; at most five options.\n"
    "Lead-in lines go to crapfile.nbx, lines cut at 998 characters to cutlines.nbx.\n"
    "\n"
    "Exit status: 0 normal end, nothing to convert or question declined, 1 an error\n"
    "stopped the run, 2 a file was left alone because of a fault or an article needs\n"
    "a look (each named on standard error), 130 interrupted by Ctrl-C (128 and the\n"
    "signal's number for SIGHUP 129, SIGQUIT 131, SIGTERM 143).\n"
    "The manual: man rnbatch\n";

// The options whose value stands in the same word.
constexpr const char* valued_options[] = {"-s", "-d", "-a", "-nl"};

// Compares the whole word, so it is true only for an option standing without its value: "-s"
// matches, "-s*.txt" does not.
bool is_valued_option(const std::string& word) {
    for (const char* option : valued_options)
        if (word == option) return true;
    return false;
}

// A word without a leading - that names an entry of the current directory,
// as the shell puts names in the place of an unquoted mask.
bool names_entry_here(const std::string& word) {
    // The name is looked up in the current directory of the moment, which an earlier -d in the
    // same command line may already have changed.
    return !word.empty() && word[0] != '-' &&
           platform::kind_of(word) != platform::entry_kind::missing;
}

constexpr const char* quote_the_mask =
    "Words behind the options are names of files here: the shell put them in the place of "
    "an unquoted mask. Quote the mask, in one word with -s: '-s*.txt'.";

// What to do about a parameter that is no option: a value that went into a
// word of its own (-d DIR, or -s *.txt that the shell expanded).
std::string unrecognized_advice(const std::vector<std::string>& parameters, std::size_t at) {
    const std::string& word = parameters[at];
    if (word.empty() || word[0] == '-') return {};
    // The first parameter has no word before it, and the empty string matches no option.
    const std::string before = at > 0 ? parameters[at - 1] : std::string();
    // Tested before the general case, because joining the words would be wrong advice here: for
    // "-s a.txt" with a.txt present the mask was probably expanded, while "-s news" with no such
    // entry gets "-snews, not -s news". The bare "-s" itself was accepted by the loop, so the stop
    // comes at the word behind it.
    if (before == "-s" && names_entry_here(word)) return quote_the_mask;
    if (is_valued_option(before))
        return "An option takes its value in the same word: " + before + word + ", not " + before +
               " " + word + ".";
    return "A word without a leading - is no option; an option takes its value in the same "
           "word (-dDIR).";
}

// -d with nothing behind it in its word (-d$NEWSDIR with the variable unset,
// or -d DIR) names no directory: a run there would convert news nobody named.
void stop_for_empty_directory(console& con, const std::vector<std::string>& parameters,
                              std::size_t at) {
    std::string advice =
        "-d takes the directory in the same word (-dDIR); without -d the run converts the "
        "current directory.";
    // The next word is taken for the directory only if it does not look like an option: "-d news"
    // suggests -dnews, while "-d -nc" keeps the general advice.
    if (at + 1 < parameters.size() && !parameters[at + 1].empty() && parameters[at + 1][0] != '-')
        advice = "-d takes the directory in the same word: -d" + parameters[at + 1] + ", not -d " +
                 parameters[at + 1] + ".";
    fatal_stop(con, "-d is given without a directory. Program aborts.", advice);
}

void change_directory(console& con, run_settings& settings, const std::string& rest) {
    int error = 0;
    // The change takes effect at once for the whole process, so a second relative -d starts from
    // the first: "-d/var -dspool" ends in /var/spool.
    if (!platform::change_directory(rest, error))
        fatal_stop(con,
                   "The directory " + rest + " can not be entered (" + platform::error_text(error) +
                       "). Program aborts.",
                   home_sign_advice("-d", rest));
    settings.directory_name = platform::current_directory();
}

}  // namespace

std::optional<int> answer_long_form(const std::vector<std::string>& parameters) {
    // Help counts only when it stands alone; "--help -nc" gives nothing here and is later refused
    // by read_run_settings as unrecognized.
    if (parameters.size() != 1) return std::nullopt;
    std::string text;
    if (parameters[0] == "--help" || parameters[0] == "-h")
        text = usage_text;
    else if (parameters[0] == "--version")
        text = "rnbatch " RNBATCH_VERSION "\n";
    else
        return std::nullopt;
    return platform::write_standard_output(text) ? exit_normal : exit_failure;
}

void read_run_settings(console& con, run_settings& settings,
                       const std::vector<std::string>& parameters) {
    settings = run_settings{};
    // Checked before any word is acted on, so too many words never change the directory. Names of
    // existing entries among them point to an unquoted mask.
    if (parameters.size() > max_parameters)
        fatal_stop(con, "Too many parameters. Program aborts.",
                   std::any_of(parameters.begin(), parameters.end(), names_entry_here)
                       ? quote_the_mask
                       : "");
    for (std::size_t at = 0; at < parameters.size(); ++at) {
        const std::string& p = parameters[at];
        if (p.starts_with("-s")) {
            settings.file_mask = p.substr(2);
        } else if (p == "-d") {
            // The bare word has to be caught ahead of the prefix test below, which would match it
            // too and pass on an empty directory name.
            stop_for_empty_directory(con, parameters, at);
        } else if (p.starts_with("-d")) {
            change_directory(con, settings, p.substr(2));
        } else if (p.starts_with("-a")) {
            settings.active_file_name = p.substr(2);
        } else if (p == "-nc") {
            settings.confirm = false;
        } else if (p.starts_with("-nl")) {
            // A bare -nl leaves the name empty, so check_groups, not the name, tells that the
            // check was asked for. When an option is repeated, its last value stands.
            settings.group_list_name = p.substr(3);
            settings.check_groups = true;
        } else {
            fatal_stop(con,
                       "Unrecognized parameter \"" + p +
                           "\"; rnbatch --help lists the options. Program aborts.",
                       unrecognized_advice(parameters, at));
        }
    }
    // Set after the loop, so a bare "-s" gets the same default as no -s at all.
    if (settings.file_mask.empty()) settings.file_mask = "*.*";
    if (settings.directory_name.empty()) settings.directory_name = platform::current_directory();
    // A name is kept whole; one the system could not take would be cut, or
    // fail, only at its use, after the files were changed.
    for (auto [option, name] : {std::pair{"-a", &settings.active_file_name},
                                std::pair{"-nl", &settings.group_list_name}}) {
        // A name of exactly the limit passes; one character more stops the run.
        if (name->size() > platform::path_limit())
            fatal_stop(con, std::string("The name given with ") + option + " is longer than the " +
                                std::to_string(platform::path_limit()) +
                                " characters the system takes for a path. Program aborts.");
    }
    // Waits until all words are read, so -a may stand before or behind -nl.
    if (!settings.active_file_name.empty() && !settings.check_groups)
        fatal_stop(con, "<active-file> given without giving <newsgroups-list>. Program aborts.",
                   "-a names the active file for the newsgroup check, which -nl turns on: give "
                   "-nl as well (alone it writes newgroup.nbx), or leave -a out.");
}

void print_banner(console& con) {
    console_write_line(con);
    console_write_line(con, "The program can be terminated by Ctrl-Break.");
    console_write_line(con);
}

void confirm_run(console& con, const run_settings& settings) {
    console_expect_keys(con);
    console_ask_line(
        con, "The file(s) " + settings.file_mask + " in directory " + settings.directory_name);
    console_ask_text(con, "will be converted into rnews-batches. Is this okay ? (y/n) ");
    short_string answer;
    // A false result means that no line came at all, which is an error; an empty line is an answer
    // and ends the run normally below.
    if (!console_read_line(con, answer))
        fatal_stop(con,
                   "The question got no answer: standard input ended. With -nc the run goes "
                   "without the question. Program aborts.");
    // Only the first character counts: "yes" and "Yup" start the run, while " y" with a leading
    // blank declines it.
    if (answer.empty() || (answer[0] != 'y' && answer[0] != 'Y')) end_run(con, exit_normal);
}
