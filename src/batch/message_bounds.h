// Where a message starts, decided over the lines the first pass shows: which
// line opens a header block, where a block becomes a message (its key
// headers, articles written back to back), how a file frames its articles
// (plain saves, mailbox and MMDF saves), and which empty lines are framing.
// No I/O: the first pass reads and writes around these decisions.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "batch/header_lines.h"
#include "runtime/held_lines.h"

// How a file frames its messages, decided at its first message: a mailbox
// save is one whose first message follows a delimiter or a line that begins
// "From ".
// A Babyl save is one that begins "BABYL OPTIONS:": its framing lines say
// where each message ends.
enum class save_form { undecided, plain, mailbox, babyl };

// A line without its trailing spaces.
std::string_view trimmed(std::string_view line);
// A line of four Ctrl-A bytes, as MMDF saves put around each article.
bool is_delimiter(std::string_view trimmed_line);
// Where the rules ask whether a line is empty, a delimiter is.
bool counts_as_empty(std::string_view line);

// What the line right before the one at hand was.
struct line_before {
    bool empty = false;      // empty, blanks only, or a delimiter
    bool delimiter = false;  // a delimiter
    bool frames = false;     // a delimiter or a line that begins "From "
};

line_before describe(std::string_view line);

// The form a file takes when its first message starts behind `before`.
save_form form_of_first_message(const line_before& before);

enum class line_opens {
    nothing,
    block,      // a header block starts at the line
    separator,  // a "From " line that is a separator if the line behind it opens a block
};

// What the line (trimmed) opens in the body of a message, or in the lines
// ahead of a file's first message. Before the first message and in a plain
// save: a header line behind an empty line, a Path or Received line anywhere,
// a separator behind an empty line, and anywhere a form feed in front of a
// header line, or on a line of its own (a separator when a header line
// follows). In a mailbox save only a separator behind an empty line, or a
// header line right behind a delimiter.
line_opens what_opens(save_form form, const line_before& before, std::string_view line);
// A line of a form feed alone, as a print puts before an article.
constexpr std::string_view form_feed_line = "\f";
// A form feed in front of a header line: the block starts at the header
// line, and the form feed is framing when the block becomes a message.
bool starts_after_form_feed(std::string_view line);
// The line (trimmed) as its block's rules read it: with `back_to_back` (all
// but mailbox saves), without a form feed in front of a header line.
std::string_view opening_text(std::string_view trimmed_line, bool back_to_back);
// The line behind a separator opens a block when it is a header line.
bool opens_behind_separator(std::string_view line);

// The decision over a header block that starts at the first of `lines`.
struct block_bounds {
    bool needs_more = false;  // show one more line, unless the file has ended
    bool message = false;     // a message starts at `start`
    std::size_t start = 0;    // lines before it belong to the message before
    std::size_t end = 0;      // one past the block's last line
};

// A block is gathered up to the line that completes its six key headers, its
// first empty line, its 1,000th line or the end of the file; it becomes a
// message when it holds all six. With `back_to_back` (all but mailbox saves),
// a block that reaches a Path line which, gathered on its own with the
// Received lines right before it, would become a message is given up there,
// and the message starts at the first of those Received lines, or at the Path
// line. The
// lines shown to decide it that stand behind its end are lines of its
// message (or of the message before) and open nothing.
//
// The decision is taken line by line, each line looked at once: the Path
// lines the block reaches are gathered side by side, as far as the key headers
// seen since each of them tell.
struct block_scan {
    bool back_to_back = true;
    std::size_t shown = 0;  // lines shown so far; the block's first is line 0
    std::size_t start = 0;  // where the block at hand began
    key_flags keys;         // of the block from `start`
    bool gathered = false;  // the block from `start` has ended
    block_bounds bounds;
    // The Path lines the block reaches whose own blocks have not ended, in
    // their order, and for each key header the line after the last that held
    // it (0: none yet).
    std::vector<std::size_t> paths;
    std::size_t first_path = 0;                   // paths before it have ended
    std::size_t key_seen[key_header_count] = {};  // by the key table's places
    // The line at hand follows a run of Received lines that began at
    // relays_from.
    bool in_relays = false;
    std::size_t relays_from = 0;
    bool decided = false;
};

void start_block_scan(block_scan& scan, bool back_to_back);
// Shows the next line; true once the block is decided (scan.bounds).
bool show_line(block_scan& scan, std::string_view line);
// The file ends behind the lines shown: decides the block.
void end_block_scan(block_scan& scan);

// The decision over the lines held, the first of them the block's first line:
// needs_more when it needs more lines and the file has not ended.
block_bounds find_block(const held_lines& lines, bool back_to_back, bool file_ended);

// What becomes of a header block that is no message. One that holds most key
// headers is almost always an article with a header missing: in a mailbox
// save its separator or delimiter says where it ends, and it belongs to no
// message (`lost`); in a plain save it stays in the message before, named
// (`merged`). A block with fewer, or one ahead of a file's first message, is
// a body's look-alike or a lead-in, and stays where it is (`body`).
enum class block_fate { body, merged, lost };
block_fate fate_of_block(save_form form, const key_flags& keys);
// The number of key headers seen.
int key_count(const key_flags& keys);

// Where a header line longer than `most` characters is folded: before a
// blank (a space or a tab, behind a character that is none), so that no
// piece is longer than `most` and each further piece begins with its blank,
// as a continuation line; each piece as long as it may be. Nothing when some
// piece has no such blank: the line is cut instead.
std::vector<std::size_t> fold_points(std::string_view line, std::size_t most);

// In a mailbox save, an empty line right before a delimiter, right before a
// separator that opens a message, or last in the file behind the last message
// is framing: in no message and no count.
bool empty_line_frames_before(save_form form, std::string_view next_line);

// A file whose first line is this is a Babyl save.
bool begins_babyl(std::string_view first_line);
// A Babyl save's framing lines. A message ends at a Ctrl-_ line followed by a
// Ctrl-L line or by the end of the file, or at a line of the two bytes; any
// other line that begins with a Ctrl-_ is a line of the message.
enum class babyl_line {
    other,
    end_mark,       // Ctrl-_ alone: framing when a Ctrl-L line or the end follows
    end_and_start,  // Ctrl-_ Ctrl-L: the end of one message and the start of the next
    page,           // Ctrl-L alone, behind a Ctrl-_ line
    eooh,           // "*** EOOH ***": between the original header and the shown one
};
babyl_line babyl_kind(std::string_view trimmed_line);
// A message's attribute line: "1," puts its original header before the
// "*** EOOH ***" line, and the header as shown behind it; any other keeps
// only the original, behind it.
bool original_header_first(std::string_view attribute_line);
