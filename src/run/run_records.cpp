// The kept and left lines of a run: their length, the lines still to go to
// temp.fil, and the last left state of each kept name.
#include "run/run_records.h"

#include "batch/work_record.h"
#include "platform/kept_original.h"

namespace {

// A rewrite of a kept file passes through reserve_left_line and then fill_left_line or
// release_left_line: the first puts a stand-by line in the work file and remembers its offset, the
// others settle what that line says. One offset and index are held, so one reservation can be open
// at a time. Where no line can be overwritten, text gathers in `pending` until add_pending_records
// appends it. `left` runs parallel to `kept`, so the order of `kept` must not change between
// calls.
platform::file_status as_status(const left_state& state) {
    platform::file_status status;
    status.device = state.device;
    status.inode = state.inode;
    status.size = state.size;
    status.modified_ns = state.modified_ns;
    return status;
}

}  // namespace

void note_left_state(run_records& records, const std::vector<std::string>& kept, std::size_t index,
                     const platform::file_status& status) {
    records.pending += left_line(kept[index], status);
    // Entries the resize adds have size -1, nothing recorded: with three kept names and a first
    // call for index 1, entries 0 and 2 stay unknown.
    records.left.resize(kept.size());
    records.left[index] = left_state{status.device, status.inode, status.size, status.modified_ns};
}

void reserve_left_line(run_records& records, const std::vector<std::string>& kept,
                       std::size_t index, const platform::file_status& now, std::int64_t at,
                       line_file& work) {
    std::string line = left_line(kept[index], now, true);
    write_text(work, line);
    records.bytes += static_cast<std::int64_t>(line.size());
    records.reserved_at = at;
    records.reserved_index = index;
    // What the run leaves counts once the rewrite has left it.
    records.left.resize(kept.size());
}

void release_left_line(run_records& records, const std::vector<std::string>& kept,
                       std::size_t index, line_file& work) {
    if (records.reserved_at < 0 || records.reserved_index != index) return;
    // A known earlier state is written back over the reserved line; otherwise only the reservation
    // is dropped and the line keeps its text.
    if (index < records.left.size() && records.left[index].size >= 0)
        fill_left_line(records, kept, index, as_status(records.left[index]), work);
    else
        records.reserved_at = -1;
}

void fill_left_line(run_records& records, const std::vector<std::string>& kept, std::size_t index,
                    const platform::file_status& left, line_file& work) {
    bool reserved = records.reserved_at >= 0 && records.reserved_index == index;
    std::int64_t at = records.reserved_at;
    // Cleared before the attempt, so a failed overwrite falls through to a pending line and no
    // later call reuses this offset.
    records.reserved_at = -1;
    int error = 0;
    if (reserved && work.handle >= 0) {
        // The overwrite goes straight to the handle, so buffered text, perhaps the reserved line
        // itself, must reach the file first. `bytes` stays as it is, since reserve_left_line
        // already counted the line.
        flush_file(work);
        std::string line = left_line(kept[index], left, true);
        if (!failed(work) &&
            platform::overwrite_bytes(work.handle, at, line.data(), line.size(), error)) {
            records.left[index] = left_state{left.device, left.inode, left.size, left.modified_ns};
            return;
        }
    }
    note_left_state(records, kept, index, left);
}

void take_left_line(run_records& records, const std::vector<std::string>& kept, std::size_t index,
                    const std::string& name, const platform::file_status& status) {
    records.bytes += static_cast<std::int64_t>(left_line(name, status).size());
    // The line's bytes count even when its name is not kept; only the state needs a valid index.
    if (index >= kept.size()) return;
    records.left.resize(kept.size());
    records.left[index] = left_state{status.device, status.inode, status.size, status.modified_ns};
}

bool still_as_left(const run_records& records, std::size_t index,
                   const platform::file_status& now) {
    if (index >= records.left.size() || records.left[index].size < 0) return false;
    return platform::same_unchanged_file(now, as_status(records.left[index]));
}

void add_pending_records(run_records& records, line_file& work) {
    if (records.pending.empty()) return;
    write_text(work, records.pending);
    records.bytes += static_cast<std::int64_t>(records.pending.size());
    // The lines of FLIP.EXE's files come all at once: their room goes.
    std::string().swap(records.pending);
}

std::string rebuilt_records(run_records& records, const std::vector<std::string>& kept) {
    std::string lines;
    for (const std::string& name : kept) {
        platform::file_status original;
        int error = 0;
        if (platform::status_of_name(platform::kept_original_name(name), original, error))
            lines += kept_line(name, original);
    }
    // Both bounds are needed, as `left` is sized only when a state is noted and may be shorter
    // than `kept`.
    for (std::size_t i = 0; i < records.left.size() && i < kept.size(); ++i)
        if (records.left[i].size >= 0) lines += left_line(kept[i], as_status(records.left[i]));
    records.bytes = static_cast<std::int64_t>(lines.size());
    // The old offset pointed into the text that these lines replace.
    records.reserved_at = -1;
    return lines;
}
