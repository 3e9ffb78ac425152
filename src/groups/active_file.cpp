// Reading the active file and writing the group list file.
#include "groups/active_file.h"

#include <cstdint>

#include "platform/files.h"
#include "runtime/paths.h"
#include "runtime/short_string.h"

namespace {

// What -a names, and why the name given is none.
std::string active_file_advice(const std::string& name) {
    std::string tilde = home_sign_advice("-a", name);
    if (!tilde.empty()) return tilde;
    const std::string what =
        "-a names the active file, the news server's list of its newsgroups (such as "
        "/var/lib/news/active)";
    if (platform::kind_of(name) == platform::entry_kind::directory)
        return name + " is a directory; " + what + ".";
    return what + "; " + name + " is no file here nor in a directory of PATH.";
}

}  // namespace

void prepare_group_lists(console& con, group_lists& lists, std::string& active_file_name,
                         std::string& group_list_name) {
    lists = group_lists{};
    if (group_list_name.empty()) group_list_name = default_group_list_name;
    if (active_file_name.empty()) return;
    std::string found = find_on_path(active_file_name, search_path());
    if (found.empty())
        fatal_stop(con, active_file_name + " can not be found. Program aborts.",
                   active_file_advice(active_file_name));
    // Opened under the name the search found, as the system resolves it
    // (links, then ".."), and at any depth of the current directory; the
    // full name is only for showing and comparing.
    active_file_name = expand_path(found);
    line_file active_file;
    active_file.plain_only = true;
    name_file(active_file, found);
    open_read(active_file);
    stop_if_failed(con, active_file);
    read_active_file(con, active_file, lists.active_groups);
    close_file(active_file);
    if (!make_recent_names(lists)) fatal_stop(con, out_of_memory_message);
}

namespace {

constexpr char lf = 10;

// The name characters that follow in the block, up to its end or a Ctrl-Z,
// taken in one piece; the name keeps the first 255.
void take_name_run(line_file& f, short_string& name) {
    std::string_view ahead = bytes_ahead(f);
    std::size_t n = 0;
    while (n < ahead.size() && is_group_char(static_cast<unsigned char>(ahead[n]))) ++n;
    if (n == 0) return;  // an empty view may have no bytes to point at
    name.append(ahead.substr(0, n));
    take_bytes(f, n);
}

// Moves past the rest of the line, its LF included, without passing a
// Ctrl-Z, as reading it byte by byte up to an LF or the end would.
void skip_past_lf(console& con, line_file& f) {
    for (std::string_view ahead; !(ahead = bytes_ahead(f)).empty();) {
        break_check(con);
        std::size_t at = ahead.find(lf);
        if (at != std::string_view::npos) {
            take_bytes(f, at + 1);
            return;
        }
        take_bytes(f, ahead.size());
    }
}

}  // namespace

void read_active_file(console& con, line_file& f, name_list& active_groups) {
    short_string name;
    // A file of any size is read to its end: the signals are looked at every
    // so many steps, so that SIGTERM ends even the read of a huge one.
    std::uint32_t steps = 0;
    auto step = [&] {
        if ((++steps & 0xFFFF) == 0) break_check(con);
    };
    while (!at_end(f)) {
        step();
        unsigned char c = read_char(f);
        while (!is_group_char(c) && !at_end(f)) {
            step();
            c = read_char(f);
        }
        name.length = 0;
        while (is_group_char(c)) {
            step();
            name.push_back(static_cast<char>(c));
            take_name_run(f, name);
            // The byte behind the run, a Ctrl-Z too; a name character when
            // the run went on in the next block.
            c = read_char(f);
        }
        if (!name.empty() && !append_group_name(active_groups, name.view()))
            fatal_stop(con, out_of_memory_message);
        if (c != lf) skip_past_lf(con, f);
    }
    stop_if_failed(con, f);
}

void write_group_list(console& con, const group_lists& lists, const std::string& group_list_name) {
    line_file list_file;
    // A link put under the name after the run's start is not written through.
    list_file.no_follow = true;
    // Created new or a plain file of the running user, or a device such as
    // the null device, and never blocking the run.
    list_file.own_file = true;
    list_file.device_allowed = true;
    // Read line by line by the user's tools (ctlinnd newgroup, say).
    list_file.lf_line_ends = true;
    list_file.directory_owners = true;
    name_file(list_file, group_list_name);
    open_write(list_file);
    con.open_files.push_back(&list_file);
    for (std::size_t i = 0; i < name_count(lists.new_groups); ++i) {
        write_text(list_file, " ");
        write_line(list_file, name_at(lists.new_groups, i));
    }
    close_file(list_file);
    con.open_files.pop_back();
    stop_if_failed(con, list_file);
}
