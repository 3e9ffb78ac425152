// Fuzz target: the conversion of one news file through the real code, as
// process_file runs it (first line, batch test, the look for NUL bytes,
// lead-in loop, convert_file), on a file in a private directory. The first
// input byte picks the block sizes
// of the line files, so line ends, cut lines and Ctrl-Z bytes also fall on
// block boundaries; the rest is the news file as the file loop reads it (after
// the first line-end conversion). Every run is checked against the documented
// outcome: the batch's counts, its messages against the input lines, the
// lead-in log, the cut log, and an unchanged file when nothing may be
// rewritten; the message ends the rewrite notes against those the
// newsgroup pass's walk over the batch finds; and the newsgroup check from the
// header blocks the rewrite kept against the check that reads the batch. A
// violation aborts, so the fuzzer keeps the input.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "batch/convert_file.h"
#include "batch/header_lines.h"
#include "groups/batch_counts.h"
#include "groups/name_list.h"
#include "run/newsgroup_pass.h"
#include "runtime/console.h"
#include "runtime/line_file.h"

namespace {

constexpr char cr = 13;
constexpr char lf = 10;
constexpr char ctrl_z = 26;
constexpr std::size_t line_limit = 998;

[[noreturn]] void violation(const char* what) {
    std::fprintf(stderr, "convert_fuzz: %s\n", what);
    std::abort();
}

void expect(bool ok, const char* what) {
    if (!ok) violation(what);
}

// --- The private directory and its files --------------------------------

std::string directory;

void remove_directory() {
    for (const char* name : {"news", "temp.fil", "crapfile.nbx", "cutlines.nbx"})
        ::unlink((directory + "/" + name).c_str());
    ::rmdir(directory.c_str());
}

const std::string& private_directory() {
    if (!directory.empty()) return directory;
    for (const char* base : {"/dev/shm", "/tmp"}) {
        std::string pattern = std::string(base) + "/convert-fuzz-XXXXXX";
        if (::mkdtemp(pattern.data())) {
            directory = pattern;
            std::atexit(remove_directory);
            return directory;
        }
    }
    violation("no private directory");
}

std::string path(const char* name) {
    return private_directory() + "/" + name;
}

void write_whole(const std::string& name, std::string_view bytes) {
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    expect(fd >= 0, "cannot create the input file");
    expect(::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()),
           "cannot write the input file");
    ::close(fd);
}

std::string read_whole(const std::string& name) {
    std::string bytes;
    int fd = ::open(name.c_str(), O_RDONLY);
    if (fd < 0) return bytes;
    char buffer[8192];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) bytes.append(buffer, n);
    ::close(fd);
    return bytes;
}

// --- What the documented line rules make of the input -------------------

struct input_line {
    std::string whole;    // all its characters
    std::string raw;      // as read: at most 998 characters, untrimmed
    std::string trimmed;  // without its trailing spaces
    // As a block's rules read it in all but mailbox saves: without a form
    // feed in front of a header line, which a print puts before an article.
    std::string opening;
    bool cut = false;          // longer than 998 characters
    bool cut_with_lf = false;  // cut, with an LF in it
};

bool continuation_byte(char c) {
    return (static_cast<unsigned char>(c) & 0xc0) == 0x80;
}

// What a line longer than the limit keeps: its first 998 characters, but for
// a UTF-8 sequence that begins among them and ends behind them.
std::string_view kept_of(std::string_view whole) {
    if (whole.size() <= line_limit) return whole;
    std::size_t start = line_limit;
    while (start > 0 && line_limit - start < 3 && continuation_byte(whole[start])) --start;
    unsigned char lead = static_cast<unsigned char>(whole[start]);
    std::size_t length = lead >= 0xf8   ? 1
                         : lead >= 0xf0 ? 4
                         : lead >= 0xe0 ? 3
                         : lead >= 0xc0 ? 2
                                        : 1;
    bool split =
        start < line_limit && !continuation_byte(whole[start]) && start + length > line_limit;
    return whole.substr(0, split ? start : line_limit);
}

