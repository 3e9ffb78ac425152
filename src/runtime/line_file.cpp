// The line rules and the block buffer of line_file.
#include "runtime/line_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/copy_until.h"
#include "platform/files.h"
#include "platform/own_file.h"
#include "platform/seam.h"
#include "platform/terminal.h"
#include "runtime/write_behind.h"

namespace {

constexpr char cr = 13;
constexpr char lf = 10;
constexpr char ctrl_z = 26;

void record_failure(line_file& f, const char* operation, int error) {
    if (f.error != 0) return;
    f.error = error;
    f.failed_operation = operation;
}

// A block of n bytes now stands in the buffer.
void take_block(line_file& f, std::size_t n) {
    f.position = 0;
    f.filled = n;
    f.bytes_loaded += static_cast<std::int64_t>(n);
    if (!f.saw_nul && std::memchr(f.buffer.get(), 0, f.filled)) f.saw_nul = true;
    const void* z = std::memchr(f.buffer.get(), ctrl_z, f.filled);
    f.ctrl_z_at =
        z ? static_cast<std::size_t>(static_cast<const char*>(z) - f.buffer.get()) : f.filled;
}

// Makes the next byte available; false at the physical end (or after a
// failed read, which counts as the end).
bool fill(line_file& f) {
    if (f.position < f.filled) return true;
    if (f.physical_end || f.state != file_state::reading) return false;
    int err = 0;
    // A signal ends the read of a huge file (a sparse one, say) as a failed
    // read, which leaves the file as it was; the next message acts on it.
    if (f.breakable && f.bytes_loaded >= breakable_after && platform::break_pending()) {
        record_failure(f, "read", EINTR);
        f.physical_end = true;
        f.position = f.filled = 0;
        return false;
    }
    // A kept handle is also written through, and is read from where this
    // file's reading stands.
    long n = f.handle_kept ? platform::read_bytes_at(f.handle, f.buffer.get(), f.block_size,
                                                     f.bytes_loaded, err)
                           : platform::read_bytes(f.handle, f.buffer.get(), f.block_size, err);
    if (n <= 0) {
        if (n < 0) record_failure(f, "read", err);
        f.physical_end = true;
        f.position = f.filled = 0;
        return false;
    }
    take_block(f, static_cast<std::size_t>(n));
    // A regular file read up to the size its open found, in a read that
    // asked for more, is at its end: another read would only ask again. What
    // another program adds later changes the size, which the checks before
    // a rewrite compare.
    if (!f.handle_kept && f.opened.regular && static_cast<std::size_t>(n) < f.block_size &&
        f.bytes_loaded == f.opened.size)
        f.physical_end = true;
    return true;
}

// The offset from the position of the first Ctrl-Z among the next n bytes of
// the block, or n. The block's first Ctrl-Z is known from its fill.
std::size_t ctrl_z_stop(const line_file& f, std::size_t n) {
    if (f.ctrl_z_at >= f.position) return std::min(f.ctrl_z_at - f.position, n);
    // Past the first Ctrl-Z (read_char went over it): look again.
    const char* p = f.buffer.get() + f.position;
    const void* at = std::memchr(p, ctrl_z, n);
    return at ? static_cast<std::size_t>(static_cast<const char*>(at) - p) : n;
}

// The offset from the position of the first CR or Ctrl-Z among the next n
// bytes of the block, or n.
std::size_t line_stop(const line_file& f, std::size_t n) {
    std::size_t limit = ctrl_z_stop(f, n);
    const char* p = f.buffer.get() + f.position;
    const void* at_cr = std::memchr(p, cr, limit);
    return at_cr ? static_cast<std::size_t>(static_cast<const char*>(at_cr) - p) : limit;
}

// The UTF-8 lead bytes and continuation bytes.
bool is_continuation(unsigned char c) {
    return (c & 0xc0) == 0x80;
}
std::size_t sequence_length(unsigned char lead) {
    if ((lead & 0xe0) == 0xc0) return 2;
    if ((lead & 0xf0) == 0xe0) return 3;
    if ((lead & 0xf8) == 0xf0) return 4;
    return 1;
}

// Where a line whose kept characters are `kept`, followed by the byte `next`,
// is cut: in front of a UTF-8 sequence that the cut would split, else behind
// all it keeps. Bytes that form no sequence are cut like any others.
std::size_t utf8_cut(std::string_view kept, unsigned char next) {
    if (!is_continuation(next)) return kept.size();
    std::size_t n = kept.size();
    for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
        unsigned char c = static_cast<unsigned char>(kept[n - back]);
        if (is_continuation(c)) continue;
        return sequence_length(c) > back ? n - back : n;
    }
    return n;
}

