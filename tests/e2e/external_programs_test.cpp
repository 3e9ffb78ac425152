// The programs the run starts, through the real rnbatch (a copy with no
// FLIP.EXE beside it, so that the stand-ins on PATH are found): where FLIP.EXE
// is looked for and how it is called, what happens when it cannot be started
// before or after the file loop, and the removal of the work file.
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/harness.h"
#include "e2e/samples.h"

namespace {

using e2e::closing;
using e2e::cr_before_each_lf;
using e2e::opening;
using e2e::real_path;

const std::string cannot_start = "FLIP.EXE could not be executed. Program aborts.\n";
const std::string cannot_start_after =
    "FLIP.EXE could not be executed. The converted files keep their CR LF line ends, and their "
    "byte counts do not fit them.\n";
const std::string not_deleted = "Could not execute COMMAND.COM - temp.fil not deleted.\n";

const std::string news = e2e::one_message;
const std::string batch = e2e::one_message_batch;

// A shell script that stands in for FLIP.EXE: it appends one line to `log`
// for each start ("label cwd argv0 argc [arg]... mark"), then runs `then`.
void write_script(const std::string& path, const std::string& label, const std::string& log,
                  const std::string& then, unsigned mode = 0755) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "#!/bin/sh\n"
        << "{ printf '%s %s %s %s' '" << label << "' \"$(pwd -P)\" \"$0\" \"$#\"\n"
        << "  for a in \"$@\"; do printf ' [%s]' \"$a\"; done\n"
        << "  printf ' %s\\n' \"$RNBATCH_TEST_MARK\"; } >> '" << log << "'\n"
        << then;
    out.close();
    ::chmod(path.c_str(), mode);
}

// Hands the start on to the real FLIP.EXE.
std::string then_flip() {
    return "exec '" + e2e::flip_binary() + "' \"$@\"\n";
}

// The run's directory, and beside it directories for FLIP.EXE stand-ins and
// for what they record, which the run's mask can never reach.
struct RunDirs {
    e2e::temp_dir news_dir, aside;
    std::string bin1, bin2, log;
    RunDirs() {
        bin1 = aside.file("bin1");
        bin2 = aside.file("bin2");
        ::mkdir(bin1.c_str(), 0755);
        ::mkdir(bin2.c_str(), 0755);
        log = aside.file("starts.log");
        news_dir.write("news.txt", news);
    }
    e2e::result run(const std::vector<std::string>& args, const std::string& path) const {
        return run_program(e2e::lone_rnbatch_binary(), args, path);
    }
    e2e::result run_program(const std::string& program, const std::vector<std::string>& args,
                            const std::string& path) const {
        return e2e::run_without_terminal(e2e::command(program, args),
                                         {.cwd = news_dir.path,
                                          .env = {{"PATH", path}, {"RNBATCH_TEST_MARK", "env-ok"}},
                                          .errors_on_output = true});
    }
    // Each start, the number of the handle that holds the run's lock on
    // the directory (whatever the process was given open) shown as FD.
    std::vector<std::string> starts() const {
        std::vector<std::string> lines;
        std::istringstream in(aside.read("starts.log"));
        const std::regex handle(R"(\[-L\] \[[0-9]+\])");
        for (std::string line; std::getline(in, line);)
            lines.push_back(std::regex_replace(line, handle, "[-L] [FD]"));
        return lines;
    }
    std::string here() const { return real_path(news_dir.path); }
};

TEST(FlipSearch, NowhereOnThePathStopsTheRunBeforeAnyLog) {
    struct {
        const char* what;
        bool set_path;
        // No system directory: an installed FLIP.EXE there must not count.
        std::string path_of(const RunDirs& d) const { return set_path ? d.bin1 : ""; }
        std::string script;  // put into bin1 as FLIP.EXE, when given
        unsigned mode;
    } cases[] = {
        {"PATH without it", true, "", 0},
        {"PATH unset", false, "", 0},
        {"a directory of that name", true, "dir", 0},
        {"not executable", true, "#!/bin/sh\nexit 0\n", 0644},
        {"no interpreter line", true, "exit 0\n", 0755},
    };
    for (const auto& c : cases) {
        RunDirs d;
        std::string flip = d.bin1 + "/FLIP.EXE";
        if (c.script == "dir") {
            ::mkdir(flip.c_str(), 0755);
        } else if (!c.script.empty()) {
            std::ofstream(flip) << c.script;
            ::chmod(flip.c_str(), c.mode);
        }
        e2e::result r = d.run({"-nc"}, c.path_of(d));
        EXPECT_EQ(r.exit_code, 1) << c.what << r.out << r.err;
        std::string out = e2e::without_summary(e2e::lf_only(r.out));
        EXPECT_EQ(out.substr(0, opening.size() + cannot_start.size()), opening + cannot_start)
            << c.what << "\n"
            << out;
        EXPECT_EQ(d.news_dir.list(), std::vector<std::string>{"news.txt"}) << c.what;
        EXPECT_EQ(d.news_dir.read("news.txt"), news) << c.what;
    }
}

