// Many generated news files through the real program: every converted file
// must be a batch whose counts are exact and whose messages are the input from
// its first header line on, trimmed and cut as documented; everything else
// must land in the logs. The expected result comes from a model written here,
// from the line rules up, without the program's code.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "e2e/batch_reader.h"
#include "e2e/harness.h"
#include "e2e/samples.h"

namespace {

using lines = std::vector<std::string>;
using e2e::crap_heading;
using e2e::cut_heading;

// ---- The model -------------------------------------------------------------

// FLIP.EXE -ub: every CR LF becomes LF.
std::string to_lf(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i)
        if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')) out += s[i];
    return out;
}

// The lines a reader by lines gets: CR (with an LF behind it) ends a line, a
// line keeps what e2e::kept_part gives, the first Ctrl-Z is the end of the file.
struct file_lines {
    lines all;
    lines whole;  // each line with all its characters
    bool bytes_behind_ctrl_z = false;
};

file_lines read_lines(const std::string& s) {
    file_lines out;
    std::size_t end = s.find('\x1a');
    if (end == std::string::npos) end = s.size();
    out.bytes_behind_ctrl_z = end + 1 < s.size();
    std::size_t p = 0;
    while (p < end) {
        std::size_t cr = p;
        while (cr < end && s[cr] != '\r') ++cr;
        out.whole.push_back(s.substr(p, cr - p));
        out.all.push_back(e2e::kept_part(out.whole.back()));
        p = cr;
        if (p < end) {
            ++p;
            if (p < end && s[p] == '\n') ++p;
        }
    }
    return out;
}

std::string trimmed(std::string line) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

// Key names and header names without their colon; a family name ends in a
// hyphen.
const std::string_view key_names[6] = {"path", "newsgroups", "from",
                                       "date", "subject",    "message-id"};
const std::string_view other_names[] = {
    "xref",     "expires",     "control",      "distribution", "keywords",  "summary",
    "approved", "comments",    "lines",        "mime-version", "nntp-",     "content-",
    "x-",       "in-reply-to", "organization", "references",   "followup-", "reply-",
    "return-",  "errors-",     "sender"};

// The characters before the first colon, in small letters, when none of them
// is a blank or a control character; empty otherwise.
std::string field_of(const std::string& line) {
    std::size_t colon = line.find(':');
    if (colon == std::string::npos) return {};
    std::string name;
    for (std::size_t i = 0; i < colon; ++i) {
        unsigned char c = static_cast<unsigned char>(line[i]);
        if (c <= ' ' || c == 0x7f) return {};
        name += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    }
    return name;
}

int key_of(const std::string& line) {
    std::string field = field_of(line);
    for (int k = 0; k < 6; ++k)
        if (!field.empty() && field == key_names[k]) return k;
    return -1;
}

bool header_line(const std::string& line) {
    if (key_of(line) >= 0) return true;
    std::string field = field_of(line);
    if (field.empty()) return false;
    for (std::string_view p : other_names)
        if (p.back() == '-' ? field.starts_with(p) : field == p) return true;
    return false;
}

// A line of four Ctrl-A bytes, as MMDF saves put around each article: in no
// message, and an empty line wherever one is looked for.
bool delimiter(const std::string& trimmed_line) {
    return trimmed_line == "\x01\x01\x01\x01";
}
bool empty_or_delimiter(const std::string& trimmed_line) {
    return trimmed_line.empty() || delimiter(trimmed_line);
}

constexpr std::size_t block_limit = 1000;

// A header block gathered from line `s`: up to the line that completes the six
// keys (complete), its first empty line, its 1,000th line or the end of the
// file.
struct gathered {
    bool complete = false;
    std::size_t end = 0;  // one past its last line
};

gathered gather(const lines& t, std::size_t s) {
    bool seen[6] = {};
    for (std::size_t j = s; j < t.size(); ++j) {
        int k = key_of(t[j]);
        if (k >= 0) seen[k] = true;
        if (seen[0] && seen[1] && seen[2] && seen[3] && seen[4] && seen[5]) return {true, j + 1};
        if ((j > s && empty_or_delimiter(t[j])) || j + 1 - s == block_limit) return {false, j + 1};
    }
    return {false, t.size()};
}

bool frames_article(const std::string& trimmed_line) {
    return delimiter(trimmed_line) || trimmed_line.starts_with("From ");
}

