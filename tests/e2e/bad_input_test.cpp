// Bad input end to end: binary files, zeros, a sparse file of 2 GiB, a line of
// 100 MiB, a file that grows during the run, a read-only news file, a
// directory named like a news file, odd file names and a name long enough to
// crowd the stop message. Each gives the documented result or a console line
// that says why, never a crash, a hang or a lost byte.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/harness.h"
#include "e2e/promise.h"

namespace {

std::string message(int i, const std::string& body) {
    return "Path: news!odd\nFrom: odd" + std::to_string(i) +
           "@example.org\nNewsgroups: local.odd\nSubject: Odd " + std::to_string(i) +
           "\nMessage-ID: <odd" + std::to_string(i) + "@example.org>\nDate: 2 Apr 1997\n\n" + body +
           "\n";
}

std::string news(int i) {
    return "A lead-in line\n" + message(i, "First body.\n") + message(i + 100, "Second body.\n");
}

std::string random_bytes(std::size_t n, bool with_nul, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> byte(with_nul ? 0 : 1, 255);
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += static_cast<char>(byte(rng));
    return s;
}

// The console's text for one file: from "Processing NAME. " up to the next
// file's line (or the end of the loop).
std::string file_text(const std::string& console, const std::string& name) {
    std::string start = "Processing " + name + ". ";
    std::size_t p = console.find(start);
    if (p == std::string::npos) return std::string();
    p += start.size();
    std::size_t e = std::min(console.find("\nProcessing ", p), console.find("\nDeleting ", p));
    return console.substr(p, e == std::string::npos ? e : e - p);
}

e2e::result run_rnbatch(const std::string& dir, const std::vector<std::string>& args = {"-nc"}) {
    e2e::options opts;
    opts.cwd = dir;
    opts.errors_on_output = true;  // the console's lines in their order
    return e2e::run_without_terminal(e2e::rnbatch(args), opts, "", std::chrono::seconds(120));
}

TEST(BadInput, OddFilesAndNamesBesideNewsInOneRun) {
    e2e::temp_dir dir;
    const std::string binary = random_bytes(20000, true, 7);
    const std::string zeros(100000, '\0');
    const std::string noisy = random_bytes(20000, false, 8) + "\r\n";
    dir.write("binary.dat", binary);
    dir.write("zeros.dat", zeros);
    dir.write("noisy.dat", noisy);
    ASSERT_EQ(::mkdir(dir.file("folder.txt").c_str(), 0755), 0);
    dir.write("folder.txt/inner.txt", news(1));
    const std::vector<e2e::news_input> inputs = {
        {"plain.txt", news(2)},
        {"my news.txt", news(3)},
        {"it's \"quoted\".txt", news(4)},
        {"-dash.txt", news(5)},
        {"caf\xe9.txt", news(6)},
        {"\xc3\xbc"
         "ber.txt",
         news(7)},
        {"$HOME;*.txt", news(8)},
    };
    for (const e2e::news_input& f : inputs) dir.write(f.name, f.bytes);

    e2e::result r = run_rnbatch(dir.path);
    std::string console = e2e::lf_only(r.out + r.err);
    // noisy.dat holds bytes behind a Ctrl-Z, which are never converted: it is
    // left alone and named, a fault.
    ASSERT_EQ(r.exit_code, 2) << console;
    e2e::promise_report report =
        e2e::check_promise(inputs, dir.path, console, e2e::run_end::finished);
    EXPECT_TRUE(report.held()) << report.text() << console;
    EXPECT_TRUE(report.log_losses.empty()) << report.text();
    EXPECT_TRUE(report.left_unfinished.empty()) << report.text();
    EXPECT_EQ(report.count(e2e::file_outcome::batch), static_cast<int>(inputs.size()))
        << report.text() << console;

    // Binary files stay as they were, each with a line that says why.
    EXPECT_EQ(dir.read("binary.dat"), binary);
    EXPECT_EQ(dir.read("zeros.dat"), zeros);
    EXPECT_NE(file_text(console, "binary.dat"), "") << console;
    EXPECT_NE(file_text(console, "zeros.dat"), "") << console;
    // Without a NUL byte a file is text to FLIP.EXE, but the run converts
    // none of it: its original comes back as it was, CR LF pairs and all.
    EXPECT_EQ(dir.read("noisy.dat"), noisy);
    EXPECT_NE(file_text(console, "noisy.dat").find("data behind a Ctrl-Z"), std::string::npos)
        << console;
    // A directory is never an entry of the loop.
    EXPECT_EQ(console.find("Processing folder.txt"), std::string::npos) << console;
    EXPECT_EQ(dir.read("folder.txt/inner.txt"), news(1));
}

TEST(BadInput, SparseFileOfTwoGibibytesOfZerosIsLeftAlone) {
    e2e::temp_dir dir;
    const std::int64_t size = std::int64_t(2) << 30;
    int fd = ::open(dir.file("huge.dat").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
    dir.write("news.txt", news(1));
    struct stat before;
    ASSERT_EQ(::stat(dir.file("huge.dat").c_str(), &before), 0);

    e2e::result r = run_rnbatch(dir.path);
    std::string console = e2e::lf_only(r.out + r.err);
    ASSERT_EQ(r.exit_code, 0) << console;
    struct stat after;
    ASSERT_EQ(::stat(dir.file("huge.dat").c_str(), &after), 0);
    // Not rewritten: same file, same size, still sparse, not modified.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_size, size);
    EXPECT_EQ(after.st_blocks, before.st_blocks);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_NE(file_text(console, "huge.dat"), "") << console;
    e2e::promise_report report =
        e2e::check_promise({{"news.txt", news(1)}}, dir.path, console, e2e::run_end::finished);
    EXPECT_EQ(report.count(e2e::file_outcome::batch), 1) << report.text() << console;
}

TEST(BadInput, LineOf100MebibytesIsCutAndLogged) {
    e2e::temp_dir dir;
    const std::string text =
        "Before\n" +
        message(1, "short\n" + std::string(100 << 20, 'y') + "\nafter the long line\n") +
        message(2, "Next.\n");
    const std::vector<e2e::news_input> inputs = {{"long.txt", text}};
    dir.write("long.txt", text);
    e2e::result r = run_rnbatch(dir.path);
    std::string console = e2e::lf_only(r.out + r.err);
    ASSERT_EQ(r.exit_code, 0) << console;
    e2e::promise_report report =
        e2e::check_promise(inputs, dir.path, console, e2e::run_end::finished);
    EXPECT_EQ(report.count(e2e::file_outcome::batch), 1) << report.text() << console;
    EXPECT_TRUE(report.held()) << report.text();
    // The checker finds the cut line, as read, in cutlines.nbx.
    EXPECT_TRUE(report.log_losses.empty()) << report.text();
    EXPECT_NE(dir.read("cutlines.nbx").find(std::string(255, 'y')), std::string::npos);
}

// Appends numbered lines, each with its own open, until told to stop.
struct appender {
    std::string path;
    std::atomic<bool> stop{false};
    int written = 0;
    std::thread worker;
    explicit appender(std::string p) : path(std::move(p)) {
        worker = std::thread([this] {
            while (!stop) {
                // Not inherited by the program the test starts meanwhile,
                // which would hold the file open for writing itself.
                int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
                if (fd < 0) continue;
                std::string line = "appended line " + std::to_string(written) + "\n";
                if (::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()))
                    ++written;
                ::close(fd);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    }
    void finish() {
        stop = true;
        worker.join();
    }
};

TEST(BadInput, FileAppendedToDuringTheRunLosesNoLine) {
    e2e::temp_dir dir;
    std::string text;
    for (int i = 0; text.size() < (4 << 20); ++i) text += message(i, std::string(70, 'b') + "\n");
    dir.write("growing.txt", text);
    appender a(dir.file("growing.txt"));
    e2e::result r = run_rnbatch(dir.path);
    a.finish();
    std::string console = e2e::lf_only(r.out + r.err);
    // Found open for writing at the end, the file keeps the CR LF line ends the
    // run gave it, and the run says so with exit code 1.
    bool kept_crlf =
        console.find("FLIP.EXE could not give every file LF line ends again") !=
            std::string::npos &&
        console.find("growing.txt: another program holds it open for writing") != std::string::npos;
    // Otherwise 0, or 2 where it was left alone, found open for writing.
    if (kept_crlf)
        ASSERT_EQ(r.exit_code, 1) << console;
    else
        ASSERT_EQ(
            r.exit_code,
            file_text(console, "growing.txt").find("will not be") == std::string::npos ? 0 : 2)
            << console;
    std::string now = dir.read("growing.txt");
    int missing = 0;
    for (int i = 0; i < a.written; ++i)
        if (now.find("appended line " + std::to_string(i) + "\n") == std::string::npos &&
            now.find("appended line " + std::to_string(i) + "\r\n") == std::string::npos)
            ++missing;
    bool said = file_text(console, "growing.txt").find("changed") != std::string::npos ||
                console.find("holds it open for writing") != std::string::npos ||
                console.find("holds the file open for writing") != std::string::npos;
    // Lines written while FLIP.EXE works on the file are added at its end;
    // a file that grew after the first pass is left as it stands, and lines
    // written during the rewrite are kept among the messages; a file found
    // open for writing is left alone: each with a line.
    EXPECT_EQ(missing, 0) << missing << " of " << a.written << " appended lines are lost\n"
                          << console;
    EXPECT_TRUE(said) << console;
}

// A program that keeps a news file open and adds articles to it, before the
// run and after it, is never cut short: FLIP.EXE and the run leave the file
// alone and say so, and all 20 articles are kept.
TEST(BadInput, AFileKeptOpenByAWriterIsLeftAlone) {
    e2e::temp_dir dir;
    dir.write("saving.txt", "");
    dir.write("other.txt", news(1));
    int writer = ::open(dir.file("saving.txt").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    if (!e2e::writer_can_be_told(dir.file("saving.txt"))) {
        ::close(writer);
        GTEST_SKIP() << "the file system does not tell a writer (no leases): nothing to see";
    }
    std::string articles;
    auto save = [&](int from, int to) {
        for (int i = from; i < to; ++i) {
            std::string m = message(i, "Saved body " + std::to_string(i) + ".\n") + "\n";
            ASSERT_EQ(::write(writer, m.data(), m.size()), static_cast<ssize_t>(m.size()));
            articles += m;
        }
    };
    save(0, 10);
    e2e::result r = run_rnbatch(dir.path);
    save(10, 20);
    ::close(writer);
    std::string console = e2e::lf_only(r.out + r.err);
    EXPECT_EQ(r.exit_code, 2) << console;  // a file left alone
    EXPECT_EQ(dir.read("saving.txt"), articles);
    EXPECT_NE(console.find("FLIP.EXE: saving.txt: another program holds it open for writing"),
              std::string::npos)
        << console;
    EXPECT_NE(file_text(console, "saving.txt").find("The file will not be processed."),
              std::string::npos)
        << console;
    EXPECT_EQ(dir.read("other.txt").rfind("#! rnews ", 0), 0u) << console;
}

// Runs rnbatch as the user nobody, output into files of `out_dir`.
int run_as_nobody(const std::string& dir, const std::string& out_dir) {
    std::string out = out_dir + "/out", err = out_dir + "/err";
    e2e::spawn_setup setup;
    setup.new_session = true;
    setup.in = e2e::dev_null();
    setup.out = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    setup.err = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    setup.uid = setup.gid = 65534;
    e2e::options opts;
    opts.cwd = dir;
    opts.bare_env = true;
    pid_t pid = e2e::spawn(e2e::command(e2e::reachable_rnbatch_binary(), {"-nc"}), opts, setup);
    ::close(setup.out);
    ::close(setup.err);
    return e2e::wait_for_exit(pid);
}

// As the user nobody, two read-only files of its own: one with LF line ends,
// which FLIP.EXE may not replace, and one that has CR LF line ends already,
// so FLIP.EXE -mb leaves it alone and the rewrite is refused.
TEST(BadInput, ReadOnlyNewsFileIsLeftAsItWasWithALine) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
    e2e::temp_dir dir, out;
    ASSERT_EQ(::chmod(dir.path.c_str(), 0777), 0);
    const std::vector<e2e::news_input> inputs = {{"locked.txt", news(1)},
                                                 {"locked_crlf.txt", e2e::flip_mb_form(news(2))},
                                                 {"open.txt", news(3)}};
    for (const e2e::news_input& f : inputs) {
        dir.write(f.name, f.bytes, 0444);
        ASSERT_EQ(::chown(dir.file(f.name).c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(::chmod(dir.file("open.txt").c_str(), 0644), 0);
    int code = run_as_nobody(dir.path, out.path);
    std::string console = e2e::lf_only(out.read("out") + out.read("err"));
    // FLIP.EXE changed neither at the start, so neither is handed to it at
    // the end: nothing fails there, and the run ends with exit code 2, which
    // tells of the files left alone.
    ASSERT_EQ(code, 2) << console;
    EXPECT_EQ(console.find("FLIP.EXE could not give every file LF line ends again"),
              std::string::npos)
        << console;
    e2e::promise_report report =
        e2e::check_promise(inputs, dir.path, console, e2e::run_end::finished);
    EXPECT_TRUE(report.held()) << report.text();
    EXPECT_EQ(report.files[0].outcome, e2e::file_outcome::as_it_was) << report.text();
    EXPECT_EQ(report.files[1].outcome, e2e::file_outcome::as_it_was) << report.text();
    EXPECT_EQ(report.files[2].outcome, e2e::file_outcome::batch) << report.text() << console;
    EXPECT_NE(console.find("FLIP.EXE: locked.txt: "), std::string::npos) << console;
    EXPECT_NE(file_text(out.read("err"), "locked_crlf.txt").find("left unchanged"),
              std::string::npos)
        << console;
}

// The same read-only file with LF line ends: FLIP.EXE -mb could not give it
// CR LF line ends, so the loop reads it as one line; the run must not then
// call it a file without news and end as if all went well.
TEST(BadInput, FileThatFlipCouldNotConvertIsNotPassedOffAsNewsless) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
    e2e::temp_dir dir, out;
    ASSERT_EQ(::chmod(dir.path.c_str(), 0777), 0);
    dir.write("locked.txt", news(1), 0444);
    ASSERT_EQ(::chown(dir.file("locked.txt").c_str(), 65534, 65534), 0);
    int code = run_as_nobody(dir.path, out.path);
    std::string console = e2e::lf_only(out.read("out") + out.read("err"));
    EXPECT_EQ(dir.read("locked.txt"), news(1));
    EXPECT_EQ(file_text(console, "locked.txt").find("does not seem to contain"), std::string::npos)
        << console;
    // The file is named as one the run left alone, for what it is: read-only;
    // the other files of the run are converted as usual.
    EXPECT_NE(file_text(out.read("err"), "locked.txt")
                  .find("The file is read-only (chmod u+w lets the run convert it). The file "
                        "will not be processed."),
              std::string::npos)
        << console;
    EXPECT_NE(console.find("FLIP.EXE could not give every file CR LF line ends"), std::string::npos)
        << console;
    EXPECT_EQ(code, 2) << console;
}

// A name of 240 characters: the stop during its rewrite must still say that
// the content is kept in temp.fil. Every write of the run fails once in turn,
// so one of the runs stops in the middle of the rewrite.
TEST(BadInput, LongNameStillGetsTheTempFilMessage) {
    const std::string name = std::string(236, 'n') + ".txt";
    const std::string text = news(1) + std::string(70000, 'z') + "\n";
    int kept_runs = 0;
    for (int n = 1; n <= 12; ++n) {
        e2e::temp_dir dir;
        dir.write(name, text);
        e2e::options opts;
        opts.cwd = dir.path;
        opts.env["RNBATCH_SEAM_FAIL"] = "write:" + std::to_string(n) + ":ENOSPC";
        opts.errors_on_output = true;
        e2e::result r = e2e::run_without_terminal({e2e::rnbatch_seam_binary(), "-nc"}, opts);
        std::string console = e2e::lf_only(r.out + r.err);
        e2e::promise_report report =
            e2e::check_promise({{name, text}}, dir.path, console,
                               r.exit_code == 0 ? e2e::run_end::finished : e2e::run_end::stopped);
        if (report.count(e2e::file_outcome::kept_in_work_file) == 0) continue;
        ++kept_runs;
        // The stop message is the line in front of the run's summary.
        std::size_t stop = console.find("\nConverted ");
        ASSERT_NE(stop, std::string::npos) << console;
        std::string message = console.substr(0, stop);
        message = message.substr(message.rfind('\n') + 1);
        EXPECT_NE(message.find("temp.fil"), std::string::npos)
            << "write " << n << ": the stop message does not say where the content is:\n"
            << message;
    }
    EXPECT_GT(kept_runs, 0) << "no run stopped in the middle of the rewrite";
}

}  // namespace
