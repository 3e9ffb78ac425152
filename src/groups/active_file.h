// The active file, read into the list of known newsgroups, and the group list
// file, written from the recorded newsgroups at the end of the run.
#pragma once

#include <string>

#include "groups/name_list.h"
#include "runtime/console.h"
#include "runtime/line_file.h"

constexpr const char* default_group_list_name = "newgroup.nbx";

// Makes both lists, fills in the default list name, and reads the active file
// when one is named; replaces its name by the full name. A name found nowhere
// ends the run.
void prepare_group_lists(console& con, group_lists& lists, std::string& active_file_name,
                         std::string& group_list_name);

// The first run of name characters of each line (lines end at LF).
void read_active_file(console& con, line_file& active_file, name_list& active_groups);

// One line per recorded name: a space, the name, CR LF.
void write_group_list(console& con, const group_lists& lists, const std::string& group_list_name);
