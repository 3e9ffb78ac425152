// The kept and left lines of a run, which temp.fil holds behind its list.
// temp.fil holds their text, so the run keeps only their length (it cuts
// temp.fil back to its list and them before each news file), the lines not
// yet added to it, and what it last left under each kept name, compactly,
// beside the sorted list of the kept names.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/files.h"
#include "runtime/line_file.h"

// What a left line records of a file: enough to tell whether the name still
// holds exactly that file, unchanged.
struct left_state {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = -1;  // -1: nothing recorded
    std::int64_t modified_ns = 0;
};

struct run_records {
    // The bytes the lines take in temp.fil.
    std::int64_t bytes = 0;
    // Lines to go behind them at temp.fil's next use.
    std::string pending;
    // What the run last left under each kept name, in the order of the names.
    std::vector<left_state> left;
    // Where the left line of the kept name at `reserved_index` stands, to be
    // written over in place; -1: none.
    std::int64_t reserved_at = -1;
    std::size_t reserved_index = 0;
};

// Records what stands under the kept name `kept[index]` now: a left line for
// temp.fil, and its state.
void note_left_state(run_records& records, const std::vector<std::string>& kept, std::size_t index,
                     const platform::file_status& status);
// A left line of `name` that temp.fil holds already (FLIP.EXE's): its bytes
// count among the lines, and its state is the last of the kept name
// `kept[index]`, if the name is kept (`index` below kept.size()).
void take_left_line(run_records& records, const std::vector<std::string>& kept, std::size_t index,
                    const std::string& name, const platform::file_status& status);
// True when `now` is exactly what the run last left under `kept[index]`.
bool still_as_left(const run_records& records, std::size_t index, const platform::file_status& now);
// Ahead of the record of a rewrite of `kept[index]`, at `at` in the work
// file: a left line of what stands under the name now, which the rewrite's
// end writes over with what it left. So the records say what the rewrite
// left before the work file holds nothing else of it.
void reserve_left_line(run_records& records, const std::vector<std::string>& kept,
                       std::size_t index, const platform::file_status& now, std::int64_t at,
                       line_file& work);
// A file the run did not rewrite after all (no news in it, say) was left as
// the run found it, which is not what the run put there: its reserved line
// says again what the run left before (FLIP.EXE's new file), where that is
// known. Lines another program added since must never be taken for the
// run's work.
void release_left_line(run_records& records, const std::vector<std::string>& kept,
                       std::size_t index, line_file& work);
// Records `left` under `kept[index]` in its reserved line, or, where it has
// none or the line cannot be written, as a pending line.
void fill_left_line(run_records& records, const std::vector<std::string>& kept, std::size_t index,
                    const platform::file_status& left, line_file& work);
// Writes the pending lines behind what the work file holds; from then on
// they count among the lines it holds.
void add_pending_records(run_records& records, line_file& work);
// The lines made anew for a temp.fil that lost them: a kept line for each
// kept original still under its second name, and the last left line of each
// kept name. Their length becomes `bytes`.
std::string rebuilt_records(run_records& records, const std::vector<std::string>& kept);
