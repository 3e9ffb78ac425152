// FLIP.EXE's conversion: the block converter at every split of its input, and
// flip_file on files whose line ends straddle the boundaries of the blocks in
// which it reads them.
#include "flip/flip.h"

#include <sys/stat.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scratch.h"

namespace {

// The conversion of a whole text, byte by byte, as the rules state it.
std::string reference(flip_direction direction, const std::string& in) {
    std::string out;
    for (std::size_t i = 0; i < in.size(); ++i) {
        char c = in[i];
        // The test for a CR looks back at the input, not at what was written, so a CR added here
        // can't hide the next LF: "\n\n" gives "\r\n\r\n", while "\r\n" stays as it is.
        if (direction == flip_direction::to_crlf) {
            if (c == '\n' && (i == 0 || in[i - 1] != '\r')) out += '\r';
            out += c;
        } else if (!(c == '\r' && i + 1 < in.size() && in[i + 1] == '\n')) {
            // A CR is dropped only when the very next byte is an LF. "\r\r\n" becomes "\r\n", and
            // a CR that ends the text stays because no byte follows it.
            out += c;
        }
    }
    return out;
}

// Feeds the pieces one after the other, as the file reader does, and ends with
// the held CR that no further block can decide.
std::string convert_pieces(flip_direction direction, const std::vector<std::string>& pieces) {
    std::string out;
    // Zero stands for no byte before the text, so an LF at the very start counts as bare and gets
    // its CR. This and the held CR live outside the loop because a block's result can depend on
    // how the block before it ended.
    char previous = 0;
    bool held_cr = false;
    for (const std::string& piece : pieces) {
        // Converting to CR LF can double a piece, as "\n\n" shows. The extra byte gives even an
        // empty piece a buffer that isn't empty.
        std::vector<char> buffer(2 * piece.size() + 1);
        std::size_t n =
            convert_block(direction, piece.data(), piece.size(), buffer.data(), previous, held_cr);
        // The bound also covers a CR held from the piece before: with "a\r" then "x", the second
        // call may write "\rx", two bytes for one. For an empty piece it demands no output, so a
        // held CR has to stay held.
        EXPECT_LE(n, 2 * piece.size());
        out.append(buffer.data(), n);
    }
    // A CR still held here was the last byte of the text. Without this step "line\r" would come
    // back as "line".
    if (held_cr) out += '\r';
    return out;
}

const flip_direction both[] = {flip_direction::to_crlf, flip_direction::to_lf};

// These become strings through a plain char pointer, which stops at the first NUL, so a text with
// a NUL inside can't go in this table. The random test covers that byte.
const char* const texts[] = {
    "",         "\n",          "\r",         "\r\n",      "\n\r",       "\r\r\n",
    "\r\n\r\n", "\n\n",        "\r\r",       "a\nb",      "a\r\nb\r\n", "a\rb\n",
    "line\r",   "x\r\ny\rz\n", "\r\n\n\r\r", "ab\r\r\nc", "a\n\r\nb",   "\r\nend",
};

TEST(ConvertBlock, EverySplitGivesTheWholeResult) {
    for (flip_direction d : both) {
        for (const char* t : texts) {
            std::string text = t;
            std::string want = reference(d, text);
            EXPECT_EQ(convert_pieces(d, {text}), want);
            // Both cuts run up to and including the length, so the first, middle or last piece may
            // be empty. For "\r\n" that makes six splits, and the one at 1 and 1 puts an empty
            // piece between CR and LF.
            for (std::size_t i = 0; i <= text.size(); ++i) {
                for (std::size_t j = i; j <= text.size(); ++j) {
                    std::vector<std::string> pieces = {text.substr(0, i), text.substr(i, j - i),
                                                       text.substr(j)};
                    EXPECT_EQ(convert_pieces(d, pieces), want)
                        << (d == flip_direction::to_lf ? "to LF " : "to CR LF ")
                        << testing::PrintToString(text) << " split at " << i << " and " << j;
                }
            }
        }
    }
}

TEST(ConvertBlock, LongTextsAtRandomSplits) {
    // Long enough for the word-at-a-time scan, with line ends at every offset
    // within a word and across words.
    std::mt19937 random(4);
    const char alphabet[] = {'a', 'b', '\r', '\n', '\0', '\x80'};
    for (int round = 0; round < 3000; ++round) {
        // Lengths run from 0 to 69. The generator has a fixed seed, so each run tests the same
        // texts.
        std::string text(random() % 70, 'x');
        // Even rounds draw from the first four characters, which makes line ends dense. Odd rounds
        // add NUL and a byte with the high bit set, which the block converter must copy like other
        // bytes.
        for (char& c : text) c = alphabet[random() % (round % 2 ? 6 : 4)];
        std::size_t i = random() % (text.size() + 1);
        // The second cut lies between the first and the end. The added 1 keeps the divisor above
        // zero when the first cut is already at the end.
        std::size_t j = i + random() % (text.size() - i + 1);
        std::vector<std::string> pieces = {text.substr(0, i), text.substr(i, j - i),
                                           text.substr(j)};
        for (flip_direction d : both)
            ASSERT_EQ(convert_pieces(d, pieces), reference(d, text))
                << testing::PrintToString(text) << " split at " << i << " and " << j;
    }
}

// The wanted texts here are written out by hand, so these cases still hold the converter to the
// rules if the reference conversion itself is changed wrongly.
TEST(ConvertBlock, LineEndAcrossTheBoundary) {
    struct {
        flip_direction direction;
        std::vector<std::string> pieces;
        const char* want;
    } cases[] = {
        // CR at the end of one block, LF at the start of the next.
        {flip_direction::to_crlf, {"a\r", "\nb"}, "a\r\nb"},
        {flip_direction::to_lf, {"a\r", "\nb"}, "a\nb"},
        // A CR at the end of a block that no LF follows stays.
        {flip_direction::to_lf, {"a\r", "b\r\n"}, "a\rb\n"},
        {flip_direction::to_lf, {"a\r", ""}, "a\r"},
        {flip_direction::to_lf, {"a\r", "\r", "\n"}, "a\r\n"},
        // An LF at the start of a block after a block that ends otherwise.
        {flip_direction::to_crlf, {"a", "\nb"}, "a\r\nb"},
        {flip_direction::to_crlf, {"a\n", "\n"}, "a\r\n\r\n"},
        {flip_direction::to_crlf, {"\r", "", "\n"}, "\r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(convert_pieces(c.direction, c.pieces), c.want);
}

// A temporary directory, current for the test; its entries show a new file
// left behind.
struct FlipFile : testing::Test {
    // A file replaced by a newly created one gets another inode number, even when the bytes are
    // equal. Comparing the number before and after a call therefore shows a rewrite that the
    // contents would not.
    static ino_t inode(const std::string& name) {
        struct stat st = {};
        ::stat(name.c_str(), &st);
        return st.st_ino;
    }

    // The test framework builds a new fixture for each test, so files from one test are not seen
    // by the next.
    scratch::current_directory here{"flip"};
};

// The boundary cases build their texts from this constant and so follow a change of the block
// size. It must stay above 3, or the lengths worked out below would wrap or leave no filler.
constexpr std::size_t block = flip_block_size;

// At the block of one thread, and at the least block of one of several.
class FlipFileBlocks : public FlipFile, public testing::WithParamInterface<std::size_t> {};

TEST_P(FlipFileBlocks, LineEndsAtTheBlockBoundaries) {
    const std::size_t block = GetParam();
    const std::string a(block - 1, 'a');
    const std::string b(block, 'b');
    const std::string c3(block - 3, 'c');  // after "\r\n", the block's last byte is next
    struct {
        const char* what;
        flip_direction direction;
        std::string before;
        flip_outcome outcome;
        std::string after;
    } cases[] = {
        {"CR LF across, to LF", flip_direction::to_lf, a + "\r\nc", flip_outcome::converted,
         a + "\nc"},
        {"CR LF across, to CR LF", flip_direction::to_crlf, a + "\r\nc", flip_outcome::unchanged,
         a + "\r\nc"},
        {"held CR kept, change later", flip_direction::to_lf, a + "\rx\r\n",
         flip_outcome::converted, a + "\rx\n"},
        {"CR last byte of the first block and of the file", flip_direction::to_lf, a + "\r",
         flip_outcome::unchanged, a + "\r"},
        {"CR last byte after a change", flip_direction::to_lf, "\r\n" + b + "\r",
         flip_outcome::converted, "\n" + b + "\r"},
        {"held CR after a change, then no LF", flip_direction::to_lf, "\r\n" + c3 + "\rx",
         flip_outcome::converted, "\n" + c3 + "\rx"},
        {"held CR after a change, then LF", flip_direction::to_lf, "\r\n" + c3 + "\r\n",
         flip_outcome::converted, "\n" + c3 + "\n"},
        {"LF first in the second block", flip_direction::to_crlf, b + "\n", flip_outcome::converted,
         b + "\r\n"},
        {"LF on both sides", flip_direction::to_crlf, a + "\n\n", flip_outcome::converted,
         a + "\r\n\r\n"},
        {"change only in the third block", flip_direction::to_crlf, b + b + "\n",
         flip_outcome::converted, b + b + "\r\n"},
        {"CR LF pairs only, to CR LF", flip_direction::to_crlf, b + "\r\n" + a + "\r\n",
         flip_outcome::unchanged, b + "\r\n" + a + "\r\n"},
    };
    flip_work work;
    work.block = block;
    for (const auto& c : cases) {
        here.write("f", c.before);
        std::string message;
        EXPECT_EQ(flip_file(work, "f", c.direction, message), c.outcome)
            << c.what << ": " << message;
        std::string got = here.read("f");
        EXPECT_EQ(got.size(), c.after.size()) << c.what;
        EXPECT_TRUE(got == c.after) << c.what;
        EXPECT_EQ(here.list(), std::vector<std::string>{"f"}) << c.what;
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, FlipFileBlocks,
                         testing::Values(flip_block_size, least_flip_block_size));

TEST_F(FlipFile, LargeFileRoundTrip) {
    // Long enough to take several mapping windows and blocks, with lines of
    // every length so that line ends fall on every kind of boundary.
    std::string text;
    for (std::size_t i = 0; text.size() < (20u << 20); ++i) {
        text.append(i % 997, static_cast<char>('a' + i % 26));
        // Every thirteenth line, beginning with the first, already ends in CR LF, so the
        // conversion meets pairs it must leave alone among the bare LFs it must change.
        text += i % 13 == 0 ? "\r" : "";
        text += '\n';
    }
    here.write("big", text);
    std::string message;
    ASSERT_EQ(flip_file("big", flip_direction::to_crlf, message), flip_outcome::converted)
        << message;
    std::string crlf = here.read("big");
    EXPECT_TRUE(crlf == reference(flip_direction::to_crlf, text));
    ASSERT_EQ(flip_file("big", flip_direction::to_lf, message), flip_outcome::converted) << message;
    // The reference starts from the CR LF text, not the original: lines that had a CR at first
    // come back with a bare LF, so the round trip does not restore the mixed file.
    EXPECT_TRUE(here.read("big") == reference(flip_direction::to_lf, crlf));
    EXPECT_EQ(here.list(), std::vector<std::string>{"big"});
}

TEST_F(FlipFile, UnchangedFileIsNotRewritten) {
    here.write("crlf", "a\r\nb\r\n");
    here.write("lf", "a\nb\n");
    here.write("empty", "");
    ino_t crlf = inode("crlf"), lf = inode("lf"), empty = inode("empty");
    std::string message;
    EXPECT_EQ(flip_file("crlf", flip_direction::to_crlf, message), flip_outcome::unchanged);
    EXPECT_EQ(flip_file("lf", flip_direction::to_lf, message), flip_outcome::unchanged);
    // An empty file has no line end to change, so both directions must report it unchanged.
    EXPECT_EQ(flip_file("empty", flip_direction::to_crlf, message), flip_outcome::unchanged);
    EXPECT_EQ(flip_file("empty", flip_direction::to_lf, message), flip_outcome::unchanged);
    EXPECT_EQ(inode("crlf"), crlf);
    EXPECT_EQ(inode("lf"), lf);
    EXPECT_EQ(inode("empty"), empty);
}

TEST_F(FlipFile, BinaryFileIsLeftAlone) {
    // The early LFs cause a change in the first block, and the NUL comes only after three more
    // blocks' worth of filler.
    const std::string late = "a\nb\n" + std::string(3 * block, 'x') + '\0' + "\n";
    struct {
        const char* what;
        // The short texts are built with an explicit length of 5, since a string made from the
        // bare literal would end at its first NUL.
        std::string bytes;
    } cases[] = {
        {"NUL first", std::string("\0a\nb\n", 5)},
        {"NUL in the first block", std::string("a\nb\0\n", 5)},
        // By then the new file has been started: it must go again.
        {"NUL blocks after the first change", late},
    };
    for (const auto& c : cases) {
        for (flip_direction d : both) {
            std::string bytes = c.bytes;
            // Going to LF, the text needs CR LF pairs, or there would be no change before the NUL
            // is met and the case would test less.
            if (d == flip_direction::to_lf) bytes = reference(flip_direction::to_crlf, bytes);
            here.write("bin", bytes);
            ino_t before = inode("bin");
            std::string message;
            EXPECT_EQ(flip_file("bin", d, message), flip_outcome::binary) << c.what;
            EXPECT_TRUE(here.read("bin") == bytes) << c.what;
            EXPECT_EQ(inode("bin"), before) << c.what;
            EXPECT_EQ(here.list(), std::vector<std::string>{"bin"}) << c.what;
        }
    }
}

TEST_F(FlipFile, LongestNameStillGetsItsNewFile) {
    // 251 letters and ".txt" make 255 bytes, the usual limit for one file name on Linux. A name
    // for the new file made by adding to this one would be too long to create.
    const std::string name = std::string(251, 'n') + ".txt";
    here.write(name, "a\nb\n");
    std::string message;
    EXPECT_EQ(flip_file(name, flip_direction::to_crlf, message), flip_outcome::converted)
        << message;
    EXPECT_EQ(here.read(name), "a\r\nb\r\n");
    EXPECT_EQ(here.list(), std::vector<std::string>{name});
}

TEST_F(FlipFile, MissingFileFails) {
    std::string message;
    EXPECT_EQ(flip_file("absent", flip_direction::to_crlf, message), flip_outcome::failed);
    EXPECT_NE(message.find("cannot open it"), std::string::npos) << message;
    // The failed call must not create the file or leave a new one behind.
    EXPECT_TRUE(here.list().empty());
}

}  // namespace
