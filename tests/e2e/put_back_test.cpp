// The run after a kill puts a kept original back only over exactly what the
// killed run left under its name; anything else there since is kept, and so
// is the original, under a name of its own. A second name the records do not
// list is never put back. What the run does not convert comes back as it was
// by a rename of its original, inode, links and time included.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/harness.h"
#include "e2e/samples.h"

namespace {

e2e::result run(const e2e::temp_dir& dir, const std::string& binary = e2e::rnbatch_binary(),
                const std::map<std::string, std::string>& env = {}) {
    e2e::options opts = e2e::in(dir);
    opts.env = env;
    return e2e::run_without_terminal({binary, "-nc"}, opts);
}

std::string article(const std::string& id) {
    return "Path: late!reader\nFrom: late\nNewsgroups: local.test\nSubject: Saved later\n"
           "Message-ID: <" +
           id + "@late>\nDate: 9 Jan 94\n\nSaved after the kill.\n";
}

// Killed at each write in turn, then a newsreader appends an article to
// news.txt, then a run. The article ends up in the batch a clean run makes of
// the file with the article: where the name held the run's whole batch, and
// temp.fil that batch, the file is made again from its original and the
// article; where it held anything else of the run's, the original is kept
// under a name of its own, both names said. A batch of the run whose counts
// the article no longer fits, and that the records cannot tell from the
// run's own, is named and left alone, the original kept: exit code 2.
TEST(PutBack, AnArticleSavedAfterAKillEndsInTheBatchOrIsNamed) {
    const std::string news = e2e::worked_example;
    std::map<std::string, int> seen;
    for (long n = 1;; ++n) {
        SCOPED_TRACE("killed at write " + std::to_string(n));
        e2e::temp_dir dir;
        dir.write("news.txt", news);
        // Converted after news.txt: its kills find news.txt's batch with no
        // more of it in temp.fil.
        dir.write("x.txt", news);
        e2e::result killed = run(dir, e2e::rnbatch_seam_binary(),
                                 {{"RNBATCH_SEAM_FAIL", "write:" + std::to_string(n) + ":KILL"}});
        if (killed.exit_code == 0) break;
        ASSERT_EQ(killed.exit_code, -9) << killed.out;
        bool apart = dir.exists("news.txt.rnbatch-original") &&
                     dir.read("news.txt.rnbatch-original") != dir.read("news.txt");
        const std::string id = "n" + std::to_string(n);
        const std::string saved = "\n" + article(id);
        {
            std::ofstream saving(dir.file("news.txt"), std::ios::binary | std::ios::app);
            saving << saved;
        }
        e2e::temp_dir clean;
        clean.write("news.txt", news + saved);
        ASSERT_EQ(run(clean).exit_code, 0);
        e2e::result again = run(dir);
        std::string out = e2e::lf_only(again.out);
        EXPECT_NE(dir.read("news.txt").find("Message-ID: <" + id + "@late>"), std::string::npos)
            << out;
        EXPECT_EQ(out.find("news.txt is put back"), std::string::npos) << out;
        EXPECT_FALSE(dir.exists("news.txt.rnbatch-original"));
        EXPECT_FALSE(dir.exists("temp.fil"));
        if (out.find("news.txt held the batch of a run that was cut off, and news added to it "
                     "since; it is made again from news.txt as it was before that run and the "
                     "news added, and converted whole.\n") != std::string::npos) {
            ++seen["made again"];
            EXPECT_EQ(again.exit_code, 0) << out;
            EXPECT_EQ(dir.read("news.txt"), clean.read("news.txt"));
            EXPECT_FALSE(dir.exists("news.txt.rnbatch-original-1"));
            continue;
        }
        if (!apart) {
            EXPECT_EQ(again.exit_code, 0) << out;
            EXPECT_EQ(dir.read("news.txt"), clean.read("news.txt"));
            continue;
        }
        EXPECT_NE(out.find("news.txt has changed since a run that was cut off; it is left as it "
                           "is, and news.txt as it was before that run is kept as "
                           "news.txt.rnbatch-original-1.\n"),
                  std::string::npos)
            << out;
        EXPECT_EQ(dir.read("news.txt.rnbatch-original-1"), news);
        if (again.err.find("The batch had news added to it after a run that was cut off, and "
                           "its byte counts do not fit that news. The file will not be "
                           "processed.") != std::string::npos) {
            ++seen["named"];
            EXPECT_EQ(again.exit_code, 2) << out;
            continue;
        }
        ++seen["set aside"];
        EXPECT_EQ(again.exit_code, 0) << out;
        EXPECT_EQ(dir.read("news.txt"), clean.read("news.txt"));
    }
    for (const char* outcome : {"made again", "named", "set aside"})
        EXPECT_GE(seen[outcome], 1) << outcome;
}

// Killed at each write in turn once the originals have their second names;
// then one news file is removed and another replaced by a link to a file
// elsewhere. The next run keeps each of their originals under a name of its
// own, says so, and converts the third file as a clean run does.
TEST(PutBack, ANameGoneSinceAKillStopsOnlyItself) {
    const std::string news = e2e::worked_example;
    e2e::temp_dir clean;
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) clean.write(name, news);
    ASSERT_EQ(run(clean).exit_code, 0);
    const std::string batch = clean.read("c.txt");
    int tried = 0;
    for (long n = 1;; ++n) {
        SCOPED_TRACE("killed at write " + std::to_string(n));
        e2e::temp_dir dir, elsewhere;
        for (const char* name : {"a.txt", "b.txt", "c.txt"}) dir.write(name, news);
        e2e::result killed = run(dir, e2e::rnbatch_seam_binary(),
                                 {{"RNBATCH_SEAM_FAIL", "write:" + std::to_string(n) + ":KILL"}});
        if (killed.exit_code == 0) break;
        ASSERT_EQ(killed.exit_code, -9) << killed.out;
        if (!dir.exists("a.txt.rnbatch-original") || !dir.exists("b.txt.rnbatch-original"))
            continue;
        ++tried;
        elsewhere.write("target", "not news\n");
        ASSERT_EQ(::unlink(dir.file("a.txt").c_str()), 0);
        ASSERT_EQ(::unlink(dir.file("b.txt").c_str()), 0);
        ASSERT_EQ(::symlink(elsewhere.file("target").c_str(), dir.file("b.txt").c_str()), 0);
        e2e::result again = run(dir);
        std::string out = e2e::lf_only(again.out);
        EXPECT_EQ(again.exit_code, 0) << out << again.err;
        EXPECT_EQ(dir.read("c.txt"), batch) << out;
        for (const char* name : {"a.txt", "b.txt"}) {
            const std::string n = name;
            EXPECT_NE(out.find(n +
                               " is gone, or no longer a file of its own, since a run that "
                               "was cut off; " +
                               n + " as it was before that run is kept as " + n +
                               ".rnbatch-original-1.\n"),
                      std::string::npos)
                << out;
            EXPECT_EQ(dir.read(n + ".rnbatch-original-1"), news);
            EXPECT_FALSE(dir.exists(n + ".rnbatch-original"));
        }
        EXPECT_FALSE(dir.exists("a.txt"));
        EXPECT_EQ(elsewhere.read("target"), "not news\n");
        EXPECT_FALSE(dir.exists("temp.fil"));
    }
    EXPECT_GE(tried, 2);
}

