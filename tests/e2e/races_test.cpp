// Races with another program that changes the directory while a file is
// read: a news file swapped for a link or replaced by an edited copy, for
// rnbatch and for FLIP.EXE, and temp.fil replaced while the run works through
// it. The seam build stops right after it opened a file for reading, until the
// change is made, so every case is met at the same moment in every run.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <sstream>
#include <string>

#include "e2e/harness.h"
#include "e2e/samples.h"

namespace {

using e2e::worked_batch;
using e2e::worked_example;

constexpr unsigned nobody = 65534;

// Makes `change` in a child process at the moment the program under test has
// opened its N-th file for reading; as root, the child makes it as the user
// nobody. The program waits on a FIFO that the child opens once the program
// waits, and writes to once the change is made.
struct change_at_open {
    e2e::temp_dir fifo_dir;
    std::string fifo = fifo_dir.file("pause");
    pid_t child = -1;

    change_at_open(const std::function<void()>& change) {
        if (::mkfifo(fifo.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
        child = ::fork();
        if (child == 0) {
            ::alarm(30);  // a program that never stops must not leave the child waiting
            int w = ::open(fifo.c_str(), O_WRONLY);
            if (w < 0) ::_exit(2);
            if (::geteuid() == 0 &&
                (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0))
                ::_exit(3);
            change();
            ::_exit(::write(w, "x", 1) == 1 ? 0 : 4);
        }
    }
    std::string setting(int n) const { return std::to_string(n) + ":" + fifo; }
    // The child's exit code: 0 when it made the change.
    int finish() {
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

// A directory the user nobody may change, as it would be another user's.
void open_to_nobody(const e2e::temp_dir& dir) {
    ASSERT_EQ(::chown(dir.path.c_str(), nobody, nobody), 0);
    ASSERT_EQ(::chmod(dir.path.c_str(), 0755), 0);
}

// The first file the run opens for reading is the work file, for the list of
// the files FLIP.EXE -mb changed; the news files come after it.
constexpr int first_news_file = 2;

e2e::result run_seam_paused(const e2e::temp_dir& dir, const change_at_open& at, int n) {
    e2e::options opts = e2e::in(dir);
    opts.env["RNBATCH_SEAM_PAUSE"] = at.setting(n);
    opts.errors_on_output = true;  // the console's lines in their order
    return e2e::run_without_terminal({e2e::rnbatch_seam_binary(), "-nc"}, opts);
}

// The same text with one letter changed: an edit that keeps the size.
std::string edited(const std::string& text) {
    std::string t = text;
    t[t.find("Hello")] = 'J';
    return t;
}

// Writes the text to a new file beside `name` and renames it over `name`.
bool save_as_an_editor_does(const e2e::temp_dir& dir, const std::string& name,
                            const std::string& text) {
    std::string copy = dir.path + "/.edit";
    int fd = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok && ::rename(copy.c_str(), name.c_str()) == 0;
}

// As root, a root-owned file of the same size as the news file, readable by
// root alone, and the news files in a directory that the user nobody may
// change. Nobody swaps a news file for a link to it at the moment the run has
// opened the first news file: a.txt while it is read, b.txt before its open.
// Neither file may be written through the link, nor its lines reach a log.
TEST(Races, NewsFileSwappedForALinkIsNeitherWrittenThroughNorLogged) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make the change as another user";
    e2e::temp_dir secret_dir;
    // The size of the news file as the run reads it, with CR LF line ends.
    std::string secret_text =
        "Secret lead-in\r\n" + e2e::cr_before_each_lf(worked_example).substr(16);
    ASSERT_EQ(secret_text.size(), e2e::cr_before_each_lf(worked_example).size());
    secret_dir.write("secret", secret_text, 0600);
    std::string secret = secret_dir.file("secret");
    ASSERT_EQ(::chmod(secret_dir.path.c_str(), 0755), 0);
    for (const char* swapped : {"a.txt", "b.txt"}) {
        SCOPED_TRACE(swapped);
        e2e::temp_dir dir;
        dir.write("a.txt", worked_example);
        dir.write("b.txt", worked_example);
        open_to_nobody(dir);
        std::string name = dir.file(swapped);
        change_at_open at([&] {
            if (::unlink(name.c_str()) != 0 || ::symlink(secret.c_str(), name.c_str()) != 0)
                ::_exit(5);
        });
        e2e::result r = run_seam_paused(dir, at, first_news_file);
        EXPECT_EQ(at.finish(), 0);
        std::string out = e2e::lf_only(r.out);
        EXPECT_EQ(secret_dir.read("secret"), secret_text) << out;
        EXPECT_EQ(dir.read("crapfile.nbx").find("Secret"), std::string::npos) << out;
        // The one left is converted.
        EXPECT_EQ(dir.read(std::string(swapped) == "a.txt" ? "b.txt" : "a.txt"), worked_batch);
        // Swapped while it was read, or before its open.
        std::string said = std::string(swapped) == "a.txt"
                               ? "Processing a.txt. The file was replaced by another file or a "
                                 "link while it was converted. The file will not be converted. \n"
                               : "Processing b.txt. Could not open b.txt (Too many levels of "
                                 "symbolic links). The file will not be processed. \n";
        EXPECT_NE(out.find(said), std::string::npos) << out;
    }
}

// The news file replaced by an edited copy of the same size, as an editor
// saves it, while the first pass reads it: the edit stays, and the file's
// lines are taken out of the logs again.
TEST(Races, NewsFileReplacedWhileItIsReadKeepsTheEdit) {
    e2e::temp_dir dir;
    dir.write("news.txt", worked_example);
    std::string name = dir.file("news.txt");
    std::string text = e2e::cr_before_each_lf(edited(worked_example));
    change_at_open at([&] {
        if (!save_as_an_editor_does(dir, name, text)) ::_exit(5);
    });
    if (::geteuid() == 0) open_to_nobody(dir);
    e2e::result r = run_seam_paused(dir, at, first_news_file);
    EXPECT_EQ(at.finish(), 0);
    std::string out = e2e::lf_only(r.out);
    EXPECT_EQ(r.exit_code, 2) << out;  // left alone
    EXPECT_EQ(dir.read("news.txt"), edited(worked_example)) << out;
    EXPECT_NE(out.find("Processing news.txt. The file was replaced by another file or a link "
                       "while it was converted. The file will not be converted. \n"),
              std::string::npos)
        << out;
    EXPECT_EQ(dir.read("crapfile.nbx").find("Saved articles"), std::string::npos) << out;
}

// FLIP.EXE the same: a.txt replaced by an edited copy, or swapped for a link,
// while it is converted, and b.txt swapped for a link before its open. The
// file or link put under the name stays as it was put there, and so does the
// file the link points at.
TEST(Races, FlipLeavesWhatWasPutUnderTheNameMeanwhile) {
    e2e::temp_dir elsewhere;
    elsewhere.write("target", worked_example, 0600);
    ASSERT_EQ(::chmod(elsewhere.path.c_str(), 0755), 0);
    std::string target = elsewhere.file("target");
    struct swap_case {
        const char* file;
        bool link;
    };
    for (swap_case c :
         {swap_case{"a.txt", false}, swap_case{"a.txt", true}, swap_case{"b.txt", true}}) {
        SCOPED_TRACE(std::string(c.file) + (c.link ? " swapped for a link" : " replaced"));
        e2e::temp_dir dir;
        dir.write("a.txt", worked_example);
        dir.write("b.txt", worked_example);
        std::string name = dir.file(c.file);
        change_at_open at([&] {
            bool ok;
            if (c.link)
                ok = ::unlink(name.c_str()) == 0 && ::symlink(target.c_str(), name.c_str()) == 0;
            else
                ok = save_as_an_editor_does(dir, name, edited(worked_example));
            if (!ok) ::_exit(5);
        });
        if (::geteuid() == 0) open_to_nobody(dir);
        e2e::options opts = e2e::in(dir);
        opts.env["RNBATCH_SEAM_PAUSE"] = at.setting(1);
        e2e::result r = e2e::run_without_terminal({e2e::flip_seam_binary(), "-mb", "*.txt"}, opts);
        EXPECT_EQ(at.finish(), 0);
        EXPECT_EQ(r.exit_code, 1) << r.err;
        std::string other = std::string(c.file) == "a.txt" ? "b.txt" : "a.txt";
        EXPECT_EQ(dir.read(other), e2e::cr_before_each_lf(worked_example)) << r.err;
        EXPECT_EQ(elsewhere.read("target"), worked_example) << r.err;
        if (c.link) {
            char to[4096] = {};
            EXPECT_EQ(::readlink(name.c_str(), to, sizeof to - 1), ssize_t(target.size()));
            EXPECT_EQ(std::string(to), target);
        } else {
            EXPECT_EQ(dir.read(c.file), edited(worked_example)) << r.err;
        }
        EXPECT_EQ(dir.list(), (std::vector<std::string>{"a.txt", "b.txt"})) << r.err;
    }
}

// FLIP.EXE on PATH for a run whose journal and pauses are rnbatch's alone.
const char* const flip_without_seam_settings =
    "#!/bin/sh\n"
    "unset RNBATCH_SEAM_JOURNAL RNBATCH_SEAM_PAUSE\n"
    "exec \"$FLIP_SEAM\" \"$@\"\n";

std::string hex_of(const std::string& text) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : text) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

// The number of rnbatch's write that first puts the heading of news.txt into
// crapfile.nbx, counted as the seam counts writes, from a run's journal; 0
// when there is none.
int heading_write(const std::string& journal) {
    std::istringstream lines(journal);
    std::string line, crap_inode, heading = hex_of("start of crap from news.txt");
    int writes = 0;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string op, first, second;
        words >> op >> first >> second;
        if (op == "open" && first == "crapfile.nbx") crap_inode = second;
        if (op != "write") continue;
        ++writes;
        if (first == crap_inode && line.find(heading) != std::string::npos) return writes;
    }
    return 0;
}

// The last look at a news file before it is emptied comes after the logs
// took its lines: a writer that appends to the file, an editor that replaces
// it, or a link put under its name right before the logs are written, is
// seen, the file is left as it now is, and the logs keep none of its lines.
TEST(Races, FileChangedRightBeforeItIsEmptiedIsLeftAsItIs) {
    e2e::temp_dir bin;
    bin.write("FLIP.EXE", flip_without_seam_settings, 0755);
    e2e::temp_dir elsewhere;
    elsewhere.write("target", "Not news\n", 0644);
    ASSERT_EQ(::chmod(elsewhere.path.c_str(), 0755), 0);
    auto run = [&](const e2e::temp_dir& dir, const std::string& setting, const std::string& value) {
        e2e::options opts = e2e::in(dir);
        opts.env["PATH"] = bin.path + ":" + e2e::system_tools();
        opts.env["FLIP_SEAM"] = e2e::flip_seam_binary();
        opts.env[setting] = value;
        opts.errors_on_output = true;
        return e2e::run_without_terminal({e2e::rnbatch_seam_binary(), "-nc"}, opts);
    };
    int n = 0;
    {
        e2e::temp_dir dir, journal;
        dir.write("news.txt", worked_example);
        e2e::result r = run(dir, "RNBATCH_SEAM_JOURNAL", journal.file("journal"));
        ASSERT_EQ(r.exit_code, 0) << r.out;
        n = heading_write(journal.read("journal"));
        ASSERT_GT(n, 0);
    }
    const std::string replaced =
        "Processing news.txt. The file was replaced by another file or a link while it was "
        "converted. The file will not be converted. \n";
    const std::string changed =
        "Processing news.txt. The file changed while it was converted. The file will not be "
        "converted. \n";
    struct change_case {
        const char* what;
        std::string said;
        std::string left;  // what news.txt holds at the end; empty: the link
    };
    for (const change_case& c : {change_case{"appended", changed, worked_example + "Added later\n"},
                                 change_case{"replaced", replaced, edited(worked_example)},
                                 change_case{"linked", replaced, ""}}) {
        SCOPED_TRACE(c.what);
        e2e::temp_dir dir;
        dir.write("news.txt", worked_example);
        std::string name = dir.file("news.txt");
        std::string what = c.what;
        change_at_open at([&] {
            // Still whole, and none of its lines in the log yet.
            if (e2e::lf_only(scratch::read_file(name)) != worked_example ||
                scratch::read_file(dir.file("crapfile.nbx")).find("news.txt") != std::string::npos)
                ::_exit(6);
            bool ok = true;
            if (what == "appended") {
                int fd = ::open(name.c_str(), O_WRONLY | O_APPEND);
                ok = fd >= 0 && ::write(fd, "Added later\r\n", 13) == 13 && ::close(fd) == 0;
            } else if (what == "replaced") {
                ok = save_as_an_editor_does(dir, name,
                                            e2e::cr_before_each_lf(edited(worked_example)));
            } else {
                ok = ::unlink(name.c_str()) == 0 &&
                     ::symlink(elsewhere.file("target").c_str(), name.c_str()) == 0;
            }
            if (!ok) ::_exit(5);
        });
        if (::geteuid() == 0) {
            open_to_nobody(dir);
            ASSERT_EQ(::chown(name.c_str(), nobody, nobody), 0);
        }
        e2e::result r =
            run(dir, "RNBATCH_SEAM_PAUSE", "write:" + std::to_string(n) + ":" + at.fifo);
        EXPECT_EQ(at.finish(), 0);
        std::string out = e2e::lf_only(r.out);
        // A link under the name of a kept file also keeps its original.
        EXPECT_EQ(r.exit_code, c.left.empty() ? 1 : 2) << out;
        EXPECT_NE(out.find(c.said), std::string::npos) << out;
        if (c.left.empty()) {
            char to[4096] = {};
            EXPECT_GT(::readlink(name.c_str(), to, sizeof to - 1), 0);
            EXPECT_EQ(std::string(to), elsewhere.file("target"));
        } else {
            EXPECT_EQ(dir.read("news.txt"), c.left) << out;
        }
        EXPECT_EQ(elsewhere.read("target"), "Not news\n");
        EXPECT_EQ(dir.read("crapfile.nbx").find("Saved articles"), std::string::npos) << out;
    }
}

// A batch in its CR LF form, of two messages posting to x.first and x.second,
// the second one's body as long as it takes for the batch to have `size`
// bytes.
std::string two_message_batch(std::size_t size) {
    auto marked = [](const std::string& group, const std::string& body) {
        std::string message = "Path: a!b\r\nNewsgroups: " + group + "\r\n\r\n" + body + "\r\n";
        std::size_t lines = 4;  // each counts its CR LF as one byte
        return "#! rnews " + std::to_string(message.size() - lines) + "\r\n" + message;
    };
    for (std::size_t pad = 0; pad < size; ++pad) {
        std::string text = marked("x.first", "z") + marked("x.second", std::string(pad, 'y'));
        if (text.size() == size) return text;
    }
    return std::string();
}

// The newsgroup pass takes the messages' ends and header blocks from the
// rewrite only while the batch stands as the rewrite left it. Here another
// program writes a batch of other messages into the file right as the pass
// opens it, of the same size with another modification time, or of another
// size with the same time: the pass walks the new batch by its counts and
// finds both of its messages.
TEST(Races, BatchWrittenOverBeforeTheNewsgroupPassIsWalkedByItsCounts) {
    // Opened for reading before: the active file, the work file's list, the
    // news file, the work file for the second pass.
    constexpr int newsgroup_pass_open = 5;
    for (bool same_size : {true, false}) {
        SCOPED_TRACE(same_size ? "same size, other time" : "other size, same time");
        e2e::temp_dir dir;
        e2e::temp_dir server;
        server.write("active", "local.test 1 1 y\n");
        dir.write("news.txt", worked_example);
        std::string name = dir.file("news.txt");
        std::size_t size = e2e::cr_before_each_lf(worked_batch).size() + (same_size ? 0 : 40);
        std::string text = two_message_batch(size);
        ASSERT_EQ(text.size(), size);
        change_at_open at([&] {
            struct stat before;
            int fd = ::open(name.c_str(), O_WRONLY | O_TRUNC);
            bool ok = ::fstat(fd, &before) == 0 &&
                      ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
            timespec times[2] = {before.st_atim, before.st_mtim};
            if (same_size) times[1].tv_sec -= 10;
            ok = ok && ::futimens(fd, times) == 0 && ::close(fd) == 0;
            if (!ok) ::_exit(5);
        });
        if (::geteuid() == 0) {
            open_to_nobody(dir);
            ASSERT_EQ(::chown(name.c_str(), nobody, nobody), 0);
        }
        e2e::options opts = e2e::in(dir);
        opts.env["RNBATCH_SEAM_PAUSE"] = at.setting(newsgroup_pass_open);
        e2e::result r = e2e::run_without_terminal(
            {e2e::rnbatch_seam_binary(), "-nc", "-nl", "-a" + server.file("active")}, opts);
        EXPECT_EQ(at.finish(), 0);
        std::string out = e2e::lf_only(r.out);
        EXPECT_EQ(r.exit_code, 0) << out;
        EXPECT_EQ(out.find("Warning"), std::string::npos) << out;
        EXPECT_EQ(dir.read("newgroup.nbx"), " x.first\n x.second\n") << out;
    }
}

// temp.fil replaced, once the loop has begun, by another file or by a link
// to one: what now stands under the name, or behind the link, gets none of
// the run's bytes. The work file the run held is gone from the directory, so
// the run stops before the news file is touched, as it does for such a file
// at its start: a rewrite kept in a file of no name would be lost to the
// next run.
TEST(Races, WorkFileReplacedDuringTheLoopIsNeverWrittenAndStopsTheRun) {
    // A file of the running user's own under the name is the run's own file.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the planted file to another user";
    for (bool link : {false, true}) {
        SCOPED_TRACE(link ? "a link" : "a file");
        e2e::temp_dir dir, aside;
        dir.write("a.txt", worked_example);
        dir.write("b.txt", worked_example);
        const std::string planted_text = "not the run's\n";
        aside.write("planted", planted_text, 0600);
        std::string planted = aside.file("planted");
        std::string work = dir.file("temp.fil");
        std::string beside = dir.path + "/.planted";
        ASSERT_EQ(::chown(planted.c_str(), nobody, nobody), 0);
        ASSERT_EQ(::chmod(aside.path.c_str(), 0755), 0);
        open_to_nobody(dir);
        change_at_open at([&] {
            int made = link ? ::symlink(planted.c_str(), beside.c_str())
                            : ::link(planted.c_str(), beside.c_str());
            if (made != 0 || ::rename(beside.c_str(), work.c_str()) != 0) ::_exit(5);
        });
        e2e::result r = run_seam_paused(dir, at, first_news_file);
        EXPECT_EQ(at.finish(), 0);
        std::string out = e2e::lf_only(r.out);
        EXPECT_EQ(r.exit_code, 1) << out;
        EXPECT_NE(out.find(link ? "Could not create temp.fil (it is a symbolic link). Program "
                                  "aborts."
                                : "Could not create temp.fil (it belongs to another user). "
                                  "Program aborts."),
                  std::string::npos)
            << out;
        EXPECT_EQ(aside.read("planted"), planted_text) << out;
        EXPECT_EQ(dir.read("a.txt"), worked_example) << out;
        EXPECT_EQ(dir.read("b.txt"), worked_example) << out;
    }
}

}  // namespace
