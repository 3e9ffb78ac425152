// A full disk for real: a small tmpfs (root only) holding a directory that
// does not fit twice. Depending on the room left, FLIP.EXE, the work file, the
// rewrite or the free-space test meets the limit first; each run must end
// cleanly (exit code 0, or 1 with a message) with the promise held.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/harness.h"
#include "e2e/promise.h"

namespace {

std::string message(int i, int body_lines) {
    std::string m = "Path: news!disk\nFrom: filler" + std::to_string(i) +
                    "@example.com\nNewsgroups: local.disk\nSubject: Filler " + std::to_string(i) +
                    "\nMessage-ID: <d" + std::to_string(i) + "@example.com>\nDate: 1 Mar 1996\n\n";
    for (int l = 0; l < body_lines; ++l)
        m += "A line of body text that takes some room on the disk, number " + std::to_string(l) +
             ".   \n";
    return m + "\n";
}

// Four news files of about 60 KiB, with lead-in lines and a cut line.
std::vector<e2e::news_input> sample() {
    std::vector<e2e::news_input> files;
    int id = 0;
    for (int f = 0; f < 4; ++f) {
        std::string text = "Lead-in line of file " + std::to_string(f) + "\n";
        text += message(id++, 3);
        text += std::string(400, 'c') + "\n\n";
        while (text.size() < 60 * 1024) text += message(id++, 25);
        files.push_back({"disk" + std::to_string(f) + ".txt", text});
    }
    return files;
}

// A tmpfs mounted on a fresh directory for the life of the object.
struct small_disk {
    e2e::temp_dir parent;
    std::string path;
    bool mounted = false;
    std::string error;
    explicit small_disk(int kib) {
        path = parent.file("disk");
        ::mkdir(path.c_str(), 0755);
        std::string options = "size=" + std::to_string(kib) + "k";
        if (::mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) == 0)
            mounted = true;
        else
            error = std::strerror(errno);
    }
    ~small_disk() {
        if (mounted) ::umount2(path.c_str(), MNT_DETACH);
    }
};

// Writes the files; false when they do not fit at all.
bool fill(const std::string& dir, const std::vector<e2e::news_input>& files) {
    for (const e2e::news_input& f : files) {
        std::string name = dir + "/" + f.name;
        FILE* out = std::fopen(name.c_str(), "wb");
        if (!out) return false;
        bool ok = std::fwrite(f.bytes.data(), 1, f.bytes.size(), out) == f.bytes.size();
        ok = std::fclose(out) == 0 && ok;
        if (!ok) return false;
    }
    return true;
}

// Many small messages: the work file and the batch outgrow the news file (a
// marker line for every few lines), so at some sizes there is room for the
// work file but not for the rewrite. Beside it, files of long messages.
std::vector<e2e::news_input> small_messages() {
    std::string text;
    for (int i = 0; text.size() < 48 * 1024; ++i)
        text += "Path: p\nFrom: f\nNewsgroups: g\nSubject: s\nMessage-ID: <" + std::to_string(i) +
                ">\nDate: d\n\nx\n";
    std::vector<e2e::news_input> files = {{"a_small.txt", text}};
    for (int f = 0; f < 3; ++f) {
        std::string filler;
        for (int id = 100 * f; filler.size() < 48 * 1024; ++id) filler += message(id, 40);
        files.push_back({"filler" + std::to_string(f) + ".txt", filler});
    }
    return files;
}

// The block the run's writer threads hand over (256 KiB).
constexpr std::size_t thread_block = 256 * 1024;

std::string small_message(int i, const std::string& body) {
    return "Path: p\nFrom: f\nNewsgroups: g\nSubject: s\nMessage-ID: <" + std::to_string(i) +
           "@b>\nDate: d\n\n" + body + "\n";
}

