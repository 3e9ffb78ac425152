// A run in a directory like a home directory: saved news beside a shell
// script, notes with mixed line ends under two names, a batch made before,
// and hidden files holding a password and a newsreader's state. Everything
// but the converted news stays exactly as it was (bytes, inode, links, owner,
// mode, time to the nanosecond), gives the logs no line, and the hidden files
// are never opened by rnbatch or the FLIP.EXE runs it starts (seen in an
// strace of the whole process tree). The logs are no more readable than the
// news they hold and keep every earlier run's part, also across a fatal stop
// and a completed cut-off rewrite.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/harness.h"
#include "e2e/promise.h"
#include "e2e/samples.h"

namespace {

// A time long past, with nanoseconds, so that any rewrite shows.
const struct timespec long_ago = {400000000, 123456789};

struct identity {
    std::string bytes;
    struct stat st {};
};

identity identity_of(const e2e::temp_dir& dir, const std::string& name) {
    identity id;
    ::lstat(dir.file(name).c_str(), &id.st);
    id.bytes = dir.read(name);
    return id;
}

void expect_same(const identity& was, const identity& now, const std::string& name) {
    SCOPED_TRACE(name);
    EXPECT_EQ(now.bytes, was.bytes);
    EXPECT_EQ(now.st.st_ino, was.st.st_ino);
    EXPECT_EQ(now.st.st_nlink, was.st.st_nlink);
    EXPECT_EQ(now.st.st_uid, was.st.st_uid);
    EXPECT_EQ(now.st.st_gid, was.st.st_gid);
    EXPECT_EQ(now.st.st_mode, was.st.st_mode);
    EXPECT_EQ(now.st.st_mtim.tv_sec, was.st.st_mtim.tv_sec);
    EXPECT_EQ(now.st.st_mtim.tv_nsec, was.st.st_mtim.tv_nsec);
}

// The lines of a text, CR of a CR LF end taken off, empty ones left out.
std::set<std::string> lines_of(const std::string& text) {
    std::set<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.insert(line);
    }
    return lines;
}

std::string batch_of(const std::string& message) {
    return "#! rnews " + std::to_string(message.size()) + "\n" + message;
}

const std::string netrc = "machine news.example.org login reader password s3cret-word\n";
const std::string newsrc = "local.test: 1-2\ncomp.misc! 1-10\n";
const std::string script = "#!/bin/sh\ncp -a \"$HOME/News\" /backup/news\n";
const std::string notes = "a\r\nb\n";
const std::string old_batch = batch_of(e2e::sample_message(9, "Fed long ago.\n"));

// The news of the directory: one with a lead-in line, one private with a
// lead-in line and a line too long to keep whole.
std::vector<e2e::news_input> news_files() {
    return {
        {"news.txt", "Saved by the newsreader\n" + e2e::sample_message(1, "Hello.\n") +
                         e2e::sample_message(2, "Second.\n")},
        {"private.txt",
         "Private lead-in\n" + e2e::sample_message(3, std::string(1200, 'p') + "\nend\n")},
    };
}

// The files that are no news, by name, with their modes.
struct plain_file {
    const char* name;
    const std::string& bytes;
    unsigned mode;
};
const plain_file plain_files[] = {
    {"backup.sh", script, 0755}, {"notes.txt", notes, 0644}, {"old.bat", old_batch, 0644},
    {".netrc", netrc, 0600},     {".newsrc", newsrc, 0644},
};
const char* const left_alone[] = {"backup.sh", "notes.txt", "notes.lnk",
                                  "old.bat",   ".netrc",    ".newsrc"};
const char* const hidden[] = {".netrc", ".newsrc"};

void make_home(const e2e::temp_dir& dir, unsigned private_mode) {
    for (const e2e::news_input& news : news_files())
        dir.write(news.name, news.bytes, news.name == "private.txt" ? private_mode : 0644);
    for (const plain_file& f : plain_files) dir.write(f.name, f.bytes, f.mode);
    ASSERT_EQ(::link(dir.file("notes.txt").c_str(), dir.file("notes.lnk").c_str()), 0);
    struct timespec times[2] = {long_ago, long_ago};
    for (const char* name : left_alone) {
        ASSERT_EQ(::utimensat(AT_FDCWD, dir.file(name).c_str(), times, 0), 0) << name;
        // As root, a group of their own, which a copy made by the run would
        // not have.
        if (::geteuid() == 0) {
            ASSERT_EQ(::lchown(dir.file(name).c_str(), 0, 100), 0) << name;
        }
    }
}

