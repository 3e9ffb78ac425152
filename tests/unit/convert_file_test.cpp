// The two passes of the conversion on small news files on disk: where
// messages begin and end, what the trimming and the 998-character cut do, what
// is logged, and the counts the markers receive.
#include "batch/convert_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scratch.h"

namespace {

using lines = std::vector<std::string>;

// Lines as they stand in a news file after the first line-end conversion.
using scratch::crlf_lines;

// One message of a batch right after the second pass (line ends still CR LF).
std::string message(const lines& text) {
    // Each line adds its length plus one, not two: the line end counts as a single character
    // although it stands as CR LF here. "Hello." therefore adds 7 and an empty line adds 1. The
    // marker line itself is not counted.
    long count = 0;
    for (const std::string& line : text) count += static_cast<long>(line.size()) + 1;
    return "#! rnews " + std::to_string(count) + "\r\n" + crlf_lines(text);
}

// All six keys that complete a header block, with Path first. That order matters to the cases
// below, because a message may start at a Path line even when no empty line precedes it.
const lines keys_a = {"Path: alpha!beta", "From: one",          "Newsgroups: local.test",
                      "Subject: First",   "Message-ID: <m1@a>", "Date: 3 Jan 94"};
// The Message-id key is spelled in another letter case than in keys_a, so cases that use both sets
// also rely on key names being compared without regard to case.
const lines keys_b = {"Path: alpha!gamma", "From: two",          "Newsgroups: local.test",
                      "Subject: Second",   "Message-id: <m2@a>", "Date: 4 Jan 94"};
// The same keys with Path last: the block of its Path line alone is no message.
const lines keys_b_path_last = {"From: two",       "Newsgroups: local.test",
                                "Subject: Second", "Message-id: <m2@a>",
                                "Date: 4 Jan 94",  "Path: alpha!gamma"};

lines join(std::initializer_list<lines> parts) {
    lines all;
    for (const lines& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// What one conversion leaves behind, copied out of the scratch directory and the handles so that
// tests can compare plain values. The defaults stand for a run that never reached the conversion.
struct outcome {
    conversion_result result = conversion_result::no_message;
    bool reached_conversion = false;
    // news, crap and cut hold whole files, while work holds only the lines between the work file's
    // record line and its Ctrl-Z.
    std::string news, work, crap, cut, console;
    bool files_closed = false;
    bool sizes_used_up = false;
};

// Prepares the files as the run sequence does (lead-in lines to the log of
// lead-in lines, a new work file, a size list of one node) and converts.
outcome convert(const std::string& news_bytes) {
    scratch::directory dir{"rnbatch-convert"};
    dir.write("news", news_bytes);
    run_files files;
    conversion conv;
    console con;
    name_file(files.crap_file, dir.file("crap"));
    name_file(files.cut_file, dir.file("cut"));
    name_file(files.current_file, dir.file("news"));
    name_file(files.work_file, dir.file("temp.fil"));
    // Both logs must be open before the loop below, which already writes lead-in lines to the
    // first of them.
    open_write(files.crap_file);
    open_write(files.cut_file);
    open_read(files.current_file);
    // The first line is read ahead, since the loop tests the current line before it fetches the
    // next.
    read_line(files.current_file, files.current_line);
    key_flags ignored;
    // The loop stops with the first header line still in current_line. The conversion takes over
    // that pending line, so it must not be read past or written to the log here.
    while (!at_end(files.current_file) && !is_header_line(ignored, files.current_line.view())) {
        write_line(files.crap_file, files.current_line.view());
        // Overwritten on each pass, so after the loop it describes the last lead-in line only.
        conv.lead_in_end = describe(files.current_line.view());
        read_line(files.current_file, files.current_line);
    }
    open_write(files.work_file);
    start_size_list(conv.sizes);
    conv.message_size = 0;

    outcome out;
    // A file that ends within its lead-in lines skips the conversion. The result then keeps its
    // default, no_message, and only reached_conversion tells this apart from a conversion that
    // found no message.
    if (!at_end(files.current_file)) {
        out.reached_conversion = true;
        // The sink points into the local outcome, so it is set only around the two calls whose
        // text is wanted and taken away again before the outcome is returned.
        con.output_sink = &out.console;
        out.result = convert_file(con, files, conv, "news");
        show_article_notes(con, conv, "news");
        con.output_sink = nullptr;
    }
    // Must be asked before the close_file calls below, which would otherwise hide whether the
    // conversion had closed its own two files.
    out.files_closed = files.current_file.state == file_state::closed &&
                       files.work_file.state == file_state::closed;
    // The list starts with one node; an empty list means that the second pass took out every size
    // the first pass had put in.
    out.sizes_used_up = conv.sizes.empty();
    // All four handles are closed before the files are read back. The news and work files are
    // normally closed by then, so close_file is also called on closed files here.
    close_file(files.current_file);
    close_file(files.work_file);
    close_file(files.crap_file);
    close_file(files.cut_file);
    out.news = dir.read("news");
    // The first pass's lines: behind the record line, up to the end record.
    std::string work = dir.read("temp.fil");
    // rfind with position 0 asks whether the text starts with the record line. If it does, the
    // start moves behind that line's CR LF; otherwise the text is taken from its first byte.
    std::size_t start = work.rfind("rnbatch work file of ", 0) == 0 ? work.find("\r\n") + 2 : 0;
    // Without a Ctrl-Z, find gives npos, the length becomes huge, and substr simply takes
    // everything up to the end.
    out.work = work.substr(start, work.find('\x1a', start) - start);
    out.crap = dir.read("crap");
    out.cut = dir.read("cut");
    return out;
}

TEST(ConvertFile, WorkedExample) {
    lines first = {"Path: alpha!beta",
                   "From: one",
                   "Newsgroups: local.test",
                   "Subject: First",
                   "Message-ID: m1.alpha",
                   "Date: 3 Jan 94",
                   "Lines: 1",
                   "",
                   "Hello.",
                   ""};
    // Here Message-id comes last and completes the block. The seven lines count 103, and the
    // "Bye." that follows, trimmed of its spaces, adds 5 to make 108.
    lines second = {"Path: alpha!beta",
                    "From: two",
                    "Newsgroups: local.test",
                    "Subject: Second",
                    "Date: 4 Jan 94",
                    "Message-id: m2.alpha",
                    ""};
    outcome out = convert(crlf_lines(join({{"Saved articles"}, first, second, {"Bye.   "}})));
    ASSERT_EQ(out.result, conversion_result::rewritten);
    // The counts are written out as numbers so that this test does not depend on the message
    // helper. The second comparison then holds the helper to the same bytes, and the later tests
    // can build on it.
    std::string want_news = "#! rnews 119\r\n" + crlf_lines(first) + "#! rnews 108\r\n" +
                            crlf_lines(join({second, {"Bye."}}));
    EXPECT_EQ(out.news, want_news);
    EXPECT_EQ(out.news, message(first) + message(join({second, {"Bye."}})));
    // The work file holds the same lines with bare markers.
    EXPECT_EQ(out.work, "#! rnews\r\n" + crlf_lines(first) + "#! rnews\r\n" +
                            crlf_lines(join({second, {"Bye."}})));
    EXPECT_EQ(out.crap, "Saved articles\r\n");
    EXPECT_EQ(out.cut, "");
    EXPECT_TRUE(out.files_closed);
    EXPECT_TRUE(out.sizes_used_up);
    // Its Message-IDs have no angle brackets: each is named, the batch is
    // written all the same.
    const std::string why =
        ": its Message-ID is not of the form <...@...>, which news servers "
        "refuse.";
    EXPECT_EQ(out.console, "news, line 6" + why + "\r\nnews, line 17" + why + " ");
}

// Cases in which the news file holds messages; each gives the messages the
// batch must hold, in order.
struct split_case {
    const char* what;
    lines in;
    std::vector<lines> messages;
};

// Each case starts with a complete block on its first line and has no line over 998 characters, so
// neither log may receive anything.
std::vector<split_case> split_cases() {
    lines x1000;  // the first five keys, then header lines up to line 999
    for (std::size_t i = 0; i < 5; ++i) x1000.push_back(keys_a[i]);
    while (x1000.size() < 999) x1000.push_back("X-Filler-" + std::to_string(x1000.size()) + ": f");
    lines x1001 = x1000;
    x1001.push_back("X-Filler-999: f");

    // A start needs all six keys in one block, and the block must begin after an empty line or at
    // a Path line. Whatever fails this stays with the message before it and adds to that message's
    // count. Expected lines are given as trimmed, so a line of four spaces stands as an empty one
    // and counts 1.
    return {
        {"header lines after the completing key, and a body, belong to the message",
         join({keys_a, {"Lines: 2", "Xref: alpha local.test:1", "", "Body", "text"}}),
         {join({keys_a, {"Lines: 2", "Xref: alpha local.test:1", "", "Body", "text"}})}},
        {"a block without one of the keys belongs to the message before",
         join({keys_a,
               {"", "one", ""},
               {"Path: p", "From: f", "Newsgroups: n", "Subject: s", "Date: d", "", "two", ""},
               keys_b,
               {"", "three"}}),
         {join({keys_a,
                {"", "one", ""},
                {"Path: p", "From: f", "Newsgroups: n", "Subject: s", "Date: d", "", "two", ""}}),
          join({keys_b, {"", "three"}})}},
        {"key names in any letter case complete a block",
         join({keys_a,
               {"", "one", ""},
               {"PATH: p", "from: f", "NewsGroups: n", "SUBJECT: s", "Message-Id: <x@y>", "date: d",
                "", "two"}}),
         {join({keys_a, {"", "one", ""}}),
          {"PATH: p", "from: f", "NewsGroups: n", "SUBJECT: s", "Message-Id: <x@y>", "date: d", "",
           "two"}}},
        {"a key name without its colon never completes a block",
         join({keys_a,
               {"", "one", ""},
               {"Path: p", "From: f", "Newsgroups: n", "Subject: s", "Message-ID <x@y>", "Date: d",
                "", "two"}}),
         {join({keys_a,
                {"", "one", ""},
                {"Path: p", "From: f", "Newsgroups: n", "Subject: s", "Message-ID <x@y>", "Date: d",
                 "", "two"}})}},
        {"the sixth key on line 1000 completes the block",
         join({keys_b, {"", "one", ""}, x1000, {"Date: d", "", "two"}}),
         {join({keys_b, {"", "one", ""}}), join({x1000, {"Date: d", "", "two"}})}},
        {"the sixth key on line 1001 comes too late",
         join({keys_b, {"", "one", ""}, x1001, {"Date: d", "", "two"}}),
         {join({keys_b, {"", "one", ""}, x1001, {"Date: d", "", "two"}})}},
        {"a message quoted after an empty line is split off",
         join({keys_a, {"", "He wrote:", ""}, keys_b, {"", "quoted"}}),
         {join({keys_a, {"", "He wrote:", ""}}), join({keys_b, {"", "quoted"}})}},
        {"a quoted message not after an empty line stays in the body",
         join({keys_a, {"", "He wrote:"}, keys_b_path_last, {"", "quoted"}}),
         {join({keys_a, {"", "He wrote:"}, keys_b_path_last, {"", "quoted"}})}},
        {"an article right behind a body line starts at its Path line",
         join({keys_a, {"", "He wrote:"}, keys_b, {"", "quoted"}}),
         {join({keys_a, {"", "He wrote:"}}), join({keys_b, {"", "quoted"}})}},
        {"a block that begins with a body line is given up at a Path line that starts a message",
         join({keys_a, {"", "one", "", "Date: tomorrow."}, keys_b, {"", "two"}}),
         {join({keys_a, {"", "one", "", "Date: tomorrow."}}), join({keys_b, {"", "two"}})}},
        {"indented header lines never start a message",
         join({keys_a,
               {"", "  Path: p", "\tPath: p", ""},
               {" Path: x", "From: f", "Newsgroups: n", "Subject: s", "Message-ID: i", "Date: d"}}),
         {join({keys_a,
                {"", "  Path: p", "\tPath: p", ""},
                {" Path: x", "From: f", "Newsgroups: n", "Subject: s", "Message-ID: i",
                 "Date: d"}})}},
        {"a line of spaces is an empty line and precedes a boundary",
         join({keys_a, {"", "one", "    "}, keys_b, {"   ", "two  "}}),
         {join({keys_a, {"", "one", ""}}), join({keys_b, {"", "two"}})}},
        {"tabs stay and count; only spaces are trimmed",
         join({keys_a, {"", "tab at end\t", "\tindented", "tab then spaces\t  ", " \t "}}),
         {join({keys_a, {"", "tab at end\t", "\tindented", "tab then spaces\t", " \t"}})}},
        {"empty lines between messages belong to the message before",
         join({keys_a, {"", "one", "", "", ""}, keys_b, {"", "two", "", ""}}),
         {join({keys_a, {"", "one", "", "", ""}}), join({keys_b, {"", "two", "", ""}})}},
        {"a complete header that ends the file is a message without a body",
         join({keys_a, {"", "one", ""}, keys_b}),
         {join({keys_a, {"", "one", ""}}), keys_b}},
        {"a header line that is the last line after an empty line stays in the message",
         join({keys_a, {"", "one", "", "From: late"}}),
         {join({keys_a, {"", "one", "", "From: late"}})}},
        {"lines that read as markers are content and take no count",
         join({keys_a,
               {"", "#! rnews", "#! rnews 12", "#! rnews   ", "", "#! rnews"},
               keys_b_path_last,
               {"", "#! rnews"}}),
         {join({keys_a,
                {"", "#! rnews", "#! rnews 12", "#! rnews", "", "#! rnews"},
                keys_b_path_last,
                {"", "#! rnews"}})}},
        {"a marker-like line right after an empty line, then a message",
         join({keys_a, {"", "#! rnews", ""}, keys_b, {""}}),
         {join({keys_a, {"", "#! rnews", ""}}), join({keys_b, {""}})}},
    };
}

TEST(ConvertFile, SplitsIntoMessagesWithTheirCounts) {
    for (const split_case& c : split_cases()) {
        outcome out = convert(crlf_lines(c.in));
        // An unexpected result ends the whole table, since comparing the news text would then say
        // little; the checks below it let the remaining cases run.
        ASSERT_EQ(out.result, conversion_result::rewritten) << c.what;
        std::string want;
        // The messages follow one another directly, so any line lost, doubled or given to the
        // wrong neighbour changes the text or a count.
        for (const lines& m : c.messages) want += message(m);
        EXPECT_EQ(out.news, want) << c.what;
        EXPECT_EQ(out.crap, "") << c.what;
        EXPECT_EQ(out.cut, "") << c.what;
        EXPECT_TRUE(out.files_closed) << c.what;
        EXPECT_TRUE(out.sizes_used_up) << c.what;
    }
}

TEST(ConvertFile, LastLineWithoutLineEndIsCountedWithOne) {
    // The first CR LF behind the keys is the empty line that ends the header. "last words" has no
    // line end and two trailing spaces; it must come out as 10 characters with a CR LF and count
    // 11.
    std::string in = crlf_lines(keys_a) + "\r\nlast words  ";
    outcome out = convert(in);
    ASSERT_EQ(out.result, conversion_result::rewritten);
    EXPECT_EQ(out.news, message(join({keys_a, {"", "last words"}})));
}

// Lines of up to 998 characters are kept whole; a longer one is cut to 998,
// never inside a UTF-8 sequence, and logged whole as read.
TEST(ConvertFile, LongLinesAreCutAndLogged) {
    std::string references = "References: " + std::string(779, 'r');  // 791
    std::string exact = std::string(998, 'b');
    // As read it is exactly at the limit, so it is neither cut nor logged, only trimmed to 993.
    std::string spaced = std::string(993, 'a') + "     ";  // 998 with its spaces
    // 1000 characters as read, so it is logged although its trimmed text of 995 would fit: the
    // limit is applied to the line before trimming.
    std::string spaced_cut = std::string(995, 'a') + "     ";
    std::string longer = std::string(999, 'd');
    // Varied letters show where the cut falls, which a run of one repeated letter would not. The
    // loop overshoots to 5018, hence the resize.
    std::string letters;
    while (letters.size() < 5000) letters += "abcdefghijklmnopqrstuvwxyz";
    letters.resize(5000);
    // 999 bytes in all. A cut at 998 would keep the first byte of the two-byte sequence alone, so
    // the line must shrink to 997.
    std::string utf8 = std::string(997, 'u') + "\xc3\xa9";  // the cut falls inside the sequence
    // 1206 characters, cut to "Path: " and 992 letters. This line was read before the conversion
    // began, which is why it is missing from the log of cut lines.
    std::string first = "Path: " + std::string(1200, 'p');  // the pending line
    // The keys are taken from the second on, because the long Path line replaces the first.
    lines in = join({{first, references},
                     {keys_a.begin() + 1, keys_a.end()},
                     {"", exact, spaced, spaced_cut, longer, letters, utf8, "end"}});
    outcome out = convert(crlf_lines(in));
    ASSERT_EQ(out.result, conversion_result::rewritten);
    EXPECT_EQ(out.news, message(join({{first.substr(0, 998), references},
                                      {keys_a.begin() + 1, keys_a.end()},
                                      {"", exact, std::string(993, 'a'), std::string(995, 'a'),
                                       std::string(998, 'd'), letters.substr(0, 998),
                                       std::string(997, 'u'), "end"}})));
    // Logged whole as read, before the trimming; the first header line never is.
    EXPECT_EQ(out.cut, crlf_lines({spaced_cut, longer, letters, utf8}));
}

TEST(ConvertFile, IncompleteFirstBlockGoesToTheLogOfLeadInLines) {
    // Newsgroups, Message-ID and Date are missing. Later in a file such a block would join the
    // message before it; here there is none, so it must not end up in the batch.
    lines leading = {"Path: p", "From: f", "Subject: no keys", "", "some text", ""};
    lines in = join({{"lead-in"}, leading, keys_a, {"", "one", ""}, keys_b, {"", "two"}});
    outcome out = convert(crlf_lines(in));
    ASSERT_EQ(out.result, conversion_result::rewritten);
    EXPECT_EQ(out.news,
              message(join({keys_a, {"", "one", ""}})) + message(join({keys_b, {"", "two"}})));
    // Two writers fill this log in turn: the loop in convert writes "lead-in", then the conversion
    // adds the incomplete block to the same open file, in file order.
    EXPECT_EQ(out.crap, crlf_lines(join({{"lead-in"}, leading})));
    EXPECT_TRUE(out.sizes_used_up);
}

TEST(ConvertFile, FileWithoutCompleteBlockIsLeftAlone) {
    // Two header blocks, each short of the six keys; the empty line between them keeps their keys
    // from being added together.
    std::string in = crlf_lines({"Path: p", "From: f", "", "Date: d", "Subject: s", "", "text"});
    outcome out = convert(in);
    // Needed because no_message is also the default result of a run that never called the
    // conversion.
    ASSERT_TRUE(out.reached_conversion);
    EXPECT_EQ(out.result, conversion_result::no_message);
    EXPECT_EQ(out.news, in);
    EXPECT_EQ(out.console, "");
    EXPECT_TRUE(out.files_closed);
    EXPECT_FALSE(out.sizes_used_up);  // the node made for the file is still there
}

TEST(ConvertFile, CtrlZAtTheVeryEndIsTheEndOfTheFile) {
    outcome out = convert(crlf_lines(join({keys_a, {"", "text"}})) + "\x1a");
    ASSERT_EQ(out.result, conversion_result::rewritten);
    // The Ctrl-Z is neither kept in the batch nor counted.
    EXPECT_EQ(out.news, message(join({keys_a, {"", "text"}})));
}

// Numbered lines, each ended by a bare LF.
std::string lf_lines(int n) {
    std::string text;
    for (int i = 0; i < n; ++i) text += "appended line " + std::to_string(i) + "\n";
    return text;
}

TEST(ConvertFile, FilesThatWouldLoseBytesAreRefused) {
    // Each reason is a piece of the console text that must appear. The 80 LF lines make 10 * 16 +
    // 70 * 17 = 1350 characters without a CR LF, well over the limit. In the last case the LF
    // stands behind 1000 letters, in the part that a cut at 998 would drop.
    struct {
        const char* what;
        std::string in;
        const char* reason;
    } cases[] = {
        {"data behind an inner Ctrl-Z",
         crlf_lines(join({keys_a, {"", "text"}})) + "\x1a" + "more\r\n", "Ctrl-Z"},
        {"a NUL byte", crlf_lines(join({keys_a, {"", std::string("a\0b", 3)}})), "NUL"},
        {"no message and data behind a Ctrl-Z",
         crlf_lines({"Path: p", "", "text"}) + "\x1a" + "more", "Ctrl-Z"},
        // Lines with LF line ends run together into one line that is cut.
        {"LF lines in a cut line", crlf_lines(join({keys_a, {"", "text"}})) + lf_lines(80),
         "LF line"},
        {"LF lines behind the cut",
         crlf_lines(join({keys_a, {"", std::string(1000, 'x') + "\nmore"}})), "LF line"},
    };
    for (const auto& c : cases) {
        outcome out = convert(c.in);
        ASSERT_TRUE(out.reached_conversion) << c.what;
        // Only "not rewritten" is asked, as the cases may stop with different results. What counts
        // is that the news file keeps every byte and the console says why.
        EXPECT_NE(out.result, conversion_result::rewritten) << c.what;
        EXPECT_EQ(out.news, c.in) << c.what;
        EXPECT_NE(out.console.find(c.reason), std::string::npos) << c.what << ": " << out.console;
        EXPECT_NE(out.console.find("will not be converted"), std::string::npos) << c.what;
        EXPECT_TRUE(out.files_closed) << c.what;
    }
}

}  // namespace