void reset(line_file& f) {
    f.handle = -1;
    f.position = f.filled = 0;
    f.physical_end = false;
    f.bytes_loaded = 0;
    f.bytes_written = 0;
    f.saw_nul = false;
    f.cut_held_lf = false;
    f.line_cut = false;
    f.line_number = 0;
    f.holding = false;
    f.held_from = 0;
}

// Takes the kept handle again for a new use (reading or writing) as it
// stands: no open, and for reading no look at the file, whose size is known,
// unless a failure since may have left part of a write in it. A file removed
// meanwhile (by hand, say) is not written to again: its bytes would stand
// under no name for the next run to find should this one be cut off, so the
// caller's open makes it anew under its name, as an open by name always did.
bool take_kept_handle(line_file& f, file_state use) {
    if (!f.handle_kept) return false;
    if (f.state != file_state::closed) close_file(f);
    bool unsure = f.error != 0;
    platform::file_status now;
    int err = 0;
    bool looked =
        (unsure || use == file_state::writing) && platform::status_of_handle(f.handle, now, err);
    if (looked && use == file_state::writing && now.links == 0) {
        release_handle(f);
        return false;
    }
    int handle = f.handle;
    reset(f);
    f.handle = handle;
    f.error = 0;
    f.failed_operation = nullptr;
    if (unsure && looked) f.kept_size = now.size;
    if (use == file_state::writing) f.bytes_written = f.kept_size;
    f.state = use;
    // It stands for an open for reading, and the test seam's pauses count it
    // as one: a test acts there, right before a rewrite, say.
    if (use == file_state::reading) platform::seam_pause_after_open_for_reading();
    return true;
}

// The block in flight on the file's writer thread is written before anything
// else is done with the file; its failure is the file's.
void settle(line_file& f) {
    if (!f.behind) return;
    std::size_t length = 0;
    int err = 0;
    if (settle_writes(*f.behind, length, err)) return;
    f.bytes_written -= static_cast<std::int64_t>(length);
    record_failure(f, "write", err);
}

// Writes the first n waiting bytes; the others keep waiting. With `later`, a
// full block may go to the file's writer thread instead.
void write_out(line_file& f, std::size_t n, bool later = false) {
    if (n == 0) return;
    settle(f);
    if (later && f.behind && n == f.filled && f.block_size <= write_behind_block && f.handle >= 0 &&
        f.error == 0 && write_later(*f.behind, f.handle, f.buffer, f.block_size, n)) {
        f.bytes_written += static_cast<std::int64_t>(n);
        f.filled = 0;
        return;
    }
    if (f.handle >= 0 && f.error == 0) {
        int err = 0;
        if (platform::write_bytes(f.handle, f.buffer.get(), n, err))
            f.bytes_written += static_cast<std::int64_t>(n);
        else
            record_failure(f, "write", err);
    }
    std::memmove(f.buffer.get(), f.buffer.get() + n, f.filled - n);
    f.filled -= n;
}

// Held output stays in memory while it fits the limit.
void make_room(line_file& f) {
    if (!f.holding || f.block_size >= line_file_hold_limit) {
        write_out(f, f.filled, true);
        return;
    }
    std::size_t size = std::min(f.block_size * 2, line_file_hold_limit);
    platform::page_buffer larger = platform::make_page_buffer(size);
    std::memcpy(larger.get(), f.buffer.get(), f.filled);
    f.buffer = std::move(larger);
    f.block_size = size;
}

}  // namespace

void name_file(line_file& f, std::string_view name) {
    f.name.assign(name);
}