enum class form { undecided, plain, mailbox };
enum class opens { nothing, block, separator };

// What a line opens behind the line before it: in a mailbox save only a
// separator behind an empty line or a header line behind a delimiter; else
// also a header line behind an empty line, and a Path line anywhere.
opens what_opens(form f, const std::string& before, const std::string& line) {
    if (line.empty()) return opens::nothing;
    if (empty_or_delimiter(before) && line.starts_with("From ")) return opens::separator;
    if (f == form::mailbox)
        return delimiter(before) && header_line(line) ? opens::block : opens::nothing;
    if (key_of(line) == 0 || (empty_or_delimiter(before) && header_line(line))) return opens::block;
    return opens::nothing;
}

// Where the messages of the trimmed lines (from the first header line on)
// start, and which lines are in no message: separators before a message,
// delimiters, and in a mailbox save the empty line right before either or at
// the end of the file.
struct message_model {
    std::vector<std::size_t> starts;
    std::vector<bool> no_message;
    // What the run says of single articles, by the line it starts at.
    std::vector<std::pair<std::size_t, std::string>> notes;
    bool needs_look = false;
};

// "the Date header", "the Path and Subject headers": the keys not seen.
std::string missing_keys(const bool seen[6]) {
    static const char* names[6] = {"Path", "Newsgroups", "From", "Date", "Subject", "Message-ID"};
    std::vector<std::string> missing;
    for (int k = 0; k < 6; ++k)
        if (!seen[k]) missing.push_back(names[k]);
    std::string text = "the ";
    for (std::size_t i = 0; i < missing.size(); ++i)
        text += (i == 0 ? "" : i + 1 == missing.size() ? " and " : ", ") + missing[i];
    return text + (missing.size() == 1 ? " header" : " headers");
}

