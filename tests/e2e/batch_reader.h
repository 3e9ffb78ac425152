// An rnews batch read back the way a news server reads it: a marker line
// "#! rnews N", exactly N bytes of message, then the next marker line or the
// end. Independent of the program's code, so that the tests judge its output
// by the format alone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace e2e {

struct batch_message {
    std::int64_t count = 0;
    std::string text;  // the N bytes after the marker line
};

struct batch_split {
    // Empty when the bytes are a well-formed batch; else what is wrong, and
    // where.
    std::string error;
    std::vector<batch_message> messages;
    bool ok() const { return error.empty(); }
};

// Splits a batch with LF line ends. Besides the counts it checks what every
// batch line must satisfy: no CR, at most 998 characters, no trailing space
// but on "-- " and on a header line whose value is only blanks.
batch_split split_batch(const std::string& bytes);

// The lines of a text whose lines all end in LF (the last one too).
std::vector<std::string> lf_lines(const std::string& text);

}  // namespace e2e
