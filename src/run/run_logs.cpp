// Opening the logs for a run, their run headings and their modes.
#include "run/run_logs.h"

#include <ctime>
#include <vector>

#include "platform/own_file.h"
#include "platform/terminal.h"
#include "platform/user.h"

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

// A file of `owner` may hold the lines of `news`: its owner may read them.
bool owner_may_read(const platform::file_status& news, unsigned owner) {
    return owner == platform::root_user || owner == news.owner || (news.mode & 0004);
}

// The directory's owner, when the run is root's, the directory is another
// user's and every news file read lets that user read it; ~0u otherwise.
unsigned hand_over_to(const run_logs& logs) {
    if (!logs.owner_reads || platform::running_user() != platform::root_user ||
        logs.directory.owner == platform::root_user)
        return ~0u;
    return logs.directory.owner;
}

// The permission bits a file of `mode` keeps once it holds lines that only
// `readable` (group and others' read bits) allows.
unsigned narrowed(unsigned mode, unsigned readable) {
    return mode & ~(0044u & ~readable);
}

[[noreturn]] void stop_for(console& con, const std::string& what, int error) {
    fatal_stop(con,
               "Could not " + what + " (" + platform::error_text(error) + "). Program aborts.");
}

// Appends the bytes of the file open under `held` to `to`, read through
// `name`, which must still name that file.
bool copy_content(console& con, const std::string& name, int held, int to, int& error) {
    platform::file_status open, found;
    if (!platform::status_of_handle(held, open, error)) return false;
    int from = platform::open_for_reading_no_follow(name, found, error);
    if (from < 0) return false;
    if (!platform::same_file(open, found)) {
        platform::release_read_handle(from);
        fatal_stop(con, name +
                            " is no longer the file the run opened as its log; the run will not "
                            "write to it. Move it away and start again. Program aborts.");
    }
    std::vector<char> block(line_file_block);
    bool done = true;
    for (long n; done && (n = platform::read_bytes(from, block.data(), block.size(), error)) != 0;)
        done = n > 0 && platform::write_bytes(to, block.data(), static_cast<std::size_t>(n), error);
    platform::release_read_handle(from);
    return done;
}

// A new file of the run's own beside `name`, of mode `mode` and group
// `group` (where the group cannot be given, without the group's bits),
// renamed over `name` once it holds what `content_of` (a handle on the file
// under `name`, or -1 for none) holds and is on the disk. Gives its handle.
int replace_with_new_file(console& con, const std::string& name, int content_of, unsigned mode,
                          unsigned group) {
    std::string fresh = new_copy_name(name);
    int error = 0;
    int fd = platform::create_own_file(fresh, error);
    if (fd < 0) stop_for(con, "create " + fresh, error);
    platform::file_status wanted;
    wanted.owner = platform::running_user();
    wanted.group = group;
    wanted.mode = mode;
    int ignored = 0;
    bool done = platform::copy_attributes(fd, wanted, ignored) ||
                platform::set_handle_mode(fd, mode & ~070u, error);
    done = done && (content_of < 0 || copy_content(con, name, content_of, fd, error)) &&
           platform::sync_file(fd, error) && platform::rename_file(fresh, name, error);
    if (!done) {
        platform::close_handle(fd, ignored);
        platform::remove_file(fresh, ignored);
        stop_for(con, "make " + name + " less readable through a new file", error);
    }
    if (!platform::sync_directory(error)) stop_for(con, "sync the directory", error);
    return fd;
}

// The log gets every line from here on in a new file that holds what it
// held, of the narrower mode: a handle another user opened on it while it
// was more readable reads none of them.
void narrow_log(console& con, line_file& log, run_logs& logs, int i, unsigned mode) {
    flush_file(log);
    stop_if_failed(con, log);
    int fd = replace_with_new_file(con, log_names[i], log.handle, mode, logs.group[i]);
    int ignored = 0;
    platform::close_handle(log.handle, ignored);
    log.handle = fd;
    platform::file_status status;
    if (platform::status_of_handle(fd, status, ignored)) {
        logs.mode[i] = status.mode & 07777;
        logs.owner[i] = status.owner;
        logs.group[i] = status.group;
    }
}

}  // namespace

