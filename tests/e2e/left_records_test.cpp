// What a run makes of a temp.fil it did not write: planted records that name
// files outside the directory, records whose numbers do not fit, files of
// another user in a directory others may write to, a temp.fil of another
// program beside a kept name. Each must stop the run before anything changes.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "e2e/harness.h"
#include "e2e/samples.h"

namespace {

constexpr unsigned nobody = 65534;

const std::string content =
    "#! rnews\r\nPath: a\r\nFrom: b\r\nNewsgroups: c\r\nSubject: d\r\nMessage-ID: <e>\r\nDate: "
    "f\r\n\r\n* * * * * root id\r\n";

// A whole record of a rewrite of `name` (the file at `path`) cut off with
// the file empty; `numbers` are the end record's marker-like and logged
// lines, `before` the lines ahead of the record line.
std::string planted_record(const std::string& name, const std::string& path,
                           const std::string& numbers = "0 0", const std::string& before = "") {
    struct stat st {};
    ::stat(path.c_str(), &st);
    std::string record = before + "rnbatch work file of " + std::to_string(st.st_dev) + " " +
                         std::to_string(st.st_ino) + " " + std::to_string(name.size()) + " " +
                         name + "\r\n";
    std::string end = std::to_string(record.size() + content.size());
    return record + content + "\x1arewrite 0 0 " + numbers + " " + end + "\r\n";
}

e2e::result run(const e2e::temp_dir& dir) {
    return e2e::run_without_terminal({e2e::rnbatch_binary(), "-nc"}, e2e::in(dir));
}

// The same, standard output and error on one stream; `peak_kib` gets the
// most memory the run held at once.
e2e::result run_measured(const e2e::temp_dir& dir, long& peak_kib) {
    int console = -1;
    pid_t pid = e2e::spawn_with_console({e2e::rnbatch_binary(), "-nc"}, e2e::in(dir), {}, console);
    e2e::result r;
    r.out = e2e::read_to_end(console);
    struct rusage usage {};
    r.exit_code = e2e::wait_for_exit(pid, std::chrono::seconds(60), &usage);
    peak_kib = usage.ru_maxrss;
    return r;
}

// A spool others may write to, as root runs it, with a news file in it.
struct shared_spool {
    e2e::temp_dir dir, outside;
    shared_spool() {
        ::chmod(dir.path.c_str(), 01777);
        dir.write("news.txt", e2e::worked_example);
        outside.write("crontab", "");
    }
    void plant(const std::string& work, unsigned owner) const {
        dir.write("temp.fil", work);
        ::chown(dir.file("temp.fil").c_str(), owner, owner);
    }
};

// A whole record of the rewrite of news.txt, given to nobody, whose the
// record is as well: a root run in a sticky directory would take it.
std::string nobodys_record(const shared_spool& s, const std::string& before) {
    ::chown(s.dir.file("news.txt").c_str(), nobody, nobody);
    return planted_record("news.txt", s.dir.file("news.txt"), "0 0", before);
}

TEST(LeftRecords, APlantedTemporaryFileThatIsNotTheRunsStopsTheRunBeforeAnythingChanges) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to plant files of another user";
    struct planted {
        const char* what;
        std::string (*work)(const shared_spool&);
        const char* says;
    } cases[] = {
        {"a name through ..",
         [](const shared_spool& s) {
             std::string name =
                 "../" + s.outside.path.substr(s.outside.path.rfind('/') + 1) + "/crontab";
             return planted_record(name, s.outside.file("crontab"));
         },
         "temp.fil is left from a run that stopped"},
        {"a name from the root",
         [](const shared_spool& s) {
             return planted_record(s.outside.file("crontab"), s.outside.file("crontab"));
         },
         "temp.fil is left from a run that stopped"},
        {"a list line naming a file outside",
         [](const shared_spool& s) {
             return "rnbatch changed " + std::to_string(s.outside.file("crontab").size()) + " " +
                    s.outside.file("crontab") + "\r\n";
         },
         "temp.fil is left from a run that stopped"},
        {"an end record whose numbers do not fit the file",
         [](const shared_spool& s) {
             return planted_record("news.txt", s.dir.file("news.txt"), "1 99999 0");
         },
         "temp.fil is left from a run that stopped"},
        // Counts the few bytes behind them cannot hold: no room is taken for them.
        {"an end record that claims 99999999999999 marker-like lines",
         [](const shared_spool& s) {
             return planted_record("news.txt", s.dir.file("news.txt"), "99999999999999 0");
         },
         "temp.fil is left from a run that stopped"},
        {"an end record that claims 50000000 logged lines",
         [](const shared_spool& s) {
             return planted_record("news.txt", s.dir.file("news.txt"), "0 50000000");
         },
         "temp.fil is left from a run that stopped"},
        // Of the news file's owner, so that only their form stops them.
        {"a left line with a size below zero",
         [](const shared_spool& s) {
             return nobodys_record(s, "rnbatch left 1 2 -5 7 8 news.txt\r\n");
         },
         "temp.fil is left from a run that stopped"},
        {"a left line with a time below zero",
         [](const shared_spool& s) {
             return nobodys_record(s, "rnbatch left 1 2 5 -7 8 news.txt\r\n");
         },
         "temp.fil is left from a run that stopped"},
        {"two kept lines of one name",
         [](const shared_spool& s) {
             return nobodys_record(
                 s, "rnbatch kept 1 2 8 news.txt\r\nrnbatch kept 1 3 8 news.txt\r\n");
         },
         "temp.fil is left from a run that stopped"},
        {"a record of another user naming the run's news file",
         [](const shared_spool& s) { return planted_record("news.txt", s.dir.file("news.txt")); },
         "temp.fil belongs to another user, and others may write to this directory"},
    };
    for (const planted& c : cases) {
        SCOPED_TRACE(c.what);
        shared_spool s;
        // The news file as a rewrite cut off leaves it: empty.
        s.dir.write("news.txt", "");
        const std::string work = c.work(s);
        s.plant(work, nobody);
        long peak_kib = 0;
        e2e::result r = run_measured(s.dir, peak_kib);
        EXPECT_EQ(r.exit_code, 1) << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
        // A run takes a few MiB; a count taken at its word, hundreds.
        EXPECT_LT(peak_kib, 64 * 1024);
        EXPECT_EQ(s.outside.read("crontab"), "");
        EXPECT_EQ(s.dir.read("news.txt"), "");
        EXPECT_EQ(s.dir.read("temp.fil"), work);
        EXPECT_FALSE(s.dir.exists("crapfile.nbx"));
    }
}

