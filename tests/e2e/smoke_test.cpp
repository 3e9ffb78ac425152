// The worked example through the real program, with and without a terminal.
#include <gtest/gtest.h>

#include "e2e/harness.h"

namespace {

const char* const worked_example =
    "Saved articles\n"
    "Path: alpha!beta\nFrom: one\nNewsgroups: local.test\nSubject: First\n"
    "Message-ID: m1.alpha\nDate: 3 Jan 94\nLines: 1\n\nHello.\n\n"
    "Path: alpha!beta\nFrom: two\nNewsgroups: local.test\nSubject: Second\n"
    "Date: 4 Jan 94\nMessage-id: m2.alpha\n\nBye.   \n";

const char* const worked_batch =
    "#! rnews 119\n"
    "Path: alpha!beta\nFrom: one\nNewsgroups: local.test\nSubject: First\n"
    "Message-ID: m1.alpha\nDate: 3 Jan 94\nLines: 1\n\nHello.\n\n"
    "#! rnews 108\n"
    "Path: alpha!beta\nFrom: two\nNewsgroups: local.test\nSubject: Second\n"
    "Date: 4 Jan 94\nMessage-id: m2.alpha\n\nBye.\n";

TEST(WorkedExample, ConvertsUnderTerminalAfterYes) {
    e2e::temp_dir dir;
    dir.write("news.txt", worked_example);
    e2e::pty_session s({e2e::rnbatch_binary()}, {.cwd = dir.path});
    ASSERT_TRUE(s.wait_for("Is this okay ? (y/n) "));
    s.send("y\r");
    EXPECT_EQ(s.finish(), 0) << s.screen();
    EXPECT_EQ(dir.read("news.txt"), worked_batch);
    EXPECT_EQ(dir.read("news.txt").size(), 253u);
    EXPECT_FALSE(dir.exists("temp.fil"));
}

TEST(WorkedExample, ConvertsWithoutTerminal) {
    e2e::temp_dir dir;
    dir.write("news.txt", worked_example);
    e2e::result r = e2e::run_without_terminal({e2e::rnbatch_binary(), "-nc"}, {.cwd = dir.path});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(dir.read("news.txt"), worked_batch);
    EXPECT_EQ(e2e::lf_only(r.out),
              "\nThe program can be terminated by Ctrl-Break.\n\n"
              "Temporary insertion of <Carriage Return>s at newline in all file(s).\n"
              "Processing news.txt. \n"
              "Deleting <Carriage Return>s at newline in all file(s).\n");
}

}  // namespace
