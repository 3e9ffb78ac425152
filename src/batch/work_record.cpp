// Writing and reading the record of the work file.
#include "batch/work_record.h"

#include <algorithm>
#include <charconv>
#include <utility>

namespace {

// The hex escape stops at the 'r', which is no hex digit, so the first byte is the Ctrl-Z that END
// points at.
constexpr std::string_view end_record_start = "\x1arewrite ";
// The longest end record whose last number is read first.
constexpr std::size_t tail_size = 64;

// Reads `count` bytes at `offset`; false when they are not all there.
bool read_at(int handle, std::int64_t offset, std::size_t count, std::string& bytes) {
    bytes.resize(count);
    std::size_t done = 0;
    // A read may bring fewer bytes than asked for, so the loop goes on from `done`. The end of the
    // file and a failed read both give n <= 0 and count as failure; a count of 0 succeeds without
    // reading.
    while (done < count) {
        int error = 0;
        long n = platform::read_bytes_at(handle, bytes.data() + done, count - done,
                                         offset + static_cast<std::int64_t>(done), error);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Takes a decimal number and the blank behind it (when `blank`).
template <typename number>
bool take_number(std::string_view& text, number& value, bool blank = true) {
    // from_chars skips no blanks, refuses a minus sign for an unsigned type and reports a number
    // too large for `value`. A number that fails leaves `text` as it was; one that lacks its blank
    // has already been taken off.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data()) return false;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    if (!blank) return true;
    if (text.empty() || text[0] != ' ') return false;
    text.remove_prefix(1);
    return true;
}

constexpr std::string_view list_line_start = "rnbatch changed ";
constexpr std::string_view kept_line_start = "rnbatch kept ";
constexpr std::string_view left_line_start = "rnbatch left ";

// A line "START DEVICE INODE NUMBER... LENGTH NAME" CR LF at `at`, with the
// device and inode only when `file`, and `count` signed numbers behind them:
// gives them and the name and moves `at` behind the line; false when no such
// line stands there.
bool parse_named_line(int handle, std::int64_t size, std::string_view start, bool file,
                      std::size_t count, std::int64_t& at, recorded_file& f) {
    std::string head;
    std::size_t most = start.size() + 21 * (count + 3);
    if (at >= size ||
        !read_at(handle, at, static_cast<std::size_t>(std::min<std::int64_t>(size - at, most)),
                 head))
        return false;
    std::string_view text = head;
    std::size_t length = 0;
    if (!text.starts_with(start)) return false;
    text.remove_prefix(start.size());
    if (file && (!take_number(text, f.device) || !take_number(text, f.inode))) return false;
    // A size or a time the run left is never below zero.
    std::int64_t* numbers[] = {&f.size, &f.modified_ns};
    for (std::size_t i = 0; i < count; ++i)
        if (!take_number(text, *numbers[i]) || *numbers[i] < 0) return false;
    if (!take_number(text, length) || length == 0 || length > 4096) return false;
    std::int64_t name_at = at + static_cast<std::int64_t>(head.size() - text.size());
    std::string rest;
    if (!read_at(handle, name_at, length + 2, rest) || !rest.ends_with("\r\n")) return false;
    f.name = rest.substr(0, length);
    at = name_at + static_cast<std::int64_t>(length) + 2;
    return true;
}

// The list, kept and left lines from the start; gives the offset behind them.
std::int64_t parse_list_lines(int handle, std::int64_t size, work_record& r) {
    std::int64_t at = 0;
    for (;;) {
        recorded_file f;
        if (parse_named_line(handle, size, list_line_start, false, 0, at, f))
            r.changed.push_back(f.name);
        else if (parse_named_line(handle, size, kept_line_start, true, 0, at, f))
            r.kept.push_back(f);
        else if (parse_named_line(handle, size, left_line_start, true, 2, at, f))
            r.left.push_back(f);
        else
            return at;
    }
}

// True when the bytes from `at` to the end are at most the start of one of
// this form's lines, with no line end: what a write cut short leaves.
bool ends_in_a_line_begun(int handle, std::int64_t size, std::int64_t at) {
    // Nothing behind the list lines: a file of list lines alone counts as begun, an empty file
    // does not.
    if (at == size) return at > 0;
    constexpr std::string_view start = "rnbatch ";
    std::string rest;
    if (size - at > 4096 || !read_at(handle, at, static_cast<std::size_t>(size - at), rest))
        return false;
    // Compares as many bytes as both have: a rest of "rnb" is tested against "rnb", a longer one
    // against the whole start that list and record lines share.
    std::size_t n = std::min(rest.size(), start.size());
    return rest.compare(0, n, start, 0, n) == 0 && rest.find("\r\n") == std::string::npos;
}

bool parse_record_line(int handle, std::int64_t size, std::int64_t at, work_record& r) {
    std::string head;
    // The start and three numbers of up to 20 digits, each with its blank.
    std::size_t most = work_record_start.size() + 3 * 21;
    if (!read_at(handle, at, static_cast<std::size_t>(std::min<std::int64_t>(size - at, most)),
                 head))
        return false;
    std::string_view text = head;
    if (!text.starts_with(work_record_start)) return false;
    text.remove_prefix(work_record_start.size());
    std::size_t length = 0;
    if (!take_number(text, r.device) || !take_number(text, r.inode) || !take_number(text, length))
        return false;
    std::int64_t name_at = at + static_cast<std::int64_t>(head.size() - text.size());
    std::string rest;
    if (length == 0 || length > 4096 || !read_at(handle, name_at, length + 2, rest) ||
        !rest.ends_with("\r\n"))
        return false;
    r.name = rest.substr(0, length);
    r.content_start = name_at + static_cast<std::int64_t>(length) + 2;
    return true;
}

bool parse_end_record(int handle, std::int64_t size, work_record& r) {
    std::string tail;
    std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(size, tail_size));
    if (!read_at(handle, size - static_cast<std::int64_t>(n), n, tail) || !tail.ends_with("\r\n"))
        return false;
    std::size_t blank = tail.rfind(' ', tail.size() - 3);
    if (blank == std::string::npos) return false;
    std::string_view last(tail.data() + blank + 1, tail.size() - blank - 3);
    if (!take_number(last, r.content_end, false) || !last.empty()) return false;
    if (r.content_end < r.content_start || r.content_end >= size) return false;
    std::string record;
    if (!read_at(handle, r.content_end, static_cast<std::size_t>(size - r.content_end), record))
        return false;
    std::string_view text = record;
    if (!text.starts_with(end_record_start)) return false;
    text.remove_prefix(end_record_start.size());
    std::size_t count = 0;
    // No count may claim more numbers than the bytes behind it hold: each
    // takes a digit and a blank at least, and a logged line two numbers.
    if (!take_number(text, r.size) || !take_number(text, r.modified_ns) ||
        !take_number(text, count) || count > text.size() / 2)
        return false;
    r.marker_like.resize(count);
    for (std::int64_t& offset : r.marker_like)
        if (!take_number(text, offset)) return false;
    if (!take_number(text, count) || count > text.size() / 4) return false;
    r.logged.resize(count);
    for (logged_line& line : r.logged)
        if (!take_number(text, line.offset) || !take_number(text, line.size)) return false;
    std::int64_t end = 0;
    return take_number(text, end, false) && end == r.content_end && text == "\r\n";
}

// The offset of the first Ctrl-Z from `from` up to `to`, or -1; -2 when the
// file cannot be read.
std::int64_t first_ctrl_z(int handle, std::int64_t from, std::int64_t to) {
    std::string block;
    for (std::int64_t at = from; at < to;) {
        std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(to - at, 1 << 16));
        if (!read_at(handle, at, n, block)) return -2;
        std::size_t z = block.find('\x1a');
        if (z != std::string::npos) return at + static_cast<std::int64_t>(z);
        at += static_cast<std::int64_t>(n);
    }
    return -1;
}

// Each offset inside the content, in order; the lines of no message apart.
bool numbers_fit(const work_record& r) {
    if (r.size < 0) return false;
    std::int64_t after = r.content_start;
    for (std::int64_t offset : r.marker_like) {
        if (offset < after || offset >= r.content_end) return false;
        after = offset + 1;
    }
    after = r.content_start;
    for (const logged_line& line : r.logged) {
        if (line.offset < after || line.size <= 0 || line.size > r.content_end - line.offset)
            return false;
        after = line.offset + line.size;
    }
    return true;
}

// The state of a work file whose record line was read: whole with an end
// record whose numbers fit, unfinished with no Ctrl-Z in its content but the
// start of an end record cut short at its very end; else foreign.
work_state content_state(int handle, std::int64_t size, work_record& r) {
    if (parse_end_record(handle, size, r))
        return numbers_fit(r) && first_ctrl_z(handle, r.content_start, r.content_end) == -1
                   ? work_state::whole
                   : work_state::foreign;
    std::int64_t z = first_ctrl_z(handle, r.content_start, size);
    if (z == -1) return work_state::unfinished;
    std::string rest;
    if (z < 0 || size - z > 1 << 20 ||
        !read_at(handle, z, static_cast<std::size_t>(size - z), rest))
        return work_state::foreign;
    return rest.find("\r\n") == std::string::npos ? work_state::unfinished : work_state::foreign;
}

// True when no name has two kept lines: the run gives a name one second
// name at a time.
bool kept_once(const work_record& r) {
    std::vector<std::string_view> names;
    names.reserve(r.kept.size());
    for (const recorded_file& f : r.kept) names.push_back(f.name);
    std::sort(names.begin(), names.end());
    return std::adjacent_find(names.begin(), names.end()) == names.end();
}

}  // namespace

