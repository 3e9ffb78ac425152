// --help and --version of rnbatch and FLIP.EXE: as the one and only parameter
// they answer on standard output and end with 0, before any banner and
// without a key; anywhere else they stay what they were.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/harness.h"

namespace {

using e2e::in;
using e2e::rnbatch;

const std::string note = "just a note\n";

// The programs and what each must name in its usage.
struct program {
    const char* name;
    std::string binary;
    std::string usage_start;
    std::vector<std::string> names;
};

std::vector<program> programs() {
    return {
        {"rnbatch",
         e2e::rnbatch_binary(),
         "Usage: rnbatch ",
         {"-sMASK", "-dDIR", "-aFILE", "-nl[FILE]", "-nc", "--help", "--version", "Exit status",
          " 0 ", " 1 ", "130", "man rnbatch"}},
        {"FLIP.EXE",
         e2e::flip_binary(),
         "usage: FLIP.EXE ",
         {"-m", "-u", "MASK", "--help", "--version", "Exit status", " 0 ", " 1 ", " 2 ",
          "man FLIP.EXE"}},
    };
}

TEST(LongOptions, HelpAndVersionAnswerOnStandardOutput) {
    for (const program& p : programs()) {
        SCOPED_TRACE(p.name);
        e2e::temp_dir dir;
        dir.write("note.txt", note);
        e2e::result help = e2e::run_without_terminal({p.binary, "--help"}, in(dir));
        EXPECT_EQ(help.exit_code, 0) << help.err;
        EXPECT_EQ(help.out.rfind(p.usage_start, 0), 0u) << help.out;
        for (const std::string& name : p.names)
            EXPECT_NE(help.out.find(name), std::string::npos) << name << "\n" << help.out;
        EXPECT_EQ(help.err, "");
        // -h is --help for rnbatch.
        if (p.binary == e2e::rnbatch_binary()) {
            e2e::result h = e2e::run_without_terminal({p.binary, "-h"}, in(dir));
            EXPECT_EQ(h.exit_code, 0) << h.err;
            EXPECT_EQ(h.out, help.out);
        }

        e2e::result version = e2e::run_without_terminal({p.binary, "--version"}, in(dir));
        EXPECT_EQ(version.exit_code, 0) << version.err;
        EXPECT_EQ(version.out, std::string(p.name) + " " RNBATCH_VERSION "\n");
        EXPECT_EQ(version.err, "");

        EXPECT_EQ(dir.list(), std::vector<std::string>{"note.txt"});
        EXPECT_EQ(dir.read("note.txt"), note);
    }
}

// On a terminal: only the answer is shown, and no key is waited for.
TEST(LongOptions, OnATerminalNoBannerAndNoKey) {
    E2E_NEEDS_TERMINAL();
    for (const program& p : programs()) {
        for (const char* option : {"--help", "--version"}) {
            SCOPED_TRACE(std::string(p.name) + " " + option);
            e2e::temp_dir dir;
            e2e::result plain = e2e::run_without_terminal({p.binary, option}, in(dir));
            e2e::pty_session s({p.binary, option}, in(dir));
            EXPECT_EQ(s.finish(), 0) << s.screen();
            EXPECT_EQ(s.text(), plain.out);
            EXPECT_TRUE(dir.list().empty());
        }
    }
}

TEST(LongOptions, AnswerThatCannotBeWrittenEndsWithOne) {
    for (const program& p : programs()) {
        SCOPED_TRACE(p.name);
        e2e::temp_dir dir;
        e2e::result r = e2e::run_without_terminal(
            {"/bin/sh", "-c", "exec \"$0\" --help >/dev/full", p.binary}, in(dir));
        EXPECT_EQ(r.exit_code, 1);
    }
}

// Any other long form, and a long form (or -h) beside other parameters, are
// unrecognized parameters of rnbatch, as before.
TEST(LongOptions, OnlyAsTheOneParameterForRnbatch) {
    E2E_NEEDS_TERMINAL();
    const std::vector<std::vector<std::string>> cases = {
        {"-h", "-nc"},        {"--foo"},  {"-nc", "--help"}, {"--help", "-nc"},
        {"--version --help"}, {"--Help"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        e2e::temp_dir dir;
        dir.write("note.txt", note);
        e2e::pty_session s(rnbatch(args), in(dir));
        ASSERT_TRUE(s.wait_for("Press any key")) << s.screen();
        s.send("x");
        EXPECT_EQ(s.finish(), 1);
        const std::string& unknown = args[0] == "-nc" ? args[1] : args[0];
        EXPECT_EQ(s.text(),
                  "\nThe program can be terminated by Ctrl-Break.\n\n"
                  "Unrecognized parameter \"" +
                      unknown +
                      "\"; rnbatch --help lists the options. Program aborts.\nPress any key\n");
        EXPECT_EQ(dir.list(), std::vector<std::string>{"note.txt"});
    }
}

// For FLIP.EXE they are command lines it does not understand, as before.
TEST(LongOptions, OnlyAsTheOneParameterForFlip) {
    const std::vector<std::vector<std::string>> cases = {
        {"-h"}, {"--foo"}, {"--help", "*.txt"}, {"--version", "--help"}};
    for (const auto& args : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        e2e::temp_dir dir;
        dir.write("note.txt", note);
        e2e::result r = e2e::run_without_terminal(e2e::command(e2e::flip_binary(), args), in(dir));
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("usage: FLIP.EXE ", 0), 0u) << r.err;
        EXPECT_EQ(dir.read("note.txt"), note);
    }
}

}  // namespace