void open_read(line_file& f) {
    if (take_kept_handle(f, file_state::reading)) return;
    if (f.state != file_state::closed) close_file(f);
    reset(f);
    f.error = 0;
    f.failed_operation = nullptr;
    int err = 0;
    f.opened = platform::file_status{};
    // Without following a link, the file is opened and looked at in one step.
    bool opened = false;
    if (f.no_follow) {
        f.handle = platform::open_for_reading_no_follow(f.name, f.opened, err);
        opened = f.handle >= 0;
    } else if (f.plain_only) {
        f.handle = platform::open_plain_for_reading(f.name, f.opened, err);
        opened = f.handle >= 0;
    } else {
        f.handle = platform::open_for_reading(f.name, err);
        opened = f.handle >= 0 && platform::status_of_handle(f.handle, f.opened, err);
    }
    if (!opened) {
        record_failure(f, "open", err);
        f.physical_end = true;
    }
    f.state = file_state::reading;
}

void open_bytes(line_file& f, std::string_view bytes) {
    if (f.state != file_state::closed) close_file(f);
    reset(f);
    f.error = 0;
    f.failed_operation = nullptr;
    std::size_t n = std::min(bytes.size(), f.block_size);
    if (n > 0) std::memcpy(f.buffer.get(), bytes.data(), n);
    take_block(f, n);
    // The bytes are all there is: the next fill finds the end.
    f.physical_end = true;
    f.state = file_state::reading;
}

rewrite_check open_rewrite(line_file& f) {
    if (f.state != file_state::closed) close_file(f);
    platform::file_status read = f.opened;
    reset(f);
    f.error = 0;
    f.failed_operation = nullptr;
    int err = 0;
    platform::file_status now;
    f.handle = platform::open_for_rewriting(f.name, now, err);
    if (f.handle < 0) {
        // A link, a FIFO or nothing under the name is another file, also
        // where it got the number of the file that was there (the file
        // system gives a freed one out again); only a failure on the file
        // itself is a failure.
        platform::file_status named;
        int ignored = 0;
        if (!platform::status_of_name(f.name, named, ignored) || !named.regular ||
            !platform::same_file(named, read))
            return rewrite_check::replaced;
        record_failure(f, "open", err);
        return rewrite_check::failed;
    }
    rewrite_check check = rewrite_check::same;
    if (!platform::same_file(now, read)) {
        check = rewrite_check::replaced;
    } else if (!platform::same_unchanged_file(now, read)) {
        check = rewrite_check::changed;
    }
    f.opened = read;
    if (check != rewrite_check::same) {
        int ignored = 0;
        platform::close_handle(f.handle, ignored);
        f.handle = -1;
        return check;
    }
    f.state = file_state::writing;
    // The look the open took is the last one before the emptying: nothing
    // the program does stands between them, so a writer has the least time.
    if (!platform::truncate_handle(f.handle, 0, err)) {
        record_failure(f, "empty", err);
        return rewrite_check::failed;
    }
    return check;
}

bool still_the_file_read(const line_file& f) {
    platform::file_status now;
    int ignored = 0;
    return platform::status_of_name(f.name, now, ignored) &&
           platform::same_unchanged_file(now, f.opened);
}

void open_write(line_file& f) {
    if (take_kept_handle(f, file_state::writing)) return;
    if (f.state != file_state::closed) close_file(f);
    reset(f);
    f.error = 0;
    f.failed_operation = nullptr;
    int err = 0;
    bool keep_handle = f.keep_handle && f.own_file && f.keep_content;
    if (f.own_file)
        f.handle = platform::open_own_file(f.name, f.keep_content, f.device_allowed, err,
                                           keep_handle, f.directory_owners);
    else
        f.handle = f.keep_content ? platform::open_to_add(f.name, f.no_follow, err)
                                  : platform::create_file(f.name, f.no_follow, err);
    if (f.handle < 0) record_failure(f, "create", err);
    // Counted from the start of the file, as what is held back is.
    platform::file_status kept;
    if (f.keep_content && f.handle >= 0 && platform::status_of_handle(f.handle, kept, err))
        f.bytes_written = kept.size;
    f.handle_kept = keep_handle && f.handle >= 0;
    f.state = file_state::writing;
}

void flush_file(line_file& f) {
    settle(f);
    if (f.state == file_state::writing) write_out(f, f.filled);
}

void hold_output(line_file& f) {
    f.holding = true;
    f.held_from = f.bytes_written + static_cast<std::int64_t>(f.filled);
}

void release_output(line_file& f) {
    f.holding = false;
}

