// The wildcard matcher and the directory scan that rnbatch and FLIP.EXE share.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/directory.h"
#include "scratch.h"

namespace {

TEST(MaskMatches, Table) {
    struct {
        const char* mask;
        const char* name;
        bool want;
    } cases[] = {
        {"*", "news", true},
        // "*.*" takes every name that is not hidden, with a dot or without.
        {"*.*", "news.txt", true},
        {"*.*", "news", true},
        {"*.*", "a.b.c", true},
        {"*.*", "trailing.", true},
        // A name that begins with a dot is hidden: no wildcard takes that
        // dot, only a mask that begins with one.
        {"*", ".hidden", false},
        {"*.*", ".profile", false},
        {"*.*", ".", false},
        {"?netrc", ".netrc", false},
        {"*netrc", ".netrc", false},
        {"*.txt", ".txt", false},
        {"*.txt", ".a.txt", false},
        {".*", ".netrc", true},
        {".*", ".a.b", true},
        {".n*", ".netrc", true},
        {".netrc", ".netrc", true},
        {".*.txt", ".a.txt", true},
        {".*", "netrc", false},
        {"*.netrc", "a.netrc", true},  // a dot inside a name is no hidden name
        // A mask ending in ".*" also takes the name without that ending.
        {"news.*", "news", true},
        {"news.*", "news.", true},
        {"news.*", "news.001", true},
        {"news.*", "newsx", false},
        {"news.*", "news001", false},
        {"news.*", "old.news", false},
        // '*' runs over dots and can take nothing.
        {"*.txt", "a.txt", true},
        {"*.txt", "a.b.txt", true},
        {"*.txt", "a.txt.bak", false},
        {"a*b*c", "abc", true},
        {"a*b*c", "axxbyyc", true},
        {"a*b*c", "axxbyy", false},
        {"*ab", "aab", true},  // needs a step back after a false start
        {"*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
        // '?' is exactly one character, a dot too.
        {"?", "a", true},
        {"?", "ab", false},
        {"??", "a", false},
        {"a?c", "abc", true},
        {"a?c", "a.c", true},
        {"news.??", "news.1", false},
        // Case counts.
        {"*.txt", "a.TXT", false},
        {"NEWS", "news", false},
        {"news", "news", true},
        // Plain names match themselves only.
        {"news", "news1", false},
        {"news1", "news", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::mask_matches(c.mask, c.name), c.want) << c.mask << " vs " << c.name;
}

// A directory of regular files and of entries that are not: the scan takes the
// regular files alone.
struct ScanDirectory : testing::Test {
    scratch::current_directory here{"scan"};

    void SetUp() override {
        here.write("b.txt", "bb");
        here.write("a.txt", "a");
        here.write("C.txt", "");
        here.write("z.txt", "zzzz");
        here.write("\xe9t\xe9.txt", "eee");  // a byte above every ASCII letter
        here.write("plain", "1234567");
        here.write(".netrc", "machine m password p\n");
        ASSERT_EQ(::mkdir("dir.txt", 0755), 0);
        ASSERT_EQ(::symlink("a.txt", "link.txt"), 0);
        ASSERT_EQ(::symlink("nowhere", "dead.txt"), 0);
        ASSERT_EQ(::mkfifo("fifo.txt", 0644), 0);
    }

    static std::vector<platform::scan_entry> scan(const char* mask, bool sizes = true,
                                                  bool (*passed_over)(std::string_view) = nullptr) {
        std::vector<platform::scan_entry> entries;
        int error = 0;
        EXPECT_TRUE(platform::scan_directory(mask, entries, error, sizes, passed_over)) << mask;
        return entries;
    }
    static std::vector<std::string> names(const std::vector<platform::scan_entry>& entries) {
        std::vector<std::string> out;
        for (const auto& e : entries) out.push_back(e.name);
        return out;
    }
};

TEST_F(ScanDirectory, RegularFilesOnlyInByteOrder) {
    std::vector<platform::scan_entry> entries = scan("*.txt");
    EXPECT_EQ(names(entries),
              (std::vector<std::string>{"C.txt", "a.txt", "b.txt", "z.txt", "\xe9t\xe9.txt"}));
    std::vector<std::int64_t> sizes;
    for (const auto& e : entries) sizes.push_back(e.size);
    EXPECT_EQ(sizes, (std::vector<std::int64_t>{0, 1, 2, 4, 3}));
}

TEST_F(ScanDirectory, DotEntriesAreNeverYielded) {
    for (const char* mask : {"*.*", "*", ".*", ".", "..", "?", "??"}) {
        for (const std::string& name : names(scan(mask)))
            EXPECT_TRUE(name != "." && name != "..") << mask << " gave " << name;
    }
    EXPECT_EQ(names(scan("*.*")), (std::vector<std::string>{"C.txt", "a.txt", "b.txt", "plain",
                                                            "z.txt", "\xe9t\xe9.txt"}));
}

// Without the sizes the same regular files come, and every name without them;
// a name passed over is never yielded.
TEST_F(ScanDirectory, WithoutSizesPassedOverAndNamesOnly) {
    EXPECT_EQ(names(scan("*.*", false)), names(scan("*.*")));
    auto a_and_b = [](std::string_view name) { return name == "a.txt" || name == "b.txt"; };
    for (bool sizes : {true, false})
        EXPECT_EQ(names(scan("*.txt", sizes, a_and_b)),
                  (std::vector<std::string>{"C.txt", "z.txt", "\xe9t\xe9.txt"}));
    EXPECT_EQ(names(scan("dir.txt", false)), std::vector<std::string>{});
    std::vector<std::string> all;
    int error = 0;
    ASSERT_TRUE(platform::scan_names(all, error));
    std::sort(all.begin(), all.end());
    EXPECT_EQ(
        all, (std::vector<std::string>{".netrc", "C.txt", "a.txt", "b.txt", "dead.txt", "dir.txt",
                                       "fifo.txt", "link.txt", "plain", "z.txt", "\xe9t\xe9.txt"}));
}

// The default mask and every wildcard pass a hidden file by; a mask that
// begins with a dot takes it, with and without the sizes.
TEST_F(ScanDirectory, HiddenFileOnlyForAMaskThatBeginsWithADot) {
    for (bool sizes : {true, false}) {
        for (const char* mask : {"*", "*.*", "?netrc", "*netrc"})
            for (const std::string& name : names(scan(mask, sizes)))
                EXPECT_NE(name, ".netrc") << mask;
        EXPECT_EQ(names(scan(".*", sizes)), std::vector<std::string>{".netrc"});
        EXPECT_EQ(names(scan(".netrc", sizes)), std::vector<std::string>{".netrc"});
    }
}

TEST_F(ScanDirectory, MaskThatMatchesNothing) {
    EXPECT_TRUE(scan("*.news").empty());
    EXPECT_TRUE(scan("link.txt").empty());
    EXPECT_TRUE(scan("dir.txt").empty());
    EXPECT_EQ(names(scan("plain")), std::vector<std::string>{"plain"});
}

}  // namespace
