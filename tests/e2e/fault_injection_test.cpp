// Failure injection: a whole run over a small directory, once for every read,
// write, open for writing, close, rename and sync that a clean run makes, with
// that one operation failing (a read with EIO, the others with ENOSPC, EIO and
// EACCES). The operations of rnbatch itself and those of each of its two
// FLIP.EXE runs are swept apart: FLIP.EXE on PATH is a small script that
// starts the seam build of FLIP.EXE with a fault of its own for the -mb or the
// -ub run. After every run the promise must hold for every file; a run that
// stopped ends with exit code 1 and a message, and a run that ended with 0
// converted everything (or said which file it left alone).
#include <sys/stat.h>

#include <cstdio>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/harness.h"
#include "e2e/promise.h"
#include "e2e/samples.h"

namespace {

// FLIP.EXE on PATH: the seam build, given the fault meant for its -mb or its
// -ub run, and its own count file.
const char* const flip_wrapper =
    "#!/bin/sh\n"
    "case \"$1\" in -m*) phase=mb; fail=\"$FLIP_FAIL_MB\" ;; *) phase=ub; fail=\"$FLIP_FAIL_UB\" "
    ";; "
    "esac\n"
    "unset RNBATCH_SEAM_FAIL RNBATCH_SEAM_COUNT\n"
    "[ -n \"$fail\" ] && export RNBATCH_SEAM_FAIL=\"$fail\"\n"
    "[ -n \"$FLIP_COUNT_DIR\" ] && export RNBATCH_SEAM_COUNT=\"$FLIP_COUNT_DIR/$phase\"\n"
    "exec \"$FLIP_SEAM\" \"$@\"\n";

struct tools {
    e2e::temp_dir bin;
    std::string path;
    tools() {
        bin.write("FLIP.EXE", flip_wrapper, 0755);
        path = bin.path + ":" + e2e::system_tools();
    }
};

const tools& tool_dir() {
    static tools t;
    return t;
}

enum class target { rnbatch, flip_mb, flip_ub };
const char* target_name(target t) {
    return t == target::rnbatch   ? "rnbatch"
           : t == target::flip_mb ? "FLIP.EXE -mb"
                                  : "FLIP.EXE -ub";
}

struct run {
    e2e::result r;
    std::map<std::string, std::string> files;  // name -> bytes after the run
    e2e::promise_report report;
    std::string console;
};

// One run on a fresh copy of the sample, with `fault` ("op:N:ERR", or empty)
// for the target; counts go to `count_dir` when it is given. Without `links`
// no original gets its second name, and every copy is synced as it is made.
run run_sample(target t, const std::string& fault, const std::string& count_dir = "",
               bool links = true) {
    e2e::temp_dir dir;
    for (const e2e::news_input& f : e2e::mixed_sample()) dir.write(f.name, f.bytes);
    e2e::options opts;
    opts.cwd = dir.path;
    opts.env["PATH"] = tool_dir().path;
    opts.env["FLIP_SEAM"] = e2e::flip_seam_binary();
    if (!links) opts.env["RNBATCH_SEAM_NO_LINKS"] = "1";
    if (!fault.empty()) {
        const char* var = t == target::rnbatch   ? "RNBATCH_SEAM_FAIL"
                          : t == target::flip_mb ? "FLIP_FAIL_MB"
                                                 : "FLIP_FAIL_UB";
        opts.env[var] = fault;
    }
    if (!count_dir.empty()) {
        opts.env["RNBATCH_SEAM_COUNT"] = count_dir + "/rnbatch";
        opts.env["FLIP_COUNT_DIR"] = count_dir;
    }
    run out;
    out.r = e2e::run_without_terminal({e2e::rnbatch_seam_binary(), "-nc"}, opts, "",
                                      std::chrono::seconds(30));
    out.console = out.r.out + out.r.err;
    for (const e2e::news_input& f : e2e::mixed_sample()) out.files[f.name] = dir.read(f.name);
    for (const char* log : {"crapfile.nbx", "cutlines.nbx"}) out.files[log] = dir.read(log);
    // Exit code 2 is a run that went to its end, leaving files alone.
    e2e::run_end how = out.r.exit_code == 0 || out.r.exit_code == 2 ? e2e::run_end::finished
                                                                    : e2e::run_end::stopped;
    out.report = e2e::check_promise(e2e::mixed_sample(), dir.path, out.console, how);
    return out;
}

struct clean_run {
    run result;
    std::map<target, std::map<std::string, long>> counts;
};

clean_run make_clean_run(bool links) {
    clean_run c;
    e2e::temp_dir counts;
    c.result = run_sample(target::rnbatch, "", counts.path, links);
    c.counts[target::rnbatch] = e2e::seam_counts(counts.file("rnbatch"));
    c.counts[target::flip_mb] = e2e::seam_counts(counts.file("mb"));
    c.counts[target::flip_ub] = e2e::seam_counts(counts.file("ub"));
    return c;
}

const clean_run& clean(bool links = true) {
    static const clean_run with = make_clean_run(true);
    static const clean_run without = make_clean_run(false);
    return links ? with : without;
}

TEST(FaultInjection, CleanRunConvertsTheSample) {
    for (bool links : {true, false}) {
        SCOPED_TRACE(links ? "originals kept" : "no second names");
        const clean_run& c = clean(links);
        ASSERT_EQ(c.result.r.exit_code, 0) << c.result.console;
        EXPECT_TRUE(c.result.report.held()) << c.result.report.text();
        EXPECT_TRUE(c.result.report.log_losses.empty()) << c.result.report.text();
        EXPECT_EQ(c.result.report.count(e2e::file_outcome::batch), 3) << c.result.report.text();
        EXPECT_EQ(c.result.report.count(e2e::file_outcome::as_it_was), 2) << c.result.report.text();
        // Every kind of operation happens, so every sweep below has runs;
        // with the originals kept, FLIP.EXE syncs nothing (-ub converts only
        // batches whose originals are kept: the logs have LF line ends).
        for (target t : {target::rnbatch, target::flip_mb, target::flip_ub})
            for (const char* op : {"read", "write", "open", "close", "sync"}) {
                long n = c.counts.at(t).count(op) ? c.counts.at(t).at(op) : 0;
                if (links && t != target::rnbatch && std::string(op) == "sync")
                    EXPECT_EQ(n, 0) << target_name(t);
                else
                    EXPECT_GT(n, 0) << target_name(t) << " " << op;
            }
        for (target t : {target::flip_mb, target::flip_ub})
            EXPECT_GT(c.counts.at(t).count("rename") ? c.counts.at(t).at("rename") : 0, 0);
    }
}

// A setting the seam does not understand ends the program before it does
// anything: a fault test with a typo would otherwise pass with no fault.
TEST(FaultInjection, MalformedSettingStopsTheProgramAtItsStart) {
    const struct {
        const char* variable;
        const char* value;
    } cases[] = {
        {"RNBATCH_SEAM_FAIL", "wirte:1:EIO"},   {"RNBATCH_SEAM_FAIL", "write:1:EOI"},
        {"RNBATCH_SEAM_FAIL", "write:0:EIO"},   {"RNBATCH_SEAM_FAIL", "write:x:EIO"},
        {"RNBATCH_SEAM_FAIL", "write:1"},       {"RNBATCH_SEAM_FAIL", "read:1:EIO:2"},
        {"RNBATCH_SEAM_FREE_SPACE", "12k"},     {"RNBATCH_SEAM_FREE_SPACE", "-1"},
        {"RNBATCH_SEAM_FREE_SPACE", "Unknown"}, {"RNBATCH_SEAM_PAUSE", "1"},
    };
    for (const auto& c : cases) {
        for (const std::string& binary : {e2e::rnbatch_seam_binary(), e2e::flip_seam_binary()}) {
            SCOPED_TRACE(binary + " with " + c.variable + "=" + c.value);
            e2e::temp_dir dir;
            dir.write("news.txt", e2e::mixed_sample().front().bytes);
            e2e::options opts = e2e::in(dir);
            opts.env[c.variable] = c.value;
            std::vector<std::string> argv{binary, "-nc"};
            if (binary == e2e::flip_seam_binary()) argv = {binary, "-mb", "*.txt"};
            e2e::result r = e2e::run_without_terminal(argv, opts);
            EXPECT_EQ(r.exit_code, 2);
            EXPECT_EQ(r.out, "");
            EXPECT_TRUE(r.err.starts_with(std::string("test seam: ") + c.variable + "=" + c.value +
                                          " is not "))
                << r.err;
            EXPECT_EQ(dir.list(), std::vector<std::string>{"news.txt"});
            EXPECT_EQ(dir.read("news.txt"), e2e::mixed_sample().front().bytes);
        }
    }
}

// The checker itself: the clean run's directory, spoilt in the ways a faulty
// run could spoil it.
TEST(FaultInjection, CheckerSeesEveryKindOfBreach) {
    const run& c = clean().result;
    ASSERT_EQ(c.r.exit_code, 0);
    const std::string batch = c.files.at("alpha.txt");
    std::size_t second = batch.find("#! rnews ", 1);
    ASSERT_NE(second, std::string::npos);
    std::string first_marker = batch.substr(0, batch.find('\n'));
    std::string recount = batch;
    recount.replace(0, first_marker.size(),
                    "#! rnews " + std::to_string(std::stoi(first_marker.substr(9)) + 1));
    std::string changed = batch;
    changed[batch.find("Hello.")] = 'J';
    // temp.fil as the first pass leaves it: its record line, then CR LF lines
    // with markers without counts.
    std::string work = "rnbatch work file of 1 2 9 alpha.txt\r\n";
    for (std::size_t p = 0; p < batch.size();) {
        std::size_t e = batch.find('\n', p);
        std::string line = batch.substr(p, e - p);
        work += (line.starts_with("#! rnews ") ? std::string("#! rnews") : line) + "\r\n";
        p = e + 1;
    }
    std::string crap = c.files.at("crapfile.nbx");
    std::string no_section = crap.substr(crap.find("start of crap from beta.txt") - 21);

    struct spoilt {
        const char* what;
        std::string alpha;
        std::string work;  // temp.fil, none when empty
        std::string crap;
        e2e::run_end how;
        std::string console;
        bool held, losses, unfinished;
    };
    const std::string stop = "Could not write alpha.txt. Its content is kept in temp.fil.";
    const spoilt cases[] = {
        {"as the clean run left it", batch, "", crap, e2e::run_end::finished, "", true, false,
         false},
        {"a count one too high", recount, "", crap, e2e::run_end::stopped, "", false, false, false},
        {"a changed byte", changed, "", crap, e2e::run_end::stopped, "", false, false, false},
        {"the last message gone", batch.substr(0, second), "", crap, e2e::run_end::stopped, "",
         false, false, false},
        {"the first message gone", batch.substr(second), "", crap, e2e::run_end::stopped, "", true,
         true, false},
        {"the lead-in lines not logged", batch, "", no_section, e2e::run_end::stopped, "", true,
         true, false},
        {"CR LF after a normal end", e2e::flip_mb_form(batch), "", crap, e2e::run_end::finished, "",
         true, false, true},
        {"CR LF after a stop", e2e::flip_mb_form(batch), "", crap, e2e::run_end::stopped, "", true,
         false, false},
        {"cut short, kept, said", batch.substr(0, 100), work, crap, e2e::run_end::stopped, stop,
         true, false, false},
        {"cut short, kept, not said", batch.substr(0, 100), work, crap, e2e::run_end::stopped,
         "Could not write alpha.txt.", false, false, false},
        {"cut short, kept, killed", batch.substr(0, 100), work, crap, e2e::run_end::killed, "",
         true, false, false},
        {"cut short, not kept", batch.substr(0, 100), "", crap, e2e::run_end::stopped, stop, false,
         false, false},
    };
    for (const spoilt& sp : cases) {
        e2e::temp_dir dir;
        for (const e2e::news_input& f : e2e::mixed_sample()) dir.write(f.name, c.files.at(f.name));
        dir.write("alpha.txt", sp.alpha);
        dir.write("crapfile.nbx", sp.crap);
        dir.write("cutlines.nbx", c.files.at("cutlines.nbx"));
        if (!sp.work.empty()) dir.write("temp.fil", sp.work);
        e2e::promise_report r =
            e2e::check_promise(e2e::mixed_sample(), dir.path, sp.console, sp.how);
        EXPECT_EQ(r.held(), sp.held) << sp.what << "\n" << r.text();
        EXPECT_EQ(!r.log_losses.empty(), sp.losses) << sp.what << "\n" << r.text();
        EXPECT_EQ(!r.left_unfinished.empty(), sp.unfinished) << sp.what << "\n" << r.text();
    }
}

// The promise, and how the run ended: exit code 1 with a message saying what
// failed, exit code 2 with a fault on standard error, or exit code 0.
std::string promise_breaches(const run& x) {
    std::string why;
    if (!x.report.held() || !x.report.log_losses.empty()) why += x.report.text();
    if (x.r.exit_code == 1) {
        if (x.console.find("Could not") == std::string::npos &&
            x.console.find("could not") == std::string::npos)
            why += "exit code 1 without a message saying what could not be done\n";
    } else if (x.r.exit_code == 2) {
        if (x.r.err.empty()) why += "exit code 2 without a fault on standard error\n";
    } else if (x.r.exit_code != 0) {
        why += "exit code " + std::to_string(x.r.exit_code) + "\n";
    }
    return why;
}

// A normal end: each file as the clean run left it, or as it was with a
// console line that names it, and then with exit code 2, not 0.
std::string unfinished_work(const run& x) {
    std::string why;
    if (x.r.exit_code != 0 && x.r.exit_code != 2) return why;
    for (const std::string& v : x.report.left_unfinished) why += v + "\n";
    for (const e2e::news_input& in : e2e::mixed_sample()) {
        const std::string& bytes = x.files.at(in.name);
        if (bytes == clean().result.files.at(in.name)) continue;
        bool named = x.console.find(in.name + ": ") != std::string::npos ||
                     x.console.find("Processing " + in.name + ". Could not") != std::string::npos;
        if (bytes != in.bytes || !named)
            why += in.name + " differs from the clean run's result after a normal end" +
                   (bytes == in.bytes ? " (left as it was, and no console line says so)" : "") +
                   "\n";
        else if (x.r.exit_code == 0 &&
                 x.r.err.find("Processing " + in.name + ". ") != std::string::npos)
            why += in.name + " was left alone because of a fault, and the run ended with 0\n";
    }
    return why;
}

// A failed sync of FLIP.EXE (a new file's, a list line's) leaves that file
// as it was: FLIP.EXE names the file and the step, ends with 1, and the run
// says that FLIP.EXE left a file as it was. After -mb the file is still its
// input, which the run then leaves alone.
std::string failed_sync_named(const run& x) {
    std::string name;
    std::istringstream lines(x.r.err);
    for (std::string line; name.empty() && std::getline(lines, line);) {
        std::size_t step = line.find(": cannot write ");
        if (line.starts_with("FLIP.EXE: ") && step != std::string::npos &&
            line.find(" to the disk (", step) != std::string::npos &&
            line.ends_with("; the file is left as it was"))
            name = line.substr(10, step - 10);
    }
    if (name.empty()) return "no line of FLIP.EXE names the file whose sync failed and the step\n";
    bool mb =
        x.console.find("FLIP.EXE could not give every file CR LF line ends") != std::string::npos;
    bool ub = x.console.find("FLIP.EXE could not give every file LF line ends again") !=
              std::string::npos;
    if (!mb && !ub) return "FLIP.EXE did not end with 1 after a failed sync of " + name + "\n";
    if (mb) {
        for (const e2e::news_input& in : e2e::mixed_sample())
            if (in.name == name && x.files.at(name) != in.bytes)
                return name + " is not as it was after its sync failed in FLIP.EXE -mb\n";
    }
    return promise_breaches(x);
}

struct sweep_case {
    target t;
    const char* op;
    bool links = true;  // false: no original gets a second name
    // A read fails as a failing disk makes it fail; a write, open, close or
    // rename as a full disk, a failing one or a refusal would.
    std::vector<const char*> errors() const {
        if (std::string(op) == "read") return {"EIO"};
        return {"ENOSPC", "EIO", "EACCES"};
    }
};

// Runs the sweep of one target and operation: every N, every error.
void sweep(const sweep_case& sc, std::string (*judge)(const run&), const char* what) {
    const clean_run& c = clean(sc.links);
    ASSERT_EQ(c.result.r.exit_code, 0);
    long total = c.counts.at(sc.t).count(sc.op) ? c.counts.at(sc.t).at(sc.op) : 0;
    int runs = 0, stopped = 0, kept = 0, failures = 0;
    for (long n = 1; n <= total; ++n) {
        for (const char* err : sc.errors()) {
            std::string fault = std::string(sc.op) + ":" + std::to_string(n) + ":" + err;
            run x = run_sample(sc.t, fault, "", sc.links);
            ++runs;
            if (x.r.exit_code != 0 && x.r.exit_code != 2) ++stopped;
            kept += x.report.count(e2e::file_outcome::kept_in_work_file) > 0;
            std::string why = judge(x);
            if (why.empty()) continue;
            ++failures;
            if (failures <= 3)
                ADD_FAILURE() << target_name(sc.t) << " " << fault << ":\n"
                              << why << "console:\n"
                              << e2e::lf_only(x.console);
        }
    }
    std::printf(
        "[ sweep    ] %s %s, %s: %ld operations, %d runs, %d stopped (%d with a file kept "
        "in temp.fil), %d failed\n",
        target_name(sc.t), sc.op, what, total, runs, stopped, kept, failures);
    EXPECT_EQ(failures, 0);
}

void PrintTo(const sweep_case& sc, std::ostream* os) {
    *os << target_name(sc.t) << " " << sc.op << (sc.links ? "" : " without second names");
}

class FaultSweep : public ::testing::TestWithParam<sweep_case> {};

TEST_P(FaultSweep, PromiseHoldsForEveryFailedOperation) {
    sweep(GetParam(), promise_breaches, "promise");
}

TEST_P(FaultSweep, NormalEndLeavesEveryFileConvertedOrNamed) {
    sweep(GetParam(), unfinished_work, "normal end");
}

// Only FLIP.EXE's syncs: every one of them.
class FlipSyncSweep : public ::testing::TestWithParam<sweep_case> {};

TEST_P(FlipSyncSweep, FailedSyncLeavesItsFileAndNamesTheStep) {
    sweep(GetParam(), failed_sync_named, "sync named");
}

std::string case_name(const ::testing::TestParamInfo<sweep_case>& info) {
    std::string t = info.param.t == target::rnbatch   ? "rnbatch"
                    : info.param.t == target::flip_mb ? "flip_mb"
                                                      : "flip_ub";
    return t + "_" + info.param.op + (info.param.links ? "" : "_unkept");
}

// rnbatch itself renames nothing (it rewrites in place); FLIP.EXE does.
INSTANTIATE_TEST_SUITE_P(
    AllOperations, FaultSweep,
    ::testing::Values(sweep_case{target::rnbatch, "read"}, sweep_case{target::rnbatch, "write"},
                      sweep_case{target::rnbatch, "open"}, sweep_case{target::rnbatch, "close"},
                      sweep_case{target::rnbatch, "sync"},
                      sweep_case{target::rnbatch, "sync", false},
                      sweep_case{target::flip_mb, "read"}, sweep_case{target::flip_mb, "write"},
                      sweep_case{target::flip_mb, "open"}, sweep_case{target::flip_mb, "close"},
                      sweep_case{target::flip_mb, "rename"},
                      sweep_case{target::flip_mb, "sync", false},
                      sweep_case{target::flip_ub, "read"}, sweep_case{target::flip_ub, "write"},
                      sweep_case{target::flip_ub, "open"}, sweep_case{target::flip_ub, "close"},
                      sweep_case{target::flip_ub, "rename"}, sweep_case{target::flip_ub, "sync"},
                      sweep_case{target::flip_ub, "sync", false}),
    case_name);

INSTANTIATE_TEST_SUITE_P(FlipSyncs, FlipSyncSweep,
                         ::testing::Values(sweep_case{target::flip_mb, "sync", false},
                                           sweep_case{target::flip_ub, "sync"},
                                           sweep_case{target::flip_ub, "sync", false}),
                         case_name);

}  // namespace
