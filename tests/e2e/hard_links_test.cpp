// Files with a second name elsewhere: a news file is never rewritten in
// place through one name while another (a private file outside the
// directory, say) would change with it; a log or group list with another
// name stops the run before anything changes.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/harness.h"
#include "e2e/samples.h"

namespace {

struct stat status(const std::string& path) {
    struct stat st = {};
    ::lstat(path.c_str(), &st);
    return st;
}

// A private file outside the news directory, linked into it under `name`.
struct linked_file {
    e2e::temp_dir outside;
    std::string path = outside.file("private");

    linked_file(const e2e::temp_dir& news, const std::string& name, const std::string& bytes) {
        outside.write("private", bytes, 0600);
        ::chmod(path.c_str(), 0600);
        if (::link(path.c_str(), news.file(name).c_str()) != 0) throw std::runtime_error("link");
    }
};

// Already CR LF, FLIP.EXE -mb leaves the file under both names: the run must
// leave it alone itself. With LF line ends FLIP.EXE's new file takes the
// news file's name alone, and only that is converted. Either way the other
// name keeps its bytes, in the user's own directory and in a shared one.
TEST(HardLinks, ANewsFileIsNeverRewrittenUnderItsOtherName) {
    struct link_case {
        const char* what;
        unsigned directory_mode;
        bool crlf;
    } cases[] = {
        {"own directory, CR LF", 0700, true},
        {"shared sticky directory, CR LF", 01777, true},
        {"own directory, LF", 0700, false},
        {"shared sticky directory, LF", 01777, false},
    };
    for (const link_case& c : cases) {
        SCOPED_TRACE(c.what);
        e2e::temp_dir dir;
        ASSERT_EQ(::chmod(dir.path.c_str(), c.directory_mode), 0);
        const std::string bytes =
            c.crlf ? e2e::flip_mb_form(e2e::worked_example) : e2e::worked_example;
        linked_file other(dir, "news.txt", bytes);
        dir.write("plain.txt", e2e::worked_example);
        e2e::result r = e2e::run_without_terminal(e2e::rnbatch({"-nc"}), e2e::in(dir));
        EXPECT_EQ(scratch::read_file(other.path), bytes);
        EXPECT_EQ(status(other.path).st_mode & 07777, 0600u);
        EXPECT_EQ(dir.read("plain.txt"), e2e::worked_batch);
        if (c.crlf) {
            EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
            EXPECT_NE(r.err.find("The file has another name as well (a hard link), which its "
                                 "rewrite would change too. The file will not be processed."),
                      std::string::npos)
                << r.err;
            EXPECT_EQ(status(dir.file("news.txt")).st_ino, status(other.path).st_ino);
            // Its lead-in line went to no log.
            EXPECT_EQ(dir.read("crapfile.nbx").find("news.txt"), std::string::npos);
        } else {
            EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
            EXPECT_EQ(dir.read("news.txt"), e2e::worked_batch);
        }
        EXPECT_EQ(dir.list(), (std::vector<std::string>{"crapfile.nbx", "cutlines.nbx", "news.txt",
                                                        "plain.txt"}));
    }
}

// A log or group list that is a link of a private file elsewhere, there
// before the run: it stops before anything changes, and the other name gets
// no line and keeps its mode.
TEST(HardLinks, ALogOrGroupListWithAnotherNameStopsTheRun) {
    for (const char* own : {"crapfile.nbx", "cutlines.nbx", "newgroup.nbx"}) {
        SCOPED_TRACE(own);
        e2e::temp_dir dir;
        dir.write("news.txt", e2e::worked_example);
        linked_file other(dir, own, "earlier\n");
        ::chmod(other.path.c_str(), 0644);
        e2e::result r =
            e2e::run_without_terminal(e2e::rnbatch({"-nc", "-nl", "-s*.txt"}), e2e::in(dir));
        EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
        EXPECT_NE(r.err.find(std::string(own) +
                             " has another name as well (a hard link) and cannot be used as the "
                             "run's own file. Move it away and start again. Program aborts."),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(scratch::read_file(other.path), "earlier\n");
        EXPECT_EQ(status(other.path).st_mode & 07777, 0644u);
        EXPECT_EQ(dir.read("news.txt"), e2e::worked_example);
        EXPECT_EQ(dir.list(), (std::vector<std::string>{own, "news.txt"}));
    }
}

}  // namespace
