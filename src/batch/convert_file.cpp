// The two passes of the conversion of one news file.
#include "batch/convert_file.h"

#include <algorithm>
#include <cstring>

#include "batch/message_bounds.h"
#include "batch/work_record.h"
#include "platform/copy_until.h"
#include "platform/files.h"

namespace {

// Newsreaders save articles in mailbox form, each after a separator line that
// begins "From ", or in MMDF form, between lines of four Ctrl-A bytes.
constexpr std::string_view separator_start = "From ";
// Readers know a signature by this line only with its blank.
constexpr std::string_view signature_delimiter = "-- ";

// A header whose value is only blanks: a news server refuses the header
// without the blank behind its colon.
bool ends_in_its_colon(std::string_view trimmed_line) {
    return !trimmed_line.empty() && trimmed_line.find(':') == trimmed_line.size() - 1;
}

void write_work_line(run_files& files, conversion& conv, std::string_view line) {
    // The record names these, so that the next run can tell them from markers.
    if (line == message_marker) conv.marker_like.push_back(conv.work_bytes);
    write_line(files.work_file, line);
    conv.work_bytes += static_cast<std::int64_t>(line.size()) + 2;
    conv.message_size += static_cast<std::int64_t>(line.size()) + 1;
}

// A line of no message: written to work_file uncounted, for the second pass
// to move to the log.
void write_logged_line(run_files& files, conversion& conv, std::string_view line) {
    std::int64_t size = static_cast<std::int64_t>(line.size()) + 2;
    conv.logged.push_back(logged_line{conv.work_bytes, size});
    write_line(files.work_file, line);
    conv.work_bytes += size;
}

// The log of cut lines names a folded line by its length and its start.
std::string fold_note(std::string_view line, std::size_t pieces) {
    return "Folded at blanks into " + std::to_string(pieces) +
           " lines, not cut: the header line of " + std::to_string(line.size()) +
           " characters that begins \"" + std::string(line.substr(0, 40)) + "\".";
}

// Writes a header line longer than a news_line in pieces; false when it
// cannot be folded.
bool fold_line(run_files& files, conversion& conv, std::string_view line) {
    std::string_view t = trimmed(line);
    if (t.size() <= news_line::capacity) return false;
    std::vector<std::size_t> points = fold_points(t, news_line::capacity);
    if (points.empty()) return false;
    std::size_t from = 0;
    for (std::size_t at : points) {
        write_work_line(files, conv, t.substr(from, at - from));
        from = at;
    }
    write_work_line(files, conv, t.substr(from));
    conv.fold_notes.push_back(fold_note(t, points.size() + 1));
    return true;
}

// A line of the news file as read, in its place: a delimiter to the log,
// every other line into the message at hand, trimmed unless it is a
// message's signature delimiter or a blank header value.
void put_line(run_files& files, conversion& conv, std::string_view line) {
    if (line.size() > news_line::capacity) {
        // Only a message's header line is folded: folding a body line would
        // change the body.
        if (conv.header_section && !conv.outside_messages && fold_line(files, conv, line)) return;
        line = line.substr(0, kept_length(line));
    }
    std::string_view t = trimmed(line);
    // Lines of an article that is no message go to the log, trimmed as the
    // lines ahead of a file's first message are.
    if (conv.outside_messages) {
        write_logged_line(files, conv, t);
        return;
    }
    if (is_delimiter(t)) {
        conv.header_section = false;
        write_logged_line(files, conv, t);
        return;
    }
    bool keep = conv.marker_written &&
                (line == signature_delimiter || (conv.header_section && ends_in_its_colon(t)));
    write_work_line(files, conv, keep ? line : t);
    if (t.empty()) conv.header_section = false;
}

void write_marker(run_files& files, conversion& conv) {
    conv.marker_written = true;
    conv.header_section = true;
    conv.outside_messages = false;
    ++conv.markers;
    if (conv.message_size > 0) {
        conv.sizes.back().count = conv.message_size;
        conv.sizes.nodes.push_back(size_node{});
        conv.message_size = 0;
    }
    conv.sizes.back().marker_offset = conv.work_bytes;
    write_line(files.work_file, message_marker);
    conv.work_bytes += static_cast<std::int64_t>(message_marker.size()) + 2;
}

// Lines that the rules pass on as they stand can be taken where they are in
// the block read, as far as it holds them whole: their bytes are what the work
// file gets for them, so they go there in one piece, with no copy of each line.
// A run of them, from the read position on.
struct plain_run {
    std::string_view bytes;  // the lines with their CR LF
    std::int64_t lines = 0;
    std::string_view last;  // the last line, without its CR LF
    bool took_empty = false;
    // In a header run: its first Message-ID line, and its place among the
    // run's lines (from 1).
    std::string_view message_id;
    std::int64_t message_id_line = 0;
};

// The length of the line at the start of `rest` when it is plain: no longer
// than a news_line holds (a longer one is cut and logged), ended by CR LF within
// `rest`, with no blank at its end (but a message's signature delimiter, which
// keeps it), neither a delimiter nor a marker. std::string_view::npos when it
// is not.
std::size_t plain_line(std::string_view rest, bool marker_written) {
    // The CR of a line that is not cut lies within its first 999 bytes.
    std::size_t most = std::min(rest.size(), news_line::capacity + 1);
    std::size_t n = platform::find_byte(rest.data(), rest.data() + most, '\r');
    if (n == most || n + 1 == rest.size() || rest[n + 1] != '\n') return std::string_view::npos;
    std::string_view line = rest.substr(0, n);
    if (line.empty()) return 0;
    if (line.back() == ' ' && !(line == signature_delimiter && marker_written))
        return std::string_view::npos;
    if (is_delimiter(line) || line == message_marker) return std::string_view::npos;
    return n;
}

// Adds the line of length n at the start of what the run has not taken yet.
void extend_run(plain_run& run, std::string_view ahead, std::size_t n) {
    run.last = ahead.substr(run.bytes.size(), n);
    run.took_empty = run.took_empty || n == 0;
    run.bytes = ahead.substr(0, run.bytes.size() + n + 2);
    ++run.lines;
}

// Writes the run to the work file as put_line would write its lines one by
// one, and moves the news file past it.
void take_run(run_files& files, conversion& conv, const plain_run& run) {
    if (run.lines == 0) return;
    write_text(files.work_file, run.bytes);
    conv.work_bytes += static_cast<std::int64_t>(run.bytes.size());
    conv.message_size += static_cast<std::int64_t>(run.bytes.size()) - run.lines;
    if (run.took_empty) conv.header_section = false;
    files.current_line.assign(run.last);
    files.long_line = false;
    take_bytes(files.current_file, run.bytes.size());
    files.current_file.line_number += run.lines;
}

// In a mailbox save, an empty line may be framing: one that a separator, a
// delimiter or the end of the file may follow is left to the rules. The block
// read may end inside the line behind it: what it holds of it must rule out
// a separator.
bool may_frame(std::string_view behind_empty_line) {
    std::string_view start = behind_empty_line.substr(0, separator_start.size());
    return separator_start.starts_with(start) || behind_empty_line.starts_with('\x01');
}

// A line's field name ends where "Path" or "Received" would end it: the
// cheap look that spares the full one on almost every line.
bool may_name_path_or_relay(std::string_view line) {
    return (line.size() > 4 && line[4] == ':') || (line.size() > 8 && line[8] == ':');
}

// What describe gives for a line that plain_line took and that is not empty:
// no delimiter, not empty once trimmed; it frames only as a "From " line.
line_before describe_plain(std::string_view line) {
    line_before b;
    b.frames = line.size() >= separator_start.size() &&
               std::memcmp(line.data(), separator_start.data(), separator_start.size()) == 0;
    return b;
}

// Takes the plain lines ahead in the body of a message, up to one that may
// open a header block or a separator, or may be framing, or any other line,
// for the caller to read by the rules. `before` describes the line before,
// and is kept up to date.
void take_plain_lines(run_files& files, conversion& conv, line_before& before) {
    std::string_view ahead = bytes_ahead(files.current_file);
    plain_run run;
    bool mailbox = conv.form == save_form::mailbox;
    for (;;) {
        std::string_view rest = ahead.substr(run.bytes.size());
        std::size_t n = plain_line(rest, conv.marker_written);
        if (n == std::string_view::npos) break;
        std::string_view line = rest.substr(0, n);
        if (n > 0 && !before.empty) {
            // Most lines of a body: behind a line that was not empty, only a
            // Path or Received line, or one that begins with a form feed,
            // opens anything, and only in a plain save.
            if (!mailbox &&
                (line.front() == '\f' ||
                 (may_name_path_or_relay(line) && (is_path_line(line) || is_received_line(line)))))
                break;
            before = describe_plain(line);
        } else {
            if (n > 0 && what_opens(conv.form, before, line) != line_opens::nothing) break;
            if (n == 0 && mailbox && may_frame(rest.substr(2))) break;
            before = describe(line);
        }
        extend_run(run, ahead, n);
    }
    take_run(files, conv, run);
}

// The rest of a header block behind its first line (in current_line), as
// find_block gathers it, when the block read holds it whole and every line of
// it is plain; its key headers are added to `keys`. Nothing is taken yet. No
// run (a null view) when the block must be held and decided line by line: a
// line is not plain, or, with `back_to_back`, the block reaches a Path line.
plain_run plain_header(line_file& news, key_flags& keys, bool back_to_back) {
    std::string_view ahead = bytes_ahead(news);
    plain_run run;
    key_flags seen = keys;
    int count = 1;
    bool empty = false;
    while (count < header_block_limit && !seen.all_seen() && !empty) {
        // Whether a marker stands before the block is not known yet, so a
        // signature delimiter is left to the header loop.
        std::size_t n = plain_line(ahead.substr(run.bytes.size()), false);
        if (n == std::string_view::npos) return plain_run{};
        extend_run(run, ahead, n);
        if (back_to_back && (is_path_line(run.last) || run.last.starts_with('\f')))
            return plain_run{};
        // A header without a body whose empty line may frame it.
        if (n == 0 && may_frame(ahead.substr(run.bytes.size()))) return plain_run{};
        ++count;
        bool id_before = seen.message_id_seen;
        check_key_header(seen, run.last);
        if (!id_before && seen.message_id_seen) {
            run.message_id = run.last;
            run.message_id_line = run.lines;
        }
        empty = n == 0;
    }
    if (run.lines == 0) return plain_run{};
    keys = seen;
    return run;
}

// What the first pass carries from one line to the next: the line before,
// and lines held back until the rules know whether they belong to a message.
struct pass_state {
    line_before before;
    // A "From " line right before the header line in current_line: a
    // separator when that header block becomes a message.
    news_line separator;
    bool separator_held = false;
    std::int64_t separator_line = 0;  // its number in the news file
    // In a mailbox save, an empty line right before the line at hand (or
    // before the separator held): framing when a delimiter or a separator
    // that opens a message follows, or the end of the file.
    bool empty_held = false;
    bool empty_after_delimiter = false;  // the line before it was a delimiter
};

// In a message, not in an article that is no message.
bool in_message(const conversion& conv) {
    return conv.marker_written && !conv.outside_messages;
}

// The line at hand is a line of the message at hand; in a mailbox save an
// empty line is held back, as it may be framing.
void take_line(run_files& files, conversion& conv, pass_state& ps, std::string_view line) {
    std::string_view t = trimmed(line);
    if (ps.empty_held) {
        ps.empty_held = false;
        if (empty_line_frames_before(conv.form, t)) {
            // Before a delimiter that ends an article: settled at the end.
            if (!ps.empty_after_delimiter && in_message(conv))
                conv.closing_empties.push_back(
                    closing_empty{conv.logged.size(), conv.sizes.nodes.size() - 1});
            write_logged_line(files, conv, "");
        } else {
            put_line(files, conv, "");
        }
    }
    if (conv.form == save_form::mailbox && is_delimiter(t) && !ps.before.delimiter &&
        in_message(conv))
        ++conv.delimited_articles;
    if (conv.form == save_form::mailbox && t.empty()) {
        ps.empty_held = true;
        ps.empty_after_delimiter = ps.before.delimiter;
    } else {
        put_line(files, conv, line);
    }
    ps.before = describe(line);
}

// MMDF writers differ: some put an empty line before each closing delimiter,
// some none, so that an article's own last empty line stands there. The
// empty line is framing only where every article that ends at a delimiter
// has one; else each is its article's last line, and counted there.
void settle_closing_empties(conversion& conv) {
    if (conv.closing_empties.size() == static_cast<std::size_t>(conv.delimited_articles)) return;
    std::deque<logged_line> kept;
    std::size_t next = 0;
    for (std::size_t i = 0; i < conv.logged.size(); ++i) {
        if (next < conv.closing_empties.size() && conv.closing_empties[next].logged == i) {
            std::size_t node = conv.closing_empties[next++].node;
            if (node + 1 == conv.sizes.nodes.size())
                conv.message_size += 1;
            else
                conv.sizes.nodes[node].count += 1;
            continue;
        }
        kept.push_back(conv.logged[i]);
    }
    conv.logged.swap(kept);
}

// Takes the lines of a run one by one, by the rules, and moves the news file
// past it: for a run whose lines belong to no message.
void take_run_by_lines(run_files& files, conversion& conv, pass_state& ps, const plain_run& run) {
    for (std::string_view bytes = run.bytes; !bytes.empty();) {
        std::size_t n = bytes.find("\r\n");
        take_line(files, conv, ps, bytes.substr(0, n));
        bytes.remove_prefix(n + 2);
    }
    files.current_line.assign(run.last);
    files.long_line = false;
    take_bytes(files.current_file, run.bytes.size());
    files.current_file.line_number += run.lines;
}

// Notes a Message-ID line that news servers refuse; the batch is written as
// before. True for a Message-ID line.
bool note_message_id(conversion& conv, std::string_view line, std::int64_t line_number) {
    std::string_view t = trimmed(line);
    key_flags keys;
    check_key_header(keys, t);
    if (!keys.message_id_seen) return false;
    if (message_id_refused(t))
        add_note(conv.notes, line_number, std::string(refused_message_id_text), false);
    return true;
}

// The first Message-ID line of the message's header lines held, from `start`.
void check_held_message_id(conversion& conv, std::size_t start) {
    for (std::size_t i = start; i < line_count(conv.block); ++i)
        if (note_message_id(conv, held_line(conv.block, i), conv.block_starts[i])) return;
}

// A header block that is no message: named when it is taken for an article
// with a header missing, and in a mailbox save the start of lines of no
// message.
void note_no_message(conversion& conv, const pass_state& ps, const key_flags& keys) {
    block_fate fate = fate_of_block(conv.form, keys);
    if (fate == block_fate::body) return;
    std::int64_t start = ps.separator_held ? ps.separator_line : conv.block_starts[0];
    if (fate == block_fate::lost) conv.outside_messages = true;
    add_note(conv.notes, start,
             fate == block_fate::lost ? lost_article_text(keys) : merged_block_text(keys), true);
}

// The header block that starts at current_line, decided: the lines held
// back before it, the lines before a Path line that took the message, the
// marker, and the block's lines, each where it belongs.
void split_block(console& con, run_files& files, conversion& conv, pass_state& ps) {
    news_line& line = files.current_line;
    bool back_to_back = conv.form != save_form::mailbox;
    key_flags keys;
    check_key_header(keys, opening_text(trimmed(line.view()), back_to_back));
    clear_lines(conv.block);
    hold_line(conv.block, line_text(files));
    conv.block_starts.assign(1, files.current_file.line_number);
    // Lines 2 and on, when they are plain, stay where they are in the block.
    plain_run header = plain_header(files.current_file, keys, back_to_back);
    block_bounds bounds;
    if (header.lines > 0) {
        bounds.message = keys.all_seen();
        bounds.end = 1;
    } else {
        start_block_scan(conv.scan, back_to_back);
        bool decided = show_line(conv.scan, line.view());
        while (!decided) {
            if (at_end(files.current_file)) {
                end_block_scan(conv.scan);
                break;
            }
            read_line_logged(con, files);
            hold_line(conv.block, line_text(files));
            conv.block_starts.push_back(files.current_file.line_number);
            decided = show_line(conv.scan, line.view());
        }
        bounds = conv.scan.bounds;
        keys = conv.scan.keys;
    }
    if (!bounds.message) note_no_message(conv, ps, keys);
    bool separator_frames =
        ps.separator_held && (bounds.message ? bounds.start == 0 : conv.outside_messages);
    if (ps.empty_held) {
        ps.empty_held = false;
        if (separator_frames)
            write_logged_line(files, conv, "");
        else
            put_line(files, conv, "");
    }
    if (ps.separator_held) {
        ps.separator_held = false;
        if (separator_frames)
            write_logged_line(files, conv, ps.separator.view());
        else
            put_line(files, conv, ps.separator.view());
    }
    // A form feed in front of the line where a message starts frames it;
    // anywhere else the line stays as it was read.
    bool form_feed_frames = back_to_back && bounds.message &&
                            starts_after_form_feed(trimmed(held_line(conv.block, bounds.start)));
    auto block_line = [&](std::size_t i) {
        std::string_view held = held_line(conv.block, i);
        return form_feed_frames && i == bounds.start ? held.substr(1) : held;
    };
    for (std::size_t i = 0; i < bounds.start; ++i) put_line(files, conv, block_line(i));
    if (form_feed_frames) write_logged_line(files, conv, form_feed_line);
    if (bounds.message) {
        if (conv.form == save_form::undecided) {
            line_before first = bounds.start > 0 ? describe(held_line(conv.block, bounds.start - 1))
                                : separator_frames ? describe(ps.separator.view())
                                                   : ps.before;
            conv.form = form_of_first_message(first);
        }
        write_marker(files, conv);
        if (header.lines == 0)
            check_held_message_id(conv, bounds.start);
        else if (!note_message_id(conv, line.view(), conv.block_starts[0]) &&
                 !header.message_id.empty())
            note_message_id(conv, header.message_id, conv.block_starts[0] + header.message_id_line);
    }
    ps.before = line_before{};
    for (std::size_t i = bounds.start; i < line_count(conv.block); ++i)
        take_line(files, conv, ps, block_line(i));
    if (header.lines > 0) {
        if (conv.outside_messages) {
            take_run_by_lines(files, conv, ps, header);
        } else {
            take_run(files, conv, header);
            ps.before = describe(header.last);
        }
    }
}

// One cycle of the first pass: a header block and the body behind it. Gives
// true when it held back the first line of a further header block (and
// perhaps a separator and an empty line before it).
bool split_message(console& con, run_files& files, conversion& conv, pass_state& ps) {
    split_block(con, files, conv, ps);
    news_line& line = files.current_line;
    while (!at_end(files.current_file)) {
        if (!ps.empty_held && !conv.outside_messages) take_plain_lines(files, conv, ps.before);
        if (at_end(files.current_file)) break;
        read_line_logged(con, files);
        std::string_view t = trimmed(line.view());
        line_opens opens = what_opens(conv.form, ps.before, t);
        if (opens == line_opens::block) return true;
        if (opens == line_opens::separator && !at_end(files.current_file)) {
            ps.separator = news_line(t);
            ps.separator_line = files.current_file.line_number;
            read_line_logged(con, files);
            if (opens_behind_separator(trimmed(line.view()))) {
                ps.separator_held = true;
                return true;
            }
            // A body line after all; the line behind it follows a line
            // that is not empty, so it opens nothing.
            take_line(files, conv, ps, ps.separator.view());
        }
        take_line(files, conv, ps, line_text(files));
    }
    // The last empty line of a mailbox save frames its last message.
    if (ps.empty_held) {
        ps.empty_held = false;
        write_logged_line(files, conv, "");
    }
    return false;
}

// A Babyl save read line by line. A Ctrl-_ line is framing only when a
// Ctrl-L line or the end of the file follows: the line behind it is read
// ahead to tell.
struct babyl_reader {
    console& con;
    run_files& files;
    std::string line{};  // the line at hand, as read
    std::int64_t number = 0;
    bool have = false;    // a line is at hand
    bool ends = false;    // it ends the message at hand
    std::string ahead{};  // the line behind it, read ahead
    std::int64_t ahead_number = 0;
    bool ahead_held = false;
};

bool read_babyl(babyl_reader& r, std::string& line, std::int64_t& number) {
    if (at_end(r.files.current_file)) return false;
    read_line_logged(r.con, r.files);
    line.assign(line_text(r.files));
    number = r.files.current_file.line_number;
    return true;
}

bool peek_babyl(babyl_reader& r) {
    if (!r.ahead_held) r.ahead_held = read_babyl(r, r.ahead, r.ahead_number);
    return r.ahead_held;
}

babyl_line kind_at_hand(const babyl_reader& r) {
    return babyl_kind(trimmed(r.line));
}

void classify_babyl(babyl_reader& r) {
    babyl_line kind = kind_at_hand(r);
    r.ends = kind == babyl_line::end_and_start;
    if (kind == babyl_line::end_mark)
        r.ends = !peek_babyl(r) || babyl_kind(trimmed(r.ahead)) == babyl_line::page;
}

void next_babyl_line(babyl_reader& r) {
    if (r.ahead_held) {
        r.line.swap(r.ahead);
        r.number = r.ahead_number;
        r.ahead_held = false;
        r.have = true;
    } else {
        r.have = read_babyl(r, r.line, r.number);
    }
    r.ends = false;
    if (r.have) classify_babyl(r);
}

// A framing line: to the log of lead-in lines, in the file's order.
void log_babyl_line(babyl_reader& r, conversion& conv) {
    write_logged_line(r.files, conv, trimmed(r.line));
    next_babyl_line(r);
}

// Holds a message's header: its lines up to its first empty line, the
// message's end, its 1,000th line, or with `to_eooh` the "*** EOOH ***" line.
void hold_babyl_header(babyl_reader& r, conversion& conv, bool to_eooh) {
    clear_lines(conv.block);
    conv.block_starts.clear();
    const std::size_t limit = static_cast<std::size_t>(header_block_limit);
    while (r.have && !r.ends && !counts_as_empty(r.line) && line_count(conv.block) < limit &&
           !(to_eooh && kind_at_hand(r) == babyl_line::eooh)) {
        hold_line(conv.block, r.line);
        conv.block_starts.push_back(r.number);
        next_babyl_line(r);
    }
}

// The header held starts a message when it holds the six key headers; else
// the message, from its attribute line at `start`, is named and goes to the
// log.
void take_babyl_header(babyl_reader& r, conversion& conv, std::int64_t start) {
    key_flags keys;
    for (std::size_t i = 0; i < line_count(conv.block); ++i)
        check_key_header(keys, trimmed(held_line(conv.block, i)));
    if (fate_of_block(save_form::babyl, keys) == block_fate::lost) {
        conv.outside_messages = true;
        add_note(conv.notes, start, lost_article_text(keys), true);
    } else {
        write_marker(r.files, conv);
        check_held_message_id(conv, 0);
    }
    for (std::size_t i = 0; i < line_count(conv.block); ++i)
        put_line(r.files, conv, held_line(conv.block, i));
}

// A message from its attribute line to the line that ends it: its original
// header and its body make the article, the rest is framing.
void take_babyl_message(babyl_reader& r, conversion& conv) {
    std::int64_t start = r.number;
    bool original_first = original_header_first(trimmed(r.line));
    log_babyl_line(r, conv);
    auto at_eooh = [&] { return r.have && !r.ends && kind_at_hand(r) == babyl_line::eooh; };
    if (original_first) {
        hold_babyl_header(r, conv, true);
        take_babyl_header(r, conv, start);
        // An empty line that ends the original header right before the
        // "*** EOOH ***" line is framing: the shown header's gives the body.
        if (r.have && !r.ends && trimmed(r.line).empty() && peek_babyl(r) &&
            babyl_kind(trimmed(r.ahead)) == babyl_line::eooh)
            log_babyl_line(r, conv);
        if (at_eooh()) {
            do log_babyl_line(r, conv);
            while (r.have && !r.ends && !counts_as_empty(r.line));
        }
    } else {
        if (at_eooh()) log_babyl_line(r, conv);
        hold_babyl_header(r, conv, false);
        take_babyl_header(r, conv, start);
    }
    while (r.have && !r.ends) {
        put_line(r.files, conv, r.line);
        next_babyl_line(r);
    }
}

// The first pass over a Babyl save, from its first line in current_line: the
// options block up to its Ctrl-_ line, then each message behind its framing.
void babyl_pass(console& con, run_files& files, conversion& conv) {
    conv.form = save_form::babyl;
    babyl_reader r{con, files};
    r.line.assign(line_text(files));
    r.number = files.current_file.line_number;
    r.have = true;
    classify_babyl(r);
    auto at_mark = [&] {
        babyl_line kind = kind_at_hand(r);
        return kind == babyl_line::end_mark || kind == babyl_line::end_and_start;
    };
    while (r.have && !at_mark()) log_babyl_line(r, conv);
    while (r.have) {
        log_babyl_line(r, conv);
        if (r.have && kind_at_hand(r) == babyl_line::page) log_babyl_line(r, conv);
        if (r.have) take_babyl_message(r, conv);
    }
}

void first_pass(console& con, run_files& files, conversion& conv, const std::string& file_name) {
    conv.marker_written = false;
    conv.header_section = false;
    conv.markers = 0;
    conv.logged.clear();
    conv.marker_like.clear();
    conv.rewriting = false;
    conv.written.message_ends.clear();
    conv.form = save_form::undecided;
    conv.outside_messages = false;
    conv.fold_notes.clear();
    conv.closing_empties.clear();
    conv.delimited_articles = 0;
    // A line read ahead of the conversion was read whole only when it was
    // read by lines for this file.
    files.long_line = files.long_line && files.current_file.line_cut;
    clear_notes(conv.notes);
    // Behind what the caller wrote ahead of it (work_bytes so far).
    std::string record = record_line(file_name, files.current_file.opened);
    write_text(files.work_file, record);
    conv.work_bytes += static_cast<std::int64_t>(record.size());
    conv.content_start = conv.work_bytes;
    if (conv.babyl) {
        babyl_pass(con, files, conv);
    } else {
        pass_state ps;
        ps.before = conv.lead_in_end;
        while (split_message(con, files, conv, ps)) {
        }
    }
    settle_closing_empties(conv);
    for (const std::string& note : conv.fold_notes) write_line(files.cut_file, note);
}

// Why a file read in the first pass must not be rewritten, or empty.
std::string refusal(line_file& news) {
    if (failed(news))
        return "Could not " + failure_text(news) + ". The file will not be converted.";
    if (data_behind_ctrl_z(news)) return std::string(ctrl_z_refusal);
    // Lines written to the file after FLIP.EXE gave it CR LF line ends.
    if (news.cut_held_lf)
        return "The file changed after its line ends were converted: it holds lines with LF "
               "line ends, which the cut at 998 characters would lose. The file will not be "
               "converted.";
    return std::string();
}

// Stops the run when the rewrite of the news file has failed; its content is
// still whole in the work file.
void stop_if_rewrite_failed(console& con, run_files& files, const std::string& file_name) {
    line_file* bad = failed(files.current_file) ? &files.current_file
                     : failed(files.work_file)  ? &files.work_file
                     : failed(files.crap_file)  ? &files.crap_file
                                                : nullptr;
    if (!bad) return;
    std::string what = bad == &files.current_file ? std::string("it") : bad->name;
    // temp.fil comes first: a message is cut at 255 characters, and a long
    // name must not push the one thing the user needs to know out of it.
    fatal_stop(con, "temp.fil keeps the whole content of " + file_name +
                        ", whose rewrite failed: could not " + bad->failed_operation + " " + what +
                        " (" + platform::error_text(bad->error) +
                        "). The next run completes it. Program aborts.");
}

using byte_sink = std::function<void(std::string_view)>;

void skip_bytes(std::string_view) {}

// Copies the work file from `position` up to `until` as it stands: its lines
// hold no CR and no Ctrl-Z, so the bytes are the lines.
void copy_work_bytes(line_file& work, const byte_sink& out, std::int64_t& position,
                     std::int64_t until) {
    while (position < until) {
        std::string_view bytes = read_bytes(work, static_cast<std::size_t>(std::min<std::int64_t>(
                                                      until - position, line_file_block)));
        if (bytes.empty()) return;
        out(bytes);
        position += static_cast<std::int64_t>(bytes.size());
    }
}

// Moves past the work file's list and record, which grow with the number of
// files a run converts, without reading them.
void skip_work_bytes(line_file& work, std::int64_t& position, std::int64_t until) {
    if (position >= until) return;
    skip_to(work, until);
    position = until;
}

// Reads the line at a recorded marker offset; true when it is the marker.
bool take_marker(line_file& work, std::int64_t& position) {
    constexpr std::string_view line = "#! rnews\r\n";
    std::string held;
    copy_work_bytes(
        work, [&](std::string_view b) { held += b; }, position,
        position + static_cast<std::int64_t>(line.size()));
    return held == line;
}

// The work file from `position` up to `until`, in order: the lines of no
// message among it to `logged_out`, the others to `out`. `next` is the first
// of `logged` not yet passed.
void walk_work(line_file& work, const std::deque<logged_line>& logged, std::size_t& next,
               std::int64_t& position, std::int64_t until, const byte_sink& out,
               const byte_sink& logged_out) {
    while (next < logged.size() && logged[next].offset < until) {
        const logged_line& line = logged[next++];
        copy_work_bytes(work, out, position, line.offset);
        copy_work_bytes(work, logged_out, position, line.offset + line.size);
    }
    copy_work_bytes(work, out, position, until);
}

// Before the news file is emptied, the lines that go to the log of lead-in
// lines are taken from the work file: the stretch ahead of the first marker
// (an incomplete first header block) with its count, then the separators and
// delimiters among it, then those among the messages.
void log_lines_of_no_message(console& con, run_files& files, conversion& conv) {
    bool stretch = conv.sizes.front().marker_offset < 0;
    if (!stretch && conv.logged.empty()) return;
    line_file& work = files.work_file;
    byte_sink to_log = [&](std::string_view b) { write_text(files.crap_file, b); };
    std::int64_t position = 0;
    std::size_t next = 0;
    skip_work_bytes(work, position, conv.content_start);
    if (stretch) {
        std::int64_t until =
            conv.sizes.nodes.size() > 1 ? conv.sizes.nodes[1].marker_offset : conv.work_bytes;
        std::string held;
        walk_work(work, conv.logged, next, position, until, to_log,
                  [&](std::string_view b) { held += b; });
        write_text(files.crap_file, held);
    }
    if (next < conv.logged.size())
        walk_work(work, conv.logged, next, position, conv.logged.back().offset + 1, skip_bytes,
                  to_log);
    // The news file is whole yet: a failed read stops the run before it is
    // emptied.
    stop_if_failed(con, work);
    // The second pass reads the work file from its start again.
    open_read(work);
    stop_if_failed(con, work);
}

// The header blocks of a batch are kept for the newsgroup pass unless the
// batch is so large that they would pass their limit at any usual share of
// headers: kept up to the limit and then given up, they would only add to the
// memory its size list takes.
written_headers* headers_to_keep(conversion& conv) {
    if (!conv.note_message_ends) return nullptr;
    if (conv.work_bytes - conv.content_start <= written_headers_batch_limit)
        return &conv.written.header_blocks;
    give_up_written_headers(conv.written.header_blocks);
    return nullptr;
}

void second_pass(console& con, run_files& files, conversion& conv, const std::string& file_name) {
    std::int64_t position = 0;
    emit_batch(
        files.work_file, conv.sizes, conv.logged, position, conv.content_start, conv.work_bytes,
        [&](std::string_view b) { write_text(files.current_file, b); },
        conv.note_message_ends ? &conv.written.message_ends : nullptr, headers_to_keep(conv));
    stop_if_rewrite_failed(con, files, file_name);
    if (!conv.sizes.empty()) fatal_stop(con, "Program error: Too many integers in pointer-list!");
}

// Gives the last message its count: the list then holds a count for every
// marker the first pass wrote.
void close_size_list(console& con, conversion& conv) {
    conv.sizes.back().count = conv.message_size;
    std::int64_t counted_markers = static_cast<std::int64_t>(conv.sizes.nodes.size());
    if (conv.sizes.front().marker_offset < 0) --counted_markers;
    if (counted_markers < conv.markers)
        fatal_stop(con, "Program error: Unexpected end of integer pointer-list!");
}

// The message ends hold for the file as it stands once every byte is written.
void note_written_file(run_files& files, conversion& conv) {
    if (!conv.note_message_ends) return;
    flush_file(files.current_file);
    int error = 0;
    if (!platform::status_of_handle(files.current_file.handle, conv.written.status, error))
        conv.written.message_ends.clear();
}

// Writes the messages the first pass found back over the news file, each
// marker with its message's byte count. The file is emptied only once the logs
// and the work file are on the disk and the work file is open for reading.
conversion_result rewrite_file(console& con, run_files& files, conversion& conv,
                               const std::string& file_name) {
    close_size_list(con, conv);
    open_read(files.work_file);
    if (!conv.original_kept) sync_file(files.work_file);
    stop_if_failed(con, files.work_file);
    // The synced lines must be found under their names after a power cut.
    if (!conv.original_kept && conv.names_unsynced) {
        int error = 0;
        if (!platform::sync_directory(error))
            fatal_stop(con, "Could not sync the directory (" + platform::error_text(error) +
                                "). Program aborts.");
        conv.names_unsynced = false;
    }
    log_lines_of_no_message(con, files, conv);
    // The lead-in lines and the cut lines, like the messages in the work
    // file, must be on the disk before the news file, the only other place
    // that holds them, is emptied: written out, and synced so that a power
    // cut does not take them while the emptying stays. A log that got no line
    // of this file is not synced. A file that is not rewritten after all
    // takes them out of the logs again.
    for (auto [log, start] : {std::pair{&files.crap_file, conv.crap_start},
                              std::pair{&files.cut_file, conv.cut_start}}) {
        if (written_bytes(*log) > start && !conv.original_kept)
            sync_file(*log);
        else
            flush_file(*log);
        stop_if_failed(con, *log);
    }
    // The name must still name the file the first pass read, unchanged: a
    // file swapped for a link, or replaced or edited meanwhile, is not
    // written over, and its lines leave the logs again. This look comes
    // last, right before the file is emptied, to leave another writer the
    // least time between.
    conv.rewriting = true;
    rewrite_check check = open_rewrite(files.current_file);
    if (check != rewrite_check::same) {
        conv.rewriting = false;
        std::string reason = failure_text(files.current_file);
        close_file(files.current_file);
        close_file(files.work_file);
        // The file keeps every line it had: the logs keep none of them.
        keep_logs(files, false);
        stop_if_failed(con, files.crap_file);
        stop_if_failed(con, files.cut_file);
        console_fault_text(con, check == rewrite_check::failed
                                    ? "Could not " + reason + ". The file is left unchanged. "
                                    : not_rewritten_text(check));
        return conversion_result::refused;
    }
    keep_logs(files, true);
    second_pass(con, files, conv, file_name);
    // The batch must be on the disk before the work file is emptied for the
    // next file or removed, unless the original stays on it meanwhile.
    if (!conv.original_kept) sync_file(files.current_file);
    note_written_file(files, conv);
    close_file(files.current_file);
    close_file(files.work_file);
    stop_if_rewrite_failed(con, files, file_name);
    conv.rewriting = false;
    // The rewrite writes at the end of the file, so lines another program
    // appended meanwhile are kept, but they stand among the messages.
    int error = 0;
    conv.finished_looked = platform::status_of_name(files.current_file.name, conv.finished, error);
    if (!conv.finished_looked || conv.finished.size != files.current_file.bytes_written)
        console_fault_text(con,
                           "The file changed while it was rewritten: lines another program "
                           "wrote meanwhile stand among the messages, and the byte counts "
                           "do not fit them. ");
    return conversion_result::rewritten;
}

}  // namespace

