// The header block reader of the newsgroup pass: the header of a message of a
// batch, up to the blank line that ends it, at most 1,000 lines, taken as
// they stand.
#pragma once

#include <string>
#include <string_view>

#include "runtime/console.h"
#include "runtime/held_lines.h"
#include "runtime/line_file.h"
#include "runtime/news_format.h"
#include "runtime/news_line.h"

using header_lines = held_lines;

// True for a line of blanks (spaces and tabs) alone, the empty line too: the
// line that ends a header block.
bool is_blank(std::string_view line);

// Reads the block into str_arr, a line each (the blank line that ends it too),
// and gives the number of header lines. Warns when 1,000 lines hold no blank
// line. Without `message_end` (-1) the end of
// the file inside a header ends the run; with it (the offset where a batch's
// count ends the message) the header ends there as well, or at the end of the
// file, like any other.
int read_header_block(console& con, line_file& current_file, header_lines& str_arr,
                      const std::string& file_name, std::int64_t message_end = -1);
