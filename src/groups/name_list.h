// Newsgroup names: the characters a name is made of, and the lists of known
// and recorded names. A list keeps its names in the order of appending (equal
// names allowed) and has an index, so a look-up is no walk over the list.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

// The 69 characters of newsgroup names: + - . / 0-9 = ? A-Z _ a-z.
constexpr bool is_group_char(unsigned char c) {
    return c == '+' || c == '-' || c == '.' || c == '/' || (c >= '0' && c <= '9') || c == '=' ||
           c == '?' || (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z');
}

struct name_list {
    std::vector<std::string> names;
    std::unordered_set<std::string> index;
};

void append_group_name(name_list& list, std::string_view name);
// True when an entry of the list equals the name exactly.
bool list_holds(const name_list& list, std::string_view name);

// The known newsgroups of the active file and those recorded during the run.
struct group_lists {
    name_list active_groups;
    name_list new_groups;
};
