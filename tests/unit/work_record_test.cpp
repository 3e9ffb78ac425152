// Reading temp.fil's records back: which work files are the run's own form,
// whole or unfinished, and which are foreign because a line or a number of
// them does not fit.
#include <string>

#include <gtest/gtest.h>

#include "batch/work_record.h"
#include "scratch.h"

namespace {

// This line is 37 bytes with its CR LF, so the content starts at offset 37; the 27 bytes of
// content then end at 64. The offsets in the cases below count from these two when no lines stand
// ahead of the record.
const std::string record = "rnbatch work file of 1 2 8 news.txt\r\n";
const std::string content = "#! rnews\r\nPath: a\r\n\r\nbody\r\n";
const std::int64_t content_start = static_cast<std::int64_t>(record.size());
const std::int64_t content_end = content_start + static_cast<std::int64_t>(content.size());

// The end record behind `lines`, the record and the content.
std::string end_with(const std::string& numbers, const std::string& lines = "") {
    // The last number is where the content ends in the file, so `lines` must be exactly what the
    // caller put ahead of the record: with none it is 64, otherwise 64 plus their size. The hex
    // escape stops after 1a only because "r" is no hex digit.
    return "\x1arewrite 40 7 " + numbers + " " +
           std::to_string(static_cast<std::int64_t>(lines.size()) + content_end) + "\r\n";
}

// The directory lasts for this call only, so callers can check the returned state and what was
// read into `r`, not the file itself.
work_state state_of(const std::string& bytes, work_record& r) {
    scratch::directory dir("work-record");
    dir.write("temp.fil", bytes);
    return read_work_record(dir.file("temp.fil"), r);
}

TEST(WorkRecord, EachFormReadsBackAsItsState) {
    platform::file_status kept;
    kept.device = 3;
    kept.inode = 4;
    platform::file_status left = kept;
    left.size = 99;
    left.modified_ns = 5;
    const std::string lines = list_line("a.txt") + kept_line("news.txt", kept) +
                              left_line("news.txt", left) + list_line("news.txt");
    // Offset 67, three bytes past the content's end at 64.
    const std::string line_past_content = std::to_string(content_start + 30);
    // In the numbers given to end_with, a count comes before each group: "1 37 1 37 10" is one
    // marker-like offset at 37, then one logged line at 37 of 10 bytes, which is "#! rnews" with
    // its CR LF.
    struct {
        const char* what;
        std::string bytes;
        work_state state;
    } cases[] = {
        {"the list alone", lines, work_state::unfinished},
        {"a list line cut short", lines + "rnbatch chan", work_state::unfinished},
        {"the first pass under way", lines + record + content, work_state::unfinished},
        {"an end record cut short", lines + record + content + "\x1arewrite 40 7 0",
         work_state::unfinished},
        {"the end record", lines + record + content + end_with("0 0", lines), work_state::whole},
        {"marker-like and logged lines inside",
         record + content +
             end_with("1 " + std::to_string(content_start) + " 1 " + std::to_string(content_start) +
                      " 10"),
         work_state::whole},
        {"another program's text", "scratch notes\r\n", work_state::foreign},
        {"a line of unknown kind ahead of the record", "rnbatch moved 5 a.txt\r\n" + record,
         work_state::foreign},
        {"a list line with a name of no length", "rnbatch changed 0 \r\n" + record,
         work_state::foreign},
        {"a record line that does not parse", "rnbatch work file of x y 8 news.txt\r\n" + content,
         work_state::foreign},
        {"a marker-like offset past the content",
         record + content + end_with("1 " + line_past_content + " 0"), work_state::foreign},
        {"marker-like offsets out of order",
         record + content +
             end_with("2 " + std::to_string(content_start + 10) + " " +
                      std::to_string(content_start) + " 0"),
         work_state::foreign},
        {"a logged line reaching past the content",
         record + content + end_with("0 1 " + std::to_string(content_start) + " 999"),
         work_state::foreign},
        {"a Ctrl-Z inside the content", record + "#! rnews\r\n\x1a\r\n" + content + end_with("0 0"),
         work_state::foreign},
        {"an end record that does not parse", record + content + "\x1arewrite x\r\n",
         work_state::foreign},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new record for each case, so that nothing read from one file can carry over into the
        // next.
        work_record r;
        EXPECT_EQ(state_of(c.bytes, r), c.state);
    }
}

TEST(WorkRecord, KeptAndLeftLinesGiveTheFilesTheyName) {
    platform::file_status kept;
    // The largest unsigned 64-bit value, which a signed parse could not hold.
    kept.device = 18446744073709551615u;
    kept.inode = 12;
    platform::file_status first = kept, second = kept;
    first.inode = 20;
    first.size = 340;
    // Beyond 2 to the 53rd, so a detour through a double would lose the last digits.
    first.modified_ns = 1700000000123456789;
    second.inode = 21;
    second.size = 0;
    // The blank in "a b" shows that a name is not cut at its first blank. Two left lines for one
    // name, with a list line between them, tell the last entry from the first.
    const std::string bytes = kept_line("a b", kept) + left_line("a b", first) + list_line("a b") +
                              left_line("a b", second) + record + content;
    work_record r;
    // Without an end record the state is unfinished, yet the lines ahead of the record must still
    // be filled in.
    ASSERT_EQ(state_of(bytes, r), work_state::unfinished);
    ASSERT_NE(kept_entry(r, "a b"), nullptr);
    EXPECT_EQ(kept_entry(r, "a b")->device, kept.device);
    EXPECT_EQ(kept_entry(r, "a b")->inode, 12u);
    EXPECT_EQ(kept_entry(r, "news.txt"), nullptr);
    const recorded_file* left = last_left(r, "a b");
    ASSERT_NE(left, nullptr);
    EXPECT_EQ(left->inode, 21u);
    EXPECT_EQ(left->size, 0);
    // The earlier left line stays in the list; the later one does not replace it.
    EXPECT_EQ(r.left.front().modified_ns, first.modified_ns);
    // Only the list line adds a name here; the kept and left lines do not.
    EXPECT_EQ(r.changed, std::vector<std::string>{"a b"});
    EXPECT_EQ(r.name, "news.txt");
}

}  // namespace
