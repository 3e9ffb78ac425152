// FLIP.EXE on files: the line ends it gives, the files it leaves alone, the
// safe rewrite (permissions kept, nothing rewritten without need, a file it
// cannot replace left as it was) and its end by a signal in mid-file.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/harness.h"
#include "e2e/samples.h"

namespace {

e2e::result flip(const e2e::temp_dir& dir, const std::vector<std::string>& args,
                 const std::string& binary = e2e::flip_binary(),
                 const std::map<std::string, std::string>& env = {}) {
    return e2e::run_without_terminal(e2e::command(binary, args), {.cwd = dir.path, .env = env});
}

struct stat status(const std::string& path) {
    struct stat st = {};
    ::lstat(path.c_str(), &st);
    return st;
}

// Lines of every length, some with a lone CR inside, and no line end after
// the last one.
std::string lf_text(std::size_t size) {
    std::string text;
    for (std::size_t i = 0; text.size() < size; ++i) {
        text.append(i % 131, static_cast<char>('a' + i % 26));
        if (i % 17 == 0) text += "\rx";
        text += '\n';
    }
    text += "last line";
    return text;
}

struct line_end_case {
    const char* name;
    std::string before, after_m, after_u;
};

const line_end_case line_end_cases[] = {
    {"lf.txt", "a\nb\n", "a\r\nb\r\n", "a\nb\n"},
    {"crlf.txt", "a\r\nb\r\n", "a\r\nb\r\n", "a\nb\n"},
    {"mixed.txt", "a\nb\r\nc\n", "a\r\nb\r\nc\r\n", "a\nb\nc\n"},
    {"lonecr.txt", "a\rb\n\r", "a\rb\r\n\r", "a\rb\n\r"},
    {"crcrlf.txt", "a\r\r\nb\n", "a\r\r\nb\r\n", "a\r\nb\n"},
    {"nofinal.txt", "a\nb", "a\r\nb", "a\nb"},
    {"empty.txt", "", "", ""},
    {"ends.txt", "\n\n\r\n", "\r\n\r\n\r\n", "\n\n\n"},
};

TEST(FlipLineEnds, EachKindOfFileBothWays) {
    for (bool to_crlf : {true, false}) {
        e2e::temp_dir dir;
        for (const auto& c : line_end_cases) dir.write(c.name, c.before);
        e2e::result r = flip(dir, {to_crlf ? "-mb" : "-ub", "*.txt"});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        for (const auto& c : line_end_cases)
            EXPECT_EQ(dir.read(c.name), to_crlf ? c.after_m : c.after_u)
                << c.name << (to_crlf ? " -mb" : " -ub");
        std::vector<std::string> names;
        for (const auto& c : line_end_cases) names.push_back(c.name);
        std::sort(names.begin(), names.end());
        EXPECT_EQ(dir.list(), names);
    }
}

TEST(FlipLineEnds, ThereAndBackGivesTheOriginalBytes) {
    e2e::temp_dir dir;
    const std::string small = "Path: a!b\nSubject: x\n\nbody\rwith CR\n\n\nend";
    const std::string big = lf_text(3u << 20);
    dir.write("small.txt", small);
    dir.write("big.txt", big);
    ASSERT_EQ(flip(dir, {"-mb", "*.txt"}).exit_code, 0);
    EXPECT_EQ(dir.read("small.txt"), e2e::flip_mb_form(small));
    EXPECT_TRUE(dir.read("big.txt") == e2e::flip_mb_form(big));
    ASSERT_EQ(flip(dir, {"-ub", "*.txt"}).exit_code, 0);
    EXPECT_EQ(dir.read("small.txt"), small);
    EXPECT_TRUE(dir.read("big.txt") == big);
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"big.txt", "small.txt"}));
}

