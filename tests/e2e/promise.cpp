// The promise checker: classifies every news file after a run and lists each
// breach, with its own reading of lines, header lines, batches and logs.
#include "e2e/promise.h"

#include "e2e/harness.h"

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>

namespace e2e {

namespace {

constexpr char cr = 13;
constexpr char lf = 10;
constexpr char ctrl_z = 26;
constexpr std::size_t line_limit = 998;
constexpr std::string_view work_file = "temp.fil";

std::optional<std::string> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string trimmed(std::string line) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

// The header names that can begin a message header, matched in any letter
// case against the line's characters before its first colon (none of them a
// blank or a control character); an entry ending in "-" stands for a family
// of names.
bool is_header(std::string_view line) {
    static const std::string_view names[] = {
        "path",     "newsgroups",  "from",         "date",         "subject",   "message-id",
        "xref",     "expires",     "control",      "distribution", "keywords",  "summary",
        "approved", "comments",    "lines",        "mime-version", "nntp-",     "content-",
        "x-",       "in-reply-to", "organization", "references",   "followup-", "reply-",
        "return-",  "errors-",     "sender"};
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    std::string field;
    for (char c : line.substr(0, colon)) {
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return false;
        field += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    for (std::string_view name : names)
        if (name.back() == '-' ? field.starts_with(name) : field == name) return true;
    return false;
}

// A line of four Ctrl-A bytes (MMDF saves), in no message.
bool is_delimiter(std::string_view trimmed_line) {
    return trimmed_line == "\x01\x01\x01\x01";
}

// The two kinds of lines a message keeps with their blanks: the signature
// delimiter, and a header whose value is only blanks.
bool keeps_blanks(std::string_view line) {
    if (line == "-- ") return true;
    std::size_t end = line.find_last_not_of(' ');
    return end != std::string_view::npos && line.find(':') == end;
}

// A text whose line ends are CR LF or LF, as lines; false when it holds a CR
// that ends no line (then it is no file the program wrote).
bool split_written_lines(const std::string& text, std::vector<std::string>& lines) {
    lines.clear();
    std::string line;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == cr) {
            if (i + 1 >= text.size() || text[i + 1] != lf) return false;
            continue;
        }
        if (c == lf) {
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty()) return false;  // every written line has its line end
    return true;
}

// A batch read by its own counts, in LF form; empty `error` when well formed.
struct counted_batch {
    std::string error;
    std::vector<std::string> lines;   // the messages' lines, in order
    std::vector<std::size_t> starts;  // index in `lines` of each message's first line
};

counted_batch read_counted(std::string_view b) {
    counted_batch batch;
    if (b.empty()) batch.error = "the file is empty";
    std::size_t p = 0;
    while (p < b.size() && batch.error.empty()) {
        std::size_t eol = b.find(lf, p);
        std::string_view marker = b.substr(p, eol == std::string_view::npos ? eol : eol - p);
        std::string_view digits = marker.substr(std::min<std::size_t>(9, marker.size()));
        bool digits_ok =
            !digits.empty() && digits.size() < 19 && digits[0] != '0' &&
            std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (eol == std::string_view::npos || !marker.starts_with("#! rnews ") || !digits_ok) {
            batch.error = "no marker \"#! rnews N\" at byte " + std::to_string(p);
            break;
        }
        std::size_t n = std::stoull(std::string(digits));
        p = eol + 1;
        if (n > b.size() - p) {
            batch.error = "the count " + std::to_string(n) + " at byte " + std::to_string(eol) +
                          " reaches past the end";
            break;
        }
        std::string_view message = b.substr(p, n);
        if (message.back() != lf) {
            batch.error = "the message at byte " + std::to_string(p) + " does not end a line";
            break;
        }
        batch.starts.push_back(batch.lines.size());
        for (std::size_t q = 0; q < message.size();) {
            std::size_t e = message.find(lf, q);
            std::string line(message.substr(q, e - q));
            if (line.size() > line_limit || line.find(cr) != std::string::npos ||
                (!line.empty() && line.back() == ' ' && !keeps_blanks(line))) {
                batch.error = "a line over 998 characters, with a CR or a trailing space at byte " +
                              std::to_string(p + q);
                break;
            }
            batch.lines.push_back(line);
            q = e + 1;
        }
        p += n;
    }
    return batch;
}

// The section of a log under the heading that names the file: the lines
// between the heading's empty line and the empty line of the next heading.
std::optional<std::vector<std::string>> log_section(const std::vector<std::string>& log,
                                                    const std::string& heading_start,
                                                    const std::string& heading) {
    for (std::size_t i = 0; i < log.size(); ++i) {
        if (log[i] != heading || i + 1 >= log.size() || !log[i + 1].empty()) continue;
        std::vector<std::string> section;
        for (std::size_t j = i + 2; j < log.size(); ++j) {
            if (j + 1 < log.size() && log[j].empty() && log[j + 1].starts_with(heading_start))
                break;
            section.push_back(log[j]);
        }
        return section;
    }
    return std::nullopt;
}

struct input_model {
    std::vector<std::string> raw;    // as read, untrimmed
    std::vector<std::string> whole;  // all of each line, as the log of cut lines holds it
    std::vector<std::string> lines;  // trimmed
    std::size_t first_header = 0;    // index of the first header line
    bool has_header = false;
};

input_model model_of(const std::string& bytes) {
    input_model m;
    m.whole = whole_lines(bytes);
    for (const std::string& w : m.whole) m.raw.push_back(kept_part(w));
    for (const std::string& r : m.raw) m.lines.push_back(trimmed(r));
    while (m.first_header < m.raw.size() && !is_header(m.raw[m.first_header])) ++m.first_header;
    m.has_header = m.first_header < m.raw.size();
    return m;
}

// temp.fil in the first pass's form for this input: its lines from the first
// header line on, with marker lines "#! rnews" put in.
bool work_file_holds(const input_model& m, const std::optional<std::string>& work) {
    if (!m.has_header || !work) return false;
    std::optional<std::string> content = work_file_lines(*work);
    std::vector<std::string> lines;
    if (!content || !split_written_lines(*content, lines)) return false;
    std::size_t next = m.first_header;
    for (const std::string& line : lines) {
        if (next < m.lines.size() &&
            (line == m.lines[next] || (line == m.raw[next] && keeps_blanks(line))))
            ++next;
        else if (line != "#! rnews")
            return false;
    }
    return next == m.lines.size();
}

struct logs {
    std::vector<std::string> crap, cut;
    bool crap_read = false, cut_read = false;
};

// A batch checked against its input; `detail` says what is wrong. Lines that
// the batch does not hold must be in the logs (`lost` otherwise).
bool batch_matches(const input_model& m, const std::string& name, std::string_view lf_bytes,
                   const logs& l, std::string& detail, std::string& lost) {
    counted_batch b = read_counted(lf_bytes);
    if (!b.error.empty()) {
        detail = b.error;
        return false;
    }
    if (!m.has_header || b.lines.size() > m.lines.size() - m.first_header) {
        detail = "the batch holds more lines than the input from its first header line on";
        return false;
    }
    // The batch is the input's last lines, but for separators (a "From "
    // line right before a message) and delimiters, which the log holds; a
    // line may keep its blanks where a message needs them.
    auto separator_at = [&](std::size_t j) {
        return j > m.first_header && m.lines[j].starts_with("From ") &&
               (m.lines[j - 1].empty() || is_delimiter(m.lines[j - 1]));
    };
    // In a mailbox save the empty line right before a separator or a
    // delimiter that the log holds, or last in the file, frames the article
    // and is logged too. Which form the file has, the alignment tells.
    auto align = [&](bool mailbox, std::vector<std::string>& logged, std::size_t& k,
                     std::string& why) {
        logged.clear();
        std::size_t i = b.lines.size();
        k = m.lines.size();
        bool before_logged = true;  // the line behind k - 1 is logged, or there is none
        for (; i > 0; --k) {
            if (k == m.first_header) {
                why = "the batch holds lines that the input does not";
                return false;
            }
            if (mailbox && before_logged && m.lines[k - 1].empty()) {
                logged.insert(logged.begin(), "");
                before_logged = false;
                continue;
            }
            const std::string& got = b.lines[i - 1];
            if (got == m.lines[k - 1] || (got == m.raw[k - 1] && keeps_blanks(got))) {
                --i;
                before_logged = false;
                continue;
            }
            bool message_start = std::find(b.starts.begin(), b.starts.end(), i) != b.starts.end();
            if (is_delimiter(m.lines[k - 1]) || (message_start && separator_at(k - 1))) {
                logged.insert(logged.begin(), m.lines[k - 1]);
                before_logged = true;
                continue;
            }
            why = "batch line " + std::to_string(i) + " is \"" + got + "\", the input's line " +
                  std::to_string(k) + " is \"" + m.lines[k - 1] + "\"";
            return false;
        }
        return true;
    };
    std::vector<std::string> logged;
    std::size_t k = 0;
    if (!align(false, logged, k, detail) && !align(true, logged, k, detail)) return false;
    detail.clear();
    for (std::size_t s : b.starts) {
        if (!is_header(b.lines[s])) {
            detail = "a message that does not begin with a header line";
            return false;
        }
    }
    // The lines ahead of the batch are the lead-in lines (as read) and the
    // stretch ahead of the first message (trimmed), then the separators and
    // delimiters in their order; the cut lines are logged as read.
    std::vector<std::string> crap(m.raw.begin(), m.raw.begin() + m.first_header);
    std::vector<std::string> stretch_logged;
    for (std::size_t j = m.first_header; j < k; ++j)
        (is_delimiter(m.lines[j]) || (j + 1 == k && separator_at(j)) ? stretch_logged : crap)
            .push_back(m.lines[j]);
    crap.insert(crap.end(), stretch_logged.begin(), stretch_logged.end());
    crap.insert(crap.end(), logged.begin(), logged.end());
    std::vector<std::string> cut;
    for (std::size_t j = m.first_header + 1; j < m.raw.size(); ++j)
        if (m.whole[j].size() > line_limit) cut.push_back(m.whole[j]);
    auto crap_section = log_section(
        l.crap, "------------------- start of crap from ",
        "------------------- start of crap from " + shown_name(name) + " ------------------");
    auto cut_section = log_section(l.cut, "----------- start of lines cut to 998 characters from ",
                                   "----------- start of lines cut to 998 characters from " +
                                       shown_name(name) + " ----------");
    // A file that gave up no line has lost nothing, with a heading or without.
    if (!crap.empty() && (!crap_section || *crap_section != crap))
        lost += (crap_section ? "crapfile.nbx holds other lines" : "crapfile.nbx has no section") +
                std::string(" for its ") + std::to_string(crap.size()) + " lead-in lines";
    if (!cut.empty() && (!cut_section || *cut_section != cut))
        lost += (lost.empty() ? "" : "; ") +
                std::string(cut_section ? "cutlines.nbx holds other lines"
                                        : "cutlines.nbx has no section") +
                " for its " + std::to_string(cut.size()) + " cut lines";
    return true;
}

std::vector<std::string> lines_of(const std::map<std::string, std::string>& files,
                                  const std::string& name) {
    std::vector<std::string> lines;
    auto it = files.find(name);
    if (it != files.end()) split_written_lines(it->second, lines);
    return lines;
}

std::optional<std::string> lf_of_crlf(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == cr) {
            if (i + 1 >= bytes.size() || bytes[i + 1] != lf) return std::nullopt;
            continue;
        }
        if (bytes[i] == lf && (i == 0 || bytes[i - 1] != cr)) return std::nullopt;
        out += bytes[i];
    }
    return out;
}

}  // namespace

