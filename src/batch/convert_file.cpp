// The two passes of the conversion of one news file.
#include "batch/convert_file.h"

#include <algorithm>
#include <climits>

#include "platform/files.h"

namespace {

void write_work_line(run_files& files, conversion& conv, const short_string& line) {
    write_line(files.work_file, line.view());
    conv.work_bytes += static_cast<std::int64_t>(line.size()) + 2;
    conv.message_size += static_cast<std::int64_t>(line.size()) + 1;
}

void write_marker(run_files& files, conversion& conv) {
    conv.marker_written = true;
    ++conv.markers;
    if (conv.message_size > 0) {
        conv.sizes.back().count = conv.message_size;
        conv.sizes.nodes.push_back(size_node{});
        conv.message_size = 0;
    }
    conv.sizes.back().marker_offset = conv.work_bytes;
    write_line(files.work_file, message_marker);
    conv.work_bytes += static_cast<std::int64_t>(message_marker.size()) + 2;
}

// One cycle of the first pass: a header block and the body behind it. Gives
// true when it held back the first line of a further header block.
bool split_message(console& con, run_files& files, conversion& conv) {
    short_string& line = files.current_line;
    conv.keys = key_flags{};
    bool all_keys_seen = false;
    trim_trailing_spaces(line);
    int block_count = 1;
    conv.str_arr[1] = line;
    check_key_header(conv.keys, line.view());
    while (!at_end(files.current_file) && block_count < header_block_limit && !all_keys_seen &&
           !line.empty()) {
        read_line_logged(con, files);
        trim_trailing_spaces(line);
        conv.str_arr[++block_count] = line;
        check_key_header(conv.keys, line.view());
        all_keys_seen = conv.keys.all_seen();
    }
    bool line_empty = conv.str_arr[block_count].empty();
    if (all_keys_seen) write_marker(files, conv);
    for (int i = 1; i <= block_count; ++i) write_work_line(files, conv, conv.str_arr[i]);

    bool previous_empty = false;
    while (!at_end(files.current_file)) {
        read_line_logged(con, files);
        trim_trailing_spaces(line);
        previous_empty = line_empty;
        line_empty = line.empty();
        key_flags ignored;
        if (previous_empty != line_empty && is_header_line(ignored, line.view())) return true;
        write_work_line(files, conv, line);
    }
    return false;
}

void first_pass(console& con, run_files& files, conversion& conv) {
    conv.marker_written = false;
    conv.markers = 0;
    conv.work_bytes = 0;
    while (split_message(con, files, conv)) {
    }
}

// Why a file read in the first pass must not be rewritten, or empty.
std::string refusal(line_file& news) {
    if (failed(news))
        return "Could not " + failure_text(news) + ". The file will not be converted.";
    if (news.saw_nul)
        return "The file contains NUL-bytes (binary file). The file will not be converted.";
    if (data_behind_ctrl_z(news))
        return "The file contains data behind a Ctrl-Z. The file will not be converted.";
    // Lines written to the file after FLIP.EXE gave it CR LF line ends.
    if (news.cut_held_lf)
        return "The file changed after its line ends were converted: it holds lines with LF "
               "line ends, which the cut at 255 characters would lose. The file will not be "
               "converted.";
    return std::string();
}

// Stops the run when the rewrite of the news file has failed; its content is
// still whole in the work file.
void stop_if_rewrite_failed(console& con, run_files& files, const std::string& file_name) {
    line_file* bad = failed(files.current_file) ? &files.current_file
                     : failed(files.work_file)  ? &files.work_file
                     : failed(files.crap_file)  ? &files.crap_file
                                                : nullptr;
    if (!bad) return;
    std::string what = bad == &files.current_file ? std::string("it") : bad->name;
    // temp.fil comes first: a message is cut at 255 characters, and a long
    // name must not push the one thing the user needs to know out of it.
    fatal_stop(con, "temp.fil keeps the whole content of " + file_name +
                        ", whose rewrite failed: could not " + bad->failed_operation + " " + what +
                        " (" + platform::error_text(bad->error) + "). Program aborts.");
}

// Copies the work file from `position` up to `until` (or its end) as it
// stands: its lines hold no CR and no Ctrl-Z, so the bytes are the lines.
void copy_work_bytes(line_file& work, line_file& out, std::int64_t& position, std::int64_t until) {
    while (position < until) {
        std::string_view bytes = read_bytes(work, static_cast<std::size_t>(std::min<std::int64_t>(
                                                      until - position, line_file_block)));
        if (bytes.empty()) return;
        write_text(out, bytes);
        position += static_cast<std::int64_t>(bytes.size());
    }
}

// Reads the line at a recorded marker offset; true when it is the marker.
bool take_marker(line_file& work, std::int64_t& position) {
    constexpr std::string_view line = "#! rnews\r\n";
    std::string held;
    while (held.size() < line.size()) {
        std::string_view bytes = read_bytes(work, line.size() - held.size());
        if (bytes.empty()) break;
        held += bytes;
    }
    position += static_cast<std::int64_t>(held.size());
    return held == line;
}

void second_pass(console& con, run_files& files, conversion& conv, const std::string& file_name) {
    size_list& sizes = conv.sizes;
    constexpr std::int64_t to_end = INT64_MAX;
    std::int64_t position = 0;
    // A stretch ahead of the first marker (an incomplete first header block)
    // goes to the log of lead-in lines, and its count with it.
    if (sizes.front().marker_offset < 0) {
        sizes.pop_front();
        copy_work_bytes(files.work_file, files.crap_file, position, sizes.front().marker_offset);
    }
    while (!sizes.empty()) {
        copy_work_bytes(files.work_file, files.current_file, position, sizes.front().marker_offset);
        if (position != sizes.front().marker_offset || !take_marker(files.work_file, position))
            break;  // the work file is not what the first pass wrote
        write_line(files.current_file,
                   std::string(message_marker) + " " + number_text(sizes.front().count));
        sizes.pop_front();
    }
    copy_work_bytes(files.work_file, files.current_file, position, to_end);
    // The lines that went to the log are nowhere else once temp.fil is reused.
    flush_file(files.crap_file);
    stop_if_rewrite_failed(con, files, file_name);
    if (!sizes.empty()) fatal_stop(con, "Program error: Too many integers in pointer-list!");
}

// Gives the last message its count: the list then holds a count for every
// marker the first pass wrote.
void close_size_list(console& con, conversion& conv) {
    conv.sizes.back().count = conv.message_size;
    std::int64_t counted_markers = static_cast<std::int64_t>(conv.sizes.nodes.size());
    if (conv.sizes.front().marker_offset < 0) --counted_markers;
    if (counted_markers < conv.markers)
        fatal_stop(con, "Program error: Unexpected end of integer pointer-list!");
}

// Writes the messages the first pass found back over the news file, each
// marker with its message's byte count. The file is emptied only once the logs
// are on disk and the work file is open for reading.
conversion_result rewrite_file(console& con, run_files& files, conversion& conv,
                               const std::string& file_name) {
    close_size_list(con, conv);
    // The lead-in lines and the cut lines must be on disk before the news file,
    // the only other place that holds them, is emptied.
    flush_file(files.crap_file);
    flush_file(files.cut_file);
    stop_if_failed(con, files.crap_file);
    stop_if_failed(con, files.cut_file);
    open_read(files.work_file);
    stop_if_failed(con, files.work_file);
    // What another program appended after the first pass read the file would
    // be lost by the rewrite; the look comes right before the file is emptied,
    // to leave another writer the least time between.
    if (platform::size_of(files.current_file.name) != files.current_file.bytes_loaded) {
        close_file(files.work_file);
        console_write_text(con,
                           "The file changed while it was converted. The file will not be "
                           "converted. ");
        return conversion_result::refused;
    }
    open_write(files.current_file);
    if (failed(files.current_file)) {
        // Nothing was emptied: the file could not be opened at all.
        std::string reason = failure_text(files.current_file);
        close_file(files.current_file);
        close_file(files.work_file);
        console_write_text(con, "Could not " + reason + ". The file is left unchanged. ");
        return conversion_result::refused;
    }
    second_pass(con, files, conv, file_name);
    close_file(files.current_file);
    close_file(files.work_file);
    stop_if_rewrite_failed(con, files, file_name);
    // The rewrite writes at the end of the file, so lines another program
    // appended meanwhile are kept, but they stand among the messages.
    if (platform::size_of(files.current_file.name) != files.current_file.bytes_written)
        console_write_text(con,
                           "The file changed while it was rewritten: lines another program "
                           "wrote meanwhile stand among the messages, and the byte counts "
                           "do not fit them. ");
    return conversion_result::rewritten;
}

}  // namespace

void trim_trailing_spaces(short_string& line) {
    while (line.length > 0 && line.data[line.length - 1] == ' ') --line.length;
}

void read_line_logged(console& con, run_files& files) {
    read_line(files.current_file, files.current_line);
    if (files.current_line.size() == short_string::capacity) {
        write_line(files.cut_file, files.current_line.view());
        stop_if_failed(con, files.cut_file);
    }
}

conversion_result convert_file(console& con, run_files& files, conversion& conv,
                               const std::string& file_name) {
    first_pass(con, files, conv);
    std::string why_not = refusal(files.current_file);
    close_file(files.current_file);
    close_file(files.work_file);
    stop_if_failed(con, files.work_file);
    // A file that cannot be converted says why even when no message was found:
    // a binary file or one cut short by a Ctrl-Z would otherwise pass in silence.
    if (!why_not.empty()) {
        console_write_text(con, why_not + " ");
        return conversion_result::refused;
    }
    if (!conv.marker_written) return conversion_result::no_message;
    return rewrite_file(con, files, conv, file_name);
}
