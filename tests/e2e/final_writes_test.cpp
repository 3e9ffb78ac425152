// The writes to the disk at the end of a run, on several threads: the same
// files, names and console as on one, every final file synced before the
// directory and the directory before the first second name goes; a file whose
// sync fails keeps its original, and the run says so and fails.
#include <sys/stat.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/crash_states.h"
#include "e2e/harness.h"
#include "e2e/samples.h"

namespace {

// Enough files for four threads to take a share each.
constexpr int news_files = 1100;

// FLIP.EXE on PATH: the seam build, with no fault, count or journal of its
// own, so that those of a run are rnbatch's alone.
const char* const flip_wrapper =
    "#!/bin/sh\n"
    "unset RNBATCH_SEAM_FAIL RNBATCH_SEAM_COUNT RNBATCH_SEAM_JOURNAL\n"
    "exec \"$FLIP_SEAM\" \"$@\"\n";

std::string news_name(int i) {
    char name[16];
    std::snprintf(name, sizeof name, "n%04d.txt", i);
    return name;
}

struct final_run {
    e2e::result r;
    std::map<std::string, std::string> files;  // everything in the directory
    std::map<std::string, unsigned long> inodes;
    std::vector<e2e::journal_op> ops;
    long syncs = 0;  // as the seam counted them
};

// A run over the news files, each a worked example with a body of its own,
// on `threads` threads, with the seam settings `env` on top; with
// `open_files`, the run may hold no more files open.
final_run run_on(const std::string& threads, const std::map<std::string, std::string>& env = {},
                 int open_files = 0) {
    final_run out;
    e2e::temp_dir dir, bin, seam;
    bin.write("FLIP.EXE", flip_wrapper, 0755);
    for (int i = 0; i < news_files; ++i) {
        std::string text = e2e::worked_example;
        text.replace(text.find("Hello."), 6, "Hello " + std::to_string(i) + ".");
        dir.write(news_name(i), text);
    }
    e2e::options opts = e2e::in(dir);
    opts.env = env;
    opts.env["PATH"] = bin.path + ":" + e2e::system_tools();
    opts.env["FLIP_SEAM"] = e2e::flip_seam_binary();
    opts.env["RNBATCH_FLIP_THREADS"] = threads;
    opts.env["RNBATCH_SEAM_JOURNAL"] = seam.file("journal");
    opts.env["RNBATCH_SEAM_COUNT"] = seam.file("count");
    opts.errors_on_output = true;
    std::vector<std::string> argv = {e2e::rnbatch_seam_binary(), "-nc"};
    if (open_files > 0)
        argv = {"/bin/sh", "-c", "ulimit -n " + std::to_string(open_files) + " && exec \"$0\" -nc",
                e2e::rnbatch_seam_binary()};
    out.r = e2e::run_without_terminal(argv, opts);
    for (const std::string& name : dir.list()) {
        out.files[name] = dir.read(name);
        struct stat st;
        if (::lstat(dir.file(name).c_str(), &st) == 0) out.inodes[name] = st.st_ino;
    }
    out.ops = e2e::read_journal(seam.file("journal"));
    std::istringstream counts(seam.read("count"));
    for (std::string op; counts >> op;) {
        long n = 0;
        counts >> n;
        if (op == "sync") out.syncs = n;
    }
    return out;
}

// A log's bytes less the time in its run heading, which differs from run to run.
std::string without_run_time(std::string bytes) {
    std::size_t at = bytes.find("start of run of ");
    if (at != std::string::npos) bytes.erase(at, bytes.find(" =", at) - at);
    return bytes;
}

bool is_original(const std::string& name) {
    return name.ends_with(".rnbatch-original");
}

TEST(FinalWrites, ManyThreadsLeaveWhatOneLeavesInTheSameOrderOfSyncs) {
    final_run one = run_on("1");
    final_run many = run_on("4");
    ASSERT_EQ(one.r.exit_code, 0) << one.r.out;
    EXPECT_EQ(many.r.exit_code, 0) << many.r.out;
    EXPECT_EQ(many.r.out, one.r.out);
    EXPECT_EQ(many.files.size(), one.files.size());
    for (const auto& [name, bytes] : one.files)
        EXPECT_TRUE(without_run_time(many.files[name]) == without_run_time(bytes)) << name;
    for (const auto& [name, bytes] : many.files) EXPECT_FALSE(is_original(name)) << name;
    // Every final file synced, then the directory, then the second names
    // removed, each once.
    std::size_t first_removal = many.ops.size(), removals = 0;
    for (std::size_t i = 0; i < many.ops.size(); ++i) {
        const e2e::journal_op& op = many.ops[i];
        if (op.kind != e2e::journal_op::unlink || !is_original(op.name)) continue;
        first_removal = std::min(first_removal, i);
        ++removals;
    }
    EXPECT_EQ(removals, std::size_t(news_files));
    ASSERT_LT(first_removal, many.ops.size());
    std::size_t directory_synced = many.ops.size();
    for (std::size_t i = first_removal; i-- > 0;)
        if (many.ops[i].kind == e2e::journal_op::sync_directory) {
            directory_synced = i;
            break;
        }
    ASSERT_LT(directory_synced, first_removal);
    for (int i = 0; i < news_files; ++i) {
        unsigned long inode = many.inodes[news_name(i)];
        bool synced = false;
        for (std::size_t k = 0; k < directory_synced && !synced; ++k)
            synced = many.ops[k].kind == e2e::journal_op::sync && many.ops[k].inode == inode;
        EXPECT_TRUE(synced) << news_name(i) << " not synced before the directory";
    }
}

// Where the process may hold few files open, the threads' windows do not
// fit: a thread that finds no handle free while the others hold them leaves
// its file until they are done, and every file is synced all the same.
TEST(FinalWrites, FewOpenFilesAllowedStillSyncEveryFileOnManyThreads) {
#if defined(__SANITIZE_ADDRESS__)
    // The undefined-behaviour check of a thread's end tests memory through
    // a pipe of its own; at the limit of open files that the run reaches on
    // purpose it may find no handle free, and it reports a fault that is
    // not there.
    GTEST_SKIP() << "the sanitizers' runtime needs file handles beyond the limit";
#endif
    final_run run = run_on("4", {}, 40);
    EXPECT_EQ(run.r.exit_code, 0) << run.r.out;
    EXPECT_EQ(run.r.out.find("Could not write"), std::string::npos) << run.r.out;
    for (const auto& [name, bytes] : run.files) EXPECT_FALSE(is_original(name)) << name;
}

// A sync that fails amid the final files, on one thread and on four: that
// file alone keeps its original and temp.fil stays for the next run, the
// console names it, and the run ends with exit code 1.
TEST(FinalWrites, AFailedSyncKeepsThatFilesOriginalOnAnyNumberOfThreads) {
    long syncs = run_on("1").syncs;
    ASSERT_GT(syncs, news_files);
    std::string fault = "sync:" + std::to_string(syncs - news_files / 2) + ":EIO";
    for (const char* threads : {"1", "4"}) {
        SCOPED_TRACE(std::string(threads) + " thread(s)");
        final_run run = run_on(threads, {{"RNBATCH_SEAM_FAIL", fault}});
        std::string out = e2e::lf_only(run.r.out);
        EXPECT_EQ(run.r.exit_code, 1) << out;
        std::vector<std::string> kept;
        for (const auto& [name, bytes] : run.files)
            if (is_original(name)) kept.push_back(name.substr(0, name.size() - 17));
        ASSERT_EQ(kept.size(), 1u) << out;
        const std::string& name = kept[0];
        EXPECT_EQ(run.files.count("temp.fil"), 1u);
        EXPECT_NE(out.find("Could not write " + name + " to the disk (Input/output error).\n" +
                           name + " as it was before the run is kept as " + name +
                           ".rnbatch-original; the next run puts it back.\n"),
                  std::string::npos)
            << out;
        EXPECT_EQ(out.find("Could not write", out.find("Could not write") + 1), std::string::npos)
            << out;
    }
}

}  // namespace
