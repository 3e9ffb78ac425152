// Skipping to the next line that may begin with a prefix lands on exactly the
// lines that reading line by line finds, whatever the block size.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "runtime/line_file.h"

namespace {

// The marker lines (and what follows each up to the next read), found by
// reading every line or by skipping the lines that cannot be markers.
std::vector<std::string> markers(const std::string& name, std::size_t block, bool skipping) {
    line_file f(block);
    name_file(f, name);
    open_read(f);
    std::vector<std::string> found;
    short_string line;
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
    const char* base = std::getenv("TMPDIR");
    std::string name = std::string(base && *base ? base : "/tmp") + "/line-skip-" +
                       std::to_string(::getpid()) + ".txt";
    std::mt19937 rng(20261222);
    for (int round = 0; round < 400; ++round) {
        std::string text = random_text(rng);
        std::ofstream(name, std::ios::binary | std::ios::trunc) << text;
        for (std::size_t block : {1u, 2u, 3u, 7u, 8u, 9u, 128u, 65536u}) {
            ASSERT_EQ(markers(name, block, true), markers(name, block, false))
                << "block " << block << ", text of round " << round << ": " << text;
        }
    }
    ::unlink(name.c_str());
}

}  // namespace
