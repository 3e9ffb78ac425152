// The work file "temp.fil" and the record it keeps of the news file whose
// messages it holds. Its form is the program's own; nothing outside the run
// reads it:
//
//   list lines   one for each file that FLIP.EXE gave CR LF line ends in this
//                run (or in a run that stopped before it gave them LF line
//                ends again): "rnbatch changed " LENGTH " " NAME, CR LF. A work
//                file holds them from before FLIP.EXE starts until its way
//                back has ended, so that a run that stops never leaves a file
//                converted that nobody converts back.
//   kept lines   one for each news file given a second name, written before
//                the name is given: "rnbatch kept " DEVICE " " INODE " " LENGTH
//                " " NAME, CR LF, the file that name keeps (the original).
//   left lines   what the run left under the name of a file whose original is
//                kept, each time it left it (FLIP.EXE -mb's new file, written
//                by FLIP.EXE with its list line before the rename; the file
//                after its rewrite): "rnbatch left " DEVICE " " INODE " " SIZE " "
//                MODIFIED " " LENGTH " " NAME, CR LF. The last one of a name
//                counts. The next run puts an original back only over exactly
//                what the run left. The one of a rewrite stands ahead of the
//                file's record line, its numbers of 20 digits each, and the
//                rewrite's end writes it over in place: so it says what the
//                rewrite left before the cut that takes the record goes.
//   The list, kept and left lines stand in any order ahead of the record.
//   record line  "rnbatch work file of " DEVICE " " INODE " " LENGTH " " NAME,
//                CR LF: the news file by the device and inode that name it
//                whatever its name, and by its name (LENGTH bytes, as given).
//   lines        the first pass's output: the news file's lines from its
//                first header line on, trimmed, each ended by CR LF, with a
//                line "#! rnews" ahead of each message. No line holds a CR or a
//                Ctrl-Z. Among them stand the lines of no message (separators
//                and delimiters), which go to the log of lead-in lines.
//   end record   appended once the first pass is whole, before the news file
//                is emptied for its rewrite: a Ctrl-Z, then "rewrite " SIZE
//                " " MODIFIED " " N, N offsets, " " L, L pairs of offset and
//                size, and " " END, CR LF, the numbers separated by blanks: the
//                news file's size and modification time (ns) as the first pass
//                found them, the offsets of the N lines that read "#! rnews" but
//                are message lines, the L lines of no message, and END, the
//                offset of the Ctrl-Z.
//
// So a work file with its end record holds the whole content of the news file
// from the moment the file is emptied; one sync of the work file makes the
// record durable with the content. One without it belongs to a run that
// stopped before it changed the news file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "batch/convert_file.h"
#include "batch/size_list.h"
#include "platform/files.h"
#include "runtime/line_file.h"

constexpr std::string_view work_record_start = "rnbatch work file of ";

std::string list_line(const std::string& changed_name);
std::string kept_line(const std::string& news_name, const platform::file_status& original);
// With `fixed_width`, each number takes 20 digits, leading zeros ahead: a
// line that can be written over in place with another state of the name.
std::string left_line(const std::string& news_name, const platform::file_status& left,
                      bool fixed_width = false);
std::string record_line(const std::string& news_name, const platform::file_status& news);
std::string end_record(const platform::file_status& news_before,
                       const std::vector<std::int64_t>& marker_like,
                       const std::deque<logged_line>& logged, std::int64_t content_end);

enum class work_state {
    foreign,     // not this program's form: an older version's work file, or someone else's
    unfinished,  // no record line or no end record: the news file was never emptied
    whole,       // the end record is there
};

// A file as a kept or left line names it.
struct recorded_file {
    std::string name;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;  // left lines only
    std::int64_t modified_ns = 0;
};

struct work_record {
    std::vector<std::string> changed;  // of the list lines
    std::vector<recorded_file> kept;
    std::vector<recorded_file> left;
    std::string name;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t content_start = 0;  // the first byte after the record line
    std::int64_t content_end = 0;    // the Ctrl-Z of the end record
    std::int64_t size = 0;
    std::int64_t modified_ns = 0;
    std::vector<std::int64_t> marker_like;
    std::deque<logged_line> logged;
};

// Reads the work file whole: `foreign` unless every line ahead of the
// content is in form, the numbers of the end record fit the file (each offset
// inside the content, in order) and no Ctrl-Z stands in the content but the
// one of the end record; where the content has a Ctrl-Z, its end record must
// be whole (only a write cut short may leave part of it at the very end).
work_state read_work_record(const std::string& work_name, work_record& record);
// The names of the list lines of a work file that holds nothing but its list
// (list, kept and left lines); false when it cannot be read whole, or holds
// anything else; `left`, when given, gets its left lines.
bool read_work_list(const std::string& work_name, std::vector<std::string>& names,
                    std::vector<recorded_file>* left = nullptr);
// The last left line of `name`, or null.
const recorded_file* last_left(const work_record& record, const std::string& name);
// The kept line of `name`, or null.
const recorded_file* kept_entry(const work_record& record, const std::string& name);

// The size list of the first pass, made again from the lines of the work
// file: each line "#! rnews" that is no message line is a marker, and the
// bytes of the lines up to the next one are its count. False on a read error.
bool size_list_of(line_file& work, const work_record& record, size_list& sizes);
