// The installed programs: `cmake --install` puts rnbatch and FLIP.EXE side by
// side into the prefix's bin/, and the installed rnbatch finds the FLIP.EXE
// beside it, with that bin/ not on PATH, and converts a file.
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

TEST(Install, PutsBothProgramsIntoBinAndTheyWorkTogether) {
    e2e::temp_dir prefix, news_dir;
    std::string log;
    ASSERT_EQ(shell("cmake --install '" BUILD_DIR "' --prefix '" + prefix.path + "'", log), 0)
        << log;
    const std::string bin = prefix.file("bin");
    EXPECT_TRUE(executable_file(bin + "/rnbatch")) << log;
    EXPECT_TRUE(executable_file(bin + "/FLIP.EXE")) << log;
    // Nothing of the tests is installed.
    std::string listing;
    shell("ls '" + bin + "'", listing);
    EXPECT_EQ(listing, "FLIP.EXE\nrnbatch\n");

    news_dir.write("news.txt", news);
    e2e::result r = e2e::run_without_terminal(
        {bin + "/rnbatch", "-nc"}, {.cwd = news_dir.path, .env = {{"PATH", "/usr/bin:/bin"}}});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(news_dir.read("news.txt"), batch) << r.out;
    EXPECT_EQ(news_dir.read("crapfile.nbx").find('\r'), std::string::npos);
    EXPECT_FALSE(news_dir.exists("temp.fil"));
}

}  // namespace
