// Whether a file is a batch whose counts lead from marker to marker, as the
// run writes them: the newsgroup pass then finds every message by its count,
// so a line in a message body that reads like a marker is not taken for one.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/line_file.h"

// Reads the open file from its start, in its CR LF form: a marker line
// "#! rnews N" (a space and a count of decimal digits, no leading zero), then
// N bytes counted with one LF for each CR LF, ending a line, then the next
// marker line or the end of the file. Gives true with the offset (in the file
// as it stands) where each message ends; false when the file is no such
// batch.
bool batch_message_ends(line_file& f, std::vector<std::int64_t>& message_ends);
