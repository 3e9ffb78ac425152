// The opening dialogue of a run on a terminal and without one: the banner,
// the stops on bad parameters with "Press any key", the question with the mask
// and the full directory, and which answers go on.
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/harness.h"

namespace {

using e2e::in;
using e2e::real_path;
using e2e::rnbatch;

const std::string banner = "\nThe program can be terminated by Ctrl-Break.\n\n";
const std::string too_many = "Too many parameters. Program aborts.";
const std::string active_alone =
    "<active-file> given without giving <newsgroups-list>. Program aborts.";
const std::string went_on = "Temporary insertion of <Carriage Return>s at newline in all file(s).";
// The CR LF end matters: expect_untouched compares bytes, so a run that stopped but left converted
// line ends behind would be noticed.
const std::string note = "just a note\r\n";

std::string unrecognized(const std::string& parameter) {
    return "Unrecognized parameter \"" + parameter +
           "\"; rnbatch --help lists the options. Program aborts.";
}

// The blank at the end belongs to the prompt: tests wait for "(y/n) " and expect the echoed answer
// directly behind it.
std::string question(const std::string& mask, const std::string& directory) {
    return "The file(s) " + mask + " in directory " + directory +
           "\nwill be converted into rnews-batches. Is this okay ? (y/n) ";
}

// A directory with one small file, to check that a run that stops leaves it
// as it was.
struct news_dir : e2e::temp_dir {
    news_dir() { write("note.txt", note); }
    // Comparing the whole list also catches a work file or log left behind, not just a change to
    // the note.
    void expect_untouched() const {
        EXPECT_EQ(list(), std::vector<std::string>{"note.txt"});
        EXPECT_EQ(read("note.txt"), note);
    }
};

struct fatal_case {
    const char* name;
    std::vector<std::string> args;
    std::string message;
    // The line after the message that says what to do, if any.
    std::string advice = {};
};

const std::string quote_the_mask =
    "Words behind the options are names of files here: the shell put them in the place of an "
    "unquoted mask. Quote the mask, in one word with -s: '-s*.txt'.";

TEST(Dialogue, BadParametersStopWithTheFirstMessageThatApplies) {
    E2E_NEEDS_TERMINAL();
    const std::string no_option =
        "A word without a leading - is no option; an option takes its value in the same word "
        "(-dDIR).";
    const fatal_case cases[] = {
        {"six parameters", {"-s", "-s", "-s", "-s", "-s", "-s"}, too_many},
        {"six, whatever they are", {"-dnowhere", "-X", "-afoo", "-s", "-nc", "-s"}, too_many},
        {"six with blanks in them", {"-s a", "-s b", "-s c", "-s d", "-s e", "-s f"}, too_many},
        // -s *.txt unquoted: the shell put the names of the files there.
        {"six with names of files",
         {"-nc", "-s", "note.txt", "note.txt", "note.txt", "note.txt"},
         too_many,
         quote_the_mask},
        {"a name of a file behind -s",
         {"-s", "note.txt"},
         unrecognized("note.txt"),
         quote_the_mask},
        {"a value in a word of its own",
         {"-a", "active"},
         unrecognized("active"),
         "An option takes its value in the same word: -aactive, not -a active."},
        {"a word that is no option", {"-nc", "stray"}, unrecognized("stray"), no_option},
        {"unknown after -a", {"-afoo", "-X"}, unrecognized("-X")},
        {"-a without -nl",
         {"-afoo"},
         active_alone,
         "-a names the active file for the newsgroup check, which -nl turns on: give -nl as "
         "well (alone it writes newgroup.nbx), or leave -a out."},
        {"capital S", {"-S*.txt"}, unrecognized("-S*.txt")},
        {"-nc with letters behind", {"-ncx"}, unrecognized("-ncx")},
        {"-n alone", {"-n"}, unrecognized("-n")},
        {"unknown before -d", {"-X", "-dnowhere"}, unrecognized("-X")},
        // One argument is one parameter, blanks and all; a control character
        // in it is shown escaped.
        {"an option with a blank", {"-nc -sx"}, unrecognized("-nc -sx")},
        {"an empty argument", {""}, unrecognized("")},
        {"a control character", {"-\x1b[31mX"}, unrecognized("-\\033[31mX")},
        {"missing -d directory",
         {"-dnowhere", "-X"},
         "The directory nowhere can not be entered (No such file or directory). Program aborts."},
        // -d$NEWSDIR with the variable unset; -d ~/t1, which the shell
        // expands to a word of its own; -d~/t1, which it does not expand.
        {"-d empty",
         {"-d", "-nc"},
         "-d is given without a directory. Program aborts.",
         "-d takes the directory in the same word (-dDIR); without -d the run converts the "
         "current directory."},
        {"-d and the directory in the next word",
         {"-d", "/home/user/t1"},
         "-d is given without a directory. Program aborts.",
         "-d takes the directory in the same word: -d/home/user/t1, not -d /home/user/t1."},
        {"~ behind -d",
         {"-d~/t1"},
         "The directory ~/t1 can not be entered (No such file or directory). Program aborts.",
         "The shell expands ~ only at the start of a word, not behind -d: write -d$HOME/t1."},
    };
    for (const fatal_case& c : cases) {
        SCOPED_TRACE(c.name);
        news_dir dir;
        e2e::pty_session s(rnbatch(c.args), in(dir));
        ASSERT_TRUE(s.wait_for("Press any key")) << s.screen();
        s.send("x");
        EXPECT_EQ(s.finish(), 1);
        EXPECT_EQ(s.text(), banner + c.message + "\n" + (c.advice.empty() ? "" : c.advice + "\n") +
                                "Press any key\n");
        dir.expect_untouched();
    }
}

TEST(Dialogue, QuestionShowsTheMaskAndTheFullDirectory) {
    E2E_NEEDS_TERMINAL();
    news_dir dir;
    std::string here = real_path(dir.path);
    ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(dir.file("sub/inner").c_str(), 0755), 0);
    const struct {
        std::vector<std::string> args;
        std::string mask, directory;
    } cases[] = {
        {{}, "*.*", here},
        {{"-s*.txt"}, "*.txt", here},
        {{"-s"}, "*.*", here},
        {{"-sa*", "-sb*"}, "b*", here},
        {{"-d."}, "*.*", here},
        {{"-dsub"}, "*.*", here + "/sub"},
        {{"-dsub", "-dinner"}, "*.*", here + "/sub/inner"},
        {{"-d" + here + "/sub/inner", "-d.."}, "*.*", here + "/sub"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        e2e::pty_session s(rnbatch(c.args), in(dir));
        ASSERT_TRUE(s.wait_for("(y/n) ")) << s.screen();
        s.send("n\r");
        EXPECT_EQ(s.finish(), 0);
        EXPECT_EQ(s.text(), banner + question(c.mask, c.directory) + "n\n");
    }
}

TEST(Dialogue, AnswersThatBeginWithYGoOn) {
    E2E_NEEDS_TERMINAL();
    for (std::string answer : {"y", "Y", "yes"}) {
        SCOPED_TRACE(answer);
        news_dir dir;
        e2e::pty_session s(rnbatch({}), in(dir));
        ASSERT_TRUE(s.wait_for("(y/n) ")) << s.screen();
        s.send(answer + "\r");
        EXPECT_TRUE(s.wait_for(went_on)) << s.screen();
        EXPECT_EQ(s.finish(), 0);
        // A search, not a full comparison, because the output of the conversion follows. It still
        // proves that nothing stands between the echoed answer and the first step.
        EXPECT_NE(s.text().find(question("*.*", real_path(dir.path)) + answer + "\n" + went_on),
                  std::string::npos)
            << s.screen();
    }
}

TEST(Dialogue, OtherAnswersEndQuietly) {
    E2E_NEEDS_TERMINAL();
    // Only the very first character counts, so " y" and "-y" end the run just as Enter alone does.
    for (std::string answer : {"n", "", " y", "N", "x", "-y"}) {
        SCOPED_TRACE(answer);
        news_dir dir;
        e2e::pty_session s(rnbatch({}), in(dir));
        ASSERT_TRUE(s.wait_for("(y/n) ")) << s.screen();
        s.send(answer + "\r");
        EXPECT_EQ(s.finish(), 0);
        EXPECT_EQ(s.text(), banner + question("*.*", real_path(dir.path)) + answer + "\n");
        dir.expect_untouched();
    }
}

// Ctrl-C shows as ^C, as the terminal echoes it; a signal sent from elsewhere
// says what ended the run. The exit code is 128 and the signal's number.
TEST(Dialogue, ASignalAtTheQuestionIsShownAsWhatEndedTheRun) {
    E2E_NEEDS_TERMINAL();
    const struct {
        int sig;
        std::string shown;
    } cases[] = {
        {SIGINT, "^C"},
        {SIGTERM, "The run was ended by SIGTERM."},
        {SIGHUP, "The run was ended by SIGHUP."},
        {SIGQUIT, "The run was ended by SIGQUIT."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        news_dir dir;
        // The signal comes while the seam holds the program right before its
        // wait for the first key, whatever the machine's load.
        e2e::temp_dir aside;
        std::string fifo = aside.file("pause");
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        e2e::options opts = in(dir);
        opts.env["RNBATCH_SEAM_PAUSE"] = "key:1:" + fifo;
        e2e::pty_session s({e2e::rnbatch_seam_binary()}, opts);
        ASSERT_TRUE(s.wait_for("(y/n) ")) << s.screen();
        int w = e2e::open_when_paused(fifo, s.pid);
        ASSERT_GE(w, 0) << s.screen();
        ::kill(s.pid, c.sig);
        ::close(w);
        EXPECT_EQ(s.finish(), 128 + c.sig);
        EXPECT_EQ(s.text(), banner + question("*.*", real_path(dir.path)) + c.shown + "\n");
        dir.expect_untouched();
    }
}

TEST(Dialogue, FiveParametersAreAccepted) {
    E2E_NEEDS_TERMINAL();
    news_dir dir;
    e2e::pty_session s(rnbatch({"-s", "-s", "-d.", "-s*.txt", "-nc"}), in(dir));
    EXPECT_EQ(s.finish(), 0) << s.screen();
    EXPECT_EQ(s.text().rfind(banner + went_on, 0), 0u) << s.screen();
}

TEST(DialogueWithoutTerminal, QuestionReadsOneLineOfStandardInput) {
    const struct {
        std::string input, echo;
        bool goes_on;
    } cases[] = {
        {"y\n", "y", true},     {"yes please\nn\n", "yes please", true},
        {"n\ny\n", "n", false}, {"\ny\n", "", false},
        {"y", "y", true},  // a last line without its line end
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.input));
        news_dir dir;
        e2e::result r = e2e::run_without_terminal(rnbatch({}), in(dir), c.input);
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        // Lines end in LF alone in a pipe; the question and its echo go to
        // standard error, the rest of the run to standard output.
        EXPECT_EQ(r.err, question("*.*", real_path(dir.path)) + c.echo + "\n");
        if (c.goes_on) {
            EXPECT_EQ(r.out.rfind(banner + went_on + "\n", 0), 0u) << r.out;
        } else {
            EXPECT_EQ(r.out, banner);
            dir.expect_untouched();
        }
    }
}