// One ID in angle brackets, with an "@" between two parts and no blank.
bool fit_message_id(const std::string& line) {
    std::string v = line.substr(line.find(':') + 1);
    while (!v.empty() && (v[0] == ' ' || v[0] == '\t')) v.erase(0, 1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.pop_back();
    if (v.size() < 5 || v[0] != '<' || v.back() != '>') return false;
    std::string in = v.substr(1, v.size() - 2);
    std::size_t at = in.find('@');
    return at != 0 && at != std::string::npos && at + 1 < in.size() &&
           in.find_first_of(" \t<>") == std::string::npos;
}

message_model model_messages(const lines& t, bool lead_in_frames) {
    message_model m;
    std::size_t n = t.size();
    m.no_message.assign(n, false);
    std::vector<bool> separator(n, false);
    std::vector<bool> lost(n, false);
    std::size_t lost_from = n;
    form f = form::undecided;
    std::size_t c = 0;  // a block starts here
    long sep = -1;      // the separator right before it, if any
    while (true) {
        // A block that reaches a Path line whose own block is complete is
        // given up there; the lines looked at are the message's.
        bool back_to_back = f != form::mailbox;
        std::size_t s = c, seen = 0;
        gathered g;
        for (;;) {
            g = gather(t, s);
            seen = std::max(seen, g.end);
            std::size_t taken = 0;
            for (std::size_t p = s + 1; back_to_back && taken == 0 && p < g.end; ++p) {
                if (key_of(t[p]) != 0) continue;
                gathered own = gather(t, p);
                seen = std::max(seen, own.end);
                if (own.complete) taken = p;
            }
            if (taken == 0) break;
            s = taken;
        }
        if (g.complete) {
            bool sep_taken = sep >= 0 && s == c;
            // An article that is no message ends where the next message
            // starts, at its separator.
            std::size_t to = sep_taken ? static_cast<std::size_t>(sep) : s;
            for (; lost_from < to; ++lost_from) lost[lost_from] = true;
            lost_from = n;
            if (sep_taken) separator[static_cast<std::size_t>(sep)] = true;
            if (f == form::undecided) {
                bool frames = s > c       ? frames_article(t[s - 1])
                              : sep_taken ? true
                              : c == 0    ? lead_in_frames
                                          : frames_article(t[c - 1]);
                f = frames ? form::mailbox : form::plain;
            }
            m.starts.push_back(s);
            // Its first Message-ID line, when news servers refuse it.
            for (std::size_t j = s; j < g.end; ++j)
                if (key_of(t[j]) == 5) {
                    if (!fit_message_id(t[j]))
                        m.notes.push_back({j,
                                           "its Message-ID is not of the form <...@...>, which "
                                           "news servers refuse."});
                    break;
                }
        } else if (f != form::undecided) {
            // A block of four key headers or more is taken for an article
            // with a header missing.
            bool seen[6] = {};
            for (std::size_t j = c; j < g.end; ++j)
                if (key_of(t[j]) >= 0) seen[key_of(t[j])] = true;
            if (std::count(seen, seen + 6, true) >= 4) {
                m.needs_look = true;
                std::size_t at = sep >= 0 ? static_cast<std::size_t>(sep) : c;
                if (f == form::mailbox) {
                    if (lost_from == n) lost_from = sep >= 0 && t[at - 1].empty() ? at - 1 : at;
                    m.notes.push_back({at, "an article without " + missing_keys(seen) +
                                               " is no message; its lines went to crapfile.nbx."});
                } else {
                    m.notes.push_back(
                        {at, "a header block without " + missing_keys(seen) +
                                 " is no message; it stays in the message before it."});
                }
            }
        }
        // The body behind: the next line that opens a block.
        std::size_t j = seen;
        sep = -1;
        bool found = false;
        while (j < n && !found) {
            opens o = what_opens(f, t[j - 1], t[j]);
            if (o == opens::block) {
                found = true;
            } else if (o == opens::separator && j + 1 < n) {
                if (header_line(t[j + 1])) {
                    sep = static_cast<long>(j);
                    ++j;
                    found = true;
                } else {
                    j += 2;  // the line behind a look-alike follows a line that is not empty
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
        return f == form::mailbox && !m.starts.empty() && j > m.starts[0] && !lost[j];
    };
    std::size_t ends = 0, empties = 0;
    for (std::size_t j = 1; j < n; ++j) {
        if (!in_message(j) || delimiter(t[j - 1])) continue;
        if (delimiter(t[j])) ++ends;
        if (t[j].empty() && j + 1 < n && delimiter(t[j + 1])) ++empties;
    }
    for (std::size_t j = 0; j < n; ++j) {
        bool after_first = !m.starts.empty() && j >= m.starts[0];
        bool own_last = in_message(j) && !delimiter(t[j - 1]) && empties < ends;
        bool framing = f == form::mailbox && after_first && t[j].empty() &&
                       (j + 1 == n || (delimiter(t[j + 1]) && !own_last) || separator[j + 1]);
        m.no_message[j] = separator[j] || delimiter(t[j]) || framing || lost[j];
    }
    return m;
}

// A message's header line longer than 998 characters is folded before blanks
// that follow a character that is none, each piece as long as it may be; a
// line longer than 32 KiB, and one with a piece that has no such blank, are
// cut like any other. The pieces, or nothing.
lines folded(const std::string& whole) {
    std::string t = trimmed(whole);
    if (whole.size() > 32 * 1024 || t.size() <= 998) return {};
    lines pieces;
    std::size_t from = 0;
    while (t.size() - from > 998) {
        std::size_t best = 0;
        for (std::size_t at = from + 1; at <= from + 998; ++at)
            if ((t[at] == ' ' || t[at] == '\t') && t[at - 1] != ' ' && t[at - 1] != '\t') best = at;
        if (best == 0) return {};
        pieces.push_back(t.substr(from, best - from));
        from = best;
    }
    pieces.push_back(t.substr(from));
    return pieces;
}

std::string lf_text(const lines& text) {
    std::string out;
    for (const std::string& l : text) out += l + "\n";
    return out;
}

struct expectation {
    bool converted = false;
    std::string content;  // the file after the run
    std::vector<lines> messages;
    // Trimmed lines from the first header line on, but for separators and
    // delimiters, and a folded line in its pieces.
    lines from_first_header;
    std::string crap, cut, console;
    bool needs_look = false;  // an article the run names asks for exit code 2
};

// A batch the run leaves alone with CR LF line ends is given LF line ends when
// its counts lead from marker to marker in that form: marker lines "#! rnews
// N" ended by CR LF, each followed by N bytes (a CR LF counted as one) that end
// a line.
bool counts_fit_lf_form(const std::string& b) {
    if (b.find('\x1a') != std::string::npos) return false;
    std::size_t p = 0;
    while (p < b.size()) {
        std::size_t eol = b.find("\r\n", p);
        if (eol == std::string::npos || eol - p > 9 + 18) return false;
        std::string digits = b.substr(p, eol - p);
        if (!digits.starts_with("#! rnews ")) return false;
        digits.erase(0, 9);
        if (digits.empty() || digits[0] == '0' ||
            digits.find_first_not_of("0123456789") != std::string::npos)
            return false;
        p = eol + 2;
        for (long long n = std::stoll(digits); n > 0; --n) {
            if (p >= b.size()) return false;
            p += b.compare(p, 2, "\r\n") == 0 ? 2 : 1;
        }
        if (b[p - 1] != '\n') return false;
    }
    return p > 0;
}

expectation expect_for(const std::string& name, const std::string& original) {
    expectation e;
    std::string crlf = e2e::flip_mb_form(original);
    // A file the run does not convert keeps its bytes: its original comes
    // back by a rename, whatever FLIP.EXE -mb made of it.
    e.content = original;
    file_lines f = read_lines(crlf);
    const lines& l = f.all;
    std::size_t n = l.size();
    e.console = "Processing " + name + ". ";
    std::string first = n ? l[0] : std::string();
    if (first.starts_with("#! rnews ")) {
        e.console += "Is rnews-batch, no convert. \n";
        if (crlf == original && counts_fit_lf_form(original)) e.content = to_lf(original);
        return e;
    }
    e.crap = crap_heading(name);
    e.cut = cut_heading(name);
    // Every line read is written somewhere, and logged whole as read when it
    // is cut: lead-in lines and the first line too.
    for (const std::string& line : f.whole)
        if (line.size() > 998) e.cut += line + "\n";
    std::size_t i = 0;
    while (i + 1 < n && !header_line(l[i])) e.crap += l[i++] + "\n";
    if (i + 1 >= n) {
        e.crap += first.empty() && n == 0 ? "\n" : l[i] + "\n";
        e.console += "The file does not seem to contain any USENET-news messages.\n\n";
        return e;
    }
    lines t;
    for (std::size_t j = i; j < n; ++j) t.push_back(trimmed(l[j]));
    if (f.bytes_behind_ctrl_z) {
        e.console += "The file contains data behind a Ctrl-Z. The file will not be converted. \n";
        return e;
    }
    bool lead_in_frames = i > 0 && frames_article(trimmed(l[i - 1]));
    message_model model = model_messages(t, lead_in_frames);
    if (model.starts.empty()) model.notes.clear();
    for (std::size_t k = 0; k < model.notes.size(); ++k)
        e.console += std::string(k ? "\n" : "") + name + ", line " +
                     std::to_string(i + model.notes[k].first + 1) + ": " + model.notes[k].second;
    e.needs_look = !model.starts.empty() && model.needs_look;
    e.console += model.notes.empty() ? "\n" : " \n";
    lines leading, logged, folds;
    bool header = false;  // in a message's header, up to its first empty line
    std::size_t raw_at = i;
    std::size_t next_start = 0;
    for (std::size_t j = 0; j < t.size(); ++j) {
        const std::string& raw = l[raw_at + j];
        if (model.no_message[j]) {
            logged.push_back(t[j]);
            header = false;
            continue;
        }
        e.from_first_header.push_back(t[j]);
        if (next_start < model.starts.size() && model.starts[next_start] == j) {
            ++next_start;
            e.messages.emplace_back();
            header = true;
        }
        if (header && !e.messages.empty()) {
            const std::string& whole = f.whole[raw_at + j];
            lines pieces = folded(whole);
            if (!pieces.empty()) {
                e.messages.back().insert(e.messages.back().end(), pieces.begin(), pieces.end());
                e.from_first_header.pop_back();
                e.from_first_header.insert(e.from_first_header.end(), pieces.begin(), pieces.end());
                std::string t_whole = trimmed(whole);
                folds.push_back("Folded at blanks into " + std::to_string(pieces.size()) +
                                " lines, not cut: the header line of " +
                                std::to_string(t_whole.size()) + " characters that begins \"" +
                                t_whole.substr(0, 40) + "\".\n");
                continue;
            }
        }
        if (t[j].empty()) header = false;
        // In a message, "-- " and a header whose value is only blanks keep
        // their blanks.
        bool colon_last = !t[j].empty() && t[j].find(':') == t[j].size() - 1;
        bool keep = !e.messages.empty() && (raw == "-- " || (header && colon_last));
        (e.messages.empty() ? leading : e.messages.back()).push_back(keep ? raw : t[j]);
    }
    if (e.messages.empty()) return e;
    e.converted = true;
    e.content.clear();
    for (const lines& m : e.messages)
        e.content += "#! rnews " + std::to_string(lf_text(m).size()) + "\n" + lf_text(m);
    for (const std::string& line : leading) e.crap += line + "\n";
    for (const std::string& line : logged) e.crap += line + "\n";
    // The folded lines are named at the end of the file's cut lines.
    for (const std::string& note : folds) e.cut += note;
    return e;
}

// ---- The generator ---------------------------------------------------------

struct rng {
    std::mt19937_64 g;
    explicit rng(std::uint64_t seed) : g(seed) {}
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(g() % n); }
    bool chance(int percent) { return below(100) < static_cast<std::size_t>(percent); }
    template <typename T>
    const T& pick(const std::vector<T>& v) {
        return v[below(v.size())];
    }
};

const std::vector<std::string> words = {
    "the", "news", "server", "alpha", "beta", "was",   "down", "again", "today", "patch",
    "fix", "for",  "rnews",  "batch", "line", "count", "of",   "bytes", "quite", "long",
    "and", "so",   "on",     "X-ray", "From", "Path:", "a",    "-",     "#!",    "ok"};

std::string text_line(rng& r, std::size_t max_words = 12) {
    std::string line;
    std::size_t count = 1 + r.below(max_words);
    for (std::size_t i = 0; i < count; ++i) line += (i ? " " : "") + r.pick(words);
    return line;
}

std::string long_line(rng& r) {
    static const std::size_t lengths[] = {255, 256, 700, 997, 998, 999, 1000, 1003, 1500, 4000};
    std::size_t n = lengths[r.below(10)];
    std::string line(n, 'x');
    for (std::size_t i = 0; i < n; ++i) line[i] = static_cast<char>('a' + r.below(26));
    // Spaces near the cut: trimmed before it, or logged with it.
    if (r.chance(40))
        for (std::size_t i = 993; i < std::min<std::size_t>(n, 1003); ++i) line[i] = ' ';
    // A UTF-8 sequence of two to four bytes near the cut, which is never
    // split.
    static const std::string sequences[] = {"\xc3\xa9", "\xe2\x82\xac", "\xf0\x9d\x84\x9e"};
    if (n > 1000 && r.chance(40)) line.replace(994 + r.below(5), 4, sequences[r.below(3)] + "yz");
    if (r.chance(30)) line.back() = ' ';
    return line;
}

lines header_block(rng& r, int serial, bool complete) {
    std::string id = std::to_string(serial);
    lines keys = {"Path: news.alpha!beta!user" + id,
                  "From: user" + id + "@alpha.example (User " + id + ")",
                  "Newsgroups: local.test,comp.misc",
                  "Subject: " + text_line(r, 6),
                  r.pick(std::vector<std::string>{"Message-ID: <", "Message-id: <", "Message-Id: <",
                                                  "message-id: <", "MESSAGE-ID:<"}) +
                      id + "@alpha.example>",
                  "Date: " + std::to_string(1 + r.below(28)) + " Jan 94 12:00:00 GMT"};
    std::shuffle(keys.begin(), keys.end(), r.g);
    if (!complete) {
        static const std::vector<std::string> broken = {"Message-ID <x@y>", "Path : a!b",
                                                        "News groups: local.test", "Date 3 Jan"};
        keys[r.below(keys.size())] = r.chance(50) ? r.pick(broken) : "Lines: 3";
    }
    static const std::vector<std::string> extras = {"Lines: 12",
                                                    "X-Keywords:                  ",
                                                    "Summary: ",
                                                    "Xref: alpha local.test:77",
                                                    "X-Newsreader: tin",
                                                    "Organization: None",
                                                    "Content-Type: text/plain",
                                                    "Reply-To: nobody",
                                                    "MIME-Version: 1.0",
                                                    "Sender: user"};
    lines block;
    for (const std::string& k : keys) {
        block.push_back(k);
        if (r.chance(15)) block.push_back(r.pick(extras));
        if (r.chance(5)) block.push_back("\tcontinued " + text_line(r, 3));
        if (r.chance(4)) block.push_back("References: " + long_line(r));
    }
    if (r.chance(4)) {
        // Push the last key up to or past the 1,000th line.
        std::string last = block.back();
        block.pop_back();
        while (block.size() < block_limit - 1 + r.below(3))
            block.push_back("X-Filler: " + text_line(r, 2));
        block.push_back(last);
    }
    for (std::string& line : block)
        if (r.chance(8)) line += std::string(1 + r.below(4), ' ');
    return block;
}

lines body(rng& r, int& serial) {
    lines out;
    std::size_t count = r.below(14);
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t kind = r.below(100);
        if (kind < 60)
            out.push_back(text_line(r));
        else if (kind < 72)
            out.push_back(r.chance(70) ? "" : "   ");
        else if (kind < 76)
            out.push_back(text_line(r) + (r.chance(50) ? "\t" : "  \t  "));
        else if (kind < 80)
            out.push_back(r.chance(50) ? "#! rnews" : "#! rnews 12   ");
        else if (kind < 85)
            out.push_back(long_line(r));
        else if (kind < 87)
            out.push_back("> From: " + text_line(r, 3));
        else if (kind < 89) {
            // A signature, or a look-alike of its delimiter or of a separator.
            out.push_back(r.pick<std::string>({"-- ", "-- ", "--  ", "--", ">From a b", ""}));
            out.push_back(r.chance(50) ? "From the desk of " + text_line(r, 2) : text_line(r, 3));
        } else if (kind < 94) {
            out.push_back("");
            static const std::vector<std::string> lookalikes = {
                "X-ray results are in.", "From: the desk of nobody", "Subject: see above",
                "Lines: none",           "\tPath: indented",         " Path: indented"};
            out.push_back(r.pick(lookalikes));
        } else {
            // A whole message quoted after an empty line.
            out.push_back("");
            lines quoted = header_block(r, ++serial, r.chance(70));
            out.insert(out.end(), quoted.begin(), quoted.end());
            out.push_back("");
        }
    }
    std::size_t trailing = r.below(4);
    for (std::size_t i = 0; i < trailing; ++i) out.push_back(r.chance(80) ? "" : "  ");
    // A header-like last line right before the next article, as written back
    // to back.
    if (r.chance(8)) {
        out.push_back("");
        out.push_back(r.pick<std::string>({"Date: tomorrow.", "Subject: next", "X-Note: end"}));
    }
    return out;
}

// One news file: lead-in lines, messages, and line ends of one kind or mixed.
std::string news_file(rng& r) {
    if (r.chance(1)) return std::string();
    lines all;
    if (r.chance(2)) all.push_back("#! rnews " + std::to_string(1 + r.below(999)));
    std::size_t lead = r.chance(40) ? r.below(4) : 0;
    static const std::vector<std::string> lead_ins = {"Saved articles",
                                                      "From user@alpha Tue Jan  4 12:00:00 1994",
                                                      "====================",
                                                      "",
                                                      "#! rnews",
                                                      "- cut here -",
                                                      "  indented note"};
    for (std::size_t i = 0; i < lead; ++i)
        all.push_back(r.chance(10) ? long_line(r) : r.pick(lead_ins));
    int serial = 0;
    std::size_t messages = r.chance(3) ? 0 : 1 + r.below(6);
    // As saved by hand, in mailbox form (a separator before each article, an
    // empty line between), or in MMDF form (four Ctrl-A bytes around each
    // article, perhaps a separator inside).
    std::size_t save = r.below(10);  // 0-5 plain, 6-7 mailbox, 8-9 MMDF
    const std::string mmdf = "\x01\x01\x01\x01";
    for (std::size_t m = 0; m < messages; ++m) {
        if (save >= 8) all.push_back(r.chance(90) ? mmdf : mmdf + "  ");
        if (save == 6 || save == 7 || (save == 9 && r.chance(80))) {
            if (save < 8 && m > 0 && !all.empty() && !all.back().empty() && r.chance(80))
                all.push_back("");
            all.push_back("From user" + std::to_string(serial + 1) +
                          "@alpha.example Tue Jan  4 12:00:00 1994" + (r.chance(10) ? "  " : ""));
        }
        lines block = header_block(r, ++serial, !r.chance(m == 0 ? 20 : 12));
        all.insert(all.end(), block.begin(), block.end());
        all.push_back(r.chance(85) ? "" : "   ");
        lines text = body(r, serial);
        all.insert(all.end(), text.begin(), text.end());
        if (save >= 8 && r.chance(95)) all.push_back(mmdf);
    }
    std::size_t style = r.below(10);  // 0-4 LF, 5-8 CR LF, 9 mixed
    std::string out;
    for (std::size_t i = 0; i < all.size(); ++i) {
        std::string end = style < 5   ? "\n"
                          : style < 9 ? "\r\n"
                                      : r.pick<std::string>({"\n", "\r\n", "\r"});
        bool last = i + 1 == all.size();
        out += all[i] + (last && r.chance(15) ? "" : end);
    }
    if (r.chance(3))
        out += "\x1a" + std::string("trailing bytes\n");
    else if (r.chance(8))
        out += "\x1a";
    return out;
}

// ---- The property ----------------------------------------------------------

void check_run(rng& r, int run, int files_per_run, int& converted_total) {
    e2e::temp_dir dir;
    std::vector<std::string> names, originals;
    for (int i = 0; i < files_per_run; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "n%02d-%03d.txt", run, i);
        names.push_back(name);
        originals.push_back(news_file(r));
        dir.write(name, originals.back());
    }
    e2e::options opts;
    opts.cwd = dir.path;
    opts.errors_on_output = true;  // the console's lines in their order
    e2e::result res = e2e::run_without_terminal({e2e::rnbatch_binary(), "-nc"}, opts);
    // A file with data behind a Ctrl-Z is left alone, and an article that
    // is no message asks for a look: exit code 2 tells them.
    bool left_alone = res.out.find("data behind a Ctrl-Z") != std::string::npos;

    std::string crap, cut, console;
    for (int i = 0; i < files_per_run; ++i) {
        const std::string& name = names[i];
        SCOPED_TRACE("file " + name + " of run " + std::to_string(run));
        expectation e = expect_for(name, originals[i]);
        left_alone = left_alone || e.needs_look;
        // A file left as it was keeps its lines, and the logs take none.
        if (e.converted) {
            crap += e.crap;
            cut += e.cut;
        }
        console += e.console;
        std::string got = dir.read(name);
        EXPECT_EQ(got, e.content);
        if (!e.converted) continue;
        ++converted_total;
        e2e::batch_split batch = e2e::split_batch(got);
        ASSERT_TRUE(batch.ok()) << batch.error;
        ASSERT_EQ(batch.messages.size(), e.messages.size());
        lines joined;
        for (std::size_t k = 0; k < batch.messages.size(); ++k) {
            lines got = e2e::lf_lines(batch.messages[k].text);
            EXPECT_EQ(got, e.messages[k]) << "message " << k + 1;
            joined.insert(joined.end(), got.begin(), got.end());
        }
        // Whatever the boundaries, the messages together are the trimmed
        // lines of the file's end, with nothing dropped or added but the
        // separators and delimiters.
        ASSERT_LE(joined.size(), e.from_first_header.size());
        for (std::string& line : joined) line = trimmed(line);
        EXPECT_TRUE(
            std::equal(joined.begin(), joined.end(), e.from_first_header.end() - joined.size()));
    }
    EXPECT_EQ(e2e::without_run_headings(dir.read("crapfile.nbx")), crap);
    EXPECT_EQ(e2e::without_run_headings(dir.read("cutlines.nbx")), cut);
    EXPECT_FALSE(dir.exists("temp.fil"));
    std::string out = e2e::lf_only(res.out);
    std::size_t from = out.find("Processing ");
    std::size_t to = out.find("Deleting <Carriage Return>s");
    ASSERT_NE(from, std::string::npos) << out;
    EXPECT_EQ(out.substr(from, to - from), console);
    EXPECT_EQ(res.exit_code, left_alone ? 2 : 0) << res.out << res.err;
}

}  // namespace

TEST(ConversionProperty, GeneratedFilesBecomeExactBatches) {
    rng r(19940104);
    int converted = 0;
    for (int run = 0; run < 25; ++run) {
        check_run(r, run, 16, converted);
        if (HasFatalFailure()) return;
    }
    // The generator must actually exercise the conversion.
    EXPECT_GT(converted, 200);
}