TEST(FlipLineEnds, BinaryFileIsLeftAloneWithALine) {
    e2e::temp_dir dir;
    const std::string binary("GIF89a\n\0\0\x01\n", 11);
    dir.write("image.txt", binary);
    dir.write("news.txt", "a\nb\n");
    ino_t before = status(dir.file("image.txt")).st_ino;
    e2e::result r = flip(dir, {"-mb", "*.txt"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(dir.read("image.txt"), binary);
    EXPECT_EQ(status(dir.file("image.txt")).st_ino, before);
    EXPECT_NE(r.err.find("image.txt"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(dir.read("news.txt"), "a\r\nb\r\n");
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"image.txt", "news.txt"}));
}

TEST(FlipLineEnds, OnlyRegularFilesThatMatchTheMask) {
    e2e::temp_dir dir;
    dir.write("a.txt", "a\n");
    dir.write("b.dat", "b\n");
    dir.write("target.dat", "t\n");
    dir.write("crapfile.nbx", "lead-in\n");
    ASSERT_EQ(::symlink("target.dat", dir.file("link.txt").c_str()), 0);
    ASSERT_EQ(::mkdir(dir.file("sub.txt").c_str(), 0755), 0);
    ASSERT_EQ(flip(dir, {"-mb", "*.txt"}).exit_code, 0);
    EXPECT_EQ(dir.read("a.txt"), "a\r\n");
    EXPECT_EQ(dir.read("b.dat"), "b\n");
    EXPECT_EQ(dir.read("target.dat"), "t\n");
    EXPECT_TRUE(S_ISLNK(status(dir.file("link.txt")).st_mode));
    EXPECT_TRUE(S_ISDIR(status(dir.file("sub.txt")).st_mode));
    // rnbatch's own files are files like any other to FLIP.EXE.
    ASSERT_EQ(flip(dir, {"-mb", "*.*"}).exit_code, 0);
    EXPECT_EQ(dir.read("crapfile.nbx"), "lead-in\r\n");
    EXPECT_EQ(dir.read("target.dat"), "t\r\n");
}

TEST(FlipOptions, LettersAfterTheDirectionAreAccepted) {
    struct {
        const char* option;
        const char* after;
    } cases[] = {{"-m", "a\r\nb\r\n"}, {"-mb", "a\r\nb\r\n"}, {"-mxyz", "a\r\nb\r\n"},
                 {"-u", "a\nb\n"},     {"-ub", "a\nb\n"},     {"-uq", "a\nb\n"}};
    for (const auto& c : cases) {
        e2e::temp_dir dir;
        dir.write("x.txt", "a\r\nb\n");
        e2e::result r = flip(dir, {c.option, "*.txt"});
        EXPECT_EQ(r.exit_code, 0) << c.option << r.err;
        EXPECT_EQ(dir.read("x.txt"), c.after) << c.option;
    }
}

TEST(FlipOptions, UsageErrors) {
    const std::vector<std::vector<std::string>> cases = {
        {}, {"-mb"}, {"*.txt"}, {"-x", "*.txt"}, {"mb", "*.txt"}, {"-", "*.txt"}, {"--", "*.txt"}};
    for (const auto& args : cases) {
        e2e::temp_dir dir;
        dir.write("x.txt", "a\nb\n");
        e2e::result r = flip(dir, args);
        EXPECT_EQ(r.exit_code, 2) << testing::PrintToString(args);
        EXPECT_NE(r.err.find("usage"), std::string::npos) << testing::PrintToString(args);
        EXPECT_EQ(dir.read("x.txt"), "a\nb\n");
    }
}

// -L FD takes over the caller's lock only through the very handle that holds
// it: a handle opened anew on the directory, or one on another directory, is
// refused whether or not another program holds the lock, and nothing changes.
TEST(FlipOptions, LockHandleMustHoldTheLock) {
    const std::string held_by_other =
        "FLIP.EXE: another program (rnbatch or FLIP.EXE) is working in this directory; no file "
        "is converted\n";
    const std::string not_given =
        "FLIP.EXE: the handle 3 given with -L holds no lock on this directory; no file is "
        "converted\n";
    struct {
        const char* what;
        bool other_directory;  // FD is a handle on another directory
        bool other_holds;      // another process holds the directory's lock
        bool fd_locked;        // the caller took the lock through FD
        const std::string& err;
    } cases[] = {
        {"an unlocked handle while a run works", false, true, false, held_by_other},
        {"another directory's handle while a run works", true, true, false, held_by_other},
        {"an unlocked handle, nobody working", false, false, false, not_given},
        {"another directory's handle, nobody working", true, false, false, not_given},
        {"another directory's locked handle", true, false, true, not_given},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        e2e::temp_dir dir, other;
        dir.write("news.txt", "a\nb\n");
        int lock = -1;
        if (c.other_holds) {
            lock = ::open(dir.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
        }
        e2e::options opts = e2e::in(dir);
        opts.env["HANDLE_OF"] = c.other_directory ? other.path : dir.path;
        opts.env["FLIP"] = e2e::flip_binary();
        std::string take = c.fd_locked ? "flock -n 3 || exit 9; " : "";
        e2e::result r = e2e::run_without_terminal(
            {"/bin/sh", "-c",
             "exec 3< \"$HANDLE_OF\"; " + take + "exec \"$FLIP\" -mb -L 3 -- '*.txt'"},
            opts);
        if (lock >= 0) ::close(lock);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(dir.list(), std::vector<std::string>{"news.txt"});
        EXPECT_EQ(dir.read("news.txt"), "a\nb\n");
    }
    // The handle through which the caller holds the lock lets FLIP.EXE work.
    e2e::temp_dir dir;
    dir.write("news.txt", "a\nb\n");
    e2e::options opts = e2e::in(dir);
    opts.env["FLIP"] = e2e::flip_binary();
    e2e::result r = e2e::run_without_terminal(
        {"/bin/sh", "-c", "exec 3< .; flock -n 3 || exit 9; exec \"$FLIP\" -mb -L 3 -- '*.txt'"},
        opts);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(dir.read("news.txt"), "a\r\nb\r\n");
}

std::string mode_name(unsigned mode) {
    char name[32];
    std::snprintf(name, sizeof name, "m%o.txt", mode);
    return name;
}

TEST(FlipRewrite, PermissionsAndOwnerAreKept) {
    e2e::temp_dir dir;
    // Each with its write bit: a file without one is read-only and left alone.
    const unsigned modes[] = {0640, 0755, 0600, 0644, 02750, 04711};
    for (unsigned mode : modes) dir.write(mode_name(mode), "a\nb\n", mode);
    bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(dir.file("m640.txt").c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(::chmod(dir.file("m640.txt").c_str(), 0640), 0);  // a chown may clear bits
    std::map<unsigned, ino_t> inodes;
    for (unsigned mode : modes) inodes[mode] = status(dir.file(mode_name(mode))).st_ino;
    e2e::result r = flip(dir, {"-mb", "*.txt"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    for (unsigned mode : modes) {
        std::string name = mode_name(mode);
        struct stat st = status(dir.file(name));
        EXPECT_EQ(dir.read(name), "a\r\nb\r\n") << name;
        EXPECT_NE(st.st_ino, inodes[mode]) << name << " was not replaced";
        EXPECT_EQ(st.st_mode & 07777, mode) << name;
    }
    if (root) {
        struct stat st = status(dir.file("m640.txt"));
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(st.st_gid, 65534u);
    }
}

TEST(FlipRewrite, FileThatNeedsNoChangeIsNotRewritten) {
    e2e::temp_dir dir;
    dir.write("crlf.txt", "a\r\nb\r\nno end");
    dir.write("lf.txt", "a\nb\nlone\r\n" + std::string(3u << 20, 'x'));
    dir.write("empty.txt", "");
    const char* names[] = {"crlf.txt", "lf.txt", "empty.txt"};
    struct timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
    for (const char* n : names)
        ASSERT_EQ(::utimensat(AT_FDCWD, dir.file(n).c_str(), old_times, 0), 0);
    std::map<std::string, struct stat> before;
    for (const char* n : names) before[n] = status(dir.file(n));
    // -mb changes nothing in crlf.txt and empty.txt, -ub nothing in lf.txt
    // (its one CR LF is gone after the first run, so it is changed once).
    ASSERT_EQ(flip(dir, {"-mb", "crlf.txt"}).exit_code, 0);
    ASSERT_EQ(flip(dir, {"-mb", "empty.txt"}).exit_code, 0);
    ASSERT_EQ(flip(dir, {"-ub", "empty.txt"}).exit_code, 0);
    ASSERT_EQ(flip(dir, {"-ub", "lf.txt"}).exit_code, 0);
    struct stat once = status(dir.file("lf.txt"));
    EXPECT_NE(once.st_ino, before["lf.txt"].st_ino);
    ASSERT_EQ(flip(dir, {"-ub", "lf.txt"}).exit_code, 0);
    for (const char* n : {"crlf.txt", "empty.txt"}) {
        struct stat st = status(dir.file(n));
        EXPECT_EQ(st.st_ino, before[n].st_ino) << n;
        EXPECT_EQ(st.st_mtim.tv_sec, 1000000000) << n;
    }
    struct stat twice = status(dir.file("lf.txt"));
    EXPECT_EQ(twice.st_ino, once.st_ino);
    EXPECT_EQ(twice.st_mtim.tv_sec, once.st_mtim.tv_sec);
    EXPECT_EQ(twice.st_mtim.tv_nsec, once.st_mtim.tv_nsec);
}

// With -k the new file keeps the old one's modification time, so a file
// that the caller leaves as it was comes back from -ub with its own; without
// -k a converted file is a new file of this moment.
TEST(FlipRewrite, WithKeptOriginalsTheModificationTimeStays) {
    e2e::temp_dir dir;
    dir.write("kept.txt", "a\nb\n");
    dir.write("new.txt", "a\nb\n");
    struct timespec old_times[2] = {{1000000000, 123456789}, {1000000000, 123456789}};
    for (const char* n : {"kept.txt", "new.txt"})
        ASSERT_EQ(::utimensat(AT_FDCWD, dir.file(n).c_str(), old_times, 0), 0);
    for (const char* way : {"-mb", "-ub"}) {
        ASSERT_EQ(flip(dir, {way, "-k", "-n", "--", "kept.txt"}).exit_code, 0) << way;
        ASSERT_EQ(flip(dir, {way, "new.txt"}).exit_code, 0) << way;
        EXPECT_EQ(dir.read("kept.txt"), std::string(way) == "-mb" ? "a\r\nb\r\n" : "a\nb\n");
        struct stat st = status(dir.file("kept.txt"));
        EXPECT_EQ(st.st_mtim.tv_sec, 1000000000) << way;
        EXPECT_EQ(st.st_mtim.tv_nsec, 123456789) << way;
        EXPECT_NE(status(dir.file("new.txt")).st_mtim.tv_sec, 1000000000) << way;
    }

    // A whole run where no original can be kept: the file without news is
    // converted there and back, and keeps its time.
    e2e::temp_dir run;
    run.write("news.txt", e2e::worked_example);
    run.write("notes", "no news here\n");
    ASSERT_EQ(::utimensat(AT_FDCWD, run.file("notes").c_str(), old_times, 0), 0);
    e2e::options opts = e2e::in(run);
    opts.env["RNBATCH_SEAM_NO_LINKS"] = "1";
    e2e::result r = e2e::run_without_terminal({e2e::rnbatch_seam_binary(), "-nc"}, opts);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(run.read("news.txt"), e2e::worked_batch);
    EXPECT_EQ(run.read("notes"), "no news here\n");
    struct stat st = status(run.file("notes"));
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
}

// Runs FLIP.EXE as the user nobody (when the test runs as root) in `cwd`, and
// gives the exit code and standard error.
e2e::result flip_as_nobody(const std::string& binary, const std::string& cwd,
                           const std::vector<std::string>& args) {
    int err_pipe[2];
    e2e::open_pipe(err_pipe);
    e2e::spawn_setup setup;
    setup.err = err_pipe[1];
    if (::geteuid() == 0) setup.uid = setup.gid = 65534;
    e2e::options opts;
    opts.cwd = cwd;
    pid_t pid = e2e::spawn(e2e::command(binary, args), opts, setup);
    ::close(err_pipe[1]);
    return e2e::collect(pid, -1, err_pipe[0]);
}

// A tree that nobody can enter: the test directory itself, a copy of
// FLIP.EXE that nobody may run, and a working directory set up by the case.
struct NobodyTree {
    e2e::temp_dir dir;
    std::string binary, work;
    NobodyTree() {
        ::chmod(dir.path.c_str(), 0755);
        binary = dir.file("FLIP.EXE");
        std::ifstream in(e2e::flip_binary(), std::ios::binary);
        std::ofstream(binary, std::ios::binary) << in.rdbuf();
        ::chmod(binary.c_str(), 0755);
        work = dir.file("work");
        ::mkdir(work.c_str(), 0755);
    }
    std::string file(const std::string& name) const { return work + "/" + name; }
    void put(const std::string& name, const std::string& bytes, unsigned mode, unsigned owner) {
        std::ofstream(file(name), std::ios::binary) << bytes;
        if (::geteuid() == 0) {
            EXPECT_EQ(::chown(file(name).c_str(), owner, owner), 0);
        }
        ::chmod(file(name).c_str(), mode);
    }
    std::string get(const std::string& name) const { return scratch::read_file(file(name)); }
    std::vector<std::string> list() const { return scratch::entries(work); }
};

TEST(FlipRewrite, FileInADirectoryItMayNotWriteIsLeftAsItWas) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the directory to another user";
    NobodyTree t;
    // The file is nobody's to write, the directory is not.
    t.put("news.txt", "a\nb\n", 0666, 65534);
    ::chmod(t.work.c_str(), 0755);
    ino_t before = status(t.file("news.txt")).st_ino;
    e2e::result r = flip_as_nobody(t.binary, t.work, {"-mb", "*.txt"});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find("news.txt"), std::string::npos) << r.err;
    EXPECT_EQ(t.get("news.txt"), "a\nb\n");
    EXPECT_EQ(status(t.file("news.txt")).st_ino, before);
    EXPECT_EQ(t.list(), std::vector<std::string>{"news.txt"});
}

TEST(FlipRewrite, ReadOnlyFileIsLeftAsItWasAndTheRestConverted) {
    NobodyTree t;
    // The directory is nobody's to write; of its files one is read-only to
    // its owner, one belongs to someone else, one may be written.
    t.put("a-readonly.txt", "a\nb\n", 0444, 65534);
    t.put("b-others.txt", "a\nb\n", 0644, 0);
    t.put("c-writable.txt", "a\nb\n", 0644, 65534);
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(t.work.c_str(), 65534, 65534), 0);
    }
    e2e::result r = flip_as_nobody(t.binary, t.work, {"-mb", "*.txt"});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find("a-readonly.txt"), std::string::npos) << r.err;
    EXPECT_EQ(t.get("a-readonly.txt"), "a\nb\n");
    EXPECT_EQ(status(t.file("a-readonly.txt")).st_mode & 0777, 0444u);
    if (::geteuid() == 0) {
        EXPECT_NE(r.err.find("b-others.txt"), std::string::npos) << r.err;
        EXPECT_EQ(t.get("b-others.txt"), "a\nb\n");
        EXPECT_EQ(status(t.file("b-others.txt")).st_uid, 0u);
    }
    EXPECT_EQ(t.get("c-writable.txt"), "a\r\nb\r\n");
    EXPECT_EQ(t.list(),
              (std::vector<std::string>{"a-readonly.txt", "b-others.txt", "c-writable.txt"}));
}

