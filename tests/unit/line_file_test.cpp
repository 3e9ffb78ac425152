// line_file: how bytes become lines (CR, lone CR, LF inside a line, the cut at
// 998 with the whole line passed on, Ctrl-Z, the physical end) at every block
// size, a line of 1 GiB in bounded memory, writing and reading
// back, skipping to the next line that may be a marker, and what a failed
// operation leaves behind.
#include "runtime/line_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scratch.h"

namespace {

// Letters that differ along the line, so a cut shows which ones are kept.
std::string letters(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('a' + i % 26);
    return s;
}

const std::string x255(255, 'x');
const std::string x127(127, 'x');
const std::string x998(998, 'x');
const std::string a995(995, 'a');

// Two-, three- and four-byte UTF-8 sequences.
const std::string e_acute = "\xc3\xa9";
const std::string euro = "\xe2\x82\xac";
const std::string clef = "\xf0\x9d\x84\x9e";

struct line_case {
    const char* name;
    std::string bytes;
    // The lines read, each with at_end false before it; after them at_end is
    // true and every further read gives the empty line.
    std::vector<std::string> lines;
    // The lines cut, as they go whole to the file of cut lines.
    std::vector<std::string> cut = {};
};

const line_case line_cases[] = {
    {"cr lf", "abc\r\ndef\r\n", {"abc", "def"}},
    {"lone cr", "abc\rdef\r\n", {"abc", "def"}},
    {"cr cr lf", "abc\r\r\ndef\r\n", {"abc", "", "def"}},
    {"lf inside a line", "abc\ndef\r\n", {"abc\ndef"}},
    {"lf after cr lf", "abc\r\n\ndef\r\n", {"abc", "\ndef"}},
    {"255 characters", x255 + "\r\nnext\r\n", {x255, "next"}},
    {"998 characters", x998 + "\r\nnext\r\n", {x998, "next"}},
    {"999 characters", letters(999) + "\r\nnext\r\n", {letters(998), "next"}, {letters(999)}},
    {"5000 characters", letters(5000) + "\r\nnext\r\n", {letters(998), "next"}, {letters(5000)}},
    {"998 then lone cr", x998 + "\rnext", {x998, "next"}},
    {"999 then lone cr", letters(999) + "\rnext\r\n", {letters(998), "next"}, {letters(999)}},
    {"998 at the end", x998, {x998}},
    {"999 at the end", letters(999), {letters(998)}, {letters(999)}},
    {"two cut lines",
     letters(1000) + "\r\n" + letters(1500) + "\r\n",
     {letters(998), letters(998)},
     {letters(1000), letters(1500)}},
    // A cut never splits a UTF-8 sequence; one that ends at the cut stays.
    {"utf-8 ends at the cut",
     a995 + "b" + e_acute + "c\r\n",
     {a995 + "b" + e_acute},
     {a995 + "b" + e_acute + "c"}},
    {"2 bytes across the cut",
     a995 + "bc" + e_acute + "\r\n",
     {a995 + "bc"},
     {a995 + "bc" + e_acute}},
    {"3 bytes across the cut", a995 + "b" + euro + "\r\n", {a995 + "b"}, {a995 + "b" + euro}},
    {"3 bytes, last one cut", a995 + euro + "c\r\n", {a995 + euro}, {a995 + euro + "c"}},
    {"4 bytes across the cut", a995 + clef + "\r\n", {a995}, {a995 + clef}},
    {"4 bytes, one kept", a995 + "bc" + clef + "\r\n", {a995 + "bc"}, {a995 + "bc" + clef}},
    {"no lead byte",
     std::string(999, '\x80') + "\r\n",
     {std::string(998, '\x80')},
     {std::string(999, '\x80')}},
    {"stray continuation after a whole one",
     a995 + "b" + e_acute + "\x80\r\n",
     {a995 + "b" + e_acute},
     {a995 + "b" + e_acute + "\x80"}},
    {"ctrl-z inside a line", "abc\r\ndef\x1aghi\r\njkl\r\n", {"abc", "def"}},
    {"ctrl-z after a line", "abc\r\n\x1aghi", {"abc"}},
    {"ctrl-z first", "\032abc\r\n", {}},
    {"ctrl-z in the cut part", letters(1003) + "\032ghi\r\n", {letters(998)}, {letters(1003)}},
    {"ctrl-z right at the cut", x998 + "\032ghi\r\n", {x998}},
    {"no final line end", "abc\r\ndef", {"abc", "def"}},
    {"lone cr at the end", "abc\r", {"abc"}},
    {"empty last line", "abc\r\n\r\n", {"abc", ""}},
    {"empty file", "", {}},
    {"line end across the first block", x127 + "\r\nnext\r\n", {x127, "next"}},
    {"nul and high bytes", std::string("a\0b\xff\r\n", 6), {std::string("a\0b\xff", 4)}},
};

class LineRules : public testing::TestWithParam<std::size_t> {
protected:
    scratch::directory dir{"line-file"};
};

// Each line read, whether cut or not; every cut one whole in the other file,
// and every line the same read without it.
TEST_P(LineRules, ReadLineCutsTheBytesIntoLines) {
    for (const line_case& c : line_cases) {
        SCOPED_TRACE(c.name);
        dir.write("in", c.bytes);
        line_file f(GetParam()), plain(GetParam()), cut(GetParam());
        name_file(f, dir.file("in"));
        name_file(plain, dir.file("in"));
        name_file(cut, dir.file("cut"));
        open_read(f);
        open_read(plain);
        open_write(cut);
        news_line line, plain_line;
        std::size_t cut_lines = 0;
        for (const std::string& want : c.lines) {
            EXPECT_FALSE(at_end(f));
            read_line(f, line, &cut);
            read_line(plain, plain_line);
            EXPECT_EQ(line.str(), want);
            EXPECT_EQ(plain_line.str(), want);
            EXPECT_EQ(plain.line_cut, f.line_cut);
            cut_lines += f.line_cut;
        }
        for (int i = 0; i < 2; ++i) {
            EXPECT_TRUE(at_end(f));
            line = news_line("stale");
            read_line(f, line, &cut);
            EXPECT_EQ(line.str(), "");
            EXPECT_FALSE(f.line_cut);
        }
        EXPECT_FALSE(failed(f));
        close_file(f);
        close_file(cut);
        EXPECT_EQ(cut_lines, c.cut.size());
        EXPECT_EQ(dir.read("cut"), scratch::crlf_lines(c.cut));
    }
}

// Bytes held in memory read as the same bytes in a file do, line for line
// and offset for offset; the one line file reads one text after another.
TEST(LineFile, BytesInMemoryReadAsAFileOfThem) {
    scratch::directory dir{"line-file"};
    line_file held;
    for (const line_case& c : line_cases) {
        SCOPED_TRACE(c.name);
        dir.write("in", c.bytes);
        line_file f;
        name_file(f, dir.file("in"));
        open_read(f);
        open_bytes(held, c.bytes);
        news_line line, held_line;
        for (std::size_t i = 0; i <= c.lines.size(); ++i) {
            EXPECT_EQ(at_end(held), at_end(f));
            read_line(f, line);
            read_line(held, held_line);
            EXPECT_EQ(held_line.str(), line.str());
            EXPECT_EQ(read_offset(held), read_offset(f));
        }
        EXPECT_TRUE(at_end(held));
        EXPECT_FALSE(failed(held));
        close_file(f);
    }
    close_file(held);
    EXPECT_EQ(held.state, file_state::closed);
}

TEST_P(LineRules, ReadCharPassesCtrlZOnlyOnce) {
    dir.write("in", "a\032b\r\n");
    line_file f(GetParam());
    name_file(f, dir.file("in"));
    open_read(f);
    EXPECT_FALSE(at_end(f));
    EXPECT_EQ(read_char(f), 'a');
    EXPECT_TRUE(at_end(f));
    EXPECT_EQ(read_char(f), 26);
    EXPECT_FALSE(at_end(f));
    EXPECT_EQ(read_char(f), 'b');
    EXPECT_EQ(read_char(f), 13);
    EXPECT_EQ(read_char(f), 10);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(at_end(f));
        EXPECT_EQ(read_char(f), 26);
    }
}

