// The field name of a header line and its comparison with a name in any
// letter case: what both the conversion and the newsgroup check use to know
// a header by its name.
#pragma once

#include <cstddef>
#include <string_view>

// ASCII letters only: a field name of other bytes keeps them as they are.
constexpr char lower_ascii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr bool same_letters(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
    return true;
}

// The characters of a line before its first colon, when there is a colon and
// none of them is a blank or a control character; otherwise empty (no header
// line has an empty name).
constexpr std::string_view field_name(std::string_view line) {
    for (std::size_t i = 0; i < line.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(line[i]);
        if (c == ':') return line.substr(0, i);
        if (c <= ' ' || c == 0x7f) return {};
    }
    return {};
}

// True when the line's field name is `name`, in any letter case.
// `name` holds no colon, blank or control character.
constexpr bool has_field_name(std::string_view line, std::string_view name) {
    return !name.empty() && line.size() > name.size() && line[name.size()] == ':' &&
           same_letters(line.substr(0, name.size()), name);
}