TEST(FlipLineEnds, UnreadableDirectoryStopsBeforeAnyFileChanges) {
    NobodyTree t;
    t.put("news.txt", "a\nb\n", 0666, 65534);
    // nobody may enter the directory and open its files, but not list it.
    ::chmod(t.work.c_str(), 0333);
    e2e::result r = flip_as_nobody(t.binary, t.work, {"-mb", "news.txt", "*.txt"});
    ::chmod(t.work.c_str(), 0755);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.err,
              "FLIP.EXE: the directory cannot be read (Permission denied); no file is "
              "converted\n");
    EXPECT_EQ(t.get("news.txt"), "a\nb\n");

    // The same through the seam, on the scan for the second mask: the file the
    // first mask names is not converted either.
    e2e::temp_dir dir;
    dir.write("news.txt", "a\nb\n");
    r = flip(dir, {"-mb", "news.txt", "*.txt"}, e2e::flip_seam_binary(),
             {{"RNBATCH_SEAM_FAIL", "directory:2:EIO"}});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.err,
              "FLIP.EXE: the directory cannot be read (Input/output error); no file is "
              "converted\n");
    EXPECT_EQ(dir.read("news.txt"), "a\nb\n");
    EXPECT_EQ(dir.list(), std::vector<std::string>{"news.txt"});
}