void write_behind_files(run_files& files) {
    files.work_file.behind = &files.work_writer;
    files.current_file.behind = &files.news_writer;
}

void emit_batch(line_file& work, size_list& sizes, const std::deque<logged_line>& logged,
                std::int64_t& position, std::int64_t content_start, std::int64_t content_end,
                const std::function<void(std::string_view)>& batch,
                std::vector<std::int64_t>* message_ends, written_headers* headers) {
    std::int64_t emitted = 0;
    if (headers) start_written_headers(*headers);
    const byte_sink out = [&](std::string_view b) {
        emitted += static_cast<std::int64_t>(b.size());
        if (headers) take_written_bytes(*headers, b);
        batch(b);
    };
    // A message ends where the next marker or the batch begins.
    auto message_ended = [&] {
        if (message_ends && emitted > 0) message_ends->push_back(emitted);
        if (headers) end_written_message(*headers, emitted);
    };
    std::size_t next = 0;
    skip_work_bytes(work, position, content_start);
    if (!sizes.empty() && sizes.front().marker_offset < 0) {
        sizes.pop_front();
        walk_work(work, logged, next, position,
                  sizes.empty() ? content_end : sizes.front().marker_offset, skip_bytes,
                  skip_bytes);
    }
    while (!sizes.empty()) {
        walk_work(work, logged, next, position, sizes.front().marker_offset, out, skip_bytes);
        if (position != sizes.front().marker_offset || !take_marker(work, position))
            return;  // the work file is not what the first pass wrote
        message_ended();
        out(std::string(message_marker) + " " + number_text(sizes.front().count) + "\r\n");
        if (headers) begin_written_message(*headers, emitted);
        sizes.pop_front();
    }
    walk_work(work, logged, next, position, content_end, out, skip_bytes);
    message_ended();
}

