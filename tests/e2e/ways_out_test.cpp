// Every way out of a run after FLIP.EXE -mb leaves the directory whole: a
// fatal stop in the file loop, Ctrl-C in the loop and while FLIP.EXE runs,
// SIGTERM, SIGHUP and SIGQUIT during a rewrite, a console pipe closed under the run.
// The directory holds a news file, a note with CR LF line ends, a shell script
// and an old batch; after each way out every file is as it was or a complete
// batch, the script still runs, and temp.fil is gone.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "e2e/samples.h"

namespace {

const std::string note = "Minutes of the meeting\r\nNothing was decided.\r\n";
const std::string script = "#!/bin/sh\necho script-ran\n";
// An old batch whose count does not fit (it was cut by hand): with -nl its
// message is found by its marker line, and its header lacks a Newsgroups line.
const std::string old_batch = "#! rnews 99\nPath: x!y\nSubject: kept\n\nold.\n";

struct fixture {
    e2e::temp_dir dir, aside;
    fixture() {
        dir.write("a-news.txt", e2e::worked_example);
        dir.write("b-note.txt", note);
        dir.write("c-run.sh", script, 0755);
        dir.write("d-old.bat", old_batch);
    }

    // Every file as it was, the news file as it was or the batch.
    void expect_whole(bool news_converted) const {
        EXPECT_EQ(dir.read("a-news.txt"), news_converted ? e2e::worked_batch : e2e::worked_example);
        EXPECT_EQ(dir.read("b-note.txt"), note);
        EXPECT_EQ(dir.read("c-run.sh"), script);
        EXPECT_EQ(dir.read("d-old.bat"), old_batch);
        EXPECT_FALSE(dir.exists("temp.fil"));
        std::string ran = "cd '" + dir.path + "' && ./c-run.sh > '" + aside.file("ran") + "'";
        EXPECT_EQ(std::system(ran.c_str()), 0);
        EXPECT_EQ(aside.read("ran"), "script-ran\n");
    }
};

// rnbatch-seam -nc (and `args`) in its own session, without a terminal, its
// console a pipe. It waits right after its `pause_at`-th open for reading
// until `at_pause` (given its pid and the console's read end, which it may
// close, then setting it to -1) has run.
struct outcome {
    int exit_code = -1;
    std::string console;
};

outcome run_paused(const fixture& f, const std::vector<std::string>& args, int pause_at,
                   const std::function<void(pid_t, int&)>& at_pause,
                   const std::string& path = e2e::flip_directory()) {
    std::string fifo = f.aside.file("pause");
    ::unlink(fifo.c_str());
    if (pause_at > 0 && ::mkfifo(fifo.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
    e2e::options opts = e2e::in(f.dir);
    opts.env["PATH"] = path + ":" + e2e::system_tools();
    if (pause_at > 0) opts.env["RNBATCH_SEAM_PAUSE"] = std::to_string(pause_at) + ":" + fifo;
    std::vector<std::string> argv = {e2e::rnbatch_seam_binary(), "-nc"};
    argv.insert(argv.end(), args.begin(), args.end());
    e2e::spawn_setup setup;
    setup.default_signals = {SIGINT, SIGPIPE, SIGTERM, SIGHUP, SIGQUIT};
    int read_end;
    pid_t pid = e2e::spawn_with_console(argv, opts, setup, read_end);
    outcome o;
    if (pause_at > 0) {
        // Opens once the program waits; then it is at the pause.
        int w = ::open(fifo.c_str(), O_WRONLY);
        at_pause(pid, read_end);
        if (w >= 0 && ::write(w, "x", 1) != 1) ADD_FAILURE() << "the pause was not released";
        if (w >= 0) ::close(w);
    } else {
        at_pause(pid, read_end);
    }
    e2e::result r = e2e::collect(pid, read_end, -1);
    o.console = e2e::lf_only(r.out);
    o.exit_code = r.exit_code;
    return o;
}

void nothing(pid_t, int&) {}

// The line that ends a run stopped before it did anything to a file.
const std::string nothing_done =
    "Converted 0 file(s) holding 0 message(s); 0 rnews-batch(es) already, 0 without news, 0 "
    "binary, 0 left alone because of a fault. No lines went to a log.\n";

// The names of the files the process holds open.
std::vector<std::string> open_files(pid_t pid) {
    std::vector<std::string> names;
    std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    if (DIR* d = ::opendir(fds.c_str())) {
        while (dirent* e = ::readdir(d)) {
            char target[4096] = {};
            std::string link = fds + "/" + e->d_name;
            if (::readlink(link.c_str(), target, sizeof target - 1) <= 0) continue;
            std::string t = target;
            names.push_back(t.substr(t.rfind('/') + 1));
        }
        ::closedir(d);
    }
    return names;
}

bool holds(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The first pause (the N-th open for reading) at which the run holds open
// what `wanted` looks for.
int pause_where(const std::function<bool(const std::vector<std::string>&)>& wanted) {
    for (int n = 1; n < 20; ++n) {
        fixture f;
        bool found = false;
        run_paused(f, {}, n, [&](pid_t pid, int&) { found = wanted(open_files(pid)); });
        if (found) return n;
    }
    return 0;
}

bool in_first_pass(const std::vector<std::string>& open) {
    return holds(open, "a-news.txt");
}

// The work file open to be copied back, the news file closed and about to be
// emptied.
bool before_rewrite(const std::vector<std::string>& open) {
    return holds(open, "temp.fil") && holds(open, "crapfile.nbx") && !holds(open, "a-news.txt");
}

TEST(WaysOut, CleanRunConvertsAndLeavesTheRestAlone) {
    fixture f;
    outcome o = run_paused(f, {}, 0, nothing);
    EXPECT_EQ(o.exit_code, 0) << o.console;
    f.expect_whole(true);
}

TEST(WaysOut, FatalStopInTheLoop) {
    fixture f;
    outcome o = run_paused(f, {"-nl"}, 0, nothing);
    EXPECT_EQ(o.exit_code, 1) << o.console;
    EXPECT_TRUE(o.console.ends_with(
        "Newsgroups:-line not found in message-header in d-old.bat. Program aborts.\n"
        "Converted 1 file(s) holding 2 message(s); 0 rnews-batch(es) already, 2 without news, "
        "0 binary, 0 left alone because of a fault. Lines went to crapfile.nbx.\n"
        "Press any key\n"))
        << o.console;
    f.expect_whole(true);
    EXPECT_FALSE(f.dir.exists("newgroup.nbx"));
}

// A signal while the run works on the news file: acted on at the next console
// output, after the file is whole again.
struct signal_case {
    const char* what;
    int sig;
    bool in_rewrite;  // else right after the news file was opened
    int exit_code;
    const char* shown;  // what the console says ended the run
};

TEST(WaysOut, SignalsInTheLoopAndDuringARewrite) {
    const signal_case cases[] = {
        {"ctrl-c in the loop", SIGINT, false, 130, "^C"},
        {"sigterm during the rewrite", SIGTERM, true, 128 + SIGTERM,
         "The run was ended by SIGTERM."},
        {"sighup during the rewrite", SIGHUP, true, 128 + SIGHUP, "The run was ended by SIGHUP."},
        {"sigquit during the rewrite", SIGQUIT, true, 128 + SIGQUIT,
         "The run was ended by SIGQUIT."},
    };
    const int in_loop = pause_where(in_first_pass);
    const int in_rewrite = pause_where(before_rewrite);
    ASSERT_GT(in_loop, 0);
    ASSERT_GT(in_rewrite, in_loop);
    for (const signal_case& c : cases) {
        SCOPED_TRACE(c.what);
        fixture f;
        std::string at_pause;
        outcome o = run_paused(f, {}, c.in_rewrite ? in_rewrite : in_loop, [&](pid_t pid, int&) {
            at_pause = f.dir.read("a-news.txt");
            ::kill(pid, c.sig);
        });
        EXPECT_EQ(o.exit_code, c.exit_code) << o.console;
        // The worked example's Message-IDs are named on the file's line, and
        // the signal is acted on at the first line that names one.
        const std::string notes = e2e::worked_notes("a-news.txt");
        EXPECT_TRUE(o.console.ends_with(
            "Processing a-news.txt. " + notes.substr(0, notes.find('\n') + 1) +
            std::string(c.shown) +
            "\nConverted 1 file(s) holding 2 message(s); 0 "
            "rnews-batch(es) already, 0 without news, 0 binary, 0 left alone because of a fault. "
            "Lines went to crapfile.nbx.\n"))
            << o.console;
        // Not yet emptied when the signal came, and whole when the run ended.
        EXPECT_EQ(at_pause, e2e::flip_mb_form(e2e::worked_example));
        f.expect_whole(true);
    }
}

TEST(WaysOut, CtrlCWhileFlipRuns) {
    fixture f;
    std::string bin = f.aside.file("bin");
    ::mkdir(bin.c_str(), 0755);
    // FLIP.EXE does its work, then waits to be interrupted.
    std::string waiting = f.aside.file("waiting");
    f.aside.write("bin/FLIP.EXE",
                  "#!/bin/sh\nif [ \"$1\" = -mb ]; then '" + e2e::flip_binary() +
                      "' \"$@\"; : > '" + waiting + "'; exec sleep 30; fi\nexec '" +
                      e2e::flip_binary() + "' \"$@\"\n",
                  0755);
    outcome o = run_paused(
        f, {}, 0,
        [&](pid_t pid, int&) {
            while (!f.aside.exists("waiting")) ::usleep(1000);
            ::kill(-pid, SIGINT);  // the terminal's Ctrl-C reaches the whole group
        },
        bin);
    EXPECT_EQ(o.exit_code, 130) << o.console;
    EXPECT_TRUE(o.console.ends_with(
        "Temporary insertion of <Carriage Return>s at newline in all file(s).\n^C\n" +
        nothing_done))
        << o.console;
    f.expect_whole(false);
}

TEST(WaysOut, ClosedConsolePipe) {
    fixture f;
    const int in_loop = pause_where(in_first_pass);
    ASSERT_GT(in_loop, 0);
    outcome o = run_paused(f, {}, in_loop, [](pid_t, int& read_end) {
        ::close(read_end);
        read_end = -1;
    });
    EXPECT_EQ(o.exit_code, 0);
    f.expect_whole(true);
}

}  // namespace