// A news file of many small messages over several blocks of the writer
// threads, whose batch, as the rewrite writes it with CR LF line ends, ends
// exactly at a block's end: the block that meets the limit is written on a
// thread, and no byte is left to write directly behind it, which would fail
// in its place.
std::vector<e2e::news_input> several_blocks() {
    std::vector<std::string> messages;
    std::size_t crlf_size = 0;  // of the batch
    auto batched = [](const std::string& m) {
        std::size_t lines = static_cast<std::size_t>(std::count(m.begin(), m.end(), '\n'));
        return ("#! rnews " + std::to_string(m.size()) + "\n").size() + 1 + m.size() + lines;
    };
    for (int i = 0; crlf_size < 4 * thread_block - 600; ++i) {
        messages.push_back(small_message(i, "x"));
        crlf_size += batched(messages.back());
    }
    // The last body grows to the block's end, its line shorter than the cut
    // at 998 characters and its count keeping its digits.
    crlf_size -= batched(messages.back());
    const int last = static_cast<int>(messages.size()) - 1;
    std::string body = "x";
    while (crlf_size + batched(small_message(last, body)) < 4 * thread_block) body += 'x';
    messages.back() = small_message(last, body);
    std::string text = "Lead-in line\n";
    for (const std::string& m : messages) text += m;
    return {{"blocks.txt", text}};
}

struct size_run {
    int kib = 0;
    e2e::result r;
    std::string console;
    e2e::promise_report report;
};

// The run on a fresh tmpfs of every size from a little more than `from`
// tenths of the files' size up to just under `to` tenths, in steps of `step`
// KiB. The files are written behind on a thread, whatever the number of
// cores.
std::vector<size_run> sweep_sizes(const std::vector<e2e::news_input>& files, int step, int from,
                                  int to, std::string& skip) {
    std::size_t total = 0;
    for (const e2e::news_input& f : files) total += f.bytes.size();
    std::vector<size_run> runs;
    for (int kib = static_cast<int>(total * from / 10 / 1024) + 8; kib * 10240u < to * total;
         kib += step) {
        small_disk disk(kib);
        if (!disk.mounted) {
            skip = "cannot mount a tmpfs: " + disk.error;
            return runs;
        }
        if (!fill(disk.path, files)) continue;
        size_run x;
        x.kib = kib;
        e2e::options opts;
        opts.cwd = disk.path;
        opts.env["RNBATCH_FLIP_THREADS"] = "4";
        x.r = e2e::run_without_terminal({e2e::rnbatch_binary(), "-nc"}, opts);
        x.console = x.r.out + x.r.err;
        e2e::run_end how = x.r.exit_code == 0 ? e2e::run_end::finished : e2e::run_end::stopped;
        x.report = e2e::check_promise(files, disk.path, x.console, how);
        runs.push_back(x);
    }
    return runs;
}

struct sample_case {
    const char* name;
    std::vector<e2e::news_input> (*files)();
    int step;      // KiB between the sizes of the sweep
    int from, to;  // its first and last size, in tenths of the files' size
};

void PrintTo(const sample_case& c, std::ostream* os) {
    *os << c.name;
}

class FullDisk : public ::testing::TestWithParam<sample_case> {};

TEST_P(FullDisk, RunEndsCleanlyWithThePromiseHeldAtEverySize) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
    std::string skip;
    std::vector<size_run> runs =
        sweep_sizes(GetParam().files(), GetParam().step, GetParam().from, GetParam().to, skip);
    if (!skip.empty()) GTEST_SKIP() << skip;
    ASSERT_FALSE(runs.empty());
    int stopped = 0, kept = 0, converted = 0, bad = 0;
    for (const size_run& x : runs) {
        stopped += x.r.exit_code != 0 && x.r.exit_code != 2;
        kept += x.report.count(e2e::file_outcome::kept_in_work_file);
        converted += x.report.count(e2e::file_outcome::batch);
        std::string why;
        // 2: a file was left alone for want of room.
        if (x.r.exit_code != 0 && x.r.exit_code != 1 && x.r.exit_code != 2)
            why += "exit code " + std::to_string(x.r.exit_code) + "\n";
        if (x.r.exit_code == 1 && x.console.find("ould not") == std::string::npos)
            why += "exit code 1 without a message saying what could not be done\n";
        if (!x.report.held() || !x.report.log_losses.empty()) why += x.report.text();
        if (why.empty()) continue;
        if (++bad <= 3) ADD_FAILURE() << x.kib << " KiB:\n" << why << e2e::lf_only(x.console);
    }
    std::printf(
        "[ disk     ] %s: %zu sizes, %d stopped, %d files kept in temp.fil, %d files "
        "converted, %d failed\n",
        GetParam().name, runs.size(), stopped, kept, converted, bad);
    EXPECT_EQ(bad, 0);
}