// A FLIP.EXE planted in the news directory is never started, however PATH
// leads to it, whether another one is found or none, and neither the run nor
// FLIP.EXE touches it.
TEST(FlipSearch, PlantedInTheNewsDirectoryIsNeverStarted) {
    struct {
        const char* what;
        // PATH, "$" standing for the news directory, "@" for bin1 (which
        // holds a working FLIP.EXE when `flip_on_path`), "+" for the system's
        // tools.
        const char* path;
        bool flip_on_path;
    } cases[] = {
        {"FLIP.EXE on PATH", "@:+", true},
        {"FLIP.EXE nowhere", "@", false},
        {"an empty entry at the end", "+:", false},
        {"an empty entry first", ":@:+", true},
        {"the entry '.'", ".:@:+", true},
        {"only '.'", ".", false},
        {"a relative entry", "../$name", false},
        {"the news directory itself", "$:@:+", true},
        {"a link to the planted file", "%:@:+", true},
    };
    for (const auto& c : cases) {
        RunDirs d;
        write_script(d.news_dir.file("FLIP.EXE"), "planted", d.log,
                     "echo PWNED; echo planted > '" + d.aside.file("mark") + "'\nexit 0\n");
        const std::string planted = d.news_dir.read("FLIP.EXE");
        struct stat before;
        ASSERT_EQ(::stat(d.news_dir.file("FLIP.EXE").c_str(), &before), 0);
        ASSERT_EQ(::symlink(d.news_dir.file("FLIP.EXE").c_str(), (d.bin2 + "/FLIP.EXE").c_str()),
                  0);
        if (c.flip_on_path) write_script(d.bin1 + "/FLIP.EXE", "path", d.log, then_flip());
        std::string path;
        for (const char* p = c.path; *p; ++p) {
            if (std::string_view(p).starts_with("$name")) {
                path += d.news_dir.path.substr(d.news_dir.path.rfind('/') + 1);
                p += 4;
            } else if (*p == '$') {
                path += d.news_dir.path;
            } else if (*p == '@') {
                path += d.bin1;
            } else if (*p == '%') {
                path += d.bin2;
            } else if (*p == '+') {
                path += e2e::system_tools();
            } else {
                path += *p;
            }
        }
        e2e::result r = d.run({"-nc"}, path);
        EXPECT_FALSE(d.aside.exists("mark")) << c.what;
        EXPECT_EQ(r.out.find("PWNED"), std::string::npos) << c.what;
        std::string out = e2e::without_summary(e2e::lf_only(r.out));
        if (c.flip_on_path) {
            EXPECT_EQ(r.exit_code, 0) << c.what << r.out << r.err;
            EXPECT_EQ(out, opening + "Processing news.txt. \n" + closing) << c.what;
            EXPECT_EQ(d.starts().size(), 2u) << c.what;
            for (const std::string& start : d.starts())
                EXPECT_TRUE(start.starts_with("path ")) << c.what << start;
            EXPECT_EQ(d.news_dir.read("news.txt"), batch) << c.what;
        } else {
            EXPECT_EQ(r.exit_code, 1) << c.what << r.out << r.err;
            EXPECT_EQ(out.substr(0, opening.size() + cannot_start.size()), opening + cannot_start)
                << c.what << "\n"
                << out;
            EXPECT_TRUE(d.starts().empty()) << c.what;
            EXPECT_EQ(d.news_dir.read("news.txt"), news) << c.what;
        }
        // Untouched: a rewrite to CR LF and back would give the same bytes in
        // a new file.
        EXPECT_EQ(d.news_dir.read("FLIP.EXE"), planted) << c.what;
        struct stat after;
        ASSERT_EQ(::stat(d.news_dir.file("FLIP.EXE").c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << c.what;
        EXPECT_EQ(after.st_mode, before.st_mode) << c.what;
    }
}

// The FLIP.EXE beside rnbatch comes before any on PATH, so the build tree's
// rnbatch starts the build tree's FLIP.EXE.
TEST(FlipSearch, BesideTheProgramComesFirst) {
    RunDirs d;
    write_script(d.bin1 + "/FLIP.EXE", "path", d.log, then_flip());
    e2e::result r =
        d.run_program(e2e::rnbatch_binary(), {"-nc"}, d.bin1 + ":" + e2e::system_tools());
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_FALSE(d.aside.exists("starts.log"));
    EXPECT_EQ(d.news_dir.read("news.txt"), batch);
}

// Candidates that cannot be started are passed over, as a shell's search
// does: the search goes on to a working FLIP.EXE later on PATH.
TEST(FlipSearch, NotAnExecutableFileIsPassedOver) {
    struct {
        const char* what;
        unsigned mode;  // of bin1/FLIP.EXE; 0 for a directory of that name
    } cases[] = {{"not executable", 0644}, {"a directory", 0}};
    for (const auto& c : cases) {
        RunDirs d;
        if (c.mode == 0)
            ::mkdir((d.bin1 + "/FLIP.EXE").c_str(), 0755);
        else
            write_script(d.bin1 + "/FLIP.EXE", "first", d.log, then_flip(), c.mode);
        write_script(d.bin2 + "/FLIP.EXE", "second", d.log, then_flip());
        e2e::result r = d.run({"-nc"}, d.bin1 + ":" + d.bin2 + ":" + e2e::system_tools());
        EXPECT_EQ(r.exit_code, 0) << c.what << r.out << r.err;
        EXPECT_EQ(e2e::without_summary(e2e::lf_only(r.out)),
                  opening + "Processing news.txt. \n" + closing)
            << c.what;
        ASSERT_EQ(d.starts().size(), 2u) << c.what;
        for (const std::string& start : d.starts())
            EXPECT_TRUE(start.starts_with("second ")) << c.what << start;
        EXPECT_EQ(d.news_dir.read("news.txt"), batch) << c.what;
    }
}

// A mask longer than a DOS command tail could hold reaches FLIP.EXE whole,
// as its own argument: a file that had CR LF line ends already is converted
// and given LF line ends again, with counts that fit.
TEST(FlipCall, AMaskOf125CharactersReachesFlipWhole) {
    RunDirs d;
    const std::string name = std::string(121, 'n') + ".txt";
    d.news_dir.write(name, e2e::cr_before_each_lf(news));
    e2e::result r = d.run({"-nc", "-s" + name}, e2e::flip_directory() + ":" + e2e::system_tools());
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(d.news_dir.read(name), batch);
}

TEST(FlipSearch, LeftmostPathEntryWinsAndGetsTheWholeMask) {
    RunDirs d;
    write_script(d.bin1 + "/FLIP.EXE", "first", d.log, then_flip());
    write_script(d.bin2 + "/FLIP.EXE", "second", d.log, then_flip());
    // The entry with a '/' at its end, behind one that holds no FLIP.EXE.
    e2e::result r =
        d.run({"-nc"}, d.aside.path + ":" + d.bin1 + "/:" + d.bin2 + ":" + e2e::flip_directory());
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    const std::string self = d.bin1 + "/FLIP.EXE";
    EXPECT_EQ(d.starts(),
              (std::vector<std::string>{
                  "first " + d.here() + " " + self +
                      " 8 [-mb] [-k] [-l] [temp.fil] [-L] [FD] [--] [*.*] env-ok",
                  "first " + d.here() + " " + self +
                      " 9 [-ub] [-k] [-n] [-L] [FD] [--] [news.txt] [crapfile.nbx] [cutlines.nbx] "
                      "env-ok",
              }));
    EXPECT_EQ(e2e::without_summary(e2e::lf_only(r.out)),
              opening + "Processing news.txt. \n" + closing);
    EXPECT_EQ(d.news_dir.read("news.txt"), batch);
    // The logs are files of the mask as well: FLIP.EXE gave them LF ends.
    EXPECT_EQ(d.news_dir.read("crapfile.nbx").find('\r'), std::string::npos);
    EXPECT_EQ(d.news_dir.list(),
              (std::vector<std::string>{"crapfile.nbx", "cutlines.nbx", "news.txt"}));
}

TEST(FlipAfterTheLoop, CannotBeStartedIsReportedAndTheRunEndsItsSteps) {
    struct {
        const char* what;
        const char* first_start;  // what the stand-in does to itself on its first start
    } cases[] = {
        {"no longer executable", "chmod a-x \"$0\"\n"},
        {"gone", "rm -f \"$0\"\n"},
    };
    for (const auto& c : cases) {
        RunDirs d;
        write_script(d.bin1 + "/FLIP.EXE", "flip", d.log, c.first_start + then_flip());
        e2e::result r = d.run({"-nc", "-nl"}, d.bin1 + ":" + e2e::system_tools());
        EXPECT_EQ(r.exit_code, 1) << c.what << r.out << r.err;
        // Then where it was looked for, which names the directories of PATH.
        std::string out = e2e::without_summary(e2e::lf_only(r.out));
        const std::string before = opening + "Processing news.txt. Processing newsgroup list.\n" +
                                   closing + cannot_start_after;
        EXPECT_EQ(out.substr(0, before.size()), before) << c.what;
        EXPECT_EQ(out.substr(before.size()).rfind("FLIP.EXE was looked for in ", 0), 0u) << out;
        EXPECT_TRUE(out.ends_with(" and the absolute directories of PATH (" + d.bin1 + ":" +
                                  e2e::system_tools() +
                                  "): none holds a FLIP.EXE that may be executed.\n"))
            << out;
        EXPECT_EQ(d.starts().size(), 1u) << c.what;
        // The batch keeps the CR LF ends of the first start.
        EXPECT_EQ(d.news_dir.read("news.txt"), cr_before_each_lf(batch)) << c.what;
        // The deletion and the group list still take place.
        EXPECT_FALSE(d.news_dir.exists("temp.fil")) << c.what;
        EXPECT_EQ(d.news_dir.read("newgroup.nbx"), " local.test\n") << c.what;
    }
}

// More names than one command line takes (here, with a stack limit of
// 512 KiB, 128 KiB of them) go to FLIP.EXE -ub in several runs, and every batch
// gets its LF line ends back.
// FLIP.EXE writes to the same screen as the run: whatever the run has shown
// before it starts stands above what FLIP.EXE writes.
TEST(FlipOutput, FollowsWhatTheRunShowedBeforeIt) {
    RunDirs d;
    write_script(d.bin1 + "/FLIP.EXE", "flip", d.log, "echo \"flip $1\"\n" + then_flip());
    e2e::result r = d.run({"-nc"}, d.bin1 + ":" + e2e::system_tools());
    std::string out = e2e::without_summary(e2e::lf_only(r.out));
    EXPECT_EQ(r.exit_code, 0) << out << r.err;
    for (const char* step :
         {"Temporary insertion of <Carriage Return>s at newline in all file(s).\nflip -mb\n",
          "Deleting <Carriage Return>s at newline in all file(s).\nflip -ub\n"})
        EXPECT_NE(out.find(step), std::string::npos) << step << "\n" << out;
}

TEST(FlipAfterTheLoop, NamesBeyondOneCommandLineGoToSeveralRuns) {
    e2e::temp_dir dir;
    std::vector<std::string> names;
    for (int i = 0; i < 600; ++i) {
        names.push_back(std::string(240, 'n') + std::to_string(i) + ".txt");
        dir.write(names.back(), news);
    }
    e2e::options opts;
    opts.cwd = dir.path;
    e2e::result r = e2e::run_without_terminal(
        {"/bin/sh", "-c", "ulimit -s 512 && exec \"$0\" -nc", e2e::rnbatch_binary()}, opts, "",
        std::chrono::seconds(120));
    EXPECT_EQ(r.exit_code, 0) << r.err
                              << r.out.substr(r.out.size() > 2000 ? r.out.size() - 2000 : 0);
    int batches = 0;
    for (const std::string& name : names) batches += dir.read(name) == batch;
    EXPECT_EQ(batches, 600);
}

// A FLIP.EXE that starts but reports an error: before the loop the file it
// left with LF line ends is not read by lines; after the loop a batch left
// with CR LF line ends is named, and the run ends with exit code 1.
TEST(FlipReportsAnError, FilesItLeftAreNamedAndAfterTheLoopTheRunFails) {
    {
        RunDirs d;
        write_script(d.bin1 + "/FLIP.EXE", "flip", d.log,
                     "case \"$1\" in -m*) exit 1;; esac\n" + then_flip());
        e2e::result r = d.run({"-nc"}, d.bin1 + ":" + e2e::system_tools());
        std::string out = e2e::without_summary(e2e::lf_only(r.out));
        EXPECT_EQ(r.exit_code, 2) << out;  // the file was left alone
        EXPECT_NE(out.find("FLIP.EXE could not give every file CR LF line ends; a file it left as "
                           "it was will not be converted.\nProcessing news.txt. The file still "
                           "has LF line ends (FLIP.EXE could not convert it). The file will not "
                           "be processed. \n"),
                  std::string::npos)
            << out;
        EXPECT_EQ(d.news_dir.read("news.txt"), news);
    }
    {
        RunDirs d;
        write_script(d.bin1 + "/FLIP.EXE", "flip", d.log,
                     "case \"$1\" in -u*) exit 1;; esac\n" + then_flip());
        e2e::result r = d.run({"-nc"}, d.bin1 + ":" + e2e::system_tools());
        std::string out = e2e::without_summary(e2e::lf_only(r.out));
        EXPECT_EQ(r.exit_code, 1) << out;
        EXPECT_TRUE(out.ends_with(closing +
                                  "FLIP.EXE could not give every file LF line ends again; a file "
                                  "it left keeps CR LF line ends.\nThe batch news.txt keeps CR LF "
                                  "line ends, and its byte counts do not fit them.\n"))
            << out;
        EXPECT_EQ(d.news_dir.read("news.txt"), cr_before_each_lf(batch));
    }
}

TEST(WorkFile, RemovedAtTheEndOrReported) {
    struct {
        const char* what;
        const char* second_start;  // what the stand-in does before its work after the loop
        const char* report;
    } cases[] = {
        {"normal end", ":\n", ""},
        {"already gone", "rm -f temp.fil\n", ""},
        {"cannot be removed", "rm -f temp.fil; mkdir temp.fil; : > temp.fil/keep\n",
         not_deleted.c_str()},
    };
    for (const auto& c : cases) {
        RunDirs d;
        write_script(
            d.bin1 + "/FLIP.EXE", "flip", d.log,
            std::string("if [ \"$1\" = -ub ]; then ") + c.second_start + "fi\n" + then_flip());
        e2e::result r = d.run({"-nc", "-nl", "-s*.txt"}, d.bin1 + ":" + e2e::system_tools());
        EXPECT_EQ(r.exit_code, 0) << c.what << r.out << r.err;
        EXPECT_EQ(
            e2e::without_summary(e2e::lf_only(r.out)),
            opening + "Processing news.txt. Processing newsgroup list.\n" + closing + c.report)
            << c.what;
        struct stat st;
        bool is_file =
            ::lstat(d.news_dir.file("temp.fil").c_str(), &st) == 0 && S_ISREG(st.st_mode);
        EXPECT_FALSE(is_file) << c.what;
        EXPECT_EQ(d.news_dir.read("news.txt"), batch) << c.what;
        EXPECT_EQ(d.news_dir.read("newgroup.nbx"), " local.test\n") << c.what;
    }
}

// The run started with `ignored` ignored, as nohup or a shell's background job
// start it, with no terminal; gives the signals that FLIP.EXE found ignored at
// its first start, and at its second in `back`.
std::uint64_t ignored_in_flip(const std::vector<int>& ignored, std::uint64_t& back) {
    RunDirs d;
    write_script(d.bin1 + "/FLIP.EXE", "flip", d.log,
                 "sed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status >> '" +
                     d.aside.file("ignored.log") + "'\n" + then_flip());
    e2e::spawn_setup setup;
    setup.new_session = true;
    setup.in = setup.out = setup.err = e2e::dev_null();
    setup.default_signals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    setup.ignored_signals = ignored;
    e2e::options opts;
    opts.cwd = d.news_dir.path;
    opts.bare_env = true;
    opts.env["PATH"] = d.bin1 + ":" + e2e::system_tools();
    pid_t pid = e2e::spawn({e2e::lone_rnbatch_binary(), "-nc"}, opts, setup);
    EXPECT_EQ(e2e::wait_for_exit(pid), 0);
    EXPECT_EQ(d.news_dir.read("news.txt"), batch);
    std::istringstream in(d.aside.read("ignored.log"));
    std::uint64_t first = 0, second = 0;
    in >> std::hex >> first >> second;
    back = second;
    return first;
}

std::uint64_t bit(int sig) {
    return std::uint64_t{1} << (sig - 1);
}

TEST(FlipSignals, FlipGetsTheSignalActionsTheRunStartedWith) {
    const std::uint64_t watched = bit(SIGINT) | bit(SIGTERM) | bit(SIGHUP) | bit(SIGQUIT);
    // The way back, the end of every way out, is not cut short by a break.
    const std::uint64_t shielded = bit(SIGINT) | bit(SIGTERM) | bit(SIGHUP) | bit(SIGQUIT);
    std::uint64_t back = 0;
    // The run catches these: FLIP.EXE gets the default.
    EXPECT_EQ(ignored_in_flip({}, back) & watched, 0u);
    EXPECT_EQ(back & watched, shielded);
    // Under nohup: FLIP.EXE must not die of the hang-up that the run survives.
    EXPECT_EQ(ignored_in_flip({SIGHUP}, back) & watched, bit(SIGHUP));
    EXPECT_EQ(back & watched, shielded);
    // A background job: the terminal's Ctrl-C is not meant for it.
    EXPECT_EQ(ignored_in_flip({SIGINT, SIGQUIT}, back) & watched, bit(SIGINT) | bit(SIGQUIT));
    EXPECT_EQ(back & watched, shielded);
}

TEST(FlipUnderATerminal, TerminalIsInItsNormalModeWhileFlipRuns) {
    E2E_NEEDS_TERMINAL();
    RunDirs d;
    write_script(d.bin1 + "/FLIP.EXE", "flip", d.log,
                 "stty -a >> '" + d.aside.file("stty.log") + "'\n" + then_flip());
    e2e::pty_session s(
        {e2e::lone_rnbatch_binary()},
        {.cwd = d.news_dir.path, .env = {{"PATH", d.bin1 + ":" + e2e::system_tools()}}});
    ASSERT_TRUE(s.wait_for("Is this okay ? (y/n) ")) << s.screen();
    s.send("y\r");
    EXPECT_EQ(s.finish(), 0) << s.screen();
    std::string modes = d.aside.read("stty.log");
    ASSERT_NE(modes.find("icanon"), std::string::npos) << modes;
    EXPECT_EQ(modes.find("-icanon"), std::string::npos) << modes;
    EXPECT_EQ(modes.find("-echo "), std::string::npos) << modes;
    EXPECT_EQ(d.news_dir.read("news.txt"), batch);
}

// Ctrl-C while FLIP.EXE -mb runs ends FLIP.EXE and the run alike, as a break:
// what FLIP.EXE changed before it (all of it, here) goes back, by a rename of
// its kept original: no FLIP.EXE -ub is needed.
TEST(FlipUnderATerminal, CtrlCDuringFlipIsABreak) {
    E2E_NEEDS_TERMINAL();
    RunDirs d;
    // The first start does its work, then waits to be interrupted (as one
    // process, so that no fork of the shell can miss the signal).
    write_script(d.bin1 + "/FLIP.EXE", "flip", d.log,
                 "if [ \"$1\" = -mb ]; then '" + e2e::flip_binary() +
                     "' \"$@\"; echo flip-is-waiting >&2; exec sleep 30; fi\n" + then_flip());
    e2e::pty_session s(
        {e2e::lone_rnbatch_binary(), "-nc"},
        {.cwd = d.news_dir.path, .env = {{"PATH", d.bin1 + ":" + e2e::system_tools()}}});
    ASSERT_TRUE(s.wait_for("flip-is-waiting")) << s.screen();
    s.interrupt();
    EXPECT_EQ(s.finish(), 130) << s.screen();
    EXPECT_TRUE(s.text().ends_with(
        "^C\n"
        "Converted 0 file(s) holding 0 message(s); 0 rnews-batch(es) already, 0 without news, 0 "
        "binary, 0 left alone because of a fault. No lines went to a log.\n"))
        << s.screen();
    EXPECT_EQ(s.text().find("Processing"), std::string::npos) << s.screen();
    EXPECT_EQ(d.starts().size(), 1u);
    EXPECT_EQ(d.news_dir.read("news.txt"), news);
    EXPECT_EQ(d.news_dir.list(), std::vector<std::string>{"news.txt"});
}

}  // namespace
