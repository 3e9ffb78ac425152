// Failures of the file system during a run: a news file that may not be
// written or read, a full disk, a failing operation anywhere, and planted
// links under the program's fixed file names. Whatever fails, a news file is
// as it was, or a complete batch, or its whole content is in temp.fil and the
// console says so.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/batch_reader.h"
#include "e2e/harness.h"
#include "e2e/promise.h"
#include "e2e/samples.h"

namespace {

using e2e::cr_before_each_lf;
using e2e::worked_batch;
using e2e::worked_example;

constexpr unsigned nobody = 65534;

std::string lf(const std::string& crlf_text) {
    return e2e::lf_only(crlf_text);
}

// The work file's form of a batch: bare markers, CR LF line ends.
std::string work_form(const std::string& lf_batch) {
    std::string out;
    for (const std::string& line : e2e::lf_lines(lf_batch))
        out += (line.starts_with("#! rnews ") ? std::string("#! rnews") : line) + "\r\n";
    return out;
}

e2e::result run_seam(const e2e::temp_dir& dir, const std::map<std::string, std::string>& env,
                     const std::vector<std::string>& args = {"-nc"}) {
    e2e::options opts;
    opts.cwd = dir.path;
    opts.env = env;
    return e2e::run_without_terminal(e2e::command(e2e::rnbatch_seam_binary(), args), opts);
}

std::map<std::string, long> count_operations(const e2e::temp_dir& dir) {
    std::string counts = dir.file("counts");
    run_seam(dir, {{"RNBATCH_SEAM_COUNT", counts}});
    std::map<std::string, long> n = e2e::seam_counts(counts);
    ::unlink(counts.c_str());
    return n;
}

// The message of a fatal stop on standard error: the line in front of
// "Press any key", which ends its line where no key is waited for.
std::string fatal_message(const e2e::result& r) {
    std::string out = r.err;
    if (!out.ends_with("\nPress any key\n")) return std::string();
    out.resize(out.size() - std::string("\nPress any key\n").size());
    std::string line = out.substr(out.rfind('\n') + 1);
    // A stop in the file loop ends the line of the file's progress text.
    if (line.starts_with("Processing ")) line.erase(0, line.find(". ") + 2);
    return line;
}

// Runs rnbatch as the user nobody (dropping root in the child), or as the
// user at hand when not root.
e2e::result run_unprivileged(const e2e::temp_dir& dir) {
    if (::geteuid() != 0) {
        e2e::options opts;
        opts.cwd = dir.path;
        return e2e::run_without_terminal({e2e::rnbatch_binary(), "-nc"}, opts);
    }
    e2e::spawn_setup setup;
    setup.uid = setup.gid = nobody;
    e2e::options opts;
    opts.cwd = dir.path;
    opts.bare_env = true;
    int console;
    pid_t pid = e2e::spawn_with_console(e2e::command(e2e::reachable_rnbatch_binary(), {"-nc"}),
                                        opts, setup, console);
    return e2e::collect(pid, console, -1);
}

TEST(NewsFileRights, AFileThatMayNotBeWrittenOrReadIsReportedAndTheRunGoesOn) {
    e2e::temp_dir dir;
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(dir.path.c_str(), nobody, nobody), 0);
        ASSERT_EQ(::chmod(dir.path.c_str(), 0755), 0);
    }
    // With CR LF line ends already, FLIP.EXE has nothing to change in it.
    dir.write("a-readonly.txt", cr_before_each_lf(worked_example), 0444);
    dir.write("b-unreadable.txt", worked_example, 0200);
    dir.write("c-news.txt", worked_example);
    if (::geteuid() == 0) {
        // The user's own files, as for a user who runs the tests: the run
        // may give them their second names.
        for (const char* name : {"a-readonly.txt", "b-unreadable.txt", "c-news.txt"})
            ASSERT_EQ(::chown(dir.file(name).c_str(), nobody, nobody), 0);
    }
    e2e::result r = run_unprivileged(dir);
    // FLIP.EXE changed neither of the two at the start, so neither is handed
    // to it at the end: nothing fails there, and 2 tells of the files left
    // alone.
    EXPECT_EQ(r.exit_code, 2) << r.out;
    std::string out = e2e::lf_only(r.out);
    EXPECT_NE(out.find("Processing a-readonly.txt. Could not open a-readonly.txt (Permission "
                       "denied). The file is left unchanged. \n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Processing b-unreadable.txt. Could not open b-unreadable.txt (Permission "
                       "denied). The file will not be processed. \n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Processing c-news.txt. " + e2e::worked_notes("c-news.txt") + "\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(dir.read("a-readonly.txt"), cr_before_each_lf(worked_example));
    // Opened up for the test, which need not be root to read it.
    ::chmod(dir.file("b-unreadable.txt").c_str(), 0600);
    EXPECT_EQ(dir.read("b-unreadable.txt"), worked_example);
    EXPECT_EQ(dir.read("c-news.txt"), worked_batch);
    EXPECT_FALSE(dir.exists("temp.fil"));
}

// As root, a file without any write bit is read-only too: FLIP.EXE leaves
// the one with LF line ends as it is, and the run does not rewrite the one
// that has CR LF line ends already, nor give it LF line ends at the end.
TEST(NewsFileRights, AFileWithoutAWriteBitIsReadOnlyForRootToo) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    e2e::temp_dir dir;
    dir.write("a-lf.txt", worked_example, 0444);
    dir.write("b-crlf.txt", cr_before_each_lf(worked_example), 0444);
    dir.write("c-news.txt", worked_example);
    e2e::result r = e2e::run_without_terminal({e2e::rnbatch_binary(), "-nc"}, e2e::in(dir));
    std::string out = e2e::lf_only(r.out);
    // Neither read-only file was changed by FLIP.EXE -mb, so neither is handed
    // to -ub: nothing fails at the end; 2 tells of the file left alone.
    EXPECT_EQ(r.exit_code, 2) << out;
    EXPECT_NE(r.err.find("FLIP.EXE: a-lf.txt: it may not be written (Permission denied)"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("Processing b-crlf.txt. Could not open b-crlf.txt (Permission denied). "
                         "The file is left unchanged. \n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(dir.read("a-lf.txt"), worked_example);
    EXPECT_EQ(dir.read("b-crlf.txt"), cr_before_each_lf(worked_example));
    EXPECT_EQ(dir.read("c-news.txt"), worked_batch);
}

TEST(NewsFileRights, AFailedOpenForTheRewriteLeavesTheFileAsItWas) {
    // The same through the seam: the last file created in a clean run of one
    // news file is that file, opened for its rewrite (the work file is opened
    // before the loop, once for the rest of the run).
    e2e::temp_dir dir;
    dir.write("news.txt", worked_example);
    long opens = count_operations(dir)["open"];
    ASSERT_GT(opens, 0);
    e2e::temp_dir twice;
    twice.write("a.txt", worked_example);
    twice.write("b.txt", worked_example);
    // In a run of two files, the first file's rewrite is that open again.
    e2e::result r =
        run_seam(twice, {{"RNBATCH_SEAM_FAIL", "open:" + std::to_string(opens) + ":EACCES"}});
    EXPECT_EQ(r.exit_code, 2) << r.out;
    // The fault on standard error, its line whole; standard output's line of
    // the file ends where the fault began.
    EXPECT_NE(r.err.find("Processing a.txt. Could not open a.txt (Permission "
                         "denied). The file is left unchanged. \n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.out.find("Processing a.txt. \nProcessing b.txt. \n"), std::string::npos) << r.out;
    EXPECT_EQ(twice.read("a.txt"), worked_example);
    EXPECT_EQ(twice.read("b.txt"), worked_batch);
}

// Messages enough for several blocks of the work file and the news file.
std::string many_messages(int count, const std::string& tag) {
    std::string out = "Lead-in line of " + tag + "\n";
    for (int i = 0; i < count; ++i) {
        std::string n = std::to_string(i);
        out += "Path: alpha!" + tag + "\nFrom: user" + n + "\nNewsgroups: local.test\n" +
               "Subject: number " + n + "   \nMessage-ID: <" + n + "@" + tag +
               ">\nDate: 5 Jan 94\n" + "\nBody of message " + n + " with a few words in it.\n" +
               std::string(static_cast<std::size_t>(i % 300), 'w') + "\n\n";
    }
    return out;
}

// Every operation that can fail, made to fail in turn: each news file must end
// up as it was, as a complete batch, or with its whole content in temp.fil and
// the console saying so; a fatal stop names what failed.
TEST(AnyFailure, NeverLosesTheContentOfANewsFile) {
    const std::vector<std::string> names = {"a.txt", "b.txt"};
    std::map<std::string, std::string> original, batch;
    e2e::temp_dir clean;
    for (const std::string& name : names) {
        original[name] = cr_before_each_lf(many_messages(900, name));
        clean.write(name, original[name]);
    }
    std::map<std::string, long> counts = count_operations(clean);
    for (const std::string& name : names) {
        batch[name] = clean.read(name);
        ASSERT_TRUE(e2e::split_batch(batch[name]).ok()) << name;
    }
    ASSERT_GT(counts["write"], 8);  // the files take several blocks

    int stops_for_work_file = 0, stops_in_rewrite = 0, skipped = 0;
    for (const char* op : {"write", "open", "close"}) {
        for (long n = 1; n <= counts[op]; ++n) {
            std::string fault = std::string(op) + ":" + std::to_string(n) + ":ENOSPC";
            SCOPED_TRACE(fault);
            e2e::temp_dir dir;
            for (const std::string& name : names) dir.write(name, original[name]);
            e2e::result r = run_seam(dir, {{"RNBATCH_SEAM_FAIL", fault}});
            std::string message = fatal_message(r);
            // 1 for a stop; else 2 when a file was left alone, with its line
            // on standard error, or 0.
            int expected = !message.empty()                                 ? 1
                           : r.err.find("Processing ") != std::string::npos ? 2
                                                                            : 0;
            EXPECT_EQ(r.exit_code, expected) << r.out << r.err;
            if (!message.empty()) {
                EXPECT_TRUE(message.starts_with("Could not ") ||
                            message.starts_with("temp.fil keeps the whole content of "))
                    << message;
                EXPECT_TRUE(message.ends_with("(No space left on device). Program aborts.") ||
                            message.ends_with(
                                "(No space left on device). The next run completes it. Program "
                                "aborts."))
                    << message;
            }
            if (message.find("temp.fil (No space") != std::string::npos) ++stops_for_work_file;
            for (const std::string& name : names) {
                std::string now = dir.read(name);
                bool kept_in_work_file =
                    message.starts_with("temp.fil keeps the whole content of " + name + ",");
                if (kept_in_work_file) {
                    ++stops_in_rewrite;
                    EXPECT_EQ(e2e::work_file_lines(dir.read("temp.fil")), work_form(batch[name]))
                        << name;
                    continue;
                }
                bool as_it_was = now == original[name] || now == lf(original[name]);
                bool complete = now == batch[name] || now == cr_before_each_lf(batch[name]);
                EXPECT_TRUE(as_it_was || complete) << name << "\n" << r.out;
                if (message.empty() && as_it_was) ++skipped;
            }
        }
    }
    // The faults met each kind of step.
    EXPECT_GT(stops_for_work_file, 0);
    EXPECT_GT(stops_in_rewrite, 0);
    EXPECT_GT(skipped, 0);
}

TEST(AnyFailure, AFullWorkFileStopsBeforeTheNewsFileIsTouched) {
    e2e::temp_dir dir;
    const std::string news = cr_before_each_lf(many_messages(100, "x"));
    dir.write("news.txt", news);
    e2e::result r = run_seam(dir, {{"RNBATCH_SEAM_FAIL", "write:1:ENOSPC"}});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(fatal_message(r),
              "Could not write temp.fil (No space left on device). Program aborts.");
    EXPECT_EQ(dir.read("news.txt"), news);
}

// A small file system of its own, mounted for one test; the test is skipped
// where mounting is not allowed.
struct small_disk {
    e2e::temp_dir dir;
    bool mounted = false;
    explicit small_disk(const char* size) {
        std::string options = std::string("size=") + size;
        mounted = ::mount("tmpfs", dir.path.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~small_disk() {
        if (mounted) ::umount2(dir.path.c_str(), MNT_DETACH);
    }
    std::int64_t free_bytes() const {
        struct statvfs v;
        ::statvfs(dir.path.c_str(), &v);
        return static_cast<std::int64_t>(v.f_bavail) * static_cast<std::int64_t>(v.f_frsize);
    }
};

// Messages of one small form, whose markers make the work file and the batch
// larger than the news file by a known share.
std::string small_messages(std::int64_t count) {
    std::string out;
    for (std::int64_t i = 0; i < count; ++i)
        out +=
            "Path: a\r\nFrom: b\r\nNewsgroups: c\r\nSubject: d\r\nMessage-ID: e\r\nDate: "
            "f\r\n\r\nx\r\n\r\n";
    return out;
}

// The batch the run makes of them, with LF line ends.
std::string small_batch(std::int64_t count) {
    std::string out;
    for (std::int64_t i = 0; i < count; ++i)
        out +=
            "#! rnews 67\nPath: a\nFrom: b\nNewsgroups: c\nSubject: d\nMessage-ID: e\nDate: "
            "f\n\nx\n\n";
    return out;
}

std::int64_t pages(std::int64_t bytes) {
    return (bytes + 4095) / 4096 * 4096;
}

TEST(FullDisk, RealFileSystemRunsOutForTheWorkFileOrForTheRewrite) {
    const std::int64_t news_each = 76, work_each = 86, batch_each = 89;
    const std::int64_t logs = 2 * 4096;  // the two logs' headings, written before a rewrite
    for (bool in_rewrite : {false, true}) {
        SCOPED_TRACE(in_rewrite ? "rewrite" : "work file");
        small_disk disk("2m");
        if (!disk.mounted) GTEST_SKIP() << "cannot mount a tmpfs here";
        const std::int64_t free = disk.free_bytes();
        // The message counts for which the run meets the wanted shortage; take
        // the middle one.
        std::vector<std::int64_t> fit;
        for (std::int64_t k = 1; k * news_each < free; ++k) {
            std::int64_t s = k * news_each, t = k * work_each, b = k * batch_each;
            bool passes = s + 6000 <= free - pages(s);
            bool work_fits = pages(s) + t <= free;
            bool batch_fits = b <= free - pages(t) - logs;
            bool wanted = in_rewrite
                              ? work_fits && pages(s) + pages(t) + logs <= free && !batch_fits
                              : !work_fits;
            if (passes && wanted) fit.push_back(k);
        }
        ASSERT_GT(fit.size(), 20u);
        const std::int64_t k = fit[fit.size() / 2];
        const std::string news = small_messages(k);
        disk.dir.write("news.txt", news);
        e2e::options opts;
        opts.cwd = disk.dir.path;
        e2e::result r = e2e::run_without_terminal({e2e::rnbatch_binary(), "-nc"}, opts);
        EXPECT_EQ(r.exit_code, 1) << r.out;
        if (in_rewrite) {
            // The way back then fails too for lack of space, and says so before
            // "Press any key".
            EXPECT_NE(
                r.err.find("temp.fil keeps the whole content of news.txt, whose rewrite failed: "
                           "could not write it (No space left on device). The next run completes "
                           "it. Program aborts.\n"),
                std::string::npos)
                << r.err;
            std::optional<std::string> work = e2e::work_file_lines(disk.dir.read("temp.fil"));
            ASSERT_TRUE(work);
            EXPECT_EQ(static_cast<std::int64_t>(work->size()), k * work_each);
            EXPECT_EQ(*work, work_form(small_batch(k)));
        } else {
            EXPECT_EQ(fatal_message(r),
                      "Could not write temp.fil (No space left on device). Program aborts.");
            EXPECT_EQ(disk.dir.read("news.txt"), news);
        }
    }
}

TEST(PlantedLinks, AreNeverWrittenThrough) {
    for (const char* planted : {"temp.fil", "crapfile.nbx", "cutlines.nbx"}) {
        SCOPED_TRACE(planted);
        e2e::temp_dir dir;
        e2e::temp_dir elsewhere;
        elsewhere.write("precious", worked_example);
        dir.write("victim.dat", worked_example);
        dir.write("news.txt", worked_example);
        ASSERT_EQ(::symlink(dir.file("victim.dat").c_str(), dir.file(planted).c_str()), 0);
        ASSERT_EQ(::symlink(elsewhere.file("precious").c_str(), dir.file("other.lnk").c_str()), 0);
        e2e::options opts;
        opts.cwd = dir.path;
        e2e::result r = e2e::run_without_terminal({e2e::rnbatch_binary(), "-nc"}, opts);
        EXPECT_EQ(r.exit_code, 1) << r.out;
        std::string message = fatal_message(r);
        EXPECT_NE(message.find(planted), std::string::npos) << r.out;
        EXPECT_NE(message.find("symbolic link"), std::string::npos) << r.out;
        EXPECT_EQ(dir.read("victim.dat"), worked_example);
        EXPECT_EQ(dir.read("news.txt"), worked_example);
        EXPECT_EQ(elsewhere.read("precious"), worked_example);
    }
    // A FIFO would block the run, a directory stop it late.
    for (const char* odd : {"fifo", "directory"}) {
        SCOPED_TRACE(odd);
        e2e::temp_dir dir;
        dir.write("news.txt", worked_example);
        if (std::string(odd) == "fifo") {
            ASSERT_EQ(::mkfifo(dir.file("crapfile.nbx").c_str(), 0644), 0);
        } else {
            ASSERT_EQ(::mkdir(dir.file("temp.fil").c_str(), 0755), 0);
        }
        e2e::options opts;
        opts.cwd = dir.path;
        e2e::result r = e2e::run_without_terminal({e2e::rnbatch_binary(), "-nc"}, opts);
        EXPECT_EQ(r.exit_code, 1) << r.out;
        EXPECT_NE(fatal_message(r).find("is not a plain file"), std::string::npos) << r.out;
        EXPECT_EQ(dir.read("news.txt"), worked_example);
    }
    // The group list is the run's own file too, by its default name or the
    // one -nl gives; a device stays allowed for it.
    struct list_case {
        const char* option;
        const char* name;
        bool fifo;
    };
    for (list_case c :
         {list_case{"-nl", "newgroup.nbx", false}, list_case{"-nllist.nbx", "list.nbx", true}}) {
        SCOPED_TRACE(c.name);
        e2e::temp_dir dir;
        dir.write("victim.dat", worked_example);
        dir.write("news.txt", worked_example);
        if (c.fifo)
            ASSERT_EQ(::mkfifo(dir.file(c.name).c_str(), 0644), 0);
        else
            ASSERT_EQ(::symlink(dir.file("victim.dat").c_str(), dir.file(c.name).c_str()), 0);
        e2e::options opts;
        opts.cwd = dir.path;
        e2e::result r = e2e::run_without_terminal({e2e::rnbatch_binary(), "-nc", c.option}, opts);
        EXPECT_EQ(r.exit_code, 1) << r.out;
        EXPECT_EQ(fatal_message(r),
                  std::string(c.name) +
                      (c.fifo ? " is not a plain file and cannot be used as the run's "
                                "own file. Move it away and start again. Program aborts."
                              : " is a symbolic link; the run will not write through "
                                "it. Move it away and start again. Program aborts."))
            << r.out;
        EXPECT_EQ(dir.read("victim.dat"), worked_example);
        EXPECT_EQ(dir.read("news.txt"), worked_example);
    }
    {
        e2e::temp_dir dir;
        dir.write("news.txt", worked_example);
        e2e::options opts;
        opts.cwd = dir.path;
        e2e::result r =
            e2e::run_without_terminal({e2e::rnbatch_binary(), "-nc", "-nl/dev/null"}, opts);
        EXPECT_EQ(r.exit_code, 0) << r.out;
        EXPECT_EQ(dir.read("news.txt"), worked_batch);
    }
    // A link that points nowhere must not make the run create its target.
    e2e::temp_dir dir;
    dir.write("news.txt", worked_example);
    ASSERT_EQ(::symlink("nowhere", dir.file("temp.fil").c_str()), 0);
    e2e::options opts;
    opts.cwd = dir.path;
    e2e::result r = e2e::run_without_terminal({e2e::rnbatch_binary(), "-nc"}, opts);
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_FALSE(dir.exists("nowhere"));
}

// The directory is synced last, right before the kept originals go: when that
// sync fails, the renames and the new files may not be on the disk yet, so
// every original stays under its second name, with temp.fil, the run ends
// with an error, and the next run puts the originals back and converts
// them anew.
TEST(DirectorySync, AFailureBeforeTheOriginalsGoKeepsThemAndFailsTheRun) {
    e2e::temp_dir clean;
    clean.write("news.txt", worked_example);
    const long syncs = count_operations(clean)["sync"];
    ASSERT_GT(syncs, 0);
    ASSERT_FALSE(clean.exists("news.txt.rnbatch-original"));
    e2e::temp_dir dir;
    dir.write("news.txt", worked_example);
    e2e::result r =
        run_seam(dir, {{"RNBATCH_SEAM_FAIL", "sync:" + std::to_string(syncs) + ":EIO"}});
    const std::string console = lf(r.out + r.err);
    // Not a normal end, nor a signal's.
    EXPECT_GT(r.exit_code, 0) << console;
    EXPECT_NE(console.find("Could not sync the directory (Input/output error)."), std::string::npos)
        << console;
    EXPECT_EQ(dir.read("news.txt.rnbatch-original"), worked_example) << console;
    EXPECT_TRUE(dir.exists("temp.fil"));

    e2e::result next = run_seam(dir, {});
    EXPECT_EQ(next.exit_code, 0) << next.out << next.err;
    EXPECT_EQ(dir.read("news.txt"), worked_batch);
    EXPECT_FALSE(dir.exists("news.txt.rnbatch-original"));
    EXPECT_FALSE(dir.exists("temp.fil"));
}

}  // namespace
