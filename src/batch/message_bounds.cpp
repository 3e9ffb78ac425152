// The rules of where a message starts, over the lines shown.
#include "batch/message_bounds.h"

#include "batch/header_lines.h"
#include "runtime/news_format.h"

namespace {

constexpr std::string_view separator_start = "From ";
constexpr std::string_view mmdf_delimiter = "\x01\x01\x01\x01";

// The Path line p gathered on its own is complete once every key header has
// been seen on it or behind it.
bool complete_from(const block_scan& scan, std::size_t p) {
    for (std::size_t seen : scan.key_seen)
        if (seen <= p) return false;
    return true;
}

// A folded header's further line: it begins with a blank and is not empty.
bool is_continuation(std::string_view line) {
    return (line.starts_with(' ') || line.starts_with('\t')) && !counts_as_empty(line);
}

// Follows the Received lines (with their continuations) that a mail gateway
// puts right before an article's Path line: they belong to that article.
void follow_relays(block_scan& scan, std::size_t j, std::string_view line) {
    if (is_received_line(trimmed(line))) {
        if (!scan.in_relays) scan.relays_from = j;
        scan.in_relays = true;
    } else if (!is_continuation(line)) {
        scan.in_relays = false;
    }
}

void decide(block_scan& scan) {
    scan.decided = true;
    scan.bounds.start = scan.start;
    scan.bounds.needs_more = false;
}

}  // namespace

std::string_view trimmed(std::string_view line) {
    while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
    return line;
}

bool is_delimiter(std::string_view trimmed_line) {
    return trimmed_line == mmdf_delimiter;
}

bool counts_as_empty(std::string_view line) {
    std::string_view t = trimmed(line);
    return t.empty() || is_delimiter(t);
}

line_before describe(std::string_view line) {
    std::string_view t = trimmed(line);
    line_before b;
    b.delimiter = is_delimiter(t);
    b.empty = t.empty() || b.delimiter;
    b.frames = b.delimiter || t.starts_with(separator_start);
    return b;
}

save_form form_of_first_message(const line_before& before) {
    return before.frames ? save_form::mailbox : save_form::plain;
}

// The first pass's body loop (take_plain_lines) takes its most common line,
// one that is not empty behind one that was not, by these rules without
// asking here: a change to them is a change there too. The fuzz model holds
// both to the same rules.
line_opens what_opens(save_form form, const line_before& before, std::string_view line) {
    if (line.empty()) return line_opens::nothing;
    if (before.empty && line.starts_with(separator_start)) return line_opens::separator;
    key_flags ignored;
    if (form == save_form::mailbox)
        return before.delimiter && is_header_line(ignored, line) ? line_opens::block
                                                                 : line_opens::nothing;
    if (is_path_line(line) || is_received_line(line) ||
        (before.empty && is_header_line(ignored, line)))
        return line_opens::block;
    // A print puts a form feed in front of each next article, on a line of
    // its own or in front of its first line.
    if (line == form_feed_line) return line_opens::separator;
    if (starts_after_form_feed(line)) return line_opens::block;
    return line_opens::nothing;
}

std::string_view opening_text(std::string_view trimmed_line, bool back_to_back) {
    return back_to_back && starts_after_form_feed(trimmed_line) ? trimmed_line.substr(1)
                                                                : trimmed_line;
}

bool starts_after_form_feed(std::string_view line) {
    key_flags ignored;
    return line.size() > 1 && line.front() == form_feed_line.front() &&
           is_header_line(ignored, line.substr(1));
}

bool opens_behind_separator(std::string_view line) {
    key_flags ignored;
    return is_header_line(ignored, line);
}

void start_block_scan(block_scan& scan, bool back_to_back) {
    scan.back_to_back = back_to_back;
    scan.shown = 0;
    scan.start = 0;
    scan.keys = key_flags{};
    scan.gathered = false;
    scan.bounds = block_bounds{};
    scan.paths.clear();
    scan.first_path = 0;
    scan.in_relays = false;
    scan.relays_from = 0;
    for (std::size_t& seen : scan.key_seen) seen = 0;
    scan.decided = false;
}

