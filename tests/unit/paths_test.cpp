// Finding FLIP.EXE and the active file: the searches, the expansion of a name to an
// absolute one, and the lookup of environment values.
#include "runtime/paths.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scratch.h"

namespace {

// A tree of directories for the search, entered as the current directory for
// the test and left again at its end:
//   here/FLIP.EXE      a file, in a directory that can be current
//   dirhere/FLIP.EXE/  a directory of that name, in another
//   none/              nothing
//   a/FLIP.EXE, b/FLIP.EXE (0644: the search does not ask for execute rights)
//   d/FLIP.EXE/        a directory of that name on the PATH
//   link/FLIP.EXE -> ../a/FLIP.EXE, dead/FLIP.EXE -> nowhere, ldir/FLIP.EXE -> ../d/FLIP.EXE
struct SearchTree : testing::Test {
    scratch::current_directory tree{"paths"};
    const std::string& root = tree.path;

    void SetUp() override {
        for (const char* d : {"here", "dirhere", "dirhere/FLIP.EXE", "none", "a", "b", "d",
                              "d/FLIP.EXE", "link", "dead", "ldir", "empty"})
            ASSERT_EQ(::mkdir((root + "/" + d).c_str(), 0755), 0) << d;
        for (const char* f : {"here/FLIP.EXE", "a/FLIP.EXE", "b/FLIP.EXE"}) tree.write(f, "x");
        ASSERT_EQ(::symlink("../a/FLIP.EXE", (root + "/link/FLIP.EXE").c_str()), 0);
        ASSERT_EQ(::symlink("../nowhere", (root + "/dead/FLIP.EXE").c_str()), 0);
        ASSERT_EQ(::symlink("../d/FLIP.EXE", (root + "/ldir/FLIP.EXE").c_str()), 0);
    }