TEST_P(LineRules, DataBehindCtrlZ) {
    struct {
        std::string bytes;
        bool behind;
    } cases[] = {
        {"abc\r\n", false},   {"abc\r\n\x1a", false}, {"abc\r\n\x1a\r\n", true},
        {"abc\032def", true}, {"\x1a\x1a", true},     {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        dir.write("in", c.bytes);
        line_file f(GetParam());
        name_file(f, dir.file("in"));
        open_read(f);
        news_line line;
        while (!at_end(f)) read_line(f, line);
        EXPECT_EQ(data_behind_ctrl_z(f), c.behind);
    }
}

TEST_P(LineRules, WrittenLinesReadBackTheSame) {
    const std::vector<std::string> lines = {"first", "", x255, "with\nlf", "\xe4\xf6\xfc", "last"};
    line_file out(GetParam());
    name_file(out, dir.file("out"));
    open_write(out);
    write_text(out, "");
    write_text(out, "fi");
    write_line(out, "rst");
    for (std::size_t i = 1; i < lines.size(); ++i) write_line(out, lines[i]);
    close_file(out);
    EXPECT_FALSE(failed(out));

    std::string expected;
    for (const std::string& l : lines) expected += l + "\r\n";
    EXPECT_EQ(dir.read("out"), expected);

    // The name stays bound: the same line_file opens the file again.
    line_file& in = out;
    open_read(in);
    news_line line;
    for (const std::string& want : lines) {
        read_line(in, line);
        EXPECT_EQ(line.str(), want);
    }
    EXPECT_TRUE(at_end(in));
    close_file(in);
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, LineRules,
                         testing::Values(std::size_t{1}, std::size_t{2}, std::size_t{3},
                                         std::size_t{128}, line_file_block));

TEST(LineFile, LineOf255CharactersIs257Bytes) {
    scratch::directory dir{"line-file"};
    line_file f;
    name_file(f, dir.file("out"));
    open_write(f);
    write_line(f, x255);
    close_file(f);
    EXPECT_EQ(dir.read("out"), x255 + "\r\n");
    EXPECT_EQ(dir.read("out").size(), 257u);
}

// A text file for the user: lines end in LF alone, and the CR LF ends of
// lines copied in pieces lose their CR, also where a piece ends between the
// two, and at every block size.
TEST(LineFile, LfLineEndsLeaveOutEveryCr) {
    for (std::size_t block : {std::size_t{1}, std::size_t{3}, line_file_block}) {
        SCOPED_TRACE(block);
        scratch::directory dir{"line-file"};
        line_file f(block);
        f.lf_line_ends = true;
        name_file(f, dir.file("out"));
        open_write(f);
        write_line(f, "first");
        write_line(f);
        write_text(f, "copied\r\nin pieces\r");
        write_text(f, "\nlast");
        write_line(f);
        close_file(f);
        const std::string expected = "first\n\ncopied\nin pieces\nlast\n";
        EXPECT_EQ(dir.read("out"), expected);
        EXPECT_EQ(f.bytes_written, static_cast<std::int64_t>(expected.size()));
    }
}

// The memory the process has taken at its peak, in KiB, from the kernel's
// record; writing 5 to clear_refs starts that record anew.
long peak_memory_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    return -1;
}

