// short_string: the 255-character cut on assigning and joining, substrings.
#include "runtime/short_string.h"

#include <gtest/gtest.h>

// Overlong text is cut without an exception, whereas push_back on a full string returns false.
TEST(ShortString, AssignAndJoinKeepTheFirst255) {
    short_string s(std::string(300, 'x'));
    EXPECT_EQ(s.size(), 255u);
    short_string t(std::string(250, 'a'));
    t.append("bcdefghij");
    EXPECT_EQ(t.size(), 255u);
    // 250 + 9 exceeds 255, so only five of the appended letters fit.
    EXPECT_EQ(t.view().substr(250), "bcdef");
    EXPECT_FALSE(t.push_back('z'));
}

TEST(ShortString, Substring) {
    short_string s("abcdef");
    struct {
        // Positions count from 1; a lower p starts at 1 with n unshortened, so {0, 2} gives "ab".
        long p, n;
        const char* want;
    } cases[] = {{1, 3, "abc"}, {0, 2, "ab"}, {-5, 1, "a"}, {4, 100, "def"},
                 {7, 1, ""},    {3, 0, ""},   {3, -1, ""},  {6, 1, "f"}};
    for (const auto& c : cases)
        EXPECT_EQ(substring(s, c.p, c.n).view(), c.want) << c.p << "," << c.n;
}
