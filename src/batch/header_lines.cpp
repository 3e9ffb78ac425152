// The tables of key headers and header names, and the prefix tests on them.
#include "batch/header_lines.h"

namespace {

struct header_name {
    std::string_view prefix;
    bool key_flags::*flag;  // null: a header that is no key
};

// The seven key names come first, in the order in which they are tried.
constexpr header_name header_names[] = {
    {"Path:", &key_flags::path_seen},
    {"Newsgroups:", &key_flags::newsgroups_seen},
    {"From:", &key_flags::from_seen},
    {"Date:", &key_flags::date_seen},
    {"Subject:", &key_flags::subject_seen},
    {"Message-ID", &key_flags::message_id_seen},
    {"Message-id", &key_flags::message_id_seen},
    {"Xref:", nullptr},
    {"Expires:", nullptr},
    {"Control:", nullptr},
    {"Distribution:", nullptr},
    {"Keywords:", nullptr},
    {"Summary:", nullptr},
    {"Approved:", nullptr},
    {"Comments:", nullptr},
    {"Lines:", nullptr},
    {"MIME-Version:", nullptr},
    {"MIME-version:", nullptr},
    {"Mime-Version:", nullptr},
    {"Mime-version:", nullptr},
    {"NNTP-", nullptr},
    {"Nntp-", nullptr},
    {"Content-", nullptr},
    {"X-", nullptr},
    {"In-reply-to:", nullptr},
    {"In-Reply-To:", nullptr},
    {"Organization:", nullptr},
    {"References:", nullptr},
    {"Followup-", nullptr},
    {"Reply-", nullptr},
    {"Return-", nullptr},
    {"Errors-", nullptr},
    {"Sender:", nullptr},
};

constexpr int key_name_count = 7;

// Most lines begin with no name's first letter: a look at that letter spares
// the comparison of the whole name.
bool begins_with(std::string_view line, std::string_view prefix) {
    return line[0] == prefix[0] && line.starts_with(prefix);
}

}  // namespace

void check_key_header(key_flags& flags, std::string_view line) {
    if (line.empty()) return;
    for (int i = 0; i < key_name_count; ++i) {
        if (begins_with(line, header_names[i].prefix)) {
            flags.*header_names[i].flag = true;
            return;
        }
    }
}

bool is_header_line(key_flags& flags, std::string_view line) {
    if (line.empty() || line[0] == '-' || line[0] == ' ') return false;
    for (const header_name& h : header_names) {
        if (begins_with(line, h.prefix)) {
            if (h.flag) flags.*h.flag = true;
            return true;
        }
    }
    return false;
}
