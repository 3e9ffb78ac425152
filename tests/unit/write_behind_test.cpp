// A line_file that writes its full blocks on a writer thread: the file holds
// the same bytes as one written at once at every use (flushed, synced, read
// back through its kept handle, held output taken back, closed and opened
// again), and a write that fails on the thread is the file's failure.
#include "runtime/write_behind.h"

#include <random>
#include <string>

#include <gtest/gtest.h>

#include "runtime/line_file.h"
#include "scratch.h"

namespace {

// What a run does to its work file, step by step, with or without a writer
// thread; gives what a reader found at each look, then the file's bytes.
std::string use_the_file(const std::string& name, std::size_t block, write_behind* behind) {
    line_file f(block);
    f.behind = behind;
    name_file(f, name);
    f.own_file = f.keep_content = f.keep_handle = true;
    std::mt19937 rng(7);
    std::string seen;
    auto some_lines = [&] {
        int lines = std::uniform_int_distribution<int>(0, 400)(rng);
        for (int i = 0; i < lines; ++i)
            write_line(f, std::string(std::uniform_int_distribution<std::size_t>(0, 300)(rng),
                                      static_cast<char>('a' + i % 26)));
    };
    auto look = [&] {
        seen += std::to_string(written_bytes(f)) + " " +
                std::to_string(scratch::read_file(name).size()) + "\n";
    };
    for (int round = 0; round < 6; ++round) {
        open_write(f);
        some_lines();
        flush_file(f);
        look();
        // A block just handed over, with nothing left waiting.
        some_lines();
        write_text(f, std::string(f.block_size - f.filled, 'z'));
        flush_file(f);
        look();
        some_lines();
        hold_output(f);
        some_lines();
        if (round % 2)
            discard_output(f);
        else
            release_output(f);
        some_lines();
        sync_file(f);
        look();
        some_lines();
        close_file(f);
        // Read back through the same handle, as the second pass reads.
        open_read(f);
        news_line line;
        std::size_t lines = 0;
        while (!at_end(f)) {
            read_line(f, line);
            ++lines;
        }
        seen += std::to_string(lines) + " lines\n";
        close_file(f);
    }
    release_handle(f);
    EXPECT_FALSE(failed(f));
    return seen + scratch::read_file(name);
}

TEST(WriteBehind, FileHoldsWhatIsWrittenAtOnceAtEveryUse) {
    for (std::size_t block : {std::size_t{4}, std::size_t{128}, write_behind_block}) {
        SCOPED_TRACE(block);
        scratch::directory dir{"write-behind"};
        write_behind behind;
        std::string at_once = use_the_file(dir.file("at-once"), block, nullptr);
        std::string later = use_the_file(dir.file("behind"), block, &behind);
        EXPECT_EQ(later, at_once);
        // Each round fills a block to its end, so each size hands blocks over.
        EXPECT_TRUE(behind.started);
    }
}

TEST(WriteBehind, FailedWriteOnTheThreadIsTheFilesFailure) {
    write_behind behind;
    line_file full(4);
    full.behind = &behind;
    name_file(full, "/dev/full");
    open_write(full);
    ASSERT_FALSE(failed(full));
    // The first block goes to the thread; the next waits for it and finds it
    // failed, and nothing more is written.
    write_line(full, "abcdefghijkl");
    EXPECT_TRUE(behind.started);
    close_file(full);
    EXPECT_TRUE(failed(full));
    EXPECT_EQ(failure_text(full), "write /dev/full (No space left on device)");
    EXPECT_EQ(full.bytes_written, 0);
}

}  // namespace
