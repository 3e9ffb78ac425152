// short_string: a text of 0 to 255 single-byte characters. Assigning and
// joining keep the first 255 characters; comparison is byte for byte.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

struct short_string {
    static constexpr std::size_t capacity = 255;

    unsigned char length = 0;
    char data[capacity];

    short_string() = default;
    short_string(std::string_view text) { assign(text); }
    // Only the characters in use are copied: most texts are far shorter than
    // the room for 255, and header lines are copied for every message.
    short_string(const short_string& other) : length(other.length) {
        std::memcpy(data, other.data, length);
    }
    short_string& operator=(const short_string& other) {
        length = other.length;
        std::memmove(data, other.data, length);
        return *this;
    }

    void assign(std::string_view text) {
        length = static_cast<unsigned char>(text.size() < capacity ? text.size() : capacity);
        // An empty view may hold no pointer at all, which memcpy must not get.
        if (length > 0) std::memcpy(data, text.data(), length);
    }
    void append(std::string_view text) {
        std::size_t room = capacity - length;
        std::size_t n = text.size() < room ? text.size() : room;
        if (n > 0) std::memcpy(data + length, text.data(), n);
        length = static_cast<unsigned char>(length + n);
    }
    // Gives false when the character did not fit.
    bool push_back(char c) {
        if (length == capacity) return false;
        data[length++] = c;
        return true;
    }

    std::string_view view() const { return std::string_view(data, length); }
    std::string str() const { return std::string(data, length); }
    std::size_t size() const { return length; }
    bool empty() const { return length == 0; }
    char operator[](std::size_t i) const { return data[i]; }
    bool starts_with(std::string_view prefix) const { return view().starts_with(prefix); }

    friend bool operator==(const short_string& a, const short_string& b) {
        return a.view() == b.view();
    }
};

inline short_string operator+(const short_string& a, std::string_view b) {
    short_string r = a;
    r.append(b);
    return r;
}

// The characters from position p (counted from 1), n of them: a p below 1
// counts as 1; past the end, or for n of 0 or less, the empty text.
inline short_string substring(const short_string& s, long p, long n) {
    if (p < 1) p = 1;
    if (n <= 0 || p > static_cast<long>(s.size())) return short_string();
    std::size_t start = static_cast<std::size_t>(p - 1);
    std::size_t count = static_cast<std::size_t>(n);
    return short_string(s.view().substr(start, count));
}

// A number in decimal digits, with a leading minus sign when negative.
inline std::string number_text(std::int64_t value) { return std::to_string(value); }
