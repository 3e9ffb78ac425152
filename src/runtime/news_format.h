// The shape of a batch that both the conversion and the newsgroup check rely
// on: the marker line ahead of each message and the most header lines a
// message's header block may span.
#pragma once

#include <string_view>

// A header block ends at its first blank line or after this many lines.
constexpr int header_block_limit = 1000;
// A batch's message begins with this text, a space and its byte count:
// "#! rnews 1234".
constexpr std::string_view message_marker = "#! rnews";
