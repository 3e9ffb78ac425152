// Unknown-newsgroup detection: the Newsgroups line of a message is split into
// names and looked up; the first name of a message with no known group is
// recorded.
#pragma once

#include <string>
#include <string_view>

#include "groups/header_block.h"
#include "groups/name_list.h"
#include "runtime/short_string.h"

struct group_scan {
    bool found = false;
    short_string first_name;
};

// Splits the text into runs of name characters and looks them up in
// new_groups, then active_groups, stopping at the first name found.
group_scan scan_group_names(const group_lists& lists, std::string_view text);

// Called right after a marker line was read from current_file.
void check_message_groups(console& con, line_file& current_file, header_lines& str_arr,
                          group_lists& lists, const std::string& file_name);
