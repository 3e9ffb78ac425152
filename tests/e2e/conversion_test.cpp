// The file loop through the real program: what the console says for each kind
// of file, the log headings to the byte, files that are left alone, the free
// space test, the order of the files, and which directory entries are news
// files at all.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "e2e/batch_reader.h"
#include "e2e/harness.h"
#include "e2e/samples.h"

namespace {

using e2e::closing;
using e2e::cr_before_each_lf;
using e2e::crap_heading;
using e2e::cut_heading;
using e2e::one_message;
using e2e::opening;
using e2e::real_path;
using e2e::worked_batch;
using e2e::worked_example;
using e2e::worked_notes;

const std::string no_message = "The file does not seem to contain any USENET-news messages.\n";
// The line for a file skipped for lack of room, with what it needs (its size
// with CR LF line ends, and 6000) and what is free.
std::string no_space(std::int64_t needed, std::int64_t free) {
    return "There is probably not enough diskspace. The file will not be processed. It needs " +
           std::to_string(needed) + " bytes free (its size and 6000 for the work), and " +
           std::to_string(free) + " are free.\n";
}
const std::string is_batch = "Is rnews-batch, no convert. ";

// With `one_stream`, standard error goes where standard output goes, as with
// `2>&1`: the console's lines in their order.
e2e::result run(const e2e::temp_dir& dir, const std::vector<std::string>& args,
                const std::map<std::string, std::string>& env = {}, bool one_stream = true) {
    e2e::options opts;
    opts.cwd = dir.path;
    opts.env = env;
    opts.errors_on_output = one_stream;
    return e2e::run_without_terminal(
        e2e::command(env.empty() ? e2e::rnbatch_binary() : e2e::rnbatch_seam_binary(), args), opts);
}

// The line that ends a run, which says what it did.
std::string summary_of(const e2e::result& r) {
    std::string out = e2e::lf_only(r.out);
    std::size_t from = out.rfind("\nConverted ");
    return from == std::string::npos ? std::string() : out.substr(from + 1);
}

// The console between the opening lines and the closing one, which must be
// exactly as expected, the run's last line left out.
std::string file_loop_text(const e2e::result& r) {
    std::string out = e2e::lf_only(r.out);
    out.resize(out.size() - summary_of(r).size());
    EXPECT_EQ(out.substr(0, opening.size()), opening) << out;
    EXPECT_TRUE(out.ends_with(closing)) << out;
    if (out.size() < opening.size() + closing.size()) return out;
    return out.substr(opening.size(), out.size() - opening.size() - closing.size());
}

// One directory with a file of every kind, in byte order: a batch, an empty
// file, a file too big for the (faked) free space, a file of lead-in lines
// only, a news file, and one whose only header block is incomplete.
void write_every_kind(const e2e::temp_dir& dir) {
    dir.write("10.txt",
              "#! rnews 53\nPath: a!b\nFrom: c\nNewsgroups: local.test\nSubject: s\n\nBody.\n");
    dir.write("9.txt", "");
    dir.write("Big.txt", std::string(8000, 'x') + "\n");
    dir.write("_lead.txt", "Saved by hand\n- - - -\nPath: only the last line\n");
    dir.write("alpha.txt", worked_example);
    dir.write("beta.txt", std::string(1300, 'L') + "\nPath: a!b\nFrom: c\n\nNo message here.\n");
}

TEST(FileLoop, EachKindOfFileGetsItsConsoleTextAndLogs) {
    e2e::temp_dir dir;
    write_every_kind(dir);
    e2e::result r = run(dir, {"-nc"}, {{"RNBATCH_SEAM_FREE_SPACE", "12000"}});
    // Big.txt is left alone for want of room: a fault, which exit code 2 tells.
    EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
    EXPECT_EQ(file_loop_text(r),
              "Processing 10.txt. " + is_batch + "\n" + "Processing 9.txt. " + no_message + "\n" +
                  "Processing Big.txt. " + no_space(8002 + 6000, 12000) + "\n" +
                  "Processing _lead.txt. " + no_message + "\n" + "Processing alpha.txt. " +
                  worked_notes("alpha.txt") + "\n" + "Processing beta.txt. \n");
    // The batch, the skipped file and those without a message are as they were.
    EXPECT_EQ(dir.read("10.txt"),
              "#! rnews 53\nPath: a!b\nFrom: c\nNewsgroups: local.test\nSubject: s\n\nBody.\n");
    EXPECT_EQ(dir.read("9.txt"), "");
    EXPECT_EQ(dir.read("Big.txt"), std::string(8000, 'x') + "\n");
    EXPECT_EQ(dir.read("_lead.txt"), "Saved by hand\n- - - -\nPath: only the last line\n");
    EXPECT_EQ(dir.read("alpha.txt"), worked_batch);
    EXPECT_EQ(dir.read("beta.txt"),
              std::string(1300, 'L') + "\nPath: a!b\nFrom: c\n\nNo message here.\n");
    // Only the converted file has a heading and lines in the logs: a file left
    // as it was (empty, lead-in lines only, a cut line and no message) keeps
    // every line it had, and the logs take none of them.
    EXPECT_EQ(e2e::without_run_headings(dir.read("crapfile.nbx")),
              crap_heading("alpha.txt") + "Saved articles\n");
    EXPECT_EQ(e2e::without_run_headings(dir.read("cutlines.nbx")), cut_heading("alpha.txt"));
    EXPECT_FALSE(dir.exists("temp.fil"));
}

// Every line cut at 998 characters that the run writes is logged whole as
// read, in the order read: a long first line, long lead-in lines and long
// lines of the messages alike. The first line of a batch is written nowhere,
// and so not logged.
TEST(FileLoop, EveryCutLineIsLoggedInTheOrderRead) {
    e2e::temp_dir dir;
    const std::string path = "Path: " + std::string(1399, 'p');  // 1,405 characters
    const std::string body =
        "Newsgroups: local.test\nFrom: one\nSubject: s\nMessage-ID: m1\n"
        "Date: 3 Jan 94\n\nHello.\n";
    dir.write("a.txt", path + "\n" + body);
    const std::string first = std::string(1309, '1'), second = std::string(999, '2');
    const std::string subject = "Subject: " + std::string(1300, 's');
    dir.write("b.txt", first + "\n" + second + "\nPath: a!b\nNewsgroups: local.test\nFrom: one\n" +
                           subject + "\nMessage-ID: m1\nDate: 3 Jan 94\n\nHello.\n");
    dir.write("c.txt", "#! rnews 8 " + std::string(1300, 'c') + "\nPath: a\n");
    e2e::result r = run(dir, {"-nc"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(e2e::without_run_headings(dir.read("cutlines.nbx")),
              cut_heading("a.txt") + path + "\n" + cut_heading("b.txt") + first + "\n" + second +
                  "\n" + subject + "\n");
    EXPECT_EQ(dir.read("a.txt"), "#! rnews " + std::to_string(999 + body.size()) + "\n" +
                                     path.substr(0, 998) + "\n" + body);
}

// The run's last line says what became of the files, and the exit code
// tells a file left alone because of a fault from a clean run.
TEST(Summary, CountsEachKindOfFileAndTheLogsWithLines) {
    const std::string every_kind =
        "Converted 1 file(s) holding 2 message(s); 1 rnews-batch(es) already, 3 without news, "
        "1 binary, 1 left alone because of a fault. Lines went to crapfile.nbx.\n";
    {
        SCOPED_TRACE("every kind of file");
        e2e::temp_dir dir;
        write_every_kind(dir);
        dir.write("bin.txt", "Path: a\n" + std::string(1, '\0') + "\n");
        e2e::result r = run(dir, {"-nc"}, {{"RNBATCH_SEAM_FREE_SPACE", "12000"}});
        EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
        EXPECT_EQ(summary_of(r), every_kind) << r.out;
        EXPECT_TRUE(e2e::lf_only(r.out).ends_with(closing + every_kind)) << r.out;
    }
    {
        SCOPED_TRACE("news only, a cut line, the newsgroup list");
        e2e::temp_dir dir;
        dir.write("a.txt", worked_example);
        dir.write("b.txt", "Path: " + std::string(1200, 'p') +
                               "\nFrom: c\nNewsgroups: d\n"
                               "Subject: e\nMessage-ID: f\nDate: g\n\nx\n\nPath: h\nFrom: c\n"
                               "Newsgroups: d\nSubject: e\nMessage-ID: i\nDate: g\n\ny\n");
        e2e::result r = run(dir, {"-nc", "-nl"});
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_EQ(summary_of(r),
                  "Converted 2 file(s) holding 4 message(s); 0 rnews-batch(es) already, "
                  "0 without news, 0 binary, 0 left alone because of a fault. Lines went to "
                  "crapfile.nbx, cutlines.nbx and newgroup.nbx.\n")
            << r.out;
    }
    {
        SCOPED_TRACE("batches only");
        e2e::temp_dir dir;
        dir.write("a.txt", worked_batch);
        e2e::result r = run(dir, {"-nc"});
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_EQ(summary_of(r),
                  "Converted 0 file(s) holding 0 message(s); 1 rnews-batch(es) already, "
                  "0 without news, 0 binary, 0 left alone because of a fault. No lines went to "
                  "a log.\n")
            << r.out;
    }
}

// A run stopped once it has begun to change files still says what it had
// done by then, after the files got their line ends back and before "Press
// any key"; a run that ends before that, having changed nothing, does not.
TEST(Summary, EndsAStoppedRunWithWhatItHadDoneButNotOneThatChangedNothing) {
    {
        SCOPED_TRACE("a write of temp.fil fails at the third file");
        e2e::temp_dir dir;
        dir.write("a.txt", one_message);
        dir.write("b.txt", "Nothing here\n");
        dir.write("c.txt", one_message);
        e2e::result r = run(dir, {"-nc"}, {{"RNBATCH_SEAM_FAIL", "write:9:EIO"}});
        EXPECT_EQ(r.exit_code, 1) << r.out;
        EXPECT_TRUE(e2e::lf_only(r.out).ends_with(
            "Processing c.txt. Could not write temp.fil (Input/output error). Program aborts.\n"
            "Converted 1 file(s) holding 1 message(s); 0 rnews-batch(es) already, 1 without "
            "news, 0 binary, 0 left alone because of a fault. No lines went to a log.\n"
            "Press any key\n"))
            << r.out;
        EXPECT_EQ(dir.read("c.txt"), one_message);
    }
    struct early_end {
        const char* what;
        std::vector<std::string> args;
        std::string input;
        int exit_code;
    };
    const early_end cases[] = {
        {"an unknown parameter", {"-x"}, "", 1},
        {"the question declined", {}, "n\n", 0},
        {"no file matches", {"-nc", "-s*.none"}, "", 0},
    };
    for (const early_end& c : cases) {
        SCOPED_TRACE(c.what);
        e2e::temp_dir dir;
        dir.write("a.txt", one_message);
        e2e::options opts;
        opts.cwd = dir.path;
        opts.errors_on_output = true;
        e2e::result r =
            e2e::run_without_terminal(e2e::command(e2e::rnbatch_binary(), c.args), opts, c.input);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.out;
        EXPECT_EQ(r.out.find("Converted "), std::string::npos) << r.out;
        EXPECT_EQ(dir.read("a.txt"), one_message);
    }
}

TEST(FileLoop, WithTheNewsgroupCheckEveryFileLookedIntoIsChecked) {
    e2e::temp_dir dir;
    write_every_kind(dir);
    e2e::result r = run(dir, {"-nc", "-nl"}, {{"RNBATCH_SEAM_FREE_SPACE", "12000"}});
    EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
    const std::string check = "Processing newsgroup list.";
    EXPECT_EQ(file_loop_text(r),
              "Processing 10.txt. " + is_batch + check + "\n" + "Processing 9.txt. " + no_message +
                  check + "\n" + "Processing Big.txt. " + no_space(8002 + 6000, 12000) + "\n" +
                  "Processing _lead.txt. " + no_message + check + "\n" + "Processing alpha.txt. " +
                  check + " " + worked_notes("alpha.txt") + "\n" + "Processing beta.txt. " + check +
                  "\n");
    EXPECT_EQ(dir.read("alpha.txt"), worked_batch);
}

// The logs and the group list are text files for the user: LF line ends
// whether FLIP.EXE converts them with the news (*.*) or not (*.txt), also
// for a log that an earlier run left.
TEST(FileLoop, LogsAndGroupListHaveLfLineEndsWhateverTheMask) {
    for (const char* mask : {"-s*.txt", "-s*.*"}) {
        SCOPED_TRACE(mask);
        e2e::temp_dir dir;
        dir.write("one.txt", worked_example);
        dir.write("two.txt",
                  "Path: a!b\nFrom: c\nNewsgroups: d\nSubject: e\nMessage-ID: f\nDate: g\n\n" +
                      std::string(1300, 'z') + "\n");
        dir.write("crapfile.nbx", "\nearlier\n");
        e2e::result r = run(dir, {"-nc", "-nl", mask});
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_EQ(
            e2e::without_run_headings(dir.read("crapfile.nbx")),
            "\nearlier\n" + crap_heading("one.txt") + "Saved articles\n" + crap_heading("two.txt"));
        EXPECT_EQ(e2e::without_run_headings(dir.read("cutlines.nbx")),
                  cut_heading("one.txt") + cut_heading("two.txt") + std::string(1300, 'z') + "\n");
        for (const char* text : {"crapfile.nbx", "cutlines.nbx", "newgroup.nbx"})
            EXPECT_EQ(dir.read(text).find('\r'), std::string::npos) << text;
        // The list keeps its leading blank, for a loop of `read -r`.
        EXPECT_EQ(dir.read("newgroup.nbx"), " local.test\n d\n");
        // The headings, spelled out once.
        EXPECT_TRUE(e2e::without_run_headings(dir.read("cutlines.nbx"))
                        .starts_with("\n----------- start of lines cut to 998 characters from "
                                     "one.txt ----------\n\n"));
        e2e::batch_split two = e2e::split_batch(dir.read("two.txt"));
        ASSERT_TRUE(two.ok()) << two.error;
        ASSERT_EQ(two.messages.size(), 1u);
        EXPECT_TRUE(two.messages[0].text.ends_with("\n\n" + std::string(998, 'z') + "\n"));
    }
}

TEST(FileLoop, OnlyAMarkerWithItsBlankMakesABatch) {
    e2e::temp_dir dir;
    const std::string message =
        "Path: a!b\nFrom: c\nNewsgroups: d\nSubject: e\nMessage-ID: f\nDate: g\n\nText.\n";
    dir.write("a.txt", "#! rnews 12\nwhatever follows\n");
    dir.write("b.txt", "#! rnews \nnot even a count\n");
    dir.write("c.txt", "#! rnews\n" + message);
    dir.write("d.txt", "#!  rnews 12\n" + message);
    // Its Message-ID is not of the form servers take: named, line 6 of each.
    const std::string note =
        ", line 6: its Message-ID is not of the form <...@...>, which news servers refuse. ";
    e2e::result r = run(dir, {"-nc"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(file_loop_text(r), "Processing a.txt. " + is_batch + "\nProcessing b.txt. " +
                                     is_batch + "\nProcessing c.txt. c.txt" + note +
                                     "\nProcessing d.txt. d.txt" + note + "\n");
    EXPECT_EQ(dir.read("a.txt"), "#! rnews 12\nwhatever follows\n");
    EXPECT_EQ(dir.read("b.txt"), "#! rnews \nnot even a count\n");
    std::string batch = "#! rnews " + std::to_string(message.size()) + "\n" + message;
    EXPECT_EQ(dir.read("c.txt"), batch);
    EXPECT_EQ(dir.read("d.txt"), batch);
    EXPECT_EQ(e2e::without_run_headings(dir.read("crapfile.nbx")),
              crap_heading("c.txt") + "#! rnews\n" + crap_heading("d.txt") + "#!  rnews 12\n");
}

TEST(FreeSpace, FileNeedsItsSizeAnd6000BytesMore) {
    const std::string news = cr_before_each_lf(worked_example);  // its size is what the scan sees
    const std::int64_t size = static_cast<std::int64_t>(news.size());
    const std::int64_t wrap = std::int64_t{1} << 32;
    struct {
        std::string free;
        bool processed;
    } cases[] = {
        {std::to_string(size + 6000), true},
        {std::to_string(size + 5999), false},
        // The system cannot tell: the file is converted, and nothing is said.
        {"unknown", true},
        {std::to_string(wrap + size + 5999), true},  // would look too small in 32 bits
        {std::to_string(wrap * 3), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("free space " + c.free);
        e2e::temp_dir dir;
        dir.write("news.txt", news);
        e2e::result r = run(dir, {"-nc"}, {{"RNBATCH_SEAM_FREE_SPACE", c.free}});
        EXPECT_EQ(r.exit_code, c.processed ? 0 : 2) << r.out << r.err;
        if (c.processed) {
            EXPECT_EQ(file_loop_text(r), "Processing news.txt. " + worked_notes("news.txt") + "\n");
            EXPECT_EQ(dir.read("news.txt"), worked_batch);
        } else {
            EXPECT_EQ(file_loop_text(r),
                      "Processing news.txt. " + no_space(size + 6000, size + 5999) + "\n");
            // FLIP.EXE found it with CR LF line ends already: it is left so.
            EXPECT_EQ(dir.read("news.txt"), news);
            EXPECT_EQ(e2e::without_run_headings(dir.read("crapfile.nbx")), "");
            EXPECT_EQ(e2e::without_run_headings(dir.read("cutlines.nbx")), "");
        }
    }
}

// A directory where the mask takes no file but the program's own is a normal
// end, as cron finds one every night whose batches were fed and moved away:
// one line on standard output, exit code 0, nothing created or changed.
TEST(Mask, NothingToConvertIsANormalEnd) {
    const std::string banner = "\nThe program can be terminated by Ctrl-Break.\n\n";
    const std::string none = "The directory does not contain any files matching ";
    const struct {
        const char* name;
        std::vector<std::string> files, args;
        std::string shown;
    } cases[] = {
        {"an empty directory", {}, {"-nc"}, none + "*.*\n"},
        {"only the logs and fed/",
         {"crapfile.nbx", "cutlines.nbx", "fed/a.txt"},
         {"-nc"},
         none + "*.*\n"},
        {"a mask that takes nothing", {"news.txt"}, {"-nc", "-s*.xyz"}, none + "*.xyz\n"},
        {"only the program's own files",
         {"crapfile.nbx"},
         {"-nc", "-scrapfile.nbx"},
         none + "crapfile.nbx\n"},
        {"only a link",
         {"target.dat", "link.txt"},
         {"-nc", "-s*.txt"},
         none + "*.txt\nlink.txt is a symbolic link; links are never converted: convert the files "
                "they point at where they lie.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        e2e::temp_dir dir;
        for (const std::string& name : c.files) {
            if (name == "link.txt") {
                ASSERT_EQ(::symlink("target.dat", dir.file(name).c_str()), 0);
                continue;
            }
            if (name.starts_with("fed/")) ::mkdir(dir.file("fed").c_str(), 0755);
            dir.write(name, worked_example);
        }
        const std::vector<std::string> before = dir.list();
        e2e::result r = run(dir, c.args, {}, false);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.out, banner + c.shown);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(dir.list(), before);
        for (const std::string& name : c.files)
            if (name != "link.txt") {
                EXPECT_EQ(dir.read(name), worked_example) << name;
            }
    }
}

// Records a stopped run left in temp.fil wait for a run that goes on: with
// nothing to convert, the run stops as before, and says how to take them up.
TEST(Mask, NothingToConvertBesideALeftWorkFileStopsTheRun) {
    e2e::temp_dir dir;
    const std::string left = "#! rnews\r\nPath: kept\r\n";
    dir.write("temp.fil", left);
    dir.write("news.txt", worked_example);
    e2e::result r = run(dir, {"-nc", "-s*.xyz"}, {}, false);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err,
              "The directory does not contain any files matching *.xyz\ntemp.fil is left from a "
              "run that stopped: start rnbatch again with that run's mask, so that it takes up "
              "what that run left.\nPress any key\n");
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"news.txt", "temp.fil"}));
    EXPECT_EQ(dir.read("temp.fil"), left);
}

// A directory that cannot be read (the scan fails as opendir does in a
// directory the user may enter but not list) is not one without news.
TEST(Mask, AnUnreadableDirectoryStopsBeforeAnythingIsCreated) {
    e2e::temp_dir dir;
    dir.write("news.txt", worked_example);
    e2e::result r = run(dir, {"-nc"}, {{"RNBATCH_SEAM_FAIL", "directory:1:EACCES"}});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(e2e::lf_only(r.out),
              "\nThe program can be terminated by Ctrl-Break.\n\nThe directory cannot be read "
              "(Permission denied). Program aborts.\nPress any key\n");
    EXPECT_EQ(dir.list(), std::vector<std::string>{"news.txt"});
    EXPECT_EQ(dir.read("news.txt"), worked_example);
}

TEST(Mask, NamingADirectoryStopsBeforeAnythingChanges) {
    for (const char* mask : {"sub/*.txt", "./*.txt", "*/news.txt", "sub"}) {
        SCOPED_TRACE(mask);
        e2e::temp_dir dir;
        ::mkdir(dir.file("sub").c_str(), 0755);
        dir.write("sub/news.txt", worked_example);
        dir.write("news.txt", worked_example);
        e2e::result r = run(dir, {"-nc", std::string("-s") + mask});
        EXPECT_EQ(r.exit_code, 1);
        std::string out = e2e::lf_only(r.out);
        EXPECT_NE(out.find("The file mask " + std::string(mask) + " names a directory"),
                  std::string::npos)
            << out;
        EXPECT_TRUE(out.ends_with("Program aborts.\nPress any key\n")) << out;
        EXPECT_EQ(out.find("Temporary insertion"), std::string::npos) << out;
        EXPECT_EQ(dir.list(), (std::vector<std::string>{"news.txt", "sub"}));
        EXPECT_EQ(dir.read("sub/news.txt"), worked_example);
        EXPECT_EQ(dir.read("news.txt"), worked_example);
    }
}

TEST(Mask, SeveralFilesComeInByteOrderEachWithItsHeadings) {
    e2e::temp_dir dir;
    const std::vector<std::string> order = {"A.news", "B.news", "a.news", "a.news.1", "b.news"};
    for (auto it = order.rbegin(); it != order.rend(); ++it) dir.write(*it, worked_example);
    e2e::result r = run(dir, {"-nc", "-s*.news*"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    std::string console, crap, cut;
    for (const std::string& name : order) {
        console += "Processing " + name + ". " + worked_notes(name) + "\n";
        crap += crap_heading(name) + "Saved articles\n";
        cut += cut_heading(name);
        EXPECT_EQ(dir.read(name), worked_batch) << name;
    }
    EXPECT_EQ(file_loop_text(r), console);
    EXPECT_EQ(e2e::without_run_headings(dir.read("crapfile.nbx")), crap);
    EXPECT_EQ(e2e::without_run_headings(dir.read("cutlines.nbx")), cut);
}

TEST(Entries, TheProgramsOwnFilesAreNeverNewsFiles) {
    e2e::temp_dir dir;
    for (const char* own : {"crapfile.nbx", "cutlines.nbx"}) dir.write(own, worked_example);
    // The list an earlier run wrote: a list that holds other lines is refused.
    dir.write("groups.lst", " earlier.group\r\n");
    dir.write("temp.fil", "");  // one with content stops the run before it starts
    dir.write("news.txt", worked_example);
    e2e::result r = run(dir, {"-nc", "-nl./groups.lst"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(file_loop_text(r),
              "Processing news.txt. Processing newsgroup list. " + worked_notes("news.txt") + "\n");
    EXPECT_EQ(dir.read("news.txt"), worked_batch);
    // The empty temp.fil of a stopped run keeps that run's logs.
    EXPECT_EQ(e2e::without_run_headings(dir.read("crapfile.nbx")),
              worked_example + crap_heading("news.txt") + "Saved articles\n");
    EXPECT_EQ(e2e::without_run_headings(dir.read("cutlines.nbx")),
              worked_example + cut_heading("news.txt"));
    EXPECT_FALSE(dir.exists("temp.fil"));
    EXPECT_EQ(dir.read("groups.lst"), " local.test\n");
}

// A work file with content may be the only whole copy of a news file whose
// rewrite was cut off: the run refuses to empty it.
TEST(Entries, AWorkFileLeftByAStoppedRunIsNeverEmptied) {
    e2e::temp_dir dir;
    dir.write("temp.fil", "#! rnews\r\nPath: kept\r\n");
    dir.write("news.txt", worked_example);
    e2e::result r = run(dir, {"-nc"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(e2e::lf_only(r.out).ends_with(
        "temp.fil is left from a run that stopped and may hold the whole content of a news file. "
        "Move it away, then start again. Program aborts.\nPress any key\n"))
        << r.out;
    EXPECT_EQ(dir.read("temp.fil"), "#! rnews\r\nPath: kept\r\n");
    EXPECT_EQ(dir.read("news.txt"), worked_example);
    EXPECT_FALSE(dir.exists("crapfile.nbx"));
}

TEST(Entries, LinksDirectoriesAndFifosAreNoEntries) {
    e2e::temp_dir dir;
    dir.write("target.dat", worked_example);
    ASSERT_EQ(::symlink("target.dat", dir.file("link.txt").c_str()), 0);
    ASSERT_EQ(::mkdir(dir.file("dir.txt").c_str(), 0755), 0);
    dir.write("dir.txt/inner.txt", worked_example);
    ASSERT_EQ(::mkfifo(dir.file("pipe.txt").c_str(), 0644), 0);
    dir.write("news.txt", worked_example);
    e2e::result r = run(dir, {"-nc", "-s*.txt"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(file_loop_text(r), "Processing news.txt. " + worked_notes("news.txt") + "\n");
    EXPECT_EQ(dir.read("news.txt"), worked_batch);
    EXPECT_EQ(dir.read("target.dat"), worked_example);
    EXPECT_EQ(dir.read("dir.txt/inner.txt"), worked_example);
    char target[64] = {};
    EXPECT_GT(::readlink(dir.file("link.txt").c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "target.dat");
}

// Each message that stops a run or leaves a file alone says what went wrong
// and what to do, behind the message as it always stood. None of these runs
// changes a file.
TEST(Messages, SayWhatToDo) {
    const std::string lone = e2e::lone_rnbatch_binary();
    const std::string bin = real_path(lone.substr(0, lone.rfind('/')));
    const std::string prefix = bin.substr(0, bin.rfind('/'));
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        int exit_code;
        std::string said;  // on standard error
    } cases[] = {
        {"-a names a directory",
         {"-nc", "-nl", "-asub"},
         {},
         1,
         "sub can not be found. Program aborts.\nsub is a directory; -a names the active file, "
         "the news server's list of its newsgroups (such as /var/lib/news/active).\n"},
        {"-a names a missing file",
         {"-nc", "-nl", "-anothere"},
         {},
         1,
         "nothere can not be found. Program aborts.\n-a names the active file, the news "
         "server's list of its newsgroups (such as /var/lib/news/active); nothere is no file "
         "here nor in a directory of PATH.\n"},
        {"~ behind -a",
         {"-nc", "-nl", "-a~/active"},
         {},
         1,
         "~/active can not be found. Program aborts.\nThe shell expands ~ only at the start of a "
         "word, not behind -a: write -a$HOME/active.\n"},
        {"FLIP.EXE nowhere",
         {"-nc"},
         {{"PATH", e2e::system_tools()}},
         1,
         "FLIP.EXE could not be executed. Program aborts.\nFLIP.EXE was looked for in " + bin +
             ", " + prefix + "/libexec/rnbatch and the absolute directories of PATH (" +
             e2e::system_tools() + "): none holds a FLIP.EXE that may be executed.\n"},
        {"too little room",
         {"-nc", "-snews.txt"},
         {{"RNBATCH_SEAM_FREE_SPACE", "6100"}},
         2,
         "Processing news.txt. There is probably not enough diskspace. The file will not be "
         "processed. It needs " +
             std::to_string(cr_before_each_lf(worked_example).size() + 6000) +
             " bytes free (its size and 6000 for the work), and 6100 are free.\n"},
        {"a read-only news file",
         {"-nc", "-slocked.txt"},
         {},
         2,
         "FLIP.EXE: locked.txt: it may not be written (Permission denied); the file is left as "
         "it was\nFLIP.EXE could not give every file CR LF line ends; a file it left as it was "
         "will not be converted.\nProcessing locked.txt. The file is read-only (chmod u+w lets "
         "the run convert it). The file will not be processed. \n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        e2e::temp_dir dir;
        dir.write("news.txt", worked_example);
        dir.write("locked.txt", worked_example, 0444);
        ::mkdir(dir.file("sub").c_str(), 0755);
        e2e::options opts = e2e::in(dir);
        opts.env = c.env;
        std::string program = c.env.contains("PATH") ? lone
                              : c.env.contains("RNBATCH_SEAM_FREE_SPACE")
                                  ? e2e::rnbatch_seam_binary()
                                  : e2e::rnbatch_binary();
        e2e::result r = e2e::run_without_terminal(e2e::command(program, c.args), opts);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
        EXPECT_EQ(e2e::lf_only(r.err), c.said + (c.exit_code == 1 ? "Press any key\n" : ""));
        EXPECT_EQ(dir.read("news.txt"), worked_example);
        EXPECT_EQ(dir.read("locked.txt"), worked_example);
    }
}

TEST(Refusal, FilesThatWouldLoseBytesStayAsTheyWere) {
    e2e::temp_dir dir;
    const std::string nul(1, '\0');
    const std::string nul_crlf = cr_before_each_lf(
        "Path: a!b\nFrom: c\nNewsgroups: d\nSubject: e\nMessage-ID: f\nDate: g\n\nbinary " + nul +
        " data\n");
    const std::string nul_lf = "Path: a!b\nFrom: c\n" + nul + "\n";
    const std::string ctrl_z = worked_example + "\x1a" + worked_example;
    dir.write("a.txt", nul_crlf);
    dir.write("b.txt", nul_lf);
    dir.write("c.txt", ctrl_z);
    dir.write("d.txt", worked_example);
    e2e::result r = run(dir, {"-nc"}, {}, false);
    EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
    // A binary file is no fault: its line stays on standard output. The data
    // behind a Ctrl-Z keeps the file from being converted: a fault, whose line
    // goes to standard error, after FLIP.EXE's own lines of the binary files.
    std::string text = file_loop_text(r);
    EXPECT_EQ(text,
              "Processing a.txt. The file contains NUL-bytes (binary file). The file will not be "
              "converted. \n"
              "Processing b.txt. The file contains NUL-bytes (binary file). The file will not be "
              "converted. \n"
              "Processing c.txt. \n"
              "Processing d.txt. \n");
    EXPECT_EQ(r.err,
              "FLIP.EXE: a.txt: binary file (NUL byte), left alone\n"
              "FLIP.EXE: b.txt: binary file (NUL byte), left alone\n"
              "Processing c.txt. The file contains data behind a Ctrl-Z. The file will not "
              "be converted. \n"
              "Processing d.txt. " +
                  worked_notes("d.txt") + "\n");
    EXPECT_EQ(dir.read("a.txt"), nul_crlf);
    EXPECT_EQ(dir.read("b.txt"), nul_lf);
    EXPECT_EQ(dir.read("c.txt"), ctrl_z);
    EXPECT_EQ(dir.read("d.txt"), worked_batch);
    EXPECT_FALSE(dir.exists("temp.fil"));
}

}  // namespace

namespace {

TEST(Samples, TheDemoConvertsThemAndEveryCountFits) {
    e2e::options opts;
    opts.cwd = SOURCE_DIR;
    e2e::result r = e2e::run_without_terminal({"/bin/bash", "samples/demo.sh", BUILD_DIR}, opts);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    std::string out = e2e::lf_only(r.out);
    std::size_t fits = 0;
    for (std::size_t at = 0; (at = out.find("every count is exactly", at)) != std::string::npos;
         ++at)
        ++fits;
    EXPECT_EQ(fits, 4u) << out;  // three converted files and the batch
    EXPECT_EQ(out.find("do NOT fit"), std::string::npos) << out;
    // The demo shows a line cut at 998 characters, logged whole.
    const std::size_t cut = out.find("start of lines cut to 998 characters from sci.physics.txt");
    EXPECT_NE(cut, std::string::npos) << out;
    EXPECT_NE(out.find("glad of any numbers.\n", cut), std::string::npos) << out;
    EXPECT_NE(out.find("Processing misc.forsale.batch. " + is_batch), std::string::npos) << out;
    EXPECT_NE(out.find("Processing notes.txt. " + no_message), std::string::npos) << out;
}

}  // namespace
