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

// The same check of a header block held in memory as check_message_groups
// makes of it read by its batch count, made on the bytes where they stand,
// for a block whose lines each end in CR and are too short to be cut, that
// ends at its blank line or its end within the line limit, and holds no
// Ctrl-Z; false, having done nothing, for any other block.
bool check_kept_block(console& con, std::string_view bytes, group_lists& lists,
                      const std::string& file_name);
// The same while its batch is being written: what it records is held.
bool hold_block_check(console& con, std::string_view bytes, group_lists& lists);
// The held results taken for the batch's: the warnings shown, the names
// recorded in their order.
void record_held_groups(console& con, group_lists& lists, const std::string& file_name);
// The held results let go: the batch is read instead.
void drop_held_groups(group_lists& lists);
