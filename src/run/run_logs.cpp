// Opening the logs for a run, their run headings and their modes.
#include "run/run_logs.h"

#include <ctime>

#include "platform/own_file.h"
#include "platform/terminal.h"

namespace {

constexpr const char* log_names[2] = {"crapfile.nbx", "cutlines.nbx"};

line_file& log_file(run_files& files, int i) {
    return i == 0 ? files.crap_file : files.cut_file;
}

// The read bits for group and others that the lines of `news` may have in
// a log of group `log_group`.
unsigned allowed_read_bits(const platform::file_status& news, unsigned log_group) {
    unsigned bits = news.mode & 0004;
    if ((news.mode & 0004) || ((news.mode & 0040) && news.group == log_group)) bits |= 0040;
    return bits;
}

}  // namespace

void note_run_start(run_logs& logs) {
    std::time_t now = std::time(nullptr);
    std::tm local = {};
    char text[32] = "";
    if (localtime_r(&now, &local)) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    logs.started = text;
}

std::string run_heading(const std::string& started, bool crap_log) {
    if (crap_log) return "=================== start of run of " + started + " ==================";
    return "=========== start of run of " + started + " ==========";
}

void write_file_headings(run_files& files, const std::string& name) {
    // A name may hold control characters: a log read at the terminal shows
    // them escaped, as the console does, and a newline in a name cannot
    // split its heading.
    std::string shown = platform::shown_text(name);
    line_file& crap = files.crap_file;
    line_file& cut = files.cut_file;
    write_line(crap);
    write_line(crap, "------------------- start of crap from " + shown + " ------------------");
    write_line(crap);
    write_line(cut);
    write_line(cut,
               "----------- start of lines cut to 998 characters from " + shown + " ----------");
    write_line(cut);
}

void open_logs(console& con, run_files& files, run_logs& logs) {
    for (int i = 0; i < 2; ++i) {
        line_file& log = log_file(files, i);
        name_file(log, log_names[i]);
        log.no_follow = true;
        log.own_file = true;
        log.keep_content = true;
        log.lf_line_ends = true;
        logs.created[i] = platform::kind_of(log_names[i]) == platform::entry_kind::missing;
        open_write(log);
        if (failed(log) && !platform::own_file_error_text(log.error).empty())
            fatal_stop(con, std::string(log_names[i]) + " cannot be used as the run's log: " +
                                platform::own_file_error_text(log.error) +
                                ". Move it away and start again. Program aborts.");
        stop_if_failed(con, log);
        logs.opened[i] = true;
        platform::file_status status;
        int error = 0;
        if (platform::status_of_handle(log.handle, status, error)) {
            logs.mode[i] = status.mode & 07777;
            logs.group[i] = status.group;
        }
        write_line(log);
        write_line(log, run_heading(logs.started, i == 0));
        stop_if_failed(con, log);
    }
}

std::vector<std::string> opened_logs(const run_logs& logs) {
    std::vector<std::string> names;
    for (int i = 0; i < 2; ++i)
        if (logs.opened[i]) names.push_back(log_names[i]);
    return names;
}

void guard_logs(console& con, run_files& files, run_logs& logs, const platform::file_status& news) {
    for (int i = 0; i < 2; ++i) {
        logs.readable[i] &= allowed_read_bits(news, logs.group[i]);
        unsigned wanted = logs.mode[i] & ~(0044u & ~logs.readable[i]);
        if (wanted == logs.mode[i]) continue;
        line_file& log = log_file(files, i);
        int error = 0;
        if (!platform::set_handle_mode(log.handle, wanted, error))
            fatal_stop(con, "Could not set the permissions of " + std::string(log_names[i]) + " (" +
                                platform::error_text(error) + "). Program aborts.");
        logs.mode[i] = wanted;
    }
}

void settle_log_modes(run_logs& logs) {
    unsigned mask = platform::creation_mask();
    for (int i = 0; i < 2; ++i) {
        if (!logs.created[i]) continue;
        unsigned wanted = (logs.mode[i] | logs.readable[i]) & ~mask;
        if (wanted == logs.mode[i]) continue;
        int error = 0;
        platform::set_own_file_mode(log_names[i], wanted, error);
    }
}