// What a change after the kill does to the name's file, alone: its bytes,
// modification time, size or inode. The device cannot change alone: every
// name of the directory is on its file system.
struct change {
    const char* what;
    // The batch in temp.fil tells it apart: the bytes are not the batch's
    // first ones (what a rewrite cut off leaves).
    bool told_by_bytes;
    // Its counts no longer fit: the file is named and left alone, exit code 2.
    bool named;
    void (*make)(const e2e::temp_dir& dir);
};

struct timespec modified_of(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mtim;
}

void set_modified(const std::string& path, struct timespec when) {
    struct timespec times[2] = {when, when};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

const change changes[] = {
    {"a byte edited in place, the size kept", true, false,
     [](const e2e::temp_dir& dir) {
         std::string bytes = dir.read("news.txt");
         bytes[bytes.rfind("Bye.")] = 'b';
         int fd = ::open(dir.file("news.txt").c_str(), O_WRONLY);
         ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
         ::close(fd);
         // A clock that does not move between the kill and the edit.
         struct timespec t = modified_of(dir.file("news.txt"));
         t.tv_sec += 1;
         set_modified(dir.file("news.txt"), t);
     }},
    {"the modification time alone", false, false,
     [](const e2e::temp_dir& dir) {
         struct timespec t = modified_of(dir.file("news.txt"));
         t.tv_sec += 1;
         set_modified(dir.file("news.txt"), t);
     }},
    {"the size alone", false, true,
     [](const e2e::temp_dir& dir) {
         struct timespec t = modified_of(dir.file("news.txt"));
         ASSERT_EQ(::truncate(dir.file("news.txt").c_str(), dir.read("news.txt").size() - 2), 0);
         set_modified(dir.file("news.txt"), t);
     }},
    {"the inode alone", false, false,
     [](const e2e::temp_dir& dir) {
         struct timespec t = modified_of(dir.file("news.txt"));
         dir.write("copy", dir.read("news.txt"));
         set_modified(dir.file("copy"), t);
         ASSERT_EQ(::rename(dir.file("copy").c_str(), dir.file("news.txt").c_str()), 0);
     }},
};

// True when the work file holds the record line of the file of that name.
bool holds_record_of(const std::string& work, const std::string& name) {
    std::size_t at = work.find("rnbatch work file of ");
    std::size_t end = work.find("\r\n", at);
    return at != std::string::npos && end != std::string::npos &&
           work.substr(0, end).ends_with(" " + std::to_string(name.size()) + " " + name);
}

// Killed at each write in turn; where the kill left the run's whole batch
// with CR LF line ends under the name, each change is made alone, and the
// next run must keep what the name holds, never put the original over it.
// Where the records no longer hold the batch itself, they hold what the run
// left under the name field by field; where they do, a change of the bytes
// must be told apart from the batch byte for byte.
TEST(PutBack, EachRecordedFieldChangedAloneKeepsWhatTheNameHolds) {
    const std::string news = e2e::worked_example;
    e2e::temp_dir clean;
    clean.write("news.txt", news);
    clean.write("x.txt", news);
    ASSERT_EQ(run(clean).exit_code, 0);
    const std::string crlf_batch = e2e::flip_mb_form(clean.read("news.txt"));
    std::map<std::string, int> tried;
    for (long n = 1;; ++n) {
        bool ended = false;
        for (const change& c : changes) {
            SCOPED_TRACE("killed at write " + std::to_string(n) + ", then " + c.what);
            e2e::temp_dir dir;
            dir.write("news.txt", news);
            // Converted after news.txt: its kills find news.txt's batch, the
            // records of it in temp.fil, and no more of it there.
            dir.write("x.txt", news);
            e2e::result killed =
                run(dir, e2e::rnbatch_seam_binary(),
                    {{"RNBATCH_SEAM_FAIL", "write:" + std::to_string(n) + ":KILL"}});
            if (killed.exit_code == 0) {
                ended = true;
                break;
            }
            ASSERT_EQ(killed.exit_code, -9) << killed.out;
            if (dir.read("news.txt") != crlf_batch) break;
            // The batch itself still in temp.fil tells the same bytes apart.
            if (!c.told_by_bytes && holds_record_of(dir.read("temp.fil"), "news.txt")) continue;
            ++tried[c.what];
            c.make(dir);
            const std::string changed = dir.read("news.txt");
            e2e::result again = run(dir);
            std::string out = e2e::lf_only(again.out);
            EXPECT_EQ(again.exit_code, c.named ? 2 : 0) << out;
            EXPECT_EQ(again.err.find("its byte counts do not fit") != std::string::npos, c.named)
                << again.err;
            EXPECT_EQ(out.find("news.txt is put back"), std::string::npos) << out;
            EXPECT_NE(out.find("news.txt has changed since a run that was cut off"),
                      std::string::npos)
                << out;
            EXPECT_EQ(dir.read("news.txt.rnbatch-original-1"), news);
            // What the name holds keeps its bytes, its line ends aside.
            EXPECT_EQ(e2e::lf_only(dir.read("news.txt")), e2e::lf_only(changed));
        }
        if (ended) break;
    }
    for (const change& c : changes) EXPECT_GE(tried[c.what], 1) << c.what;
}

// After a kill that left every file under a second name, each file put back
// is named on the console, up to five; past that, one line gives their
// number and the log of lead-in lines names them.
TEST(PutBack, ManyFilesPutBackTakeOneLine) {
    for (int files : {5, 6}) {
        SCOPED_TRACE(std::to_string(files) + " files");
        bool tried = false;
        for (long n = 1; !tried; ++n) {
            e2e::temp_dir dir;
            std::vector<std::string> names;
            for (int i = 0; i < files; ++i) {
                names.push_back("news" + std::to_string(i) + ".txt");
                dir.write(names.back(), e2e::worked_example);
            }
            e2e::result killed =
                run(dir, e2e::rnbatch_seam_binary(),
                    {{"RNBATCH_SEAM_FAIL", "write:" + std::to_string(n) + ":KILL"}});
            ASSERT_EQ(killed.exit_code, -9) << "no kill left every file to put back";
            bool all_kept = true;
            for (const std::string& name : names)
                all_kept = all_kept && dir.exists(name + ".rnbatch-original") &&
                           dir.read(name) != e2e::worked_example;
            if (!all_kept) continue;
            tried = true;
            e2e::result again = run(dir);
            std::string out = e2e::lf_only(again.out);
            EXPECT_EQ(again.exit_code, 0) << out;
            const std::string log = dir.read("crapfile.nbx");
            const std::string heading =
                "--------- put back as they were before a run that was cut off ---------\n\n";
            std::string listed;
            for (const std::string& name : names) listed += name + "\n";
            const std::string count_line =
                std::to_string(files) +
                " files are put back as they were before a run that was cut off; crapfile.nbx "
                "names them.\n";
            for (const std::string& name : names) {
                EXPECT_EQ(dir.read(name), e2e::worked_batch);
                EXPECT_EQ(out.find(name + " is put back") != std::string::npos, files <= 5) << out;
            }
            EXPECT_EQ(out.find(count_line) != std::string::npos, files > 5) << out;
            EXPECT_EQ(log.find(heading + listed) != std::string::npos, files > 5) << log;
        }
    }
}

// A file that had CR LF line ends keeps its inode through FLIP.EXE -mb, so
// its second name is the file the run rewrites. Killed once FLIP.EXE -ub has
// given the batch LF line ends, before that name went: the next run puts
// nothing back (there is no original), and the lead-in line the killed run
// logged stays in the log.
TEST(PutBack, AKillAfterTheWayBackOfACrLfFilePutsNothingBack) {
    const std::string news = e2e::flip_mb_form(e2e::worked_example);
    e2e::temp_dir clean;
    clean.write("news.txt", news);
    std::string counts = clean.file("counts");
    ASSERT_EQ(run(clean, e2e::rnbatch_seam_binary(), {{"RNBATCH_SEAM_COUNT", counts}}).exit_code,
              0);
    long syncs = e2e::seam_counts(counts)["sync"];
    ::unlink(counts.c_str());
    ASSERT_GT(syncs, 0);
    const std::string batch = clean.read("news.txt");

    e2e::temp_dir dir;
    dir.write("news.txt", news);
    // The last sync, of the directory, comes after FLIP.EXE -ub, before the
    // second names go.
    e2e::result killed = run(dir, e2e::rnbatch_seam_binary(),
                             {{"RNBATCH_SEAM_FAIL", "sync:" + std::to_string(syncs) + ":KILL"}});
    ASSERT_EQ(killed.exit_code, -9) << killed.out;
    ASSERT_EQ(dir.read("news.txt"), batch);
    ASSERT_TRUE(dir.exists("news.txt.rnbatch-original"));
    e2e::result again = run(dir);
    std::string out = e2e::lf_only(again.out);
    EXPECT_EQ(again.exit_code, 0) << out;
    EXPECT_EQ(out.find("put back"), std::string::npos) << out;
    EXPECT_EQ(dir.read("news.txt"), batch);
    EXPECT_FALSE(dir.exists("news.txt.rnbatch-original"));
    EXPECT_NE(dir.read("crapfile.nbx").find("Saved articles\n"), std::string::npos)
        << dir.read("crapfile.nbx");
}

// A second name beside a temp.fil whose records do not list it is not the
// run's: nothing is put back, nothing changes.
TEST(PutBack, ASecondNameTheRecordsDoNotListStopsTheRun) {
    e2e::temp_dir dir;
    const std::string now = "Saved later\n";
    const std::string work = "rnbatch changed 8 news.txt\r\n";
    dir.write("news.txt", now);
    dir.write("news.txt.rnbatch-original", e2e::worked_example);
    dir.write("temp.fil", work);
    e2e::result r = run(dir);
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_NE(
        r.err.find("news.txt.rnbatch-original has the name under which the run keeps the original "
                   "of news.txt, but the records of the run that stopped do not list it. Rename it "
                   "and start again. Program aborts."),
        std::string::npos)
        << r.err;
    EXPECT_EQ(dir.read("news.txt"), now);
    EXPECT_EQ(dir.read("news.txt.rnbatch-original"), e2e::worked_example);
    EXPECT_EQ(dir.read("temp.fil"), work);
}

struct identity {
    std::string bytes;
    ino_t inode = 0;
    nlink_t links = 0;
    mode_t mode = 0;
    struct timespec modified {};
};

identity identity_of(const e2e::temp_dir& dir, const std::string& name) {
    identity id;
    struct stat st {};
    ::stat(dir.file(name).c_str(), &st);
    id.bytes = dir.read(name);
    id.inode = st.st_ino;
    id.links = st.st_nlink;
    id.mode = st.st_mode;
    id.modified = st.st_mtim;
    return id;
}

// Files the run does not convert beside news it does: notes with mixed line
// ends under two names, a script, a batch whose counts fit neither form.
// Each keeps its bytes, inode, link count, mode and time, also after a stop.
TEST(PutBack, WhatTheRunDoesNotConvertStaysExactlyAsItWas) {
    for (bool stopped : {false, true}) {
        SCOPED_TRACE(stopped ? "a run stopped in its loop" : "a run to its end");
        e2e::temp_dir dir;
        dir.write("news.txt", e2e::worked_example);
        dir.write("notes.txt", "a\r\nb\nc\n");
        ASSERT_EQ(::link(dir.file("notes.txt").c_str(), dir.file("notes.bak").c_str()), 0);
        dir.write("run.sh", "#!/bin/sh\necho hello\n", 0755);
        dir.write("other.bat", "#! rnews 3\nabcdef\n");
        struct timespec past[2] = {{1000000, 0}, {1000000, 0}};
        for (const char* name : {"notes.txt", "run.sh", "other.bat"})
            ASSERT_EQ(::utimensat(AT_FDCWD, dir.file(name).c_str(), past, 0), 0);
        std::map<std::string, identity> before;
        for (const char* name : {"notes.txt", "notes.bak", "run.sh", "other.bat"})
            before[name] = identity_of(dir, name);
        // With -nl, the batch without a Newsgroups: line stops the run in
        // its loop, after the news file and the notes.
        e2e::options opts = e2e::in(dir);
        std::vector<std::string> argv = {e2e::rnbatch_binary(), "-nc"};
        if (stopped) argv.push_back("-nl");
        e2e::result r = e2e::run_without_terminal(argv, opts);
        if (stopped) {
            EXPECT_EQ(r.exit_code, 1) << r.out;
        }
        if (!stopped) {
            EXPECT_EQ(r.exit_code, 0) << r.out;
            EXPECT_EQ(dir.read("news.txt"), e2e::worked_batch);
        }
        for (const auto& [name, was] : before) {
            SCOPED_TRACE(name);
            identity now = identity_of(dir, name);
            EXPECT_EQ(now.bytes, was.bytes);
            EXPECT_EQ(now.inode, was.inode);
            EXPECT_EQ(now.links, was.links);
            EXPECT_EQ(now.mode, was.mode);
            EXPECT_EQ(now.modified.tv_sec, was.modified.tv_sec);
            EXPECT_EQ(now.modified.tv_nsec, was.modified.tv_nsec);
        }
        EXPECT_FALSE(dir.exists("temp.fil")) << r.out;
    }
}

}  // namespace
