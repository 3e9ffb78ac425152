// The header block reader of the newsgroup pass: where a header ends, the
// warning for a header of 1,000 lines, and the end of the file inside a header.
#include "groups/header_block.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "scratch.h"
#include "unit/console_for_tests.h"

namespace {

const std::string warning =
    "Warning: Not enough space in str_arr[] for the whole message-header\r\n"
    "         in news.txt. Newsgroups:-line or Followup-To:-line\r\n"
    "         maybe lost.\r\n";

// Block sizes of the file buffer: the outcome must not depend on them.
const std::size_t block_sizes[] = {1, 2, 7, 128, line_file_block};

class HeaderBlock : public ::testing::Test {
protected:
    // A file of the lines, each ended by CR LF, then `tail`.
    void write_file(const std::vector<std::string>& lines, const std::string& tail = "") {
        scratch::write_file(path, scratch::crlf_lines(lines) + tail);
    }

    struct outcome {
        int count = 0;
        std::string shown;      // console text
        std::string next_line;  // the line read after the block
    };

    // In a death test the console's text must reach standard error: capture
    // false.
    outcome read_block(std::size_t block_size, bool capture = true) {
        line_file f(block_size);
        name_file(f, path);
        open_read(f);
        outcome o;
        if (capture) con.output_sink = &o.shown;
        o.count = read_header_block(con, f, str_arr, "news.txt");
        con.output_sink = nullptr;
        news_line next;
        read_line(f, next);
        o.next_line = next.str();
        close_file(f);
        return o;
    }

    static std::vector<std::string> numbered(int n) {
        std::vector<std::string> lines;
        for (int i = 1; i <= n; ++i) lines.push_back("X-Line: " + std::to_string(i));
        return lines;
    }

    scratch::directory dir{"rnbatch-header"};
    std::string path = dir.file("news.txt");
    console con;
    header_lines str_arr;
};

TEST_F(HeaderBlock, BlankLinesOfSpacesAndTabsEndIt) {
    for (const char* blank : {"", " ", "\t", " \t \t  "}) {
        write_file({"Path: a!b", "Newsgroups: x.y  \t", " continued", blank, "body"});
        for (std::size_t block : block_sizes) {
            outcome o = read_block(block);
            EXPECT_EQ(o.count, 3) << '"' << blank << '"' << block;
            EXPECT_EQ(o.shown, "");
            EXPECT_EQ(o.next_line, "body");
            // Stored as they stand: trailing blanks kept.
            EXPECT_EQ(held_line(str_arr, 1), "Newsgroups: x.y  \t");
            EXPECT_EQ(held_line(str_arr, 2), " continued");
        }
    }
}

// Lines of up to 998 characters are kept whole; a longer one is cut there.
TEST_F(HeaderBlock, LinesAreKeptUpTo998Characters) {
    std::string references = "References: " + std::string(986, 'r');
    std::string long_line = "Subject: " + std::string(1200, 's');
    write_file({references, long_line, "Newsgroups: x.y", "", "body"});
    outcome o = read_block(line_file_block);
    EXPECT_EQ(o.count, 3);
    EXPECT_EQ(held_line(str_arr, 0), references);
    EXPECT_EQ(held_line(str_arr, 1), long_line.substr(0, 998));
    EXPECT_EQ(held_line(str_arr, 2), "Newsgroups: x.y");
    EXPECT_EQ(o.next_line, "body");
}

TEST_F(HeaderBlock, BlankRightAfterTheMarkerAndMarkerAtTheEnd) {
    write_file({"", "Newsgroups: x.y", ""});
    EXPECT_EQ(read_block(3).count, 0);
    write_file({});  // the marker was the last line: an empty line is read
    outcome o = read_block(line_file_block);
    EXPECT_EQ(o.count, 0);
    EXPECT_EQ(o.shown, "");
}

TEST_F(HeaderBlock, The1000LineLimit) {
    struct {
        int lines;  // header lines before the blank line
        int count;
        bool warned;
        std::string next_line;
    } cases[] = {
        {50, 50, false, "body"},
        {51, 51, false, "body"},
        {999, 999, false, "body"},
        {1000, 1000, true, ""},  // the blank line is left unread
        {1001, 1000, true, "X-Line: 1001"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> lines = numbered(c.lines);
        lines.push_back("");
        lines.push_back("body");
        write_file(lines);
        for (std::size_t block : block_sizes) {
            outcome o = read_block(block);
            EXPECT_EQ(o.count, c.count) << c.lines << " lines, block " << block;
            EXPECT_EQ(o.shown, c.warned ? warning : "") << c.lines;
            EXPECT_EQ(o.next_line, c.next_line) << c.lines;
            EXPECT_EQ(held_line(str_arr, c.count - 1), "X-Line: " + std::to_string(c.count));
        }
    }
}

TEST_F(HeaderBlock, EndOfFileInsideAHeaderEndsTheRun) {
    // Anchored: no warning comes before it.
    const std::string stop = "^Unexpected End-Of-File in news\\.txt\\. Program aborts!";
    struct {
        std::vector<std::string> lines;
        std::string tail;
    } cases[] = {
        {{"Path: a", "Newsgroups: x.y"}, ""},
        {{"Path: a"}, "Newsgroups: x.y"},                          // no line end at the end
        {{"Path: a", "Newsgroups: x.y"}, "\x1a\r\n\r\nbody\r\n"},  // Ctrl-Z ends the file
        {numbered(999), ""},
    };
    for (const auto& c : cases) {
        write_file(c.lines, c.tail);
        for (std::size_t block : {std::size_t{1}, line_file_block})
            EXPECT_EXIT((console_to_stderr(), read_block(block, false)),
                        ::testing::ExitedWithCode(1), stop)
                << c.tail;
    }
}

TEST_F(HeaderBlock, AThousandLinesUpToTheEndWarnThenEndTheRun) {
    write_file(numbered(1000));
    EXPECT_EXIT((console_to_stderr(), read_block(line_file_block, false)),
                ::testing::ExitedWithCode(1),
                "maybe lost\\.\nUnexpected End-Of-File in news\\.txt\\. Program aborts!");
}

TEST_F(HeaderBlock, BlankLastLineOfTheFileEndsItWithoutStop) {
    std::vector<std::string> lines = numbered(999);
    lines.push_back("  ");
    write_file(lines);
    outcome o = read_block(line_file_block);
    EXPECT_EQ(o.count, 999);
    EXPECT_EQ(o.shown, "");
}

}  // namespace
