// line_file: a named file read by lines or characters, or written by lines,
// through a block buffer. CR (alone or followed by LF) ends a line; LF alone is
// an ordinary character; a Ctrl-Z byte or the physical end is the end of the
// file for reading by lines; a line keeps at most 998 characters, and the
// whole of a longer one can be passed on as it is read.
//
// Every operation records whether it failed, with the system's reason, so the
// caller can act on it; after a failed open or read, `at_end` is true.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "platform/page_buffer.h"
#include "runtime/news_line.h"

constexpr std::size_t line_file_block = 64 * 1024;
// What a file's held output may take in memory before it goes to the file.
constexpr std::size_t line_file_hold_limit = 16u << 20;
constexpr std::int64_t breakable_after = 64 << 20;

enum class file_state { closed, reading, writing };

struct write_behind;

struct line_file {
    explicit line_file(std::size_t block = line_file_block)
        : block_size(block), buffer(platform::make_page_buffer(block)) {}

    std::string name;
    // Never open the file through a symbolic link, for reading or writing.
    bool no_follow = false;
    // open_write adds to what the file holds instead of emptying it.
    bool keep_content = false;
    // open_write takes the file only as one of the run's own
    // (platform::open_own_file): created new, or a regular file of the
    // running user, never through a link, never blocking; with
    // `device_allowed` a device as well.
    bool own_file = false;
    bool device_allowed = false;
    // With `own_file`: a file of the directory's owner is taken as well in a
    // run of root's (platform::takes_as_own), for the logs and the group list.
    bool directory_owners = false;
    // With `own_file` and `keep_content`: the handle open_write opens stays
    // open from one use of the file to the next, for reading as well, until
    // release_handle. close_file then only writes out what waits; open_write
    // and open_read take the handle again without opening or looking at the
    // file, reading from its start by positioned reads. A name put over the
    // file meanwhile is never written: the handle keeps to the file it found.
    bool keep_handle = false;
    // open_read takes only a regular file, through links, and never waits on
    // a FIFO (platform::open_plain_for_reading).
    bool plain_only = false;
    // A read of more than `breakable_after` bytes ends, as a failed read,
    // when a signal is waiting to be acted on.
    bool breakable = false;
    // A text file for the user (a log, the group list), with LF line ends:
    // write_line ends a line with LF alone, and write_text leaves out every
    // CR it is given. The run writes a CR only as part of a CR LF line end
    // (a line read ends at its CR, and names are written escaped), so that
    // the lines copied from the work file lose only their CRs.
    bool lf_line_ends = false;

    file_state state = file_state::closed;
    int handle = -1;
    std::size_t block_size;
    platform::page_buffer buffer;  // page-aligned: the system copies to it fastest
    std::size_t position = 0;      // next byte to consume (reading)
    std::size_t filled = 0;        // valid bytes (reading) or waiting bytes (writing)
    bool physical_end = false;
    // Bytes read from the file so far, the current block included.
    std::int64_t bytes_loaded = 0;
    // Bytes written to the file so far, not counting what waits in the buffer.
    std::int64_t bytes_written = 0;
    // Some block read so far held a NUL byte.
    bool saw_nul = false;
    // Some line cut to fit a news_line held an LF: lines with LF line ends,
    // which reading by lines runs together into one, and the cut breaks up.
    bool cut_held_lf = false;
    // The last line read_line gave was longer than it kept.
    bool line_cut = false;
    // The number of the last line read_line gave, counted from 1 at the
    // file's start; a reader that moves past lines on its own adds them.
    std::int64_t line_number = 0;
    // Offset of the first Ctrl-Z byte in the current block, or `filled`.
    std::size_t ctrl_z_at = 0;
    // The file as the last open_read found it.
    platform::file_status opened;
    // The handle is the kept one (`keep_handle`), and the bytes the file
    // holds as this process last left it through that handle.
    bool handle_kept = false;
    std::int64_t kept_size = 0;
    // Output from `held_from` on (counted from the start of the file) is held
    // back until it is released or discarded.
    bool holding = false;
    std::int64_t held_from = 0;

    // With a writer thread (set by the owner of both), full blocks are
    // written on it while the next block fills; see write_behind.h.
    write_behind* behind = nullptr;

    // The first failure since the file was last opened, or 0.
    int error = 0;
    const char* failed_operation = nullptr;
};