std::string strace_binary() {
    std::string path = e2e::system_tools() + "/strace";
    return ::access(path.c_str(), X_OK) == 0 ? path : std::string();
}

// For each of the names, the ids of the traced processes that opened a file
// of that name, or tried to.
std::map<std::string, std::set<std::string>> opened_names(const std::string& trace,
                                                          const std::vector<std::string>& names) {
    std::map<std::string, std::set<std::string>> by_name;
    std::istringstream in(trace);
    for (std::string line; std::getline(in, line);) {
        if (line.find("open") == std::string::npos) continue;
        std::string pid = line.substr(0, line.find(' '));
        for (const std::string& name : names)
            if (line.find("\"" + name + "\"") != std::string::npos ||
                line.find("/" + name + "\"") != std::string::npos)
                by_name[name].insert(pid);
    }
    return by_name;
}

unsigned mode_of(const e2e::temp_dir& dir, const std::string& name) {
    struct stat st {};
    ::lstat(dir.file(name).c_str(), &st);
    return st.st_mode & 07777;
}

TEST(HomeDirectory, WhatTheRunLeavesAloneStaysAsItWasAndLeaksNothing) {
    const std::string strace = strace_binary();
    if (strace.empty()) GTEST_SKIP() << "needs strace, which .ci/run installs";
    struct mode_case {
        unsigned private_mode;
        // The modes each log may end with under a umask of 022.
        std::set<unsigned> log_modes;
    } cases[] = {
        // Both logs hold lines of the private file.
        {0600, {0600}},
        // All news readable: the logs may be too, never more.
        {0644, {0600, 0644}},
    };
    for (const mode_case& c : cases) {
        SCOPED_TRACE("private.txt of mode " + std::to_string(c.private_mode));
        e2e::temp_dir dir, aside;
        make_home(dir, c.private_mode);
        std::map<std::string, identity> before;
        for (const char* name : left_alone) before[name] = identity_of(dir, name);

        std::string trace = aside.file("trace");
        e2e::options opts = e2e::in(dir);
        // The leak check of a sanitizer build cannot work under a tracer.
        const char* asan = std::getenv("ASAN_OPTIONS");
        opts.env["ASAN_OPTIONS"] = std::string(asan ? asan : "") + ":detect_leaks=0";
        mode_t saved = ::umask(022);
        e2e::result r = e2e::run_without_terminal(
            e2e::command(strace, {"-f", "-qq", "-e", "trace=open,openat,openat2,creat", "-o", trace,
                                  e2e::rnbatch_binary(), "-nc"}),
            opts);
        ::umask(saved);
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;

        e2e::promise_report report =
            e2e::check_promise(news_files(), dir.path, r.out + r.err, e2e::run_end::finished);
        EXPECT_TRUE(report.held()) << report.text();
        EXPECT_EQ(report.count(e2e::file_outcome::batch), 2) << report.text();
        for (const auto& [name, was] : before) expect_same(was, identity_of(dir, name), name);

        // Neither program opened a hidden file; the trace did see both at
        // work on the news (rnbatch and at least one FLIP.EXE).
        auto opened = opened_names(aside.read("trace"), {"news.txt", ".netrc", ".newsrc"});
        EXPECT_GE(opened["news.txt"].size(), 2u) << aside.read("trace");
        for (const char* name : hidden) EXPECT_EQ(opened.count(name), 0u) << name;

        // No line of a file left as it was reaches a log; a heading for such
        // a file is there for all of them or for none.
        int with_heading = 0;
        for (const char* log : {"crapfile.nbx", "cutlines.nbx"}) {
            SCOPED_TRACE(log);
            const std::string text = dir.read(log);
            const std::set<std::string> logged = lines_of(text);
            for (const auto& [name, was] : before)
                for (const std::string& line : lines_of(was.bytes))
                    EXPECT_EQ(logged.count(line), 0u) << name << ": " << line << "\n" << text;
            for (const char* name : left_alone)
                if (text.find(" from " + std::string(name) + " ") != std::string::npos)
                    ++with_heading;
            EXPECT_EQ(c.log_modes.count(mode_of(dir, log)), 1u) << std::oct << mode_of(dir, log);
        }
        EXPECT_TRUE(with_heading == 0 ||
                    with_heading == 2 * static_cast<int>(std::size(left_alone)))
            << with_heading;
        // The logs did get the news' lines: the trace and the checks above
        // looked at a run that logged.
        EXPECT_NE(dir.read("crapfile.nbx").find("Private lead-in\n"), std::string::npos);
        EXPECT_NE(dir.read("cutlines.nbx").find(std::string(1200, 'p')), std::string::npos);
    }
}