bool is_binary(line_file& news) {
    // The blocks read were looked at as they came; what lies behind a Ctrl-Z
    // is read only in that rare case.
    if (news.saw_nul) return true;
    return !news.physical_end && file_holds_byte(news.name, '\0');
}

void keep_logs(run_files& files, bool keep) {
    for (line_file* log : {&files.crap_file, &files.cut_file}) {
        if (keep)
            release_output(*log);
        else
            discard_output(*log);
    }
}

std::string not_rewritten_text(rewrite_check check) {
    if (check == rewrite_check::replaced)
        return "The file was replaced by another file or a link while it was converted. The "
               "file will not be converted. ";
    return "The file changed while it was converted. The file will not be converted. ";
}

void read_line_logged(console& con, run_files& files) {
    read_line(files.current_file, files.current_line, &files.cut_file, &files.whole_line,
              whole_line_most);
    files.long_line = files.current_file.line_cut && !files.whole_line.empty();
    if (files.current_file.line_cut) stop_if_failed(con, files.cut_file);
    // A huge file (a sparse one, say) would keep a signal waiting for its
    // end: past the first blocks, the signals are looked at on every line.
    // The file is not yet emptied then, and the way out leaves it as it was.
    if (files.current_file.bytes_loaded > breakable_after) break_check(con);
}