void name_file(line_file& f, std::string_view name);
void open_read(line_file& f);
void open_write(line_file& f);
// Reads the bytes, as far as the block holds them, as if they were a file's
// whole content: through the same line rules, with no handle.
void open_bytes(line_file& f, std::string_view bytes);
void close_file(line_file& f);
// Closes the kept handle (see `keep_handle`), after what waits is written out.
void release_handle(line_file& f);
// Reads the next line into `line`. A line longer than a news_line is cut to
// fit, in front of a UTF-8 sequence the cut would split (`line_cut` tells),
// and, with `whole_to`, written there whole as read, with CR LF; with
// `whole`, a cut line of at most `whole_most` characters is kept there
// whole as well (`whole` is left empty for a longer one).
void read_line(line_file& f, news_line& line, line_file* whole_to = nullptr,
               std::string* whole = nullptr, std::size_t whole_most = 0);
// How many characters of a line read_line keeps: all of them up to a
// news_line's capacity, else as many as fit, in front of a UTF-8 sequence the
// cut would split.
std::size_t kept_length(std::string_view whole);
// The slow paths of read_char and at_end, for when the block is used up.
unsigned char read_char_refill(line_file& f);
bool at_end_refill(line_file& f);

inline unsigned char read_char(line_file& f) {
    if (f.position < f.filled) return static_cast<unsigned char>(f.buffer[f.position++]);
    return read_char_refill(f);
}
inline bool at_end(line_file& f) {
    if (f.position < f.filled) return f.buffer[f.position] == 26;
    return at_end_refill(f);
}
// The bytes from the read position up to the end of the block or its first
// Ctrl-Z, the block refilled when it is used up: for a reader that takes
// whole lines by its own rules and then moves past them with take_bytes. An
// empty view at the end of the file (or at a Ctrl-Z); the view lasts until
// the next read.
std::string_view bytes_ahead(line_file& f);
// Moves the read position past `n` of the bytes bytes_ahead gave.
inline void take_bytes(line_file& f, std::size_t n) {
    f.position += n;
}
// From the start of a line, moves past the lines that cannot begin with the
// prefix, to the start of one that may (or to the end of the file). Moving past
// a line consumes what read_line would.
void skip_lines_without(line_file& f, std::string_view prefix);
void write_text(line_file& f, std::string_view text);
void write_line(line_file& f, std::string_view text = {});
// For a file read up to its end by lines: true when that end is a Ctrl-Z byte
// with more bytes behind it, which reading by lines never reaches.
bool data_behind_ctrl_z(line_file& f);
// Reads up to `most` bytes as they stand, with no line rules (an empty view
// at the physical end); the view lasts until the next read.
std::string_view read_bytes(line_file& f, std::size_t most);
// For a file open for reading: moves to `offset` without reading the bytes
// between, which a long stretch that is not needed would cost; at 0 the
// lines are counted anew.
void skip_to(line_file& f, std::int64_t offset);
// True when the named file holds the byte anywhere, read as it stands.
bool file_holds_byte(const std::string& name, char byte);
// Writes out what waits in the buffer (used before the run ends abruptly).
void flush_file(line_file& f);
// For a file open for reading: the offset of the next byte a read takes.
inline std::int64_t read_offset(const line_file& f) {
    return f.bytes_loaded - static_cast<std::int64_t>(f.filled - f.position);
}
// Writes out what waits in the buffer and waits until the file's data is on
// the disk, where a power cut cannot take it away; works for reading too.
void sync_file(line_file& f);
// All bytes written so far, those waiting in the buffer included.
inline std::int64_t written_bytes(const line_file& f) {
    return f.bytes_written + static_cast<std::int64_t>(f.filled);
}

// From now on, what is written stays in memory while it fits
// line_file_hold_limit (or until flush_file), and can be taken back with
// discard_output until release_output.
void hold_output(line_file& f);
void release_output(line_file& f);
// Takes back everything written since hold_output, from the file too.
void discard_output(line_file& f);

enum class rewrite_check {
    same,      // open for writing, emptied
    replaced,  // the name names another file, a link, or nothing
    changed,   // the same file, but written to since it was opened for reading
    failed,    // could not be opened; the failure is recorded
};
// Opens the named file to write it anew, without following a link, and
// empties it, when it is the file last opened for reading through `f` and
// unchanged (size, modification time) since that open; otherwise the file is
// left closed, as it was. What must be done before the file is emptied is
// done before this call.
rewrite_check open_rewrite(line_file& f);
// True when the name still names the file last opened for reading through `f`,
// unchanged since that open.
bool still_the_file_read(const line_file& f);

inline bool failed(const line_file& f) {
    return f.error != 0;
}
// "write NAME (reason)", for messages: the failed operation, the file's name
// and the system's reason.
std::string failure_text(const line_file& f);
