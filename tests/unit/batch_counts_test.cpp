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

}  // namespace
