// The walk over a batch by its counts: which files lead from marker to marker,
// and where each message ends, whatever the block size of the reads.
#include "groups/batch_counts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scratch.h"

namespace {

struct walked {
    bool counted = false;
    std::vector<std::int64_t> ends;
};

walked walk(const scratch::directory& dir, const std::string& bytes, std::size_t block) {
    dir.write("b.txt", bytes);
    line_file f(block);
    name_file(f, dir.file("b.txt"));
    open_read(f);
    walked w;
    w.counted = batch_message_ends(f, w.ends);
    close_file(f);
    return w;
}

TEST(BatchCounts, WhichFilesLeadFromMarkerToMarker) {
    scratch::directory dir("rnbatch-counts");
    const std::string one = "Path: a\r\n\r\nx\r\n";  // 11 bytes with LF line ends
    struct {
        std::string bytes;
        std::vector<std::int64_t> ends;  // empty: not counted
    } cases[] = {
        {"#! rnews 11\r\n" + one, {27}},
        {"#! rnews 11\r\n" + one + "#! rnews 11\r\n" + one, {27, 54}},
        // A body line that reads like a marker is inside the count.
        {"#! rnews 23\r\nPath: a\r\n\r\n#! rnews 3\r\nab\r\n", {40}},
        {"#! rnews 12\r\n" + one, {}},                  // reaches past the end
        {"#! rnews 10\r\n" + one, {}},                  // ends inside a line
        {"#! rnews 11\r\n" + one + "Path: b\r\n", {}},  // no marker behind it
        {"#! rnews 011\r\n" + one, {}},
        {"#! rnews 11 \r\n" + one, {}},
        {"#! rnews\r\n" + one, {}},
        {"#! rnews 11\n" + std::string("Path: a\n\nx\n"), {}},  // LF line ends
        {"#! rnews 11\r\n" + std::string("Path: a\r\n\r\n\x1a\r\n"), {}},
        {"Path: a\r\n", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        for (std::size_t block :
             {std::size_t{1}, std::size_t{2}, std::size_t{7}, line_file_block}) {
            walked w = walk(dir, c.bytes, block);
            EXPECT_EQ(w.counted, !c.ends.empty()) << c.bytes << " block " << block;
            if (w.counted) {
                EXPECT_EQ(w.ends, c.ends) << c.bytes << " block " << block;
            }
        }
    }
}

// Long messages, whose bytes are counted in stretches: lines of many lengths,
// lone CRs (one byte each, also right before a line end), one message of
// thousands of short lines, and the counts met at every place of the blocks
// the file is read in.
TEST(BatchCounts, LongMessagesEndWhereTheirCountsSay) {
    scratch::directory dir("rnbatch-counts");
    std::uint32_t seed = 12345;
    auto next = [&](std::uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    std::string batch;
    std::vector<std::int64_t> ends;
    for (int m = 0; m < 40; ++m) {
        std::string message = "Path: a\r\n";
        std::size_t lines = 1 + next(60);
        for (std::size_t l = 0; l < lines; ++l) {
            std::size_t length = next(120);
            for (std::size_t k = 0; k < length; ++k)
                message += next(40) == 0 ? '\r' : static_cast<char>('a' + next(26));
            message += "\r\n";
        }
        std::int64_t count = static_cast<std::int64_t>(message.size());
        for (std::size_t k = 0; k + 1 < message.size(); ++k)
            if (message[k] == '\r' && message[k + 1] == '\n') --count;
        batch += "#! rnews " + std::to_string(count) + "\r\n" + message;
        ends.push_back(static_cast<std::int64_t>(batch.size()));
    }
    // Short lines over many blocks of 16 bytes: a line end at the same place
    // of each, thousands of times.
    std::size_t varied = batch.size();
    std::string short_lines;
    for (int l = 0; l < 20000; ++l) short_lines += "ab\r\n";
    batch += "#! rnews 60000\r\n" + short_lines;
    ends.push_back(static_cast<std::int64_t>(batch.size()));
    for (std::size_t block : {std::size_t{1}, std::size_t{7}, std::size_t{64}, std::size_t{65},
                              std::size_t{100}, std::size_t{4096}, line_file_block}) {
        walked w = walk(dir, batch, block);
        EXPECT_TRUE(w.counted) << "block " << block;
        EXPECT_EQ(w.ends, ends) << "block " << block;
    }
    // One count one too large or too small anywhere leads astray.
    std::string off = batch;
    std::size_t at = off.find("#! rnews ", varied / 2);
    std::size_t digit = off.find("\r\n", at) - 1;
    for (char d : {off[digit] == '9' ? '8' : static_cast<char>(off[digit] + 1),
                   off[digit] == '0' ? '1' : static_cast<char>(off[digit] - 1)}) {
        std::string wrong = off;
        wrong[digit] = d;
        EXPECT_FALSE(walk(dir, wrong, line_file_block).counted) << d;
    }
}

}  // namespace