void discard_output(line_file& f) {
    if (!f.holding) return;
    f.holding = false;
    if (f.held_from >= f.bytes_written) {
        f.filled = static_cast<std::size_t>(f.held_from - f.bytes_written);
        return;
    }
    // Part of it went to the file already.
    settle(f);
    f.filled = 0;
    int err = 0;
    if (f.handle >= 0 && f.error == 0 && !platform::truncate_handle(f.handle, f.held_from, err))
        record_failure(f, "write", err);
    f.bytes_written = f.held_from;
}

void sync_file(line_file& f) {
    flush_file(f);
    if (f.handle < 0 || f.error != 0) return;
    int err = 0;
    if (!platform::sync_file(f.handle, err)) record_failure(f, "sync", err);
}

void close_file(line_file& f) {
    if (f.state == file_state::closed) return;
    flush_file(f);
    if (f.handle_kept) {
        if (f.state == file_state::writing) f.kept_size = f.bytes_written;
        f.state = file_state::closed;
        return;
    }
    if (f.handle >= 0) {
        int err = 0;
        if (!platform::close_handle(f.handle, err)) record_failure(f, "close", err);
    }
    f.handle = -1;
    f.state = file_state::closed;
}

void release_handle(line_file& f) {
    close_file(f);
    if (!f.handle_kept) return;
    int err = 0;
    if (!platform::close_handle(f.handle, err)) record_failure(f, "close", err);
    f.handle = -1;
    f.handle_kept = false;
}

bool at_end_refill(line_file& f) {
    if (!fill(f)) return true;
    return f.buffer[f.position] == ctrl_z;
}

unsigned char read_char_refill(line_file& f) {
    if (!fill(f)) return ctrl_z;
    return static_cast<unsigned char>(f.buffer[f.position++]);
}

void skip_lines_without(line_file& f, std::string_view prefix) {
    for (;;) {
        // At the start of a line.
        if (!fill(f) || f.buffer[f.position] == ctrl_z) return;
        std::size_t avail = f.filled - f.position;
        // A line that may begin with the prefix, or whose start the block
        // cannot show whole, is left to read_line.
        if (avail < prefix.size() ||
            std::memcmp(f.buffer.get() + f.position, prefix.data(), prefix.size()) == 0)
            return;
        // Past the line: up to its CR, across blocks, stopping at a Ctrl-Z.
        for (;;) {
            std::size_t i = line_stop(f, f.filled - f.position);
            f.position += i;
            if (f.position < f.filled) break;
            if (!fill(f)) return;
        }
        if (f.buffer[f.position] == ctrl_z) return;
        ++f.position;  // the CR
        if (fill(f) && f.buffer[f.position] == lf) ++f.position;
    }
}

std::size_t kept_length(std::string_view whole) {
    if (whole.size() <= news_line::capacity) return whole.size();
    return utf8_cut(whole.substr(0, news_line::capacity),
                    static_cast<unsigned char>(whole[news_line::capacity]));
}

void read_line(line_file& f, news_line& line, line_file* whole_to, std::string* whole,
               std::size_t whole_most) {
    line.length = 0;
    f.line_cut = false;
    ++f.line_number;
    // Take characters up to CR or Ctrl-Z, as many as the line holds.
    for (;;) {
        if (!fill(f)) return;
        const char* start = f.buffer.get() + f.position;
        std::size_t avail = f.filled - f.position;
        std::size_t room = news_line::capacity - line.length;
        std::size_t limit = avail < room ? avail : room;
        // Looking for the CR and copying in one go: lines are short.
        std::size_t i =
            platform::copy_until(start, start + ctrl_z_stop(f, limit), line.data + line.length, cr);
        line.length = static_cast<news_line::length_type>(line.length + i);
        f.position += i;
        if (i < limit) break;  // stopped at CR or Ctrl-Z
        if (line.length == news_line::capacity) break;
    }
    // The line goes on behind the characters it holds: it is cut, and the
    // whole of it, as read, goes to `whole_to` piece by piece, so that no
    // length of line needs more memory than a block.
    if (line.length == news_line::capacity && fill(f) && f.buffer[f.position] != cr &&
        f.buffer[f.position] != ctrl_z) {
        f.line_cut = true;
        if (whole_to) write_text(*whole_to, line.view());
        if (whole) whole->assign(line.view());
        line.length = static_cast<news_line::length_type>(
            utf8_cut(line.view(), static_cast<unsigned char>(f.buffer[f.position])));
        if (!f.cut_held_lf) f.cut_held_lf = std::memchr(line.data, lf, line.length);
    }
    // Skip to the start of the next line: past the next CR (and an LF right
    // behind it), stopping in front of a Ctrl-Z.
    for (;;) {
        if (!fill(f)) break;
        const char* start = f.buffer.get() + f.position;
        std::size_t avail = f.filled - f.position;
        std::size_t i = start[0] == cr ? 0 : line_stop(f, avail);
        if (i > 0) {
            if (!f.cut_held_lf) f.cut_held_lf = std::memchr(start, lf, i);
            if (whole_to) write_text(*whole_to, std::string_view(start, i));
            if (whole && f.line_cut && !whole->empty()) {
                if (whole->size() + i <= whole_most)
                    whole->append(start, i);
                else
                    whole->clear();
            }
        }
        f.position += i;
        if (i == avail) continue;
        if (start[i] == ctrl_z) break;
        ++f.position;  // the CR
        if (fill(f) && f.buffer[f.position] == lf) ++f.position;
        break;
    }
    if (f.line_cut && whole_to) write_text(*whole_to, "\r\n");
}

