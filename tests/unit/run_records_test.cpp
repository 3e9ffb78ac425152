// The run's kept and left lines: what it notes of each kept name, the length
// temp.fil is cut back to, and the lines made anew for a temp.fil that lost
// them, which must tell the next run the same as the lines it lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "batch/work_record.h"
#include "platform/files.h"
#include "platform/kept_original.h"
#include "run/run_records.h"
#include "scratch.h"

namespace {

platform::file_status status_of(const std::string& name) {
    platform::file_status status;
    int error = 0;
    EXPECT_TRUE(platform::status_of_name(name, status, error)) << name;
    return status;
}

// The kept and left lines as the next run reads them from a temp.fil.
work_record read_back(const std::string& lines) {
    scratch::write_file("temp.fil", lines);
    work_record r;
    EXPECT_EQ(read_work_record("temp.fil", r), work_state::unfinished);
    return r;
}

TEST(RunRecords, LinesMadeAnewTellTheNextRunWhatTheLostOnesTold) {
    scratch::current_directory dir("run-records");
    const std::vector<std::string> kept = {"a.txt", "b.txt", "c.txt"};
    std::string lost;
    for (const std::string& name : kept) {
        dir.write(name, "original of " + name + "\r\n");
        int error = 0;
        // c.txt has lost its second name since.
        if (name == "c.txt") continue;
        ASSERT_TRUE(platform::link_file(name, platform::kept_original_name(name), error));
        lost += kept_line(name, status_of(name));
    }
    run_records records;
    // What FLIP.EXE left under each name, then a.txt's batch.
    for (std::size_t i = 0; i < kept.size(); ++i) {
        dir.write(kept[i] + ".new", "CR LF copy of " + kept[i] + "\r\n");
        ASSERT_EQ(std::rename(dir.file(kept[i] + ".new").c_str(), dir.file(kept[i]).c_str()), 0);
        note_left_state(records, kept, i, status_of(kept[i]));
    }
    dir.write("a.txt", "#! rnews 1\r\nx\r\n");
    note_left_state(records, kept, 0, status_of("a.txt"));
    lost += records.pending;
    EXPECT_EQ(std::count(records.pending.begin(), records.pending.end(), '\n'), 4);

    std::string made = rebuilt_records(records, kept);
    EXPECT_EQ(records.bytes, static_cast<std::int64_t>(made.size()));
    work_record before = read_back(lost), after = read_back(made);
    ASSERT_EQ(after.kept.size(), 2u);
    for (const std::string& name : kept) {
        SCOPED_TRACE(name);
        const recorded_file* k0 = kept_entry(before, name);
        const recorded_file* k1 = kept_entry(after, name);
        ASSERT_EQ(k0 == nullptr, k1 == nullptr);
        if (k0) {
            EXPECT_EQ(std::pair(k0->device, k0->inode), std::pair(k1->device, k1->inode));
        }
        const recorded_file* l0 = last_left(before, name);
        const recorded_file* l1 = last_left(after, name);
        ASSERT_TRUE(l0 && l1);
        EXPECT_EQ(std::tuple(l0->device, l0->inode, l0->size, l0->modified_ns),
                  std::tuple(l1->device, l1->inode, l1->size, l1->modified_ns));
    }
}

TEST(RunRecords, AFileIsAsLeftOnlyWhenItIsExactlyWhatWasNoted) {
    scratch::current_directory dir("run-records");
    const std::vector<std::string> kept = {"a.txt", "b.txt"};
    dir.write("a.txt", "left\r\n");
    dir.write("b.txt", "never noted\r\n");
    run_records records;
    platform::file_status left = status_of("a.txt");
    note_left_state(records, kept, 0, left);
    EXPECT_TRUE(still_as_left(records, 0, status_of("a.txt")));
    EXPECT_FALSE(still_as_left(records, 1, status_of("b.txt")));
    EXPECT_FALSE(still_as_left(records, 2, status_of("b.txt")));
    // Another program appended to it, or it is another file now.
    platform::file_status grown = left;
    grown.size += 1;
    EXPECT_FALSE(still_as_left(records, 0, grown));
    EXPECT_FALSE(still_as_left(records, 0, status_of("b.txt")));
}

TEST(RunRecords, PendingLinesCountOnceWrittenAndTheirRoomGoes) {
    scratch::current_directory dir("run-records");
    const std::vector<std::string> kept = {"a.txt"};
    dir.write("a.txt", "x\r\n");
    run_records records;
    records.bytes = 10;
    note_left_state(records, kept, 0, status_of("a.txt"));
    std::string lines = records.pending;
    line_file work;
    name_file(work, "temp.fil");
    open_write(work);
    add_pending_records(records, work);
    close_file(work);
    EXPECT_EQ(scratch::read_file("temp.fil"), lines);
    EXPECT_EQ(records.bytes, 10 + static_cast<std::int64_t>(lines.size()));
    EXPECT_TRUE(records.pending.empty());
    EXPECT_EQ(records.pending.capacity(), std::string().capacity());
}

}  // namespace