// The lines as reading by lines gives them: CR (and an LF right behind it)
// ends a line, LF alone is a character, a Ctrl-Z byte ends the file, a line
// keeps what kept_of gives. `end` is where reading by lines stops.
std::vector<input_line> split_lines(std::string_view bytes, std::size_t& end) {
    end = bytes.find(ctrl_z);
    if (end == std::string_view::npos) end = bytes.size();
    std::vector<input_line> lines;
    std::size_t p = 0;
    while (p < end) {
        std::size_t stop = bytes.find(cr, p);
        if (stop == std::string_view::npos || stop > end) stop = end;
        input_line line;
        line.whole = std::string(bytes.substr(p, stop - p));
        line.raw = std::string(kept_of(line.whole));
        line.cut = line.whole.size() > line_limit;
        line.cut_with_lf = line.cut && line.whole.find(lf) != std::string::npos;
        line.trimmed = line.raw;
        while (!line.trimmed.empty() && line.trimmed.back() == ' ') line.trimmed.pop_back();
        line.opening = line.trimmed;
        key_flags ignored;
        if (line.trimmed.size() > 1 && line.trimmed[0] == '\f' &&
            is_header_line(ignored, line.trimmed.substr(1)))
            line.opening.erase(0, 1);
        lines.push_back(line);
        p = stop;
        if (p < end) {
            ++p;  // the CR
            if (p < end && bytes[p] == lf) ++p;
        }
    }
    return lines;
}

bool header_line(const std::string& line) {
    key_flags ignored;
    return is_header_line(ignored, line);
}

// An MMDF delimiter: in no message, and an empty line wherever one is looked
// for.
bool delimiter(const input_line& line) {
    return line.trimmed == "\x01\x01\x01\x01";
}
bool empty_or_delimiter(const input_line& line) {
    return line.trimmed.empty() || delimiter(line);
}

// A header block gathered from line s: up to the line that completes the six
// key headers (complete), its first empty line, its 1,000th line or the end
// of the file.
struct gathered {
    bool complete = false;
    std::size_t end = 0;  // one past its last line
};

const std::string& text_of(const input_line& line, bool back_to_back) {
    return back_to_back ? line.opening : line.trimmed;
}

gathered gather(const std::vector<input_line>& lines, std::size_t s, bool back_to_back) {
    key_flags keys;
    for (std::size_t j = s; j < lines.size(); ++j) {
        check_key_header(keys, text_of(lines[j], back_to_back));
        if (keys.all_seen()) return {true, j + 1};
        if ((j > s && empty_or_delimiter(lines[j])) ||
            j + 1 - s == static_cast<std::size_t>(header_block_limit))
            return {false, j + 1};
    }
    return {false, lines.size()};
}

// How many of the six key headers lines s up to `end` hold.
int key_headers(const std::vector<input_line>& lines, std::size_t s, std::size_t end) {
    key_flags keys;
    for (std::size_t j = s; j < end; ++j) check_key_header(keys, lines[j].trimmed);
    return keys.from_seen + keys.date_seen + keys.newsgroups_seen + keys.subject_seen +
           keys.message_id_seen + keys.path_seen;
}

// The first of the Received lines, with their continuation lines, right
// before the Path line p and not before s; p when there are none.
std::size_t relays_start(const std::vector<input_line>& lines, std::size_t s, std::size_t p) {
    std::size_t from = p;
    for (std::size_t j = p; j > s; --j) {
        const input_line& line = lines[j - 1];
        bool continuation = (line.trimmed.starts_with(' ') || line.trimmed.starts_with('\t')) &&
                            !empty_or_delimiter(line);
        if (is_received_line(line.opening))
            from = j - 1;
        else if (!continuation)
            break;
    }
    return from;
}

bool frames_article(const input_line& line) {
    return delimiter(line) || line.trimmed.starts_with("From ");
}

enum class save { undecided, plain, mailbox };
enum class opening { nothing, block, separator };

// What line j opens behind the line before it: in a mailbox save only a
// separator behind an empty line or a header line behind a delimiter; else
// also a header line behind an empty line, and a Path line anywhere.
opening opens_at(const std::vector<input_line>& lines, std::size_t j, save form) {
    const std::string& line = lines[j].trimmed;
    const input_line& before = lines[j - 1];
    if (line.empty()) return opening::nothing;
    if (empty_or_delimiter(before) && line.starts_with("From ")) return opening::separator;
    if (form == save::mailbox)
        return delimiter(before) && header_line(line) ? opening::block : opening::nothing;
    if (is_path_line(line) || is_received_line(line) ||
        (empty_or_delimiter(before) && header_line(line)))
        return opening::block;
    // A form feed alone, or in front of a header line, as a print puts them.
    if (line == "\f") return opening::separator;
    if (lines[j].opening != line) return opening::block;
    return opening::nothing;
}

