// The rules of where a message starts, over the lines shown.
#include "batch/message_bounds.h"

#include "batch/header_lines.h"
#include "runtime/news_format.h"

namespace {

constexpr std::string_view separator_start = "From ";
constexpr std::string_view mmdf_delimiter = "\x01\x01\x01\x01";

// How a block gathered from one line ends.
struct gathered {
    bool complete = false;
    bool ran_out = false;  // the lines shown ended before the block did
    std::size_t end = 0;
};

gathered gather(const held_lines& lines, std::size_t from) {
    key_flags keys;
    gathered g;
    std::size_t count = line_count(lines);
    for (std::size_t i = from;; ++i) {
        if (i == count) {
            g.ran_out = true;
            g.end = i;
            return g;
        }
        std::string_view line = held_line(lines, i);
        check_key_header(keys, trimmed(line));
        g.end = i + 1;
        if (keys.all_seen()) {
            g.complete = true;
            return g;
        }
        if ((i > from && counts_as_empty(line)) ||
            g.end - from == static_cast<std::size_t>(header_block_limit))
            return g;
    }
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

line_opens what_opens(save_form form, const line_before& before, std::string_view line) {
    if (line.empty()) return line_opens::nothing;
    if (before.empty && line.starts_with(separator_start)) return line_opens::separator;
    key_flags ignored;
    if (form == save_form::mailbox)
        return before.delimiter && is_header_line(ignored, line) ? line_opens::block
                                                                 : line_opens::nothing;
    if (is_path_line(line) || (before.empty && is_header_line(ignored, line)))
        return line_opens::block;
    return line_opens::nothing;
}

bool opens_behind_separator(std::string_view line) {
    key_flags ignored;
    return is_header_line(ignored, line);
}

block_bounds find_block(const held_lines& lines, bool back_to_back, bool file_ended) {
    block_bounds b;
    for (std::size_t start = 0;;) {
        gathered g = gather(lines, start);
        if (g.ran_out && !file_ended) {
            b.needs_more = true;
            return b;
        }
        // A Path line the block reaches, which would start a message of its
        // own, takes the message from it; the lines before stay body.
        std::size_t taken_by = 0;
        for (std::size_t p = start + 1; back_to_back && taken_by == 0 && p < g.end; ++p) {
            if (!is_path_line(trimmed(held_line(lines, p)))) continue;
            gathered own = gather(lines, p);
            if (own.ran_out && !file_ended) {
                b.needs_more = true;
                return b;
            }
            if (own.complete) taken_by = p;
        }
        if (taken_by != 0) {
            start = taken_by;
            continue;
        }
        b.message = g.complete;
        b.start = start;
        b.end = g.end;
        return b;
    }
}

bool empty_line_frames_before(save_form form, std::string_view next_line) {
    return form == save_form::mailbox && is_delimiter(trimmed(next_line));
}
