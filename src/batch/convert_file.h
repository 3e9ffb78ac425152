// The conversion of one news file into an rnews batch, in place: the first
// pass splits it into messages and writes them to `work_file` with a marker
// ahead of each; the second pass writes them back over the news file with each
// marker completed by its message's byte count. Lines that belong to no
// message (the separators of mailbox saves, the delimiters of MMDF saves) go
// to the log of lead-in lines.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "batch/article_notes.h"
#include "batch/header_lines.h"
#include "batch/message_bounds.h"
#include "batch/size_list.h"
#include "batch/written_headers.h"
#include "platform/files.h"
#include "runtime/console.h"
#include "runtime/held_lines.h"
#include "runtime/line_file.h"
#include "runtime/news_format.h"
#include "runtime/news_line.h"
#include "runtime/short_string.h"
#include "runtime/write_behind.h"

// The files of the run and the one line buffer through which the lines of the
// news file and of the work file pass that are read one by one (the first pass
// takes plain lines where they stand in the block read, and leaves the last of
// them here).
struct run_files {
    // The files that may write behind take large blocks: each block handed
    // to a writer thread wakes it, and at the usual size the wake-ups cost
    // more than the overlap gains.
    line_file current_file{write_behind_block};
    line_file work_file{write_behind_block};
    line_file crap_file;
    line_file cut_file;
    news_line current_line;
    // The whole of current_line when it was cut (`long_line`), up to
    // whole_line_most characters: a header line of a message is folded, not
    // cut.
    std::string whole_line;
    bool long_line = false;
    // The writer threads that the work file and a news file's rewrite may
    // take (write_behind_files); the logs are written as they go.
    write_behind work_writer;
    write_behind news_writer;
};

// The longest cut line kept whole to be folded; a longer one is cut.
constexpr std::size_t whole_line_most = 32 * 1024;

// The line at hand as read: whole, when it was cut and is kept whole.
inline std::string_view line_text(const run_files& files) {
    return files.long_line ? std::string_view(files.whole_line) : files.current_line.view();
}

// The work file and the news files write their full blocks on threads of
// their own from now on.
void write_behind_files(run_files& files);

// A line of `work_file` that belongs to no message and goes to the log of
// lead-in lines in the second pass: a mailbox separator or an MMDF delimiter.
struct logged_line {
    std::int64_t offset = 0;  // of the line in work_file
    std::int64_t size = 0;    // with its CR LF
};

// An empty line right before a delimiter that ends a message: framing, or
// the message's last line (see settle_closing_empties).
struct closing_empty {
    std::size_t logged = 0;  // its index in conversion::logged
    std::size_t node = 0;    // the size_list node of its message
};

// A batch as the rewrite has just written it: where each message ends, its
// header blocks, and the file's status right after it was written. While the
// file still stands so, these are what a reader of the batch would find.
struct written_batch {
    std::vector<std::int64_t> message_ends;
    written_headers header_blocks;
    platform::file_status status;
};