// The parts of a log (with either line end), one for each run heading, each
// what follows its heading up to the next one.
std::vector<std::string> run_parts(const std::string& log) {
    static const std::regex heading(
        "\r?\n=+ start of run of [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} =+\r?\n");
    std::vector<std::string> parts;
    std::sregex_iterator i(log.begin(), log.end(), heading), end;
    if (i == end) return parts;
    if (i->position() != 0)
        parts.push_back("before any run heading: " + log.substr(0, i->position()));
    for (; i != end;) {
        std::size_t from = i->position() + i->length();
        ++i;
        std::size_t to = i == end ? log.size() : i->position();
        parts.push_back(log.substr(from, to - from));
    }
    return parts;
}

e2e::result run(const e2e::temp_dir& dir, const std::string& binary,
                const std::vector<std::string>& args = {"-nc"},
                const std::map<std::string, std::string>& env = {}) {
    e2e::options opts = e2e::in(dir);
    opts.env = env;
    return e2e::run_without_terminal(e2e::command(binary, args), opts);
}

// A news file large enough that its rewrite takes many writes.
std::string big_news() {
    std::string text = "Cut-off lead-in\n";
    for (int i = 10; text.size() < 200 * 1024; ++i)
        text += e2e::sample_message(i, std::string(static_cast<std::size_t>(i * 13 % 700), 'w'));
    return text;
}

// Run after run in one directory: two that end well, one that a fatal stop
// ends, one killed in its rewrite and the one that completes it. Each log
// keeps every part in the order of the runs, each under its own heading.
TEST(HomeDirectory, TheLogsKeepEveryRunsPart) {
    e2e::temp_dir dir;
    dir.write("a.txt", "First lead-in\n" + e2e::sample_message(1, "One.\n"));
    ASSERT_EQ(run(dir, e2e::rnbatch_binary()).exit_code, 0);
    dir.write("b.txt", "Second lead-in\n" +
                           e2e::sample_message(2, "Two.\n" + std::string(1100, 'b') + "\n"));
    ASSERT_EQ(run(dir, e2e::rnbatch_binary()).exit_code, 0);

    std::vector<std::string> crap = {e2e::crap_heading("a.txt") + "First lead-in\n",
                                     e2e::crap_heading("b.txt") + "Second lead-in\n"};
    std::vector<std::string> cut = {e2e::cut_heading("a.txt"),
                                    e2e::cut_heading("b.txt") + std::string(1100, 'b') + "\n"};
    EXPECT_EQ(run_parts(dir.read("crapfile.nbx")), crap);
    EXPECT_EQ(run_parts(dir.read("cutlines.nbx")), cut);

    // A batch made elsewhere whose header lacks a Newsgroups line stops a run
    // with -nl: the earlier parts stay whole, the stopped run's follows.
    dir.write("c.bat", "#! rnews 99\nPath: a!b\n\nbody\n");
    EXPECT_EQ(run(dir, e2e::rnbatch_binary(), {"-nc", "-nl"}).exit_code, 1);
    std::vector<std::string> parts = run_parts(dir.read("crapfile.nbx"));
    ASSERT_EQ(parts.size(), 3u) << dir.read("crapfile.nbx");
    EXPECT_EQ(std::vector<std::string>(parts.begin(), parts.begin() + 2), crap);
    crap.push_back(parts[2]);
    parts = run_parts(dir.read("cutlines.nbx"));
    ASSERT_EQ(parts.size(), 3u) << dir.read("cutlines.nbx");
    EXPECT_EQ(std::vector<std::string>(parts.begin(), parts.begin() + 2), cut);
    cut.push_back(parts[2]);
}

