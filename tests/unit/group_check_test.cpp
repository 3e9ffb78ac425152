// The split of a Newsgroups value into names and their look-up, and the check
// of whole messages of a batch file: the Newsgroups line, its value from the
// 13th character, continuation lines, the empty name, and what gets recorded.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "groups/group_check.h"
#include "groups/name_list.h"
#include "scratch.h"
#include "unit/console_for_tests.h"
#include "unit/failing_new.h"

namespace {

void fill(name_list& list, const std::vector<std::string>& names) {
    for (const std::string& n : names) ASSERT_TRUE(append_group_name(list, n));
}

std::vector<std::string> entries(const name_list& list) {
    std::vector<std::string> got;
    for (std::size_t i = 0; i < name_count(list); ++i) got.emplace_back(name_at(list, i));
    return got;
}

// The names the split yields, one step after another, as the scan takes them.
std::vector<std::string> split(std::string_view text) {
    std::vector<std::string> names;
    std::size_t p = 0;
    while (p < text.size()) names.emplace_back(next_group_name(text, p));
    return names;
}

struct split_case {
    std::string text;
    std::vector<std::string> names;  // looked up, in this order
    std::string first;
};

const std::vector<split_case>& split_cases() {
    static const std::vector<split_case> cases = {
        {"a,b", {"a", "b"}, "a"},
        {"a,,b", {"a", "b"}, "a"},
        {",a", {"a"}, "a"},
        {"a,", {"a"}, "a"},
        {"a,,", {"a", ""}, "a"},
        {"a,b,,", {"a", "b", ""}, "a"},
        {",", {""}, ""},
        {",,,", {""}, ""},
        {"", {}, ""},
        {"a, b", {"a", "b"}, "a"},
        {"a, ", {"a", ""}, "a"},
        {"comp.lang.c", {"comp.lang.c"}, "comp.lang.c"},
        {"x.y z.w\t", {"x.y", "z.w"}, "x.y"},
        {"x.y z.w\t\t", {"x.y", "z.w", ""}, "x.y"},
        {" \t:x.y", {"x.y"}, "x.y"},
        {"a:b@c;d", {"a", "b", "c", "d"}, "a"},
        {"alt.a+b=c?d/e_f-9", {"alt.a+b=c?d/e_f-9"}, "alt.a+b=c?d/e_f-9"},
        {"de.\xe4rger,x", {"de.", "rger", "x"}, "de."},
        {"\xe4", {""}, ""},
        {"q", {"q"}, "q"},
    };
    return cases;
}

TEST(GroupSplit, NamesInOrder) {
    for (const split_case& c : split_cases()) EXPECT_EQ(split(c.text), c.names) << c.text;
}

// Each name of the split is looked up: a list holding only that name makes
// the text known. The empty name can only be an entry of new_groups.
TEST(GroupScan, FindsEachNameOfTheSplitAndGivesTheFirstName) {
    for (const split_case& c : split_cases()) {
        for (const std::string& name : c.names) {
            group_lists lists;
            fill(name.empty() ? lists.new_groups : lists.active_groups, {name});
            group_scan scan = scan_group_names(lists, c.text);
            EXPECT_TRUE(scan.found) << c.text << " / " << name;
            EXPECT_EQ(scan.first_name.view(), c.first) << c.text;
        }
    }
}

// Names that are not in the split are never found; the empty name is not
// looked up unless the split ends in it.
TEST(GroupScan, FindsNothingElse) {
    for (const split_case& c : split_cases()) {
        group_lists lists;
        fill(lists.active_groups, {"zz", "a.", "comp", "alt.a"});
        fill(lists.new_groups, {"zz.new", "A"});
        bool empty_looked_up = !c.names.empty() && c.names.back().empty();
        if (!empty_looked_up) fill(lists.new_groups, {""});
        group_scan scan = scan_group_names(lists, c.text);
        EXPECT_FALSE(scan.found) << c.text;
        EXPECT_EQ(scan.first_name.view(), c.first) << c.text;
    }
}

TEST(GroupScan, LooksInBothListsExactly) {
    group_lists lists;
    fill(lists.active_groups, {"comp.lang.c", "comp.lang.c", "alt.test"});
    fill(lists.new_groups, {"local.recorded", ""});
    struct {
        const char* text;
        bool found;
    } cases[] = {
        {"comp.lang.c", true},
        {"Comp.Lang.C", false},
        {"comp.lang", false},
        {"comp.lang.c++", false},
        {"x,local.recorded", true},
        {"local.recorde", false},
        {"x.y,alt.test,z.w", true},
        {"alt.tes", false},
        {"x.y  ", true},
        {"x.y ", false},
    };
    for (const auto& c : cases) EXPECT_EQ(scan_group_names(lists, c.text).found, c.found) << c.text;
    // The same with the answers kept for recent look-ups, asked twice.
    ASSERT_TRUE(make_recent_names(lists));
    for (int round = 0; round < 2; ++round)
        for (const auto& c : cases)
            EXPECT_EQ(scan_group_names(lists, c.text).found, c.found) << c.text << " " << round;
}

// A name the active groups get after a look-up is known from then on, and
// one too long for the recent answers is looked up each time.
TEST(GroupScan, RecentAnswersFollowTheActiveGroups) {
    group_lists lists;
    fill(lists.active_groups, {"comp.x"});
    ASSERT_TRUE(make_recent_names(lists));
    std::string long_name = "alt." + std::string(100, 'l');
    for (const std::string& name : {std::string("alt.new"), long_name}) {
        EXPECT_FALSE(scan_group_names(lists, name).found) << name;
        fill(lists.active_groups, {name});
        EXPECT_TRUE(scan_group_names(lists, name).found) << name;
    }
}

// A look-up of a long name goes through the index as well.
TEST(GroupScan, LongNames) {
    group_lists lists;
    std::string long_name(255, 'n');
    fill(lists.active_groups, {long_name});
    EXPECT_TRUE(scan_group_names(lists, "x.y," + long_name).found);
    EXPECT_FALSE(scan_group_names(lists, long_name.substr(1)).found);
}

// The check of the messages of a batch file as the newsgroup pass makes it:
// the file at hand has CR LF line ends; each marker line is followed by a call.
class MessageCheck : public ::testing::Test {
protected:
    // Opens the batch file made of the lines for reading, as the pass does.
    void open_batch(line_file& f, const std::vector<std::string>& lines) {
        dir.write("news.txt", scratch::crlf_lines(lines));
        name_file(f, dir.file("news.txt"));
        open_read(f);
    }