TEST(FlipRewrite, FailedStepLeavesTheFileAsItWas) {
    // Through the seam: each step of the rewrite of big.txt fails in turn;
    // small.txt, taken after it, is still converted.
    const std::string big = lf_text(3 * 256 * 1024);
    const char* faults[] = {"open:1:EACCES", "write:1:ENOSPC", "write:2:EIO", "close:1:EIO",
                            "rename:1:EACCES"};
    for (const char* fault : faults) {
        e2e::temp_dir dir;
        dir.write("big.txt", big);
        dir.write("small.txt", "a\nb\n");
        ino_t before = status(dir.file("big.txt")).st_ino;
        e2e::result r =
            flip(dir, {"-mb", "*.txt"}, e2e::flip_seam_binary(), {{"RNBATCH_SEAM_FAIL", fault}});
        EXPECT_EQ(r.exit_code, 1) << fault << r.err;
        EXPECT_NE(r.err.find("big.txt"), std::string::npos) << fault << r.err;
        EXPECT_TRUE(dir.read("big.txt") == big) << fault;
        EXPECT_EQ(status(dir.file("big.txt")).st_ino, before) << fault;
        EXPECT_EQ(dir.read("small.txt"), "a\r\nb\r\n") << fault;
        EXPECT_EQ(dir.list(), (std::vector<std::string>{"big.txt", "small.txt"})) << fault;
    }
}

