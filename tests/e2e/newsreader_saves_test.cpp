// Files as newsreaders save them, through the real program: mailbox saves with
// a "From " separator before each article, MMDF saves between lines of four
// Ctrl-A bytes, the blanks a news server needs (an empty header value, the
// signature delimiter "-- "), binary files, none of whose bytes may reach the
// logs, and the saves that real newsreaders made of the same seven articles.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/batch_reader.h"
#include "e2e/harness.h"
#include "e2e/samples.h"
#include "e2e/saved_file.h"

namespace {

using e2e::crap_heading;
using e2e::cut_heading;

// The six key headers, 63 bytes with LF line ends.
const std::string H = "Path: p\nFrom: f\nNewsgroups: g\nSubject: s\nMessage-ID: m\nDate: d\n";
const std::string delimiter = "\x01\x01\x01\x01\n";

using outcome = e2e::saved_outcome;
const auto convert = e2e::convert_saved;

const std::string mailbox = "From x@y Mon Jan 10 14:02:11 1994\n" + H + "\none\n\n" +
                            "From z@w Tue Jan 11 09:00:00 1994\n" + H + "\ntwo\n\n" +
                            "From q@r Wed Jan 12 09:00:00 1994\n" + H + "\nthree\n";

TEST(MailboxSave, EachArticleBecomesAMessageAndTheSeparatorsGoToTheLog) {
    // The same save with LF and with CR LF line ends gives the same result.
    for (const std::string& bytes : {mailbox, e2e::cr_before_each_lf(mailbox)}) {
        outcome o = convert(bytes);
        ASSERT_EQ(o.r.exit_code, 0) << o.r.out << o.r.err;
        // The empty line before each separator frames the article before it.
        EXPECT_EQ(o.news, "#! rnews 68\n" + H + "\none\n" + "#! rnews 68\n" + H + "\ntwo\n" +
                              "#! rnews 70\n" + H + "\nthree\n");
        // The separator on the first line is a lead-in line; the others follow
        // it in their order, each behind the empty line that stood before it.
        EXPECT_EQ(o.crap, crap_heading("saved.txt") +
                              "From x@y Mon Jan 10 14:02:11 1994\n"
                              "\nFrom z@w Tue Jan 11 09:00:00 1994\n"
                              "\nFrom q@r Wed Jan 12 09:00:00 1994\n");
        EXPECT_EQ(o.cut, cut_heading("saved.txt"));
    }
}

TEST(MailboxSave, FromLinesThatIntroduceNoMessageStayBodyLines) {
    const std::string no_date = "Path: p\nFrom: f\nNewsgroups: g\nSubject: s\nMessage-ID: m\n";
    struct case_ {
        const char* what;
        std::string tail;  // the end of the second article
    };
    // Behind a line that is not empty, a Path line starts an article written
    // back to back: these blocks have it last, where its own block is none.
    const std::string path_last =
        "From: f\nNewsgroups: g\nSubject: s\nMessage-ID: m\nDate: d\nPath: p\n";
    const std::vector<case_> cases = {
        {"before a header block of three key headers",
         "From x\nPath: p\nSubject: s\nDate: d\n\nthree\n"},
        {"before a line that is no header line", "From x\nhello\n" + path_last + "\nthree\n"},
        {"at the end of the file", "From x\n"},
        {"not after an empty line", "three\nFrom x\n" + path_last + "\nfour\n"},
        {"quoted with >", ">From x\n" + path_last + "\nthree\n"},
        {"with its blank only", "From \n" + path_last + "\nthree\n"},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        // A real separator ahead of the look-alike.
        outcome o = convert(H + "\none\n\nFrom ok\n" + H + "\ntwo\n\n" + c.tail);
        ASSERT_EQ(o.r.exit_code, 0) << o.r.out << o.r.err;
        std::string second = H + "\ntwo\n\n" + c.tail;
        if (std::string::size_type at = second.find("From \n"); at != std::string::npos)
            second.erase(at + 4, 1);  // trimmed like every line
        EXPECT_EQ(o.news, "#! rnews 69\n" + H + "\none\n\n" + "#! rnews " +
                              std::to_string(second.size()) + "\n" + second);
        EXPECT_EQ(o.crap, crap_heading("saved.txt") + "From ok\n");
    }
    // The worked case: the file stays one message of 136 bytes, as it was.
    const std::string one = H + "\none\n\nFrom x\n" + no_date + "\ntwo\n";
    outcome o = convert(one);
    EXPECT_EQ(o.news, "#! rnews 136\n" + one);
    EXPECT_EQ(o.crap, crap_heading("saved.txt"));
}

TEST(MailboxSave, AnArticleThatIsNoMessageGoesToTheLogAndIsNamed) {
    const std::string no_id = "Path: p\nFrom: f\nNewsgroups: g\nSubject: s\nDate: d\n";
    const std::string no_path = "From: f\nNewsgroups: g\nSubject: s\nMessage-ID: <m@h>\nDate: d\n";
    struct case_ {
        const char* what;
        std::string before, header, after;  // the framing of the second article
        std::string named;                  // the line on standard error
    };
    const std::string sep = "From z@w Tue Jan 11 09:00:00 1994\n";
    const std::vector<case_> cases = {
        {"mbox, no Message-ID", "\n" + sep, no_id, "",
         "line 11: an article without the Message-ID header"},
        {"mbox, no Path", "\n" + sep, no_path, "", "line 11: an article without the Path header"},
        {"MMDF, no Message-ID", delimiter, no_id, delimiter,
         "line 12: an article without the Message-ID header"},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        const bool mmdf = c.after == delimiter;
        const std::string open = mmdf ? delimiter : "From x@y Mon Jan 10 14:02:11 1994\n";
        const std::string close = mmdf ? delimiter : "";
        const std::string first = open + H + "\none\n" + close;
        // The second article's body holds a look-alike that stays in it.
        const std::string second = c.before + c.header + "\ntwo\n\nFrom me\nPath: p\n" + c.after;
        const std::string third = (mmdf ? delimiter : "\n" + sep) + H + "\nthree\n" + close;
        outcome o = convert(first + second + third);
        EXPECT_EQ(o.r.exit_code, 2) << o.r.out << o.r.err;
        EXPECT_NE(o.r.err.find("saved.txt, " + c.named), std::string::npos) << o.r.err;
        EXPECT_NE(o.r.err.find("its lines went to crapfile.nbx"), std::string::npos) << o.r.err;
        // Two messages with their counts: the second article is in neither.
        EXPECT_EQ(o.news, "#! rnews 68\n" + H + "\none\n" + "#! rnews 70\n" + H + "\nthree\n");
        EXPECT_NE(o.crap.find(c.header + "\ntwo\n\nFrom me\nPath: p\n"), std::string::npos)
            << o.crap;
        EXPECT_EQ(o.news.find("two"), std::string::npos);
    }
}

TEST(PlainSave, ABlockOfFourKeyHeadersStaysInTheMessageBeforeAndIsNamed) {
    const std::string block = "From: f\nSubject: s\nDate: d\nMessage-ID: <m@h>\n";
    const std::string one = H + "\none\n\n" + block + "\ntwo\n";
    outcome o = convert(one);
    EXPECT_EQ(o.r.exit_code, 2) << o.r.out << o.r.err;
    EXPECT_NE(o.r.err.find("saved.txt, line 10: a header block without the Path and Newsgroups "
                           "headers is no message; it stays in the message before it."),
              std::string::npos)
        << o.r.err;
    EXPECT_EQ(o.news, "#! rnews " + std::to_string(one.size()) + "\n" + one);
    // Three key headers: a body's look-alike, with no word.
    const std::string three = H + "\none\n\nFrom: f\nSubject: s\nDate: d\n\ntwo\n";
    o = convert(three);
    EXPECT_EQ(o.r.exit_code, 0) << o.r.out << o.r.err;
    EXPECT_EQ(o.r.err.find("header block"), std::string::npos) << o.r.err;
    EXPECT_EQ(o.news, "#! rnews " + std::to_string(three.size()) + "\n" + three);
}

TEST(MailboxSave, ASeparatorAfterAnIncompleteFirstHeaderFollowsItInTheLog) {
    outcome o = convert("Saved\nPath: p\nFrom: f\n\nbody\n\nFrom x@y Mon Jan 10\n" + H + "\none\n");
    ASSERT_EQ(o.r.exit_code, 0) << o.r.out << o.r.err;
    EXPECT_EQ(o.news, "#! rnews 68\n" + H + "\none\n");
    EXPECT_EQ(o.crap, crap_heading("saved.txt") +
                          "Saved\nPath: p\nFrom: f\n\nbody\n\nFrom x@y Mon Jan 10\n");
}

TEST(MailboxSave, ALongSeparatorIsLoggedAsCutAndKeptOutOfTheBatch) {
    std::string separator = "From x@y " + std::string(1291, 'd');  // 1,300 characters
    outcome o = convert(H + "\none\n\n" + separator + "\n" + H + "\ntwo\n");
    ASSERT_EQ(o.r.exit_code, 0) << o.r.out << o.r.err;
    EXPECT_EQ(o.news, "#! rnews 69\n" + H + "\none\n\n" + "#! rnews 68\n" + H + "\ntwo\n");
    EXPECT_EQ(o.crap, crap_heading("saved.txt") + separator.substr(0, 998) + "\n");
    EXPECT_EQ(o.cut, cut_heading("saved.txt") + separator + "\n");
}

// Article i of a generated mailbox: its first newsgroup unknown to the active
// file below, and one in three also in a known group.
std::string generated_article(int i) {
    std::string n = std::to_string(i);
    std::string groups = "new.g" + std::to_string(i % 13) + (i % 3 == 0 ? ",alt.test" : "");
    std::string text = "Path: news.example!poster" + n + "\nFrom: poster" + n +
                       "@news.example\nNewsgroups: " + groups + "\nSubject: Article " + n +
                       "\nMessage-ID: <" + n + "@news.example>\nDate: 10 Jan 1994 14:02:11 GMT\n";
    if (i % 5 == 0) text += "X-Keywords:                  \n";
    text += "\nBody of " + n + ".\n\n>From the archive\n> From: someone quoted\n";
    if (i % 2 == 0) text += "\nFrom here on, the rest.\n";
    return text + "-- \nposter " + n + "\n";
}

TEST(MailboxSave, AThousandArticlesBecomeAThousandMessagesAndTheirGroupsAreChecked) {
    e2e::temp_dir dir, server;
    server.write("active", "alt.test 0000000010 0000000001 y\ncomp.x 0000000010 0000000001 y\n");
    std::string box;
    for (int i = 0; i < 1000; ++i)
        box += "From poster" + std::to_string(i) + "@news.example Mon Jan 10 14:02:11 1994\n" +
               generated_article(i) + "\n";
    dir.write("saved.mbox", box);
    e2e::result r = e2e::run_without_terminal(
        e2e::rnbatch({"-nc", "-nl", "-a" + server.file("active")}), e2e::in(dir));
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    e2e::batch_split b = e2e::split_batch(dir.read("saved.mbox"));
    ASSERT_TRUE(b.ok()) << b.error;
    ASSERT_EQ(b.messages.size(), 1000u);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(b.messages[i].text, generated_article(i)) << "article " << i;
    // The first group of each message in no known group, each name once, in
    // the order of the articles: g1, g2, g4, ... from the first articles,
    // g0, g3, g6, g9, g12 first where i % 3 is not 0.
    EXPECT_EQ(dir.read("newgroup.nbx"),
              " new.g1\n new.g2\n new.g4\n new.g5\n new.g7\n new.g8\n new.g10\n"
              " new.g11\n new.g0\n new.g3\n new.g6\n new.g9\n new.g12\n");
}

TEST(MmdfSave, DelimitersAreNoPartOfAnyMessage) {
    const std::string batch = "#! rnews 68\n" + H + "\none\n" + "#! rnews 68\n" + H + "\ntwo\n";
    // Without "From " lines, and with one after each opening delimiter.
    outcome o =
        convert(delimiter + H + "\none\n" + delimiter + delimiter + H + "\ntwo\n" + delimiter);
    ASSERT_EQ(o.r.exit_code, 0) << o.r.out << o.r.err;
    EXPECT_EQ(o.news, batch);
    EXPECT_EQ(o.crap, crap_heading("saved.txt") + delimiter + delimiter + delimiter + delimiter);

    o = convert(delimiter + "From x@y Mon Jan 10\n" + H + "\none\n" + delimiter + delimiter +
                "From z@w Tue Jan 11\n" + H + "\ntwo\n" + delimiter);
    ASSERT_EQ(o.r.exit_code, 0) << o.r.out << o.r.err;
    EXPECT_EQ(o.news, batch);
    EXPECT_EQ(o.crap, crap_heading("saved.txt") + delimiter + "From x@y Mon Jan 10\n" + delimiter +
                          delimiter + "From z@w Tue Jan 11\n" + delimiter);

    // A file in which no message is found is left as it was, delimiters and
    // all, and none of its lines goes to the log.
    const std::string no_message = delimiter + "Path: p\nFrom: f\n\none\n" + delimiter;
    o = convert(no_message);
    EXPECT_EQ(o.news, no_message);
    EXPECT_EQ(o.crap, "");
}

// Some MMDF writers put an empty line before each closing delimiter, some
// none, so that an article's own last empty line stands there.
TEST(MmdfSave, TheEmptyLineBeforeAClosingDelimiterFramesOnlyWhenEveryArticleHasOne) {
    struct case_ {
        const char* what;
        std::string one, two;  // the bodies, each ended right before its delimiter
        std::string batch;
        std::string log;  // what the log holds of the file
    };
    const std::string d = delimiter;
    const std::vector<case_> cases = {
        {"every article has one: it frames", "one\n\n", "two\n\n\n",
         "#! rnews 68\n" + H + "\none\n" + "#! rnews 69\n" + H + "\ntwo\n\n",
         d + "\n" + d + d + "\n" + d},
        {"one article has none: each is its article's own", "one\n\n", "two\n",
         "#! rnews 69\n" + H + "\none\n\n" + "#! rnews 68\n" + H + "\ntwo\n", d + d + d + d},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        outcome o = convert(d + H + "\n" + c.one + d + d + H + "\n" + c.two + d);
        ASSERT_EQ(o.r.exit_code, 0) << o.r.out << o.r.err;
        EXPECT_EQ(o.news, c.batch);  // the counts as well
        EXPECT_EQ(o.crap, crap_heading("saved.txt") + c.log);
    }
}

std::string fixture(const std::string& name);

// A Babyl save: each message's framing (the Ctrl-_ and Ctrl-L lines, its
// attribute line, "*** EOOH ***" and, for a "1," message, the header as
// shown) goes to the log in the file's order, behind the options block; a
// message that is no article goes there whole, named.
TEST(BabylSave, TheFramingGoesToTheLogAndAMessageThatIsNoArticleIsNamed) {
    const std::string no_id = "Path: p\nFrom: f\nNewsgroups: g\nSubject: s\nDate: d\n";
    const std::string options = "BABYL OPTIONS: -*- rmail -*-\nVersion: 5\nLabels:\n";
    // A Ctrl-_ line that no Ctrl-L line follows, and one that begins a line,
    // are lines of the body.
    const std::string three = "\nthree\n\x1f\nstill three\n\x1f text\n";
    const std::string save = options + "\x1f\n\f\n1,,\n" + H + "*** EOOH ***\nFrom: f\n\none\n" +
                             "\x1f\f\n0, unseen,,\n*** EOOH ***\n" + no_id + "\ntwo\n" +
                             "\x1f\f\n0, unseen,,\n*** EOOH ***\n" + H + three + "\x1f\n";
    outcome o = convert(save);
    EXPECT_EQ(o.r.exit_code, 2) << o.r.out << o.r.err;
    EXPECT_NE(o.r.err.find("saved.txt, line 18: an article without the Message-ID header"),
              std::string::npos)
        << o.r.err;
    EXPECT_EQ(o.news, "#! rnews 68\n" + H + "\none\n" + "#! rnews 91\n" + H + three);
    EXPECT_EQ(o.crap, crap_heading("saved.txt") + options +
                          "\x1f\n\f\n1,,\n*** EOOH ***\nFrom: f\n" +
                          "\x1f\f\n0, unseen,,\n*** EOOH ***\n" + no_id + "\ntwo\n" +
                          "\x1f\f\n0, unseen,,\n*** EOOH ***\n\x1f\n");
    // The same with every message an article: nothing to look at.
    outcome whole = convert(fixture("reformatted.babyl"));
    EXPECT_EQ(whole.r.exit_code, 0) << whole.r.out << whole.r.err;
    EXPECT_EQ(whole.crap, crap_heading("saved.txt") +
                              "BABYL OPTIONS: -*- rmail -*-\nVersion: 5\nLabels:\n"
                              "Note:   This is the header of an rmail file.\n"
                              "\x1f\f\n1,,\n*** EOOH ***\n"
                              "From: Poster 1 <poster1@example.invalid>\n"
                              "Subject: Reformatted article\n"
                              "Date: Tue, 22 Dec 2026 11:09:31 -0000 (UTC)\n"
                              "\x1f\f\n1, answered,,\n*** EOOH ***\n"
                              "From: Poster 2 <poster2@example.invalid>\n"
                              "Subject: Second reformatted article\n"
                              "\x1f\f\n0, unseen,,\n*** EOOH ***\n\x1f\n");
}

TEST(Blanks, AnEmptyHeaderValueAndTheSignatureDelimiterKeepThem) {
    outcome o = convert(H + "X-Keywords:   \n\nbody\n-- \nsig  \n");
    ASSERT_EQ(o.r.exit_code, 0) << o.r.out << o.r.err;
    EXPECT_EQ(o.news, "#! rnews 92\n" + H + "X-Keywords:   \n\nbody\n-- \nsig\n");
    e2e::batch_split b = e2e::split_batch(o.news);
    EXPECT_TRUE(b.ok()) << b.error;

    // Only there: a colon line in the body, a colon line of an incomplete
    // header, a longer signature line and lines ahead of the first message
    // are trimmed as every line.
    o = convert("Path: p\nX-Empty:  \n-- \n\n" + H + "X-Empty:  \nX-Two: a:  \n\nNote:  \n--  \n" +
                "\nPath: p\nX-Empty:  \n\n-- \n");
    ASSERT_EQ(o.r.exit_code, 0) << o.r.out << o.r.err;
    std::string message = H + "X-Empty:  \nX-Two: a:\n\nNote:\n--\n\nPath: p\nX-Empty:\n\n-- \n";
    EXPECT_EQ(o.news, "#! rnews " + std::to_string(message.size()) + "\n" + message);
    EXPECT_EQ(o.crap, crap_heading("saved.txt") + "Path: p\nX-Empty:\n--\n\n");
}

TEST(BinaryFiles, NoByteOfThemReachesEitherLog) {
    const std::string nul(1, '\0');
    const std::string long_line = std::string(100, 'a') + nul + std::string(200, 'b');
    const std::vector<std::string> binaries = {
        // in the lead-in lines
        "Saved " + nul + " articles\n" + H + "\none\n",
        // in a header block
        "Lead-in\n" + H + "X-Bin: a" + nul + "b\n\none\n",
        // in a cut line
        "Lead-in\n" + H + "\n" + long_line + "\n" + std::string(300, 'c') + "\n",
        // behind the first block the run reads (256 KiB)
        "Lead-in\n" + H + "\n" + std::string(300, 'c') + "\n" + std::string(300000, 'x') + "\n" +
            nul + "\n",
    };
    e2e::temp_dir dir;
    dir.write("a.txt", e2e::worked_example);
    for (std::size_t i = 0; i < binaries.size(); ++i) {
        // Lines that end in CR LF: a binary file keeps them.
        dir.write("b" + std::to_string(i) + ".txt", e2e::cr_before_each_lf(binaries[i]));
    }
    e2e::result r = e2e::run_without_terminal(e2e::rnbatch({"-nc"}), e2e::in(dir));
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    for (std::size_t i = 0; i < binaries.size(); ++i) {
        std::string name = "b" + std::to_string(i) + ".txt";
        EXPECT_EQ(dir.read(name), e2e::cr_before_each_lf(binaries[i])) << name;
        EXPECT_NE(e2e::lf_only(r.out).find("Processing " + name +
                                           ". The file contains NUL-bytes (binary file). The "
                                           "file will not be converted. \n"),
                  std::string::npos)
            << r.out;
    }
    EXPECT_EQ(dir.read("a.txt"), e2e::worked_batch);
    // Both logs text with LF line ends, holding the news file's lines only.
    EXPECT_EQ(e2e::without_run_headings(dir.read("crapfile.nbx")),
              crap_heading("a.txt") + "Saved articles\n");
    EXPECT_EQ(e2e::without_run_headings(dir.read("cutlines.nbx")), cut_heading("a.txt"));
}

// The articles of a save as its reader wrote them, found by the format's own
// marks: in an MMDF save the text between a pair of delimiter lines (without
// a "From " line at its start), in a mailbox save the text from the line after
// a separator up to the next separator, each without the empty line that
// frames it. A part without a Newsgroups header (a mail folder's internal
// data) is no article.
// In a Babyl save, each message behind its Ctrl-_ Ctrl-L line and its
// attribute line: behind "*** EOOH ***", or for a "1," message its original
// header before that line and its body behind the shown header.
std::vector<std::string> babyl_articles(const std::string& save) {
    std::vector<std::string> articles;
    std::size_t at = save.find("\x1f\f\n");
    while (at != std::string::npos) {
        std::size_t start = at + 3, end = save.find("\x1f\f\n", start);
        std::string message = save.substr(start, end == std::string::npos ? end : end - start);
        if (end == std::string::npos && message.ends_with("\x1f")) message.pop_back();
        std::size_t attributes_end = message.find('\n') + 1;
        std::size_t eooh = message.find("*** EOOH ***\n");
        if (message.starts_with("1,"))
            articles.push_back(message.substr(attributes_end, eooh - attributes_end) +
                               message.substr(message.find("\n\n", eooh) + 1));
        else
            articles.push_back(message.substr(eooh + 13));
        at = end;
    }
    return articles;
}

std::vector<std::string> saved_articles(const std::string& save) {
    if (save.starts_with("BABYL OPTIONS:")) return babyl_articles(save);
    std::vector<std::string> lines = e2e::lf_lines(save), parts;
    bool mmdf = save.starts_with(delimiter);
    std::string part;
    bool open = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        bool separator = line.starts_with("From ") && (i == 0 || lines[i - 1].empty()) &&
                         i + 1 < lines.size() && lines[i + 1].find(": ") != std::string::npos;
        if (mmdf ? line + "\n" == delimiter : separator) {
            if (open) parts.push_back(part);
            part.clear();
            open = !mmdf || !open;
            continue;
        }
        if (mmdf && part.empty() && line.starts_with("From ")) continue;
        part += line + "\n";
    }
    if (open && !mmdf) parts.push_back(part);
    // The one empty line a writer puts after each article, before the next
    // separator or at the end of the file, is the save's, not the article's;
    // before a closing delimiter only when the writer put one after every
    // article (some MMDF writers put none, and an article's own last empty
    // line stands there).
    std::vector<std::string> articles;
    for (std::string& p : parts)
        if (p.find("\nNewsgroups: ") != std::string::npos) articles.push_back(p);
    bool framed = !mmdf || std::all_of(articles.begin(), articles.end(),
                                       [](const std::string& a) { return a.ends_with("\n\n"); });
    for (std::string& a : articles)
        if (framed && a.ends_with("\n\n")) a.pop_back();
    return articles;
}