    void check_batch(const std::vector<std::string>& lines) {
        line_file f;
        open_batch(f, lines);
        news_line line;
        while (!at_end(f)) {
            do read_line(f, line);
            while (!line.starts_with("#! rnews") && !at_end(f));
            if (line.starts_with("#! rnews"))
                check_message_groups(con, f, str_arr, lists, "news.txt");
        }
        close_file(f);
    }

    scratch::directory dir{"rnbatch-groups"};
    console con;
    header_lines str_arr;
    group_lists lists;
};

TEST_F(MessageCheck, RecordsTheFirstNameOfAMessageWithNoKnownGroup) {
    fill(lists.active_groups, {"comp.known", "alt.known"});
    check_batch({
        "#! rnews 10",
        "Path: a!b",
        "Newsgroups: x.one,comp.known,y.two",
        "",
        "body",
        "#! rnews 10",
        "Newsgroups: new.one, new.two",
        "Subject: s",
        "",
        "body",
        "#! rnews 10",
        "Newsgroups: other.x,new.one",
        "",
        "body",  // recorded before: known
        "#! rnews 10",
        "Newsgroups: new.two",
        "",
        "body",  // only the first was recorded
        "#! rnews 10",
        "Newsgroups: new.two",
        "",
        "body",
    });
    EXPECT_EQ(entries(lists.new_groups), (std::vector<std::string>{"new.one", "new.two"}));
}

TEST_F(MessageCheck, NamesStartAfterTheColonBlanksSkipped) {
    fill(lists.active_groups, {"comp.x"});
    check_batch({
        "#! rnews 1", "Newsgroups:comp.x", "",  // no blank after the colon: known
        "#! rnews 1", "Newsgroups:local.test", "", "#! rnews 1", "Newsgroups:\tq.tab", "",
        "#! rnews 1", "Newsgroups: \t two.blanks", "", "#! rnews 1",
        "Newsgroups:", "",  // empty value
    });
    EXPECT_EQ(entries(lists.new_groups),
              (std::vector<std::string>{"local.test", "q.tab", "two.blanks", ""}));
}

TEST_F(MessageCheck, TheFirstLineNamedNewsgroupsInAnyCaseIsTheNewsgroupsLine) {
    check_batch({
        "#! rnews 1",
        "Newsgroups : spaced",
        "Newsgroups-Old: family",
        "newsgroups: small.letters",
        "Newsgroups: second.one",
        "",
        "#! rnews 1",
        "NEWSGROUPS:capitals",
        "",
    });
    EXPECT_EQ(entries(lists.new_groups), (std::vector<std::string>{"small.letters", "capitals"}));
}

// A Newsgroups line is read whole up to 998 characters: a known group behind
// the 255th is found; one across the 998th is cut.
TEST_F(MessageCheck, NewsgroupsLineIsReadUpTo998Characters) {
    fill(lists.active_groups, {"comp.known"});
    auto names = [](char prefix, int n) {
        std::string text;
        for (int i = 0; i < n; ++i)
            text += prefix + std::string(".") + std::to_string(1000 + i) + ",";
        return text;
    };
    std::string within = "Newsgroups: " + names('a', 40) + "comp.known";
    std::string across = "Newsgroups: " + names('b', 140) + "comp.known";
    ASSERT_LT(within.size(), 998u);
    ASSERT_GT(across.size(), 998u);
    check_batch({"#! rnews 1", within, "", "#! rnews 1", across, ""});
    EXPECT_EQ(entries(lists.new_groups), (std::vector<std::string>{"b.1000"}));
}

TEST_F(MessageCheck, ContinuationLines) {
    fill(lists.active_groups, {"comp.known"});
    check_batch({
        // Found on the second continuation line, behind tabs and blanks.
        "#! rnews 1",
        "Newsgroups: u.one,",
        " u.two,",
        "\t \tcomp.known",
        "Subject: s",
        "",
        // A line that does not begin with a blank ends them.
        "#! rnews 1",
        "Newsgroups: u.three,",
        "Subject: s",
        " comp.known",
        "",
        // A name is never joined across two lines.
        "#! rnews 1",
        "Newsgroups: comp.",
        " known",
        "",
        // Continuation lines never give the first name.
        "#! rnews 1",
        "Newsgroups: ,",
        "\tu.four",
        "",
        // The Newsgroups line as the last line of the block: none follow.
        "#! rnews 1",
        "Newsgroups: u.five",
        "",
        " comp.known",
    });
    EXPECT_EQ(entries(lists.new_groups),
              (std::vector<std::string>{"u.three", "comp.", "", "u.five"}));
}

// The loop over the continuation lines takes every line of the block behind
// the Newsgroups line up to its last one, and none behind it.
TEST_F(MessageCheck, ContinuationLinesReachTheLastLineOfTheBlockAndNoFurther) {
    auto filler = [](int n) {
        std::vector<std::string> lines;
        for (int i = 1; i <= n; ++i) lines.push_back("X-Line: " + std::to_string(i));
        return lines;
    };
    auto join = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    struct case_ {
        const char* what;
        std::vector<std::string> header;  // behind the marker
        std::vector<std::string> recorded;
    };
    const std::vector<case_> cases = {
        {"the last header line", {"Newsgroups: u.a,", " comp.known", ""}, {}},
        {"the line right behind the Newsgroups line, as the block's first two",
         {"Newsgroups: u.b,", "\tcomp.known", ""},
         {}},
        {"behind the blank line", {"Newsgroups: u.c", "", " comp.known"}, {"u.c"}},
        {"behind a line that does not begin with a blank",
         {"Newsgroups: u.d,", " u.e,", "Subject: s", " comp.known", ""},
         {"u.d"}},
        {"line 1,000, the block's last",
         join(filler(998), {"Newsgroups: u.f,", " comp.known", "X-After: limit", ""}),
         {}},
        {"line 1,001, behind the block",
         join(filler(999), {"Newsgroups: u.g,", " comp.known", ""}),
         {"u.g"}},
    };
    fill(lists.active_groups, {"comp.known"});
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> before = entries(lists.new_groups);
        std::vector<std::string> batch = join({"#! rnews 1"}, c.header);
        check_batch(batch);
        std::vector<std::string> added = entries(lists.new_groups);
        added.erase(added.begin(), added.begin() + static_cast<std::ptrdiff_t>(before.size()));
        EXPECT_EQ(added, c.recorded);
    }
}

