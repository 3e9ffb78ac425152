// Where a message starts: which line opens a header block behind the line
// before it, where a block becomes a message (back-to-back articles, the
// block limit, the lines it must still be shown), a file's form from the line
// before its first message, and the empty lines that frame a mailbox's
// articles.
#include "batch/message_bounds.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using lines = std::vector<std::string>;

// The order of the lines matters to the cases below. Path comes first, so the article can start a
// message of its own behind other lines, and Date comes last, so dropping the last line leaves a
// block that one more Date line completes. Each of the six lines sets a different key, so the
// block is complete at its sixth line and not before.
const lines article = {"Path: a!b",   "From: one",         "Newsgroups: local.test",
                       "Subject: Hi", "Message-ID: <1@a>", "Date: 3 Jan 94"};
// Four Ctrl-A bytes. Some cases add blanks behind them, and the line must still count as a
// delimiter.
const std::string delimiter = "\x01\x01\x01\x01";

// Offsets expected from a joined list count across its parts: with one line ahead of the article
// and an empty line behind it, the article takes offsets 1 to 6 and the empty line is at 7.
lines join(std::initializer_list<lines> parts) {
    lines all;
    for (const lines& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The lines go in one at a time and in order, so the start and end that find_block gives back can
// be compared with positions in the text.
held_lines held(const lines& text) {
    held_lines h;
    for (const std::string& line : text) hold_line(h, line);
    return h;
}

TEST(MessageBounds, WhatALineOpensBehindTheLineBefore) {
    struct case_ {
        save_form form;
        std::string before, line;
        line_opens opens;
    };
    const save_form plain = save_form::plain, mailbox = save_form::mailbox,
                    undecided = save_form::undecided;
    const line_opens none = line_opens::nothing, block = line_opens::block,
                     separator = line_opens::separator;
    // Rows that share a line but differ in the line before it or in the form show what decides.
    // "Subject: x" opens a block behind an empty line or a delimiter but not behind "text". "Path:
    // a!b" does so even behind "text", yet in a mailbox save it needs the delimiter.
    const case_ cases[] = {
        {plain, "", "Subject: x", block},
        {plain, "   ", "subject: x", block},
        {plain, delimiter, "Subject: x", block},
        {plain, "text", "Subject: x", none},
        // An article written right behind a body line starts at its Path line.
        {plain, "text", "Path: a!b", block},
        {undecided, "text", "PATH: a!b", block},
        {plain, "text", " Path: indented", none},
        {plain, "text", "Path a!b", none},
        // So does one that came through mail gateways, at its Received lines.
        {plain, "text", "Received: from a by b", block},
        {undecided, "text", "received: from a by b", block},
        {plain, "text", "Received from a by b", none},
        {plain, "", "From a@b Mon Jan 10", separator},
        {plain, "text", "From a@b Mon Jan 10", none},
        // A print's form feed before the next article, anywhere.
        {plain, "text", "\fPath: a!b", block},
        {undecided, "text", "\fSubject: x", block},
        {plain, "text", "\f", separator},
        {plain, "text", "\fnot a header", none},
        {mailbox, "", "\fPath: a!b", none},
        {plain, "", "", none},
        // In a mailbox save only a separator, or a header line right behind
        // a delimiter.
        {mailbox, "", "Subject: x", none},
        {mailbox, "", "Path: a!b", none},
        {mailbox, "text", "Path: a!b", none},
        {mailbox, "text", "Received: from a by b", none},
        {mailbox, delimiter, "Path: a!b", block},
        {mailbox, "", "From a@b Mon Jan 10", separator},
        {mailbox, delimiter, "From a@b Mon Jan 10", separator},
        {mailbox, "text", "From a@b Mon Jan 10", none},
    };
    // The line before reaches what_opens as the result of describe, not as text. The form is
    // printed as a number because a scoped enum has no stream output of its own.
    for (const case_& c : cases)
        EXPECT_EQ(what_opens(c.form, describe(c.before), c.line), c.opens)
            << '"' << c.before << "\" then \"" << c.line << "\", form " << static_cast<int>(c.form);
    // Behind a separator neither the form nor the line before is asked for, and a header line that
    // is no key, such as x-mailer, opens a block as well as Path does.
    EXPECT_TRUE(opens_behind_separator("Path: a!b"));
    EXPECT_TRUE(opens_behind_separator("x-mailer: any"));
    EXPECT_FALSE(opens_behind_separator("hello"));
}

TEST(MessageBounds, WhereABlockBecomesAMessage) {
    lines five = lines(article.begin(), article.end() - 1);  // without Date
    // Five key lines and 994 fillers, so the next line added is the 1,000th, at offset 999. A Date
    // there completes the block with end 1000. With X-More there instead, Date falls at offset
    // 1000, and the block ends at 1000 without a message.
    lines long_block = five;
    while (long_block.size() < 999) long_block.push_back("X-Filler: f");
    struct case_ {
        const char* what;
        lines shown;
        bool back_to_back, file_ended;
        // The values are needs_more, message, start and end, in that order. The end is one past
        // the last line taken: 6 for a message whose sixth key is at offset 5. A block ended by an
        // empty line or a delimiter counts that line too, so five header lines and an empty line
        // give 6, while five lines at the end of the file give 5.
        block_bounds want;
    };
    // With back_to_back set, a later Path line is tried as a start of its own. For "Date:
    // tomorrow." and the article, the keys are complete at offset 5 already, the stray Date
    // included, but the block from the Path line at 1 is complete too, with end 7, so it wins.
    // Without back_to_back the same lines give 0 to 6. If the article's own Date has not been
    // shown yet, the answer is to ask for more lines, although six keys have been seen, since the
    // Path block may still turn out complete.
    const case_ cases[] = {
        {"the six keys", join({article, {"", "body"}}), true, false, {false, true, 0, 6}},
        {"header lines behind the sixth key are no part of the block",
         join({article, {"Lines: 1", ""}}),
         true,
         false,
         {false, true, 0, 6}},
        {"an empty line ends an incomplete block",
         join({five, {"", "Date: d"}}),
         true,
         false,
         {false, false, 0, 6}},
        {"a delimiter ends it",
         join({five, {delimiter, "Date: d"}}),
         true,
         false,
         {false, false, 0, 6}},
        {"the end of the lines shown: one more is needed", five, true, false, {true, false, 0, 0}},
        {"the end of the file ends it", five, true, true, {false, false, 0, 5}},
        {"the 1,000th line completes it",
         join({long_block, {"Date: d", ""}}),
         true,
         false,
         {false, true, 0, 1000}},
        {"the 1,001st comes too late",
         join({long_block, {"X-More: m", "Date: d"}}),
         true,
         false,
         {false, false, 0, 1000}},
        // Articles written back to back.
        {"a body line before a Path line that starts a message",
         join({{"Date: tomorrow."}, article, {""}}),
         true,
         false,
         {false, true, 1, 7}},
        {"in a mailbox save the block stands as it began",
         join({{"Date: tomorrow."}, article}),
         false,
         false,
         {false, true, 0, 6}},
        {"a Path line whose own block is incomplete takes nothing",
         join({{"From: one", "Newsgroups: n", "Subject: s", "Message-ID: <m>", "Date: d"},
               {"Path: a!b", ""}}),
         true,
         false,
         {false, true, 0, 6}},
        {"the block at a later Path line is looked at to its end",
         join({{"Date: tomorrow."}, five}),
         true,
         false,
         {true, false, 0, 0}},
        {"a Path line right behind another takes the message from it",
         join({{"Path: first"}, article, {""}}),
         true,
         false,
         {false, true, 1, 7}},
        {"a Path line behind the block's end that the taking block reaches takes it in turn",
         {"Date: first", "Path: one", "From: f", "Newsgroups: n", "Subject: s", "Message-ID: <m>",
          "Path: two", "From: f", "Newsgroups: n", "Subject: s", "Message-ID: <n>", "Date: d"},
         true,
         true,
         {false, true, 6, 12}},
        // Received lines (and their continuations) right before the Path
        // line are the article's own.
        {"a block of Received lines before the Path line is the article's header",
         join({{"Received: from a", "  by b", "Received: from c"}, article, {""}}),
         true,
         false,
         {false, true, 0, 9}},
        {"a body line before Received lines and a Path line that start a message",
         join({{"Date: tomorrow.", "Received: from a", "\tby b", "RECEIVED: from c"},
               article,
               {""}}),
         true,
         false,
         {false, true, 1, 10}},
        {"Received lines not right before the Path line stay body",
         join({{"Date: tomorrow.", "Received: from a", "X-Other: o"}, article, {""}}),
         true,
         false,
         {false, true, 3, 9}},
        {"a continuation with no Received line before it stays body",
         join({{"Date: tomorrow.", "  folded"}, article, {""}}),
         true,
         false,
         {false, true, 2, 8}},
        {"an incomplete block with an incomplete Path block is no message",
         join({{"Subject: s", "Path: a"}, {"", "body"}}),
         true,
         false,
         {false, false, 0, 3}},
    };
    for (const case_& c : cases) {
        block_bounds got = find_block(held(c.shown), c.back_to_back, c.file_ended);
        EXPECT_EQ(got.needs_more, c.want.needs_more) << c.what;
        // The other three values are not compared when more lines are needed; the zeros in those
        // rows just fill the struct.
        if (got.needs_more) continue;
        EXPECT_EQ(got.message, c.want.message) << c.what;
        EXPECT_EQ(got.start, c.want.start) << c.what;
        EXPECT_EQ(got.end, c.want.end) << c.what;
    }
}

TEST(MessageBounds, AFileIsAMailboxSaveWhenItsFirstMessageFollowsASeparatorOrADelimiter) {
    EXPECT_EQ(form_of_first_message(describe("From a@b Mon Jan 10")), save_form::mailbox);
    EXPECT_EQ(form_of_first_message(describe(delimiter + "  ")), save_form::mailbox);
    EXPECT_EQ(form_of_first_message(describe("")), save_form::plain);
    EXPECT_EQ(form_of_first_message(describe(">From a@b")), save_form::plain);
    // A default line_before, which no describe call has filled, counts as plain, the same as an
    // empty line.
    EXPECT_EQ(form_of_first_message(line_before{}), save_form::plain);
}

TEST(MessageBounds, ABlockOfMostKeyHeadersThatIsNoMessageIsAnArticleWithAHeaderMissing) {
    // The fate is judged from the flags and the form alone, so neither the order of the lines nor
    // their number plays a part.
    auto keys_of = [](const lines& block) {
        key_flags keys;
        for (const std::string& line : block) check_key_header(keys, line);
        return keys;
    };
    // The name is compared in its exact letter case, and one line of the article goes, which
    // leaves five keys.
    auto without = [](const std::string& name) {
        lines block;
        for (const std::string& line : article)
            if (!line.starts_with(name)) block.push_back(line);
        return block;
    };
    const lines four = {"From: one", "Date: d", "Subject: s", "Message-ID: <1@a>"};
    const lines three = {"Path: a!b", "From: one", "Subject: s"};
    struct case_ {
        const char* what;
        save_form form;
        lines block;
        block_fate fate;
    };
    const save_form plain = save_form::plain, mailbox = save_form::mailbox;
    // Between three and four keys the answer changes: four are lost in a mailbox save and merged
    // in a plain one, while three are body in both. Five keys before the first message are still
    // body, and three in a Babyl save are lost. A block with all six keys is body here, as no
    // header is missing.
    const case_ cases[] = {
        {"a mailbox article without its Message-ID", mailbox, without("Message-ID"),
         block_fate::lost},
        {"a mailbox article without its Path", mailbox, without("Path"), block_fate::lost},
        {"a mail's header in a mailbox of news", mailbox, four, block_fate::lost},
        {"a separator look-alike in a mailbox body", mailbox, three, block_fate::body},
        {"a plain save's block of four key headers", plain, four, block_fate::merged},
        {"a plain save's body look-alike", plain, three, block_fate::body},
        // Ahead of the first message the lines are lead-in lines.
        {"before the file's first message", save_form::undecided, without("Path"),
         block_fate::body},
        {"a complete block", mailbox, article, block_fate::body},
        // A Babyl message's framing says where it ends, whatever it holds.
        {"a Babyl message without its Message-ID", save_form::babyl, without("Message-ID"),
         block_fate::lost},
        {"a Babyl message of three key headers", save_form::babyl, three, block_fate::lost},
        {"a complete Babyl message", save_form::babyl, article, block_fate::body},
    };
    for (const case_& c : cases)
        EXPECT_EQ(fate_of_block(c.form, keys_of(c.block)), c.fate) << c.what;
}

TEST(MessageBounds, ALongHeaderLineIsFoldedBeforeBlanks) {
    using points = std::vector<std::size_t>;
    // 40 Message-IDs of 49 characters behind "References:": 2,011 in all.
    std::string refs = "References:";
    // Each turn adds 50 characters: a blank, then an ID of 49. The blanks therefore stand at
    // offsets 11, 61, 111 and so on.
    for (int i = 0; i < 40; ++i) refs += " <" + std::string(39, 'a' + i % 26) + "@host.ex>";
    // The offsets expected below rest on this length, so a mismatch stops the test here.
    ASSERT_EQ(refs.size(), 2011u);
    struct case_ {
        const char* what;
        std::string line;
        std::size_t most;
        points want;
    };
    // A fold point is the offset of the blank that begins the next piece. For the 40 IDs, 961 is
    // the last blank within 998, as the next is at 1011; from there 1911 makes a piece of 950, and
    // 1961 would make one of 1,000. If some piece cannot be made to fit, no points come back at
    // all: "a b" and 20 letters could fold at 1, but the 22 characters left exceed 10 and hold no
    // further place to fold.
    const case_ cases[] = {
        // Each piece as long as it may be: 19 IDs, then 19 more, then 2.
        {"40 Message-IDs", refs, 998, {961, 1911}},
        {"no blank within the limit", "X-Face: " + std::string(2003, 'x'), 998, {}},
        {"a later piece without a blank", "a b" + std::string(20, 'c'), 10, {}},
        {"at the limit", std::string(998, 'x'), 998, {}},
        {"before the first of a run of blanks", "abc   defgh", 9, {3}},
        {"a tab is a blank", "abcdefg\thij", 9, {7}},
        {"blanks only behind the first character", "a" + std::string(20, ' '), 10, {}},
    };
    for (const case_& c : cases) EXPECT_EQ(fold_points(c.line, c.most), c.want) << c.what;
}

// The line passed in is the one behind the empty line. Before the form is decided, the answer is
// no, even for a delimiter.
TEST(MessageBounds, InAMailboxSaveTheEmptyLineBeforeADelimiterFrames) {
    EXPECT_TRUE(empty_line_frames_before(save_form::mailbox, delimiter));
    EXPECT_TRUE(empty_line_frames_before(save_form::mailbox, delimiter + " "));
    EXPECT_FALSE(empty_line_frames_before(save_form::mailbox, "text"));
    EXPECT_FALSE(empty_line_frames_before(save_form::plain, delimiter));
    EXPECT_FALSE(empty_line_frames_before(save_form::undecided, delimiter));
}

// A Babyl save's framing lines, trimmed as the first pass sees them; a line
// that only begins with a Ctrl-_ (Gnus writes "^_" for a body line that began
// with one) is no framing.
TEST(MessageBounds, TheFramingLinesOfABabylSave) {
    EXPECT_TRUE(begins_babyl("BABYL OPTIONS: -*- rmail -*-"));
    EXPECT_TRUE(begins_babyl("BABYL OPTIONS:"));
    EXPECT_FALSE(begins_babyl(" BABYL OPTIONS:"));
    EXPECT_FALSE(begins_babyl("BABYL OPTIONS"));
    // The whole line has to match: a Ctrl-_ with one form feed both ends a message and starts the
    // next, but a second form feed or any text behind it makes the line an ordinary one.
    const std::pair<std::string_view, babyl_line> cases[] = {
        {"\x1f", babyl_line::end_mark},  {"\x1f\f", babyl_line::end_and_start},
        {"\f", babyl_line::page},        {"*** EOOH ***", babyl_line::eooh},
        {"\x1f\x1f", babyl_line::other}, {"\x1f text", babyl_line::other},
        {"\x1f\f\f", babyl_line::other}, {"^_", babyl_line::other},
        {"*** EOOH", babyl_line::other}, {"0, unseen,,", babyl_line::other},
    };
    // The line is copied to a string so that a failure prints its control characters as escapes.
    for (const auto& [line, kind] : cases)
        EXPECT_EQ(babyl_kind(line), kind) << testing::PrintToString(std::string(line));
    EXPECT_TRUE(original_header_first("1,,"));
    EXPECT_TRUE(original_header_first("1, answered,,"));
    EXPECT_FALSE(original_header_first("0, unseen,,"));
    // The first field must be exactly 1; a first character of 1 is not enough.
    EXPECT_FALSE(original_header_first("10,,"));
}

}  // namespace