// Input that ends before the question is answered (cron without -nc) is no
// answer: the run says why on standard error and ends with 1, changing
// nothing.
TEST(DialogueWithoutTerminal, InputThatEndsUnansweredStopsTheRun) {
    news_dir dir;
    e2e::result r = e2e::run_without_terminal(rnbatch({}), in(dir), "");
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_EQ(r.out, banner);
    EXPECT_EQ(
        r.err,
        question("*.*", real_path(dir.path)) +
            "\nThe question got no answer: standard input ended. With -nc the run goes without "
            "the question. Program aborts.\nPress any key\n");
    dir.expect_untouched();
}

// Without a keyboard "Press any key" waits for nothing, even on an input that
// never ends (a FIFO the program holds open itself), and ends its line; the
// stop goes to standard error.
TEST(DialogueWithoutTerminal, PressAnyKeyWaitsForNothing) {
    news_dir dir;
    e2e::temp_dir aside;
    const std::string fifo = aside.file("input");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    e2e::result r = e2e::run_without_terminal(
        {"/bin/sh", "-c", "exec \"$0\" -X <>'" + fifo + "'", e2e::rnbatch_binary()}, in(dir), "",
        std::chrono::seconds(10));
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_EQ(r.out, banner);
    EXPECT_EQ(r.err, unrecognized("-X") + "\nPress any key\n");
    dir.expect_untouched();
}