TEST_F(MessageCheck, EmptyNameRules) {
    check_batch({
        "#! rnews 1", "Newsgroups: ",      "",          // empty value: nothing looked up
        "#! rnews 1", "Newsgroups: ",      "",          // so it is recorded again
        "#! rnews 1", "Newsgroups: , ",    "",          // looks up the empty name: known now
        "#! rnews 1", "Newsgroups: u.a  ", "",          // two trailing blanks: known
        "#! rnews 1", "Newsgroups: u.b ",  "",          // one trailing blank: not known
        "#! rnews 1", "Newsgroups: u.c",   "\t,,", "",  // the empty name on a continuation line
    });
    EXPECT_EQ(entries(lists.new_groups), (std::vector<std::string>{"", "", "u.b"}));
}

TEST_F(MessageCheck, RecordedNamesCarryOverToLaterFiles) {
    check_batch({"#! rnews 1", "Newsgroups: new.one", "", "body"});
    check_batch({"#! rnews 1", "Newsgroups: x.y, new.one", "", "body"});
    EXPECT_EQ(entries(lists.new_groups), (std::vector<std::string>{"new.one"}));
}

TEST_F(MessageCheck, NoNewsgroupsLineEndsTheRun) {
    const std::string message =
        "Newsgroups:-line not found in message-header in news\\.txt\\. Program aborts\\.";
    std::vector<std::vector<std::string>> batches = {
        {"#! rnews 1", "Path: a", "Newsgroups : spaced", "", "body"},
        {"#! rnews 1", "Newsgroups", "Newsgroups;x", "", "body"},
        {"#! rnews 1", "", "Newsgroups: after.the.blank", ""},  // empty block
        {"#! rnews 1"},                                         // marker as the last line
    };
    for (const auto& batch : batches)
        EXPECT_EXIT((console_to_stderr(), check_batch(batch)), ::testing::ExitedWithCode(1),
                    message)
            << batch[1];
}