// Where messages start among the lines from h on, and which lines are in no
// message: separators before a message, delimiters, in a mailbox save (one
// whose first message follows a separator or a delimiter) the empty line
// right before either or last in the file, and there an article whose header
// block is no message but holds four key headers, from its separator (and
// the empty line before it) up to the next message.
std::vector<std::size_t> message_starts(const std::vector<input_line>& lines, std::size_t h,
                                        std::vector<bool>& logged, std::vector<bool>& form_fed) {
    std::size_t n = lines.size();
    std::vector<std::size_t> starts;
    std::vector<bool> separator(n, false);
    std::vector<bool> lost(n, false);
    form_fed.assign(n, false);
    std::size_t lost_from = n;  // the lost article at hand starts here
    save form = save::undecided;
    std::size_t c = h;
    std::size_t sep = 0;  // 0: none (a separator never stands on line 0 here)
    for (;;) {
        bool back_to_back = form != save::mailbox;
        std::size_t s = c, seen = 0;
        gathered g;
        for (;;) {
            g = gather(lines, s, back_to_back);
            seen = std::max(seen, g.end);
            std::size_t taken = 0;
            for (std::size_t p = s + 1; back_to_back && taken == 0 && p < g.end; ++p) {
                if (!is_path_line(lines[p].opening)) continue;
                std::size_t from = relays_start(lines, s, p);
                if (from == s) continue;
                gathered own = gather(lines, from, back_to_back);
                seen = std::max(seen, own.end);
                if (own.complete) taken = from;
            }
            if (taken == 0) break;
            s = taken;
        }
        if (g.complete) {
            bool sep_taken = sep != 0 && s == c;
            // An article that is no message ends where the next message
            // starts, at its separator.
            for (; lost_from < (sep_taken ? sep : s); ++lost_from) lost[lost_from] = true;
            lost_from = n;
            if (sep_taken) separator[sep] = true;
            if (form == save::undecided) {
                bool frames = s > c ? frames_article(lines[s - 1])
                                    : sep_taken || (c > 0 && frames_article(lines[c - 1]));
                form = frames ? save::mailbox : save::plain;
            }
            starts.push_back(s);
            // A form feed in front of the message's first line frames it.
            if (back_to_back && lines[s].opening != lines[s].trimmed) form_fed[s] = true;
        } else if (form == save::mailbox && key_headers(lines, c, g.end) >= 4) {
            if (lost_from == n)
                lost_from = sep != 0 ? sep - (lines[sep - 1].trimmed.empty() ? 1 : 0) : c;
        }
        std::size_t j = seen;
        sep = 0;
        bool found = false;
        while (j < n && !found) {
            opening o = opens_at(lines, j, form);
            if (o == opening::block) {
                found = true;
            } else if (o == opening::separator && j + 1 < n) {
                if (header_line(lines[j + 1].trimmed)) {
                    sep = j++;
                    found = true;
                } else {
                    j += 2;  // behind a look-alike, the next line follows a line that is not empty
                }
            } else {
                ++j;
            }
        }
        if (!found) break;
        c = j;
    }
    for (; lost_from < n; ++lost_from) lost[lost_from] = true;
    // An article that ends at a delimiter ends behind a line that is none;
    // the empty line right before that delimiter frames only when every
    // such article has one.
    auto in_message = [&](std::size_t j) {
        return form == save::mailbox && !starts.empty() && j > starts[0] && !lost[j];
    };
    std::size_t ends = 0, empties = 0;
    for (std::size_t j = h + 1; j < n; ++j) {
        if (!in_message(j) || delimiter(lines[j - 1])) continue;
        if (delimiter(lines[j])) ++ends;
        if (lines[j].trimmed.empty() && j + 1 < n && delimiter(lines[j + 1])) ++empties;
    }
    logged.assign(n, false);
    for (std::size_t j = h; j < n; ++j) {
        bool own_last = in_message(j) && !delimiter(lines[j - 1]) && empties < ends;
        bool framing = form == save::mailbox && !starts.empty() && j >= starts[0] &&
                       lines[j].trimmed.empty() &&
                       (j + 1 == n || (delimiter(lines[j + 1]) && !own_last) || separator[j + 1]);
        logged[j] = separator[j] || delimiter(lines[j]) || framing || lost[j];
    }
    return starts;
}

