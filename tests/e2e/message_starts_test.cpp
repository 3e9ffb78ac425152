// Where a message starts, through the real program: header names in any
// letter case and only with their colon, long header blocks, articles written
// back to back, and mailbox saves whose separators frame the articles.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e/batch_reader.h"
#include "e2e/harness.h"
#include "e2e/samples.h"
#include "e2e/saved_file.h"

namespace {

using e2e::crap_heading;
using e2e::cut_heading;

using outcome = e2e::saved_outcome;
const auto convert = e2e::convert_saved;

// The texts of the batch's messages; a file that is no batch fails the test.
std::vector<std::string> messages_of(const outcome& o) {
    e2e::batch_split b = e2e::split_batch(o.news);
    EXPECT_TRUE(b.ok()) << b.error << "\n" << o.news;
    std::vector<std::string> texts;
    for (const e2e::batch_message& m : b.messages) texts.push_back(m.text);
    return texts;
}

// An article as a server serves it: Path first, then `extra` header lines.
std::string article(int n, const std::string& message_id_name = "Message-ID",
                    const std::string& extra = "") {
    std::string id = std::to_string(n);
    return "Path: news.example!poster" + id + "\nFrom: poster" + id +
           "@example.org\nNewsgroups: local.test\nSubject: Article " + id + "\n" + extra +
           "Date: 10 Jan 1994 14:02:11 GMT\n" + message_id_name + ": <" + id +
           "@example.org>\n\nBody of " + id + ".\n";
}

TEST(HeaderNames, KeyNamesInAnyLetterCaseStartMessages) {
    const std::string first = article(1, "Message-Id");
    std::string second = article(2, "message-id");
    std::string third = article(3);
    third.replace(0, 5, "PATH:");
    outcome o = convert(first + "\n" + second + "\n" + third);
    ASSERT_EQ(o.r.exit_code, 0) << o.r.out << o.r.err;
    EXPECT_EQ(messages_of(o), (std::vector<std::string>{first + "\n", second + "\n", third}));
    EXPECT_EQ(o.crap, crap_heading("saved.txt"));
}

TEST(HeaderNames, AKeyNameWithoutItsColonInABodyStartsNothing) {
    // Today's rule took "Message-ID" without its colon as the key: this
    // body's block, after an empty line, held all six.
    const std::string quoted =
        "Path: of least resistance\nFrom: here on\nNewsgroups: such as these\n"
        "Subject: to change\nDate: tomorrow\nMessage-ID comes first, From last.\n";
    const std::string one = article(1) + "\n" + quoted + "\nThe end.\n";
    outcome o = convert(one);
    // Five key headers: almost an article, so the run names it.
    EXPECT_EQ(o.r.exit_code, 2) << o.r.out << o.r.err;
    EXPECT_NE(o.r.err.find("saved.txt, line 10: a header block without the Message-ID header"),
              std::string::npos)
        << o.r.err;
    EXPECT_EQ(messages_of(o), (std::vector<std::string>{one}));
}

TEST(HeaderNames, AFileOfASingleArticleWithMessageIdInAnotherCaseIsConverted) {
    const std::string one = article(7, "Message-Id");
    outcome o = convert(one);
    ASSERT_EQ(o.r.exit_code, 0) << o.r.out << o.r.err;
    EXPECT_EQ(o.news, "#! rnews " + std::to_string(one.size()) + "\n" + one);
    EXPECT_EQ(o.crap, crap_heading("saved.txt"));
    EXPECT_EQ(o.cut, cut_heading("saved.txt"));
    EXPECT_NE(e2e::lf_only(o.r.out).find("Processing saved.txt. \nDeleting"), std::string::npos)
        << o.r.out;
}

TEST(LongHeaders, AnArticleWhoseMessageIdStandsOnHeaderLine58IsAMessage) {
    std::string received;
    for (int i = 1; i <= 51; ++i)
        received += "Received: from gateway" + std::to_string(i) + ".example by relay\n";
    const std::string first = article(1) + "\n";
    std::string second = "Path: news.example!gateway\n" + received +
                         "From: poster@example.org\nNewsgroups: local.test\nSubject: Relayed\n"
                         "Date: 10 Jan 1994 14:02:11 GMT\nLines: 1\nMessage-ID: <58@example.org>\n"
                         "\nBody.\n";
    ASSERT_EQ(std::count(second.begin(), second.begin() + second.find("\n\n") + 1, '\n'), 58);
    outcome o = convert(first + second);
    ASSERT_EQ(o.r.exit_code, 0) << o.r.out << o.r.err;
    EXPECT_EQ(messages_of(o), (std::vector<std::string>{first, second}));
}

TEST(LongHeaders, AnArticleThatBeginsWithItsReceivedLinesIsOneMessageInEverySave) {
    // As a mail gateway passes it on: its Received lines, one of them folded,
    // come before the Path line.
    std::string relayed;
    for (int i = 1; i <= 51; ++i)
        relayed += "Received: from gateway" + std::to_string(i) + ".example by relay" +
                   (i == 7 ? "\n\t(folded) id " + std::to_string(i) : "") + "\n";
    relayed += article(2);
    const std::string first = article(1), third = article(3);
    const std::string from = "From poster@example.org Mon Jan 10 14:02:11 1994\n";
    struct case_ {
        const char* what;
        std::string file;
        std::vector<std::string> messages;
    };
    const case_ cases[] = {
        {"a plain save",
         first + "\n" + relayed + "\n" + third,
         {first + "\n", relayed + "\n", third}},
        {"written back to back", first + relayed + third, {first, relayed, third}},
        {"a mailbox save",
         from + first + "\n" + from + relayed + "\n" + from + third,
         {first, relayed, third}},
        {"a file of the one article", relayed, {relayed}},
    };
    for (const case_& c : cases) {
        outcome o = convert(c.file);
        ASSERT_EQ(o.r.exit_code, 0) << c.what << o.r.out << o.r.err;
        EXPECT_EQ(messages_of(o), c.messages) << c.what;
        if (c.file.starts_with("From ")) continue;
        EXPECT_EQ(o.crap, crap_heading("saved.txt")) << c.what;
    }
}

TEST(BackToBack, FortyArticlesWrittenOneRightBehindTheOtherAreFortyMessages) {
    // As a pipe to "cat >> FILE" writes them: no empty line between.
    std::string file;
    std::vector<std::string> articles;
    for (int i = 1; i <= 40; ++i) {
        articles.push_back(article(i, i % 2 ? "Message-ID" : "Message-Id"));
        file += articles.back();
    }
    outcome o = convert(file);
    ASSERT_EQ(o.r.exit_code, 0) << o.r.out << o.r.err;
    EXPECT_EQ(messages_of(o), articles);
    EXPECT_EQ(o.crap, crap_heading("saved.txt"));
}

TEST(BackToBack, AHeaderLikeLastBodyLineStaysWithItsArticle) {
    // The body line after an empty line would begin a block that took the
    // next article's header lines in.
    const std::string first = article(1) + "\nSee you\nDate: tomorrow.\n";
    const std::string second = article(2);
    const std::string third = "Path: relay!x\n" + article(3).substr(article(3).find('\n') + 1);
    outcome o = convert(first + second + "\nDate: tomorrow.\n" + third);
    ASSERT_EQ(o.r.exit_code, 0) << o.r.out << o.r.err;
    EXPECT_EQ(messages_of(o),
              (std::vector<std::string>{first, second + "\nDate: tomorrow.\n", third}));
}

TEST(MailboxFraming, AForwardedHeaderInABodyStaysInItsArticleAndTheFramingLinesAreLogged) {
    const std::string forwarded = article(1) + "\nForwarded:\n\n" + article(9) + "\nEnd.\n";
    const std::string second = article(2);
    const std::string box = "From poster1@example.org Mon Jan 10 14:02:11 1994\n" + forwarded +
                            "\nFrom poster2@example.org Tue Jan 11 09:00:00 1994\n" + second + "\n";
    outcome o = convert(box);
    ASSERT_EQ(o.r.exit_code, 0) << o.r.out << o.r.err;
    EXPECT_EQ(o.news, "#! rnews " + std::to_string(forwarded.size()) + "\n" + forwarded +
                          "#! rnews " + std::to_string(second.size()) + "\n" + second);
    // Each framing empty line in the order of the file: before the separator
    // it stands before, and the last one at the end.
    EXPECT_EQ(o.crap, crap_heading("saved.txt") +
                          "From poster1@example.org Mon Jan 10 14:02:11 1994\n"
                          "\nFrom poster2@example.org Tue Jan 11 09:00:00 1994\n\n");
    EXPECT_EQ(o.cut, cut_heading("saved.txt"));
}

TEST(MailboxFraming, AnMmdfSaveLogsTheEmptyLineBeforeEachClosingDelimiter) {
    const std::string d = "\x01\x01\x01\x01\n";
    const std::string one = article(1), two = article(2);
    outcome o = convert(d + one + "\n" + d + d + two + "\n" + d);
    ASSERT_EQ(o.r.exit_code, 0) << o.r.out << o.r.err;
    EXPECT_EQ(messages_of(o), (std::vector<std::string>{one, two}));
    EXPECT_EQ(o.crap, crap_heading("saved.txt") + d + "\n" + d + d + "\n" + d);
}

TEST(MailboxFraming, AFileWhoseFirstMessageFollowsNoSeparatorKeepsThePlainRules) {
    // Its separator's empty line stays in the message before, and a quoted
    // header after an empty line is split off as before.
    const std::string first = article(1) + "\n";
    const std::string second = article(2) + "\nQuoted:\n\n";
    const std::string quoted = article(9);
    outcome o =
        convert(first + "From poster2@example.org Tue Jan 11 09:00:00 1994\n" + second + quoted);
    ASSERT_EQ(o.r.exit_code, 0) << o.r.out << o.r.err;
    EXPECT_EQ(messages_of(o), (std::vector<std::string>{first, second, quoted}));
    EXPECT_EQ(o.crap,
              crap_heading("saved.txt") + "From poster2@example.org Tue Jan 11 09:00:00 1994\n");
}

}  // namespace
