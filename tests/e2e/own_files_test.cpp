// The run's own files: the logs grow from run to run, each run's part under
// a heading naming its start; a log is no more readable than the news files
// whose lines it holds; a link, FIFO or another user's file under the name of
// a log or the group list stops the run, also when it is planted during the
// run; temp.fil is made new and private, never a file someone else holds open.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <map>
#include <regex>
#include <string>

#include "e2e/harness.h"
#include "e2e/samples.h"

namespace {

using e2e::crap_heading;
using e2e::cut_heading;

e2e::result run(const e2e::temp_dir& dir, const std::vector<std::string>& args = {"-nc"},
                const std::string& path = e2e::flip_directory()) {
    e2e::options opts = e2e::in(dir);
    opts.env["PATH"] = path + ":/usr/bin:/bin";
    return e2e::run_without_terminal(e2e::command(e2e::lone_rnbatch_binary(), args), opts, "",
                                     std::chrono::seconds(20));
}

unsigned mode_of(const e2e::temp_dir& dir, const std::string& name) {
    struct stat st;
    if (::lstat(dir.file(name).c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// The run headings of a log, in their order, with what follows each.
std::vector<std::string> run_starts(const std::string& log, const std::string& fill) {
    std::regex heading("\n" + fill +
                       " start of run of ([0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}) " +
                       fill.substr(1) + "\n");
    std::vector<std::string> starts;
    for (std::sregex_iterator i(log.begin(), log.end(), heading), end; i != end; ++i)
        starts.push_back((*i)[1]);
    return starts;
}

std::string now_text() {
    std::time_t t = std::time(nullptr);
    std::tm local = {};
    localtime_r(&t, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

TEST(RunLogs, EachRunAddsItsPartUnderAHeadingNamingItsStart) {
    e2e::temp_dir dir;
    dir.write("a.txt", e2e::worked_example);
    std::string before = now_text();
    ASSERT_EQ(run(dir).exit_code, 0);
    dir.write("b.txt", "Second lead-in\n" + e2e::one_message);
    ASSERT_EQ(run(dir).exit_code, 0);
    std::string after = now_text();
    const std::string crap = dir.read("crapfile.nbx");
    const std::string cut = dir.read("cutlines.nbx");
    std::vector<std::string> starts = run_starts(crap, std::string(19, '='));
    ASSERT_EQ(starts.size(), 2u) << crap;
    EXPECT_LE(before, starts[0]);
    EXPECT_LE(starts[0], starts[1]);
    EXPECT_LE(starts[1], after);
    auto heading = [](const std::string& when, char fill, int left, int right) {
        return "\n" + std::string(left, fill) + " start of run of " + when + " " +
               std::string(right, fill) + "\n";
    };
    // The first run's part stays whole ahead of the second's (a.txt is a
    // batch by then, which leaves no line).
    EXPECT_EQ(crap, heading(starts[0], '=', 19, 18) + crap_heading("a.txt") + "Saved articles\n" +
                        heading(starts[1], '=', 19, 18) + crap_heading("b.txt") +
                        "Second lead-in\n");
    EXPECT_EQ(run_starts(cut, std::string(11, '=')), starts);
    EXPECT_EQ(cut, heading(starts[0], '=', 11, 10) + cut_heading("a.txt") +
                       heading(starts[1], '=', 11, 10) + cut_heading("b.txt"));

    // A run that a fatal stop ends keeps what the logs held, and adds its own
    // part: a batch made elsewhere whose header lacks a Newsgroups line.
    dir.write("c.bat", "#! rnews 99\nPath: a!b\n\nbody\n");
    e2e::result stopped = run(dir, {"-nc", "-nl"});
    EXPECT_EQ(stopped.exit_code, 1) << stopped.out;
    EXPECT_TRUE(dir.read("crapfile.nbx").starts_with(crap));
    EXPECT_TRUE(dir.read("cutlines.nbx").starts_with(cut));
}

// A name with an escape sequence and a newline: each log names it in one
// heading line, escaped as the console shows it, and no control character
// of the name reaches the log (or the terminal of `cat crapfile.nbx`).
TEST(RunLogs, HeadingsNameAFileEscapedAsTheConsoleDoes) {
    e2e::temp_dir dir;
    const std::string name = "red\033[31m\nline.txt";
    dir.write(name, e2e::worked_example);
    e2e::result r = run(dir);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(dir.read(name), e2e::worked_batch);
    const std::string shown = "red\\033[31m\\012line.txt";
    EXPECT_EQ(e2e::without_run_headings(dir.read("crapfile.nbx")),
              crap_heading(shown) + "Saved articles\n");
    EXPECT_EQ(e2e::without_run_headings(dir.read("cutlines.nbx")), cut_heading(shown));
    for (const char* log : {"crapfile.nbx", "cutlines.nbx"})
        EXPECT_EQ(dir.read(log).find('\033'), std::string::npos) << log;
}

// Created 0600 less the umask, then as readable as the umask lets a new file
// be and as every news file read allows; an existing log never more readable
// than it was found.
TEST(RunLogs, ALogIsNoMoreReadableThanTheNewsItHolds) {
    struct log_case {
        const char* what;
        unsigned umask_bits;
        unsigned news_mode;
        unsigned existing_log;  // 0: none
        unsigned expected;
    } cases[] = {
        {"created, readable news", 022, 0644, 0, 0644},
        {"created, private news", 022, 0600, 0, 0600},
        {"created, news for its group", 022, 0640, 0, 0640},
        {"created, strict umask", 077, 0644, 0, 0600},
        {"existing private log, readable news", 022, 0644, 0600, 0600},
        {"existing readable log, private news", 022, 0600, 0644, 0600},
        {"existing log for its group, readable news", 022, 0644, 0640, 0640},
    };
    for (const log_case& c : cases) {
        SCOPED_TRACE(c.what);
        e2e::temp_dir dir;
        dir.write("news.txt", e2e::worked_example, c.news_mode);
        ::chmod(dir.file("news.txt").c_str(), c.news_mode);
        for (const char* log : {"crapfile.nbx", "cutlines.nbx"})
            if (c.existing_log) {
                dir.write(log, "", c.existing_log);
                ::chmod(dir.file(log).c_str(), c.existing_log);
            }
        mode_t saved = ::umask(c.umask_bits);
        e2e::result r = run(dir);
        ::umask(saved);
        EXPECT_EQ(r.exit_code, 0) << r.out;
        EXPECT_EQ(dir.read("news.txt"), e2e::worked_batch);
        EXPECT_NE(dir.read("crapfile.nbx").find("Saved articles"), std::string::npos);
        EXPECT_EQ(mode_of(dir, "crapfile.nbx"), c.expected);
        EXPECT_EQ(mode_of(dir, "cutlines.nbx"), c.expected);
    }
}

// As root, with logs and a group list of mode 0644 that another user holds
// open for reading from before the run: a private news file's lead-in line,
// cut line and group reach the names, which become private, and none of
// them what the handles read. The mask leaves the logs to the run.
TEST(RunLogs, AHandleOpenedBeforeTheRunReadsNoLineOfIt) {
    e2e::temp_dir dir;
    const std::map<std::string, std::string> earlier = {{"crapfile.nbx", "\nearlier lead-in\n"},
                                                        {"cutlines.nbx", "\nearlier cut\n"},
                                                        {"newgroup.nbx", " earlier.group\n"}};
    for (const auto& [name, bytes] : earlier) {
        dir.write(name, bytes, 0644);
        ::chmod(dir.file(name).c_str(), 0644);
    }
    auto article = [](const std::string& group, const std::string& body) {
        return "Path: a!b\nFrom: c\nNewsgroups: " + group +
               "\nSubject: s\nMessage-ID: <1@a>\nDate: d\n\n" + body + "\n";
    };
    dir.write("a-public.txt", "Public lead-in\n" + article("public.group", "Hello."), 0644);
    const std::string secret_cut = "SECRET-CUT" + std::string(1200, 'x');
    dir.write("b-secret.txt",
              "SECRET-LEADIN alice password 12345\n" + article("secret.group", secret_cut), 0600);
    ::chmod(dir.file("b-secret.txt").c_str(), 0600);
    std::map<std::string, int> held;
    for (const auto& [name, bytes] : earlier) {
        held[name] = ::open(dir.file(name).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(held[name], 0) << name;
    }
    e2e::result r = run(dir, {"-nc", "-nl", "-s*.txt"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    for (const auto& [name, fd] : held) {
        SCOPED_TRACE(name);
        std::string seen;
        char block[4096];
        for (ssize_t n; (n = ::pread(fd, block, sizeof block, seen.size())) > 0;)
            seen.append(block, static_cast<std::size_t>(n));
        ::close(fd);
        EXPECT_TRUE(seen.starts_with(earlier.at(name))) << seen;
        EXPECT_EQ(seen.find("SECRET"), std::string::npos) << seen;
        EXPECT_EQ(seen.find("secret.group"), std::string::npos) << seen;
        // Under a log's name: everything earlier, and this run's lines.
        if (name != "newgroup.nbx") {
            EXPECT_TRUE(dir.read(name).starts_with(earlier.at(name))) << dir.read(name);
        }
        EXPECT_EQ(mode_of(dir, name), 0600u);
    }
    EXPECT_NE(dir.read("crapfile.nbx").find("SECRET-LEADIN alice password 12345\n"),
              std::string::npos);
    EXPECT_NE(dir.read("cutlines.nbx").find(secret_cut + "\n"), std::string::npos);
    EXPECT_EQ(dir.read("newgroup.nbx"), " public.group\n secret.group\n");
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"a-public.txt", "b-secret.txt", "crapfile.nbx",
                                                    "cutlines.nbx", "newgroup.nbx"}));
}

// A group's read bit in a log only from news of the log's group: as root, and
// as a user in two groups (A, its own, and B). A log created by the user has
// its group A; an existing one has the group it has.
TEST(RunLogs, AGroupReadBitComesOnlyFromNewsOfTheLogsGroup) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files other groups";
    constexpr unsigned nobody = 65534, group_a = 4242, group_b = 4343;
    struct group_case {
        const char* what;
        bool as_root;
        unsigned log_group;  // 0: no log before the run
        unsigned news_group;
        unsigned expected;
    } cases[] = {
        {"root, created, news of another group", true, 0, group_b, 0600},
        {"root, created, news of root's group", true, 0, 0, 0640},
        {"root, log of group A, news of group B", true, group_a, group_b, 0600},
        {"root, log of group B, news of group B", true, group_b, group_b, 0640},
        {"user, created, news of its other group", false, 0, group_b, 0600},
        {"user, created, news of its own group", false, 0, group_a, 0640},
        {"user, log of group A, news of group B", false, group_a, group_b, 0600},
        {"user, log of group B, news of group B", false, group_b, group_b, 0640},
    };
    for (const group_case& c : cases) {
        SCOPED_TRACE(c.what);
        e2e::temp_dir dir;
        unsigned owner = c.as_root ? 0 : nobody;
        ASSERT_EQ(::chmod(dir.path.c_str(), 0755), 0);
        ASSERT_EQ(::chown(dir.path.c_str(), owner, c.as_root ? 0 : group_a), 0);
        auto put = [&](const std::string& name, const std::string& bytes, unsigned group) {
            dir.write(name, bytes);
            ASSERT_EQ(::chown(dir.file(name).c_str(), owner, group), 0);
            ASSERT_EQ(::chmod(dir.file(name).c_str(), 0640), 0);
        };
        put("news.txt", e2e::worked_example, c.news_group);
        if (c.log_group)
            for (const char* log : {"crapfile.nbx", "cutlines.nbx"}) put(log, "", c.log_group);
        e2e::spawn_setup setup;
        setup.new_session = true;
        setup.in = e2e::dev_null();
        if (!c.as_root) {
            setup.uid = nobody;
            setup.gid = group_a;
            setup.groups = {group_a, group_b};
        }
        e2e::options opts = e2e::in(dir);
        int console = -1;
        pid_t pid = e2e::spawn_with_console(e2e::command(e2e::reachable_rnbatch_binary(), {"-nc"}),
                                            opts, setup, console);
        e2e::result r = e2e::collect(pid, console, -1);
        ASSERT_EQ(r.exit_code, 0) << r.out;
        EXPECT_EQ(dir.read("news.txt"), e2e::worked_batch);
        EXPECT_NE(dir.read("crapfile.nbx").find("Saved articles"), std::string::npos);
        EXPECT_EQ(mode_of(dir, "crapfile.nbx"), c.expected);
        EXPECT_EQ(mode_of(dir, "cutlines.nbx"), c.expected);
    }
}

// A FLIP.EXE stand-in that runs `script` in the news directory before it
// hands a start with `stage` on to the real one.
std::string stand_in(const e2e::temp_dir& aside, const std::string& stage,
                     const std::string& script) {
    std::string bin = aside.file("bin");
    ::mkdir(bin.c_str(), 0755);
    aside.write("bin/FLIP.EXE",
                "#!/bin/sh\nif [ \"$1\" = " + stage + " ]; then " + script + "; fi\nexec '" +
                    e2e::flip_binary() + "' \"$@\"\n",
                0755);
    return bin;
}

// What stands under a log's name: planted before the run, or by the time
// FLIP.EXE -mb runs, after the run's start check. The run stops with the news
// file whole and the planted thing as it was, where a FIFO used to hang it.
TEST(OwnFiles, ALogThatIsNoPlainFileOfTheUserStopsTheRun) {
    struct plant_case {
        const char* what;
        const char* command;  // in the news directory, through the shell
        bool during_the_run;
        const char* reason;
        // A mask that leaves the logs to the run: FLIP.EXE gives a log of
        // *.* a new file of its own, which has one name.
        const char* mask = "-s*.*";
    } cases[] = {
        {"a FIFO planted during the run", "mkfifo crapfile.nbx", true, "it is not a plain file"},
        {"a link planted during the run", "ln -s ../elsewhere cutlines.nbx", true,
         "it is a symbolic link"},
        {"a hard link planted during the run", "echo x > .other && ln .other crapfile.nbx", true,
         "it has another name as well (a hard link)", "-s*.txt"},
        {"a FIFO", "mkfifo crapfile.nbx", false, "is not a plain file"},
        {"a file of another user", "touch cutlines.nbx && chown 65534 cutlines.nbx", false,
         "belongs to another user"},
        {"a link under the name of a log's new file", "ln -s ../elsewhere crapfile.nbx.rnbatch-new",
         false, "is a symbolic link"},
    };
    for (const plant_case& c : cases) {
        SCOPED_TRACE(c.what);
        if (std::string(c.what).find("another user") != std::string::npos && ::geteuid() != 0) {
            std::printf("[ skipped  ] %s: needs root\n", c.what);
            continue;
        }
        e2e::temp_dir dir, aside;
        dir.write("news.txt", e2e::worked_example);
        std::string path = e2e::flip_directory();
        if (c.during_the_run)
            path = stand_in(aside, "-mb", c.command);
        else
            ASSERT_EQ(::system(("cd '" + dir.path + "' && " + c.command).c_str()), 0);
        e2e::result r = run(dir, {"-nc", c.mask}, path);
        EXPECT_EQ(r.exit_code, 1) << r.out;
        const std::string& out = r.err;  // a stop goes to standard error
        EXPECT_NE(out.find(c.reason), std::string::npos) << out;
        EXPECT_NE(out.find("Move it away and start again. Program aborts.\nPress any key"),
                  std::string::npos)
            << out;
        EXPECT_EQ(dir.read("news.txt"), e2e::worked_example);
        EXPECT_FALSE(dir.exists("temp.fil"));
    }
}

// The new file that takes a log's or the group list's place, as a run killed
// before its rename leaves it: the next run removes it (it holds nothing
// that is not under the name it was for) and never takes it for news.
TEST(OwnFiles, ANewFileOfALogLeftByAKilledRunIsRemoved) {
    e2e::temp_dir dir;
    dir.write("news.txt", e2e::worked_example);
    for (const char* left : {"crapfile.nbx.rnbatch-new", "newgroup.nbx.rnbatch-new"})
        dir.write(left, "Path: part\nof a copy\n");
    e2e::result r = run(dir, {"-nc", "-nl"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("rnbatch-new"), std::string::npos) << r.out;
    EXPECT_EQ(dir.read("news.txt"), e2e::worked_batch);
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"crapfile.nbx", "cutlines.nbx", "newgroup.nbx",
                                                    "news.txt"}));
}

// The group list is written at the very end: a FIFO put under its name while
// the run goes on stops it there, where its open used to wait for a reader.
TEST(OwnFiles, AFifoPlantedAsTheGroupListStopsTheRunAtItsEnd) {
    e2e::temp_dir dir, aside;
    dir.write("news.txt", e2e::worked_example);
    std::string path = stand_in(aside, "-ub", "mkfifo newgroup.nbx");
    e2e::result r = run(dir, {"-nc", "-nl"}, path);
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_NE(r.err.find("newgroup.nbx (it is not a plain file). Program aborts."),
              std::string::npos)
        << r.err;
    EXPECT_EQ(dir.read("news.txt"), e2e::worked_batch);
    struct stat st;
    ASSERT_EQ(::lstat(dir.file("newgroup.nbx").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// A temp.fil left empty (by someone who keeps it open to read what a run
// writes there, say) is removed, and the run's work file is a new one,
// readable by the run's user alone.
TEST(OwnFiles, TheWorkFileIsMadeNewAndPrivate) {
    e2e::temp_dir dir, aside;
    dir.write("news.txt", e2e::worked_example);
    dir.write("temp.fil", "", 0666);
    ::chmod(dir.file("temp.fil").c_str(), 0666);
    int planted = ::open(dir.file("temp.fil").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(planted, 0);
    std::string path = stand_in(aside, "-ub", "stat -c %a temp.fil > '" + aside.file("mode") + "'");
    e2e::result r = run(dir, {"-nc"}, path);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(dir.read("news.txt"), e2e::worked_batch);
    EXPECT_EQ(aside.read("mode"), "600\n");
    struct stat st;
    ASSERT_EQ(::fstat(planted, &st), 0);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(st.st_nlink, 0u);
    ::close(planted);
}

}  // namespace