// A message's header line longer than the limit is folded before blanks
// that follow a character that is none, each piece as long as it may be; a
// line kept whole only up to 32 KiB, and one with a piece that has no such
// blank, are cut like any other. The pieces, or nothing.
std::vector<std::string> folded(const input_line& line) {
    std::string t = line.whole;
    while (!t.empty() && t.back() == ' ') t.pop_back();
    if (line.whole.size() > 32 * 1024 || t.size() <= line_limit) return {};
    std::vector<std::string> pieces;
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    std::size_t from = 0;
    while (t.size() - from > line_limit) {
        std::size_t best = 0;
        for (std::size_t at = from + 1; at <= from + line_limit; ++at)
            if (blank(t[at]) && !blank(t[at - 1])) best = at;
        if (best == 0) return {};
        pieces.push_back(t.substr(from, best - from));
        from = best;
    }
    pieces.push_back(t.substr(from));
    return pieces;
}

enum class outcome { batch_already, no_message_lead_in, no_message, refused, rewritten };

struct expectation {
    outcome result = outcome::no_message;
    std::string news, crap, cut;  // file contents, CR LF line ends
};

void add_line(std::string& file, std::string_view text) {
    file.append(text);
    file += "\r\n";
}

// A Babyl save (its first line begins "BABYL OPTIONS:"): the options block up
// to its first Ctrl-_ line is framing; so is, at each message, the Ctrl-_ line
// (a Ctrl-L on it, or followed by a Ctrl-L line that is framing too), the
// attribute line, "*** EOOH ***" and, where the attribute line begins "1,",
// the header as shown behind it up to its empty line (an empty line right
// before "*** EOOH ***" too). A message ends at a Ctrl-_ line followed by a
// Ctrl-L line or the end, or at a Ctrl-_ Ctrl-L line. Its header (its
// original one, up to an empty line, a delimiter, its 1,000th line, its end
// or in a "1," message "*** EOOH ***") starts a message when it holds the six
// key headers; else every line of the message is framing. Delimiters are in
// no message.
std::vector<std::size_t> babyl_starts(const std::vector<input_line>& lines,
                                      std::vector<bool>& logged) {
    const std::size_t n = lines.size();
    logged.assign(n, false);
    std::vector<std::size_t> starts;
    auto is = [&](std::size_t j, std::string_view text) { return lines[j].trimmed == text; };
    auto ends_at = [&](std::size_t j) {
        return is(j, "\x1f\f") || (is(j, "\x1f") && (j + 1 == n || is(j + 1, "\f")));
    };
    auto open = [&](std::size_t j) { return j < n && !ends_at(j); };
    const std::string eooh = "*** EOOH ***";
    const std::size_t limit = static_cast<std::size_t>(header_block_limit);
    std::size_t j = 0;
    while (j < n && !is(j, "\x1f") && !is(j, "\x1f\f")) logged[j++] = true;
    while (j < n) {
        logged[j++] = true;
        if (j < n && is(j, "\f")) logged[j++] = true;
        if (j == n) break;
        const std::size_t attributes = j;
        const bool original_first = lines[j].trimmed.starts_with("1,");
        logged[j++] = true;
        if (!original_first && open(j) && is(j, eooh)) logged[j++] = true;
        const std::size_t header = j;
        while (open(j) && !empty_or_delimiter(lines[j]) && j - header < limit &&
               !(original_first && is(j, eooh)))
            ++j;
        bool message = key_headers(lines, header, j) == 6;
        if (original_first) {
            if (open(j) && lines[j].trimmed.empty() && j + 1 < n && is(j + 1, eooh))
                logged[j++] = true;
            if (open(j) && is(j, eooh)) {
                do logged[j++] = true;
                while (open(j) && !empty_or_delimiter(lines[j]));
            }
        }
        while (open(j)) ++j;
        for (std::size_t k = attributes; k < j; ++k)
            if (!message || delimiter(lines[k])) logged[k] = true;
        if (message) starts.push_back(header);
    }
    return starts;
}

