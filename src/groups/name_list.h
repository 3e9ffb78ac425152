// Newsgroup names: the characters a name is made of, and the lists of known
// and recorded names. A list keeps its names in the order of appending (equal
// names allowed) and has an index, so a look-up is no walk over the list.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The 69 characters of newsgroup names: + - . / 0-9 = ? A-Z _ a-z. Looked
// up in a table: every byte of the active file and of each Newsgroups line
// is asked about.
inline constexpr std::array<bool, 256> group_chars = [] {
    std::array<bool, 256> table{};
    for (int c = 0; c < 256; ++c)
        table[c] = c == '+' || c == '-' || c == '.' || c == '/' || (c >= '0' && c <= '9') ||
                   c == '=' || c == '?' || (c >= 'A' && c <= 'Z') || c == '_' ||
                   (c >= 'a' && c <= 'z');
    return table;
}();
constexpr bool is_group_char(unsigned char c) {
    return group_chars[c];
}

// A slot of the index: where a name stands in the text, and part of its hash,
// so that a look-up compares the text of another name only rarely.
struct name_slot {
    std::size_t start_plus_one = 0;  // 0: the slot is free
    std::uint32_t length = 0;
    std::uint32_t tag = 0;  // the upper half of the name's hash
};

// The names stand one after another in one text, and the index is a table
// with open addressing over them: a look-up among 100,000 names reads one
// slot and one name, where a table of linked nodes reads three or four
// places scattered over the memory, and the list takes no allocation per name.
struct name_list {
    std::string text;
    std::vector<std::size_t> ends;  // where each name ends in the text
    // A power of two in size (or empty) up to 2^32, at most half of it in
    // use; equal names have one slot, that of the first.
    std::vector<name_slot> index;
    std::size_t indexed = 0;
};

// The hash the index is made with; a name looked up in several lists is
// hashed once.
std::uint64_t name_hash(std::string_view name);

// Gives false when no memory was left for the name; the list then may hold
// it or not, and must not be used further.
[[nodiscard]] bool append_group_name(name_list& list, std::string_view name);
// True when an entry of the list equals the name exactly.
bool list_holds(const name_list& list, std::string_view name);
bool list_holds(const name_list& list, std::string_view name, std::uint64_t hash);

inline std::size_t name_count(const name_list& list) {
    return list.ends.size();
}
// The i-th name appended, counted from 0.
inline std::string_view name_at(const name_list& list, std::size_t i) {
    std::size_t start = i == 0 ? 0 : list.ends[i - 1];
    return std::string_view(list.text).substr(start, list.ends[i] - start);
}

// The answers of recent look-ups in the active groups, each with its name, in
// a table small enough to stay in the processor's cache: saved news comes
// from a few groups, and a look-up among 100,000 names waits for memory
// twice. Emptied whenever the active groups have changed.
struct recent_name {
    bool used = false;
    bool known = false;
    std::uint8_t length = 0;
    char text[61] = {};
};
struct recent_names {
    std::vector<recent_name> entries;  // a power of two in size, or empty
    std::size_t active_count = 0;      // of the active groups they were taken from
};

// The known newsgroups of the active file and those recorded during the run.
struct group_lists {
    name_list active_groups;
    name_list new_groups;
    recent_names recent;
    // What the check of a batch's first header blocks, made while the batch
    // was written, would record: names known to the later blocks of the
    // same batch as if recorded, and the messages without a Newsgroups line.
    // They are recorded once the batch is known to stand as it was written.
    name_list held_groups;
    std::size_t held_warnings = 0;
};

// Makes the table of recent answers; false when no memory was left for it.
[[nodiscard]] bool make_recent_names(group_lists& lists);
// True when an entry of the active groups equals the name; the answer is
// kept among the recent ones, once they are made.
bool active_holds(group_lists& lists, std::string_view name, std::uint64_t hash);

constexpr std::string_view out_of_memory_message =
    "Not enough memory for the list of newsgroups. Program aborts.";