// Each sync FLIP.EXE makes before a rename, the new file's and then the list
// line's, that fails leaves the file as it was and says which step failed.
TEST(FlipRewrite, FailedSyncLeavesTheFileAsItWasAndNamesTheStep) {
    const struct {
        const char* fault;
        const char* step;
    } cases[] = {
        {"sync:1:EIO", "cannot write the new file to the disk"},
        {"sync:2:EIO", "cannot write the list of files changed to the disk"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        e2e::temp_dir dir;
        dir.write("news.txt", "a\nb\n");
        dir.write("list", "");
        ino_t before = status(dir.file("news.txt")).st_ino;
        e2e::result r = flip(dir, {"-mb", "-l", "list", "news.txt"}, e2e::flip_seam_binary(),
                             {{"RNBATCH_SEAM_FAIL", c.fault}});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, std::string("FLIP.EXE: news.txt: ") + c.step +
                             " (Input/output error); the file is left as it was\n");
        EXPECT_EQ(dir.read("news.txt"), "a\nb\n");
        EXPECT_EQ(status(dir.file("news.txt")).st_ino, before);
        EXPECT_EQ(dir.list(), (std::vector<std::string>{"list", "news.txt"}));
    }
}

// With -k the caller keeps each original under a second name and syncs the
// files itself: to CR LF a file is synced here only when its kept original is
// not the very file converted, to LF only when it is; a kept original is never
// converted.
TEST(FlipRewrite, KeptOriginalsSpareTheSyncOnlyForTheFileTheyKeep) {
    struct {
        const char* what;
        bool link;         // the second name is a link to the file, not a copy
        const char* mode;  // -mb or -ub
        long syncs;
    } cases[] = {
        {"to CR LF, kept", true, "-mb", 0},
        {"to CR LF, a copy under the kept name", false, "-mb", 1},
        // On the way back the caller keeps the original apart from the copy
        // it hands over; a second name of that very file is no original.
        {"to LF, the kept name a second name of the file itself", true, "-ub", 1},
        {"to LF, another file under the kept name", false, "-ub", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        e2e::temp_dir dir;
        bool to_lf = std::string(c.mode) == "-ub";
        const std::string text = to_lf ? "a\r\nb\r\n" : "a\nb\n";
        dir.write("news.txt", text);
        if (c.link)
            ASSERT_EQ(
                ::link(dir.file("news.txt").c_str(), dir.file("news.txt.rnbatch-original").c_str()),
                0);
        else
            dir.write("news.txt.rnbatch-original", text);
        std::string counts = dir.file("counts");
        e2e::result r = flip(dir, {c.mode, "-k", "*.*"}, e2e::flip_seam_binary(),
                             {{"RNBATCH_SEAM_COUNT", counts}});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(e2e::seam_counts(counts)["sync"], c.syncs);
        EXPECT_EQ(dir.read("news.txt"), to_lf ? "a\nb\n" : "a\r\nb\r\n");
        EXPECT_EQ(dir.read("news.txt.rnbatch-original"), text);
    }
}

// FLIP.EXE (the seam build) started on big.txt and held right before its
// second write to the new file, so the new file is there, half written,
// while the test acts; then let go. Another pause and other arguments hold
// it elsewhere.
struct paused_flip {
    e2e::temp_dir fifo_dir;
    const std::string fifo = fifo_dir.file("pause");
    pid_t pid = -1;
    int hold = -1;  // the FIFO's write end, kept open while FLIP.EXE waits
    int err = -1;   // FLIP.EXE's standard error

    // Without `core_file`, a SIGQUIT must leave no core file among the files
    // whatever the limit (only root may raise it); a SIGBUS may leave one
    // where the limit allows it, as any crash does.
    explicit paused_flip(const e2e::temp_dir& dir, int ignored = 0, bool core_file = true,
                         const std::string& pause = "write:2",
                         const std::vector<std::string>& args = {"-mb", "big.txt"}) {
        if (::mkfifo(fifo.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
        int err_pipe[2];
        e2e::open_pipe(err_pipe);
        e2e::spawn_setup setup;
        setup.err = err_pipe[1];
        // Whatever the test runner ignores, FLIP.EXE must get these.
        setup.default_signals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGBUS};
        if (ignored) setup.ignored_signals = {ignored};
        setup.limit_resource = RLIMIT_CORE;
        setup.limit = core_file && ::geteuid() == 0 ? RLIM_INFINITY : 0;
        e2e::options opts = e2e::in(dir);
        opts.env["RNBATCH_SEAM_PAUSE"] = pause + ":" + fifo;
        pid = e2e::spawn(e2e::command(e2e::flip_seam_binary(), args), opts, setup);
        ::close(err_pipe[1]);
        err = err_pipe[0];
        // The write end opens once FLIP.EXE waits at the FIFO's read end.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (hold < 0 && std::chrono::steady_clock::now() < deadline) {
            hold = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (hold < 0) ::usleep(1000);
        }
    }
    bool paused() const { return hold >= 0; }
    // Lets FLIP.EXE go on; gives its exit code and standard error.
    e2e::result release() {
        if (hold >= 0) ::close(hold);
        hold = -1;
        return e2e::collect(pid, -1, err);
    }
    ~paused_flip() {
        if (hold >= 0) release();
    }
};

const std::string big_text = lf_text(4 * 256 * 1024);

// A newsreader that saves by a rename puts a new file under the name while
// FLIP.EXE writes the list line of the file it converted to the disk (its
// second sync, after the new file's): the saved file stays, and the new file
// goes.
TEST(FlipRewrite, AFileSavedUnderTheNameDuringTheListSyncStays) {
    e2e::temp_dir dir;
    dir.write("news.txt", "a\nb\n");
    dir.write("list", "");
    paused_flip f(dir, 0, false, "sync:2", {"-mb", "-l", "list", "news.txt"});
    ASSERT_TRUE(f.paused());
    dir.write("saved", "a\nb\nan article saved meanwhile\n");
    ASSERT_EQ(::rename(dir.file("saved").c_str(), dir.file("news.txt").c_str()), 0);
    e2e::result r = f.release();
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err,
              "FLIP.EXE: news.txt: it was replaced by another file or a link while it was "
              "converted; the file is left as it was\n");
    EXPECT_EQ(dir.read("news.txt"), "a\nb\nan article saved meanwhile\n");
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"list", "news.txt"}));
}