conversion_result convert_file(console& con, run_files& files, conversion& conv,
                               const std::string& file_name) {
    first_pass(con, files, conv, file_name);
    bool binary = is_binary(files.current_file);
    std::string why_not = binary ? std::string(binary_file_refusal) : refusal(files.current_file);
    // From here on the work file says that it holds the whole content: the
    // file is emptied only after this is on the disk.
    if (why_not.empty() && conv.marker_written)
        write_text(files.work_file, end_record(files.current_file.opened, conv.marker_like,
                                               conv.logged, conv.work_bytes));
    close_file(files.current_file);
    close_file(files.work_file);
    stop_if_failed(con, files.work_file);
    // A file that cannot be converted says why even when no message was found:
    // a binary file or one cut short by a Ctrl-Z would otherwise pass in silence.
    if (!why_not.empty()) {
        clear_notes(conv.notes);
        // The file is left as it was, every line in it: the logs take none.
        keep_logs(files, false);
        if (binary) {
            console_write_text(con, why_not + " ");
            return conversion_result::binary;
        }
        console_fault_text(con, why_not + " ");
        return conversion_result::refused;
    }
    if (!conv.marker_written) {
        bool same = still_the_file_read(files.current_file);
        keep_logs(files, false);
        if (same) return conversion_result::no_message;
        console_fault_text(con, not_rewritten_text(rewrite_check::changed));
        return conversion_result::refused;
    }
    conversion_result result = rewrite_file(con, files, conv, file_name);
    // Notes on a file that keeps its lines are of nothing.
    if (result != conversion_result::rewritten) clear_notes(conv.notes);
    return result;
}

void show_article_notes(console& con, conversion& conv, const std::string& file_name) {
    if (conv.notes.shown.empty()) return;
    std::vector<std::string> lines = note_lines(conv.notes, file_name);
    clear_notes(conv.notes);
    // Behind the newsgroup check's text, a blank first.
    if (!con.line_start.empty() && con.line_start.back() != ' ') lines.front().insert(0, " ");
    // The rest of the file's line follows the last, as it follows another
    // fault.
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) console_fault_line(con, lines[i]);
    console_fault_text(con, lines.back() + " ");
}