// Where the logs of earlier runs stand (a nightly run's second night), a run
// killed in its rewrite (no second names, so that the next run completes it
// from temp.fil): the earlier parts stay whole, and the killed run's part
// and the completing run's follow. The kill is tried at each write in turn
// until one cuts the rewrite off.
// until one cuts the rewrite off. With the default mask FLIP.EXE converts
// the logs too, and temp.fil lists them; with *.txt it leaves them alone.
void complete_a_cut_off_rewrite(const std::vector<std::string>& args) {
    const std::string news = big_news();
    const std::string first = "First lead-in\n" + e2e::sample_message(1, "One.\n");
    bool cut_off = false;
    for (long n = 1; n < 400 && !cut_off; ++n) {
        e2e::temp_dir dir;
        dir.write("a.txt", first);
        ASSERT_EQ(run(dir, e2e::rnbatch_binary(), args).exit_code, 0);
        const std::vector<std::string> earlier[2] = {run_parts(dir.read("crapfile.nbx")),
                                                     run_parts(dir.read("cutlines.nbx"))};
        ASSERT_EQ(earlier[0].size(), 1u);
        ASSERT_EQ(earlier[1].size(), 1u);
        dir.write("d.txt", news);
        e2e::result killed = run(dir, e2e::rnbatch_seam_binary(), args,
                                 {{"RNBATCH_SEAM_NO_LINKS", "1"},
                                  {"RNBATCH_SEAM_FAIL", "write:" + std::to_string(n) + ":KILL"}});
        if (killed.exit_code == 0) break;
        ASSERT_EQ(killed.exit_code, -9) << killed.out;
        std::string left = dir.read("d.txt");
        if (left == news || left == e2e::flip_mb_form(news) || !dir.exists("temp.fil")) continue;
        cut_off = true;
        SCOPED_TRACE("killed at write " + std::to_string(n));
        e2e::result completed = run(dir, e2e::rnbatch_binary(), args);
        // The logs of the run before match the mask, so temp.fil's list names
        // them: that is the run's own record, not a foreign one.
        const std::string shown = e2e::lf_only(completed.out + completed.err);
        EXPECT_EQ(completed.exit_code, 0) << shown;
        EXPECT_NE(shown.find("The rewrite of d.txt was cut off by a run that stopped; it is "
                             "completed from temp.fil.\n"),
                  std::string::npos)
            << shown;
        EXPECT_TRUE(dir.read("d.txt").starts_with("#! rnews "));
        EXPECT_FALSE(dir.exists("temp.fil"));
        const char* logs[2] = {"crapfile.nbx", "cutlines.nbx"};
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE(logs[i]);
            std::vector<std::string> parts = run_parts(dir.read(logs[i]));
            ASSERT_EQ(parts.size(), 3u) << dir.read(logs[i]);
            EXPECT_EQ(parts[0], earlier[i][0]);
            // The killed run's part holds what it took out of d.txt.
            EXPECT_NE(parts[1].find(" from d.txt "), std::string::npos) << parts[1];
        }
        EXPECT_NE(e2e::lf_only(run_parts(dir.read("crapfile.nbx"))[1]).find("\nCut-off lead-in\n"),
                  std::string::npos);
    }
    EXPECT_TRUE(cut_off) << "no kill cut the rewrite off";
}

TEST(HomeDirectory, ACompletedCutOffRewriteKeepsTheLogs) {
    {
        SCOPED_TRACE("-s*.txt");
        complete_a_cut_off_rewrite({"-nc", "-s*.txt"});
    }
    if (HasFatalFailure() || IsSkipped()) return;
    SCOPED_TRACE("the default mask");
    complete_a_cut_off_rewrite({"-nc"});
}

}  // namespace