std::string missing_log_lines(const news_input& input,
                              const std::map<std::string, std::string>& files) {
    input_model m = model_of(input.bytes);
    if (!m.has_header) return std::string();
    std::vector<std::string> lead_in(m.raw.begin(), m.raw.begin() + m.first_header);
    std::vector<std::string> cut;
    for (std::size_t j = m.first_header + 1; j < m.raw.size(); ++j)
        if (m.whole[j].size() > line_limit) cut.push_back(m.whole[j]);
    auto crap = log_section(
        lines_of(files, "crapfile.nbx"), "------------------- start of crap from ",
        "------------------- start of crap from " + shown_name(input.name) + " ------------------");
    auto cut_section = log_section(lines_of(files, "cutlines.nbx"),
                                   "----------- start of lines cut to 998 characters from ",
                                   "----------- start of lines cut to 998 characters from " +
                                       shown_name(input.name) + " ----------");
    std::string missing;
    if (!lead_in.empty() && (!crap || crap->size() < lead_in.size() ||
                             !std::equal(lead_in.begin(), lead_in.end(), crap->begin())))
        missing = "crapfile.nbx lacks its " + std::to_string(lead_in.size()) + " lead-in lines";
    if (!cut.empty() && (!cut_section || *cut_section != cut))
        missing += (missing.empty() ? "" : "; ") + std::string("cutlines.nbx lacks its ") +
                   std::to_string(cut.size()) + " cut lines";
    return missing;
}