TEST_F(MessageCheck, NewsgroupsLineBehindThe1000thLineIsNotFound) {
    std::vector<std::string> batch = {"#! rnews 1"};
    for (int i = 1; i <= 1000; ++i) batch.push_back("X-Line: " + std::to_string(i));
    batch.push_back("Newsgroups: too.late");
    batch.push_back("");
    EXPECT_EXIT((console_to_stderr(), check_batch(batch)), ::testing::ExitedWithCode(1),
                "maybe lost\\.\nNewsgroups:-line not found in message-header in news\\.txt");
}

TEST_F(MessageCheck, NoMemoryForARecordedName) {
    line_file f;
    // The first message's header gives the block its room: only the name of
    // the second needs memory.
    open_batch(f, {"#! rnews 1", "Newsgroups: comp.known", "X-Room: for the next block", "",
                   "#! rnews 1", "Newsgroups: a.long.name.that.needs.memory.of.its.own", ""});
    fill(lists.active_groups, {"comp.known"});
    news_line marker;
    read_line(f, marker);
    check_message_groups(con, f, str_arr, lists, "news.txt");
    read_line(f, marker);
    EXPECT_EXIT(
        {
            console_to_stderr();
            allocations_before_failure = 0;
            check_message_groups(con, f, str_arr, lists, "news.txt");
        },
        ::testing::ExitedWithCode(1),
        "Not enough memory for the list of newsgroups\\. Program aborts\\.");
}

// A header block kept in memory is checked where its bytes stand when its
// lines are plain, and through the reader of header blocks otherwise; either
// way it must record and show what the reader's check does.
struct kept_outcome {
    std::vector<std::string> recorded;
    std::string shown;
    bool operator==(const kept_outcome&) const = default;
};

std::string numbered_lines(int n) {
    std::string text;
    for (int i = 1; i <= n; ++i) text += "X-Line: " + std::to_string(i) + "\r\n";
    return text;
}

class KeptBlockCheck : public ::testing::Test {
protected:
    void SetUp() override {
        fill(lists.active_groups, {"comp.known", "alt.known"});
        fill(lists.new_groups, {"new.before"});
    }

    kept_outcome read_check(std::string_view bytes) {
        group_lists copy = lists;
        kept_outcome o;
        con.output_sink = &o.shown;
        line_file reader;
        open_bytes(reader, bytes);
        check_message_groups(con, reader, str_arr, copy, "news.txt",
                             static_cast<std::int64_t>(bytes.size()));
        close_file(reader);
        con.output_sink = nullptr;
        o.recorded = entries(copy.new_groups);
        return o;
    }

    // Gives whether the block was checked where it stands.
    bool kept_check(std::string_view bytes, kept_outcome& o) {
        group_lists copy = lists;
        con.output_sink = &o.shown;
        bool checked = check_kept_block(con, bytes, copy, "news.txt");
        con.output_sink = nullptr;
        o.recorded = entries(copy.new_groups);
        return checked;
    }

    console con;
    header_lines str_arr;
    group_lists lists;
};