// A line of 1 GiB goes whole to the file of cut lines through the blocks:
// reading it takes no more memory than a short line does.
TEST(LineFile, LineOfOneGibibyteIsLoggedWholeInBoundedMemory) {
    constexpr std::int64_t size = std::int64_t{1} << 30;
    scratch::directory dir{"line-file"};
    const std::string name = dir.file("in");
    // A sparse file: the line is NUL bytes that take no room anywhere.
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "\r\nnext\r\n", 8, size), 8);
    ::close(fd);
    std::ofstream("/proc/self/clear_refs") << "5";
    long before = peak_memory_kib();

    line_file f, cut;
    name_file(f, name);
    name_file(cut, "/dev/null");
    open_read(f);
    open_write(cut);
    news_line line;
    read_line(f, line, &cut);
    EXPECT_TRUE(f.line_cut);
    EXPECT_EQ(line.str(), std::string(998, '\0'));
    EXPECT_EQ(written_bytes(cut), size + 2);
    read_line(f, line, &cut);
    EXPECT_EQ(line.str(), "next");
    EXPECT_TRUE(at_end(f));
    EXPECT_FALSE(failed(f));
    EXPECT_FALSE(failed(cut));
    close_file(cut);
    close_file(f);
    EXPECT_LT(peak_memory_kib() - before, 8 * 1024);
}