// The state of the conversion of one file.
struct conversion {
    // A header block as read (in the first pass only one that is not taken
    // where it stands), and in the newsgroup pass the header of a message.
    held_lines block;
    // The number in the news file of each line of `block`.
    std::vector<std::int64_t> block_starts;
    // The decision over the block held, line by line.
    block_scan scan;
    // The last lead-in line ahead of the file's first header line, as the
    // caller found it (nothing when there is none).
    line_before lead_in_end;
    // How the file frames its messages: decided at its first message.
    save_form form = save_form::undecided;
    // The file begins with a Babyl options block, as the caller found it.
    bool babyl = false;
    std::int64_t message_size = 0;
    size_list sizes;
    bool marker_written = false;
    std::int64_t markers = 0;  // markers the first pass wrote
    // Bytes written to work_file, the lines the caller wrote ahead of the
    // record included.
    std::int64_t work_bytes = 0;
    // From a marker up to the first empty line: the header of a message.
    bool header_section = false;
    // From an article of a mailbox save that is no message up to the next
    // marker: lines of no message, which go to the log of lead-in lines.
    bool outside_messages = false;
    // The empty lines right before the delimiters that end messages, and
    // the messages that end at a delimiter.
    std::vector<closing_empty> closing_empties;
    std::int64_t delimited_articles = 0;
    // A line each for the log of cut lines, on the header lines folded.
    std::vector<std::string> fold_notes;
    // What the run says of single articles once the file is rewritten.
    article_notes notes;
    std::deque<logged_line> logged;  // in the order of the file
    // The sizes of crap_file and cut_file up to this file's headings: bytes
    // past them are lines of this file, which must be on the disk before the
    // file is emptied.
    std::int64_t crap_start = 0;
    std::int64_t cut_start = 0;
    // Where the first pass's lines begin in work_file (behind its record line).
    std::int64_t content_start = 0;
    // Offsets of the message lines that read "#! rnews" in work_file.
    std::vector<std::int64_t> marker_like;
    // The news file is emptied and not yet whole again: its content stands
    // only in work_file.
    bool rewriting = false;
    // The news file as it was before the run is kept under a second name
    // until the run's end: its copies need no sync.
    bool original_kept = false;
    // The names of the logs and the work file are not yet on the disk.
    bool names_unsynced = false;
    // After a rewrite, when `note_message_ends` is set: the batch written.
    bool note_message_ends = false;
    written_batch written;
    // After a rewrite: the name itself (not what a link points at) as the
    // rewrite left it, when it could be looked at.
    bool finished_looked = false;
    platform::file_status finished;
};

constexpr std::string_view binary_file_refusal =
    "The file contains NUL-bytes (binary file). The file will not be converted.";
constexpr std::string_view ctrl_z_refusal =
    "The file contains data behind a Ctrl-Z. The file will not be converted.";

enum class conversion_result {
    no_message,  // no complete header block: the file is unchanged
    rewritten,   // the file is now a batch
    refused,     // the file was left as it was, by a fault; the console said why
    binary,      // the file holds a NUL byte and was left as it was
};

// True when the news file, read by lines up to its end, holds a NUL byte: in
// the blocks read, or behind a Ctrl-Z at which reading by lines stopped.
bool is_binary(line_file& news);
// Ends the hold on both logs, keeping or taking back what the file gave them.
void keep_logs(run_files& files, bool keep);
// The console text for a file that is not the one that was read any more.
std::string not_rewritten_text(rewrite_check check);
// Reads the next line of the news file; a line too long for current_line is
// cut there and logged whole in cut_file, as read.
void read_line_logged(console& con, run_files& files);

// The second pass: the work file's bytes from `content_start` to
// `content_end`, without the stretch ahead of the first marker and the lines of
// no message (the log of lead-in lines has them), each marker at the offset its
// node records completed by the node's count; takes the counts from the list.
// Reads on from `position`. Stops early when the work file is not what the
// first pass wrote. With `message_ends`, adds the offset in the batch where
// each message ends; with `headers`, keeps each message's header block.
void emit_batch(line_file& work, size_list& sizes, const std::deque<logged_line>& logged,
                std::int64_t& position, std::int64_t content_start, std::int64_t content_end,
                const std::function<void(std::string_view)>& batch,
                std::vector<std::int64_t>* message_ends = nullptr,
                written_headers* headers = nullptr);

// Names on standard error the articles of the file just rewritten that need
// a word (see article_notes.h), and forgets them.
void show_article_notes(console& con, conversion& conv, const std::string& file_name);

// Called with current_file open, its first header line in current_line (as
// read, and logged whole if cut), work_file new and open for writing, cut_file's heading written,
// both logs holding the file's lines (hold_output) and a size list of one node. Afterwards the news
// file and the work file are closed and the logs hold no more. Fatal errors end the run.
conversion_result convert_file(console& con, run_files& files, conversion& conv,
                               const std::string& file_name);