TEST(DialogueWithoutTerminal, ClosedStandardStreamsAreNotTakenByTheRunsFiles) {
    e2e::temp_dir dir;
    // After the "Saved" line, the message has 76 bytes when its 8 line ends are counted as LF
    // alone, which is the count expected in the "#! rnews 76" line below. Counted with CR LF it
    // would be 84.
    const std::string news =
        "Saved\r\nPath: a!b\r\nFrom: x\r\nNewsgroups: l.t\r\nSubject: s\r\n"
        "Message-ID: m1\r\nDate: d\r\n\r\nHello.\r\n";
    dir.write("news.txt", news);
    // The shell closes descriptors 0 to 2 and then becomes rnbatch, whose path arrives as $0. A
    // newly opened file gets the lowest free descriptor, so without a guard a log or batch could
    // become standard output and receive the screen messages. The search for "Processing" in every
    // file looks for that.
    e2e::result r = e2e::run_without_terminal(
        {"/bin/sh", "-c", "exec \"$0\" -nc <&- >&- 2>&-", e2e::rnbatch_binary()}, in(dir));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"crapfile.nbx", "cutlines.nbx", "news.txt"}));
    for (const std::string& name : dir.list()) {
        SCOPED_TRACE(name);
        EXPECT_EQ(dir.read(name).find("Processing"), std::string::npos) << dir.read(name);
    }
    EXPECT_EQ(dir.read("news.txt").rfind("#! rnews 76\nPath: a!b\n", 0), 0u)
        << dir.read("news.txt");
}

}  // namespace
