// Crash consistency: `rnbatch -nc`, and FLIP.EXE alone, on a directory of a
// few MiB, killed at many moments spread over a clean run's duration. After
// each kill the promise must hold for every file (at most one file kept only
// in temp.fil: the one being rewritten); FLIP.EXE must leave every file as it
// was or wholly converted, and a SIGTERM must leave no unfinished file of its
// own behind (a SIGKILL may; those are counted).
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/harness.h"
#include "e2e/promise.h"

namespace {

using clock_type = std::chrono::steady_clock;

std::string message(std::mt19937& rng, int i) {
    std::uniform_int_distribution<int> lines(1, 40), width(0, 90), pick(0, 19);
    std::string m = "Path: news!relay" + std::to_string(i % 7) + "\nFrom: writer" +
                    std::to_string(i) + "@example.net\nNewsgroups: local.crash,comp.test\n" +
                    "Subject: Message " + std::to_string(i) + "\nMessage-ID: <m" +
                    std::to_string(i) + "@example.net>\nDate: " + std::to_string(1 + i % 28) +
                    " Feb 1995\nLines: 9\n\n";
    int n = lines(rng);
    for (int l = 0; l < n; ++l) {
        int kind = pick(rng);
        if (kind == 0)
            m += std::string(260 + width(rng), 'w');  // cut at 255
        else if (kind == 1)
            m += "trailing blanks   ";
        else if (kind == 2)
            m += "";
        else if (kind == 3)
            m += "#! rnews";
        else if (kind == 4)
            m += "-- ";  // a signature delimiter keeps its blank
        else
            m += std::string(width(rng), static_cast<char>('a' + l % 26));
        m += "\n";
    }
    return m + "\n";
}

// Six news files of about 0.6 MiB (lead-in lines, an incomplete first header
// block in one, a mailbox and an MMDF save), one that already is a batch and
// one without any message.
std::vector<e2e::news_input> big_sample() {
    std::mt19937 rng(20240611);
    std::vector<e2e::news_input> files;
    int id = 0;
    for (int f = 0; f < 6; ++f) {
        std::string text =
            f % 2 == 0 ? "Saved from the spool, part " + std::to_string(f) + "\n\n" : "";
        if (f == 3) text += "X-Broken: header without its keys\nFrom: someone\n\nloose text\n\n";
        // One saved as a mailbox, one in MMDF form.
        const std::string mmdf = f == 5 ? "\x01\x01\x01\x01\n" : "";
        while (text.size() < 600 * 1024) {
            if (f == 4) text += "From writer" + std::to_string(id) + "@example.net Feb 1995\n";
            text += mmdf + message(rng, id++) + mmdf;
        }
        files.push_back({"spool" + std::to_string(f) + ".txt", text});
    }
    files.push_back({"ready.bat", "#! rnews 20\nPath: x!y\n\nalready.\n"});
    files.push_back({"notes.txt", std::string(20000, 'n') + "\nno news in here\n"});
    return files;
}

const std::vector<e2e::news_input>& sample() {
    static const std::vector<e2e::news_input> files = big_sample();
    return files;
}

void fill(const e2e::temp_dir& dir, const std::vector<e2e::news_input>& files, bool crlf) {
    for (const e2e::news_input& f : files)
        dir.write(f.name, crlf ? e2e::flip_mb_form(f.bytes) : f.bytes);
}

// Starts the program in its own process group, without a terminal, output
// discarded; gives its process id once the program runs, so that a signal
// sent to the group finds the group.
pid_t start(const std::vector<std::string>& argv, const std::string& cwd) {
    // A FLIP.EXE run whose rnbatch was killed becomes this process's child.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    e2e::spawn_setup setup;
    setup.new_session = true;
    setup.in = setup.out = setup.err = e2e::dev_null();
    e2e::options opts;
    opts.cwd = cwd;
    return e2e::spawn(argv, opts, setup);
}

// Runs to the end; gives the exit code and the time it took.
int run_clean(const std::vector<std::string>& argv, const std::string& cwd,
              clock_type::duration& took) {
    auto begin = clock_type::now();
    pid_t pid = start(argv, cwd);
    int code = e2e::wait_for_exit(pid);
    took = clock_type::now() - begin;
    return code;
}

// Starts the program and sends the signal to its whole group (FLIP.EXE runs
// in it too) after the delay; gives true when it was still running then.
bool run_and_kill(const std::vector<std::string>& argv, const std::string& cwd,
                  clock_type::duration delay, int sig) {
    pid_t pid = start(argv, cwd);
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(delay).count();
    struct timespec t = {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    ::nanosleep(&t, nullptr);
    int status = 0;
    bool running = ::waitpid(pid, &status, WNOHANG) == 0;
    // A program that has ended was reaped just now, and its number may already
    // lead another test's group: only a running one is sent the signal.
    if (running) ::kill(-pid, sig);
    // Reap the whole group (the test is the subreaper of orphaned FLIP.EXE
    // runs), so nothing changes the files while they are checked.
    while (::waitpid(-pid, &status, 0) > 0) {
    }
    return running;
}

// The duration of one clean run on a fresh copy.
clock_type::duration measure(const std::vector<std::string>& argv, bool crlf) {
    e2e::temp_dir dir;
    fill(dir, sample(), crlf);
    clock_type::duration took{};
    run_clean(argv, dir.path, took);
    return took;
}

// Kills that land after the end of the run prove nothing; when too few of a
// round landed while the program ran (a loaded machine), another round
// follows, spread over a fresh measure.
constexpr int wanted_hits = 60;
constexpr int most_moments = 240;

// The kill moments: evenly over the clean run's duration, a little past it.
std::vector<clock_type::duration> moments(clock_type::duration clean, int count) {
    std::vector<clock_type::duration> at;
    for (int i = 0; i < count; ++i)
        at.push_back(
            std::chrono::duration_cast<clock_type::duration>(clean * (i + 0.5) * 1.1 / count));
    return at;
}

TEST(CrashConsistency, RnbatchKilledAtAnyMomentKeepsThePromise) {
    const std::vector<std::string> argv = {e2e::rnbatch_binary(), "-nc"};
    clock_type::duration clean{};
    std::vector<std::string> clean_result;  // each file after a clean run
    {
        e2e::temp_dir dir;
        fill(dir, sample(), false);
        ASSERT_EQ(run_clean(argv, dir.path, clean), 0);
        for (const e2e::news_input& f : sample()) clean_result.push_back(dir.read(f.name));
        e2e::promise_report r = e2e::check_promise(sample(), dir.path, "", e2e::run_end::finished);
        ASSERT_TRUE(r.held()) << r.text();
        ASSERT_TRUE(r.log_losses.empty()) << r.text();
        ASSERT_EQ(r.count(e2e::file_outcome::batch), 6) << r.text();
        ASSERT_EQ(r.count(e2e::file_outcome::as_it_was), 2) << r.text();
    }
    int tried = 0, hit = 0, files = 0, violations = 0, kept = 0, losses = 0, strays = 0;
    int unfinished_reruns = 0;
    std::string first_rerun_failure;
    int worst = -1;
    std::string first_failure, worst_case;
    std::vector<clock_type::duration> delays = moments(clean, 80);
    for (std::size_t i = 0; i < delays.size(); ++i) {
        if (i + 1 == delays.size() && hit < wanted_hits && delays.size() < most_moments) {
            std::vector<clock_type::duration> more = moments(measure(argv, false), 80);
            delays.insert(delays.end(), more.begin(), more.end());
        }
        e2e::temp_dir dir;
        fill(dir, sample(), false);
        bool running = run_and_kill(argv, dir.path, delays[i], SIGKILL);
        ++tried;
        hit += running;
        e2e::promise_report r = e2e::check_promise(sample(), dir.path, "", e2e::run_end::killed);
        files += static_cast<int>(r.files.size());
        violations += static_cast<int>(r.violations.size());
        losses += static_cast<int>(r.log_losses.size());
        kept += r.count(e2e::file_outcome::kept_in_work_file);
        strays += static_cast<int>(e2e::stray_flip_files(dir.path).size());
        // The worst case: the most files left between their two forms.
        int between = r.count(e2e::file_outcome::as_it_was_crlf) +
                      r.count(e2e::file_outcome::batch_crlf) +
                      3 * r.count(e2e::file_outcome::kept_in_work_file);
        if (between > worst) {
            worst = between;
            worst_case = r.text();
        }
        std::string when =
            "killed after " +
            std::to_string(
                std::chrono::duration_cast<std::chrono::microseconds>(delays[i]).count()) +
            " us";
        if ((!r.held() || !r.log_losses.empty()) && first_failure.empty())
            first_failure = when + ":\n" + r.text();
        // The next run finishes the work: every news file the complete batch
        // with LF line ends that a clean run makes (which the promise checker
        // passed), every other file as it was, temp.fil gone. The killed run's
        // lock on the directory went with it (and with the FLIP.EXE it had
        // started, reaped above): a lock left over would stop this run.
        std::string left_work = dir.read("temp.fil").substr(0, 400);  // for the message
        clock_type::duration again{};
        int code = run_clean(argv, dir.path, again);
        std::string differs;
        for (std::size_t k = 0; k < sample().size(); ++k) {
            if (dir.read(sample()[k].name) != clean_result[k]) differs += " " + sample()[k].name;
            // Nothing but the killed run changed the files: every original
            // goes back over what it left, none is set aside.
            if (dir.exists(sample()[k].name + ".rnbatch-original-1"))
                differs += " " + sample()[k].name + " (its original set aside)";
        }
        if (code != 0 || !differs.empty() || dir.exists("temp.fil")) {
            ++unfinished_reruns;
            if (first_rerun_failure.empty())
                first_rerun_failure = when + ", then run again (exit code " + std::to_string(code) +
                                      "), differs from a clean run:" + differs +
                                      "\nafter the kill:\n" + r.text() + "temp.fil began: [" +
                                      left_work + "]";
        }
    }
    std::printf(
        "[ kills    ] rnbatch: clean run %lld ms, %d moments (%d while running), %d files "
        "checked, %d violations, %d log losses, %d files kept in temp.fil, %d unfinished "
        "FLIP.EXE files\n",
        static_cast<long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(clean).count()),
        tried, hit, files, violations, losses, kept, strays);
    std::printf("[ kills    ] worst case left:\n%s", worst_case.c_str());
    std::printf("[ kills    ] rnbatch run again after each kill: %d left the work unfinished\n",
                unfinished_reruns);
    EXPECT_EQ(violations, 0) << first_failure;
    EXPECT_EQ(unfinished_reruns, 0) << first_rerun_failure;
    EXPECT_EQ(losses, 0) << first_failure;
    EXPECT_GE(hit, wanted_hits) << "too few kills landed while the run was going on";
}

// FLIP.EXE alone: every file as before or wholly converted after the signal.
struct flip_tally {
    int tried = 0, hit = 0, files = 0, bad = 0, converted = 0, strays = 0;
    std::string first_failure;
};

void kill_flip(bool to_crlf, int sig, int count, flip_tally& t) {
    const std::vector<std::string> argv = {e2e::flip_binary(), to_crlf ? "-mb" : "-ub", "*.*"};
    std::vector<std::string> before, after;
    for (const e2e::news_input& f : sample()) {
        std::string crlf = e2e::flip_mb_form(f.bytes);
        before.push_back(to_crlf ? f.bytes : crlf);
        after.push_back(to_crlf ? crlf : f.bytes);
    }
    clock_type::duration clean{};
    {
        e2e::temp_dir dir;
        fill(dir, sample(), !to_crlf);
        ASSERT_EQ(run_clean(argv, dir.path, clean), 0);
        for (std::size_t i = 0; i < sample().size(); ++i)
            ASSERT_EQ(dir.read(sample()[i].name), after[i]) << sample()[i].name;
    }
    std::vector<clock_type::duration> delays = moments(clean, count);
    int hit = 0;
    for (std::size_t i = 0; i < delays.size(); ++i) {
        if (i + 1 == delays.size() && hit < count * 3 / 4 && delays.size() < most_moments) {
            std::vector<clock_type::duration> more = moments(measure(argv, !to_crlf), count);
            delays.insert(delays.end(), more.begin(), more.end());
        }
        e2e::temp_dir dir;
        fill(dir, sample(), !to_crlf);
        bool running = run_and_kill(argv, dir.path, delays[i], sig);
        hit += running;
        t.hit += running;
        ++t.tried;
        for (std::size_t i = 0; i < sample().size(); ++i) {
            std::string now = dir.read(sample()[i].name);
            ++t.files;
            if (now == after[i] && now != before[i]) ++t.converted;
            if (now == before[i] || now == after[i]) continue;
            ++t.bad;
            if (t.first_failure.empty())
                t.first_failure = sample()[i].name + " is neither as before nor converted";
        }
        std::vector<std::string> strays = e2e::stray_flip_files(dir.path);
        t.strays += static_cast<int>(strays.size());
        if (sig == SIGTERM && !strays.empty() && t.first_failure.empty())
            t.first_failure = "SIGTERM left " + strays[0];
    }
}

class FlipKilled : public ::testing::TestWithParam<int> {};

TEST_P(FlipKilled, EveryFileAsBeforeOrWhollyConverted) {
    int sig = GetParam();
    flip_tally t;
    kill_flip(true, sig, 40, t);
    kill_flip(false, sig, 40, t);
    std::printf(
        "[ kills    ] FLIP.EXE, %s: %d moments (%d while running), %d files checked, %d "
        "neither as before nor converted, %d converted, %d unfinished new files left\n",
        sig == SIGKILL ? "SIGKILL" : "SIGTERM", t.tried, t.hit, t.files, t.bad, t.converted,
        t.strays);
    EXPECT_EQ(t.bad, 0) << t.first_failure;
    if (sig == SIGTERM) {
        EXPECT_EQ(t.strays, 0) << t.first_failure;
    }
    EXPECT_GE(t.hit, wanted_hits);
}

INSTANTIATE_TEST_SUITE_P(Signals, FlipKilled, ::testing::Values(SIGKILL, SIGTERM),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGKILL ? "Kill" : "Term");
                         });

}  // namespace