namespace {

// True when a line of the list, or one on a kept original, starts at `at`.
bool at_list_line(const std::string& work, std::size_t at) {
    for (const char* start : {"rnbatch changed ", "rnbatch kept ", "rnbatch left "})
        if (work.compare(at, std::string(start).size(), start) == 0) return true;
    return false;
}

// What keeps the next run from completing the rewrite of a file kept in
// temp.fil (`work`), or empty.
std::string work_record_fault(const std::string& name, unsigned long inode,
                              const std::string& work) {
    // The record line follows the list of the files FLIP.EXE changed and the
    // lines on the kept originals.
    std::size_t at = 0;
    while (at_list_line(work, at) && work.find("\r\n", at) != work.npos)
        at = work.find("\r\n", at) + 2;
    std::istringstream head(work.substr(at, work.find("\r\n", at) - at));
    std::string w1, w2, w3, w4, device, recorded_name;
    unsigned long recorded_inode = 0;
    std::size_t length = 0;
    head >> w1 >> w2 >> w3 >> w4 >> device >> recorded_inode >> length;
    std::getline(head, recorded_name);
    if (w1 + " " + w2 + " " + w3 + " " + w4 != "rnbatch work file of" ||
        recorded_name != " " + name)
        return "temp.fil does not name it";
    if (recorded_inode != inode) return "temp.fil names another inode";
    if (work.find("\x1arewrite ") == std::string::npos) return "temp.fil has no end record";
    return std::string();
}

// True when a kept line at the start of the work file names the file's
// original: "rnbatch kept DEVICE INODE LENGTH NAME" CR LF.
bool kept_in_records(const std::string& name, const std::string& work) {
    const std::string tail = " " + std::to_string(name.size()) + " " + name + "\r\n";
    for (std::size_t at = 0; at_list_line(work, at);) {
        std::size_t end = work.find("\r\n", at);
        if (end == std::string::npos) return false;
        std::string line = work.substr(at, end + 2 - at);
        if (line.starts_with("rnbatch kept ") && line.ends_with(tail)) return true;
        at = end + 2;
    }
    return false;
}

// True when the list at the start of the work file names the file: the next
// run gives it LF line ends again.
bool listed_for_the_way_back(const std::string& name, const std::string& work) {
    std::string line = "rnbatch changed " + std::to_string(name.size()) + " " + name + "\r\n";
    for (std::size_t at = 0; at_list_line(work, at);) {
        if (work.compare(at, line.size(), line) == 0) return true;
        std::size_t end = work.find("\r\n", at);
        if (end == std::string::npos) return false;
        at = end + 2;
    }
    return false;
}

}  // namespace

