// The key decoder: the bytes a terminal sends for one key, turned into the
// codes the line editor and "Press any key" expect (a character code, or 0 and
// a scan code for a cursor or function key).
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "platform/terminal.h"

namespace {

struct key_case {
    std::string bytes;
    int code;
    int second;  // -1: no second code
};

void expect_decodes(const key_case& c) {
    int second = 99;
    int code = platform::decode_key(reinterpret_cast<const unsigned char*>(c.bytes.data()),
                                    c.bytes.size(), second);
    EXPECT_EQ(code, c.code) << testing::PrintToString(c.bytes);
    EXPECT_EQ(second, c.second) << testing::PrintToString(c.bytes);
}

TEST(KeyDecode, CharacterKeys) {
    const key_case cases[] = {
        {"a", 'a', -1},     {"Y", 'Y', -1},   {"\r", 13, -1},   {"\x7f", 8, -1},
        {"\b", 8, -1},      {"\x1b", 27, -1}, {"\x01", 1, -1},  {"\x13", 19, -1},
        {"\xe9", 0xe9, -1}, {" ", 32, -1},    {"\x1a", 26, -1}, {std::string(1, '\0'), 0, 3},
    };
    for (const key_case& c : cases) expect_decodes(c);
}

TEST(KeyDecode, CursorAndEditingKeys) {
    const key_case cases[] = {
        {"\x1b[A", 0, 72},    {"\x1b[B", 0, 80},    {"\x1b[C", 0, 77},  {"\x1b[D", 0, 75},
        {"\x1bOA", 0, 72},    {"\x1bOB", 0, 80},    {"\x1bOC", 0, 77},  {"\x1bOD", 0, 75},
        {"\x1b[H", 0, 71},    {"\x1b[F", 0, 79},    {"\x1bOH", 0, 71},  {"\x1bOF", 0, 79},
        {"\x1b[1~", 0, 71},   {"\x1b[4~", 0, 79},   {"\x1b[7~", 0, 71}, {"\x1b[8~", 0, 79},
        {"\x1b[2~", 0, 82},   {"\x1b[3~", 0, 83},   {"\x1b[5~", 0, 73}, {"\x1b[6~", 0, 81},
        {"\x1b[1;5A", 0, 72}, {"\x1b[1;2D", 0, 75},
    };
    for (const key_case& c : cases) expect_decodes(c);
}

TEST(KeyDecode, FunctionKeys) {
    const key_case cases[] = {
        // SS3 form (xterm F1-F4)
        {"\x1bOP", 0, 59},
        {"\x1bOQ", 0, 60},
        {"\x1bOR", 0, 61},
        {"\x1bOS", 0, 62},
        // CSI form
        {"\x1b[11~", 0, 59},
        {"\x1b[12~", 0, 60},
        {"\x1b[13~", 0, 61},
        {"\x1b[14~", 0, 62},
        {"\x1b[15~", 0, 63},
        {"\x1b[17~", 0, 64},
        {"\x1b[18~", 0, 65},
        {"\x1b[19~", 0, 66},
        {"\x1b[20~", 0, 67},
        {"\x1b[21~", 0, 68},
        // the Linux console's F1-F5
        {"\x1b[[A", 0, 59},
        {"\x1b[[B", 0, 60},
        {"\x1b[[C", 0, 61},
        {"\x1b[[D", 0, 62},
        {"\x1b[[E", 0, 63},
    };
    for (const key_case& c : cases) expect_decodes(c);
}

TEST(KeyDecode, UnknownSequencesGiveZeroAndSomeCode) {
    for (std::string bytes : {"\x1b[Z", "\x1b[99~", "\x1b[23~", "\x1bOZ", "\x1b[", "\x1b[1;5"}) {
        int second = -1;
        int code = platform::decode_key(reinterpret_cast<const unsigned char*>(bytes.data()),
                                        bytes.size(), second);
        EXPECT_EQ(code, 0) << testing::PrintToString(bytes);
        // The editor reads a second code after every 0; there must be one.
        EXPECT_GE(second, 0) << testing::PrintToString(bytes);
        EXPECT_LE(second, 255) << testing::PrintToString(bytes);
    }
}

// What a name shows on the console: no byte that a terminal could take for a
// control, and every character of valid UTF-8 as it is.
TEST(ShownText, EscapesWhatATerminalWouldActOn) {
    const std::pair<std::string, std::string> cases[] = {
        {"news.txt", "news.txt"},
        {"", ""},
        {std::string("a\0b", 3), "a\\000b"},
        {"\x1b[2J", "\\033[2J"},
        {"tab\there\r\n", "tab\\011here\\015\\012"},
        {"\x1f \x7e\x7f", "\\037 ~\\177"},
        // C1 controls, as raw bytes and as UTF-8 (U+0080, U+009B, U+009F).
        {"\x9b"
         "31m",
         "\\23331m"},
        {"\x80\x9f", "\\200\\237"},
        {"\xc2\x80 \xc2\x9b \xc2\x9f", "\\302\\200 \\302\\233 \\302\\237"},
        // Bytes that are not valid UTF-8: a lone lead or continuation byte, a
        // cut sequence, overlong forms, a surrogate, beyond U+10FFFF.
        {"caf\xe9.txt", "caf\\351.txt"},
        {"\xa9", "\\251"},
        {"\xe2\x82", "\\342\\202"},
        {"\xc0\xaf", "\\300\\257"},
        {"\xe0\x80\xaf", "\\340\\200\\257"},
        {"\xed\xa0\x80", "\\355\\240\\200"},
        {"\xf4\x90\x80\x80", "\\364\\220\\200\\200"},
        {"\xf8\x88\x80\x80\x80", "\\370\\210\\200\\200\\200"},
        // Valid UTF-8 passes: U+00A0, é, €, U+FFFD, an emoji, U+10FFFF.
        {"\xc2\xa0 caf\xc3\xa9 \xe2\x82\xac \xef\xbf\xbd \xf0\x9f\x93\xb0 \xf4\x8f\xbf\xbf",
         "\xc2\xa0 caf\xc3\xa9 \xe2\x82\xac \xef\xbf\xbd \xf0\x9f\x93\xb0 \xf4\x8f\xbf\xbf"},
        // A valid character right after an invalid byte is kept.
        {"\xff\xc3\xa9", "\\377\xc3\xa9"},
    };
    for (const auto& [text, shown] : cases)
        EXPECT_EQ(platform::shown_text(text), shown) << testing::PrintToString(text);
}

}  // namespace
