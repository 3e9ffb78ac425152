// The worked example through the real program, with and without a terminal.
#include <gtest/gtest.h>

#include "e2e/harness.h"
#include "e2e/samples.h"

namespace {

using e2e::worked_batch;
using e2e::worked_example;

TEST(WorkedExample, ConvertsUnderTerminalAfterYes) {
    E2E_NEEDS_TERMINAL();
    e2e::temp_dir dir;
    dir.write("news.txt", worked_example);
    e2e::pty_session s(e2e::rnbatch({}), e2e::in(dir));
    // The answer goes out only once the question is on the screen; if it never appears, the
    // assertion ends the test here.
    ASSERT_TRUE(s.wait_for("Is this okay ? (y/n) "));
    s.send("y\r");
    EXPECT_EQ(s.finish(), 0) << s.screen();
    EXPECT_EQ(dir.read("news.txt"), worked_batch);
    // Each marker line is 13 bytes long, so 13 + 119 for the first message and 13 + 108 for the
    // second make 253.
    EXPECT_EQ(dir.read("news.txt").size(), 253u);
    EXPECT_FALSE(dir.exists("temp.fil"));
}

TEST(WorkedExample, ConvertsWithoutTerminal) {
    e2e::temp_dir dir;
    dir.write("news.txt", worked_example);
    // With -nc the run skips the y/n question, so no answer has to be supplied.
    e2e::result r = e2e::run_without_terminal(e2e::rnbatch({"-nc"}), e2e::in(dir));
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(dir.read("news.txt"), worked_batch);
    // The whole of standard output is compared; the Message-ID notes are missing from the news.txt
    // line because they go to standard error.
    EXPECT_EQ(e2e::lf_only(r.out),
              "\nThe program can be terminated by Ctrl-Break.\n\n"
              "Temporary insertion of <Carriage Return>s at newline in all file(s).\n"
              "Processing news.txt. \n"
              "Deleting <Carriage Return>s at newline in all file(s).\n"
              "Converted 1 file(s) holding 2 message(s); 0 rnews-batch(es) already, 0 without "
              "news, 0 binary, 0 left alone because of a fault. Lines went to crapfile.nbx.\n");
}

}  // namespace