std::string power_cut_breach(const news_input& input,
                             const std::map<std::string, std::string>& files, unsigned long inode,
                             file_outcome& outcome) {
    auto original = files.find(input.name + ".rnbatch-original");
    if (original != files.end() && original->second == input.bytes &&
        files.count(std::string(work_file))) {
        outcome = file_outcome::original_kept;
        // The next run puts it back only when the records list it.
        if (!kept_in_records(input.name, files.at(std::string(work_file))))
            return input.name + " is kept under its second name, but temp.fil does not list it";
        return std::string();
    }
    promise_report report = check_promise({input}, files, "", run_end::killed);
    outcome = report.files.front().outcome;
    if (!report.held()) return report.violations.front();
    if (!report.log_losses.empty()) return report.log_losses.front();
    if (outcome == file_outcome::kept_in_work_file) {
        std::string fault = work_record_fault(input.name, inode, files.at(std::string(work_file)));
        if (!fault.empty()) return input.name + " is kept in temp.fil, but " + fault;
    }
    // A file FLIP.EXE gave CR LF line ends and that no batch counts tell
    // apart would keep them for good.
    if (outcome == file_outcome::as_it_was_crlf) {
        auto work = files.find(std::string(work_file));
        if (work == files.end() || !listed_for_the_way_back(input.name, work->second))
            return input.name + " has CR LF line ends, and temp.fil does not name it";
    }
    if (outcome != file_outcome::as_it_was && outcome != file_outcome::as_it_was_crlf) {
        std::string missing = missing_log_lines(input, files);
        if (!missing.empty())
            return input.name + " is " + outcome_name(outcome) + ", but " + missing;
    }
    return std::string();
}

