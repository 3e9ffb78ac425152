// The header block of a batch message as the newsgroup pass reads it: lines up
// to the blank one, at most 50, with a warning when they hold no blank line
// and a stop when the file ends inside them.
#include "groups/header_block.h"

namespace {

bool is_blank(const news_line& line) {
    for (std::size_t i = 0; i < line.size(); ++i)
        if (line[i] != ' ' && line[i] != '\t') return false;
    return true;
}

}  // namespace

int read_header_block(console& con, line_file& current_file, header_lines& str_arr,
                      const std::string& file_name, std::int64_t message_end) {
    bool counted = message_end >= 0;
    int count = 0;
    bool blank;
    do {
        read_line(current_file, str_arr[++count]);
        blank = is_blank(str_arr[count]);
    } while (!blank && !at_end(current_file) && count < header_block_limit &&
             (!counted || read_offset(current_file) < message_end));
    if (blank) return count - 1;
    if (count == header_block_limit) {
        console_write_line(con,
                           "Warning: Not enough space in str_arr[] for the whole message-header");
        console_write_line(con,
                           "         in " + file_name + ". Newsgroups:-line or Followup-To:-line");
        console_write_line(con, "         maybe lost.");
    }
    if (!counted && at_end(current_file))
        fatal_stop(con, "Unexpected End-Of-File in " + file_name + ". Program aborts!");
    return count;
}