bool show_line(block_scan& scan, std::string_view line) {
    if (scan.decided) return true;
    std::size_t j = scan.shown++;
    std::string_view t = opening_text(trimmed(line), scan.back_to_back);
    bool empty = j > 0 && counts_as_empty(t);
    int key = key_header_index(t);  // an index into block_scan::key_seen, or -1
    if (key >= 0) scan.key_seen[key] = j + 1;
    const std::size_t limit = static_cast<std::size_t>(header_block_limit);
    // Every Path line is followed: one behind the block's end may come to
    // stand in the block of a Path line that takes the message. A Path line's
    // block begins at the Received lines right before it; a block that began
    // there is that article's own.
    std::size_t from = scan.in_relays ? scan.relays_from : j;
    if (scan.back_to_back && from > scan.start && key == 0) scan.paths.push_back(from);
    if (!scan.gathered) {
        if (key >= 0) check_key_header(scan.keys, t);
        if (scan.keys.all_seen() || empty || j + 1 - scan.start == limit) {
            scan.gathered = true;
            scan.bounds.message = scan.keys.all_seen();
            scan.bounds.end = j + 1;
        }
    }
    follow_relays(scan, j, t);
    // An empty line ends the block of every Path line before it.
    if (empty) scan.first_path = scan.paths.size();
    // The first Path line the block reaches whose own block is complete takes
    // the message; the Path lines behind it that its block reaches go on.
    auto reached = [&](std::size_t p) { return !scan.gathered || p < scan.bounds.end; };
    while (scan.first_path < scan.paths.size() && reached(scan.paths[scan.first_path]) &&
           complete_from(scan, scan.paths[scan.first_path])) {
        scan.start = scan.paths[scan.first_path++];
        scan.gathered = true;
        scan.bounds.message = true;
        scan.bounds.end = j + 1;
    }
    while (scan.first_path < scan.paths.size() && scan.paths[scan.first_path] + limit - 1 <= j)
        ++scan.first_path;
    if (scan.gathered &&
        (scan.first_path == scan.paths.size() || !reached(scan.paths[scan.first_path])))
        decide(scan);
    return scan.decided;
}

void end_block_scan(block_scan& scan) {
    if (scan.decided) return;
    if (!scan.gathered) {
        scan.bounds.message = false;
        scan.bounds.end = scan.shown;
    }
    decide(scan);
}

block_bounds find_block(const held_lines& lines, bool back_to_back, bool file_ended) {
    block_scan scan;
    start_block_scan(scan, back_to_back);
    for (std::size_t i = 0; i < line_count(lines) && !show_line(scan, held_line(lines, i)); ++i) {
    }
    if (!scan.decided) {
        if (!file_ended) {
            block_bounds more;
            more.needs_more = true;
            return more;
        }
        end_block_scan(scan);
    }
    return scan.bounds;
}

bool empty_line_frames_before(save_form form, std::string_view next_line) {
    return form == save_form::mailbox && is_delimiter(trimmed(next_line));
}

int key_count(const key_flags& keys) {
    return keys.from_seen + keys.date_seen + keys.newsgroups_seen + keys.subject_seen +
           keys.message_id_seen + keys.path_seen;
}

block_fate fate_of_block(save_form form, const key_flags& keys) {
    // Four of the six: an article with one or two headers missing, or a
    // mail's header (From, Date, Subject, Message-ID) in a mailbox of news.
    constexpr int article_keys = 4;
    // A Babyl message's framing says where it ends: one that is no message is
    // no body of another.
    if (form == save_form::babyl) return keys.all_seen() ? block_fate::body : block_fate::lost;
    if (form == save_form::undecided || keys.all_seen() || key_count(keys) < article_keys)
        return block_fate::body;
    return form == save_form::mailbox ? block_fate::lost : block_fate::merged;
}

std::vector<std::size_t> fold_points(std::string_view line, std::size_t most) {
    std::vector<std::size_t> points;
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    for (std::size_t from = 0; line.size() - from > most;) {
        std::size_t at = from + most;
        while (at > from + 1 && !(blank(line[at]) && !blank(line[at - 1]))) --at;
        if (at == from + 1) return {};
        points.push_back(at);
        from = at;
    }
    return points;
}

bool begins_babyl(std::string_view first_line) {
    return first_line.starts_with("BABYL OPTIONS:");
}

babyl_line babyl_kind(std::string_view trimmed_line) {
    if (trimmed_line == "\x1f") return babyl_line::end_mark;
    if (trimmed_line == "\x1f\f") return babyl_line::end_and_start;
    if (trimmed_line == form_feed_line) return babyl_line::page;
    if (trimmed_line == "*** EOOH ***") return babyl_line::eooh;
    return babyl_line::other;
}

bool original_header_first(std::string_view attribute_line) {
    return attribute_line.starts_with("1,");
}
