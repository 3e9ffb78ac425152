// Header line recognition: a line's field name against a fixed table of
// header names, in any letter case.
#pragma once

#include <string_view>

struct key_flags {
    bool from_seen = false;
    bool date_seen = false;
    bool newsgroups_seen = false;
    bool subject_seen = false;
    bool message_id_seen = false;
    bool path_seen = false;

    bool all_seen() const {
        return from_seen && date_seen && newsgroups_seen && subject_seen && message_id_seen &&
               path_seen;
    }
};

// Sets the flag of the key header whose field name the line has, if any.
void check_key_header(key_flags& flags, std::string_view line);
// The six key headers by their place in the table of header names: Path,
// Newsgroups, From, Date, Subject, Message-ID.
constexpr int key_header_count = 6;
// The place of the key header whose field name the line has, or -1.
int key_header_index(std::string_view line);
// The name and the flag of the key header at place i.
std::string_view key_header_name(int i);
bool key_flags::*key_header_flag(int i);
// True for a line that can stand in a message header: its field name is one
// of the table's names, or begins with one of its families (X-, Content-,
// ...); sets the key flag of a key header.
bool is_header_line(key_flags& flags, std::string_view line);
// True for a Path line, which every article a server serves begins with.
bool is_path_line(std::string_view line);
// True for a Received line, which mail gateways put ahead of an article's
// Path line.
bool is_received_line(std::string_view line);
