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

// One step of the split, with p (0 at the start) below the text's length:
// moves p one on, passes the characters that are no name characters but
// never the last one, and gives the run of name characters that begins
// there, empty when there is none; p is left on the first position after it.
// So a text with two or more other characters after its last name ends in an
// empty name, and one with a single such character does not. Step by step,
// "comp.misc,local.test" gives "comp.misc", then "local.test"; "a,,b" gives
// "a", "b"; "x " gives "x"; "x  " gives "x", then "".
std::string_view next_group_name(std::string_view text, std::size_t& p);

// Splits the text with next_group_name and looks each name up in new_groups,
// then active_groups, stopping at the first name found.
group_scan scan_group_names(group_lists& lists, std::string_view text);

// Called right after a marker line was read from current_file. A message
// read by its batch count (`message_end`, as read_header_block takes it)
// without a Newsgroups line gets a warning; one found by its marker line alone
// ends the run.
void check_message_groups(console& con, line_file& current_file, header_lines& str_arr,
                          group_lists& lists, const std::string& file_name,
                          std::int64_t message_end = -1);