std::string new_copy_name(const std::string& name) {
    return name + ".rnbatch-new";
}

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
    logs.directory = platform::current_directory_access();
    for (int i = 0; i < 2; ++i) {
        line_file& log = log_file(files, i);
        name_file(log, log_names[i]);
        log.no_follow = true;
        log.own_file = true;
        log.keep_content = true;
        log.lf_line_ends = true;
        log.directory_owners = true;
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
            logs.owner[i] = status.owner;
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
    logs.owner_reads = logs.owner_reads && owner_may_read(news, logs.directory.owner);
    logs.handed_readable &= allowed_read_bits(news, logs.directory.group);
    for (int i = 0; i < 2; ++i) {
        logs.readable[i] &= allowed_read_bits(news, logs.group[i]);
        unsigned wanted = narrowed(logs.mode[i], logs.readable[i]);
        if (wanted != logs.mode[i] || !owner_may_read(news, logs.owner[i]))
            narrow_log(con, log_file(files, i), logs, i, wanted);
    }
    if (!logs.list.found) return;
    logs.list.readable &= allowed_read_bits(news, logs.list.group);
    logs.list.owner_reads = logs.list.owner_reads && owner_may_read(news, logs.list.owner);
}

void note_group_list(run_logs& logs, const std::string& name) {
    platform::file_status status;
    int error = 0;
    logs.list = run_logs::group_list{};
    if (!platform::status_of_name(name, status, error) || !status.regular) return;
    logs.list.found = true;
    logs.list.owner = status.owner;
    logs.list.group = status.group;
}

void narrow_group_list(console& con, const run_logs& logs, const std::string& name) {
    platform::file_status status;
    int error = 0;
    if (!logs.list.found || !platform::status_of_name(name, status, error) || !status.regular)
        return;
    // Its group's bit was judged for the group it had.
    unsigned readable =
        status.group == logs.list.group ? logs.list.readable : logs.list.readable & ~0040u;
    unsigned mode = status.mode & 07777;
    unsigned wanted = narrowed(mode, readable);
    bool owner_reads = status.owner == logs.list.owner && logs.list.owner_reads;
    if (wanted == mode && (owner_reads || status.owner == platform::running_user())) return;
    int fd = replace_with_new_file(con, name, -1, wanted, status.group);
    int ignored = 0;
    platform::close_handle(fd, ignored);
}

void remove_left_copies(console& con, const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        int error = 0;
        if (platform::kind_of(name) == platform::entry_kind::regular &&
            !platform::remove_file(name, error))
            stop_for(con, "remove " + name, error);
    }
}

void settle_log_modes(run_logs& logs) {
    unsigned mask = platform::creation_mask();
    unsigned owner = hand_over_to(logs);
    for (int i = 0; i < 2; ++i) {
        if (!logs.created[i]) continue;
        int error = 0;
        if (owner != ~0u) {
            unsigned wanted = (logs.mode[i] | logs.handed_readable) & ~mask;
            platform::give_own_file(log_names[i], owner, logs.directory.group, wanted, error);
            continue;
        }
        unsigned wanted = (logs.mode[i] | logs.readable[i]) & ~mask;
        if (wanted == logs.mode[i]) continue;
        platform::set_own_file_mode(log_names[i], wanted, error);
    }
}

void settle_group_list(const run_logs& logs, const std::string& name) {
    unsigned owner = hand_over_to(logs);
    platform::file_status status;
    int error = 0;
    if (logs.list.found || owner == ~0u || !platform::lies_in_current_directory(name) ||
        !platform::status_of_name(name, status, error) || !status.regular ||
        status.owner != platform::running_user())
        return;
    // Created private, it stays so: only its owner changes.
    platform::give_own_file(name, owner, logs.directory.group, status.mode & 07777, error);
}