// A user other than root takes no temp.fil of another user in a directory
// others may write to, and reads none of it: a record root's run left there,
// whose count no bytes could hold, is refused for its owner, not for its form.
TEST(LeftRecords, AnotherUsersTemporaryFileIsRefusedBeforeItIsRead) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
    shared_spool s;
    ::chown(s.dir.file("news.txt").c_str(), nobody, nobody);
    const std::string work = planted_record("news.txt", s.dir.file("news.txt"), "99999999999999 0");
    s.plant(work, 0);
    e2e::spawn_setup setup;
    setup.uid = setup.gid = nobody;
    e2e::options opts = e2e::in(s.dir);
    opts.bare_env = true;
    int console = -1;
    pid_t pid = e2e::spawn_with_console(e2e::command(e2e::reachable_rnbatch_binary(), {"-nc"}),
                                        opts, setup, console);
    e2e::result r = e2e::collect(pid, console, -1);
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_NE(r.out.find("temp.fil belongs to another user, and others may write to this "
                         "directory"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(s.dir.read("news.txt"), e2e::worked_example);
    EXPECT_EQ(s.dir.read("temp.fil"), work);
}

// In a sticky directory the owner of a news file may complete its rewrite
// as a run of theirs left it: their temp.fil is as good as root's.
TEST(LeftRecords, TheNewsFileOwnersRecordIsTakenByARootRunInAStickyDirectory) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to plant files of another user";
    shared_spool s;
    s.dir.write("news.txt", "");
    ::chown(s.dir.file("news.txt").c_str(), nobody, nobody);
    s.plant(planted_record("news.txt", s.dir.file("news.txt")), nobody);
    e2e::result r = run(s.dir);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("The rewrite of news.txt was cut off"), std::string::npos) << r.out;
    EXPECT_EQ(s.dir.read("news.txt").rfind("#! rnews ", 0), 0u);
    EXPECT_FALSE(s.dir.exists("temp.fil"));
}

// A kept original of another user beside root's news file is never put back
// over it, even with the run's own records.
TEST(LeftRecords, AKeptOriginalOfAnotherUserStopsTheRunBeforeAnythingChanges) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to plant files of another user";
    shared_spool s;
    const std::string now = e2e::flip_mb_form(e2e::worked_example);
    s.dir.write("news.txt", now);
    s.dir.write("news.txt.rnbatch-original", "planted\n");
    ::chown(s.dir.file("news.txt.rnbatch-original").c_str(), nobody, nobody);
    struct stat st {};
    ::stat(s.dir.file("news.txt.rnbatch-original").c_str(), &st);
    const std::string work = "rnbatch kept " + std::to_string(st.st_dev) + " " +
                             std::to_string(st.st_ino) + " 8 news.txt\r\n";
    s.plant(work, 0);
    e2e::result r = run(s.dir);
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_NE(r.err.find("news.txt.rnbatch-original belongs to another user"), std::string::npos)
        << r.err;
    EXPECT_EQ(s.dir.read("news.txt"), now);
    EXPECT_EQ(s.dir.read("news.txt.rnbatch-original"), "planted\n");
    EXPECT_EQ(s.dir.read("temp.fil"), work);
}

// Another program's temp.fil beside a name of the kept form: nothing is put
// back, nothing changes.
TEST(LeftRecords, AForeignTemporaryFileLetsNoOriginalBePutBack) {
    e2e::temp_dir dir;
    const std::string now = "Saved later\n";
    dir.write("news.txt", now);
    dir.write("news.txt.rnbatch-original", e2e::worked_example);
    dir.write("temp.fil", "scratch notes of another program\n");
    e2e::result r = run(dir);
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_NE(r.err.find("temp.fil is left from a run that stopped"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("put back"), std::string::npos) << r.out;
    EXPECT_EQ(dir.read("news.txt"), now);
    EXPECT_EQ(dir.read("news.txt.rnbatch-original"), e2e::worked_example);
}

// A run stopped before FLIP.EXE changed anything leaves an empty temp.fil;
// the lines its logs hold are still the only copy of what it logged.
TEST(LeftRecords, AnEmptyTemporaryFileKeepsTheStoppedRunsLogs) {
    e2e::temp_dir dir;
    const std::string logged = "\r\n--- lines a stopped run logged ---\r\nSaved articles\r\n";
    dir.write("news.txt", e2e::worked_example);
    dir.write("crapfile.nbx", logged);
    dir.write("temp.fil", "");
    e2e::result r = run(dir);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    const std::string kept = e2e::lf_only(logged);
    EXPECT_EQ(dir.read("crapfile.nbx").substr(0, kept.size()), kept);
}

}  // namespace
