// The newsgroup pass over one file. A batch the run has just written is
// checked from the header blocks the rewrite kept while the file stands as
// it was written; any other file is read.
#include "run/newsgroup_pass.h"

#include <algorithm>

#include "groups/batch_counts.h"
#include "groups/group_check.h"
#include "platform/files.h"

namespace {

// A file whose counts do not lead from marker to marker (a batch written
// elsewhere, or no batch at all): every line that begins with the marker
// starts a message.
void check_marked_messages(run_state& run, const std::string& file_name) {
    line_file& current = run.files.current_file;
    while (!at_end(current)) {
        do {
            skip_lines_without(current, message_marker);
            read_line(current, run.files.current_line);
        } while (!run.files.current_line.starts_with(message_marker) && !at_end(current));
        if (run.files.current_line.starts_with(message_marker))
            check_message_groups(run.con, current, run.conv.block, run.groups, file_name);
    }
}

// The ends the rewrite recorded are those of the file only while it stands
// exactly as the rewrite left it; any other file is walked by its counts.
bool take_written_ends(run_state& run, const line_file& current,
                       std::vector<std::int64_t>& message_ends) {
    std::vector<std::int64_t>& ends = run.written.message_ends;
    if (ends.empty() || ends.back() != run.written.status.size ||
        !platform::same_unchanged_file(current.opened, run.written.status))
        return false;
    message_ends.swap(ends);
    ends.clear();
    return true;
}

// The rewrite kept a header block for every message, or handed it over, or
// gave up.
bool headers_kept(const written_headers& blocks, const std::vector<std::int64_t>& message_ends) {
    return !blocks.dropped && blocks.handed_over + blocks.headers.size() == message_ends.size();
}

}  // namespace

void check_counted_messages(run_state& run, const std::string& file_name,
                            const std::vector<std::int64_t>& message_ends) {
    line_file& current = run.files.current_file;
    // A body line that reads like a marker is no marker.
    for (std::int64_t end : message_ends) {
        read_line(current, run.files.current_line);
        check_message_groups(run.con, current, run.conv.block, run.groups, file_name, end);
        while (read_offset(current) < end &&
               !read_bytes(current, static_cast<std::size_t>(std::min<std::int64_t>(
                                        end - read_offset(current), line_file_block)))
                    .empty()) {
        }
    }
}

void check_written_headers(run_state& run, const std::string& file_name) {
    const written_headers& blocks = run.written.header_blocks;
    line_file& reader = run.block_reader;
    // Read from right behind its marker, a block ends at the message's end as
    // the same offset in the file does.
    for (std::size_t i = 0; i < blocks.headers.size(); ++i) {
        if (check_kept_block(run.con, header_bytes(blocks, i), run.groups, file_name)) continue;
        open_bytes(reader, header_bytes(blocks, i));
        check_message_groups(run.con, reader, run.conv.block, run.groups, file_name,
                             blocks.headers[i].message_size);
    }
    close_file(reader);
}

void check_while_written(run_state& run) {
    drop_held_groups(run.groups);
    run.conv.written.header_blocks.hand_over = [&run](const written_headers& blocks) {
        for (std::size_t i = 0; i < blocks.headers.size(); ++i)
            if (!hold_block_check(run.con, header_bytes(blocks, i), run.groups)) return false;
        return true;
    };
}

void newsgroup_pass(run_state& run, const std::string& file_name) {
    console& con = run.con;
    line_file& current = run.files.current_file;
    console_write_text(con, "Processing newsgroup list.");
    open_read(current);
    if (failed(current)) {
        drop_held_groups(run.groups);
        console_fault_text(con, " Could not " + failure_text(current) + ". ");
        close_file(current);
        return;
    }
    std::vector<std::int64_t> message_ends;
    bool counted = take_written_ends(run, current, message_ends);
    if (counted && headers_kept(run.written.header_blocks, message_ends)) {
        close_file(current);
        record_held_groups(con, run.groups, file_name);
        check_written_headers(run, file_name);
        // Their room goes back at once: the next file's rewrite keeps its
        // blocks in the other list.
        give_up_written_headers(run.written.header_blocks);
        return;
    }
    drop_held_groups(run.groups);
    if (!counted) {
        counted = batch_message_ends(current, message_ends);
        if (!failed(current)) open_read(current);
    }
    if (counted)
        check_counted_messages(run, file_name, message_ends);
    else
        check_marked_messages(run, file_name);
    if (failed(current)) console_fault_text(con, " Could not " + failure_text(current) + ". ");
    close_file(current);
}