TEST_F(KeptBlockCheck, RecordsAndShowsWhatTheReaderOfTheBlockDoes) {
    const std::string long_line = "X-Long: " + std::string(991, 'x') + "\r\n";  // 999 characters
    struct block_case {
        const char* what;
        std::string bytes;
        bool in_place;
    };
    const block_case cases[] = {
        {"known", "Path: a\r\nNewsgroups: x.y,comp.known\r\n\r\n", true},
        {"unknown", "Path: a\r\nNewsgroups: x.y, z.w\r\nSubject: s\r\n\r\n", true},
        {"recorded before", "Newsgroups: new.before\r\n\r\n", true},
        {"any letter case, the first one", "NEWSGROUPS: u.one\r\nNewsgroups: comp.known\r\n\r\n",
         true},
        {"continued", "Newsgroups: u.a,\r\n \t alt.known\r\n\r\n", true},
        {"continued, all unknown", "Newsgroups: u.a,\r\n\tu.b\r\nX: alt.known\r\n\r\n", true},
        {"continued up to the block's end", "Newsgroups: u.a,\r\n comp.known\r\n", true},
        {"a blank line ends the block", "Newsgroups: u.a\r\n \t\r\n comp.known\r\n", true},
        {"empty value", "Newsgroups:\r\n\r\n", true},
        {"no Newsgroups line", "Path: a\r\nNewsgroups : x\r\n\r\n", true},
        {"empty block", "\r\n", true},
        {"CR alone ends a line", "Path: a\rNewsgroups: u.cr\r\r\n", true},
        {"LF alone does not", "Path: a\nNewsgroups: comp.known\r\n\r\n", true},
        {"ends at the message's end", "Newsgroups: u.end\r\nX: y\r\n", true},
        {"999 lines", numbered_lines(998) + "Newsgroups: u.late\r\n", true},
        {"1000 lines", numbered_lines(999) + "Newsgroups: u.late\r\n", false},
        {"a line the reader cuts", "Newsgroups: u.a\r\n" + long_line + "\r\n", false},
        {"a cut Newsgroups line", "Newsgroups: u.a," + std::string(990, 'b') + ",c\r\n\r\n", false},
        {"a line without CR", "Newsgroups: u.a\r\nX: y", false},
        {"known, then a line without CR", "Newsgroups: comp.known\r\nX: y", true},
        {"a Ctrl-Z", "Newsgroups: u.z\r\nX: \x1a\r\n\r\n", false},
    };
    for (const block_case& c : cases) {
        kept_outcome in_place;
        EXPECT_EQ(kept_check(c.bytes, in_place), c.in_place) << c.what;
        if (c.in_place)
            EXPECT_EQ(in_place, read_check(c.bytes)) << c.what;
        else
            EXPECT_EQ(in_place, (kept_outcome{entries(lists.new_groups), ""})) << c.what;
    }
}

// Held while the batch is written: later blocks of the batch know the names
// held, and they are recorded, with the warnings, once the batch is taken.
TEST_F(KeptBlockCheck, HeldResultsAreTheBatchsOnceRecorded) {
    const std::string blocks[] = {
        "Newsgroups: u.one\r\n\r\n",
        "Path: a\r\n\r\n",
        "Newsgroups: u.two, u.one\r\n\r\n",
        "Newsgroups: u.three\r\n\r\n",
    };
    for (const std::string& b : blocks) ASSERT_TRUE(hold_block_check(con, b, lists));
    EXPECT_EQ(entries(lists.new_groups), (std::vector<std::string>{"new.before"}));
    std::string shown;
    con.output_sink = &shown;
    record_held_groups(con, lists, "news.txt");
    con.output_sink = nullptr;
    EXPECT_EQ(entries(lists.new_groups),
              (std::vector<std::string>{"new.before", "u.one", "u.three"}));
    EXPECT_NE(shown.find("Newsgroups:-line not found in a message-header in news.txt"),
              std::string::npos);
    // Dropped, they leave no trace: the batch is read instead.
    ASSERT_TRUE(hold_block_check(con, "Newsgroups: u.four\r\n\r\n", lists));
    ASSERT_FALSE(hold_block_check(con, "Newsgroups: u.five\r\nX: \x1a\r\n\r\n", lists));
    drop_held_groups(lists);
    EXPECT_FALSE(scan_group_names(lists, "u.four").found);
    record_held_groups(con, lists, "news.txt");
    EXPECT_EQ(name_count(lists.new_groups), 3u);
}

}  // namespace
