// The newsgroup check through the real program on a directory: what the group
// list file holds after a run with -nl, the fatal stops of the check, the
// search of the active file, and what the screen shows.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "e2e/harness.h"

namespace {

// A batch of messages, each given as its Newsgroups header lines (LF ended);
// the counts of the markers are not looked at by the check.
std::string batch(const std::vector<std::string>& newsgroups_lines) {
    std::string text;
    for (const std::string& lines : newsgroups_lines)
        text += "#! rnews 100\nPath: alpha!beta\nFrom: someone\n" + lines +
                "Subject: test\n\nbody line\n";
    return text;
}

const char* const active_text =
    "comp.lang.c 0000012345 0000000001 y\n"
    "alt.test 0000000010 0000000001 y\n"
    "comp.x 0000000010 0000000001 m\n";

struct fixture {
    e2e::temp_dir dir;     // the news directory
    e2e::temp_dir server;  // holds the active file, out of the mask's way

    fixture() { server.write("active", active_text); }
    std::string active_option() const { return "-a" + server.file("active"); }

    e2e::result run(const std::vector<std::string>& parameters, e2e::options opts = {}) const {
        opts.cwd = dir.path;
        opts.errors_on_output = true;  // the console's lines in their order
        return e2e::run_without_terminal(e2e::rnbatch(parameters), opts);
    }
    e2e::result run_check() const { return run({"-nc", "-nl", active_option()}); }
};

TEST(NewsgroupCheck, OneKnownGroupAmongUnknownOnesRecordsNothing) {
    fixture f;
    std::string news = batch(
        {"Newsgroups: x.unknown,comp.lang.c,y.unknown\n", "Newsgroups: z.unknown alt.test\n"});
    f.dir.write("b.txt", news);
    e2e::result r = f.run_check();
    ASSERT_EQ(r.exit_code, 0) << r.out;
    // Every group known: the list file exists and is empty.
    ASSERT_TRUE(f.dir.exists("newgroup.nbx"));
    EXPECT_EQ(f.dir.read("newgroup.nbx"), "");
    // An existing batch is checked but left as it was.
    EXPECT_NE(
        r.out.find("Processing b.txt. Is rnews-batch, no convert. Processing newsgroup list."),
        std::string::npos)
        << r.out;
    EXPECT_EQ(f.dir.read("b.txt"), news);
}

TEST(NewsgroupCheck, FirstGroupOfAnUnknownMessageIsRecordedOnce) {
    fixture f;
    f.dir.write("b.txt", batch({
                             "Newsgroups: new.one,new.two\n",
                             "Newsgroups: other.x, new.one\n",  // named later on the line
                             "Newsgroups: new.two\n",           // only the first was recorded
                             "Newsgroups: q.q,\n\tnew.two\n",   // on a continuation line
                             "Newsgroups: Comp.Lang.C\n",       // case counts
                             "Newsgroups: comp.lang.C,new.two\n",
                         }));
    e2e::result r = f.run_check();
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(f.dir.read("newgroup.nbx"), " new.one\n new.two\n Comp.Lang.C\n");
}

TEST(NewsgroupCheck, RecordedGroupsAreKnownInLaterFiles) {
    fixture f;
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        f.dir.write(name, batch({"Newsgroups: shared.group\n"}));
    e2e::result r = f.run_check();
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(f.dir.read("newgroup.nbx"), " shared.group\n");
}

TEST(NewsgroupCheck, NamesStartAfterTheColon) {
    fixture f;
    f.dir.write("b.txt", batch({"Newsgroups:comp.x\n", "Newsgroups:local.test\n",
                                "Newsgroups:\t new.tab\n"}));
    e2e::result r = f.run_check();
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(f.dir.read("newgroup.nbx"), " local.test\n new.tab\n");
}

TEST(NewsgroupCheck, FoldedNewsgroupsLines) {
    fixture f;
    f.dir.write("b.txt", batch({
                             "Newsgroups: u.one,\n u.two,\n\t \tcomp.x\n",   // known
                             "Newsgroups: u.three,\nX-Other: 1\n comp.x\n",  // not continued
                             "Newsgroups: comp.\n lang.c\n",                 // never joined
                         }));
    e2e::result r = f.run_check();
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(f.dir.read("newgroup.nbx"), " u.three\n comp.\n");
}

TEST(NewsgroupCheck, EmptyNameRules) {
    fixture f;
    std::string news = batch({
        "Newsgroups: \n",             // empty value: nothing looked up, the empty name recorded
        "Newsgroups: \n",             // and recorded again
        "Newsgroups: ,\n\tu.cont\n",  // the empty name looked up: known now
        "Newsgroups: u.a  \n",        // two trailing blanks: the empty name, known
        "Newsgroups: u.b \n",         // one trailing blank: no empty name
    });
    f.dir.write("b.txt", news);
    e2e::result r = f.run({"-nc", "-nl"});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(f.dir.read("newgroup.nbx"), " \n \n u.b\n");
    EXPECT_EQ(f.dir.read("b.txt"), news);  // the trailing blanks are still there
}

TEST(NewsgroupCheck, WithoutActiveFileEveryGroupIsNew) {
    fixture f;
    f.dir.write("b.txt", batch({"Newsgroups: comp.lang.c\n", "Newsgroups: alt.test,comp.lang.c\n",
                                "Newsgroups: alt.test\n"}));
    e2e::result r = f.run({"-nl", "-nc"});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(f.dir.read("newgroup.nbx"), " comp.lang.c\n alt.test\n");
}

TEST(NewsgroupCheck, ConvertedNewsFilesAreChecked) {
    fixture f;
    f.dir.write("news.txt",
                "Saved articles\n"
                "Path: a!b\nFrom: one\nNewsgroups: local.first,alt.test\nSubject: One\n"
                "Message-ID: <1@a>\nDate: 3 Jan 94\n\nHello.\n\n"
                "Path: a!b\nFrom: two\nNewsgroups: local.second,\n local.third\nSubject: Two\n"
                "Message-ID: <2@a>\nDate: 4 Jan 94\n\nBye.\n");
    e2e::result r = f.run_check();
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(f.dir.read("newgroup.nbx"), " local.second\n");
    EXPECT_EQ(f.dir.read("news.txt").rfind("#! rnews ", 0), 0u);
    EXPECT_NE(e2e::lf_only(r.out).find("Processing news.txt. Processing newsgroup list.\n"),
              std::string::npos)
        << r.out;
}

// A batch whose counts lead from marker to marker: a body line that reads
// like a marker is body, a header that runs to the end of the file is read
// like any other, and a header without a Newsgroups line is reported and
// passed over.
TEST(NewsgroupCheck, BatchesAreReadByTheirCounts) {
    fixture f;
    const std::string about_batches =
        "Path: a!b\nFrom: one\nNewsgroups: news.software.b\nSubject: Batches\n"
        "Message-ID: <1@a>\nDate: 3 Jan 94\n\nA batch begins so:\n#! rnews 1234\n"
        "Path: not.a.header\n\n";
    const std::string no_groups =
        "Path: a!b\nFrom: two\nSubject: lost\nMessage-ID: <2@a>\nDate: 3 Jan 94\n\nbody\n\n";
    const std::string header_only =
        "Path: a!b\nFrom: three\nNewsgroups:local.test\nSubject: cmsg cancel <1@a>\n"
        "Message-ID: <3@a>\nDate: 4 Jan 94\n";
    auto batch_of = [](const std::vector<std::string>& messages) {
        std::string text;
        for (const std::string& m : messages)
            text += "#! rnews " + std::to_string(m.size()) + "\n" + m;
        return text;
    };
    // Converted by the run (which takes no message without a Newsgroups
    // line), and written as a batch before it.
    f.dir.write("news.txt", about_batches + header_only);
    const std::string written = batch_of({about_batches, no_groups, header_only});
    f.dir.write("old.bat", written);
    e2e::result r = f.run_check();
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(f.dir.read("news.txt"), batch_of({about_batches, header_only}));
    EXPECT_EQ(f.dir.read("old.bat"), written);
    EXPECT_EQ(f.dir.read("newgroup.nbx"), " news.software.b\n local.test\n");
    EXPECT_NE(e2e::lf_only(r.out).find(
                  "Processing old.bat. Is rnews-batch, no convert. Processing newsgroup list."
                  "Warning: Newsgroups:-line not found in a message-header in old.bat; the "
                  "message is not checked.\n"),
              std::string::npos)
        << r.out;
}

TEST(NewsgroupCheck, ListNameOfTheOption) {
    fixture f;
    f.dir.write("b.txt", batch({"Newsgroups: new.one\n"}));
    e2e::result r = f.run({"-nc", "-nlfound.lst", f.active_option()});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(f.dir.read("found.lst"), " new.one\n");
    EXPECT_FALSE(f.dir.exists("newgroup.nbx"));
}

// The group list file in the current directory is one of the program's own
// files: never taken as a news file, only written at the end.
TEST(NewsgroupCheck, GroupListFileIsNoNewsFile) {
    struct {
        std::vector<std::string> parameters;
        std::string list_name;
    } cases[] = {{{"-nc", "-nl"}, "newgroup.nbx"},
                 {{"-nc", "-nlgroups.txt", "-s*.txt"}, "groups.txt"}};
    for (const auto& c : cases) {
        fixture f;
        f.dir.write("b.txt", batch({"Newsgroups: from.news\n"}));
        // A list of an earlier run is written anew; one that holds news
        // stops the run before anything changes.
        f.dir.write(c.list_name, " earlier.group\r\n");
        e2e::result r = f.run(c.parameters);
        ASSERT_EQ(r.exit_code, 0) << r.out;
        EXPECT_EQ(r.out.find("Processing " + c.list_name), std::string::npos) << r.out;
        EXPECT_EQ(f.dir.read(c.list_name), " from.news\n");
        const std::string held = batch({"Newsgroups: from.the.list.file\n"});
        f.dir.write(c.list_name, held);
        r = f.run(c.parameters);
        EXPECT_EQ(r.exit_code, 1) << r.out;
        EXPECT_NE(r.out.find("The group list " + c.list_name + " is a file of the mask"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(f.dir.read(c.list_name), held);
    }
}

// Names longer than 255 characters are kept whole: the group list goes to
// the name given, not to a file named by its first 255 characters, and the
// active file is found. A name longer than the system takes for a path stops
// the run before anything changes.
TEST(NewsgroupCheck, LongNamesAreKeptWhole) {
    fixture f;
    const std::string deep = std::string(200, 'd');
    ASSERT_EQ(::mkdir(f.dir.file(deep).c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(f.server.file(deep).c_str(), 0755), 0);
    const std::string list = deep + "/" + std::string(70, 'l');  // 271 characters
    const std::string active = f.server.file(deep + "/" + std::string(71, 'a'));
    ASSERT_EQ(list.size(), 271u);
    f.server.write(deep + "/" + std::string(71, 'a'), active_text);
    // The file that the name cut at 255 characters would name.
    f.dir.write(list.substr(0, 255), "precious\n");
    f.dir.write("b.txt", batch({"Newsgroups: comp.lang.c\n", "Newsgroups: new.group\n"}));
    e2e::result r = f.run({"-nc", "-nl" + list, "-a" + active});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(f.dir.read(list), " new.group\n");
    EXPECT_EQ(f.dir.read(list.substr(0, 255)), "precious\n");

    fixture g;
    g.dir.write("news.txt", "Saved\n");
    e2e::result too_long = g.run({"-nc", "-nl" + std::string(4096, 'x')});
    EXPECT_EQ(too_long.exit_code, 1);
    EXPECT_NE(too_long.out.find("The name given with -nl is longer than the 4095 characters the "
                                "system takes for a path. Program aborts."),
              std::string::npos)
        << too_long.out;
    EXPECT_EQ(g.dir.list(), std::vector<std::string>{"news.txt"});
    EXPECT_EQ(g.dir.read("news.txt"), "Saved\n");
}

TEST(NewsgroupCheck, ActiveFileFoundAlongPath) {
    fixture f;
    f.dir.write("b.txt", batch({"Newsgroups: comp.x\n", "Newsgroups: new.one\n"}));
    e2e::options opts;
    opts.env["PATH"] =
        "/nonexistent:" + f.server.path + ":" + e2e::flip_directory() + ":" + e2e::system_tools();
    e2e::result r = f.run({"-nc", "-nl", "-aactive"}, opts);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(f.dir.read("newgroup.nbx"), " new.one\n");
}

// The stop comes before the question: under a terminal the question never
// appears, and nothing on disk has been changed.
TEST(NewsgroupCheck, ActiveFileNotFoundStopsBeforeTheQuestion) {
    E2E_NEEDS_TERMINAL();
    fixture f;
    std::string news = batch({"Newsgroups: new.one\n"});
    f.dir.write("b.txt", news);
    e2e::pty_session s({e2e::rnbatch_binary(), "-nl", "-a./sub/../nothere.act"},
                       {.cwd = f.dir.path, .env = {}});
    ASSERT_TRUE(s.wait_for("Press any key")) << s.screen();
    s.send("x");
    EXPECT_EQ(s.finish(), 1);
    EXPECT_NE(
        s.text().find(
            "\n./sub/../nothere.act can not be found. Program aborts.\n-a names the active file, "
            "the news server's list of its newsgroups (such as "
            "/var/lib/news/active); ./sub/../nothere.act is no file here nor in a "
            "directory of PATH.\nPress any key"),
        std::string::npos)
        << s.screen();
    EXPECT_EQ(s.screen().find("Is this okay"), std::string::npos) << s.screen();
    EXPECT_EQ(f.dir.list(), std::vector<std::string>{"b.txt"});
    EXPECT_EQ(f.dir.read("b.txt"), news);
}

TEST(NewsgroupCheck, ActiveFileWithoutGroupList) {
    fixture f;
    f.dir.write("b.txt", batch({"Newsgroups: new.one\n"}));
    e2e::result r = f.run({"-nc", f.active_option()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.out.find("<active-file> given without giving <newsgroups-list>. Program aborts."),
              std::string::npos)
        << r.out;
    EXPECT_EQ(f.dir.list(), std::vector<std::string>{"b.txt"});
}

TEST(NewsgroupCheck, NoNewsgroupsLineEndsTheRun) {
    fixture f;
    // The first message is checked and its group would be recorded; the run
    // ends at the second, whose name has a blank before its colon. The list an
    // earlier run left holds no line of this run, and the last line does not
    // name it.
    std::string news =
        batch({"Newsgroups: new.one\n", "Newsgroups : spaced\n", "Newsgroups: never.seen\n"});
    f.dir.write("b.txt", news);
    f.dir.write("newgroup.nbx", " an.older.list\r\n");
    e2e::result r = f.run({"-nc", "-nl", f.active_option(), "-s*.txt"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(e2e::lf_only(r.out).find(
                  "Processing b.txt. Is rnews-batch, no convert. Processing newsgroup list."
                  "Newsgroups:-line not found in message-header in b.txt. Program aborts.\n"
                  "Converted 0 file(s) holding 0 message(s); 0 rnews-batch(es) already, 0 "
                  "without news, 0 binary, 0 left alone because of a fault. No lines went "
                  "to a log.\n"
                  "Press any key\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(f.dir.read("newgroup.nbx"), " an.older.list\r\n");
}

TEST(NewsgroupCheck, EndOfFileInsideAHeaderEndsTheRun) {
    fixture f;
    f.dir.write("b.txt",
                batch({"Newsgroups: new.one\n"}) + "#! rnews 10\nPath: a\nNewsgroups: x\n");
    e2e::result r = f.run_check();
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(
        r.out.find("Processing newsgroup list.Unexpected End-Of-File in b.txt. Program aborts!"),
        std::string::npos)
        << r.out;
    EXPECT_FALSE(f.dir.exists("newgroup.nbx"));
}

// The warning follows the progress text directly, and its second line keeps
// a long file name whole.
TEST(NewsgroupCheck, WarningForAHeaderOf1000Lines) {
    E2E_NEEDS_TERMINAL();
    fixture f;
    std::string long_header = "Newsgroups: new.one\n";
    for (int i = 1; i < 1000; ++i) long_header += "X-Line: " + std::to_string(i) + "\n";
    std::string name = std::string(220, 'n') + ".txt";
    f.dir.write(name, batch({long_header, "Newsgroups: new.two\n"}));
    e2e::pty_session s({e2e::rnbatch_binary(), "-nc", "-nl", f.active_option()},
                       {.cwd = f.dir.path, .env = {}});
    EXPECT_EQ(s.finish(), 0) << s.screen();
    EXPECT_NE(s.text().find("Processing " + name +
                            ". Is rnews-batch, no convert. Processing newsgroup list."
                            "Warning: Not enough space in str_arr[] for the whole message-header\n"
                            "         in " +
                            name +
                            ". Newsgroups:-line or Followup-To:-line\n"
                            "         maybe lost.\n"
                            "\n"
                            "Deleting"),
              std::string::npos)
        << s.screen();
    EXPECT_EQ(f.dir.read("newgroup.nbx"), " new.one\n new.two\n");
}

// A saved article (LF line ends) posting to the group, with `extra` header
// lines ahead of its Newsgroups line and `tail` behind its header.
std::string article(const std::string& group, const std::string& extra = "",
                    const std::string& tail = "\nbody line\n\n") {
    return "Path: a!b\nFrom: someone\nSubject: test\nMessage-ID: <" + group +
           "@x>\nDate: 3 Jan 94\n" + extra + "Newsgroups: " + group + "\n" + tail;
}

struct check_outcome {
    std::string list;   // newgroup.nbx
    std::string shown;  // the screen from the first newsgroup pass on
};

// A run that converts the files checks each from the header blocks it kept
// as it wrote the batch; the next run, which finds batches, reads them from
// the file. Both must record and show the same.
void expect_same_check_when_read_later(const std::string& news, const check_outcome& expected) {
    fixture f;
    f.dir.write("news.txt", news);
    check_outcome runs[2];
    for (check_outcome& o : runs) {
        e2e::result r = f.run_check();
        ASSERT_EQ(r.exit_code, 0) << r.out;
        std::string out = e2e::lf_only(r.out);
        std::size_t from = out.find("Processing newsgroup list.");
        ASSERT_NE(from, std::string::npos) << out;
        o.shown = out.substr(from, out.find("\nDeleting", from) - from);
        o.list = f.dir.read("newgroup.nbx");
    }
    EXPECT_EQ(runs[0].list, expected.list);
    EXPECT_EQ(runs[0].shown, expected.shown);
    EXPECT_EQ(runs[1].list, runs[0].list);
    EXPECT_EQ(runs[1].shown, runs[0].shown);
}

// The header blocks: one of 1,000 lines and more with no blank line among its
// first 1,000, one of exactly 1,000 lines that ends its message (an MMDF delimiter
// follows), one that ends its message after a few lines.
TEST(NewsgroupCheck, AConvertedFileIsCheckedAsItsBatchIsReadLater) {
    std::string lines_994;
    for (int i = 1; i <= 994; ++i) lines_994 += "X-Line: " + std::to_string(i) + "\n";
    const std::string delimiter = "\x01\x01\x01\x01\n";
    std::string news = article("new.one") +
                       article("new.full", lines_994, "X-Line: 1001\n\nz\n\n") +
                       article("comp.lang.c", lines_994, delimiter) +
                       article("new.ended", "", delimiter) + article("new.last");
    std::string warning =
        "Warning: Not enough space in str_arr[] for the whole message-header\n"
        "         in news.txt. Newsgroups:-line or Followup-To:-line\n"
        "         maybe lost.\n";
    expect_same_check_when_read_later(news, {" new.one\n new.full\n new.ended\n new.last\n",
                                             "Processing newsgroup list." + warning + warning});
}

// Header blocks of more than 4 MiB in one file are checked in parts as the
// batch is written; what the parts record waits for the batch. Each group
// comes twice (the second time it is known), every seventh message is in a
// known group. A header block that must be read line by line (1,000 lines
// and more) in the first part makes the pass read the whole file instead,
// which then records and shows the same.
void expect_the_same_from_headers_over_4_mib(const std::string& first,
                                             const std::string& shown = "") {
    const std::string pad = "X-Pad: " + std::string(240, 'p') + "\n";
    std::string news = article("new.first") + first;
    check_outcome expected{" new.first\n", "Processing newsgroup list." + shown};
    for (int i = 0; news.size() < (5u << 20); ++i) {
        std::string group = i % 7 == 0 ? "comp.lang.c" : "new.g" + std::to_string(i / 2);
        news += article(group, pad + pad + pad);
        if (i % 7 != 0 && (i % 2 == 0 || (i - 1) % 7 == 0)) expected.list += " " + group + "\n";
    }
    expect_same_check_when_read_later(news, expected);
}

TEST(NewsgroupCheck, HeaderBlocksOfMoreThan4MiBAreCheckedInParts) {
    expect_the_same_from_headers_over_4_mib("");
}

TEST(NewsgroupCheck, AFileOfManyHeadersIsReadWhenABlockMustBeRead) {
    std::string lines_1000;
    for (int i = 1; i <= 1000; ++i) lines_1000 += "X-Line: " + std::to_string(i) + "\n";
    expect_the_same_from_headers_over_4_mib(
        article("new.first", "", lines_1000 + "\nbody\n\n"),
        "Warning: Not enough space in str_arr[] for the whole message-header\n"
        "         in news.txt. Newsgroups:-line or Followup-To:-line\n"
        "         maybe lost.\n");
}

TEST(NewsgroupCheck, GroupListThatCannotBeCreatedEndsTheRun) {
    fixture f;
    std::string news = batch({"Newsgroups: new.one\n"});
    f.dir.write("b.txt", news);
    e2e::result r = f.run({"-nc", "-nlmissing/list.nbx", f.active_option()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.out.find("Could not create missing/list.nbx (No such file or directory). "
                         "Program aborts."),
              std::string::npos)
        << r.out;
    // The run was at its end: the news file already has its LF line ends again.
    EXPECT_EQ(f.dir.read("b.txt"), news);
}

}  // namespace
