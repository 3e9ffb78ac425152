// Long lines through the real program: lines of up to 998 characters pass
// whole into the batch and through the newsgroup check; a longer one is cut
// there, never inside a UTF-8 sequence, and cutlines.nbx holds it whole; a
// longer header line is folded at blanks instead.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/batch_reader.h"
#include "e2e/harness.h"
#include "e2e/samples.h"

namespace {

using e2e::cut_heading;

// Letters that differ along the line, so that a cut shows where it fell.
std::string letters(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('a' + i % 26);
    return s;
}

// "<id1@host.example> <id2@host.example> ...", as many as fit `length`.
std::string references(std::size_t length) {
    std::string line = "References:";
    for (int i = 0; line.size() < length; ++i) line += " <" + std::to_string(100000 + i) + "@host>";
    line.resize(length);
    return line;
}

// A Newsgroups line whose known group stands behind the 255th character.
std::string far_newsgroups() {
    std::string line = "Newsgroups: ";
    for (int i = 0; i < 40; ++i) line += "x.unknown" + std::to_string(i) + ",";
    return line + "alt.test";
}

struct long_lines_run {
    e2e::temp_dir dir, server;
    e2e::result r;
    e2e::batch_split batch;

    explicit long_lines_run(const std::string& news) {
        server.write("active", "alt.test 0000000010 0000000001 y\n");
        dir.write("news.txt", news);
        e2e::options opts;
        opts.cwd = dir.path;
        r = e2e::run_without_terminal(e2e::rnbatch({"-nc", "-nl", "-a" + server.file("active")}),
                                      opts);
        batch = e2e::split_batch(dir.read("news.txt"));
    }
};

TEST(LongLines, KeptWholeUpTo998AndLoggedWholeBeyond) {
    const std::string refs = references(791);
    const std::string groups = far_newsgroups();
    const std::string at_limit = letters(998), one_over = letters(999), long_body = letters(5000);
    // A 3-byte sequence in bytes 997 to 999: the cut comes before it.
    const std::string utf8 = std::string(996, 'u') + "\xe2\x82\xac and on";
    const std::string header = "Path: alpha!beta\nFrom: one\n" + groups +
                               "\nSubject: long lines\nMessage-ID: <m1@alpha>\nDate: 3 Jan 94\n" +
                               refs + "\n";
    long_lines_run run(header + "\n" + at_limit + "\n" + one_over + "\n" + long_body + "\n" + utf8 +
                       "\nend\n");
    ASSERT_EQ(run.r.exit_code, 0) << run.r.out << run.r.err;
    ASSERT_TRUE(run.batch.ok()) << run.batch.error;
    ASSERT_EQ(run.batch.messages.size(), 1u);
    EXPECT_EQ(run.batch.messages[0].text,
              header + "\n" + at_limit + "\n" + one_over.substr(0, 998) + "\n" +
                  long_body.substr(0, 998) + "\n" + std::string(996, 'u') + "\nend\n");
    EXPECT_EQ(e2e::without_run_headings(run.dir.read("cutlines.nbx")),
              cut_heading("news.txt") + one_over + "\n" + long_body + "\n" + utf8 + "\n");
    // The known group behind the 255th character is found: nothing is listed.
    EXPECT_EQ(run.dir.read("newgroup.nbx"), "");
}

// A header line over 998 characters is folded at blanks, so that a server
// gets all of it; one without blanks is cut, and so is every body line.
TEST(LongLines, AHeaderLineOver998IsFoldedAtBlanksNotCut) {
    const std::string refs = references(2011);
    const std::string solid = "X-Face: " + letters(2003);
    const std::string header =
        "Path: alpha!beta\nFrom: one\nNewsgroups: alt.test\n"
        "Subject: long references\nMessage-ID: <m1@alpha>\n"
        "Date: 3 Jan 94\n";
    long_lines_run run(header + refs + "\n" + solid + "\n\n" + refs + "\nend\n");
    ASSERT_EQ(run.r.exit_code, 0) << run.r.out << run.r.err;
    ASSERT_TRUE(run.batch.ok()) << run.batch.error;  // the counts follow the pieces
    ASSERT_EQ(run.batch.messages.size(), 1u);
    const std::string& text = run.batch.messages[0].text;
    ASSERT_TRUE(text.starts_with(header)) << text;
    std::vector<std::string> lines = e2e::lf_lines(text.substr(header.size()));
    ASSERT_EQ(lines.size(), 7u) << text;
    // Three pieces, each of at most 998 characters, the further ones
    // continuation lines that begin with their blank; together the line.
    std::string joined;
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_LE(lines[i].size(), 998u);
        EXPECT_EQ(lines[i].front() == ' ', i > 0) << lines[i];
        joined += lines[i];
    }
    EXPECT_EQ(joined, refs);
    EXPECT_EQ(lines[3], solid.substr(0, 998));
    EXPECT_EQ(lines[4], "");
    EXPECT_EQ(lines[5], refs.substr(0, 998));
    EXPECT_EQ(lines[6], "end");
    // Every long line is logged whole; the folded one is named as well.
    EXPECT_EQ(e2e::without_run_headings(run.dir.read("cutlines.nbx")),
              cut_heading("news.txt") + refs + "\n" + solid + "\n" + refs + "\n" +
                  "Folded at blanks into 3 lines, not cut: the header line of 2011 characters "
                  "that begins \"" +
                  refs.substr(0, 40) + "\".\n");
}

// The first line of a file is read before the logs are written to; cut, it is
// logged whole all the same, as lead-in line or as the first header line.
TEST(LongLines, ACutFirstLineIsLoggedWhole) {
    const std::string lead_in = "Saved " + letters(3000);
    const std::string path = "Path: " + letters(1500);
    const std::string rest =
        "From: one\nNewsgroups: alt.test\nSubject: s\nMessage-ID: <m1@alpha>\nDate: 3 Jan "
        "94\n\nbody\n";
    for (const std::string& first : {lead_in, path}) {
        SCOPED_TRACE(first.substr(0, 6));
        bool is_path = first == path;
        long_lines_run run(first + "\n" + (is_path ? "" : "Path: alpha\n") + rest);
        ASSERT_EQ(run.r.exit_code, 0) << run.r.out << run.r.err;
        ASSERT_TRUE(run.batch.ok()) << run.batch.error;
        ASSERT_EQ(run.batch.messages.size(), 1u);
        EXPECT_TRUE(run.batch.messages[0].text.starts_with(is_path ? path.substr(0, 998) + "\n"
                                                                   : "Path: alpha\n"));
        EXPECT_EQ(e2e::without_run_headings(run.dir.read("cutlines.nbx")),
                  cut_heading("news.txt") + first + "\n");
        if (!is_path) {
            EXPECT_EQ(e2e::without_run_headings(run.dir.read("crapfile.nbx")),
                      e2e::crap_heading("news.txt") + first.substr(0, 998) + "\n");
        }
    }
}

}  // namespace