// The documented outcome for the bytes.
expectation expected_outcome(std::string_view bytes) {
    expectation e;
    e.news = std::string(bytes);
    std::size_t end = 0;
    std::vector<input_line> lines = split_lines(bytes, end);
    if (lines.empty()) lines.push_back(input_line{});  // the first line is read anyway
    if (lines[0].raw.starts_with("#! rnews ")) {
        e.result = outcome::batch_already;
        return e;
    }
    // No byte of a binary file reaches the logs.
    if (bytes.find('\0') != std::string_view::npos) {
        e.result = outcome::refused;
        return e;
    }
    // A Babyl save's framing is the conversion's own, its first line too.
    const bool babyl = lines[0].raw.starts_with("BABYL OPTIONS:");
    std::size_t h = 0;
    while (!babyl && h + 1 < lines.size() && !header_line(lines[h].raw))
        add_line(e.crap, lines[h++].raw);
    if (h + 1 == lines.size()) {
        add_line(e.crap, lines[h].raw);
        e.result = outcome::no_message_lead_in;
        return e;
    }
    for (std::size_t j = h + 1; j < lines.size(); ++j)
        if (lines[j].cut) add_line(e.cut, lines[j].whole);

    std::vector<bool> logged, form_fed;
    std::vector<std::size_t> starts =
        babyl ? babyl_starts(lines, logged) : message_starts(lines, h, logged, form_fed);
    if (babyl) form_fed.assign(lines.size(), false);
    // A file with bytes behind a Ctrl-Z, or one whose cut would lose lines
    // with LF line ends, is never rewritten.
    bool lf_cut =
        std::any_of(lines.begin(), lines.end(), [](const input_line& l) { return l.cut_with_lf; });
    if (end + 1 < bytes.size() || lf_cut) {
        e.result = outcome::refused;
        return e;
    }
    if (starts.empty()) return e;
    e.result = outcome::rewritten;
    // The stretch ahead of the first message goes to the lead-in log, then
    // the separators, delimiters and framing empty lines in their order.
    for (std::size_t j = h; j < starts[0]; ++j)
        if (!logged[j]) add_line(e.crap, lines[j].trimmed);
    for (std::size_t j = h; j < lines.size(); ++j) {
        if (form_fed[j]) add_line(e.crap, "\f");
        if (logged[j]) add_line(e.crap, lines[j].trimmed);
    }
    e.news.clear();
    // The folded lines are named at the end of the file's cut lines.
    std::vector<std::string> notes;
    for (std::size_t m = 0; m < starts.size(); ++m) {
        std::size_t stop = m + 1 < starts.size() ? starts[m + 1] : lines.size();
        std::vector<std::string> text;
        bool header = true;  // up to the message's first empty line
        for (std::size_t j = starts[m]; j < stop; ++j) {
            if (logged[j]) {
                header = false;
                continue;
            }
            input_line l = lines[j];
            if (form_fed[j]) {
                l.raw.erase(0, 1);
                l.trimmed = l.opening;
            }
            if (header && l.cut) {
                std::vector<std::string> pieces = folded(l);
                if (!pieces.empty()) {
                    text.insert(text.end(), pieces.begin(), pieces.end());
                    std::string t = l.whole.substr(0, l.whole.find_last_not_of(' ') + 1);
                    notes.push_back("Folded at blanks into " + std::to_string(pieces.size()) +
                                    " lines, not cut: the header line of " +
                                    std::to_string(t.size()) + " characters that begins \"" +
                                    t.substr(0, 40) + "\".");
                    continue;
                }
            }
            if (l.trimmed.empty()) header = false;
            // "-- " and a header whose value is only blanks keep their blanks.
            bool colon_last = !l.trimmed.empty() && l.trimmed.find(':') == l.trimmed.size() - 1;
            text.push_back(l.raw == "-- " || (header && colon_last) ? l.raw : l.trimmed);
        }
        std::int64_t count = 0;
        for (const std::string& line : text) count += static_cast<std::int64_t>(line.size()) + 1;
        add_line(e.news, "#! rnews " + std::to_string(count));
        for (const std::string& line : text) add_line(e.news, line);
    }
    for (const std::string& note : notes) add_line(e.cut, note);
    return e;
}