// A run that ends normally has converted every file (exit code 0) or said,
// for each file it left alone, that the room was too small for it or for
// FLIP.EXE's copy (exit code 2).
TEST_P(FullDisk, NormalEndLeavesEveryFileConvertedOrNamed) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
    std::string skip;
    std::vector<size_run> runs =
        sweep_sizes(GetParam().files(), GetParam().step, GetParam().from, GetParam().to, skip);
    if (!skip.empty()) GTEST_SKIP() << skip;
    int normal = 0, bad = 0;
    for (const size_run& x : runs) {
        if (x.r.exit_code != 0 && x.r.exit_code != 2) continue;
        ++normal;
        std::string why;
        // For want of room for the file, or for FLIP.EXE's copy of it.
        const std::string no_room = ". There is probably not enough diskspace";
        const std::string no_copy = ". The file still has LF line ends";
        bool left_alone = x.console.find(no_room) != std::string::npos ||
                          x.console.find(no_copy) != std::string::npos;
        if (left_alone != (x.r.exit_code == 2))
            why +=
                "exit code " + std::to_string(x.r.exit_code) +
                (left_alone ? " though a file was left alone\n" : " though none was left alone\n");
        for (const std::string& v : x.report.left_unfinished) why += v + "\n";
        for (const e2e::file_verdict& v : x.report.files)
            if (v.outcome == e2e::file_outcome::as_it_was &&
                x.console.find(v.name + no_room) == std::string::npos &&
                x.console.find(v.name + no_copy) == std::string::npos)
                why += v.name + " left alone without a word\n";
        if (why.empty()) continue;
        if (++bad <= 3) ADD_FAILURE() << x.kib << " KiB:\n" << why << e2e::lf_only(x.console);
    }
    std::printf("[ disk     ] %s: %zu sizes, %d normal ends, %d failed\n", GetParam().name,
                runs.size(), normal, bad);
    EXPECT_EQ(bad, 0);
    // A sweep without a normal end would check nothing at all.
    EXPECT_GT(normal, 0) << "no size of the sweep ended normally";
}

// The premise of the sample: its batch with CR LF line ends ends at a block's
// end of the writer threads.
TEST(FullDisk, SeveralBlocksSampleEndsAtABlockEnd) {
    e2e::temp_dir dir;
    const e2e::news_input in = several_blocks().front();
    dir.write(in.name, in.bytes);
    e2e::result r = e2e::run_without_terminal({e2e::rnbatch_binary(), "-nc"}, e2e::in(dir));
    ASSERT_EQ(r.exit_code, 0) << r.out;
    std::string batch = dir.read(in.name);
    ASSERT_TRUE(batch.starts_with("#! rnews "));
    std::size_t crlf_size = batch.size() + std::count(batch.begin(), batch.end(), '\n');
    EXPECT_EQ(crlf_size % thread_block, 0u) << crlf_size;
    EXPECT_GT(crlf_size / thread_block, 2u);
}

