// The walk over a batch by its counts.
#include "groups/batch_counts.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/count_pairs.h"

namespace {

constexpr std::string_view marker_prefix = "#! rnews ";
// "#! rnews ", 18 digits and CR LF: a longer line is no marker.
constexpr std::size_t longest_marker = 9 + 18 + 2;

// The count of a marker line without its CR LF; -1 when it is none.
std::int64_t marker_count(std::string_view line) {
    if (!line.starts_with(marker_prefix)) return -1;
    std::string_view digits = line.substr(marker_prefix.size());
    if (digits.empty() || digits[0] == '0') return -1;
    std::int64_t n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return -1;
        n = n * 10 + (c - '0');
    }
    return n;
}

struct walk {
    bool in_message = false;
    std::string marker;       // the marker line read so far
    std::int64_t left = 0;    // bytes of the message still to come, LF form
    bool cr_held = false;     // a CR whose next byte decides how it counts
    bool line_ended = false;  // the last byte counted ended a line
    std::int64_t offset = 0;  // in the file as it stands
};

// Counts message bytes from `b`; gives the bytes used. Far from the message's
// end, a stretch of bytes counts as its length less its CR LF pairs, which
// spares a step for every line; near the end, and where a CR stands at the
// end of the stretch, the bytes are taken line by line.
std::size_t take_message(walk& w, std::string_view b) {
    constexpr std::int64_t stretch_least = 64;
    std::size_t i = 0;
    while (!w.cr_held && w.left >= stretch_least &&
           b.size() - i >= static_cast<std::size_t>(stretch_least)) {
        std::size_t span = static_cast<std::size_t>(
            std::min<std::int64_t>(w.left, static_cast<std::int64_t>(b.size() - i)));
        if (b[i + span - 1] == '\r') --span;  // its LF may lie behind the stretch
        std::size_t pairs = platform::count_pairs(b.data() + i, span, '\r', '\n');
        w.left -= static_cast<std::int64_t>(span - pairs);
        i += span;
        w.line_ended = b[i - 1] == '\n';
    }
    while (i < b.size() && w.left > 0) {
        if (w.cr_held) {
            w.cr_held = false;
            --w.left;
            w.line_ended = b[i] == '\n';
            if (w.line_ended) ++i;  // CR LF: one byte
            continue;
        }
        std::size_t span = static_cast<std::size_t>(
            std::min<std::int64_t>(w.left, static_cast<std::int64_t>(b.size() - i)));
        const void* cr = std::memchr(b.data() + i, '\r', span);
        std::size_t plain =
            cr ? static_cast<std::size_t>(static_cast<const char*>(cr) - (b.data() + i)) : span;
        if (plain > 0) {
            w.line_ended = b[i + plain - 1] == '\n';
            w.left -= static_cast<std::int64_t>(plain);
            i += plain;
        }
        if (cr && w.left > 0) {
            w.cr_held = true;
            ++i;
        }
    }
    return i;
}

// Reads marker bytes from `b`; gives the bytes used, or npos when the line is
// no marker.
std::size_t take_marker(walk& w, std::string_view b) {
    std::size_t end = b.find('\n');
    std::size_t n = end == std::string_view::npos ? b.size() : end + 1;
    w.marker.append(b.substr(0, n));
    if (w.marker.size() > longest_marker) return std::string_view::npos;
    if (end == std::string_view::npos) return n;
    std::string_view line = w.marker;
    if (!line.ends_with("\r\n")) return std::string_view::npos;
    w.left = marker_count(line.substr(0, line.size() - 2));
    if (w.left < 0) return std::string_view::npos;
    w.marker.clear();
    w.in_message = true;
    return n;
}

}  // namespace

bool batch_message_ends(line_file& f, std::vector<std::int64_t>& message_ends) {
    message_ends.clear();
    walk w;
    for (std::string_view b; !(b = read_bytes(f, line_file_block)).empty();) {
        // Reading by lines ends at a Ctrl-Z: the counts cannot be followed.
        if (std::memchr(b.data(), 26, b.size())) return false;
        while (!b.empty()) {
            std::size_t used = w.in_message ? take_message(w, b) : take_marker(w, b);
            if (used == std::string_view::npos) return false;
            w.offset += static_cast<std::int64_t>(used);
            b.remove_prefix(used);
            if (w.in_message && w.left == 0 && !w.cr_held) {
                if (!w.line_ended) return false;
                message_ends.push_back(w.offset);
                w.in_message = false;
            }
        }
    }
    return !failed(f) && !w.in_message && w.marker.empty() && !message_ends.empty();
}