// --- The batch read by its own counts ------------------------------------

// Reads the rewritten file (CR LF line ends, no CR inside a line) as a batch
// would be read after the final conversion to LF: a marker "#! rnews N", N
// bytes of lines, the next marker. Aborts on the first count that does not fit.
void check_counts(std::string_view news) {
    std::string lf_form;
    for (std::size_t i = 0; i < news.size(); ++i) {
        if (news[i] == cr) {
            expect(i + 1 < news.size() && news[i + 1] == lf, "a CR without LF in the batch");
            continue;
        }
        lf_form += news[i];
    }
    std::string_view b = lf_form;
    expect(!b.empty(), "the rewritten file is empty");
    std::size_t p = 0;
    while (p < b.size()) {
        std::size_t eol = b.find(lf, p);
        expect(eol != std::string_view::npos, "a marker without line end");
        std::string_view marker = b.substr(p, eol - p);
        expect(marker.starts_with("#! rnews "), "no marker where the count says one is");
        std::string_view digits = marker.substr(9);
        expect(!digits.empty() && digits.size() < 19 && digits[0] != '0', "a malformed count");
        std::uint64_t n = 0;
        for (char c : digits) {
            expect(c >= '0' && c <= '9', "a count with other characters");
            n = n * 10 + static_cast<std::uint64_t>(c - '0');
        }
        p = eol + 1;
        expect(n <= b.size() - p, "a count beyond the end of the file");
        expect(b[p + n - 1] == lf, "a message that does not end with a line end");
        std::string_view message = b.substr(p, n);
        std::size_t q = 0;
        while (q < message.size()) {
            std::size_t e = message.find(lf, q);
            // Lines of the batch keep LF bytes that stood inside a line, so a
            // message line may span several LF-ended pieces here.
            std::string_view piece = message.substr(q, e - q);
            expect(piece.size() <= line_limit, "a line over 998 characters");
            q = e + 1;
        }
        p += n;
    }
}

// --- One conversion as the file loop runs it ------------------------------

constexpr std::size_t block_sizes[8] = {1, 2, 3, 7, 128, 998, 999, line_file_block};
constexpr std::size_t log_block_sizes[4] = {1, 7, 128, line_file_block};

// The rewrite's notes of where its messages end, against the walk over the
// batch by its counts that the newsgroup pass would make in their place.
void check_message_ends(const std::vector<std::int64_t>& noted, std::int64_t noted_size) {
    line_file news;
    name_file(news, path("news"));
    open_read(news);
    std::vector<std::int64_t> walked;
    expect(batch_message_ends(news, walked), "the walk does not take the rewrite for a batch");
    close_file(news);
    expect(noted == walked, "the rewrite noted other message ends than the walk finds");
    expect(noted_size == walked.back(), "the rewrite noted another size of the batch");
}

// What the newsgroup check records and shows for the batch.
struct group_check_result {
    std::vector<std::string> names;
    std::string text;
};

group_check_result recorded(run_state& run, const std::string& text) {
    group_check_result r{{}, text};
    for (std::size_t i = 0; i < name_count(run.groups.new_groups); ++i)
        r.names.emplace_back(name_at(run.groups.new_groups, i));
    return r;
}

// The newsgroup pass's check of the batch from the header blocks the rewrite
// kept, against its check of the batch read from the file by the noted ends.
// One group is known, so that names are found as well as recorded.
void check_kept_headers(const std::vector<std::int64_t>& ends, const written_headers& blocks) {
    expect(!blocks.dropped && blocks.headers.size() == ends.size(),
           "the rewrite kept no header block for every message");
    group_check_result results[2];
    for (bool kept : {false, true}) {
        run_state run;
        expect(append_group_name(run.groups.active_groups, "local.test"), "no memory");
        std::string text;
        run.con.output_sink = &text;
        if (kept) {
            run.written.header_blocks = blocks;
            check_written_headers(run, "news");
        } else {
            name_file(run.files.current_file, path("news"));
            open_read(run.files.current_file);
            check_counted_messages(run, "news", ends);
            expect(!failed(run.files.current_file), "cannot read the batch");
            close_file(run.files.current_file);
        }
        results[kept] = recorded(run, text);
    }
    expect(results[0].names == results[1].names,
           "the kept header blocks record other newsgroups than the batch read");
    expect(results[0].text == results[1].text,
           "the kept header blocks show other text than the batch read");
}

