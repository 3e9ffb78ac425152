// How many threads work on a list of files: no more than the files, and for
// a few files no more than their MiB, unless the setting gave the number.
#include "platform/threads.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "scratch.h"

namespace {

constexpr std::int64_t mib = std::int64_t{1} << 20;
constexpr const char* setting = "RNBATCH_TEST_THREADS";

// Files of the given sizes (sparse, so that large ones cost nothing), by
// their full names.
std::vector<std::string> files_of(const scratch::directory& dir,
                                  const std::vector<std::int64_t>& sizes) {
    std::vector<std::string> names;
    for (std::int64_t size : sizes) {
        std::string name = dir.file("f" + std::to_string(names.size()));
        dir.write("f" + std::to_string(names.size()), "");
        EXPECT_EQ(::truncate(name.c_str(), size), 0);
        names.push_back(name);
    }
    return names;
}

TEST(ThreadsForFiles, AFewFilesGetAThreadForEachMiBOfThem) {
    struct threads_case {
        const char* what;
        std::vector<std::int64_t> sizes;
        int threads;
        int expected;
    };
    const threads_case cases[] = {
        {"ten small files", std::vector<std::int64_t>(10, 1024), 8, 1},
        {"no files", {}, 8, 1},
        {"one large file", {64 * mib}, 8, 1},
        {"three large files", {2 * mib, 2 * mib, 2 * mib}, 8, 3},
        {"large files, fewer threads", {2 * mib, 2 * mib, 2 * mib}, 2, 2},
        {"their MiB, not their number", {mib, mib, mib / 2, mib / 2, mib / 2, mib / 2}, 8, 4},
        {"just under a MiB", {mib - 1}, 8, 1},
        {"63 small files", std::vector<std::int64_t>(63, 1024), 8, 1},
        {"64 small files: as many threads as asked", std::vector<std::int64_t>(64, 1), 8, 8},
        {"one thread asked", {2 * mib, 2 * mib}, 1, 1},
        {"no thread asked", {2 * mib, 2 * mib}, 0, 1},
    };
    ::unsetenv(setting);
    for (const threads_case& c : cases) {
        scratch::directory dir("threads");
        EXPECT_EQ(platform::threads_for_files(files_of(dir, c.sizes), c.threads, setting),
                  c.expected)
            << c.what;
    }
}

TEST(ThreadsForFiles, AMissingFileCountsNoBytes) {
    scratch::directory dir("threads");
    std::vector<std::string> names = files_of(dir, {2 * mib});
    names.push_back(dir.file("missing"));
    // Taken as -1 bytes, it would leave the other file just under 2 MiB.
    EXPECT_EQ(platform::threads_for_files(names, 8, setting), 2);
}

TEST(ThreadsForFiles, TheNumberTheSettingGaveHolds) {
    scratch::directory dir("threads");
    std::vector<std::string> names = files_of(dir, std::vector<std::int64_t>(10, 1024));
    ::setenv(setting, "4", 1);
    EXPECT_EQ(platform::threads_for_files(names, 4, setting), 4);
    EXPECT_EQ(platform::threads_for_files(names, 12, setting), 10);
    ::unsetenv(setting);
}

}  // namespace
