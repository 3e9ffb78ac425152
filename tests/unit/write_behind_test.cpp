// A line_file that writes its full blocks on a writer thread: the file holds
// the same bytes as one written at once at every use (flushed, synced, read
// back through its kept handle, held output taken back, closed and opened
// again), and a write that fails on the thread is the file's failure.
#include "runtime/write_behind.h"

#include <sys/resource.h>

#include <csignal>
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

// The bytes end at a block's end, so that no later direct write is left to
// fail in place of the block the thread could not write: each way of using
// the file afterwards must find the failure, and the file holds the blocks
// written before it and nothing behind them.
TEST(WriteBehind, ABlockThatFailsOnTheThreadAtABlockEndIsTheFilesFailure) {
    const struct {
        const char* use;
        void (*after)(line_file&);
    } uses[] = {
        {"flush", flush_file},
        {"sync", sync_file},
        {"close", close_file},
    };
    for (std::size_t block : {std::size_t{4}, write_behind_block}) {
        for (int blocks : {1, 3}) {
            for (const auto& u : uses) {
                SCOPED_TRACE(std::to_string(block) + " bytes a block, " + std::to_string(blocks) +
                             " blocks, then " + u.use);
                write_behind behind;
                line_file full(block);
                full.behind = &behind;
                name_file(full, "/dev/full");
                open_write(full);
                write_text(full, std::string(block * blocks, 'x'));
                EXPECT_TRUE(behind.started);
                u.after(full);
                EXPECT_TRUE(failed(full));
                EXPECT_EQ(failure_text(full), "write /dev/full (No space left on device)");
                EXPECT_EQ(full.bytes_written, 0);
                close_file(full);
            }
        }
    }
}

// A file that takes one block and refuses the next (a limit on the file's
// size): the first block is written, the second fails on the thread, and the
// third is never written.
TEST(WriteBehind, TheBlocksBeforeAFailedOneStandAndNoneBehindIt) {
    scratch::directory dir{"write-behind"};
    const std::size_t block = 4096;
    struct rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit one_block = saved;
    one_block.rlim_cur = block;
    auto old_action = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &one_block), 0);
    write_behind behind;
    line_file f(block);
    f.behind = &behind;
    name_file(f, dir.file("limited"));
    open_write(f);
    write_text(f, std::string(block, 'a') + std::string(block, 'b') + std::string(block, 'c'));
    close_file(f);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_action);
    EXPECT_TRUE(behind.started);
    EXPECT_TRUE(failed(f));
    EXPECT_EQ(failure_text(f), "write " + dir.file("limited") + " (File too large)");
    EXPECT_EQ(f.bytes_written, static_cast<std::int64_t>(block));
    EXPECT_EQ(scratch::read_file(dir.file("limited")), std::string(block, 'a'));
}

}  // namespace
