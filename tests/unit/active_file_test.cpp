// The active file read into the known newsgroups, the making of the lists,
// and the group list file written from the recorded ones.
#include "groups/active_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "scratch.h"
#include "unit/console_for_tests.h"
#include "unit/failing_new.h"

namespace {

using names = std::vector<std::string>;

// Copies the names in list order, duplicates included, into strings of their own, so the result
// can be returned after the list is gone, as read_active does.
names entries(const name_list& list) {
    names got;
    for (std::size_t i = 0; i < name_count(list); ++i) got.emplace_back(name_at(list, i));
    return got;
}

// Each test gets a new fixture object, so its directory is fresh and saved_path starts without a
// value.
class GroupFiles : public ::testing::Test {
protected:
    void TearDown() override {
        if (saved_path) ::setenv("PATH", saved_path->c_str(), 1);
    }
    void set_path(const std::string& value) {
        // Only the first call saves PATH; a second call in the same test would otherwise save the
        // test's own value, and TearDown would restore that one.
        if (!saved_path) saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
        ::setenv("PATH", value.c_str(), 1);
    }

    // Every name read is also looked up with list_holds, so a case checks both the order of the
    // list and its look-up.
    names read_active(const std::string& bytes, std::size_t block_size) {
        dir.write("active", bytes);
        line_file f(block_size);
        name_file(f, dir.file("active"));
        open_read(f);
        name_list list;
        read_active_file(con, f, list);
        close_file(f);
        names got = entries(list);
        for (const std::string& n : got) EXPECT_TRUE(list_holds(list, n)) << n;
        return got;
    }