TEST(FlipSignals, SignalInMidFileLeavesNoNewFileBehind) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGBUS}) {
        e2e::temp_dir dir;
        dir.write("big.txt", big_text);
        paused_flip f(dir, 0, sig != SIGBUS);
        ASSERT_TRUE(f.paused()) << strsignal(sig);
        ASSERT_EQ(dir.list().size(), 2u) << strsignal(sig);
        ::kill(f.pid, sig);
        e2e::result r = f.release();
        EXPECT_EQ(r.exit_code, -sig) << strsignal(sig) << r.err;
        EXPECT_EQ(dir.list(), std::vector<std::string>{"big.txt"}) << strsignal(sig);
        EXPECT_TRUE(dir.read("big.txt") == big_text) << strsignal(sig);
        // A SIGBUS is a mapped file that could not be read: it is said.
        EXPECT_EQ(
            r.err.find("a file could not be read while it was converted") != std::string::npos,
            sig == SIGBUS)
            << strsignal(sig) << r.err;
    }
}

// The new file a killed FLIP.EXE leaves is no news file. The next FLIP.EXE
// removes it, since its original is whole; a copy whose FLIP.EXE still runs,
// and one without its original, stay as they are.
TEST(FlipSignals, NewFileOfAKilledFlipIsNoNewsAndTheNextOneRemovesIt) {
    e2e::temp_dir dir;
    dir.write("big.txt", big_text);
    paused_flip f(dir);
    ASSERT_TRUE(f.paused());
    ::kill(f.pid, SIGKILL);
    EXPECT_EQ(f.release().exit_code, -SIGKILL);
    std::vector<std::string> left = dir.list();
    ASSERT_EQ(left.size(), 2u);
    std::string copy = left[0] == "big.txt" ? left[1] : left[0];
    // The user puts news under the original's name; the copy's maker is gone.
    dir.write("big.txt", e2e::worked_example);
    std::string running = "keep.txt.flip" + std::to_string(::getpid()) + "-0";
    std::string orphan = "gone.txt.flip" + std::to_string(f.pid) + "-0";
    dir.write("keep.txt", e2e::worked_example);
    dir.write(running, "part of keep.txt\n");
    dir.write(orphan, "all that is left of gone.txt\n");
    e2e::result r = e2e::run_without_terminal(e2e::rnbatch({"-nc"}), e2e::in(dir));
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"big.txt", "crapfile.nbx", "cutlines.nbx",
                                                    orphan, "keep.txt", running}))
        << r.err;
    EXPECT_NE(r.err.find("FLIP.EXE: " + copy + ": removed"), std::string::npos) << r.err;
    EXPECT_EQ(dir.read(running), "part of keep.txt\n");
    EXPECT_EQ(dir.read(orphan), "all that is left of gone.txt\n");
    EXPECT_EQ(dir.read("big.txt"), e2e::worked_batch);
    EXPECT_EQ(dir.read("crapfile.nbx").find(".flip"), std::string::npos);
    EXPECT_EQ(e2e::lf_only(r.out).find(".flip"), std::string::npos) << r.out;
}

// The name of the new file a FLIP.EXE killed in mid-file left of `name`.
std::string left_copy_of(const e2e::temp_dir& dir, const std::string& name) {
    paused_flip f(dir, 0, false, "write:2", {"-mb", "-n", "--", name});
    if (!f.paused()) return "";
    ::kill(f.pid, SIGKILL);
    f.release();
    for (const std::string& entry : dir.list())
        if (entry.starts_with(name + ".flip")) return entry;
    return "";
}

// With -n each argument is a name: a news file named "*" is no mask for every
// copy, so the left copy of another file stays, and only the named file's own
// goes.
TEST(FlipSignals, WithNamesOnlyTheLeftCopiesOfTheNamedFilesAreRemoved) {
    e2e::temp_dir dir;
    dir.write("*", big_text);
    dir.write("notes", big_text);
    std::string star_copy = left_copy_of(dir, "*");
    std::string notes_copy = left_copy_of(dir, "notes");
    ASSERT_FALSE(star_copy.empty());
    ASSERT_FALSE(notes_copy.empty());
    if (::getxattr(dir.file(star_copy).c_str(), "user.rnbatch.unfinished", nullptr, 0) < 0)
        GTEST_SKIP() << "the file system keeps no extended attributes: no copy is marked";
    e2e::result r = flip(dir, {"-mb", "-n", "--", "*"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"*", "notes", notes_copy})) << r.err;
    EXPECT_EQ(r.err, "FLIP.EXE: " + star_copy +
                         ": removed, the unfinished new file of a conversion that was stopped (* "
                         "is as it was)\n");
    EXPECT_TRUE(dir.read("*") == e2e::flip_mb_form(big_text));
    EXPECT_TRUE(dir.read("notes") == big_text);
}

