// Header line recognition: prefix tests against fixed tables of header names.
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

// Sets the flag of the key header the line begins with, if any.
void check_key_header(key_flags& flags, std::string_view line);
// True for a line that can stand in a message header; sets the key flag of a
// line that begins with one of the key names.
bool is_header_line(key_flags& flags, std::string_view line);