    // "$" in the text stands for the root of the tree.
    std::string rooted(const std::string& text) const {
        std::string out;
        for (char c : text) {
            if (c == '$')
                out += root;
            else
                out += c;
        }
        return out;
    }
};

TEST_F(SearchTree, FindOnPath) {
    struct {
        const char* cwd;
        const char* path;
        const char* want;
    } cases[] = {
        // The current directory comes before every PATH entry.
        {"here", "$/a", "FLIP.EXE"},
        {"here", "", "FLIP.EXE"},
        // The leftmost entry that holds it wins.
        {"none", "$/a:$/b", "$/a/FLIP.EXE"},
        {"none", "$/b:$/a", "$/b/FLIP.EXE"},
        {"none", "$/empty:$/b", "$/b/FLIP.EXE"},
        // With and without a '/' at the end of the entry; no second '/' is added.
        {"none", "$/a/", "$/a/FLIP.EXE"},
        {"none", "$/empty/:$/b/", "$/b/FLIP.EXE"},
        // Relative entries are skipped: they would be the current directory's.
        {"none", "../a", ""},
        {"none", "../a:.:$/b", "$/b/FLIP.EXE"},
        {"here", "../a", "FLIP.EXE"},
        // A directory of that name is passed over, in the current directory and
        // on the PATH, also behind a symbolic link.
        {"dirhere", "$/b", "$/b/FLIP.EXE"},
        {"none", "$/d:$/ldir:$/b", "$/b/FLIP.EXE"},
        {"dirhere", "$/d", ""},
        // A link to a file counts; a dangling link does not.
        {"none", "$/link:$/b", "$/link/FLIP.EXE"},
        {"none", "$/dead:$/b", "$/b/FLIP.EXE"},
        // Empty entries are skipped, and do not turn into the root directory.
        {"none", ":", ""},
        {"none", "::$/a", "$/a/FLIP.EXE"},
        {"none", "$/empty::", ""},
        {"dirhere", ":$/b", "$/b/FLIP.EXE"},
        // PATH unset or empty: only the current directory.
        {"none", "", ""},
        {"none", "$/empty", ""},
        {"none", "$/missing:$/a", "$/a/FLIP.EXE"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(::chdir((root + "/" + c.cwd).c_str()), 0);
        EXPECT_EQ(find_on_path("FLIP.EXE", rooted(c.path)), rooted(c.want))
            << "in " << c.cwd << " with PATH " << c.path;
    }
}

// The search for a program to start: beside the running program, then in its
// helper directory, then the absolute PATH entries, never the current
// directory, and only executable regular files.
TEST_F(SearchTree, FindProgram) {
    for (const char* d : {"x", "y", "xlink", "hx", "hxlink"})
        ASSERT_EQ(::mkdir((root + "/" + d).c_str(), 0755), 0) << d;
    for (const char* f : {"x/FLIP.EXE", "y/FLIP.EXE", "hx/FLIP.EXE"}) {
        tree.write(f, "#!/bin/sh\n");
        ASSERT_EQ(::chmod((root + "/" + f).c_str(), 0755), 0);
    }
    ASSERT_EQ(::symlink("../x/FLIP.EXE", (root + "/xlink/FLIP.EXE").c_str()), 0);
    ASSERT_EQ(::symlink("../hx/FLIP.EXE", (root + "/hxlink/FLIP.EXE").c_str()), 0);
    struct {
        const char* cwd;
        const char* own;     // the program's directory
        const char* helper;  // its helper directory
        const char* path;
        const char* want;
    } cases[] = {
        // The running program's directory comes first, then its helper
        // directory, then PATH.
        {"none", "$/x", "$/y", "$/y", "$/x/FLIP.EXE"},
        {"none", "$/x/", "", "$/y", "$/x/FLIP.EXE"},
        {"none", "$/none", "$/x", "$/y", "$/x/FLIP.EXE"},
        {"none", "$/none", "$/none", "$/y:$/x", "$/y/FLIP.EXE"},
        {"none", "", "", "$/y", "$/y/FLIP.EXE"},
        // An executable FLIP.EXE in the current directory is never taken,
        // whichever search would reach it ...
        {"hx", "", "", "$/y", "$/y/FLIP.EXE"},
        {"hx", "", "", "", ""},
        {"hx", "$/none", "", "$/none", ""},
        {"hx", "$/hx", "$/hx", "$/y", "$/y/FLIP.EXE"},
        {"hx", "", "", "$/hx:$/y", "$/y/FLIP.EXE"},
        // ... through a link to it from elsewhere ...
        {"hx", "$/hxlink", "", "$/hxlink:$/y", "$/y/FLIP.EXE"},
        // ... nor by an empty or relative PATH entry.
        {"hx", "", "", ":$/y", "$/y/FLIP.EXE"},
        {"hx", "", "", ".:../hx:", ""},
        {"none", "", "", "../x", ""},
        // Not executable (0644), a directory, a dangling link: passed over,
        // in the program's directories and on the PATH.
        {"none", "$/a", "$/d", "$/b:$/y", "$/y/FLIP.EXE"},
        {"none", "$/d", "", "$/d:$/ldir:$/dead:$/y", "$/y/FLIP.EXE"},
        {"none", "$/a", "", "$/b", ""},
        // A link to an executable file elsewhere counts.
        {"none", "$/xlink", "", "$/y", "$/xlink/FLIP.EXE"},
        {"none", "", "", "$/dead:$/xlink", "$/xlink/FLIP.EXE"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(::chdir((root + "/" + c.cwd).c_str()), 0);
        EXPECT_EQ(find_program("FLIP.EXE", {rooted(c.own), rooted(c.helper)}, rooted(c.path)),
                  rooted(c.want))
            << "in " << c.cwd << " beside " << c.own << " and " << c.helper << " with PATH "
            << c.path;
    }
}

TEST_F(SearchTree, NameWithADirectoryIsTriedAsItStands) {
    ASSERT_EQ(::chdir(root.c_str()), 0);
    EXPECT_EQ(find_on_path("a/FLIP.EXE", rooted("$/b")), "a/FLIP.EXE");
    EXPECT_EQ(find_on_path(rooted("$/b/FLIP.EXE"), ""), rooted("$/b/FLIP.EXE"));
    EXPECT_EQ(find_on_path("", rooted("$/a")), "");
}

TEST_F(SearchTree, ExpandPathUsesTheCurrentDirectory) {
    ASSERT_EQ(::chdir((root + "/here").c_str()), 0);
    char real[4096];
    ASSERT_NE(::getcwd(real, sizeof real), nullptr);
    std::string cwd = real;
    EXPECT_EQ(expand_path(""), cwd + "/");
    EXPECT_EQ(expand_path("FLIP.EXE"), cwd + "/FLIP.EXE");
    EXPECT_EQ(expand_path("../a/FLIP.EXE"), cwd.substr(0, cwd.rfind('/')) + "/a/FLIP.EXE");
    // What the run does when FLIP.EXE is nowhere: the directory itself.
    EXPECT_EQ(expand_path(find_on_path("FLIP.EXE", "")), cwd + "/FLIP.EXE");
    ASSERT_EQ(::chdir((root + "/none").c_str()), 0);
    EXPECT_EQ(expand_path(find_on_path("FLIP.EXE", "")).back(), '/');
}

TEST(ExpandPath, Table) {
    struct {
        const char* name;
        const char* cwd;
        const char* want;
    } cases[] = {
        {"FLIP.EXE", "/home/user", "/home/user/FLIP.EXE"},
        {"./FLIP.EXE", "/home/user", "/home/user/FLIP.EXE"},
        {"bin/./FLIP.EXE", "/home/user", "/home/user/bin/FLIP.EXE"},
        {"../FLIP.EXE", "/home/user", "/home/FLIP.EXE"},
        {"../../FLIP.EXE", "/home/user", "/FLIP.EXE"},
        {"bin/../FLIP.EXE", "/home/user", "/home/user/FLIP.EXE"},
        // Past the root, ".." just goes.
        {"../../../../FLIP.EXE", "/home/user", "/FLIP.EXE"},
        {"..", "/", "/"},
        {"../x/..", "/", "/"},
        // The empty name: the current directory and a '/'.
        {"", "/home/user", "/home/user/"},
        {"", "/", "/"},
        {".", "/home/user", "/home/user"},
        {"..", "/home/user", "/home"},
        // Absolute names ignore the current directory but are tidied alike.
        {"/usr/bin/FLIP.EXE", "/home/user", "/usr/bin/FLIP.EXE"},
        {"/usr/bin/../lib/./FLIP.EXE", "/home/user", "/usr/lib/FLIP.EXE"},
        {"/", "/home/user", "/"},
        {"//usr//bin/", "/home", "/usr/bin/"},
        // Letters keep their case; repeated separators fold.
        {"Flip.Exe", "/Home/User", "/Home/User/Flip.Exe"},
        {"a//b", "/c", "/c/a/b"},
        {"x", "/", "/x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(expand_path_from(c.name, c.cwd), c.want) << '"' << c.name << "\" in " << c.cwd;
}

TEST(EnvValue, Table) {
    const std::string long_name(40, 'L');
    const std::vector<std::string> entries = {
        "Home=/mixed",
        "PATH=/usr/bin:/bin",
        "PATH=/second",
        "path=/lower",
        "PATHX=/other",
        "EMPTY=",
        long_name.substr(0, 31) + "=cut",
        long_name + "=whole",
        "LONGVALUE=" + std::string(300, 'v'),
        "NOEQUALS",
    };
    struct {
        std::string name;
        std::string want;
    } cases[] = {
        {"PATH", "/usr/bin:/bin"},  // the first matching entry
        {"path", "/usr/bin:/bin"},  // the asked name is made upper case ...
        {"Path", "/usr/bin:/bin"},
        {"HOME", ""},  // ... the entries are compared as they stand
        {"Home", ""},
        {"PAT", ""},  // the name must be followed directly by '='
        {"PATHX", "/other"},
        {"EMPTY", ""},
        {"MISSING", ""},
        {"NOEQUALS", ""},
        {"", ""},
        {long_name, "cut"},  // only the first 31 characters count
        {long_name.substr(0, 31), "cut"},
        {"LONGVALUE", std::string(255, 'v')},  // at most 255 characters
    };
    for (const auto& c : cases) EXPECT_EQ(env_value_in(entries, c.name), c.want) << c.name;
}

TEST(EnvValue, ReadsTheProcessEnvironment) {
    ASSERT_EQ(::setenv("RNBATCH_PATHS_TEST", "value one", 1), 0);
    EXPECT_EQ(env_value("rnbatch_paths_test"), "value one");
    ASSERT_EQ(::unsetenv("RNBATCH_PATHS_TEST"), 0);
    EXPECT_EQ(env_value("RNBATCH_PATHS_TEST"), "");
}

}  // namespace