bool data_behind_ctrl_z(line_file& f) {
    if (!fill(f) || f.buffer[f.position] != ctrl_z) return false;
    ++f.position;
    return fill(f);
}

namespace {

void copy_out(line_file& f, std::string_view text) {
    while (!text.empty()) {
        std::size_t room = f.block_size - f.filled;
        std::size_t n = text.size() < room ? text.size() : room;
        std::memcpy(f.buffer.get() + f.filled, text.data(), n);
        f.filled += n;
        text.remove_prefix(n);
        if (f.filled == f.block_size) make_room(f);
    }
}

}  // namespace

void write_text(line_file& f, std::string_view text) {
    if (f.state != file_state::writing) return;
    if (f.lf_line_ends)
        for (std::size_t at; (at = text.find(cr)) != std::string_view::npos;) {
            copy_out(f, text.substr(0, at));
            text.remove_prefix(at + 1);
        }
    copy_out(f, text);
}

void write_line(line_file& f, std::string_view text) {
    if (f.state == file_state::writing && !f.lf_line_ends &&
        f.block_size - f.filled > text.size() + 2) {
        char* at = f.buffer.get() + f.filled;
        if (!text.empty()) std::memcpy(at, text.data(), text.size());
        at[text.size()] = cr;
        at[text.size() + 1] = lf;
        f.filled += text.size() + 2;
        return;
    }
    write_text(f, text);
    write_text(f, "\r\n");
}

std::string_view bytes_ahead(line_file& f) {
    if (!fill(f)) return std::string_view();
    return std::string_view(f.buffer.get() + f.position, ctrl_z_stop(f, f.filled - f.position));
}

std::string_view read_bytes(line_file& f, std::size_t most) {
    if (!fill(f)) return std::string_view();
    std::size_t avail = f.filled - f.position;
    std::size_t n = avail < most ? avail : most;
    std::string_view bytes(f.buffer.get() + f.position, n);
    f.position += n;
    return bytes;
}

void skip_to(line_file& f, std::int64_t offset) {
    if (f.state != file_state::reading) return;
    if (offset == 0) f.line_number = 0;
    std::int64_t block_start = f.bytes_loaded - static_cast<std::int64_t>(f.filled);
    if (offset >= block_start && offset <= f.bytes_loaded) {
        f.position = static_cast<std::size_t>(offset - block_start);
        return;
    }
    int err = 0;
    f.position = f.filled = 0;
    if (!f.handle_kept && !platform::seek_handle(f.handle, offset, err)) {
        record_failure(f, "read", err);
        f.physical_end = true;
        return;
    }
    f.bytes_loaded = offset;
    f.physical_end = false;
}

bool file_holds_byte(const std::string& name, char byte) {
    line_file f;
    f.no_follow = true;
    name_file(f, name);
    open_read(f);
    bool found = false;
    for (std::string_view b; !found && !(b = read_bytes(f, line_file_block)).empty();)
        found = b.find(byte) != std::string_view::npos;
    close_file(f);
    return found;
}

std::string failure_text(const line_file& f) {
    if (f.error == 0) return std::string();
    return std::string(f.failed_operation ? f.failed_operation : "use") + " " + f.name + " (" +
           platform::error_text(f.error) + ")";
}
