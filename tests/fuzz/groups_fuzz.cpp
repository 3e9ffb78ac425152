// Fuzz target: the active file read into the list of known newsgroups, the
// Newsgroups scan over every line of the same input, and the check of the
// same lines as a message's header (its Newsgroups line in any letter case,
// its continuation lines, its 1,000-line limit). The first input byte
// picks the block size of the active file's line file; the rest is the file.
// The names read must be exactly the first run of name characters that
// reading by characters finds on each line; every scan must give the first
// name of its text and find a name exactly when one of its names is known.
// Lines whose names are all unknown have their first name recorded, as the
// newsgroup check does, so later lines can find them. A violation aborts.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "groups/active_file.h"
#include "groups/group_check.h"
#include "groups/name_list.h"
#include "runtime/console.h"
#include "runtime/line_file.h"

namespace {

constexpr unsigned char lf = 10;
constexpr unsigned char ctrl_z = 26;
constexpr std::size_t name_limit = 255;
constexpr std::size_t line_limit = 998;

[[noreturn]] void violation(const char* what) {
    std::fprintf(stderr, "groups_fuzz: %s\n", what);
    std::abort();
}

void expect(bool ok, const char* what) {
    if (!ok) violation(what);
}

std::string file_name;

void remove_file() {
    ::unlink(file_name.c_str());
}

const std::string& active_file_name() {
    if (!file_name.empty()) return file_name;
    for (const char* base : {"/dev/shm", "/tmp"}) {
        std::string pattern = std::string(base) + "/groups-fuzz-XXXXXX";
        int fd = ::mkstemp(pattern.data());
        if (fd >= 0) {
            ::close(fd);
            file_name = pattern;
            std::atexit(remove_file);
            return file_name;
        }
    }
    violation("no private file");
}

// The 69 characters of newsgroup names, written out independently.
bool name_char(unsigned char c) {
    static const std::string_view chars =
        "+-./0123456789=?ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz";
    return chars.find(static_cast<char>(c)) != std::string_view::npos;
}

// Reading by characters: a Ctrl-Z byte or the physical end is the end for
// at_end; read_char passes a Ctrl-Z byte and gives 26 at the physical end.
struct char_reader {
    std::string_view bytes;
    std::size_t p = 0;
    bool at_end() const { return p >= bytes.size() || bytes[p] == ctrl_z; }
    unsigned char read() { return p < bytes.size() ? bytes[p++] : ctrl_z; }
};

std::vector<std::string> documented_active_names(std::string_view bytes) {
    std::vector<std::string> names;
    char_reader r{bytes};
    while (!r.at_end()) {
        unsigned char c = r.read();
        while (!name_char(c) && !r.at_end()) c = r.read();
        std::string name;
        while (name_char(c)) {
            if (name.size() < name_limit) name += static_cast<char>(c);
            c = r.read();
        }
        if (!name.empty()) names.push_back(name);
        while (c != lf && !r.at_end()) c = r.read();
    }
    return names;
}

struct documented_scan {
    bool found = false;
    std::string first_name;
};

// The split with positions from 1, as the documented loop runs it.
documented_scan documented_split(std::string_view text, const std::set<std::string>& known) {
    documented_scan s;
    std::size_t length = text.size(), p = 0;
    auto at = [&](std::size_t pos) { return static_cast<unsigned char>(text[pos - 1]); };
    while (!s.found && p < length) {
        ++p;
        while (!name_char(at(p)) && p < length) ++p;
        std::string name;
        while (p <= length && name_char(at(p))) name += static_cast<char>(at(p++));
        // A recorded name keeps its first 255 characters.
        if (s.first_name.empty()) s.first_name = name.substr(0, name_limit);
        s.found = known.count(name) > 0;
    }
    return s;
}

bool only_name_chars(std::string_view name) {
    for (char c : name)
        if (!name_char(static_cast<unsigned char>(c))) return false;
    return true;
}

constexpr std::size_t block_sizes[4] = {1, 3, 128, line_file_block};
constexpr std::size_t header_limit = 1000;

// The input's lines (ended by LF) as a message's header read by its count:
// CR, Ctrl-Z and NUL bytes made blanks, each line kept to 900 characters.
std::vector<std::string> header_text(std::string_view bytes) {
    std::vector<std::string> lines;
    std::size_t p = 0;
    while (p < bytes.size() && lines.size() <= header_limit + 1) {
        std::size_t end = bytes.find('\n', p);
        if (end == std::string_view::npos) end = bytes.size();
        std::string line(bytes.substr(p, std::min<std::size_t>(end - p, 900)));
        for (char& c : line)
            if (c == '\r' || c == ctrl_z || c == '\0') c = ' ';
        lines.push_back(line);
        p = end + 1;
    }
    return lines;
}

bool blank_only(std::string_view line) {
    return line.find_first_not_of(" \t") == std::string_view::npos;
}

// The Newsgroups line is the first header line whose characters before its
// first colon are "newsgroups" in any letter case.
bool is_newsgroups_line(std::string_view line) {
    std::size_t colon = line.find(':');
    if (colon != 10) return false;
    std::string name;
    for (char c : line.substr(0, colon))
        name += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return name == "newsgroups";
}

std::string_view skip_blanks(std::string_view text) {
    while (!text.empty() && (text[0] == ' ' || text[0] == '\t')) text.remove_prefix(1);
    return text;
}

// The check of the header of a message read by its count: the header ends at
// its first blank line, at its 1,000th line or at the message's end; the
// first name of a Newsgroups line none of whose names (continuation lines
// included) is known is recorded.
void check_header(group_lists& lists, std::set<std::string>& known, std::string_view bytes) {
    std::vector<std::string> lines = header_text(bytes);
    std::string message;
    for (const std::string& line : lines) message += line + "\r\n";
    std::vector<std::string> block;
    for (const std::string& line : lines) {
        if (blank_only(line) || block.size() == header_limit) break;
        block.push_back(line);
    }
    std::size_t at = 0;
    while (at < block.size() && !is_newsgroups_line(block[at])) ++at;
    std::string recorded;
    bool record = false;
    if (at < block.size()) {
        documented_scan scan =
            documented_split(skip_blanks(std::string_view(block[at]).substr(11)), known);
        bool found = scan.found;
        for (std::size_t i = at + 1; !found && i < block.size(); ++i) {
            if (block[i][0] != ' ' && block[i][0] != '\t') break;
            found = documented_split(skip_blanks(block[i]), known).found;
        }
        record = !found;
        recorded = scan.first_name;
    }

    console con;
    std::string shown;
    con.output_sink = &shown;
    line_file reader;
    open_bytes(reader, message);
    header_lines held;
    std::size_t before = name_count(lists.new_groups);
    check_message_groups(con, reader, held, lists, "fuzz",
                         static_cast<std::int64_t>(message.size()));
    close_file(reader);
    expect(name_count(lists.new_groups) == before + (record ? 1 : 0),
           "the header check recorded another number of names");
    if (record) {
        expect(name_at(lists.new_groups, before) == recorded,
               "the header check recorded another name");
        known.insert(recorded);
    }
    expect((shown.find("Newsgroups:-line not found") != std::string::npos) == (at == block.size()),
           "the warning for a header without a Newsgroups line differs");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string& name = active_file_name();
    int fd = ::open(name.c_str(), O_WRONLY | O_TRUNC);
    expect(fd >= 0 && ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()),
           "cannot write the active file");
    ::close(fd);

