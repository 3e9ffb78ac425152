// The command line: its words, and the settings that valid parameters give.
// The stops on bad parameters end the process; the end-to-end dialogue tests
// cover them on a terminal.
#include "run/run_settings.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scratch.h"

namespace {

// Builds an argument vector as main gets it: program name first, null pointer last. The pointers
// lead into args, which is taken by value, so the characters are writable and stay alive until
// command_words returns.
std::vector<std::string> words_of(std::vector<std::string> args) {
    std::vector<char*> argv;
    std::string program = "rnbatch";
    argv.push_back(program.data());
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The count includes the program name but not the closing null: two arguments give 3, none
    // gives 1.
    return command_words(static_cast<int>(args.size() + 1), argv.data());
}

TEST(CommandWords, EachArgumentIsOneParameter) {
    using words = std::vector<std::string>;
    EXPECT_EQ(words_of({}), words{});
    EXPECT_EQ(words_of({"-s*.txt", "-nc"}), (words{"-s*.txt", "-nc"}));
    // Blanks, control characters and empty arguments stay as the shell gave
    // them: no argument is split again or dropped.
    EXPECT_EQ(words_of({"-ssaved article.txt"}), words{"-ssaved article.txt"});
    EXPECT_EQ(words_of({"  \t-da\n", "", " "}), (words{"  \t-da\n", "", " "}));
    EXPECT_EQ(words_of({"x\001y\037z"}), words{"x\001y\037z"});
    EXPECT_EQ(words_of({"-s -s -s", "-s -s -s"}).size(), 2u);
}

// Each test starts in a fresh directory and goes back where it was.
class ReadRunSettings : public testing::Test {
protected:
    // The three presets are the opposite of the defaults, so a test notices if read_run_settings
    // leaves one of them untouched.
    run_settings read(const std::vector<std::string>& parameters) {
        run_settings s;
        s.file_mask = "stale";
        s.check_groups = true;
        s.confirm = false;
        read_run_settings(con, s, parameters);
        return s;
    }

    console con;
    scratch::current_directory here{"settings"};
    // As the run sees it, with no link on the way.
    const std::string dir = std::filesystem::canonical(here.path).string();
};

TEST_F(ReadRunSettings, DefaultsWithoutParameters) {
    run_settings s = read({});
    EXPECT_EQ(s.file_mask, "*.*");
    EXPECT_EQ(s.directory_name, dir);
    EXPECT_EQ(s.active_file_name, "");
    EXPECT_EQ(s.group_list_name, "");
    EXPECT_FALSE(s.check_groups);
    EXPECT_TRUE(s.confirm);
}

TEST_F(ReadRunSettings, Options) {
    struct {
        std::vector<std::string> parameters;
        std::string mask, active, list;
        bool check, confirm;
    } cases[] = {
        {{"-s"}, "*.*", "", "", false, true},
        {{"-s*.txt"}, "*.txt", "", "", false, true},
        {{"-sa*", "-sb*"}, "b*", "", "", false, true},
        {{"-sa*", "-s"}, "*.*", "", "", false, true},
        {{"-nc"}, "*.*", "", "", false, false},
        {{"-nl"}, "*.*", "", "", true, true},
        {{"-nlgroups.lst"}, "*.*", "", "groups.lst", true, true},
        {{"-nlc"}, "*.*", "", "c", true, true},
        {{"-a"}, "*.*", "", "", false, true},
        {{"-aactive", "-nl"}, "*.*", "active", "", true, true},
        {{"-nl", "-aactive"}, "*.*", "active", "", true, true},
        {{"-aone", "-atwo", "-nl"}, "*.*", "two", "", true, true},
        {{"-s*.n", "-d.", "-aact", "-nc", "-nlout"}, "*.n", "act", "out", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.parameters));
        run_settings s = read(c.parameters);
        EXPECT_EQ(s.file_mask, c.mask);
        EXPECT_EQ(s.active_file_name, c.active);
        EXPECT_EQ(s.group_list_name, c.list);
        EXPECT_EQ(s.check_groups, c.check);
        EXPECT_EQ(s.confirm, c.confirm);
        EXPECT_EQ(s.directory_name, dir);
    }
}

TEST_F(ReadRunSettings, DirectoriesBuildOnEachOther) {
    ASSERT_EQ(::mkdir("a", 0755), 0);
    ASSERT_EQ(::mkdir("a/b", 0755), 0);
    run_settings s = read({"-da", "-db"});
    EXPECT_EQ(s.directory_name, dir + "/a/b");
    char here[PATH_MAX];
    ASSERT_NE(::getcwd(here, sizeof here), nullptr);
    EXPECT_EQ(std::string(here), dir + "/a/b");

    s = read({"-d" + dir, "-d."});
    EXPECT_EQ(s.directory_name, dir);
    s = read({"-da/b/..", "-d./b"});
    EXPECT_EQ(s.directory_name, dir + "/a/b");
}

}  // namespace
