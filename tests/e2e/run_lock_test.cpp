// One run at a time in a directory: a second run, or a FLIP.EXE started by
// hand, while a run works there (before, in and after its file loop) stops
// with nothing changed; two runs started together convert every message
// once; a killed run leaves no lock behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <set>
#include <string>

#include "e2e/batch_reader.h"
#include "e2e/harness.h"
#include "e2e/samples.h"

namespace {

const std::string refusal =
    "This directory is locked by another process: a run of rnbatch or FLIP.EXE, or another "
    "program (fuser or lsof on the directory names it). Start again when it has ended. Program "
    "aborts.";
const std::string flip_refusal =
    "FLIP.EXE: another program (rnbatch or FLIP.EXE) is working in this directory; no file is "
    "converted\n";

// Every entry of the directory with its bytes.
std::map<std::string, std::string> snapshot(const e2e::temp_dir& dir) {
    std::map<std::string, std::string> files;
    for (const std::string& name : dir.list()) files[name] = dir.read(name);
    return files;
}

// A run held at one moment: in FLIP.EXE -mb or -ub (a stand-in on PATH that
// waits before it hands on to the real one), or in the file loop (the seam's
// pause after the news file's open). `at_pause` runs while it waits, given
// the run's process id; it gives false when it ended the run.
enum class moment { before_loop, in_loop, after_loop };

struct held_run {
    e2e::temp_dir dir, aside;
    int exit_code = -1;
    std::string console;