std::string list_line(const std::string& changed_name) {
    return std::string(list_line_start) + std::to_string(changed_name.size()) + " " + changed_name +
           "\r\n";
}

std::string kept_line(const std::string& news_name, const platform::file_status& original) {
    return std::string(kept_line_start) + std::to_string(original.device) + " " +
           std::to_string(original.inode) + " " + std::to_string(news_name.size()) + " " +
           news_name + "\r\n";
}

std::string left_line(const std::string& news_name, const platform::file_status& left,
                      bool fixed_width) {
    auto number = [&](auto value) {
        std::string digits = std::to_string(value);
        if (fixed_width && digits.size() < 20) digits.insert(0, 20 - digits.size(), '0');
        return digits + " ";
    };
    return std::string(left_line_start) + number(left.device) + number(left.inode) +
           number(left.size) + number(left.modified_ns) + std::to_string(news_name.size()) + " " +
           news_name + "\r\n";
}

std::string record_line(const std::string& news_name, const platform::file_status& news) {
    return std::string(work_record_start) + std::to_string(news.device) + " " +
           std::to_string(news.inode) + " " + std::to_string(news_name.size()) + " " + news_name +
           "\r\n";
}

// The numbers go out in the order parse_end_record takes them. Size 100, time 5, no marker-like
// line, one logged line of 12 bytes at 60 and END 300 give "rewrite 100 5 0 1 60 12 300" behind
// the Ctrl-Z. `content_end` must be the offset at which this text is written, or the reader will
// not find it.
std::string end_record(const platform::file_status& news_before,
                       const std::vector<std::int64_t>& marker_like,
                       const std::deque<logged_line>& logged, std::int64_t content_end) {
    std::string text = std::string(end_record_start) + std::to_string(news_before.size) + " " +
                       std::to_string(news_before.modified_ns) + " " +
                       std::to_string(marker_like.size());
    for (std::int64_t offset : marker_like) text += " " + std::to_string(offset);
    text += " " + std::to_string(logged.size());
    for (const logged_line& line : logged)
        text += " " + std::to_string(line.offset) + " " + std::to_string(line.size);
    return text + " " + std::to_string(content_end) + "\r\n";
}