    console con;
    group_lists lists;
    line_file active(block_sizes[data[0] & 3]);
    name_file(active, name);
    open_read(active);
    read_active_file(con, active, lists.active_groups);
    close_file(active);
    expect(make_recent_names(lists), "no memory");
    expect(!failed(active), "reading the active file failed");

    std::vector<std::string> wanted = documented_active_names(bytes);
    expect(name_count(lists.active_groups) == wanted.size(), "another number of active names");
    std::set<std::string> known;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        std::string got(name_at(lists.active_groups, i));
        expect(!got.empty() && got.size() <= name_limit && only_name_chars(got),
               "an active name that is no name");
        expect(got == wanted[i], "an active name other than the documented one");
        known.insert(got);
    }

    // Each line (ended by LF, as a header line would hold at most 998
    // characters) through the scan; unknown lines record their first name.
    std::size_t p = 0;
    while (p < bytes.size()) {
        std::size_t end = bytes.find('\n', p);
        if (end == std::string_view::npos) end = bytes.size();
        std::string_view text = bytes.substr(p, std::min(end - p, line_limit));
        p = end + 1;
        group_scan got = scan_group_names(lists, text);
        documented_scan want = documented_split(text, known);
        expect(got.first_name.size() <= name_limit && only_name_chars(got.first_name.view()),
               "a first name that is no name");
        expect(got.first_name.view() == want.first_name, "another first name");
        expect(got.found == want.found, "found differs from the documented look-up");
        if (!got.found) {
            expect(append_group_name(lists.new_groups, got.first_name.view()), "no memory");
            known.insert(got.first_name.str());
            expect(list_holds(lists.new_groups, got.first_name.view()), "a recorded name is lost");
        }
    }
    // The same input as the header of a message of a batch.
    check_header(lists, known, bytes);
    return 0;
}
