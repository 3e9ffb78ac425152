// FLIP.EXE on several threads: the same bytes, list and lines as on one, its
// threads really at work side by side, and a signal at any moment leaving
// every file whole and no new file behind.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/harness.h"
#include "scratch.h"

namespace {

using files = std::map<std::string, std::string>;

// Text of about `size` bytes in lines of every length, some lines with CR LF
// ends already and some with a lone CR.
std::string text(std::mt19937& random, std::size_t size) {
    std::string t;
    while (t.size() < size) {
        t.append(random() % 120, static_cast<char>('a' + random() % 26));
        unsigned kind = random() % 16;
        t += kind == 0 ? "\r\n" : kind == 1 ? "\rx\n" : "\n";
    }
    return t;
}

// Hundreds of files, most small, some past one block, some binary, some with
// CR LF line ends already, and read-only ones that FLIP.EXE leaves alone with
// a line.
files many_files(unsigned seed, int count) {
    std::mt19937 random(seed);
    files f;
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "f%03d.txt", i);
        std::size_t size = i % 40 == 7 ? 300000 + random() % 700000 : random() % 3000;
        std::string t = text(random, size);
        if (i % 23 == 5) t.insert(t.size() / 2, 1, '\0');
        if (i % 17 == 3) t = e2e::flip_mb_form(t);
        f[name] = t;
    }
    return f;
}

void put(const e2e::temp_dir& dir, const files& f) {
    for (const auto& [name, bytes] : f) {
        // A file without any write bit is read-only for root too.
        dir.write(name, bytes, name[3] == '9' ? 0444 : 0644);
    }
    dir.write("list.fil", "");
}

files taken(const e2e::temp_dir& dir) {
    files f;
    for (const std::string& name : dir.list()) f[name] = dir.read(name);
    return f;
}

e2e::result flip(const e2e::temp_dir& dir, const std::vector<std::string>& args, int threads) {
    e2e::options opts = e2e::in(dir);
    opts.env["RNBATCH_FLIP_THREADS"] = std::to_string(threads);
    return e2e::run_without_terminal(e2e::command(e2e::flip_binary(), args), opts);
}

TEST(FlipThreads, ManyThreadsGiveTheBytesListAndLinesOfOne) {
    const files input = many_files(26, 200);
    std::vector<std::string> names = {"-ub", "-n", "--"};
    for (const auto& entry : input) names.push_back(entry.first);
    e2e::temp_dir one, many;
    put(one, input);
    put(many, input);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-mb", "-l", "list.fil", "--", "*.txt"}, names}) {
        e2e::result r1 = flip(one, args, 1);
        e2e::result r8 = flip(many, args, 8);
        EXPECT_EQ(r8.exit_code, r1.exit_code) << args[0];
        EXPECT_EQ(r1.exit_code, 1) << args[0];  // the read-only files
        EXPECT_EQ(r8.err, r1.err) << args[0];
        EXPECT_NE(r1.err.find("it may not be written"), std::string::npos) << r1.err;
        EXPECT_TRUE(taken(many) == taken(one)) << args[0];
    }
    EXPECT_NE(one.read("list.fil"), "");
    // There and back gives the input, but for the files with CR LF line ends
    // at the start.
    files back = taken(many);
    for (const auto& [name, bytes] : input) {
        if (name[3] != '9' && bytes.find('\0') == std::string::npos &&
            bytes.find("\r\n") == std::string::npos) {
            EXPECT_TRUE(back[name] == bytes) << name;
        }
    }
}

// While one thread waits in the middle of a file, the others are there, at
// work on the files after it.
TEST(FlipThreads, TheThreadsWorkSideBySide) {
    e2e::temp_dir dir, fifo_dir;
    put(dir, many_files(7, 64));
    std::string fifo = fifo_dir.file("pause");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    e2e::options opts = e2e::in(dir);
    opts.env["RNBATCH_FLIP_THREADS"] = "4";
    opts.env["RNBATCH_SEAM_PAUSE"] = "1:" + fifo;
    pid_t pid = e2e::spawn({e2e::flip_seam_binary(), "-mb", "*.txt"}, opts);
    // The open returns once the paused thread has opened the other end.
    int w = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(w, 0);
    // The threads may still be starting; none can end while the files after
    // the paused one wait for their turn. A minute is a guard against a
    // program that never starts them, not a bar on a loaded machine's speed.
    std::size_t tasks = 0;
    for (int i = 0; i < 6000 && tasks < 4; ++i) {
        if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        tasks = scratch::entries("/proc/" + std::to_string(pid) + "/task").size();
    }
    ASSERT_EQ(::write(w, "x", 1), 1);
    ::close(w);
    EXPECT_EQ(e2e::wait_for_exit(pid), 1);
    EXPECT_GE(tasks, 4u);
}