TEST(LineFile, OpenWriteEmptiesAnExistingFile) {
    scratch::directory dir{"line-file"};
    dir.write("old", std::string(1000, 'o'));
    line_file f;
    name_file(f, dir.file("old"));
    open_write(f);
    close_file(f);
    EXPECT_FALSE(failed(f));
    EXPECT_EQ(dir.read("old"), "");
}

// Another program that appends while the file is written: its bytes land
// between ours, none are written over, and the count of our own bytes tells
// the two apart.
TEST(LineFile, BytesAppendedByAnotherWriterAreKeptAndNotCounted) {
    scratch::directory dir{"line-file"};
    line_file f(4);
    name_file(f, dir.file("out"));
    open_write(f);
    write_text(f, "abcdef");  // "abcd" is written, "ef" waits
    {
        std::ofstream other(dir.file("out"), std::ios::binary | std::ios::app);
        other << "OTHER";
    }
    write_text(f, "gh");
    close_file(f);
    EXPECT_FALSE(failed(f));
    EXPECT_EQ(dir.read("out"), "abcdOTHERefgh");
    EXPECT_EQ(f.bytes_written, 8);
}

// What is written while output is held can be taken back, whether it still
// waits in memory or, past the hold limit, went to the file already; or kept.
TEST(LineFile, HeldOutputIsTakenBackOrKept) {
    const std::string big(line_file_hold_limit + 10, 'b');
    for (const std::string* held : {&x127, &big}) {
        for (bool keep : {false, true}) {
            SCOPED_TRACE(testing::Message() << held->size() << (keep ? " kept" : " taken back"));
            scratch::directory dir{"line-file"};
            line_file f(4);
            name_file(f, dir.file("log"));
            open_write(f);
            write_line(f, "before");
            hold_output(f);
            write_text(f, *held);
            if (keep)
                release_output(f);
            else
                discard_output(f);
            write_line(f, "after");
            close_file(f);
            EXPECT_FALSE(failed(f));
            EXPECT_EQ(dir.read("log"), "before\r\n" + (keep ? *held : "") + "after\r\n");
        }
    }
}

TEST(LineFile, OpeningAgainClosesFirstAndKeepsWhatWasWritten) {
    scratch::directory dir{"line-file"};
    line_file f(4);
    name_file(f, dir.file("out"));
    open_write(f);
    write_line(f, "abcdef");  // two bytes still wait in the buffer
    open_read(f);
    news_line line;
    read_line(f, line);
    EXPECT_EQ(line.str(), "abcdef");
    EXPECT_TRUE(at_end(f));
}

// A kept handle serves one use after the other through the same file; once
// the file's name is removed, the next write makes it anew under the name,
// where the next run would look for what it holds.
TEST(LineFile, KeptHandleServesEachUseUntilTheNameIsRemoved) {
    scratch::directory dir{"line-file"};
    line_file f;
    name_file(f, dir.file("work"));
    f.own_file = f.keep_content = f.keep_handle = true;
    open_write(f);
    write_text(f, "list\r\n");
    close_file(f);
    open_write(f);
    write_text(f, "more\r\n");
    close_file(f);
    EXPECT_EQ(dir.read("work"), "list\r\nmore\r\n");
    ASSERT_EQ(::unlink(dir.file("work").c_str()), 0);
    open_write(f);
    write_text(f, "anew\r\n");
    close_file(f);
    open_read(f);
    news_line line;
    read_line(f, line);
    EXPECT_EQ(line.str(), "anew");
    release_handle(f);
    EXPECT_FALSE(failed(f));
    EXPECT_EQ(dir.read("work"), "anew\r\n");
}

TEST(LineFile, NameIsKeptWhole) {
    scratch::directory dir{"line-file"};
    std::string long_name(100, 'n');
    line_file f;
    name_file(f, dir.file(long_name));
    open_write(f);
    write_line(f, "x");
    close_file(f);
    EXPECT_FALSE(failed(f));
    EXPECT_EQ(dir.read(long_name), "x\r\n");

    name_file(f, std::string(300, 'm'));
    EXPECT_EQ(f.name, std::string(300, 'm'));
}