    void run(moment when, const std::function<bool(pid_t)>& at_pause) {
        std::string fifo = aside.file("pause");
        if (::mkfifo(fifo.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
        std::string bin = aside.file("bin");
        ::mkdir(bin.c_str(), 0755);
        std::string stage = when == moment::before_loop  ? "-mb"
                            : when == moment::after_loop ? "-ub"
                                                         : "none";
        aside.write("bin/FLIP.EXE",
                    "#!/bin/sh\nif [ \"$1\" = " + stage + " ]; then read x < '" + fifo +
                        "'; fi\nexec '" + e2e::flip_binary() + "' \"$@\"\n",
                    0755);
        e2e::options opts = e2e::in(dir);
        opts.env["PATH"] = bin + ":" + e2e::system_tools();
        // The temp.fil list is the first file the run reads, the news file
        // the second.
        if (when == moment::in_loop) opts.env["RNBATCH_SEAM_PAUSE"] = "2:" + fifo;
        int read_end;
        pid_t pid =
            e2e::spawn_with_console({e2e::rnbatch_seam_binary(), "-nc"}, opts, {}, read_end);
        // Opens once the run waits at the pause.
        int w = ::open(fifo.c_str(), O_WRONLY);
        if (at_pause(pid) && (w < 0 || ::write(w, "x\n", 2) != 2))
            ADD_FAILURE() << "the pause was not released";
        if (w >= 0) ::close(w);
        e2e::result r = e2e::collect(pid, read_end, -1);
        exit_code = r.exit_code;
        console = e2e::lf_only(r.out);
    }
};

TEST(RunLock, SecondRunAndFlipByHandStopWhileARunWorks) {
    for (moment when : {moment::before_loop, moment::in_loop, moment::after_loop}) {
        SCOPED_TRACE(static_cast<int>(when));
        held_run first;
        first.dir.write("news.txt", e2e::worked_example);
        e2e::result second, flip;
        std::map<std::string, std::string> before, after;
        first.run(when, [&](pid_t) {
            before = snapshot(first.dir);
            second = e2e::run_without_terminal(e2e::rnbatch({"-nc"}), e2e::in(first.dir));
            flip = e2e::run_without_terminal(e2e::command(e2e::flip_binary(), {"-ub", "*.*"}),
                                             e2e::in(first.dir));
            after = snapshot(first.dir);
            return true;
        });
        EXPECT_EQ(second.exit_code, 1) << second.out;
        EXPECT_NE(second.err.find(refusal + "\nPress any key\n"), std::string::npos) << second.err;
        EXPECT_EQ(flip.exit_code, 1);
        EXPECT_EQ(flip.err, flip_refusal);
        EXPECT_EQ(before, after);
        // The first run, under its own lock, went on as if alone.
        EXPECT_EQ(first.exit_code, 0) << first.console;
        EXPECT_EQ(first.dir.read("news.txt"), e2e::worked_batch);
        EXPECT_EQ(first.console.find("Another run"), std::string::npos) << first.console;
    }
}

// Any program may hold the advisory lock, as `flock DIR sleep` does: the run
// says that the directory is locked, not that a run works there.
TEST(RunLock, LockOfAnotherProgramStopsTheRunWithItsOwnWords) {
    e2e::temp_dir dir;
    dir.write("news.txt", e2e::worked_example);
    int held = ::open(dir.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    e2e::result r = e2e::run_without_terminal(e2e::rnbatch({"-nc"}), e2e::in(dir));
    ::close(held);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find(refusal + "\nPress any key\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Another run"), std::string::npos) << r.err;
    EXPECT_EQ(dir.list(), std::vector<std::string>{"news.txt"});
    EXPECT_EQ(dir.read("news.txt"), e2e::worked_example);
}

TEST(RunLock, KilledRunLeavesNoLock) {
    held_run first;
    first.dir.write("news.txt", e2e::worked_example);
    e2e::result next;
    first.run(moment::in_loop, [&](pid_t pid) {
        ::kill(pid, SIGKILL);
        return false;
    });
    EXPECT_EQ(first.exit_code, -SIGKILL);
    next = e2e::run_without_terminal(e2e::rnbatch({"-nc"}), e2e::in(first.dir));
    EXPECT_EQ(next.exit_code, 0) << next.out;
    EXPECT_EQ(first.dir.read("news.txt"), e2e::worked_batch);
}

// Many messages, so that the two runs overlap.
std::string many_messages(int count) {
    std::string text = "Saved articles\n";
    for (int i = 0; i < count; ++i)
        text += e2e::sample_message(i, "Body " + std::to_string(i) + "\n");
    return text;
}

TEST(RunLock, TwoRunsStartedTogetherConvertEveryMessageOnce) {
    constexpr int messages = 4000;
    const std::string news = many_messages(messages);
    int refused = 0;
    for (int attempt = 0; attempt < 20; ++attempt) {
        SCOPED_TRACE(attempt);
        e2e::temp_dir dir;
        dir.write("news.txt", news);
        e2e::spawn_setup setup;
        setup.new_session = true;
        setup.in = e2e::dev_null();
        int ends[2][2];
        pid_t pids[2];
        for (int i = 0; i < 2; ++i) {
            e2e::open_pipe(ends[i]);
            setup.out = setup.err = ends[i][1];
            pids[i] = e2e::spawn(e2e::rnbatch({"-nc"}), e2e::in(dir), setup);
            ::close(ends[i][1]);
        }
        for (int i = 0; i < 2; ++i) {
            e2e::result r = e2e::collect(pids[i], ends[i][0], -1);
            std::string out = e2e::lf_only(r.out);
            if (r.exit_code == 1) {
                ++refused;
                EXPECT_NE(out.find(refusal), std::string::npos) << out;
                EXPECT_EQ(out.find("Processing"), std::string::npos) << out;
            } else {
                EXPECT_EQ(r.exit_code, 0) << out;
            }
        }
        e2e::batch_split batch = e2e::split_batch(dir.read("news.txt"));
        ASSERT_TRUE(batch.ok()) << batch.error;
        ASSERT_EQ(batch.messages.size(), static_cast<std::size_t>(messages));
        std::set<std::string> seen;
        for (const e2e::batch_message& m : batch.messages) seen.insert(m.text);
        EXPECT_EQ(seen.size(), static_cast<std::size_t>(messages));
        EXPECT_EQ(dir.list(),
                  (std::vector<std::string>{"crapfile.nbx", "cutlines.nbx", "news.txt"}));
    }
    // Runs that never overlapped would prove nothing.
    EXPECT_GT(refused, 0);
}

}  // namespace