const char* outcome_name(file_outcome outcome) {
    switch (outcome) {
        case file_outcome::as_it_was:
            return "as it was";
        case file_outcome::as_it_was_crlf:
            return "as it was, with CR LF line ends";
        case file_outcome::batch:
            return "a batch";
        case file_outcome::batch_crlf:
            return "a batch with CR LF line ends";
        case file_outcome::kept_in_work_file:
            return "kept in temp.fil";
        case file_outcome::original_kept:
            return "kept as it was under its second name";
        case file_outcome::broken:
            return "broken";
    }
    return "?";
}

std::vector<std::string> whole_lines(const std::string& input) {
    // FLIP.EXE leaves a file that holds a NUL byte alone.
    std::string text = input.find('\0') == std::string::npos ? flip_mb_form(input) : input;
    std::size_t end = std::min(text.find(ctrl_z), text.size());
    std::vector<std::string> lines;
    for (std::size_t p = 0; p < end;) {
        std::size_t stop = std::min(text.find(cr, p), end);
        lines.push_back(text.substr(p, stop - p));
        p = stop;
        if (p < end && ++p < end && text[p] == lf) ++p;
    }
    return lines;
}

std::string kept_part(const std::string& line) {
    if (line.size() <= line_limit) return line;
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(line[i]); };
    // The sequence that the first byte cut off belongs to begins at most
    // three bytes before it.
    std::size_t lead = line_limit;
    while (lead + 3 > line_limit && lead > 0 && (byte(lead) & 0xc0) == 0x80) --lead;
    std::size_t length = (byte(lead) & 0xe0) == 0xc0   ? 2
                         : (byte(lead) & 0xf0) == 0xe0 ? 3
                         : (byte(lead) & 0xf8) == 0xf0 ? 4
                                                       : 1;
    return line.substr(0, lead < line_limit && lead + length > line_limit ? lead : line_limit);
}

std::vector<std::string> lines_as_read(const std::string& input) {
    std::vector<std::string> lines;
    for (const std::string& line : whole_lines(input)) lines.push_back(kept_part(line));
    return lines;
}

std::optional<std::string> work_file_lines(const std::string& work) {
    // Ahead of the record line, the list of the files FLIP.EXE changed,
    // "rnbatch changed LENGTH NAME" CR LF each, and the lines on the kept
    // originals, "rnbatch kept" and "rnbatch left" with two and four numbers
    // ahead of the length.
    std::size_t p = 0;
    for (bool more = true; more;) {
        more = false;
        for (auto [start, numbers] : {std::pair<std::string_view, int>{"rnbatch changed ", 0},
                                      {"rnbatch kept ", 2},
                                      {"rnbatch left ", 4}}) {
            if (work.compare(p, start.size(), start) != 0) continue;
            std::size_t at = p + start.size();
            for (int n = 0; n < numbers; ++n) {
                at = work.find(' ', at);
                if (at == std::string::npos) return std::nullopt;
                ++at;
            }
            std::size_t blank = work.find(' ', at);
            if (blank == std::string::npos) return std::nullopt;
            p = blank + 1 + std::stoull(work.substr(at, blank - at)) + 2;
            more = true;
            break;
        }
    }
    constexpr std::string_view start = "rnbatch work file of ";
    if (work.compare(p, start.size(), start) != 0) return std::nullopt;
    // Three numbers, the last of them the name's length, each with a blank.
    p += start.size();
    std::size_t length = 0;
    for (int field = 0; field < 3; ++field) {
        std::size_t blank = work.find(' ', p);
        if (blank == std::string::npos || blank == p) return std::nullopt;
        if (field == 2) length = std::stoull(work.substr(p, blank - p));
        p = blank + 1;
    }
    p += length;
    if (work.compare(p, 2, "\r\n") != 0) return std::nullopt;
    p += 2;
    return work.substr(p, std::min(work.find(ctrl_z, p), work.size()) - p);
}

