// The header block of a batch message as the newsgroup pass reads it: lines up
// to the blank one, at most 1,000, with a warning when they hold no blank line
// and a stop when the file ends inside them.
#include "groups/header_block.h"

#include <new>

#include "groups/name_list.h"

bool is_blank(std::string_view line) {
    for (char c : line)
        if (c != ' ' && c != '\t') return false;
    return true;
}

int read_header_block(console& con, line_file& current_file, header_lines& str_arr,
                      const std::string& file_name, std::int64_t message_end) {
    bool counted = message_end >= 0;
    int count = 0;
    bool blank;
    news_line line;
    clear_lines(str_arr);
    do {
        read_line(current_file, line);
        try {
            hold_line(str_arr, line.view());
        } catch (const std::bad_alloc&) {
            fatal_stop(con, out_of_memory_message);
        }
        ++count;
        blank = is_blank(line.view());
    } while (!blank && !at_end(current_file) && count < header_block_limit &&
             (!counted || read_offset(current_file) < message_end));
    if (blank) return count - 1;
    if (count == header_block_limit) {
        console_fault_line(con,
                           "Warning: Not enough space in str_arr[] for the whole message-header");
        console_fault_line(con,
                           "         in " + file_name + ". Newsgroups:-line or Followup-To:-line");
        console_fault_line(con, "         maybe lost.");
    }
    if (!counted && at_end(current_file))
        fatal_stop(con, "Unexpected End-Of-File in " + file_name + ". Program aborts!");
    return count;
}
