// The newsgroup check of one message: its Newsgroups line, continuation lines
// included, split into names and looked up; the first name of a message that
// names no known group goes to the list written at the end of the run.
#include "groups/group_check.h"

#include "runtime/field_name.h"

namespace {

bool known(group_lists& lists, std::string_view name) {
    std::uint64_t hash = name_hash(name);
    return list_holds(lists.new_groups, name, hash) || active_holds(lists, name, hash);
}

bool begins_blank(std::string_view line) {
    return !line.empty() && (line[0] == ' ' || line[0] == '\t');
}

// The names of a Newsgroups line start after the colon, blanks skipped.
std::string_view newsgroups_value(std::string_view line) {
    std::string_view value = line.substr(std::string_view("Newsgroups:").size());
    while (!value.empty() && (value[0] == ' ' || value[0] == '\t')) value.remove_prefix(1);
    return value;
}

}  // namespace

std::string_view next_group_name(std::string_view text, std::size_t& p) {
    // Positions count from 1: the character at position p is text[p - 1].
    std::size_t length = text.size();
    auto at = [&](std::size_t pos) { return static_cast<unsigned char>(text[pos - 1]); };
    ++p;
    while (!is_group_char(at(p)) && p < length) ++p;
    std::size_t start = p;
    while (p <= length && is_group_char(at(p))) ++p;
    // p now stands on the first position after the run; the next step moves
    // on from there at once, as that character cannot begin a name.
    return text.substr(start - 1, p - start);
}

group_scan scan_group_names(group_lists& lists, std::string_view text) {
    group_scan result;
    std::size_t p = 0;
    while (!result.found && p < text.size()) {
        std::string_view name = next_group_name(text, p);
        if (result.first_name.empty()) result.first_name.assign(name);
        result.found = known(lists, name);
    }
    return result;
}

void check_message_groups(console& con, line_file& current_file, header_lines& str_arr,
                          group_lists& lists, const std::string& file_name,
                          std::int64_t message_end) {
    int count = read_header_block(con, current_file, str_arr, file_name, message_end);
    int line_no = 0;  // counted from 1; 0: none
    for (int i = 1; i <= count; ++i) {
        if (has_field_name(held_line(str_arr, i - 1), "Newsgroups")) {
            line_no = i;
            break;
        }
    }
    if (line_no == 0 && message_end >= 0) {
        console_fault_line(con, "Warning: Newsgroups:-line not found in a message-header in " +
                                    file_name + "; the message is not checked.");
        return;
    }
    if (line_no == 0)
        fatal_stop(con, "Newsgroups:-line not found in message-header in " + file_name +
                            ". Program aborts.");
    group_scan scan = scan_group_names(lists, newsgroups_value(held_line(str_arr, line_no - 1)));
    bool found = scan.found;
    for (int i = line_no + 1; !found && i <= count; ++i) {
        std::string_view line = held_line(str_arr, i - 1);
        if (!begins_blank(line)) break;
        std::string_view rest = line;
        while (!rest.empty() && (rest[0] == ' ' || rest[0] == '\t')) rest.remove_prefix(1);
        found = scan_group_names(lists, rest).found;
    }
    if (!found && !append_group_name(lists.new_groups, scan.first_name.view()))
        fatal_stop(con, out_of_memory_message);
}