std::vector<std::string> stray_flip_files(const std::string& directory) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(directory.c_str())) {
        while (dirent* e = ::readdir(d)) {
            std::string name = e->d_name;
            if (name.find(".flip") != std::string::npos) names.push_back(name);
        }
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

int promise_report::count(file_outcome outcome) const {
    return static_cast<int>(std::count_if(
        files.begin(), files.end(), [&](const file_verdict& v) { return v.outcome == outcome; }));
}

std::string promise_report::text() const {
    std::string t;
    for (const file_verdict& v : files)
        t += v.name + ": " + outcome_name(v.outcome) +
             (v.detail.empty() ? "" : " (" + v.detail + ")") + "\n";
    for (const std::string& v : violations) t += "VIOLATION: " + v + "\n";
    for (const std::string& v : log_losses) t += "LOG LOSS: " + v + "\n";
    for (const std::string& v : left_unfinished) t += "UNFINISHED: " + v + "\n";
    return t;
}

promise_report check_promise(const std::vector<news_input>& inputs, const std::string& directory,
                             const std::string& console, run_end how) {
    std::map<std::string, std::string> files;
    std::vector<std::string> names = {std::string(work_file), "crapfile.nbx", "cutlines.nbx"};
    for (const news_input& input : inputs) names.push_back(input.name);
    for (const std::string& name : names)
        if (auto bytes = read_file(directory + "/" + name)) files[name] = *bytes;
    return check_promise(inputs, files, console, how);
}

promise_report check_promise(const std::vector<news_input>& inputs,
                             const std::map<std::string, std::string>& files,
                             const std::string& console, run_end how) {
    auto read_file = [&](const std::string& name) -> std::optional<std::string> {
        auto it = files.find(name);
        if (it == files.end()) return std::nullopt;
        return it->second;
    };
    promise_report report;
    std::optional<std::string> work = read_file(std::string(work_file));
    logs l;
    if (auto crap = read_file("crapfile.nbx")) l.crap_read = split_written_lines(*crap, l.crap);
    if (auto cut = read_file("cutlines.nbx")) l.cut_read = split_written_lines(*cut, l.cut);

    for (const news_input& input : inputs) {
        file_verdict v;
        v.name = input.name;
        std::optional<std::string> now = read_file(input.name);
        input_model m = model_of(input.bytes);
        std::string lost;
        if (!now) {
            v.detail = "the file is gone";
        } else if (*now == input.bytes) {
            v.outcome = file_outcome::as_it_was;
        } else if (*now == flip_mb_form(input.bytes)) {
            v.outcome = file_outcome::as_it_was_crlf;
        } else if (now->find(cr) == std::string::npos &&
                   batch_matches(m, input.name, *now, l, v.detail, lost)) {
            v.outcome = file_outcome::batch;
        } else if (auto lf_bytes = lf_of_crlf(*now);
                   lf_bytes && now->find(cr) != std::string::npos &&
                   batch_matches(m, input.name, *lf_bytes, l, v.detail, lost)) {
            v.outcome = file_outcome::batch_crlf;
        } else if (work_file_holds(m, work)) {
            v.outcome = file_outcome::kept_in_work_file;
            v.detail.clear();
        }
        // A log loss does no harm while temp.fil still holds the file's lines.
        if (!lost.empty() && !work_file_holds(m, work))
            report.log_losses.push_back(input.name + ": " + lost);

        bool said = console.find(std::string(work_file)) != std::string::npos &&
                    console.find(input.name) != std::string::npos;
        switch (v.outcome) {
            case file_outcome::broken:
                report.violations.push_back(input.name +
                                            " is neither as it was, nor a correct "
                                            "batch, nor kept in temp.fil: " +
                                            v.detail);
                break;
            case file_outcome::as_it_was_crlf:
            case file_outcome::batch_crlf:
                if (how == run_end::finished)
                    report.left_unfinished.push_back(input.name + " is " + outcome_name(v.outcome) +
                                                     " after a run that went to its end");
                break;
            case file_outcome::kept_in_work_file:
                if (how == run_end::finished || (how == run_end::stopped && !said))
                    report.violations.push_back(
                        input.name + " is kept only in temp.fil, and the console " +
                        (how == run_end::finished ? "showed a normal end" : "did not say so"));
                break;
            default:
                break;
        }
        report.files.push_back(v);
    }
    if (report.count(file_outcome::kept_in_work_file) > 1)
        report.violations.push_back("more than one file is kept only in temp.fil");
    return report;
}

}  // namespace e2e
