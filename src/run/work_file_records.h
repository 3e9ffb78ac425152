// temp.fil as this run keeps it between the news files: at its start the list
// of the files FLIP.EXE changed, behind it the kept and left records, cut back
// to them before each file and added to as the run keeps and leaves files.
#pragma once

#include <string>
#include <vector>

#include "batch/work_record.h"
#include "platform/files.h"
#include "run/run_state.h"

// A temp.fil still there now is a stale one of the run's own: removed, so
// that the work file is made anew and taken from then on as the run's own.
void create_work_file(run_state& run);
// The work file made ready for its next use, its list and records at its
// start; left open.
void open_work_file(run_state& run);
// Adds `lines` to the work file at once; with `durable`, on the disk under
// its name before the run goes on.
void record_now(run_state& run, const std::string& lines, bool durable = false);
// What FLIP.EXE -mb left under each kept name, as it said and as the names
// stand now, recorded for the way back and the next run.
void record_left_by_flip(run_state& run, const std::vector<recorded_file>& left_by_flip);
// The line that says what the rewrite of the kept file `name` leaves,
// reserved before the file is read, filled with what it left, or released
// when the file was not rewritten after all. Nothing for a file not kept.
void reserve_left_line_of(run_state& run, const std::string& name);
void note_left_as(run_state& run, const std::string& name, const platform::file_status& status);
void release_left_line_of(run_state& run, const std::string& name);
// On the way back: the work file cut back to its list and records, so that
// the space it held is free; a failure is no reason to stop.
void cut_work_file_to_list(run_state& run);
