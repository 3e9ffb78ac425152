// bounded_text: a text of at most a fixed number of single-byte characters,
// held in place with no allocation. Assigning and joining keep as many of the
// first characters as fit; comparison is byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

template <std::size_t Capacity>
struct bounded_text {
    static constexpr std::size_t capacity = Capacity;
    using length_type = std::conditional_t<(Capacity <= 255), unsigned char, std::uint16_t>;
    static_assert(Capacity <= 65535);

    length_type length = 0;
    char data[capacity];

    bounded_text() = default;
    bounded_text(std::string_view text) { assign(text); }
    // Only the characters in use are copied: most texts are far shorter than
    // their room, and header lines are copied for every message.
    bounded_text(const bounded_text& other) : length(other.length) {
        std::memcpy(data, other.data, length);
    }
    bounded_text& operator=(const bounded_text& other) {
        length = other.length;
        std::memmove(data, other.data, length);
        return *this;
    }

    void assign(std::string_view text) {
        length = static_cast<length_type>(text.size() < capacity ? text.size() : capacity);
        // An empty view may hold no pointer at all, which memcpy must not get.
        if (length > 0) std::memcpy(data, text.data(), length);
    }
    void append(std::string_view text) {
        std::size_t room = capacity - length;
        std::size_t n = text.size() < room ? text.size() : room;
        if (n > 0) std::memcpy(data + length, text.data(), n);
        length = static_cast<length_type>(length + n);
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

    friend bool operator==(const bounded_text& a, const bounded_text& b) {
        return a.view() == b.view();
    }
};
