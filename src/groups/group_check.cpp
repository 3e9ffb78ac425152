// The newsgroup check of one message: its Newsgroups line, continuation lines
// included, split into names and looked up; the first name of a message that
// names no known group goes to the list written at the end of the run.
#include "groups/group_check.h"

#include "platform/copy_until.h"
#include "runtime/field_name.h"
#include "runtime/news_format.h"
#include "runtime/news_line.h"

namespace {

bool known(group_lists& lists, std::string_view name) {
    std::uint64_t hash = name_hash(name);
    return list_holds(lists.new_groups, name, hash) || list_holds(lists.held_groups, name, hash) ||
           active_holds(lists, name, hash);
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

namespace {

// A continuation line of a Newsgroups line, its leading blanks skipped,
// names a known group.
bool continuation_holds_known_group(group_lists& lists, std::string_view line) {
    while (!line.empty() && (line[0] == ' ' || line[0] == '\t')) line.remove_prefix(1);
    return scan_group_names(lists, line).found;
}

constexpr char cr = 13;
constexpr char lf = 10;
constexpr char ctrl_z = 26;

// The next line of a block in memory, up to its CR, and where the line after
// it starts: past the CR and an LF right behind it. False when no CR ends it.
bool next_line(std::string_view bytes, std::size_t& at, std::string_view& line) {
    const char* end = bytes.data() + bytes.size();
    std::size_t length = platform::find_byte(bytes.data() + at, end, cr);
    if (at + length == bytes.size()) return false;
    line = std::string_view(bytes.data() + at, length);
    at += length + 1;
    if (at < bytes.size() && bytes[at] == lf) ++at;
    return true;
}

void warn_no_newsgroups_line(console& con, const std::string& file_name) {
    console_fault_line(con, "Warning: Newsgroups:-line not found in a message-header in " +
                                file_name + "; the message is not checked.");
}

void record(console& con, name_list& list, std::string_view name) {
    if (!append_group_name(list, name)) fatal_stop(con, out_of_memory_message);
}

// What the check of a block in memory found; an unknown first name goes
// to `record_to`. Nothing is done for a block that is not plain.
enum class plain_block { not_plain, checked, no_newsgroups_line };

plain_block check_plain_block(console& con, std::string_view bytes, group_lists& lists,
                              name_list& record_to) {
    if (bytes.empty() ||
        platform::find_byte(bytes.data(), bytes.data() + bytes.size(), ctrl_z) < bytes.size())
        return plain_block::not_plain;
    // A block shorter than a news line has no line to cut and fewer lines
    // than make the reader warn: past the Newsgroups line and the lines that
    // continue it, nothing in it counts. Any other is looked at up to its
    // blank line or its end, each line ending in CR and too short to be cut,
    // within the line limit.
    bool short_block = bytes.size() < news_line_limit;
    std::size_t newsgroups_at = std::string_view::npos;
    std::size_t lines_end = 0;  // behind the last line that is no blank one
    int count = 0;
    for (std::size_t at = 0; at < bytes.size();) {
        std::size_t start = at;
        std::string_view line;
        if (!next_line(bytes, at, line)) return plain_block::not_plain;
        if (!short_block && (line.size() >= news_line_limit || ++count >= header_block_limit))
            return plain_block::not_plain;
        if (is_blank(line)) break;
        lines_end = at;
        if (newsgroups_at == std::string_view::npos && has_field_name(line, "Newsgroups")) {
            newsgroups_at = start;
            if (short_block) {
                lines_end = bytes.size();
                break;
            }
        }
    }
    if (newsgroups_at == std::string_view::npos) return plain_block::no_newsgroups_line;
    std::string_view rest = bytes.substr(0, lines_end);
    std::size_t at = newsgroups_at;
    std::string_view line;
    next_line(rest, at, line);
    group_scan scan = scan_group_names(lists, newsgroups_value(line));
    bool found = scan.found;
    while (!found && at < rest.size()) {
        // Only a short block's lines are still to be looked at here.
        if (!next_line(rest, at, line)) return plain_block::not_plain;
        if (is_blank(line) || !begins_blank(line)) break;
        found = continuation_holds_known_group(lists, line);
    }
    if (!found) record(con, record_to, scan.first_name.view());
    return plain_block::checked;
}

}  // namespace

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
        warn_no_newsgroups_line(con, file_name);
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
        found = continuation_holds_known_group(lists, line);
    }
    if (!found) record(con, lists.new_groups, scan.first_name.view());
}

bool check_kept_block(console& con, std::string_view bytes, group_lists& lists,
                      const std::string& file_name) {
    switch (check_plain_block(con, bytes, lists, lists.new_groups)) {
        case plain_block::not_plain:
            return false;
        case plain_block::no_newsgroups_line:
            warn_no_newsgroups_line(con, file_name);
            break;
        case plain_block::checked:
            break;
    }
    return true;
}

bool hold_block_check(console& con, std::string_view bytes, group_lists& lists) {
    switch (check_plain_block(con, bytes, lists, lists.held_groups)) {
        case plain_block::not_plain:
            return false;
        case plain_block::no_newsgroups_line:
            ++lists.held_warnings;
            break;
        case plain_block::checked:
            break;
    }
    return true;
}

void record_held_groups(console& con, group_lists& lists, const std::string& file_name) {
    for (std::size_t i = 0; i < lists.held_warnings; ++i) warn_no_newsgroups_line(con, file_name);
    for (std::size_t i = 0; i < name_count(lists.held_groups); ++i)
        record(con, lists.new_groups, name_at(lists.held_groups, i));
    drop_held_groups(lists);
}

void drop_held_groups(group_lists& lists) {
    lists.held_groups = name_list{};
    lists.held_warnings = 0;
}