// A file under a name of the copies' form that FLIP.EXE did not make is a
// user's own, whatever its owner and mode: it stays and is named, and no run
// converts it. Process 40000 is beyond every process id the system gives.
TEST(FlipSignals, AFileOfACopysNameThatFlipDidNotMakeStays) {
    const struct {
        const char* what;
        bool other_user;
    } cases[] = {
        {"another user's file", true},
        {"a file with the original's owner and mode", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.other_user && ::geteuid() != 0) continue;
        e2e::temp_dir dir;
        dir.write("notes", e2e::worked_example);
        dir.write("notes.flip40000-1", "her own notes\n");
        if (c.other_user) {
            ASSERT_EQ(::chown(dir.file("notes.flip40000-1").c_str(), 65534, 65534), 0);
        }
        e2e::result r = e2e::run_without_terminal(e2e::rnbatch({"-nc"}), e2e::in(dir));
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_EQ(dir.read("notes.flip40000-1"), "her own notes\n");
        EXPECT_EQ(dir.read("notes"), e2e::worked_batch);
        EXPECT_NE(r.err.find("FLIP.EXE: notes.flip40000-1: has the name of an unfinished new "
                             "file, but FLIP.EXE did not make it; it is left as it is\n"),
                  std::string::npos)
            << r.err;
    }
}

TEST(FlipSignals, SignalIgnoredAtTheStartStaysIgnored) {
    // As under nohup: the hang-up does not stop the conversion.
    e2e::temp_dir dir;
    dir.write("big.txt", big_text);
    paused_flip f(dir, SIGHUP);
    ASSERT_TRUE(f.paused());
    ::kill(f.pid, SIGHUP);
    EXPECT_EQ(f.release().exit_code, 0);
    EXPECT_TRUE(dir.read("big.txt") == e2e::flip_mb_form(big_text));
    EXPECT_EQ(dir.list(), std::vector<std::string>{"big.txt"});
}

TEST(FlipSignals, FileCutShortInMidFileLeavesNoNewFileBehind) {
    // Another process empties the file while FLIP.EXE converts it: the next
    // read finds it short, and the file is left as the other process left it.
    e2e::temp_dir dir;
    dir.write("big.txt", big_text);
    paused_flip f(dir);
    ASSERT_TRUE(f.paused());
    ASSERT_EQ(::truncate(dir.file("big.txt").c_str(), 0), 0);
    e2e::result r = f.release();
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find("big.txt: cannot read it"), std::string::npos) << r.err;
    EXPECT_EQ(dir.list(), std::vector<std::string>{"big.txt"});
    EXPECT_EQ(dir.read("big.txt"), "");
}

// Another program holds the file open for writing and writes a line once
// FLIP.EXE has renamed its new file over it: the line goes, converted, to the
// end of the new file. A program that keeps the file open past the wait is
// given up on, with exit status 1.
// A program that holds the file open to add to it would go on writing to the
// old file once the new one took its name: FLIP.EXE leaves such a file alone,
// and what the program writes meanwhile stays in it.
TEST(FlipRewrite, AFileHeldOpenForWritingIsLeftAlone) {
    const std::string text = lf_text(1u << 20);
    e2e::temp_dir dir;
    dir.write("news.txt", text);
    ino_t before = status(dir.file("news.txt")).st_ino;
    int writer = ::open(dir.file("news.txt").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    if (!e2e::writer_can_be_told(dir.file("news.txt"))) {
        ::close(writer);
        GTEST_SKIP() << "the file system does not tell a writer (no leases): nothing to see";
    }
    int err_pipe[2];
    e2e::open_pipe(err_pipe);
    e2e::spawn_setup setup;
    setup.err = err_pipe[1];
    e2e::options opts = e2e::in(dir);
    pid_t pid = e2e::spawn({e2e::flip_binary(), "-mb", "news.txt"}, opts, setup);
    ::close(err_pipe[1]);
    const std::string late = "late line\n";
    ASSERT_EQ(::write(writer, late.data(), late.size()), static_cast<ssize_t>(late.size()));
    e2e::result r = e2e::collect(pid, -1, err_pipe[0]);
    const std::string& err = r.err;
    ::close(writer);
    EXPECT_EQ(r.exit_code, 1) << err;
    EXPECT_EQ(status(dir.file("news.txt")).st_ino, before);
    EXPECT_TRUE(dir.read("news.txt") == text + late);
    EXPECT_NE(err.find("news.txt: another program holds it open for writing; the file is left as "
                       "it was"),
              std::string::npos)
        << err;
    EXPECT_EQ(dir.list(), std::vector<std::string>{"news.txt"});
}

// A line another program adds to a file FLIP.EXE -mb converted, after the
// rename and before the run goes on (here as FLIP.EXE ends), is the user's:
// the run must not take the grown file for FLIP.EXE's work and put the
// original back over it. A news file beside it is converted as always.
TEST(FlipAndTheRun, ALineAddedAfterFlipConvertedAFileStays) {
    e2e::temp_dir dir, bin;
    bin.write("FLIP.EXE",
              "#!/bin/sh\n\"$FLIP\" \"$@\"; code=$?\n"
              "case \"$1\" in -m*) printf 'line 3\\n' >> notes.txt ;; esac\nexit $code\n",
              0755);
    dir.write("notes.txt", "line 1\nline 2\n");
    dir.write("news.txt", e2e::worked_example);
    e2e::options opts = e2e::in(dir);
    opts.env["PATH"] = bin.path + ":" + e2e::system_tools();
    opts.env["FLIP"] = e2e::flip_binary();
    e2e::result r = e2e::run_without_terminal({e2e::lone_rnbatch_binary(), "-nc"}, opts);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(dir.read("notes.txt"), "line 1\nline 2\nline 3\n");
    EXPECT_EQ(dir.read("news.txt"), e2e::worked_batch);
    EXPECT_EQ(dir.list(),
              (std::vector<std::string>{"crapfile.nbx", "cutlines.nbx", "news.txt", "notes.txt"}));
}

// rnbatch killed outright while its FLIP.EXE -mb is in mid-file: FLIP.EXE
// ends too, removing its new file as a signal makes it do, and the
// directory's lock is free for the next run, which puts everything right.
TEST(FlipAndTheRun, FlipEndsWhenTheRunIsKilled) {
    e2e::temp_dir dir, bin, aside;
    const std::string fifo = aside.file("pause");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    bin.write("FLIP.EXE",
              "#!/bin/sh\ncase \"$1$PAUSE\" in -m*/*) export RNBATCH_SEAM_PAUSE=\"write:2:$PAUSE\" "
              ";; esac\nexec \"$FLIP\" \"$@\"\n",
              0755);
    dir.write("big.txt", big_text);
    e2e::options opts = e2e::in(dir);
    opts.env["PATH"] = bin.path + ":" + e2e::system_tools();
    opts.env["FLIP"] = e2e::flip_seam_binary();
    opts.env["PAUSE"] = fifo;
    e2e::spawn_setup quiet;
    quiet.in = quiet.out = quiet.err = e2e::dev_null();
    pid_t run = e2e::spawn({e2e::lone_rnbatch_binary(), "-nc"}, opts, quiet);
    // The write end opens once FLIP.EXE waits at the FIFO's read end.
    int hold = -1;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (hold < 0 && std::chrono::steady_clock::now() < deadline) {
        hold = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (hold < 0) ::usleep(1000);
    }
    ASSERT_GE(hold, 0) << "FLIP.EXE did not reach its pause";
    ::kill(run, SIGKILL);
    EXPECT_EQ(e2e::wait_for_exit(run), -SIGKILL);
    // FLIP.EXE's end closes the FIFO's read end.
    struct pollfd gone = {hold, 0, 0};
    EXPECT_EQ(::poll(&gone, 1, 20000), 1) << "FLIP.EXE goes on without the run";
    ::close(hold);
    for (const std::string& name : dir.list())
        EXPECT_EQ(name.find(".flip"), std::string::npos) << name;
    EXPECT_TRUE(dir.read("big.txt") == big_text);
    opts.env.erase("PAUSE");
    e2e::result next = e2e::run_without_terminal({e2e::lone_rnbatch_binary(), "-nc"}, opts);
    EXPECT_EQ(next.exit_code, 0) << next.out << next.err;
    EXPECT_TRUE(dir.read("big.txt") == big_text);
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"big.txt", "crapfile.nbx", "cutlines.nbx"}));
}

