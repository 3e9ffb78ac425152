// Files of another owner in a directory that a user other than root may
// change: the writer test cannot be made for them, so both programs take a
// writer to be there and leave them alone; and FLIP.EXE's new file keeps the
// owner and group of the file it replaces, or the file stays as it was.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/harness.h"
#include "e2e/samples.h"

namespace {

constexpr unsigned nobody = 65534;

struct stat status(const std::string& path) {
    struct stat st = {};
    ::lstat(path.c_str(), &st);
    return st;
}

// Copies of both programs that the user nobody may run (rnbatch finds
// FLIP.EXE beside itself), and a working directory of nobody's.
struct NobodysDirectory : testing::Test {
    e2e::temp_dir dir;
    std::string work = dir.file("work");

    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the programs as another user";
        ASSERT_EQ(::chmod(dir.path.c_str(), 0755), 0);
        for (const auto& [from, to] : {std::pair{e2e::rnbatch_binary(), "rnbatch"},
                                       std::pair{e2e::flip_binary(), "FLIP.EXE"}}) {
            std::filesystem::copy_file(from, dir.file(to));
            ASSERT_EQ(::chmod(dir.file(to).c_str(), 0755), 0);
        }
        ASSERT_EQ(::mkdir(work.c_str(), 0755), 0);
        ASSERT_EQ(::chown(work.c_str(), nobody, nobody), 0);
    }
    std::string file(const std::string& name) const { return work + "/" + name; }
    void put(const std::string& name, const std::string& bytes, unsigned owner, unsigned group,
             unsigned mode) {
        scratch::write_file(file(name), bytes);
        ASSERT_EQ(::chown(file(name).c_str(), owner, group), 0);
        ASSERT_EQ(::chmod(file(name).c_str(), mode), 0);
    }
    // Runs the program of the copies as nobody in the working directory;
    // standard output and error in the order written.
    e2e::result run(const std::string& program, const std::vector<std::string>& args) {
        e2e::spawn_setup setup;
        setup.uid = setup.gid = nobody;
        e2e::options opts;
        opts.cwd = work;
        int console = -1;
        pid_t pid =
            e2e::spawn_with_console(e2e::command(dir.file(program), args), opts, setup, console);
        e2e::result r = e2e::collect(pid, console, -1);
        r.out = e2e::lf_only(r.out);
        return r;
    }
    // Opens the file to add to it, as a newsreader saving an article does.
    int hold_open(const std::string& name) {
        int fd = ::open(file(name).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        EXPECT_GE(fd, 0) << name;
        return fd;
    }
};

const std::string late_article = "Path: late\nNewsgroups: local.test\n\nwritten after\n";

// A root file held open for appending, one nobody cannot ask about either,
// one of nobody's in a group nobody is not in, and nobody's own: only the
// last is converted. The writer's article, written once FLIP.EXE is done,
// stays in the file under its name.
TEST_F(NobodysDirectory, FlipLeavesAFileWhoseWriterOrOwnerItCannotTellAlone) {
    put("a-held.txt", "a\nb\n", 0, 0, 0666);
    put("b-root.txt", "a\nb\n", 0, 0, 0666);
    put("c-group.txt", "a\nb\n", nobody, 0, 0666);
    put("d-own.txt", "a\nb\n", nobody, nobody, 0644);
    std::vector<ino_t> inodes;
    for (const char* name : {"a-held.txt", "b-root.txt", "c-group.txt"})
        inodes.push_back(status(file(name)).st_ino);
    int writer = hold_open("a-held.txt");
    e2e::result r = run("FLIP.EXE", {"-mb", "*.txt"});
    ASSERT_EQ(::write(writer, late_article.data(), late_article.size()),
              static_cast<ssize_t>(late_article.size()));
    ::close(writer);
    EXPECT_EQ(r.exit_code, 1) << r.out;
    for (const char* name : {"a-held.txt", "b-root.txt"})
        EXPECT_NE(r.out.find(std::string("FLIP.EXE: ") + name +
                             ": it cannot be told whether another program holds it open for "
                             "writing (Permission denied); the file is left as it was\n"),
                  std::string::npos)
            << r.out;
    EXPECT_NE(r.out.find("FLIP.EXE: c-group.txt: cannot give the new file the old one's owner, "
                         "group and permissions (Operation not permitted); the file is left as it "
                         "was\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(scratch::read_file(file("a-held.txt")), "a\nb\n" + late_article);
    EXPECT_EQ(scratch::read_file(file("b-root.txt")), "a\nb\n");
    EXPECT_EQ(scratch::read_file(file("c-group.txt")), "a\nb\n");
    EXPECT_EQ(scratch::read_file(file("d-own.txt")), "a\r\nb\r\n");
    const char* kept[] = {"a-held.txt", "b-root.txt", "c-group.txt"};
    for (int i = 0; i < 3; ++i) {
        struct stat st = status(file(kept[i]));
        EXPECT_EQ(st.st_ino, inodes[i]) << kept[i];
        EXPECT_EQ(st.st_gid, 0u) << kept[i];
    }
    EXPECT_EQ(scratch::entries(work),
              (std::vector<std::string>{"a-held.txt", "b-root.txt", "c-group.txt", "d-own.txt"}));
}

// A root file with CR LF line ends already, held open for appending: FLIP.EXE
// -mb has nothing to change in it, so it is rnbatch's own writer check that
// must leave it alone, while nobody's own file is converted.
TEST_F(NobodysDirectory, RnbatchLeavesAFileWhoseWriterItCannotTellAlone) {
    const std::string crlf = e2e::flip_mb_form(e2e::worked_example);
    put("a-held.txt", crlf, 0, 0, 0666);
    put("b-own.txt", e2e::worked_example, nobody, nobody, 0644);
    int writer = hold_open("a-held.txt");
    e2e::result r = run("rnbatch", {"-nc"});
    ASSERT_EQ(::write(writer, late_article.data(), late_article.size()),
              static_cast<ssize_t>(late_article.size()));
    ::close(writer);
    EXPECT_EQ(r.exit_code, 2) << r.out;  // the file was left alone
    EXPECT_NE(r.out.find("Processing a-held.txt. It cannot be told whether another program holds "
                         "the file open for writing (Permission denied). The file will not be "
                         "processed. \n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(scratch::read_file(file("a-held.txt")), crlf + late_article);
    EXPECT_EQ(status(file("a-held.txt")).st_uid, 0u);
    EXPECT_EQ(scratch::read_file(file("b-own.txt")), e2e::worked_batch) << r.out;
}

// A run of nobody's killed in nobody's directory (mode 0755) leaves its
// temp.fil: a run of root's there does not trust it, since the directory's
// owner could have put anything under that name, and stops before anything
// changes; nobody's own next run takes it up and goes on.
TEST_F(NobodysDirectory, RootDoesNotTrustTheWorkFileOfTheDirectorysOwner) {
    put("news.txt", e2e::worked_example, nobody, nobody, 0644);
    e2e::options opts;
    opts.cwd = work;
    opts.env["RNBATCH_SEAM_FAIL"] = "write:1:KILL";
    ASSERT_EQ(e2e::run_without_terminal({e2e::rnbatch_seam_binary(), "-nc"}, opts).exit_code, -9);
    ASSERT_TRUE(std::filesystem::exists(file("temp.fil")));
    for (const std::string& name : scratch::entries(work))
        ASSERT_EQ(::lchown(file(name).c_str(), nobody, nobody), 0) << name;
    std::vector<std::pair<std::string, std::string>> before;
    for (const std::string& name : scratch::entries(work))
        before.emplace_back(name, scratch::read_file(file(name)));

    opts.env.clear();
    e2e::result root = e2e::run_without_terminal({e2e::rnbatch_binary(), "-nc"}, opts);
    EXPECT_EQ(root.exit_code, 1) << root.out << root.err;
    EXPECT_NE(root.err.find("temp.fil belongs to another user, and others may write to this "
                            "directory: the run will not use it to put back or complete a news "
                            "file. Program aborts."),
              std::string::npos)
        << root.err;
    std::vector<std::pair<std::string, std::string>> after;
    for (const std::string& name : scratch::entries(work))
        after.emplace_back(name, scratch::read_file(file(name)));
    EXPECT_EQ(after, before);

    e2e::result own = run("rnbatch", {"-nc"});
    EXPECT_EQ(own.exit_code, 0) << own.out;
    EXPECT_EQ(scratch::read_file(file("news.txt")), e2e::worked_batch);
}

// A run of root's in nobody's directory gives nobody (and the directory's
// group) the logs and the group list it creates there, so that nobody's own
// runs go on; root's later runs take them as their own too, until a news
// file comes that nobody may not read: its lines go to a new file of root's,
// which a handle nobody opened before never reads.
TEST_F(NobodysDirectory, RootGivesTheDirectorysOwnerTheFilesItMakes) {
    constexpr unsigned group = 4242;
    ASSERT_EQ(::chown(work.c_str(), nobody, group), 0);
    auto as_root = [&](const std::vector<std::string>& args) {
        e2e::options opts;
        opts.cwd = work;
        std::vector<std::string> argv = {e2e::rnbatch_binary()};
        argv.insert(argv.end(), args.begin(), args.end());
        return e2e::run_without_terminal(argv, opts);
    };
    auto lead_in = [](const std::string& line) { return line + "\n" + e2e::one_message; };
    put("a.txt", lead_in("First lead-in"), nobody, nobody, 0644);
    e2e::result first = as_root({"-nc", "-nl"});
    ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
    for (const char* own : {"crapfile.nbx", "cutlines.nbx", "newgroup.nbx"}) {
        SCOPED_TRACE(own);
        struct stat st = status(file(own));
        EXPECT_EQ(st.st_uid, nobody);
        EXPECT_EQ(st.st_gid, group);
    }
    EXPECT_EQ(status(file("crapfile.nbx")).st_mode & 07777, 0644u);
    EXPECT_EQ(status(file("newgroup.nbx")).st_mode & 07777, 0600u);

    put("b.txt", lead_in("Second lead-in"), nobody, nobody, 0644);
    e2e::result own = run("rnbatch", {"-nc", "-nl"});
    EXPECT_EQ(own.exit_code, 0) << own.out;
    EXPECT_EQ(scratch::read_file(file("b.txt")), e2e::one_message_batch);

    put("c.txt", lead_in("Third lead-in"), nobody, nobody, 0644);
    e2e::result again = as_root({"-nc", "-nl"});
    EXPECT_EQ(again.exit_code, 0) << again.out << again.err;
    EXPECT_EQ(status(file("crapfile.nbx")).st_uid, nobody);

    // Private to nobody already: only its owner keeps root's lines from it.
    for (const char* log : {"crapfile.nbx", "cutlines.nbx"})
        ASSERT_EQ(::chmod(file(log).c_str(), 0600), 0);
    put("d.txt", lead_in("ROOT-ONLY lead-in"), 0, 0, 0600);
    int held = ::open(file("crapfile.nbx").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    e2e::result private_news = as_root({"-nc", "-nl"});
    EXPECT_EQ(private_news.exit_code, 0) << private_news.out << private_news.err;
    std::string seen(1 << 16, '\0');
    ssize_t n = ::pread(held, seen.data(), seen.size(), 0);
    ::close(held);
    ASSERT_GE(n, 0);
    seen.resize(static_cast<std::size_t>(n));
    EXPECT_NE(seen.find("Third lead-in"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("ROOT-ONLY"), std::string::npos) << seen;
    const std::string crap = scratch::read_file(file("crapfile.nbx"));
    for (const char* line : {"First lead-in", "Second lead-in", "Third lead-in", "ROOT-ONLY"})
        EXPECT_NE(crap.find(line), std::string::npos) << line << "\n" << crap;
    struct stat st = status(file("crapfile.nbx"));
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

}  // namespace
