// The commands that README.md and the manual page give for feeding the
// batches of a directory to a news server: the manual page has them line for
// line, and the loop, run as written on the converted samples with a stand-in
// rnews that records every batch it is given, gives each batch to rnews once,
// whole, and nothing else; a batch rnews could not take stays for the next
// time, and a second batch of a name that fed/ holds goes there under a
// number. tests/tools/feed_inn.pl runs them against a real news server.
#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/harness.h"

namespace {

// The shell blocks of the README's section on feeding, without their fences.
std::vector<std::string> readme_feed_blocks() {
    const std::string readme = scratch::read_file(SOURCE_DIR "/README.md");
    std::size_t from = readme.find("\n## Feeding the batches to a news server\n");
    std::size_t to = from == std::string::npos ? from : readme.find("\n## ", from + 1);
    std::vector<std::string> blocks;
    for (std::size_t at = readme.find("```sh\n", from); at < to;
         at = readme.find("```sh\n", at + 1)) {
        std::size_t start = at + 6;
        blocks.push_back(readme.substr(start, readme.find("```", start) - start));
    }
    return blocks;
}

// The block that feeds rnews.
std::string readme_feed_command() {
    for (const std::string& block : readme_feed_blocks())
        if (block.find("rnews <") != std::string::npos) return block;
    return std::string();
}

// The manual page as `man` shows it.
std::string rendered_manual_page() {
    std::string text;
    std::FILE* p = ::popen("MANWIDTH=120 man -l '" SOURCE_DIR "/man/rnbatch.1' 2>&1", "r");
    if (!p) return text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) text.append(buffer, n);
    ::pclose(p);
    return text;
}

// A stand-in rnews: each start records standard input as the next numbered
// file of `record`; with a file "refuse" there it refuses one batch (exit 1)
// and removes that file.
void write_rnews(const std::string& path, const std::string& record) {
    scratch::write_file(path,
                        "#!/bin/sh\n"
                        "n=$(ls '" +
                            record +
                            "' | grep -c '\\.got$')\n"
                            "if [ -e '" +
                            record +
                            "/refuse' ]; then\n"
                            "  rm '" +
                            record +
                            "/refuse'; cat > /dev/null; exit 1\n"
                            "fi\n"
                            "cat > '" +
                            record + "/'$n.got\n");
    ::chmod(path.c_str(), 0755);
}

struct Feed {
    e2e::temp_dir news, bin, record;
    std::string command = readme_feed_command();

    Feed() {
        write_rnews(bin.file("rnews"), record.path);
        for (const char* sample :
             {"comp.os.misc.txt", "rec.gardening.txt", "misc.forsale.batch", "notes.txt"})
            news.write(sample, scratch::read_file(std::string(SOURCE_DIR "/samples/") + sample));
    }
    int feed() const {
        e2e::result r = e2e::run_without_terminal(
            {"/bin/sh", "-c", command},
            {.cwd = news.path, .env = {{"PATH", bin.path + ":" + e2e::system_tools()}}});
        EXPECT_EQ(r.err, "");
        return r.exit_code;
    }
    // What rnews took, each batch once.
    std::vector<std::string> taken() const {
        std::vector<std::string> batches;
        for (const std::string& name : record.list())
            if (name.ends_with(".got")) batches.push_back(record.read(name));
        return batches;
    }
};

TEST(Feed, TheDocumentedCommandFeedsEveryBatchOnce) {
    Feed f;
    ASSERT_NE(f.command, "") << "README.md has no block that feeds rnews";
    // The manual page gives the same commands, line for line: the server's
    // settings, the groups and the loop.
    const std::string page = rendered_manual_page();
    const std::vector<std::string> blocks = readme_feed_blocks();
    EXPECT_EQ(blocks.size(), 3u);
    for (const std::string& block : blocks) {
        std::istringstream lines(block);
        for (std::string line; std::getline(lines, line);)
            EXPECT_NE(page.find(line), std::string::npos) << "not in the manual page: " << line;
    }

    e2e::result r = e2e::run_without_terminal(e2e::rnbatch({"-nc"}), e2e::in(f.news));
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const std::vector<std::string> batches = {f.news.read("comp.os.misc.txt"),
                                              f.news.read("misc.forsale.batch"),
                                              f.news.read("rec.gardening.txt")};
    const std::string note = f.news.read("notes.txt");

    // rnews refuses the first batch: the others go, it stays.
    scratch::write_file(f.record.file("refuse"), "");
    EXPECT_EQ(f.feed(), 0);
    EXPECT_EQ(f.taken().size(), 2u);
    std::vector<std::string> left = f.news.list();
    EXPECT_EQ(left, (std::vector<std::string>{"comp.os.misc.txt", "crapfile.nbx", "cutlines.nbx",
                                              "fed", "notes.txt"}));
    // The next time feeds that one alone, and the time after nothing.
    EXPECT_EQ(f.feed(), 0);
    EXPECT_EQ(f.feed(), 0);
    std::vector<std::string> taken = f.taken();
    std::sort(taken.begin(), taken.end());
    std::vector<std::string> want = batches;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(taken, want);
    EXPECT_EQ(
        scratch::entries(f.news.file("fed")),
        (std::vector<std::string>{"comp.os.misc.txt", "misc.forsale.batch", "rec.gardening.txt"}));
    // The logs and the file without news stay where they were.
    EXPECT_EQ(f.news.list(),
              (std::vector<std::string>{"crapfile.nbx", "cutlines.nbx", "fed", "notes.txt"}));
    EXPECT_EQ(f.news.read("notes.txt"), note);
}

TEST(Feed, ASecondBatchOfANameInFedGoesThereUnderANumber) {
    Feed f;
    const std::vector<std::string> saves = {"#! rnews 12\nPath: a!b\n\nx\n",
                                            "#! rnews 12\nPath: a!b\n\ny\n",
                                            "#! rnews 12\nPath: a!b\n\nz\n"};
    for (const std::string& batch : saves) {
        f.news.write("news.txt", batch);
        EXPECT_EQ(f.feed(), 0);
        EXPECT_FALSE(f.news.exists("news.txt"));
    }
    EXPECT_EQ(f.news.read("fed/news.txt"), saves[0]);
    EXPECT_EQ(f.news.read("fed/news.txt.1"), saves[1]);
    EXPECT_EQ(f.news.read("fed/news.txt.2"), saves[2]);
    const std::vector<std::string> taken = f.taken();
    EXPECT_EQ(std::count(taken.begin(), taken.end(), saves[2]), 1);
}

}  // namespace
