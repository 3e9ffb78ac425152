// A rewrite cut off by a kill is completed by the next run: rnbatch is killed
// at every write of a run over one news file in turn, then run again; the
// news file must then be the batch a clean run makes, byte for byte, and
// where the kill cut off the rewrite, the logs too. Where the original has its
// second name, the next run puts it back instead and converts it anew; the
// completion from temp.fil is for a file that could not get one (the seam
// makes every link fail).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>

#include "e2e/harness.h"
#include "e2e/samples.h"
#include "e2e/promise.h"

namespace {

// Lead-in lines, an incomplete first header block, mailbox separators,
// message lines that read like markers, long lines and trailing blanks, over
// several blocks.
std::string news_text() {
    std::string text = "Saved from the spool\n\nX-Broken: a header without its keys\n\nloose\n\n";
    for (int i = 0; text.size() < 1200 * 1024; ++i) {
        std::string n = std::to_string(i);
        // Some as a newsreader saves them, after a mailbox separator.
        if (i % 3 == 0) text += "From user" + n + "@alpha Thu Jan  5 10:00:00 1994\n";
        text += "Path: alpha!beta\nFrom: user" + n + "\nNewsgroups: local.test\nSubject: " + n +
                "   \nMessage-ID: <" + n + "@alpha>\nDate: 5 Jan 94\n\n" +
                (i % 5 == 0 ? "#! rnews\n#! rnews   \n" : "") + "Body " + n + "\n" +
                std::string(static_cast<std::size_t>(i * 7 % 400), 'w') + "\n\n";
    }
    return text;
}

e2e::result run(const e2e::temp_dir& dir, const std::string& binary,
                const std::map<std::string, std::string>& env = {}) {
    e2e::options opts = e2e::in(dir);
    opts.env = env;
    opts.errors_on_output = true;  // the console's lines in their order
    return e2e::run_without_terminal({binary, "-nc"}, opts);
}

const std::map<std::string, std::string> no_links = {{"RNBATCH_SEAM_NO_LINKS", "1"}};

std::map<std::string, std::string> with(std::map<std::string, std::string> env,
                                        const std::string& name, const std::string& value) {
    env[name] = value;
    return env;
}

TEST(CutOffRewrite, CompletedByTheNextRunAfterAKillAtEveryWrite) {
    const std::string news = news_text();
    e2e::temp_dir clean;
    clean.write("news.txt", news);
    std::string counts = clean.file("counts");
    ASSERT_EQ(run(clean, e2e::rnbatch_seam_binary(), with(no_links, "RNBATCH_SEAM_COUNT", counts))
                  .exit_code,
              0);
    long writes = e2e::seam_counts(counts)["write"];
    ::unlink(counts.c_str());
    ASSERT_GT(writes, 8);
    const std::string batch = clean.read("news.txt");
    const std::string crap = e2e::without_run_headings(clean.read("crapfile.nbx"));
    const std::string cut = e2e::without_run_headings(clean.read("cutlines.nbx"));
    ASSERT_NE(cut, "");

    int cut_off = 0;
    for (long n = 1; n <= writes; ++n) {
        SCOPED_TRACE("killed at write " + std::to_string(n));
        e2e::temp_dir dir;
        dir.write("news.txt", news);
        e2e::result killed =
            run(dir, e2e::rnbatch_seam_binary(),
                with(no_links, "RNBATCH_SEAM_FAIL", "write:" + std::to_string(n) + ":KILL"));
        ASSERT_EQ(killed.exit_code, -9) << killed.out;
        std::string left = dir.read("news.txt");
        // Emptied, and not yet the whole batch.
        bool in_rewrite =
            left != news && left != e2e::flip_mb_form(news) && left != e2e::flip_mb_form(batch);
        e2e::result again = run(dir, e2e::rnbatch_binary());
        EXPECT_EQ(again.exit_code, 0) << again.out;
        EXPECT_EQ(dir.read("news.txt"), batch);
        EXPECT_FALSE(dir.exists("temp.fil"));
        if (!in_rewrite) continue;
        ++cut_off;
        EXPECT_NE(e2e::lf_only(again.out).find(
                      "The rewrite of news.txt was cut off by a run that stopped; it is "
                      "completed from temp.fil.\n"),
                  std::string::npos)
            << again.out;
        // The logs of the stopped run are kept: the lead-in and cut lines of
        // the file are in them, and nowhere else.
        EXPECT_EQ(e2e::without_run_headings(dir.read("crapfile.nbx")), crap);
        EXPECT_EQ(e2e::without_run_headings(dir.read("cutlines.nbx")), cut);
    }
    std::printf(
        "[ kills    ] killed at each of %ld writes; %d cut the rewrite off, each completed\n",
        writes, cut_off);
    EXPECT_GE(cut_off, 4);
}

// One run over news.txt, with the originals kept, killed at its n-th write,
// and the run after it, which must leave the batch of a clean run and neither
// temp.fil nor a second name. `ended` when the run got through all its writes.
struct killed_round {
    bool ended = false;
    std::string left;  // news.txt after the kill
    bool kept = false;
    std::string kept_bytes;  // its second name after the kill
    e2e::result again;
};

killed_round kill_and_run_again(e2e::temp_dir& dir, const std::string& news, long n,
                                const std::string& batch) {
    killed_round k;
    dir.write("news.txt", news);
    e2e::result killed = run(dir, e2e::rnbatch_seam_binary(),
                             {{"RNBATCH_SEAM_FAIL", "write:" + std::to_string(n) + ":KILL"}});
    if (killed.exit_code == 0) {
        k.ended = true;
        return k;
    }
    EXPECT_EQ(killed.exit_code, -9) << killed.out;
    k.left = dir.read("news.txt");
    k.kept = dir.exists("news.txt.rnbatch-original");
    if (k.kept) k.kept_bytes = dir.read("news.txt.rnbatch-original");
    k.again = run(dir, e2e::rnbatch_binary());
    EXPECT_EQ(k.again.exit_code, 0) << k.again.out;
    EXPECT_EQ(dir.read("news.txt"), batch);
    EXPECT_FALSE(dir.exists("temp.fil"));
    EXPECT_FALSE(dir.exists("news.txt.rnbatch-original"));
    return k;
}

TEST(CutOffRewrite, AKeptOriginalIsPutBackByTheNextRun) {
    const std::string news = news_text();
    e2e::temp_dir clean;
    clean.write("news.txt", news);
    ASSERT_EQ(run(clean, e2e::rnbatch_binary()).exit_code, 0);
    const std::string batch = clean.read("news.txt");
    const std::string crap = e2e::without_run_headings(clean.read("crapfile.nbx"));
    int put_back = 0;
    for (long n = 1;; ++n) {
        SCOPED_TRACE("killed at write " + std::to_string(n));
        e2e::temp_dir dir;
        killed_round k = kill_and_run_again(dir, news, n, batch);
        if (k.ended) break;
        if (!k.kept) continue;
        EXPECT_EQ(k.kept_bytes, news);
        ++put_back;
        EXPECT_NE(e2e::lf_only(k.again.out)
                      .find("news.txt is put back as it was before a run that was cut off.\n"),
                  std::string::npos)
            << k.again.out;
        // The stopped run's logs stay, and this run's follow them.
        std::string logged = e2e::without_run_headings(dir.read("crapfile.nbx"));
        EXPECT_EQ(logged.substr(logged.size() - std::min(logged.size(), crap.size())), crap);
    }
    EXPECT_GE(put_back, 4);
}

// A news file that had CR LF line ends already keeps its inode through
// FLIP.EXE -mb: its second name is no original but the file the rewrite
// empties. After a kill in the rewrite the next run completes it from
// temp.fil, and never takes that name for the file as it was.
TEST(CutOffRewrite, AFileThatHadCrLfLineEndsIsCompletedFromTheWorkFile) {
    const std::string news = e2e::flip_mb_form(news_text());
    e2e::temp_dir clean;
    clean.write("news.txt", news);
    ASSERT_EQ(run(clean, e2e::rnbatch_binary()).exit_code, 0);
    const std::string batch = clean.read("news.txt");
    int completed = 0;
    for (long n = 1;; ++n) {
        SCOPED_TRACE("killed at write " + std::to_string(n));
        e2e::temp_dir dir;
        killed_round k = kill_and_run_again(dir, news, n, batch);
        if (k.ended) break;
        std::string out = e2e::lf_only(k.again.out);
        EXPECT_EQ(out.find("news.txt is put back"), std::string::npos) << out;
        if (k.left == news || k.left == batch || k.left == e2e::flip_mb_form(batch)) continue;
        ++completed;
        EXPECT_NE(out.find("The rewrite of news.txt was cut off by a run that stopped; it is "
                           "completed from temp.fil.\n"),
                  std::string::npos)
            << out;
    }
    EXPECT_GE(completed, 4);
}

// A file of the form of a kept original that no cut-off run left (no temp.fil
// beside it) is somebody else's: putting it back later would destroy the file
// of that name, so the run stops before anything changes.
TEST(CutOffRewrite, ANameOfTheKeptFormWithoutAWorkFileStopsTheRun) {
    e2e::temp_dir dir;
    const std::string news = news_text();
    dir.write("news.txt", news);
    dir.write("news.txt.rnbatch-original", "mine\n");
    e2e::result r = run(dir, e2e::rnbatch_binary());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(e2e::lf_only(r.out).find(
                  "news.txt.rnbatch-original has the name under which the run keeps the "
                  "original of news.txt. Rename it and start again. Program aborts."),
              std::string::npos)
        << r.out;
    EXPECT_EQ(dir.read("news.txt"), news);
    EXPECT_EQ(dir.read("news.txt.rnbatch-original"), "mine\n");
    EXPECT_FALSE(dir.exists("temp.fil"));
}

// A work file whose news file has changed since the rewrite was cut off is
// never emptied, and the news file is left as it is.
TEST(CutOffRewrite, AWorkFileWhoseNewsFileChangedIsKept) {
    const std::string news = news_text();
    struct {
        const char* what;
        bool replace;  // another file put in its place
        std::string now;
    } cases[] = {
        {"written over in place", false, e2e::flip_mb_form(news)},
        {"cut short and written to", false, "#! rnews 12\r\nx"},
        {"another file in its place", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        e2e::temp_dir dir;
        dir.write("news.txt", news);
        std::string left;
        for (long n = 1; left.empty() || left == news || left == e2e::flip_mb_form(news); ++n) {
            ASSERT_LT(n, 100) << "no kill cut off the rewrite";
            dir.write("news.txt", news);
            ::unlink(dir.file("temp.fil").c_str());
            run(dir, e2e::rnbatch_seam_binary(),
                with(no_links, "RNBATCH_SEAM_FAIL", "write:" + std::to_string(n) + ":KILL"));
            left = dir.read("news.txt");
        }
        const std::string work = dir.read("temp.fil");
        std::string now = c.now;
        if (c.replace) {
            now = left;
            dir.write("copy", left);
            ASSERT_EQ(::rename(dir.file("copy").c_str(), dir.file("news.txt").c_str()), 0);
        } else {
            dir.write("news.txt", now);  // in place: the same inode
        }
        e2e::result r = run(dir, e2e::rnbatch_binary());
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_NE(r.out.find("temp.fil is left from a run that stopped"), std::string::npos)
            << r.out;
        EXPECT_EQ(dir.read("temp.fil"), work);
        EXPECT_EQ(dir.read("news.txt"), now);
    }
}

}  // namespace
