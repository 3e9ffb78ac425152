// The header blocks of a batch taken from the bytes the rewrite writes, as a
// reader of header blocks reads them: a CR ends a line, and an LF right behind
// it belongs to that line.
#include "batch/written_headers.h"

#include "platform/copy_until.h"
#include "runtime/line_file.h"
#include "runtime/news_format.h"

namespace {

// The whole blocks go to hand_over; the message at hand's bytes stay.
void hand_over_blocks(written_headers& h) {
    if (!h.hand_over || h.headers.empty() || !h.hand_over(h)) return;
    h.bytes.erase(0, h.start);
    h.start = 0;
    h.handed_over += h.headers.size();
    h.headers.clear();
}

// The block is read from memory through a line file's buffer.
void keep(written_headers& h, std::string_view bytes) {
    if (h.bytes.size() + bytes.size() > written_headers_limit) hand_over_blocks(h);
    if (h.bytes.size() + bytes.size() > written_headers_limit ||
        h.bytes.size() - h.start + bytes.size() > line_file_block) {
        give_up_written_headers(h);
        return;
    }
    // Room for the whole limit at once: grown by doubling, the text would
    // take up to twice the limit, and the old and the new copy together
    // three times it, while the system gives only the pages written.
    if (h.bytes.capacity() < written_headers_limit) h.bytes.reserve(written_headers_limit);
    h.bytes.append(bytes);
}

}  // namespace

void start_written_headers(written_headers& h) {
    h.bytes.clear();
    h.headers.clear();
    h.handed_over = 0;
    h.dropped = false;
    h.in_message = h.taking = false;
}

void give_up_written_headers(written_headers& h) {
    std::string().swap(h.bytes);
    std::vector<kept_header>().swap(h.headers);
    h.dropped = true;
    h.in_message = h.taking = false;
}

void begin_written_message(written_headers& h, std::int64_t offset) {
    if (h.dropped) return;
    h.in_message = h.taking = true;
    h.start = h.bytes.size();
    h.message_start = offset;
    h.lines = 0;
    h.line_blank = true;
    h.cr_held = false;
    h.block_ended = false;
}

void take_written_bytes(written_headers& h, std::string_view b) {
    if (!h.taking || b.empty()) return;
    std::size_t i = 0;
    if (h.cr_held) {
        h.cr_held = false;
        if (b[0] == '\n') i = 1;
        if (h.block_ended) {
            keep(h, b.substr(0, i));
            h.taking = false;
            return;
        }
    }
    while (i < b.size()) {
        // Header lines are short: a call of memchr for each costs more than
        // their bytes.
        std::size_t stop = i + platform::find_byte(b.data() + i, b.data() + b.size(), '\r');
        for (std::size_t j = i; h.line_blank && j < stop; ++j)
            h.line_blank = b[j] == ' ' || b[j] == '\t';
        if (stop == b.size()) {
            i = stop;
            break;
        }
        ++h.lines;
        h.block_ended = h.line_blank || h.lines == header_block_limit;
        h.line_blank = true;
        i = stop + 1;
        if (i == b.size()) {
            h.cr_held = true;
            break;
        }
        if (b[i] == '\n') ++i;
        if (h.block_ended) {
            keep(h, b.substr(0, i));
            h.taking = false;
            return;
        }
    }
    keep(h, b.substr(0, i));
}

void end_written_message(written_headers& h, std::int64_t offset) {
    if (!h.in_message) return;
    h.in_message = false;
    // A reader of the file would take the next marker's bytes into a line cut
    // here.
    bool inside_line =
        h.taking && h.bytes.size() > h.start && h.bytes.back() != '\n' && h.bytes.back() != '\r';
    if (inside_line) {
        give_up_written_headers(h);
        return;
    }
    h.taking = false;
    h.headers.push_back(kept_header{h.bytes.size(), offset - h.message_start});
}
