// The console on a terminal: the line editor behind the question, keys and
// Ctrl-Break at "Press any key", and the terminal's mode during and after a
// run.
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/harness.h"

namespace {

using e2e::in;
using e2e::real_path;
using e2e::rnbatch;

// Runs rnbatch on a pseudo-terminal, types keys or sends signals, and judges the text shown, the
// exit code, the files left and the terminal's settings. The expected screens are put together
// from the constants below: the banner, then the question or the complaint, then the echo of the
// keys. Keys are typed only after the text that asks for them has appeared, and a run's whole text
// is compared only after finish() has given its exit code.
const std::string banner = "\nThe program can be terminated by Ctrl-Break.\n\n";
const std::string unrecognized =
    "Unrecognized parameter \"-X\"; rnbatch --help lists the options. Program aborts.";
const std::string prompt = "will be converted into rnews-batches. Is this okay ? (y/n) ";
const std::string went_on = "Temporary insertion of <Carriage Return>s at newline in all file(s).";
const std::string note = "just a note\r\n";

// The program shows the resolved directory, so the path of the temporary directory goes through
// real_path before the comparison.
std::string question(const e2e::temp_dir& dir) {
    return "The file(s) *.* in directory " + real_path(dir.path) + "\n" + prompt;
}

// One known file and nothing else, so that a run that must leave no trace can be checked by
// listing the directory.
struct news_dir : e2e::temp_dir {
    news_dir() { write("note.txt", note); }
};

std::string times(int n, const std::string& s) {
    std::string r;
    for (int i = 0; i < n; ++i) r += s;
    return r;
}

// What the editor prints to wipe one character: a step back, a blank over it, and a step back
// again.
const std::string erase = "\b \b";

// Keys typed in steps, each with what it shows. The next step is typed only
// once the screen shows the previous one: a lone Esc is told from a key's
// escape sequence by a short pause.
struct editor_case {
    const char* name;
    // Each second string is only what its own step adds to the screen; the test joins them up. The
    // first one must not be empty, since the test looks at the last character shown.
    std::vector<std::pair<std::string, std::string>> steps;
    // Whether the finished answer lets the conversion start; a refusal ends the run with code 0 as
    // well.
    bool goes_on;
};

TEST(LineEditor, EditsTheAnswer) {
    E2E_NEEDS_TERMINAL();
    // The length 2 keeps the NUL, at which a plain literal would end. The "e" behind it is the
    // middle letter of the "yes" typed around these codes. Codes with a meaning of their own, such
    // as Ctrl-C, Ctrl-D or Esc, are not in the list.
    const std::string ignored_controls =
        std::string("\0e", 2) +
        "\x02\x05\x07\x09\x0a\x0b\x0c\x0e\x0f\x10\x11\x12\x14\x15\x16"
        "\x17\x18\x19\x1a\x1d\x1e\x1f";
    // Ctrl-D brings back one character of the text that stood in the line before, Ctrl-F the rest
    // of it from the present position. After "yes" and two backspaces "y" is left, Ctrl-F shows
    // "es", and the answer is "yes". Newer typing replaces the older text place by place: "nbc"
    // cut to "n", then "x" typed and erased, gives "nxc" on Ctrl-F. In the last case 130
    // characters are typed and 126 shown; 126 backspaces empty the line again.
    const editor_case cases[] = {
        {"backspace", {{"n\x7f", "n" + erase}, {"y\r", "y\n"}}, true},
        {"ctrl-h", {{"n\b", "n" + erase}, {"y\r", "y\n"}}, true},
        {"ctrl-s", {{"n\x13", "n" + erase}, {"y\r", "y\n"}}, true},
        {"backspace on an empty line", {{"\x7f\x7fy\r", "y\n"}}, true},
        {"esc", {{"nnn\x1b", "nnn" + times(3, erase)}, {"y\r", "y\n"}}, true},
        {"ctrl-a", {{"nnn\x01", "nnn" + times(3, erase)}, {"y\r", "y\n"}}, true},
        {"ctrl-d", {{"y\x7f", "y" + erase}, {"\x04\r", "y\n"}}, true},
        {"ctrl-d where the line never was", {{"\x04y\r", "y\n"}}, true},
        {"ctrl-d takes one position",
         {{"ny\x01", "ny" + times(2, erase)}, {"\x04\r", "n\n"}},
         false},
        {"ctrl-f", {{"yes\x01", "yes" + times(3, erase)}, {"\x06\r", "yes\n"}}, true},
        {"ctrl-f after a part",
         {{"yes\x7f\x7f", "yes" + times(2, erase)}, {"\x06\r", "es\n"}},
         true},
        {"ctrl-f takes what stood last",
         {{"nbc\x7f\x7f", "nbc" + times(2, erase)}, {"x\x7f", "x" + erase}, {"\x06\r", "xc\n"}},
         false},
        {"cursor and function keys",
         {{"\x1b[A\x1b[B\x1b[C\x1b[D\x1b[H\x1b[F\x1bOP\x1bOS\x1b[15~\x1b[21~\x1b[2~\x1b[3~"
           "\x1b[Z\x1b[[Ay\r",
           "y\n"}},
         true},
        {"other control codes", {{"y" + ignored_controls + "s\xe9\r", "yes\xe9\n"}}, true},
        {"126 characters at most",
         {{"n" + std::string(129, 'x'), "n" + std::string(125, 'x')},
          {times(126, "\x7f"), times(126, erase)},
          {"y\r", "y\n"}},
         true},
    };
    for (const editor_case& c : cases) {
        SCOPED_TRACE(c.name);
        news_dir dir;
        e2e::pty_session s(rnbatch({}), in(dir));
        ASSERT_TRUE(s.wait_for(prompt)) << s.screen();
        std::string shown;
        for (const auto& [keys, echo] : c.steps) {
            s.send(keys);
            shown += echo;
            // An echo that ends in a newline closes the answer, and the checks after the loop
            // cover it. Before that, the whole screen so far is awaited, not just the new part.
            if (shown.back() != '\n') {
                ASSERT_TRUE(s.wait_for(prompt + shown)) << s.screen();
            }
        }
        if (c.goes_on) {
            EXPECT_TRUE(s.wait_for(went_on)) << s.screen();
        }
        EXPECT_EQ(s.finish(), 0);
        std::string text = s.text();
        std::string asked = banner + question(dir) + shown;
        if (c.goes_on) {
            // Only the beginning is compared, as the conversion prints more after this line; a
            // refused run must match to its last character.
            EXPECT_EQ(text.rfind(asked + went_on, 0), 0u) << testing::PrintToString(text);
        } else {
            EXPECT_EQ(text, asked);
            // A refused run leaves no work file or log behind.
            EXPECT_EQ(dir.list(), std::vector<std::string>{"note.txt"});
        }
    }
}

TEST(PressAnyKey, AnyKeyEndsTheRunWithCode1) {
    E2E_NEEDS_TERMINAL();
    // A key that sends several bytes counts as one key. The NUL needs the constructor with a
    // count, because a literal would give an empty string.
    for (std::string key :
         std::vector<std::string>{"\r", " ", "\x1b", "\x1bOP", "\x1b[A", "\x1b[21~", "\x1a",
                                  std::string(1, '\0'), "\x7f"}) {
        SCOPED_TRACE(testing::PrintToString(key));
        news_dir dir;
        e2e::pty_session s(rnbatch({"-X"}), in(dir));
        ASSERT_TRUE(s.wait_for("Press any key")) << s.screen();
        s.send(key);
        EXPECT_EQ(s.finish(), 1);
        // The key itself is not echoed: only the end of the line follows the request.
        EXPECT_EQ(s.text(), banner + unrecognized + "\nPress any key\n");
    }
}

// A file name may hold any byte but the slash: the control characters in it
// (an escape sequence that would colour the terminal red, a ^A, a bell) are
// shown as \ooo, by rnbatch and by FLIP.EXE alike, and never reach the
// terminal.
TEST(Names, ControlCharactersAreShownEscaped) {
    E2E_NEEDS_TERMINAL();
    news_dir dir;
    const std::string news_name = "c\x01\x1b[31mred.txt";
    const std::string binary_name = "b\x1b]0;title\x07.bin";
    dir.write(news_name, "no news here\n");
    // The NUL inside makes this a binary file for FLIP.EXE, whose message then shows the name a
    // second way; the length 4 keeps the bytes after it.
    dir.write(binary_name, std::string("a\0b\n", 4));
    e2e::pty_session s(rnbatch({"-nc"}), in(dir));
    EXPECT_EQ(s.finish(), 0) << s.screen();
    std::string screen = s.text();
    EXPECT_NE(screen.find("Processing c\\001\\033[31mred.txt. "), std::string::npos) << screen;
    EXPECT_NE(screen.find("Processing b\\033]0;title\\007.bin. "), std::string::npos) << screen;
    EXPECT_NE(screen.find("FLIP.EXE: b\\033]0;title\\007.bin: binary file"), std::string::npos)
        << screen;
    // Looks through the whole screen, so the run may not print such a byte anywhere, not just in
    // the names.
    for (char c : {'\x01', '\x07', '\x1b'})
        EXPECT_EQ(screen.find(c), std::string::npos) << testing::PrintToString(screen);
}

struct break_case {
    const char* name;
    std::vector<std::string> args;
    std::string wait, typed;  // the text to wait for, then keys typed before the break
    bool by_signal;           // kill -INT rather than typing Ctrl-C
    std::string shown;        // after the banner
};

// 130 is 128 + SIGINT. Typed or sent as a signal, the break must look the same on the screen: "^C"
// and a new line after whatever stood there.
TEST(CtrlBreak, EndsTheRunWithCode130) {
    E2E_NEEDS_TERMINAL();
    news_dir dir;
    const std::string q = question(dir);
    // Ends without a newline, because the "^C" comes on the same line.
    const std::string stop = unrecognized + "\nPress any key";
    const break_case cases[] = {
        {"ctrl-c at the question", {}, prompt, "", false, q + "^C\n"},
        {"signal at the question", {}, prompt, "", true, q + "^C\n"},
        {"ctrl-c after typing", {}, prompt, "yes", false, q + "yes^C\n"},
        {"signal after typing", {}, prompt, "yes", true, q + "yes^C\n"},
        {"ctrl-c at press any key", {"-X"}, "Press any key", "", false, stop + "^C\n"},
        {"signal at press any key", {"-X"}, "Press any key", "", true, stop + "^C\n"},
    };
    for (const break_case& c : cases) {
        SCOPED_TRACE(c.name);
        // The signal comes while the program is about to wait for the key
        // after those typed: the seam holds it there until the signal is
        // sent, whatever the machine's load.
        e2e::temp_dir aside;
        // Kept in a directory of its own, so that the run does not meet the FIFO among its files
        // and the listing at the end still shows note.txt alone.
        std::string fifo = aside.file("pause");
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        e2e::options opts = in(dir);
        std::vector<std::string> argv = rnbatch(c.args);
        if (c.by_signal) {
            argv[0] = e2e::rnbatch_seam_binary();
            // Keys are counted from 1: after "yes" the pause comes before key 4, with nothing
            // typed before key 1.
            opts.env["RNBATCH_SEAM_PAUSE"] =
                "key:" + std::to_string(c.typed.size() + 1) + ":" + fifo;
        }
        e2e::pty_session s(argv, opts);
        ASSERT_TRUE(s.wait_for(c.wait)) << s.screen();
        if (!c.typed.empty()) {
            s.send(c.typed);
            ASSERT_TRUE(s.wait_for(c.wait + c.typed)) << s.screen();
        }
        if (c.by_signal) {
            int w = e2e::open_when_paused(fifo, s.pid);
            ASSERT_GE(w, 0) << s.screen();
            // The signal must go out before the byte is written, since the byte lets the program
            // go on to its wait for the key.
            s.interrupt();
            EXPECT_EQ(::write(w, "x", 1), 1);
            ::close(w);
        } else {
            // The terminal turns this byte into SIGINT, as ISIG stays on in key mode.
            s.send("\x03");
        }
        EXPECT_EQ(s.finish(), 130);
        EXPECT_EQ(s.text(), banner + c.shown);
        EXPECT_EQ(dir.list(), std::vector<std::string>{"note.txt"});
    }
}

TEST(CtrlBreak, StaysIgnoredWhenTheRunStartsWithItIgnored) {
    E2E_NEEDS_TERMINAL();
    // As nohup or a shell without job control start a background job.
    news_dir dir;
    // Ignored signals stay ignored across exec, and exec keeps the process id, so s.pid is rnbatch
    // itself. The binary's path is the shell's $0.
    e2e::pty_session s({"/bin/sh", "-c", "trap '' INT HUP; exec \"$0\"", e2e::rnbatch_binary()},
                       in(dir));
    ASSERT_TRUE(s.wait_for(prompt)) << s.screen();
    s.interrupt();
    s.send("\x03");
    ::kill(s.pid, SIGHUP);
    // The answer must still be read after all three signals, and no "^C" may show in the text.
    s.send("n\r");
    EXPECT_EQ(s.finish(), 0);
    EXPECT_EQ(s.text(), banner + question(dir) + "n\n");
}

// On Linux the master side reports the settings of the terminal itself, so they can be read even
// after the program has ended.
struct termios mode_of(const e2e::pty_session& s) {
    struct termios t = {};
    EXPECT_EQ(::tcgetattr(s.master, &t), 0);
    return t;
}

void expect_normal_mode(const struct termios& t) {
    EXPECT_TRUE(t.c_lflag & ICANON);
    EXPECT_TRUE(t.c_lflag & ECHO);
    EXPECT_TRUE(t.c_lflag & ISIG);
    EXPECT_TRUE(t.c_iflag & ICRNL);
    // Octal 032 is Ctrl-Z, the usual suspend key, which key mode switches off.
    EXPECT_EQ(t.c_cc[VSUSP], 032);
}

TEST(TerminalMode, KeyModeWhileAsking) {
    E2E_NEEDS_TERMINAL();
    news_dir dir;
    e2e::pty_session s(rnbatch({}), in(dir));
    ASSERT_TRUE(s.wait_for(prompt)) << s.screen();
    struct termios t = mode_of(s);
    EXPECT_FALSE(t.c_lflag & ICANON);
    EXPECT_FALSE(t.c_lflag & ECHO);
    EXPECT_TRUE(t.c_lflag & ISIG);  // Ctrl-C stays the break key
    // Enter then arrives as CR, which is why the tests type "\r".
    EXPECT_FALSE(t.c_iflag & ICRNL);
    // Ctrl-Z reaches the program as an ordinary key instead of suspending it.
    EXPECT_EQ(t.c_cc[VSUSP], _POSIX_VDISABLE);
    s.send("n\r");
    EXPECT_EQ(s.finish(), 0);
}

struct way_out {
    const char* name;
    std::vector<std::string> args;
    std::string wait;
    std::string keys;  // typed, unless a signal is sent
    // 0 means that the keys are typed instead.
    int signal;
    // Negative when the program is killed by the signal rather than exiting with a code.
    int exit_code;
};

TEST(TerminalMode, RestoredOnEveryWayOut) {
    E2E_NEEDS_TERMINAL();
    // The limit is inherited by the programs started from here.
    struct rlimit no_core = {0, 0};  // the crash below leaves no core file
    ::setrlimit(RLIMIT_CORE, &no_core);
    const way_out cases[] = {
        {"declined", {}, prompt, "n\r", 0, 0},
        {"agreed", {}, prompt, "y\r", 0, 0},
        {"without question", {"-nc"}, "", "", 0, 0},
        {"ctrl-c at the question", {}, prompt, "\x03", 0, 130},
        {"key at press any key", {"-X"}, "Press any key", "x", 0, 1},
        {"ctrl-c at press any key", {"-X"}, "Press any key", "\x03", 0, 130},
        {"sigterm", {}, prompt, "", SIGTERM, 128 + SIGTERM},
        {"sighup", {}, prompt, "", SIGHUP, 128 + SIGHUP},
        {"sigquit", {}, prompt, "", SIGQUIT, 128 + SIGQUIT},
        {"crash", {"-X"}, "Press any key", "", SIGSEGV, -SIGSEGV},
    };
    for (const way_out& c : cases) {
        SCOPED_TRACE(c.name);
        news_dir dir;
        e2e::pty_session s(rnbatch(c.args), in(dir));
        // The wait makes sure that key mode is on before the run is ended; otherwise a normal mode
        // afterwards would prove nothing.
        if (!c.wait.empty()) {
            ASSERT_TRUE(s.wait_for(c.wait)) << s.screen();
        }
        if (c.signal)
            ::kill(s.pid, c.signal);
        else
            s.send(c.keys);
        EXPECT_EQ(s.finish(), c.exit_code) << s.screen();
        expect_normal_mode(mode_of(s));
    }
}

}  // namespace
