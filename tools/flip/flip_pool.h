// FLIP.EXE's files converted side by side on a few threads, each file whole
// on one thread. What the files' order decides stays as it is with one
// thread: the lines of the list come in the files' order, each before its
// file's rename, and so do the lines on standard error.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "flip/flip.h"
#include "platform/progress.h"

// The most threads a run uses: more would add memory, not speed, as the
// disk and the system's copies are shared by them all.
constexpr int most_flip_threads = 8;

// How often a file looks whether its turn has come before it sleeps until
// it comes: some tens of microseconds, a few list lines' worth.
constexpr int turn_looks = 2000;

// The turns of the files of one run at their list lines: a file's list line
// waits until every file before it has passed its turn, by its own list line
// or by leaving off before one.
struct file_turns {
    std::mutex lock;
    // A file waits on the one of these its number picks: a turn that passes
    // wakes the file whose turn comes next, not every thread that waits.
    static constexpr std::size_t wait_places = 16;
    std::condition_variable changed[wait_places];
    std::vector<char> passed;
    // Every file before this one has passed; written under `lock`, read
    // without it by a file that looks whether its turn has come.
    std::atomic<std::size_t> next{0};
    // Files asleep on `changed`: a turn that passes wakes someone only then.
    std::size_t sleeping = 0;
    // The first file that ran out of room while other files were written
    // beside it: it and every file after it are done again, one by one, as
    // the one thread would have done them.
    std::atomic<std::size_t> redo = SIZE_MAX;
};
// False when the file is to be done again from the start: a file before it
// ran out of room.
bool wait_for_turn(file_turns& turns, std::size_t index);
// Safe to call again for a file that has passed.
void pass_turn(file_turns& turns, std::size_t index);

// The number of threads: RNBATCH_FLIP_THREADS when it is set (1 forces the
// conversion onto the program's own thread), otherwise the cores the process
// may use; never more than most_flip_threads. False, with `problem` saying
// why, when the setting is not a number from 1 on.
bool flip_thread_setting(int& threads, std::string& problem);

// Converts the files in their order on `threads` threads (fewer with fewer
// files), with the list and
// the kept originals as `settings` has them, and writes each file's lines to
// standard error in that order, the progress moving on as each file is done. Gives the exit code. A
// name may stand only once among `names`.
int convert_files(const std::vector<std::string>& names, flip_direction direction,
                  const flip_work& settings, int threads, platform::progress_meter& progress);
