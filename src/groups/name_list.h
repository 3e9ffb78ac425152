// Newsgroup names: the characters a name is made of, and the lists of known
// and recorded names. A list keeps its names in the order of appending (equal
// names allowed) and has an index, so a look-up is no walk over the list.
#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <unordered_set>

// The 69 characters of newsgroup names: + - . / 0-9 = ? A-Z _ a-z.
constexpr bool is_group_char(unsigned char c) {
    return c == '+' || c == '-' || c == '.' || c == '/' || (c >= '0' && c <= '9') || c == '=' ||
           c == '?' || (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z');
}

struct name_list {
    name_list() = default;
    // The index points into the names, so a copy would point into the original.
    name_list(const name_list&) = delete;
    name_list& operator=(const name_list&) = delete;
    name_list(name_list&&) = default;
    name_list& operator=(name_list&&) = default;

    // A deque never moves its elements when it grows, so the views of the
    // index stay valid and each name is held once.
    std::deque<std::string> names;
    std::unordered_set<std::string_view> index;
};

// Gives false when no memory was left for the name; the list then may hold
// it or not, and must not be used further.
[[nodiscard]] bool append_group_name(name_list& list, std::string_view name);
// True when an entry of the list equals the name exactly.
bool list_holds(const name_list& list, std::string_view name);

// The known newsgroups of the active file and those recorded during the run.
struct group_lists {
    name_list active_groups;
    name_list new_groups;
};

constexpr std::string_view out_of_memory_message =
    "Not enough memory for the list of newsgroups. Program aborts.";