// Half of a 2 MiB disk in news, in eight files: the originals kept beside
// FLIP.EXE's copies would not fit. Run after run, each file is either its
// batch or exactly as it was; none is left with CR LF line ends it did not
// have, and every run ends cleanly.
TEST(FullDisk, HalfFullDiskOverThreeRunsLeavesEveryFileConvertedOrAsItWas) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
    small_disk disk(2048);
    if (!disk.mounted) GTEST_SKIP() << "cannot mount a tmpfs: " << disk.error;
    std::vector<e2e::news_input> files;
    for (int f = 0, id = 0; f < 8; ++f) {
        std::string text = "Lead-in line of file " + std::to_string(f) + "\n";
        while (text.size() < 128 * 1024 - 2048) text += message(id++, 20);
        files.push_back({"half" + std::to_string(f) + ".txt", text});
    }
    ASSERT_TRUE(fill(disk.path, files));
    int converted = 0, first = 0;
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE("run " + std::to_string(round));
        e2e::options opts;
        opts.cwd = disk.path;
        e2e::result r = e2e::run_without_terminal({e2e::rnbatch_binary(), "-nc"}, opts);
        std::string console = r.out + r.err;
        EXPECT_TRUE(r.exit_code == 0 || r.exit_code == 1) << console;
        e2e::promise_report report =
            e2e::check_promise(files, disk.path, console,
                               r.exit_code == 0 ? e2e::run_end::finished : e2e::run_end::stopped);
        EXPECT_TRUE(report.held()) << report.text() << e2e::lf_only(console);
        converted = report.count(e2e::file_outcome::batch);
        if (round == 1) first = converted;
        EXPECT_EQ(converted + report.count(e2e::file_outcome::as_it_was), 8)
            << report.text() << e2e::lf_only(console);
    }
    std::printf(
        "[ disk     ] 2 MiB, 1 MiB of news in 8 files: %d converted by the first run, %d by the "
        "third\n",
        first, converted);
}

// A batch a killed run left with CR LF line ends, whose counts fit only its LF
// form, on a disk with too little room to convert any file: the run still
// takes it for a batch, names it when FLIP.EXE has no room for its LF form,
// and a run with room gives it its LF line ends.
TEST(FullDisk, ABatchLeftWithCrLfLineEndsIsNamedAndConvertedBackOnceThereIsRoom) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
    small_disk disk(512);
    if (!disk.mounted) GTEST_SKIP() << "cannot mount a tmpfs: " << disk.error;
    std::string batch;
    for (int id = 0; batch.size() < 200 * 1024; ++id) {
        std::string m = message(id, 20);
        batch += "#! rnews " + std::to_string(m.size()) + "\n" + m;
    }
    // Room left for half the batch: too little for the free-space test and
    // for FLIP.EXE's copy.
    const std::string crlf = e2e::flip_mb_form(batch);
    std::string filler(512 * 1024 - crlf.size() - crlf.size() / 2, 'f');
    ASSERT_TRUE(fill(disk.path, {{"left.bat", e2e::flip_mb_form(batch)}, {"filler.dat", filler}}));
    e2e::options opts;
    opts.cwd = disk.path;
    e2e::result r = e2e::run_without_terminal({e2e::rnbatch_binary(), "-nc", "-s*.bat"}, opts);
    std::string console = e2e::lf_only(r.out + r.err);
    EXPECT_NE(console.find("Processing left.bat. Is rnews-batch, no convert."), std::string::npos)
        << console;
    std::string now;
    {
        std::ifstream in(disk.path + "/left.bat", std::ios::binary);
        now.assign(std::istreambuf_iterator<char>(in), {});
    }
    EXPECT_EQ(now, crlf);
    EXPECT_EQ(r.exit_code, 1) << console;
    EXPECT_NE(console.find("The batch left.bat keeps CR LF line ends"), std::string::npos)
        << console;
    ASSERT_EQ(::unlink((disk.path + "/filler.dat").c_str()), 0);
    r = e2e::run_without_terminal({e2e::rnbatch_binary(), "-nc", "-s*.bat"}, opts);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    std::ifstream in(disk.path + "/left.bat", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), batch);
}

// The sweep of several_blocks holds the sizes at which its rewrite meets
// the limit: about 1.8 to 2 times the file (its original on the disk beside
// the batch), and 2.6 to 2.8 (beside FLIP.EXE's copy too).
INSTANTIATE_TEST_SUITE_P(
    Samples, FullDisk,
    ::testing::Values(sample_case{"four_files", sample, 4, 10, 20},
                      sample_case{"small_messages", small_messages, 4, 10, 20},
                      sample_case{"several_blocks", several_blocks, 32, 17, 30}),
    [](const ::testing::TestParamInfo<sample_case>& info) { return std::string(info.param.name); });

}  // namespace