// FLIP.EXE's progress under rnbatch counts the files it converts (not the
// kept originals beside them), and each line fits a terminal of 40 columns,
// so that each stands over the one before.
TEST(FlipProgress, CountsTheFilesAndFitsTheTerminal) {
    E2E_NEEDS_TERMINAL();
    e2e::temp_dir dir, bin;
    bin.write("FLIP.EXE", "#!/bin/sh\nexec \"$FLIP\" \"$@\"\n", 0755);
    for (int i = 0; i < 30; ++i)
        dir.write("n" + std::to_string(10 + i) + ".txt", e2e::worked_example);
    e2e::options opts = e2e::in(dir);
    opts.env["PATH"] = bin.path + ":" + e2e::system_tools();
    opts.env["FLIP"] = e2e::flip_seam_binary();
    opts.env["RNBATCH_SEAM_PROGRESS"] = "now";
    e2e::pty_session s({e2e::lone_rnbatch_binary(), "-nc"}, opts, 40);
    ASSERT_EQ(s.finish(std::chrono::seconds(60)), 0) << s.text();
    // Each piece of the screen between CRs and LFs that is a progress line:
    // its total, and the most files it counted done.
    std::map<long, long> most_done;
    std::size_t lines = 0;
    const std::string& screen = s.screen();
    for (std::size_t at = 0; at < screen.size();) {
        std::size_t end = screen.find_first_of("\r\n", at);
        if (end == std::string::npos) end = screen.size();
        std::string piece = screen.substr(at, end - at);
        at = end + 1;
        if (!piece.starts_with("FLIP.EXE: conv")) continue;
        ++lines;
        EXPECT_LE(piece.size(), 39u) << piece;
        std::size_t of = piece.rfind(" of ");
        std::size_t colon = piece.rfind(": ", of);
        ASSERT_NE(of, std::string::npos) << piece;
        long done = std::stol(piece.substr(colon + 2, of - colon - 2));
        long total = std::stol(piece.substr(of + 4));
        most_done[total] = std::max(most_done[total], done);
    }
    EXPECT_GT(lines, 0u) << s.text();
    // 30 news files there; back again, the 30 batches and the two logs.
    EXPECT_EQ(most_done, (std::map<long, long>{{30, 30}, {32, 32}})) << s.text();
}

TEST(FlipMemory, DoesNotGrowWithTheFile) {
    e2e::temp_dir dir;
    dir.write("big.txt", lf_text(192u << 20));
    e2e::options opts = e2e::in(dir);
    pid_t pid = e2e::spawn({e2e::flip_binary(), "-mb", "big.txt"}, opts);
    struct rusage usage = {};
    ASSERT_EQ(e2e::wait_for_exit(pid, std::chrono::seconds(60), &usage), 0);
    EXPECT_LT(usage.ru_maxrss, 64 * 1024) << "kilobytes at most";
    EXPECT_GT(status(dir.file("big.txt")).st_size, 192 << 20);
}

}  // namespace