std::string fixture(const std::string& name) {
    std::ifstream in(std::string(SOURCE_DIR) + "/tests/e2e/newsreader_saves/" + name,
                     std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Saves made by tin (mailbox, MMDF, one article to a file), slrn, NeoMutt
// (mailbox, MMDF), Alpine (its mailbox folder with blank header values, and
// MMDF) and nn (mailbox, MMDF) of seven articles read from a news server: each
// becomes one message, as the reader saved it.
TEST(RealNewsreaders, EverySavedArticleBecomesOneMessageAsSaved) {
    const std::vector<std::string> saves = {"tin.mbox",    "tin.mmdf",     "tin-article.txt",
                                            "slrn.mbox",   "neomutt.mbox", "neomutt.mmdf",
                                            "alpine.mbox", "alpine.mmdf",  "nn.mbox",
                                            "nn.mmdf",     "gnus.babyl",   "reformatted.babyl"};
    std::size_t articles = 0;
    for (const std::string& name : saves) {
        SCOPED_TRACE(name);
        std::string save = fixture(name);
        ASSERT_FALSE(save.empty());
        std::vector<std::string> expected = saved_articles(save);
        EXPECT_EQ(expected.size(), name == "tin-article.txt"     ? 1u
                                   : name == "reformatted.babyl" ? 3u
                                                                 : 7u);
        articles += expected.size();
        outcome o = convert(save);
        ASSERT_EQ(o.r.exit_code, 0) << o.r.out << o.r.err;
        e2e::batch_split b = e2e::split_batch(o.news);
        ASSERT_TRUE(b.ok()) << b.error;
        // The article that quotes a whole header after an empty line stays
        // whole: in a mailbox save only a separator or delimiter starts one.
        std::vector<std::string> messages;
        for (const e2e::batch_message& m : b.messages) messages.push_back(m.text);
        EXPECT_EQ(messages, expected);
        EXPECT_EQ(o.crap.find('\0'), std::string::npos);
    }
    EXPECT_EQ(articles, 74u);
}

// nn's own format: the articles one after another, header-like body lines
// escaped with "~". The batch is the file with a marker before each article.
TEST(RealNewsreaders, APlainSaveBecomesABatchOfTheWholeFile) {
    std::string save = fixture("nn.txt");
    outcome o = convert(save);
    ASSERT_EQ(o.r.exit_code, 0) << o.r.out << o.r.err;
    e2e::batch_split b = e2e::split_batch(o.news);
    ASSERT_TRUE(b.ok()) << b.error;
    ASSERT_EQ(b.messages.size(), 7u);
    std::string joined;
    for (std::size_t i = 0; i < b.messages.size(); ++i) {
        EXPECT_TRUE(b.messages[i].text.starts_with("Path: ")) << i;
        joined += b.messages[i].text;
    }
    EXPECT_EQ(joined, save);
}

// The saves of hard_cases/ (43 articles that are hard to split, read from a
// news server by five newsreaders and saved in every form they offer). The
// articles of a save are found by the Message-IDs that articles.txt lists:
// each starts at its Path line (or at the Received lines right before it) and
// runs up to the next one's start. In a save framed by "From " separators or
// MMDF delimiters those lines, and the one empty line before each of them or
// at the end of the file, belong to no article.

bool same_letters(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

bool has_name(std::string_view line, std::string_view name_and_colon) {
    return line.size() >= name_and_colon.size() &&
           same_letters(line.substr(0, name_and_colon.size()), name_and_colon);
}

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

bool is_header_like(std::string_view line) {
    if (!line.empty() && is_blank(line[0])) return true;
    std::string_view::size_type colon = line.find(':');
    return colon != 0 && colon != std::string_view::npos &&
           line.substr(0, colon).find_first_of(" \t\f\v\r") == std::string_view::npos;
}

// The Message-ID of a header line such as "message-id: <a@b>", or "".
std::string message_id_of(std::string_view line) {
    if (!has_name(line, "Message-ID:")) return "";
    line.remove_prefix(11);
    while (!line.empty() && is_blank(line.front())) line.remove_prefix(1);
    while (!line.empty() && is_blank(line.back())) line.remove_suffix(1);
    if (line.size() < 3 || line.front() != '<' || line.back() != '>' ||
        line.find_first_of(" \t>") != line.size() - 1)
        return "";
    return std::string(line);
}

bool is_framing(const std::string& line) {
    return line + "\n" == delimiter || line.starts_with("From ");
}

std::set<std::string> hard_case_ids() {
    std::set<std::string> ids;
    std::istringstream in(fixture("hard_cases/articles.txt"));
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("<")) ids.insert(line.substr(0, line.find('>') + 1));
    return ids;
}

// Each saved article of the save, with LF line ends.
std::vector<std::string> articles_by_id(const std::string& save, const std::set<std::string>& ids) {
    std::vector<std::string> l = e2e::lf_lines(e2e::lf_only(save));
    auto unfed = [&](std::size_t k) {
        return std::string_view(l[k]).substr(l[k].starts_with('\f'));
    };
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < l.size(); ++i) {
        if (!ids.contains(message_id_of(l[i]))) continue;
        std::size_t k = i;
        while (k > 0 && !has_name(unfed(k), "Path:") && is_header_like(unfed(k - 1))) --k;
        if (!has_name(unfed(k), "Path:")) continue;
        // Received lines with their continuations right before Path are the
        // article's own.
        while (k > 0) {
            std::size_t j = k - 1;
            while (j > 0 && !l[j].empty() && is_blank(l[j][0])) --j;
            if (!has_name(unfed(j), "Received:")) break;
            k = j;
        }
        starts.push_back(k);
    }
    std::sort(starts.begin(), starts.end());
    bool framed = !starts.empty() && starts[0] > 0 && is_framing(l[starts[0] - 1]);
    // Where each article ends: before a separator right before the next
    // article and the delimiters before it; and whether it ends at a
    // delimiter.
    std::vector<std::size_t> ends;
    std::vector<bool> at_delimiter;
    for (std::size_t n = 0; n < starts.size(); ++n) {
        bool last = n + 1 == starts.size();
        std::size_t end = last ? l.size() : starts[n + 1];
        std::size_t e = end;
        if (framed) {
            if (!last && e > starts[n] && l[e - 1].starts_with("From ")) --e;
            while (e > starts[n] && l[e - 1] + "\n" == delimiter) --e;
        }
        ends.push_back(e);
        at_delimiter.push_back(framed && e < end && l[e] + "\n" == delimiter);
    }
    // The one empty line before them frames the article, but before a
    // delimiter only when every article that ends at one has it.
    bool every_delimited_framed = true;
    for (std::size_t n = 0; n < starts.size(); ++n)
        if (at_delimiter[n] && !(ends[n] > starts[n] && l[ends[n] - 1].empty()))
            every_delimited_framed = false;
    std::vector<std::string> articles;
    for (std::size_t n = 0; n < starts.size(); ++n) {
        bool last = n + 1 == starts.size();
        std::size_t end = last ? l.size() : starts[n + 1];
        if (framed) {
            std::size_t e = ends[n];
            bool frames = at_delimiter[n] ? every_delimited_framed : e < end || last;
            if (frames && e > starts[n] && l[e - 1].empty()) --e;
            end = e;
        }
        std::string text;
        for (std::size_t k = starts[n]; k < end; ++k) text += l[k] + "\n";
        if (text.starts_with('\f')) text.erase(0, 1);  // a printer's page break
        articles.push_back(text);
    }
    return articles;
}

// The article as the conversion must write it: a line over 998 bytes cut
// there, or before the UTF-8 sequence the cut would split; trailing blanks
// removed, but for the signature delimiter and a header line whose value is
// only blanks.
std::string as_converted(const std::string& article) {
    std::string out;
    bool header = true;
    for (std::string line : e2e::lf_lines(article)) {
        if (line.size() > 998) {
            std::size_t n = 998;
            while (n > 0 && (static_cast<unsigned char>(line[n]) & 0xC0) == 0x80) --n;
            line.resize(n);
        }
        std::string t = line.substr(0, line.find_last_not_of(' ') + 1);
        bool blank_value = header && !t.empty() && t.find(':') == t.size() - 1;
        out += (line == "-- " || blank_value ? line : t) + "\n";
        if (t.empty()) header = false;
    }
    return out;
}

// The messages of a batch by the Message-ID of their header; a message
// without one of the saved articles' Message-IDs is named by its first line.
std::map<std::string, std::string> messages_by_id(const e2e::batch_split& b,
                                                  const std::set<std::string>& ids) {
    std::map<std::string, std::string> by_id;
    for (const e2e::batch_message& m : b.messages) {
        std::string id;
        for (const std::string& line : e2e::lf_lines(m.text)) {
            if (line.empty()) break;
            if (std::string found = message_id_of(line); ids.contains(found)) id = found;
        }
        if (id.empty()) id = "unsaved: " + m.text.substr(0, m.text.find('\n'));
        EXPECT_FALSE(by_id.contains(id)) << id;
        by_id[id] += m.text;
    }
    return by_id;
}

// Every saved article becomes one message, byte for byte as saved but for the
// trailing blanks and the lines cut; in a plain save, the empty line after an
// article stays in it, and the forwarded article's quoted header starts a
// message, as a header block after an empty line does in any plain file.
void expect_saved_articles(const std::vector<std::string>& saves, std::size_t articles_in_all) {
    static const std::set<std::string> ids = hard_case_ids();
    e2e::temp_dir dir;
    for (const std::string& name : saves)
        dir.write(std::filesystem::path(name).filename().string(), fixture(name));
    e2e::result r = e2e::run_without_terminal(e2e::rnbatch({"-nc"}), e2e::in(dir));
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    std::size_t articles = 0;
    for (const std::string& name : saves) {
        SCOPED_TRACE(name);
        std::vector<std::string> saved = articles_by_id(fixture(name), ids);
        articles += saved.size();
        e2e::batch_split b = e2e::split_batch(dir.read(std::filesystem::path(name).filename()));
        ASSERT_TRUE(b.ok()) << b.error;
        std::map<std::string, std::string> messages = messages_by_id(b, ids);
        std::map<std::string, std::string> expected;
        for (const std::string& article : saved) {
            std::string id;
            for (const std::string& line : e2e::lf_lines(article))
                if (std::string found = message_id_of(line); ids.contains(found)) id = found;
            expected[id] = as_converted(article);
        }
        const std::string quoted = "unsaved: Path: news.example!not-for-mail";
        if (messages.contains(quoted) && expected.contains("<r7.readers@example.invalid>")) {
            messages["<r7.readers@example.invalid>"] += messages[quoted];
            messages.erase(quoted);
        }
        // Named, the articles that did not come out as saved and the messages
        // nobody saved; the first of them shown whole.
        std::string wrong;
        for (const auto& [id, text] : expected)
            if (!messages.contains(id) || messages[id] != text) wrong += " " + id;
        for (const auto& [id, text] : messages)
            if (!expected.contains(id)) wrong += " [" + id + "]";
        EXPECT_EQ(wrong, "") << name;
        for (const auto& [id, text] : expected)
            if (messages[id] != text) {
                EXPECT_EQ(messages[id], text) << id;
                break;
            }
    }
    EXPECT_EQ(articles, articles_in_all);
}

// NeoMutt's print puts a form feed in front of each next article's Path
// line: it frames the article, and goes to the log.
TEST(RealNewsreaders, EveryHardArticleBecomesOneMessageAsSaved) {
    const std::vector<std::string> saves = {"tin.mboxo",     "tin.mmdf",
                                            "tin.pipe",      "slrn.mbox",
                                            "slrn.pipe",     "slrn.print",
                                            "neomutt.mbox",  "neomutt.mmdf",
                                            "neomutt.pipe",  "neomutt.print",
                                            "alpine.mbox",   "alpine.mmdf",
                                            "alpine.export", "alpine-delimited.pipe",
                                            "alpine.pipe",   "alpine.print",
                                            "nn.save",       "nn-header.save",
                                            "nn.mbox",       "nn.mmdf",
                                            "nn.pipe",       "gnus.mbox",
                                            "gnus.pipe"};
    for (const std::string& save : saves) expect_saved_articles({"hard_cases/" + save}, 43);
}

TEST(RealNewsreaders, EveryHardArticleSavedToAFileOfItsOwnBecomesOneMessage) {
    std::vector<std::string> files;
    for (int i = 1; i <= 43; ++i) {
        std::string n = std::to_string(i);
        files.push_back("hard_cases/tin-files/art." + std::string(3 - n.size(), '0') + n);
    }
    expect_saved_articles(files, 43);
}

}  // namespace
