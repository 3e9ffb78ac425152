// The tables of key headers and header names, and the tests of a line's field
// name against them.
#include "batch/header_lines.h"

#include <array>
#include <bit>
#include <cstdint>

#include "runtime/field_name.h"

namespace {

struct header_name {
    // Without a colon: the whole field name. Ending in a hyphen: a family of
    // headers, whose field names begin so.
    std::string_view name;
    bool key_flags::*flag;  // null: a header that is no key
};

// The six key names come first.
constexpr header_name header_names[] = {
    {"Path", &key_flags::path_seen},
    {"Newsgroups", &key_flags::newsgroups_seen},
    {"From", &key_flags::from_seen},
    {"Date", &key_flags::date_seen},
    {"Subject", &key_flags::subject_seen},
    {"Message-ID", &key_flags::message_id_seen},
    {"Xref", nullptr},
    {"Expires", nullptr},
    {"Control", nullptr},
    {"Distribution", nullptr},
    {"Keywords", nullptr},
    {"Summary", nullptr},
    {"Approved", nullptr},
    {"Comments", nullptr},
    {"Lines", nullptr},
    {"MIME-Version", nullptr},
    {"NNTP-", nullptr},
    {"Content-", nullptr},
    {"X-", nullptr},
    {"In-Reply-To", nullptr},
    {"Organization", nullptr},
    {"References", nullptr},
    {"Followup-", nullptr},
    {"Reply-", nullptr},
    {"Return-", nullptr},
    {"Errors-", nullptr},
    {"Sender", nullptr},
    // Mail gateways put their Received lines first in an article's header.
    {"Received", nullptr},
};

constexpr int name_count = sizeof(header_names) / sizeof(header_names[0]);
static_assert(name_count <= 64);

// For each first byte, in either case, the names that begin with it, as bits
// by their place in the table: most lines begin with no name's first letter,
// and the others with that of one to four, so only those are compared.
constexpr std::array<std::uint64_t, 256> names_by_first_byte = [] {
    std::array<std::uint64_t, 256> table{};
    for (int i = 0; i < name_count; ++i) {
        char first = header_names[i].name[0];
        std::uint64_t bit = std::uint64_t{1} << i;
        table[static_cast<unsigned char>(first)] |= bit;
        table[static_cast<unsigned char>(lower_ascii(first))] |= bit;
    }
    return table;
}();

bool matches(const header_name& entry, std::string_view field) {
    std::string_view name = entry.name;
    if (name.back() == '-')
        return field.size() >= name.size() && same_letters(field.substr(0, name.size()), name);
    return same_letters(field, name);
}

// The first of the names in `candidates` that the line's field name matches,
// or -1.
int first_name(std::string_view line, std::uint64_t candidates) {
    if (candidates == 0) return -1;
    std::string_view field = field_name(line);
    if (field.empty()) return -1;
    for (; candidates != 0; candidates &= candidates - 1) {
        int i = std::countr_zero(candidates);
        if (matches(header_names[i], field)) return i;
    }
    return -1;
}

}  // namespace

int key_header_index(std::string_view line) {
    if (line.empty()) return -1;
    constexpr std::uint64_t key_names = (std::uint64_t{1} << key_header_count) - 1;
    return first_name(line, names_by_first_byte[static_cast<unsigned char>(line[0])] & key_names);
}

std::string_view key_header_name(int i) {
    return header_names[i].name;
}

bool key_flags::*key_header_flag(int i) {
    return header_names[i].flag;
}

void check_key_header(key_flags& flags, std::string_view line) {
    int i = key_header_index(line);
    if (i >= 0) flags.*header_names[i].flag = true;
}

bool is_header_line(key_flags& flags, std::string_view line) {
    if (line.empty()) return false;
    int i = first_name(line, names_by_first_byte[static_cast<unsigned char>(line[0])]);
    if (i < 0) return false;
    if (header_names[i].flag) flags.*header_names[i].flag = true;
    return true;
}

bool is_path_line(std::string_view line) {
    return has_field_name(line, "Path");
}

bool is_received_line(std::string_view line) {
    return has_field_name(line, "Received");
}