    scratch::directory dir{"rnbatch-active"};
    std::optional<std::string> saved_path;
    console con;
};

TEST_F(GroupFiles, ActiveFileLines) {
    // 304 characters, of which the first 255 are wanted: "alt." and 251 times "l". The other 49
    // must not become a second name, and next.one on the line after must still be read.
    const std::string long_name = "alt." + std::string(300, 'l');
    // A line gives its first run of name characters, wherever that starts: in "# the groups of
    // this server" the "#" and the blank are passed over and "the" is the name. Only LF ends a
    // line, so the file with lone CRs gives one name.
    struct {
        const char* what;
        // The case with c.d behind the Ctrl-Z splits its literal there, because a hex escape takes
        // in every hex digit that follows and the "c" would become part of it.
        std::string bytes;
        names want;
    } cases[] = {
        {"typical line", "comp.lang.misc 0000012345 0000000001 y\n", {"comp.lang.misc"}},
        {"leading blanks", "  \t alt.test 1 2 y\n\t\tcomp.x 3 4 m\n", {"alt.test", "comp.x"}},
        {"comment line", "# the groups of this server\nalt.x 1 2 y\n", {"the", "alt.x"}},
        {"cut at a comma", "comp.lang,misc 1 2 y\n", {"comp.lang"}},
        {"cut at a byte over 127", "de.\xe4rger 1 2 y\nde.b\xfc 1 2 y\n", {"de.", "de.b"}},
        {"+ = ? / _ in names", "alt.a+b=c?d/e_f-9 1 2 m\n", {"alt.a+b=c?d/e_f-9"}},
        {"further names ignored", "a.b c.d e.f\n", {"a.b"}},
        {"name over 255",
         long_name + " 1 2 y\nnext.one 1 2 y\n",
         {long_name.substr(0, 255), "next.one"}},
        {"LF lines", "a.b 1 2 y\nc.d 3 4 n\n", {"a.b", "c.d"}},
        {"CR LF lines", "a.b 1 2 y\r\nc.d 3 4 n\r\n", {"a.b", "c.d"}},
        {"CR-only lines: one long line", "a.b 1 2 y\rc.d 3 4 n\r", {"a.b"}},
        {"no line end at the end", "a.b 1 2 y\nc.d", {"a.b", "c.d"}},
        {"lines without a name character", "a.b\n,,; ::\n\n\n  \nc.d\n", {"a.b", "c.d"}},
        {"final line of blanks", "a.b 1 2 y\n   \t", {"a.b"}},
        {"final empty lines", "a.b 1 2 y\n\n\n", {"a.b"}},
        {"empty file", "", {}},
        {"final Ctrl-Z", "a.b 1 2 y\n\x1a", {"a.b"}},
        {"Ctrl-Z ends the file",
         "a.b 1 2 y\r\n\x1a"
         "c.d 1 2 y\r\n",
         {"a.b"}},
        {"Ctrl-Z right after a name", "a.b\x1a", {"a.b"}},
        {"Ctrl-Z among blanks ends the file", "a.b\n  \x1a\nc.d\n", {"a.b"}},
        {"duplicates kept in order", "a.b\nc.d\na.b\n", {"a.b", "c.d", "a.b"}},
    };
    // A block of one byte puts a block boundary between any two bytes, so names, CR LF pairs and
    // the Ctrl-Z are all met across boundaries.
    for (const auto& c : cases)
        for (std::size_t block :
             {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{128}, line_file_block})
            EXPECT_EQ(read_active(c.bytes, block), c.want) << c.what << ", block " << block;
}

// The 20,000 lines make 848,890 bytes, and read_active looks up each of the names as well.
TEST_F(GroupFiles, ManyGroups) {
    std::string bytes;
    names want;
    for (int i = 0; i < 20000; ++i) {
        want.push_back("group.number." + std::to_string(i));
        bytes += want.back() + " 0000000010 0000000001 y\n";
    }
    EXPECT_EQ(read_active(bytes, line_file_block), want);
}

TEST_F(GroupFiles, PrepareWithoutActiveFile) {
    group_lists lists;
    // A name recorded beforehand shows that the preparation empties the list; both the count and
    // the look-up must have forgotten it.
    ASSERT_TRUE(append_group_name(lists.new_groups, "left.over"));
    std::string active_name, list_name;
    prepare_group_lists(con, lists, active_name, list_name);
    EXPECT_EQ(list_name, "newgroup.nbx");
    EXPECT_EQ(name_count(lists.active_groups), 0u);
    EXPECT_EQ(name_count(lists.new_groups), 0u);
    EXPECT_FALSE(list_holds(lists.new_groups, "left.over"));

    // Only an empty list name is replaced by the default; one already set stays.
    list_name = "mine.lst";
    prepare_group_lists(con, lists, active_name, list_name);
    EXPECT_EQ(list_name, "mine.lst");
}

TEST_F(GroupFiles, PrepareFindsTheActiveFileAlongPath) {
    ASSERT_EQ(::mkdir(dir.file("news").c_str(), 0755), 0);
    dir.write("news/active", "comp.x 1 2 y\nalt.y 1 2 y\n");
    // The first directory does not exist and must be passed over. The second ends in a slash, and
    // the name found must not get another one.
    set_path("/nonexistent:" + dir.path + "/news/");
    group_lists lists;
    std::string active_name = "active", list_name;
    prepare_group_lists(con, lists, active_name, list_name);
    EXPECT_EQ(active_name, dir.path + "/news/active");
    EXPECT_EQ(entries(lists.active_groups), (names{"comp.x", "alt.y"}));
}

TEST_F(GroupFiles, PrepareStopsWhenTheActiveFileIsNowhere) {
    // The scratch directory is still empty, so the search along PATH finds nothing there.
    set_path(dir.path);
    group_lists lists;
    std::string active_name = "./no/../such.active", list_name;
    EXPECT_EXIT((console_to_stderr(), prepare_group_lists(con, lists, active_name, list_name)),
                ::testing::ExitedWithCode(1),
                "^\\./no/\\.\\./such\\.active can not be found\\. Program aborts\\.\n");
}

TEST_F(GroupFiles, GroupListFormat) {
    group_lists lists;
    // Each name is written with a blank before it and an LF behind it, so the empty name gives a
    // line of one blank and the 243-character name a line of 245 bytes, uncut.
    for (const std::string& n : names{"comp.x", "", "alt.y", std::string(243, 'g')})
        ASSERT_TRUE(append_group_name(lists.new_groups, n));
    write_group_list(con, lists, dir.file("newgroup.nbx"));
    EXPECT_EQ(dir.read("newgroup.nbx"), " comp.x\n \n alt.y\n " + std::string(243, 'g') + "\n");
}

TEST_F(GroupFiles, EmptyGroupListIsAnEmptyFile) {
    // The 15 bytes of the older list must go although there is no name to write; the file itself
    // must still be there.
    dir.write("newgroup.nbx", "an older list\r\n");
    group_lists lists;
    write_group_list(con, lists, dir.file("newgroup.nbx"));
    struct stat st;
    ASSERT_EQ(::stat(dir.file("newgroup.nbx").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
}

TEST_F(GroupFiles, GroupListThatCannotBeCreatedEndsTheRun) {
    group_lists lists;
    ASSERT_TRUE(append_group_name(lists.new_groups, "comp.x"));
    // The directory "missing" is never made, so creating the file fails with the system's "No such
    // file or directory".
    std::string name = dir.file("missing/list.nbx");
    EXPECT_EXIT((console_to_stderr(), write_group_list(con, lists, name)),
                ::testing::ExitedWithCode(1),
                "Could not create .*/missing/list\\.nbx \\(No such file or directory\\)\\. "
                "Program aborts\\.");
}

TEST_F(GroupFiles, NoMemoryWhileReadingTheActiveFile) {
    std::string bytes;
    for (int i = 0; i < 5000; ++i) bytes += "a.rather.long.group.name." + std::to_string(i) + "\n";
    dir.write("active", bytes);
    // Counts the allocations of a whole read, so that the first, one in the
    // middle and the last are made to fail.
    constexpr long plenty = 1L << 40;
    long made = 0;
    {
        line_file f;
        name_file(f, dir.file("active"));
        open_read(f);
        name_list list;
        // Set only after the file is open, so that just the allocations of read_active_file are
        // counted.
        allocations_before_failure = plenty;
        read_active_file(con, f, list);
        // The counter goes down by one for each allocation: after 12 of them it stands at plenty -
        // 12, and made is 12.
        made = plenty - allocations_before_failure;
        allocations_before_failure = -1;
        close_file(f);
    }
    // With at least 3 allocations the three points below differ: 3 gives 0, 1 and 2, while 2 would
    // give 0, 1 and 1.
    ASSERT_GT(made, 2);
    // The value is the number of allocations that still succeed, so 0 fails the first and made - 1
    // the last.
    for (long after : {0L, made / 2, made - 1}) {
        line_file f;
        name_file(f, dir.file("active"));
        open_read(f);
        name_list list;
        // The statement runs in a child process, so the lowered counter does not reach the later
        // rounds. It is set after console_to_stderr, which could otherwise use up some of the
        // allocations allowed.
        EXPECT_EXIT(
            {
                console_to_stderr();
                allocations_before_failure = after;
                read_active_file(con, f, list);
            },
            ::testing::ExitedWithCode(1),
            "^Not enough memory for the list of newsgroups\\. Program aborts\\.\n")
            << after;
        close_file(f);
    }
}

}  // namespace
