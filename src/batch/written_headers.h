// The header blocks of a batch, kept as the rewrite writes them: the
// newsgroup pass checks a batch the run has just written from these bytes
// instead of reading the whole file once more.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// All the kept bytes of a file's header blocks may take; past it the pass
// reads the file, so that one huge file costs no more memory than that.
constexpr std::size_t written_headers_limit = 4u << 20;
// A batch larger than this is not looked at for its header blocks: at any
// usual share of headers they would pass the limit.
constexpr std::int64_t written_headers_batch_limit = 16 * std::int64_t{written_headers_limit};

struct kept_header {
    std::size_t end = 0;            // where its bytes end in `bytes`
    std::int64_t message_size = 0;  // the message's bytes behind its marker line
};

// For each message of the batch, from right behind its marker line: the lines
// up to and including the first blank one (spaces and tabs only, or empty),
// or its 1,000th line, or the message's end, whichever comes first; a reader of
// header blocks never reads further. The bytes of all messages stand one
// after another in `bytes`.
struct written_headers {
    std::string bytes;
    std::vector<kept_header> headers;
    // Given up: the batch was too large, the blocks passed a limit, or a
    // message ended inside a line, where a reader of the file would read on
    // into the next marker.
    bool dropped = false;
    // Where set, takes the whole blocks kept so far when the next bytes would
    // pass the limit, and they are let go instead of the list being given
    // up: a batch of any size then costs no more memory than the limit.
    // False gives the list up.
    std::function<bool(const written_headers&)> hand_over;
    std::size_t handed_over = 0;  // messages whose blocks went to hand_over

    // The message at hand: its bytes are taken while `taking`.
    bool in_message = false;
    bool taking = false;
    std::size_t start = 0;           // of its bytes in `bytes`
    std::int64_t message_start = 0;  // behind its marker, in the batch
    int lines = 0;                   // ended so far
    bool line_blank = true;          // the line at hand, so far
    bool cr_held = false;            // the last byte taken was a CR
    bool block_ended = false;        // by a blank or the 1,000th line, up to its LF
};

// Empties the list for the next batch.
void start_written_headers(written_headers& h);
// Gives the list up, its memory freed: the newsgroup pass reads the batch.
void give_up_written_headers(written_headers& h);
// A message begins at `offset` in the batch, right behind its marker line.
void begin_written_message(written_headers& h, std::int64_t offset);
// The next bytes of the batch, none of a marker line.
void take_written_bytes(written_headers& h, std::string_view bytes);
// The message at hand ends at `offset` in the batch.
void end_written_message(written_headers& h, std::int64_t offset);

// The kept bytes of the i-th message's header block, counted from the first
// one not handed over.
inline std::string_view header_bytes(const written_headers& h, std::size_t i) {
    std::size_t start = i == 0 ? 0 : h.headers[i - 1].end;
    return std::string_view(h.bytes).substr(start, h.headers[i].end - start);
}