TEST(FlipThreads, ASettingThatIsNoNumberStopsBeforeAnyChange) {
    e2e::temp_dir dir;
    dir.write("a.txt", "a\n");
    for (const char* setting : {"0", "x", "-2", "4x", "00"}) {
        e2e::options opts = e2e::in(dir);
        opts.env["RNBATCH_FLIP_THREADS"] = setting;
        e2e::result r =
            e2e::run_without_terminal(e2e::command(e2e::flip_binary(), {"-mb", "*.txt"}), opts);
        EXPECT_EQ(r.exit_code, 2) << setting;
        EXPECT_EQ(r.err, "FLIP.EXE: RNBATCH_FLIP_THREADS=" + std::string(setting) +
                             " is not a number of threads from 1 on\n");
        EXPECT_EQ(dir.read("a.txt"), "a\n");
    }
}

// A small tmpfs that holds the files and room for the copy of one at a time:
// written side by side, the copies find the disk full, and the files are
// done again one by one, as one thread does them. Every file is converted,
// with no line, as with one thread.
TEST(FlipThreads, ADiskFullOfTheOthersCopiesIsDoneAgainAlone) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
    e2e::temp_dir parent;
    std::string disk = parent.file("disk");
    ASSERT_EQ(::mkdir(disk.c_str(), 0755), 0);
    if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=14800k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
    std::mt19937 random(5);
    files input;
    for (int i = 0; i < 8; ++i) input["f" + std::to_string(i) + ".txt"] = text(random, 1500000);
    for (const auto& [name, bytes] : input) scratch::write_file(disk + "/" + name, bytes);
    e2e::options opts;
    opts.cwd = disk;
    opts.env["RNBATCH_FLIP_THREADS"] = "8";
    e2e::result r =
        e2e::run_without_terminal(e2e::command(e2e::flip_binary(), {"-mb", "*.txt"}), opts);
    files after;
    for (const std::string& name : scratch::entries(disk))
        after[name] = scratch::read_file(disk + "/" + name);
    ::umount2(disk.c_str(), MNT_DETACH);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(after.size(), input.size());
    for (const auto& [name, bytes] : input)
        EXPECT_TRUE(after[name] == e2e::flip_mb_form(bytes)) << name;
}

// A signal at moments spread over a run of many threads: every file is as
// it was or wholly converted, and no new file is left, whichever thread was
// writing.
TEST(FlipThreads, ASignalAtAnyMomentLeavesEveryFileWholeAndNoCopy) {
    std::mt19937 random(2026);
    files input;
    for (int i = 0; i < 32; ++i)
        input["f" + std::to_string(100 + i) + ".txt"] = text(random, 100000 + random() % 1000000);
    const int signals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};
    int cut_short = 0;
    for (int round = 0; round < 12; ++round) {
        e2e::temp_dir dir;
        for (const auto& [name, bytes] : input) dir.write(name, bytes);
        e2e::options opts = e2e::in(dir);
        opts.env["RNBATCH_FLIP_THREADS"] = "8";
        e2e::spawn_setup setup;
        setup.default_signals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
        setup.limit_resource = RLIMIT_CORE;
        setup.limit = 0;
        pid_t pid = e2e::spawn({e2e::flip_binary(), "-mb", "*.txt"}, opts, setup);
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 40000));
        int sig = signals[round % 4];
        ::kill(pid, sig);
        int code = e2e::wait_for_exit(pid);
        if (code == -sig) ++cut_short;
        EXPECT_TRUE(code == -sig || code == 0) << code;
        EXPECT_EQ(dir.list().size(), input.size()) << "round " << round;
        for (const auto& [name, bytes] : input) {
            std::string now = dir.read(name);
            EXPECT_TRUE(now == bytes || now == e2e::flip_mb_form(bytes))
                << name << " in round " << round;
        }
    }
    EXPECT_GT(cut_short, 0);
}

}  // namespace
