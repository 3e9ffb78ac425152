// The installed programs: `cmake --install` puts rnbatch into the prefix's
// bin/ and its helper FLIP.EXE into libexec/rnbatch/, and the installed
// rnbatch finds that FLIP.EXE, with neither directory on PATH, and converts a
// file.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/harness.h"
#include "e2e/samples.h"

namespace {

const std::string news = "Saved by hand\n" + e2e::one_message;
const std::string batch = e2e::one_message_batch;

// Runs the shell command and gives its exit status and everything it printed.
int shell(const std::string& command, std::string& output) {
    std::FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (!p) return -1;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) output.append(buffer, n);
    return ::pclose(p);
}

bool executable_file(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

TEST(Install, PutsRnbatchIntoBinAndFlipIntoLibexecAndTheyWorkTogether) {
    e2e::temp_dir prefix, news_dir;
    std::string log;
    ASSERT_EQ(shell("cmake --install '" BUILD_DIR "' --prefix '" + prefix.path + "'", log), 0)
        << log;
    const std::string rnbatch = prefix.file("bin/rnbatch");
    EXPECT_TRUE(executable_file(rnbatch)) << log;
    EXPECT_TRUE(executable_file(prefix.file("libexec/rnbatch/FLIP.EXE"))) << log;
    // Nothing of the tests is installed, and FLIP.EXE is no command.
    std::string listing;
    shell("cd '" + prefix.path + "' && find bin libexec | sort", listing);
    EXPECT_EQ(listing, "bin\nbin/rnbatch\nlibexec\nlibexec/rnbatch\nlibexec/rnbatch/FLIP.EXE\n");

    news_dir.write("news.txt", news);
    e2e::result r = e2e::run_without_terminal(
        {rnbatch, "-nc"}, {.cwd = news_dir.path, .env = {{"PATH", e2e::system_tools()}}});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(news_dir.read("news.txt"), batch) << r.out;
    EXPECT_EQ(news_dir.read("crapfile.nbx").find('\r'), std::string::npos);
    EXPECT_FALSE(news_dir.exists("temp.fil"));
}

}  // namespace