work_state read_work_record(const std::string& work_name, work_record& record) {
    int error = 0;
    int handle = platform::open_for_reading(work_name, error);
    if (handle < 0) return work_state::foreign;
    platform::file_status status;
    work_state state = work_state::foreign;
    if (platform::status_of_handle(handle, status, error)) {
        std::int64_t at = parse_list_lines(handle, status.size, record);
        if (!kept_once(record))
            state = work_state::foreign;
        else if (parse_record_line(handle, status.size, at, record))
            state = content_state(handle, status.size, record);
        else if (ends_in_a_line_begun(handle, status.size, at))
            state = work_state::unfinished;  // the list alone, or a line cut short
    }
    platform::close_handle(handle, error);
    return state;
}

bool read_work_list(const std::string& work_name, std::vector<std::string>& names,
                    std::vector<recorded_file>* left) {
    int error = 0;
    int handle = platform::open_for_reading(work_name, error);
    if (handle < 0) return false;
    platform::file_status status;
    work_record record;
    bool whole = platform::status_of_handle(handle, status, error) &&
                 parse_list_lines(handle, status.size, record) == status.size;
    platform::close_handle(handle, error);
    if (whole) names = record.changed;
    if (whole && left) *left = std::move(record.left);
    return whole;
}

const recorded_file* last_left(const work_record& record, const std::string& name) {
    for (auto it = record.left.rbegin(); it != record.left.rend(); ++it)
        if (it->name == name) return &*it;
    return nullptr;
}

