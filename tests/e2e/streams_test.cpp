// The console on the standard streams, run from a shell in a terminal: what
// the run says follows the shell's redirections and pipes, faults go to
// standard error and the rest to standard output, lines end in LF alone off a
// terminal, and keys come from standard input.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/harness.h"
#include "e2e/samples.h"

namespace {

using e2e::real_path;
using namespace std::chrono_literals;

const std::string banner = "\nThe program can be terminated by Ctrl-Break.\n\n";
const std::string went_on =
    "Temporary insertion of <Carriage Return>s at newline in all file(s).\n";
// The closing line and the run's last line, which says what it did.
const std::string closing =
    "Deleting <Carriage Return>s at newline in all file(s).\n"
    "Converted 2 file(s) holding 3 message(s); 0 rnews-batch(es) already, 0 without news, "
    "0 binary, 1 left alone because of a fault. Lines went to crapfile.nbx.\n";
// Data behind a Ctrl-Z keeps a file from being converted: a fault.
const std::string behind_ctrl_z = e2e::worked_example + "\x1a" + "more\n";
const std::string ctrl_z_fault =
    "The file contains data behind a Ctrl-Z. The file will not be converted. ";
// The worked example's Message-IDs are named on standard error.
const std::string a_notes = "Processing a.txt. " + e2e::worked_notes("a.txt") + "\n";

// A news file, then a file the run leaves alone because of a fault, then
// another news file.
struct news_dir : e2e::temp_dir {
    news_dir() {
        write("a.txt", e2e::worked_example);
        write("b.txt", behind_ctrl_z);
        write("c.txt", e2e::one_message);
    }
    void expect_converted() const {
        EXPECT_EQ(read("a.txt"), e2e::worked_batch);
        EXPECT_EQ(read("b.txt"), behind_ctrl_z);
        EXPECT_EQ(read("c.txt"), e2e::one_message_batch);
    }
};

// rnbatch started by the shell of a terminal with the redirections given,
// `$0` being rnbatch.
e2e::pty_session shell(const news_dir& dir, const std::string& line,
                       const std::vector<std::string>& args = {}) {
    std::vector<std::string> argv = {"/bin/sh", "-c", line, e2e::rnbatch_binary()};
    argv.insert(argv.end(), args.begin(), args.end());
    return e2e::pty_session(argv, e2e::in(dir));
}

TEST(Streams, RedirectedOutputReachesItsFilesFaultsOnStandardError) {
    E2E_NEEDS_TERMINAL();
    news_dir dir;
    e2e::temp_dir outside;
    const std::string out = outside.file("out"), err = outside.file("err");
    e2e::pty_session s = shell(dir, "exec \"$0\" -nc >'" + out + "' 2>'" + err + "'");
    EXPECT_EQ(s.finish(), 2) << s.screen();  // b.txt was left alone
    EXPECT_EQ(s.screen(), "");
    dir.expect_converted();
    // Each stream holds whole lines with LF line ends: standard output's line
    // of the file ends where the fault began, and the fault's line on standard
    // error is whole.
    EXPECT_EQ(outside.read("out"), banner + went_on +
                                       "Processing a.txt. \n"
                                       "Processing b.txt. \n"
                                       "Processing c.txt. \n" +
                                       closing);
    EXPECT_EQ(outside.read("err"), a_notes + "Processing b.txt. " + ctrl_z_fault + "\n");
}

TEST(Streams, BothStreamsInOneFileKeepTheirOrder) {
    E2E_NEEDS_TERMINAL();
    news_dir dir;
    e2e::temp_dir outside;
    const std::string log = outside.file("run.log");
    e2e::pty_session s = shell(dir, "exec \"$0\" -nc >'" + log + "' 2>&1");
    EXPECT_EQ(s.finish(), 2) << s.screen();  // b.txt was left alone
    EXPECT_EQ(s.screen(), "");
    EXPECT_EQ(outside.read("run.log"), banner + went_on + a_notes + "Processing b.txt. " +
                                           ctrl_z_fault +
                                           "\n"
                                           "Processing c.txt. \n" +
                                           closing);
}

TEST(Streams, OnTheTerminalTheLinesAreAsBefore) {
    E2E_NEEDS_TERMINAL();
    news_dir dir;
    e2e::pty_session s(e2e::rnbatch({"-nc"}), e2e::in(dir));
    EXPECT_EQ(s.finish(), 2) << s.screen();
    EXPECT_EQ(s.text(), banner + went_on + a_notes + "Processing b.txt. " + ctrl_z_fault + "\n" +
                            "Processing c.txt. \n" + closing);
    // Written with CR LF, which the terminal shows as CR CR LF.
    EXPECT_NE(s.screen().find("Ctrl-Break.\r\r\n"), std::string::npos) << s.screen();
}

// A pipe that closes early (head) gets its lines and stops nothing: the run
// goes on to its end.
TEST(Streams, APipeIntoHeadGetsItsLinesAndTheRunGoesOn) {
    E2E_NEEDS_TERMINAL();
    news_dir dir;
    e2e::pty_session s = shell(dir, "\"$0\" -nc 2>/dev/null | head -3");
    EXPECT_EQ(s.finish(), 0) << s.screen();
    EXPECT_EQ(s.text(), banner);
    dir.expect_converted();
    EXPECT_FALSE(dir.exists("temp.fil"));
}

// An answer piped in is taken from standard input, not from the keyboard.
TEST(Streams, AnAnswerPipedInRunsTheConversion) {
    E2E_NEEDS_TERMINAL();
    news_dir dir;
    e2e::pty_session s = shell(dir, "echo y | exec \"$0\"");
    EXPECT_EQ(s.finish(5000ms), 2) << s.screen();
    EXPECT_EQ(s.text().rfind(banner + "The file(s) *.* in directory " + real_path(dir.path) +
                                 "\nwill be converted into rnews-batches. Is this okay ? (y/n) "
                                 "y\n" +
                                 went_on,
                             0),
              0u)
        << s.screen();
    dir.expect_converted();
}

// The question goes to standard error, as rm -i asks: with standard output in
// a file, the terminal still shows it and the answer typed there; the file
// takes the rest. Files in the news directory that the run's own streams are
// written to are no news files, whatever the mask.
TEST(Streams, TheQuestionStaysOnTheTerminalAndTheRunsOwnOutputFilesAreNoNews) {
    E2E_NEEDS_TERMINAL();
    const struct {
        const char* name;
        std::string redirections, answer;
        std::vector<std::string> stream_files;
    } cases[] = {
        {"output to a file here", ">out.log", "y\r", {"out.log"}},
        {"both to files here", ">out.log 2>err.log", "", {"out.log"}},
        {"both to one file here", ">run.log 2>&1", "", {"run.log"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        e2e::temp_dir dir;
        dir.write("a.txt", e2e::worked_example);
        std::vector<std::string> argv = {
            "/bin/sh", "-c",
            "exec \"$0\" " + std::string(c.answer.empty() ? "-nc " : "") + c.redirections,
            e2e::rnbatch_binary()};
        e2e::pty_session s(argv, e2e::in(dir));
        const std::string asked = "The file(s) *.* in directory " + real_path(dir.path) +
                                  "\nwill be converted into rnews-batches. Is this okay ? (y/n) ";
        if (!c.answer.empty()) {
            ASSERT_TRUE(s.wait_for("(y/n) ")) << s.screen();
            s.send(c.answer);
        }
        EXPECT_EQ(s.finish(), 0) << s.screen();
        // Standard error takes the line of a.txt whole, with the notes on the
        // worked example's Message-IDs: on the terminal, in err.log, or in
        // its place in the one file.
        const bool one_file = c.redirections.ends_with("2>&1");
        EXPECT_EQ(s.text(), c.answer.empty() ? "" : asked + "y\n" + a_notes);
        if (std::string(c.name) == "both to files here") {
            EXPECT_EQ(dir.read("err.log"), a_notes);
        }
        EXPECT_EQ(dir.read("a.txt"), e2e::worked_batch);
        std::string shown;
        for (const std::string& name : c.stream_files) shown += dir.read(name);
        EXPECT_EQ(shown, banner + went_on + (one_file ? a_notes : "Processing a.txt. \n") +
                             "Deleting <Carriage Return>s at newline in all file(s).\n"
                             "Converted 1 file(s) holding 2 message(s); 0 rnews-batch(es) "
                             "already, 0 without news, 0 binary, 0 left alone because of a "
                             "fault. Lines went to crapfile.nbx.\n");
    }
}

// Standard input that ends before an answer, in a terminal: no wait for the
// keyboard, a reason on standard error, nothing changed, exit code 1.
TEST(Streams, InputThatEndsBeforeTheAnswerStopsWithAReason) {
    E2E_NEEDS_TERMINAL();
    news_dir dir;
    e2e::temp_dir outside;
    const std::string err = outside.file("err");
    e2e::pty_session s = shell(dir, "exec \"$0\" </dev/null 2>'" + err + "'");
    EXPECT_EQ(s.finish(5000ms), 1) << s.screen();
    EXPECT_EQ(outside.read("err"),
              "The file(s) *.* in directory " + real_path(dir.path) +
                  "\nwill be converted into rnews-batches. Is this okay ? (y/n) \n"
                  "The question got no answer: standard input ended. With -nc the run goes "
                  "without the question. Program aborts.\nPress any key\n");
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
    EXPECT_EQ(dir.read("a.txt"), e2e::worked_example);
}

// A break while the files are given their line ends back cannot stop that
// work, and says so on the terminal; the run then ends as a break does.
TEST(Streams, ABreakWhileTheFilesAreConvertedBackSaysItCannotStopIt) {
    E2E_NEEDS_TERMINAL();
    e2e::temp_dir dir, aside;
    dir.write("a.txt", e2e::worked_example);
    const std::string bin = aside.file("bin");
    ASSERT_EQ(::mkdir(bin.c_str(), 0755), 0);
    // FLIP.EXE -ub does its work, then waits for the test's word.
    aside.write("bin/FLIP.EXE",
                "#!/bin/sh\nif [ \"$1\" = -ub ]; then '" + e2e::flip_binary() +
                    "' \"$@\"; s=$?; : > '" + aside.file("waiting") + "'; while [ ! -e '" +
                    aside.file("go") + "' ]; do sleep 0.02; done; exit $s; fi\nexec '" +
                    e2e::flip_binary() + "' \"$@\"\n",
                0755);
    e2e::options opts = e2e::in(dir);
    opts.env["PATH"] = bin + ":" + e2e::system_tools();
    e2e::pty_session s({e2e::lone_rnbatch_binary(), "-nc"}, opts);
    while (!aside.exists("waiting") && !s.exited()) s.wait_for("\x01", 10ms);
    s.interrupt();
    EXPECT_TRUE(s.wait_for("cannot be stopped")) << s.screen();
    aside.write("go", "");
    EXPECT_EQ(s.finish(), 130) << s.screen();
    EXPECT_NE(s.text().find("\nThe run is converting the files back and cannot be stopped; it "
                            "ends when that is done.\n"),
              std::string::npos)
        << s.screen();
    EXPECT_EQ(dir.read("a.txt"), e2e::worked_batch);
}

}  // namespace
