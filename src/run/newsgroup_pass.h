// The newsgroup pass over one file: each message's header block checked for
// a known newsgroup, the messages found by the batch's counts where they lead
// from marker to marker, by their marker lines where they do not.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "run/run_state.h"

void newsgroup_pass(run_state& run, const std::string& file_name);
// Before a file's conversion: the header blocks its rewrite hands over while
// it writes the batch are checked at once, and what they record is held
// until the pass knows the batch stands as it was written.
void check_while_written(run_state& run);

// The two ways through a batch whose counts hold; for a batch the run has
// just written and that stands as it was written, both check the same bytes.
// Each message found by its end in the batch, read from current_file, open
// at the start of the batch.
void check_counted_messages(run_state& run, const std::string& file_name,
                            const std::vector<std::int64_t>& message_ends);
// Each message from its header block as the rewrite wrote it (written.header_blocks).
void check_written_headers(run_state& run, const std::string& file_name);