TEST(LineFile, FailedOpenReadsAsEndOfFile) {
    scratch::directory dir{"line-file"};
    line_file f;
    name_file(f, dir.file("missing"));
    open_read(f);
    EXPECT_TRUE(failed(f));
    EXPECT_TRUE(at_end(f));
    news_line line("stale");
    read_line(f, line);
    EXPECT_EQ(line.str(), "");
    EXPECT_EQ(read_char(f), 26);
    EXPECT_EQ(failure_text(f), "open " + dir.file("missing") + " (No such file or directory)");
    close_file(f);

    // A later successful open forgets the failure.
    dir.write("missing", "here\r\n");
    open_read(f);
    EXPECT_FALSE(failed(f));
    read_line(f, line);
    EXPECT_EQ(line.str(), "here");
}

TEST(LineFile, FailedReadEndsTheFile) {
    scratch::directory dir{"line-file"};
    line_file f;
    name_file(f, dir.path);  // a directory opens, but cannot be read
    open_read(f);
    EXPECT_TRUE(at_end(f));
    EXPECT_TRUE(failed(f));
    EXPECT_EQ(failure_text(f), "read " + dir.path + " (Is a directory)");
}

TEST(LineFile, FailedCreateAndFailedWriteAreRecorded) {
    scratch::directory dir{"line-file"};
    line_file f;
    name_file(f, dir.file("no/such/dir"));
    open_write(f);
    write_line(f, "lost");
    close_file(f);
    EXPECT_TRUE(failed(f));
    EXPECT_EQ(f.failed_operation, std::string("create"));

    line_file full(4);
    name_file(full, "/dev/full");
    open_write(full);
    ASSERT_FALSE(failed(full));
    write_line(full, "abcdefgh");
    close_file(full);
    EXPECT_TRUE(failed(full));
    EXPECT_EQ(failure_text(full), "write /dev/full (No space left on device)");
}

// Skipping to the next line that may begin with a prefix lands on exactly the
// lines that reading line by line finds, whatever the block size.

// The marker lines (and what follows each up to the next read), found by
// reading every line or by skipping the lines that cannot be markers.
std::vector<std::string> markers(const std::string& name, std::size_t block, bool skipping) {
    line_file f(block);
    name_file(f, name);
    open_read(f);
    std::vector<std::string> found;
    news_line line;
    while (!at_end(f)) {
        if (skipping) skip_lines_without(f, "#! rnews");
        read_line(f, line);
        if (line.starts_with("#! rnews")) {
            found.push_back(line.str());
            read_line(f, line);  // the line after, as the header reader would
            found.push_back("next:" + line.str());
        }
    }
    return found;
}

std::string random_text(std::mt19937& rng) {
    const std::vector<std::string> parts = {"#! rnews 12", "#! rnews",     "#! rne",
                                            "x#! rnews",   "Path: a!b",    "",
                                            " ",           "text",         std::string(300, 'w'),
                                            "\x1a",        "#! rnews\x1a", "a\nb"};
    const std::vector<std::string> ends = {"\r\n", "\r", "\n", "\r\r\n", ""};
    std::string text;
    int lines = std::uniform_int_distribution<int>(0, 40)(rng);
    for (int i = 0; i < lines; ++i) {
        text += parts[std::uniform_int_distribution<std::size_t>(0, parts.size() - 1)(rng)];
        text += ends[std::uniform_int_distribution<std::size_t>(0, ends.size() - 1)(rng)];
    }
    return text;
}

TEST(SkipLinesWithout, FindsWhatReadingEveryLineFinds) {
    scratch::directory dir{"line-skip"};
    const std::string name = dir.file("news.txt");
    std::mt19937 rng(20261222);
    for (int round = 0; round < 400; ++round) {
        std::string text = random_text(rng);
        scratch::write_file(name, text);
        for (std::size_t block : {1u, 2u, 3u, 7u, 8u, 9u, 128u, 65536u}) {
            ASSERT_EQ(markers(name, block, true), markers(name, block, false))
                << "block " << block << ", text of round " << round << ": " << text;
        }
    }
}

}  // namespace
