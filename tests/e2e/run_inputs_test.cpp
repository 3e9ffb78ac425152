// What the run reads and where -nl writes: the group list is never the
// active file, a file of the mask or one of the run's own files; the active
// file is read only as a regular file, under the name its search found; a
// sparse file of 2^63 - 1 bytes is neither taken for a small one nor read
// deaf to SIGTERM.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>

#include "e2e/harness.h"
#include "e2e/samples.h"

namespace {

const std::string news = e2e::one_message;  // in local.test
const std::string active = "local.test 0000000001 0000000001 y\n";

std::map<std::string, std::string> snapshot(const e2e::temp_dir& dir) {
    std::map<std::string, std::string> files;
    for (const std::string& name : dir.list()) files[name] = dir.read(name);
    return files;
}

e2e::result run(const std::string& cwd, const std::vector<std::string>& args) {
    e2e::options opts;
    opts.cwd = cwd;
    return e2e::run_without_terminal(e2e::rnbatch(args), opts, "", std::chrono::seconds(20));
}

TEST(GroupList, NeverWrittenOverTheActiveFileAFileOfTheMaskOrTheRunsOwn) {
    struct list_case {
        const char* option;
        const char* message;
    } cases[] = {
        {"-nlactive", "The group list active is the active file; the run will not write over it."},
        {"-nlnotes.txt",
         "The group list notes.txt is a file of the mask *.* and holds other lines than a group "
         "list; the run will not write over it."},
        {"-nlb.txt",
         "The group list b.txt is a file of the mask *.* and holds other lines than a group "
         "list; the run will not write over it."},
        {"-nlcrapfile.nbx",
         "The group list crapfile.nbx is one of the run's own files; the run will not write "
         "over it."},
    };
    for (const list_case& c : cases) {
        SCOPED_TRACE(c.option);
        e2e::temp_dir dir;
        dir.write("active", active);
        dir.write("notes.txt", std::string(93, 'n') + "\n");
        dir.write("b.txt", news);
        dir.write("crapfile.nbx", "lines of an earlier run\n");
        std::map<std::string, std::string> before = snapshot(dir);
        e2e::result r = run(dir.path, {"-nc", "-aactive", c.option});
        EXPECT_EQ(r.exit_code, 1) << r.out;
        // A stop's message goes to standard error.
        EXPECT_NE(
            e2e::lf_only(r.err).find(std::string(c.message) + " Program aborts.\nPress any key"),
            std::string::npos)
            << r.err;
        EXPECT_EQ(snapshot(dir), before);
    }
    // The list an earlier run wrote is the run's own, written anew.
    e2e::temp_dir dir;
    dir.write("b.txt", news);
    dir.write("newgroup.nbx", " old.group\r\n");
    e2e::result r = run(dir.path, {"-nc", "-nl"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(dir.read("newgroup.nbx"), " local.test\n");
}

TEST(ActiveFile, OnlyARegularFileIsRead) {
    for (const char* name : {"fifo", "/dev/zero"}) {
        SCOPED_TRACE(name);
        e2e::temp_dir dir;
        dir.write("b.txt", news);
        ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
        // A run that blocked on the FIFO would be ended by the harness's
        // time-out, and its exit code would tell.
        e2e::result r = run(dir.path, {"-nc", std::string("-a") + name, "-nl"});
        EXPECT_EQ(r.exit_code, 1) << r.out;
        EXPECT_NE(e2e::lf_only(r.err).find("(it is not a plain file). Program aborts."),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(dir.read("b.txt"), news);
    }
}

// "link/../active" is what the system finds through the link: the active
// file beside the link's target, not the one beside the link.
TEST(ActiveFile, OpenedUnderTheNameTheSearchFound) {
    e2e::temp_dir dir, server;
    dir.write("b.txt", news);
    ASSERT_EQ(::mkdir(server.file("inner").c_str(), 0755), 0);
    server.write("active", active);
    ASSERT_EQ(::symlink(server.file("inner").c_str(), dir.file("link").c_str()), 0);
    dir.write("active", "other.group 0000000001 0000000001 y\n");
    e2e::result r = run(dir.path, {"-nc", "-alink/../active", "-nl", "-s*.txt"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(dir.read("newgroup.nbx"), "");
}

// A news directory deeper than the longest path the system takes: the run
// goes down to it with -d, and opens the active file there by its relative
// name.
TEST(ActiveFile, ARelativeNameWorksInADirectoryDeeperThanThePathLimit) {
    e2e::temp_dir top;
    const std::string part(200, 'd');
    std::string half;
    int fd = ::open(top.path.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < 24; ++i) {
        ASSERT_EQ(::mkdirat(fd, part.c_str(), 0755), 0);
        int next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = next;
        ASSERT_GE(fd, 0);
        if (i < 12) half += (half.empty() ? "" : "/") + part;
    }
    for (auto [name, text] : {std::pair{"b.txt", news}, std::pair{"active", active}}) {
        int f = ::openat(fd, name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(f, 0);
        ASSERT_EQ(::write(f, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        ::close(f);
    }
    e2e::result r = run(top.path, {"-nc", "-d" + half, "-d" + half, "-aactive", "-nl"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    std::string batch(64, '\0');
    int f = ::openat(fd, "b.txt", O_RDONLY);
    ASSERT_GE(f, 0);
    batch.resize(static_cast<std::size_t>(::read(f, batch.data(), batch.size())));
    ::close(f);
    EXPECT_TRUE(batch.starts_with("#! rnews 109\n")) << batch;
    ::close(fd);
    // Deeper than the harness's removal reaches by full names.
    ASSERT_EQ(::system(("rm -rf '" + top.file(part) + "'").c_str()), 0);
}

// A sparse file of the largest size a file may have, on a file system that
// takes one. With the free space known, its size plus the reserve is more
// than any disk; where it cannot be told, the run reads it, and SIGTERM ends
// that read with every file as it was.
TEST(HugeFile, ASparseFileOfTheLargestSizeIsSkippedOrEndedBySigterm) {
    struct statfs_probe {
        static bool takes_huge_files(const std::string& path) {
            int fd = ::open((path + "/probe").c_str(), O_WRONLY | O_CREAT, 0600);
            bool ok = fd >= 0 && ::ftruncate(fd, 0x7fffffffffffffff) == 0;
            if (fd >= 0) ::close(fd);
            ::unlink((path + "/probe").c_str());
            return ok;
        }
    };
    e2e::temp_dir probe;
    std::string base = statfs_probe::takes_huge_files(probe.path) ? "" : "/dev/shm";
    if (!base.empty() && !statfs_probe::takes_huge_files(base))
        GTEST_SKIP() << "no file system here takes a file of 2^63 - 1 bytes";
    for (bool free_known : {true, false}) {
        SCOPED_TRACE(free_known ? "free space known" : "free space unknown");
        ::setenv("TMPDIR", base.c_str(), 1);
        e2e::temp_dir dir;
        ::unsetenv("TMPDIR");
        dir.write("a.txt", news);
        int fd = ::open(dir.file("huge.txt").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, 0x7fffffffffffffff), 0);
        ::close(fd);
        e2e::options opts = e2e::in(dir);
        // Without the free space the file is read on and on: the run waits
        // for the signal well into it, past the blocks after which every
        // line looks for signals, and a.txt converted before it.
        e2e::temp_dir aside;
        std::string fifo = aside.file("pause");
        if (!free_known) {
            opts.env["RNBATCH_SEAM_FREE_SPACE"] = "unknown";
            ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
            opts.env["RNBATCH_SEAM_PAUSE"] = "read:3000:" + fifo;
        }
        e2e::spawn_setup setup;
        setup.new_session = true;
        setup.in = e2e::dev_null();
        int ends[2];
        e2e::open_pipe(ends);
        setup.out = setup.err = ends[1];
        pid_t pid = e2e::spawn({e2e::rnbatch_seam_binary(), "-nc"}, opts, setup);
        ::close(ends[1]);
        if (!free_known) {
            int w = e2e::open_when_paused(fifo, pid);
            EXPECT_GE(w, 0);
            ::kill(pid, SIGTERM);
            if (w >= 0) ::close(w);
        }
        e2e::result r = e2e::collect(pid, ends[0], -1, std::chrono::seconds(30));
        std::string out = e2e::lf_only(r.out);
        struct stat st;
        ASSERT_EQ(::stat(dir.file("huge.txt").c_str(), &st), 0);
        EXPECT_EQ(st.st_size, 0x7fffffffffffffff);
        if (free_known) {
            // A file left alone for lack of room ends the run with 2.
            EXPECT_EQ(r.exit_code, 2) << out;
            EXPECT_NE(out.find("Processing huge.txt. There is probably not enough diskspace."),
                      std::string::npos)
                << out;
        } else {
            EXPECT_EQ(r.exit_code, 128 + SIGTERM) << out;
            EXPECT_TRUE(out.ends_with(
                "The run was ended by SIGTERM.\nConverted 1 file(s) holding 1 message(s); 0 "
                "rnews-batch(es) already, 0 "
                "without news, 0 binary, 0 left alone because of a fault. No lines went to a "
                "log.\n"))
                << out;
        }
        // Converted before the huge file came.
        EXPECT_EQ(dir.read("a.txt"), e2e::one_message_batch);
        EXPECT_FALSE(dir.exists("temp.fil"));
        ::unlink(dir.file("huge.txt").c_str());
    }
}

}  // namespace
