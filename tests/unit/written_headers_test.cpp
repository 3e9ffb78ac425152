// The header blocks the rewrite keeps for the newsgroup pass: what each
// block holds, whatever pieces the batch arrives in, and when the blocks are
// given up so that the pass reads the file.
#include "batch/written_headers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "runtime/line_file.h"
#include "scratch.h"

namespace {

using scratch::crlf_lines;

// The messages of a batch as the second pass hands them on: the marker line
// of each (never taken), then its bytes in pieces of `piece` bytes.
written_headers keep_blocks(const std::vector<std::string>& messages, std::size_t piece) {
    written_headers h;
    start_written_headers(h);
    std::int64_t offset = 0;
    for (const std::string& message : messages) {
        end_written_message(h, offset);
        offset += 13;  // its marker line, "#! rnews NN" and CR LF
        begin_written_message(h, offset);
        for (std::size_t i = 0; i < message.size(); i += piece)
            take_written_bytes(h, std::string_view(message).substr(i, piece));
        offset += static_cast<std::int64_t>(message.size());
    }
    end_written_message(h, offset);
    return h;
}

std::vector<std::string> header_lines(int n) {
    std::vector<std::string> lines;
    for (int i = 1; i <= n; ++i) lines.push_back("X-Line: " + std::to_string(i));
    return lines;
}

struct block_case {
    const char* what;
    std::string message;
    std::string kept;
};

TEST(WrittenHeaders, EachBlockEndsWhereAReaderOfHeaderBlocksStops) {
    const std::string full = crlf_lines(header_lines(1000));
    const block_case cases[] = {
        {"an empty line", "Path: a\r\nNewsgroups: x\r\n\r\nbody\r\n\r\nmore\r\n",
         "Path: a\r\nNewsgroups: x\r\n\r\n"},
        {"a line of blanks and tabs", "Path: a\r\n \t \r\nNewsgroups: x\r\n\r\nbody\r\n",
         "Path: a\r\n \t \r\n"},
        {"a folded line is no blank one", "Newsgroups: x,\r\n\ty\r\n\r\nbody\r\n",
         "Newsgroups: x,\r\n\ty\r\n\r\n"},
        {"an empty first line", "\r\nbody\r\n", "\r\n"},
        {"1000 lines and no blank one", full + "X-Line: 1001\r\n\r\nbody\r\n", full},
        {"1000 lines, the last blank", crlf_lines(header_lines(999)) + "\r\nbody\r\n",
         crlf_lines(header_lines(999)) + "\r\n"},
        {"the message's end inside its header", "Path: a\r\nNewsgroups: x\r\n",
         "Path: a\r\nNewsgroups: x\r\n"},
    };
    for (const block_case& c : cases) {
        // Pieces of one byte part every CR from its LF; past 64 bytes, only
        // the whole message in one piece is tried besides.
        for (std::size_t piece = 1; piece <= c.message.size();
             piece = piece < 64 ? piece + 1 : std::max(piece + 1, c.message.size())) {
            SCOPED_TRACE(std::string(c.what) + ", pieces of " + std::to_string(piece));
            // A block between two others, so that neither neighbour runs into it.
            written_headers h = keep_blocks({"A: 1\r\n\r\nz\r\n", c.message, "B: 2\r\n"}, piece);
            ASSERT_FALSE(h.dropped);
            ASSERT_EQ(h.headers.size(), 3u);
            EXPECT_EQ(header_bytes(h, 0), "A: 1\r\n\r\n");
            EXPECT_EQ(header_bytes(h, 1), c.kept);
            EXPECT_EQ(header_bytes(h, 2), "B: 2\r\n");
            EXPECT_EQ(h.headers[1].message_size, static_cast<std::int64_t>(c.message.size()));
        }
    }
}

// Given up, the blocks leave the pass to read the file, and free their memory.
TEST(WrittenHeaders, GivenUpPastTheLimitsOrAtAMessageEndInsideALine) {
    std::string long_line(1400, 'x');
    std::string wide_block = crlf_lines(std::vector<std::string>(48, "X: " + long_line));
    ASSERT_GT(wide_block.size(), line_file_block);
    std::string block = crlf_lines(std::vector<std::string>(4, "X: " + long_line)) + "\r\nz\r\n";
    std::vector<std::string> past_limit(written_headers_limit / (block.size() - 3) + 1, block);
    const struct {
        const char* what;
        std::vector<std::string> messages;
    } cases[] = {
        {"a block wider than a line file's block", {"A: 1\r\n\r\n", wide_block + "\r\n"}},
        {"all blocks past the limit", past_limit},
        {"a message that ends inside a line", {"A: 1\r\nB: 2", "C: 3\r\n\r\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        written_headers h = keep_blocks(c.messages, line_file_block);
        EXPECT_TRUE(h.dropped);
        EXPECT_TRUE(h.headers.empty());
        EXPECT_EQ(h.bytes.capacity(), std::string().capacity());
    }
    // Under the limits the same messages are kept.
    past_limit.pop_back();
    EXPECT_FALSE(keep_blocks(past_limit, line_file_block).dropped);
}

}  // namespace
