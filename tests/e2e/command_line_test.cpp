// The command line as the shell hands it over: each argument is one
// parameter, blanks and all, so a directory or a mask with blanks in it works.
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/harness.h"
#include "e2e/samples.h"

namespace {

TEST(CommandLine, ADirectoryAndAMaskWithBlanksAreTakenWhole) {
    e2e::temp_dir dir;
    ASSERT_EQ(::mkdir(dir.file("my news").c_str(), 0755), 0);
    dir.write("my news/saved article.txt", e2e::worked_example);
    dir.write("my news/saved", e2e::one_message);
    dir.write("my news/article.txt", e2e::one_message);
    e2e::result r = e2e::run_without_terminal(
        e2e::rnbatch({"-d" + dir.file("my news"), "-ssaved article.txt", "-nc"}), e2e::in(dir));
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Processing saved article.txt. "), std::string::npos) << r.out;
    EXPECT_EQ(dir.read("my news/saved article.txt"), e2e::worked_batch);
    // The parts of the mask are no masks of their own.
    EXPECT_EQ(dir.read("my news/saved"), e2e::one_message);
    EXPECT_EQ(dir.read("my news/article.txt"), e2e::one_message);
}

}  // namespace