outcome run_conversion(std::uint8_t control, std::vector<std::int64_t>& message_ends,
                       std::int64_t& batch_size, written_headers& header_blocks) {
    run_files f;
    f.current_file = line_file(block_sizes[control & 7]);
    f.work_file = line_file(block_sizes[(control >> 3) & 7]);
    f.crap_file = line_file(log_block_sizes[(control >> 6) & 3]);
    f.cut_file = line_file(log_block_sizes[(control >> 5) & 3]);
    conversion conv;
    conv.note_message_ends = true;
    console con;
    name_file(f.crap_file, path("crapfile.nbx"));
    name_file(f.cut_file, path("cutlines.nbx"));
    f.crap_file.no_follow = f.cut_file.no_follow = f.work_file.no_follow = true;
    open_write(f.crap_file);
    open_write(f.cut_file);
    name_file(f.current_file, path("news"));
    name_file(f.work_file, path("temp.fil"));
    open_read(f.current_file);
    expect(!failed(f.current_file), "cannot open the news file");
    read_line(f.current_file, f.current_line);
    outcome result;
    if (f.current_line.starts_with("#! rnews ")) {
        close_file(f.current_file);
        result = outcome::batch_already;
    } else if (file_holds_byte(f.current_file.name, '\0')) {
        close_file(f.current_file);
        result = outcome::refused;
    } else {
        open_write(f.work_file);
        start_size_list(conv.sizes);
        key_flags ignored;
        conv.babyl = begins_babyl(f.current_line.view());
        while (!conv.babyl && !at_end(f.current_file) &&
               !is_header_line(ignored, f.current_line.view())) {
            write_line(f.crap_file, f.current_line.view());
            conv.lead_in_end = describe(f.current_line.view());
            read_line(f.current_file, f.current_line);
        }
        conv.message_size = 0;
        if (at_end(f.current_file)) {
            write_line(f.crap_file, f.current_line.view());
            close_file(f.work_file);
            close_file(f.current_file);
            result = outcome::no_message_lead_in;
        } else {
            switch (convert_file(con, f, conv, "news")) {
                case conversion_result::no_message:
                    result = outcome::no_message;
                    break;
                case conversion_result::refused:
                case conversion_result::binary:
                    result = outcome::refused;
                    break;
                default:
                    result = outcome::rewritten;
                    message_ends = conv.written.message_ends;
                    batch_size = conv.written.status.size;
                    header_blocks = conv.written.header_blocks;
                    break;
            }
        }
        expect(
            f.current_file.state == file_state::closed && f.work_file.state == file_state::closed,
            "convert_file left a file open");
    }
    close_file(f.crap_file);
    close_file(f.cut_file);
    expect(!failed(f.crap_file) && !failed(f.cut_file) && !failed(f.work_file) &&
               !failed(f.current_file),
           "a file operation failed");
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    write_whole(path("news"), bytes);

    // The product's console messages go to standard output; keep them away
    // from the fuzzer's own output.
    std::fflush(stdout);
    int saved_out = ::dup(1);
    int null_out = ::open("/dev/null", O_WRONLY);
    ::dup2(null_out, 1);
    std::vector<std::int64_t> message_ends;
    std::int64_t batch_size = -1;
    written_headers header_blocks;
    outcome result = run_conversion(data[0], message_ends, batch_size, header_blocks);
    ::dup2(saved_out, 1);
    ::close(saved_out);
    ::close(null_out);

    expectation e = expected_outcome(bytes);
    std::string news = read_whole(path("news"));
    if (result != e.result) {
        std::fprintf(stderr, "convert_fuzz: outcome %d, documented %d\n", static_cast<int>(result),
                     static_cast<int>(e.result));
        violation("the conversion took another path than documented");
    }
    if (result == outcome::rewritten) {
        check_counts(news);
        check_message_ends(message_ends, batch_size);
        check_kept_headers(message_ends, header_blocks);
    }
    expect(news == e.news, "the news file differs from the documented result");
    expect(read_whole(path("crapfile.nbx")) == e.crap, "the lead-in log differs");
    expect(read_whole(path("cutlines.nbx")) == e.cut, "the cut log differs");
    return 0;
}
