// The writes to the disk at the end of a run: the final files synced through
// a window of open handles, and the second names removed, on a few threads
// where there are many files, so that the waits of one thread's files lie
// beside those of the others' and the disk takes them together.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "platform/progress.h"

enum class sync_result { synced, gone, failed };

// The threads the final writes may use: as many as FLIP.EXE takes
// (RNBATCH_FLIP_THREADS, otherwise the cores the process may use, at most
// 8); a value FLIP.EXE would refuse gives one.
int final_write_threads();

// True when both names stand for one file.
bool same_file_under(const std::string& a, const std::string& b);

// Syncs each named file, the writeback of the next ones started ahead of each
// wait, on up to `threads` threads (one gives the program's own thread
// alone). A name that cannot be opened is `gone` when no file stands under
// it; it is `failed` when it is not the very file under its second name, as
// is a file whose sync fails, and `fault` is called with its place and the
// system's reason: on one thread as it fails, on more after all are synced,
// in the order of the names. `progress` counts the files synced.
std::vector<sync_result> sync_named_files(const std::vector<std::string>& names, int threads,
                                          platform::progress_meter& progress,
                                          const std::function<void(std::size_t, int)>& fault);

// Removes the second name of each of the files that `results` gives as
// synced, on up to `threads` threads; a name that cannot be removed is left.
void remove_second_names(const std::vector<std::string>& names,
                         const std::vector<sync_result>& results, int threads);
