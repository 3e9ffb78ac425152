// Splitting an rnews batch by its own counts.
#include "e2e/batch_reader.h"

namespace e2e {

namespace {

// Walks the bytes from marker to marker and collects the messages up to the first fault.
// split_batch takes as many bytes as a marker counts, has check_lines look at them, and expects
// the next marker right behind them. The error text is also the stop: the loop runs only while it
// is empty.
constexpr const char* marker = "#! rnews ";

std::string at(std::size_t offset) {
    return " at byte " + std::to_string(offset);
}

// The count of a marker line: decimal digits, no sign, no leading zero, at
// least 1 (every message has at least one line).
bool parse_count(const std::string& digits, std::int64_t& count) {
    // At most 18 digits keep the count below 10^18, so the sum below cannot overflow std::int64_t.
    if (digits.empty() || digits.size() > 18 || digits[0] == '0') return false;
    count = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        count = count * 10 + (c - '0');
    }
    return true;
}

// Only two kinds of lines keep blanks at their end: the signature delimiter
// "-- ", and a header line of the message's header whose value is blanks.
bool may_end_in_space(const std::string& line, bool in_header) {
    if (line == "-- ") return true;
    // The first colon must also be the last character that is no blank: "Subject:  " passes with
    // both at 7, "Subject: a: " fails with 7 against 10.
    std::size_t end = line.find_last_not_of(' ');
    return in_header && end != std::string::npos && line.find(':') == end;
}

// Needs a text that ends in LF, which split_batch checks before the call: each find then meets an
// LF. The offset turns positions in the text into positions in the file.
std::string check_lines(const std::string& text, std::size_t offset) {
    std::size_t start = 0;
    bool in_header = true;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        std::string line = text.substr(start, end - start);
        std::size_t where = offset + start;
        if (line.find('\r') != std::string::npos) return "a CR in a line" + at(where);
        if (line.size() > 998)
            return "a line of " + std::to_string(line.size()) + " characters" + at(where);
        if (!line.empty() && line.back() == ' ' && !may_end_in_space(line, in_header))
            return "a line ending in a space" + at(where);
        if (line.empty()) in_header = false;
        start = end + 1;
    }
    return std::string();
}

}  // namespace

batch_split split_batch(const std::string& bytes) {
    batch_split out;
    std::size_t pos = 0;
    if (bytes.empty()) out.error = "an empty file is no batch";
    while (out.ok() && pos < bytes.size()) {
        std::size_t eol = bytes.find('\n', pos);
        if (eol == std::string::npos) {
            out.error = "a marker line without its LF" + at(pos);
            break;
        }
        std::string line = bytes.substr(pos, eol - pos);
        batch_message m;
        if (line.rfind(marker, 0) != 0 || !parse_count(line.substr(9), m.count)) {
            out.error = "expected a marker line, found \"" + line.substr(0, 60) + "\"" + at(pos);
            break;
        }
        std::size_t body = eol + 1;
        // Compared with the bytes left rather than added to body; body is at most the file's size,
        // so the difference cannot wrap.
        if (static_cast<std::uint64_t>(m.count) > bytes.size() - body) {
            out.error = "the count " + std::to_string(m.count) + " runs past the end of the file" +
                        at(pos) + " (" + std::to_string(bytes.size() - body) + " bytes left)";
            break;
        }
        m.text = bytes.substr(body, static_cast<std::size_t>(m.count));
        // back() needs a text that is not empty; parse_count refuses a count of 0.
        if (m.text.back() != '\n') {
            out.error = "the " + std::to_string(m.count) +
                        " bytes of a message do not end at a line end" + at(pos);
            break;
        }
        out.error = check_lines(m.text, body);
        // A marker "#! rnews 4" at byte 0 puts the body at 11 and the next marker at 15.
        pos = body + static_cast<std::size_t>(m.count);
        out.messages.push_back(std::move(m));
    }
    if (!out.ok()) out.error += " (message " + std::to_string(out.messages.size() + 1) + ")";
    return out;
}

std::vector<std::string> lf_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // A last line without LF is taken too, while a final LF adds no empty line.
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

}  // namespace e2e
