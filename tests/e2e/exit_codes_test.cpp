// The exit code and the summary line of a run that goes to its end: every
// kind of fault that leaves a file alone gives exit code 2 and its count in
// the line; a file that is no news, a batch or a binary file is no fault and
// gives 0. On a directory of every kind, the line's numbers are each kind's
// own, whatever file came before; after a fatal stop it names only the logs
// this run wrote lines to.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "e2e/samples.h"

namespace {

using e2e::one_message;
using e2e::worked_example;

constexpr unsigned nobody = 65534;

// The counts of the summary line, without the logs it names.
std::string counts(int converted, int messages, int batches, int no_news, int binary, int faults) {
    return "Converted " + std::to_string(converted) + " file(s) holding " +
           std::to_string(messages) + " message(s); " + std::to_string(batches) +
           " rnews-batch(es) already, " + std::to_string(no_news) + " without news, " +
           std::to_string(binary) + " binary, " + std::to_string(faults) +
           " left alone because of a fault.";
}

// The run's summary line, or an empty one.
std::string summary_of(const std::string& console) {
    std::size_t at = console.rfind("\nConverted ");
    if (at == std::string::npos) return std::string();
    std::size_t end = console.find('\n', at + 1);
    return console.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
}

// A FLIP.EXE that does what `on_mb` says for -mb (and -mb alone) and is the
// real one otherwise.
std::string flip_stand_in(const e2e::temp_dir& aside, const std::string& on_mb) {
    std::string bin = aside.file("bin");
    ::mkdir(bin.c_str(), 0755);
    aside.write("bin/FLIP.EXE",
                "#!/bin/sh\ncase \"$1\" in -m*) " + on_mb + ";; esac\nexec '" + e2e::flip_binary() +
                    "' \"$@\"\n",
                0755);
    return bin;
}

// Writes the text to a new file beside `name` and renames it over `name`.
void save_as_an_editor_does(const std::string& dir, const std::string& name,
                            const std::string& text) {
    std::string copy = dir + "/.edit";
    scratch::write_file(copy, text);
    if (::rename(copy.c_str(), (dir + "/" + name).c_str()) != 0) ADD_FAILURE() << "rename";
}

void append(const std::string& path, const std::string& text) {
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
    if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        ADD_FAILURE() << "cannot append to " << path;
    if (fd >= 0) ::close(fd);
}

// True when the process holds the file of that name open.
bool holds_open(pid_t pid, const std::string& name) {
    std::string fds = "/proc/" + std::to_string(pid) + "/fd/";
    for (const std::string& fd : scratch::entries(fds)) {
        char target[4096] = {};
        if (::readlink((fds + fd).c_str(), target, sizeof target - 1) > 0 &&
            std::string(target).ends_with("/" + name))
            return true;
    }
    return false;
}

struct run_setup {
    std::map<std::string, std::string> env;
    // Run as the user nobody when the test runs as root (the news directory
    // and its files are then nobody's).
    bool as_another_user = false;
    // Made while the run reads a.txt: it has opened the file and looked at
    // it, and waits before its first read.
    std::function<void(const std::string& dir)> while_read;
};

// rnbatch-seam waiting before its `pause_at`-th read until `at_pause` has
// run; gives whether a.txt was open then.
e2e::result run_paused(const e2e::temp_dir& dir, const run_setup& s, int pause_at,
                       const std::function<void(const std::string&)>& at_pause, bool& reading) {
    e2e::temp_dir aside;
    std::string fifo = aside.file("pause");
    if (::mkfifo(fifo.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
    e2e::options opts = e2e::in(dir);
    opts.env = s.env;
    opts.env["RNBATCH_SEAM_PAUSE"] = "read:" + std::to_string(pause_at) + ":" + fifo;
    int console;
    pid_t pid = e2e::spawn_with_console(e2e::command(e2e::rnbatch_seam_binary(), {"-nc"}), opts, {},
                                        console);
    int w = e2e::open_when_paused(fifo, pid);
    reading = w >= 0 && holds_open(pid, "a.txt");
    if (w >= 0) {
        at_pause(dir.path);
        if (::write(w, "x", 1) != 1) ADD_FAILURE() << "the pause was not released";
        ::close(w);
    }
    return e2e::collect(pid, console, -1);
}

// The run's reads before it reads a.txt, a file of a few lines, in a
// directory of that file alone: the same for every such file.
int reads_before_the_news_file() {
    static const int reads = [] {
        for (int n = 1; n < 30; ++n) {
            e2e::temp_dir dir;
            dir.write("a.txt", "A note\n");
            bool reading = false;
            run_paused(
                dir, {}, n, [](const std::string&) {}, reading);
            if (reading) return n - 1;
        }
        return -1;
    }();
    return reads;
}
e2e::result run_as_nobody(const e2e::temp_dir& dir) {
    for (const std::string& name : dir.list())
        if (::chown(dir.file(name).c_str(), nobody, nobody) != 0) ADD_FAILURE() << name;
    if (::chown(dir.path.c_str(), nobody, nobody) != 0 || ::chmod(dir.path.c_str(), 0755) != 0)
        ADD_FAILURE() << "cannot give the directory to nobody";
    e2e::spawn_setup setup;
    setup.uid = setup.gid = nobody;
    e2e::options opts = e2e::in(dir);
    opts.bare_env = true;
    int console;
    pid_t pid = e2e::spawn_with_console(e2e::command(e2e::reachable_rnbatch_binary(), {"-nc"}),
                                        opts, setup, console);
    return e2e::collect(pid, console, -1);
}

// The run with the console's lines in the order written.
e2e::result run(const e2e::temp_dir& dir, const run_setup& s) {
    if (s.while_read) {
        int before = reads_before_the_news_file();
        if (before < 0) ADD_FAILURE() << "no read of the news file found";
        // Right before its first read, after the open looked at the file.
        bool reading = false;
        e2e::result r = run_paused(dir, s, before + 1, s.while_read, reading);
        EXPECT_TRUE(reading) << "a.txt was not open at the pause";
        return r;
    }
    if (s.as_another_user && ::geteuid() == 0) return run_as_nobody(dir);
    e2e::options opts = e2e::in(dir);
    opts.env = s.env;
    opts.errors_on_output = true;
    return e2e::run_without_terminal(e2e::command(e2e::rnbatch_seam_binary(), {"-nc"}), opts);
}

struct file_case {
    const char* what;
    std::string bytes;
    unsigned mode;
    int exit_code;
    std::string counts;  // of the summary line
    std::string said;    // on the file's line
    // Besides the file itself (the FLIP.EXE stand-in's directory, say).
    std::function<void(const e2e::temp_dir& aside, run_setup&)> setup;
    bool left_as_it_was = true;
};

void nothing(const e2e::temp_dir&, run_setup&) {}

std::function<void(const e2e::temp_dir&, run_setup&)> with_flip(const std::string& on_mb) {
    return [on_mb](const e2e::temp_dir& aside, run_setup& s) {
        s.env["PATH"] = flip_stand_in(aside, on_mb) + ":" + e2e::system_tools();
    };
}

std::function<void(const e2e::temp_dir&, run_setup&)> while_read(
    std::function<void(const std::string&)> change) {
    return [change](const e2e::temp_dir&, run_setup& s) { s.while_read = change; };
}

const std::string note = "Minutes of the meeting\nNothing was decided.\n";
const std::string ctrl_z_refusal = "The file contains data behind a Ctrl-Z.";
const std::string changed_text = "The file changed while it was converted.";
const std::string still_lf = "The file still has LF line ends";
const std::string one_fault = counts(0, 0, 0, 0, 0, 1);

TEST(ExitCodes, EachFaultGivesTwoAndItsCountAndNoFaultGivesZero) {
    const file_case cases[] = {
        {"unreadable", worked_example, 0200, 2, one_fault, "Could not open a.txt",
         [](const e2e::temp_dir&, run_setup& s) { s.as_another_user = true; }},
        {"unwritable", e2e::cr_before_each_lf(worked_example), 0444, 2, one_fault,
         "The file is left unchanged.", nothing},
        // Without second names FLIP.EXE syncs each new file before its rename.
        {"sync failed", worked_example, 0644, 2, one_fault, still_lf,
         [](const e2e::temp_dir& aside, run_setup& s) {
             with_flip("export RNBATCH_SEAM_FAIL=sync:1:EIO; exec '" + e2e::flip_seam_binary() +
                       "' \"$@\"")(aside, s);
             s.env["RNBATCH_SEAM_NO_LINKS"] = "1";
         }},
        {"LF that FLIP.EXE could not change", worked_example, 0644, 2, one_fault, still_lf,
         with_flip("exit 1")},
        {"changed while read", worked_example, 0644, 2, one_fault, changed_text,
         while_read([](const std::string& d) { append(d + "/a.txt", "Added.\r\n"); }), false},
        {"changed while read, without news", note, 0644, 2, one_fault, changed_text,
         while_read([](const std::string& d) { append(d + "/a.txt", "Added.\r\n"); }), false},
        {"changed while read, a header line without a message", "Subject: a note\n\nText.\n", 0644,
         2, one_fault, changed_text,
         while_read([](const std::string& d) { append(d + "/a.txt", "Added.\r\n"); }), false},
        {"replaced while read", worked_example, 0644, 2, one_fault, "The file will not be",
         while_read([](const std::string& d) { save_as_an_editor_does(d, "a.txt", one_message); }),
         false},
        {"replaced while read, without news", note, 0644, 2, one_fault, changed_text,
         while_read([](const std::string& d) { save_as_an_editor_does(d, "a.txt", "Other.\n"); }),
         false},
        {"data behind a Ctrl-Z", one_message + "\x1a" + one_message, 0644, 2, one_fault,
         ctrl_z_refusal, nothing},
        {"a header line, a Ctrl-Z, an article", "Path: x!y\n\x1a" + one_message, 0644, 2, one_fault,
         ctrl_z_refusal, nothing},
        {"lead-in lines, a Ctrl-Z, an article", "Saved articles\n\nmore\n\x1a" + one_message, 0644,
         2, one_fault, ctrl_z_refusal, nothing},
        {"a Ctrl-Z first, an article", "\x1a" + one_message, 0644, 2, one_fault, ctrl_z_refusal,
         nothing},
        {"no room", worked_example, 0644, 2, one_fault, "There is probably not enough diskspace.",
         [](const e2e::temp_dir&, run_setup& s) { s.env["RNBATCH_SEAM_FREE_SPACE"] = "1000"; }},
        {"no news", note, 0644, 0, counts(0, 0, 0, 1, 0, 0),
         "The file does not seem to contain any USENET-news messages.", nothing},
        {"a header line without a message", "Subject: a note\n\nText.\n", 0644, 0,
         counts(0, 0, 0, 1, 0, 0), "", nothing},
        {"a Ctrl-Z behind text alone", note + "\x1a", 0644, 0, counts(0, 0, 0, 1, 0, 0),
         "The file does not seem to contain any USENET-news messages.", nothing},
        {"a batch", e2e::one_message_batch, 0644, 0, counts(0, 0, 1, 0, 0, 0),
         "Is rnews-batch, no convert.", nothing},
        {"a binary file", std::string("Path: x\n\0\n", 10), 0644, 0, counts(0, 0, 0, 0, 1, 0),
         "(binary file)", nothing},
    };
    for (const file_case& c : cases) {
        SCOPED_TRACE(c.what);
        e2e::temp_dir dir, aside;
        dir.write("a.txt", c.bytes, c.mode);
        run_setup s;
        c.setup(aside, s);
        e2e::result r = run(dir, s);
        std::string console = e2e::lf_only(r.out);
        EXPECT_EQ(r.exit_code, c.exit_code) << console;
        EXPECT_EQ(summary_of(console).substr(0, c.counts.size()), c.counts) << console;
        std::size_t line = console.find("Processing a.txt. ");
        ASSERT_NE(line, std::string::npos) << console;
        EXPECT_NE(console.find(c.said, line), std::string::npos) << console;
        if (!c.left_as_it_was) continue;
        ::chmod(dir.file("a.txt").c_str(), 0644);
        EXPECT_EQ(dir.read("a.txt"), c.bytes);
    }
}

// A program that holds the file open for writing: the run leaves it alone.
TEST(ExitCodes, AFileHeldByAWriterGivesTwoAndItsCount) {
    e2e::temp_dir dir;
    dir.write("a.txt", worked_example);
    int writer = ::open(dir.file("a.txt").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    if (!e2e::writer_can_be_told(dir.file("a.txt"))) {
        ::close(writer);
        GTEST_SKIP() << "the file system does not tell a writer (no leases): nothing to see";
    }
    e2e::result r = run(dir, {});
    ::close(writer);
    std::string console = e2e::lf_only(r.out);
    EXPECT_EQ(r.exit_code, 2) << console;
    EXPECT_EQ(summary_of(console).substr(0, one_fault.size()), one_fault) << console;
    EXPECT_EQ(dir.read("a.txt"), worked_example);
}

// Each kind of file right behind a converted one, the converted files with
// different numbers of messages: a count taken from the file before shows.
TEST(SummaryLine, CountsEachKindOnADirectoryOfEveryKind) {
    e2e::temp_dir dir;
    dir.write("a-news.txt", worked_example);  // 2 messages
    dir.write("b-batch.txt", e2e::one_message_batch);
    dir.write("c-news.txt", one_message);
    dir.write("d-note.txt", note);
    dir.write("e-news.txt", worked_example + one_message);  // 3 messages
    dir.write("f-binary.txt", std::string("Path: x\n\0\n", 10));
    dir.write("g-news.txt", one_message);
    dir.write("h-fault.txt", one_message + "\x1a" + "behind\n");
    dir.write("i-batch.txt", e2e::one_message_batch);
    e2e::result r = run(dir, {});
    std::string console = e2e::lf_only(r.out);
    EXPECT_EQ(r.exit_code, 2) << console;
    EXPECT_EQ(summary_of(console), counts(4, 7, 2, 1, 1, 1) + " Lines went to crapfile.nbx.")
        << console;
    EXPECT_EQ(dir.read("c-news.txt"), e2e::one_message_batch);
    EXPECT_EQ(dir.read("i-batch.txt"), e2e::one_message_batch);
}

// A run stopped in the loop by a batch without its Newsgroups line, with a
// group list an earlier run left: this run wrote no line to the list, which
// stays as it was, and the line does not name it.
TEST(SummaryLine, AfterAFatalStopNamesOnlyTheLogsThisRunWroteTo) {
    e2e::temp_dir dir;
    dir.write("a-news.txt", worked_example);
    dir.write("d-old.bat", "#! rnews 38\nPath: x!y\nSubject: kept\n\nold.\n");
    dir.write("newgroup.nbx", " local.earlier\n");
    e2e::options opts = e2e::in(dir);
    opts.errors_on_output = true;
    e2e::result r = e2e::run_without_terminal(e2e::rnbatch({"-nc", "-nl"}), opts);
    std::string console = e2e::lf_only(r.out);
    EXPECT_EQ(r.exit_code, 1) << console;
    EXPECT_NE(console.find("Newsgroups:-line not found in message-header in d-old.bat."),
              std::string::npos)
        << console;
    EXPECT_EQ(summary_of(console), counts(1, 2, 0, 0, 0, 0) + " Lines went to crapfile.nbx.")
        << console;
    EXPECT_EQ(dir.read("newgroup.nbx"), " local.earlier\n");
}

}  // namespace