const recorded_file* kept_entry(const work_record& record, const std::string& name) {
    for (const recorded_file& f : record.kept)
        if (f.name == name) return &f;
    return nullptr;
}

bool size_list_of(line_file& work, const work_record& r, size_list& sizes) {
    // The first node takes the lines ahead of the first marker, if there are any.
    sizes.nodes.assign(1, size_node{});
    std::int64_t offset = 0;
    std::string line;  // the start of the line at hand, as far as it is needed
    std::int64_t line_start = 0;
    bool first_marker = true;
    std::size_t next_like = 0;
    std::size_t next_logged = 0;
    auto line_ended = [&](std::int64_t length) {
        // A line of no message is in no count.
        if (next_logged < r.logged.size() && r.logged[next_logged].offset == line_start) {
            ++next_logged;
            return;
        }
        // Reading starts at offset 0 to keep offsets absolute, so list and record lines pass
        // through here as well; the test against `content_start` keeps them out of markers and
        // counts.
        bool marker = line == "#! rnews\r\n" && line_start >= r.content_start;
        if (marker && next_like < r.marker_like.size() && r.marker_like[next_like] == line_start) {
            ++next_like;
            // It is content after all and falls through to the count, with 9 for its 10 bytes.
            marker = false;
        }
        if (marker) {
            // The first marker reuses the first node unless lines ahead of it were counted. With
            // markers at 40 and 59 and a 9-byte line at 50, the first node gets offset 40 and
            // count 8, and a second node starts at 59.
            if (!first_marker || sizes.back().count > 0) sizes.nodes.push_back(size_node{});
            first_marker = false;
            sizes.back().marker_offset = line_start;
        } else if (line_start >= r.content_start) {
            sizes.back().count += length - 1;  // CR LF counts as one LF
        }
    };
    for (std::string_view b; offset < r.content_end &&
                             !(b = read_bytes(work, static_cast<std::size_t>(std::min<std::int64_t>(
                                                        r.content_end - offset, line_file_block))))
                                  .empty();) {
        while (!b.empty()) {
            std::size_t lf = b.find('\n');
            std::size_t n = lf == std::string_view::npos ? b.size() : lf + 1;
            // 16 bytes are enough to tell the 10-byte marker line from a longer one, even when a
            // line arrives in pieces.
            if (line.size() < 16) line.append(b.substr(0, std::min<std::size_t>(n, 16)));
            offset += static_cast<std::int64_t>(n);
            b.remove_prefix(n);
            // The line goes on in the next block; `line_start` stays, so its length will cover all
            // the pieces.
            if (lf == std::string_view::npos) continue;
            line_ended(offset - line_start);
            line.clear();
            line_start = offset;
        }
    }
    // Without a marker there is no message, so the list is left empty whatever was counted.
    if (first_marker) sizes.nodes.clear();
    // An early end of the file or a last line without its LF also gives false.
    return !failed(work) && offset == r.content_end && line.empty();
}
