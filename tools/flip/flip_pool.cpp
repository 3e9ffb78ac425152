// The threads of FLIP.EXE, the order of their list lines and of their lines on
// standard error.
#include "flip/flip_pool.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <thread>

#include "platform/process.h"
#include "platform/terminal.h"
#include "platform/threads.h"

namespace {

bool turn_has_come(const file_turns& turns, std::size_t index) {
    return turns.next.load(std::memory_order_acquire) >= index ||
           turns.redo.load(std::memory_order_acquire) < index;
}

}  // namespace

bool wait_for_turn(file_turns& turns, std::size_t index) {
    // The file before is most often a system call from its list line: a
    // short look again and again costs less than falling asleep and being
    // woken, which is two switches of the processor a file.
    for (int look = 0; look < turn_looks && !turn_has_come(turns, index); ++look)
        platform::pause_briefly();
    if (!turn_has_come(turns, index)) {
        std::unique_lock<std::mutex> held(turns.lock);
        ++turns.sleeping;
        turns.changed[index % file_turns::wait_places].wait(
            held, [&] { return turn_has_come(turns, index); });
        --turns.sleeping;
    }
    return turns.redo.load(std::memory_order_acquire) >= index;
}

namespace {

// From file `index` on, the run is done again on one thread.
void redo_from(file_turns& turns, std::size_t index) {
    std::lock_guard<std::mutex> held(turns.lock);
    if (index < turns.redo) turns.redo = index;
    for (std::condition_variable& place : turns.changed) place.notify_all();
}

}  // namespace

void pass_turn(file_turns& turns, std::size_t index) {
    std::lock_guard<std::mutex> held(turns.lock);
    if (index >= turns.passed.size() || turns.passed[index]) return;
    turns.passed[index] = 1;
    std::size_t before = turns.next.load(std::memory_order_relaxed);
    std::size_t next = before;
    while (next < turns.passed.size() && turns.passed[next]) ++next;
    turns.next.store(next, std::memory_order_release);
    // Only the file whose turn it now is can go on: a file that waits has
    // not passed, so the turns stop at the first of them.
    if (next != before && turns.sleeping > 0)
        turns.changed[next % file_turns::wait_places].notify_all();
}

bool flip_thread_setting(int& threads, std::string& problem) {
    std::string value;
    threads = platform::thread_count_setting("RNBATCH_FLIP_THREADS", value);
    if (threads < 1) {
        problem = "RNBATCH_FLIP_THREADS=" + value + " is not a number of threads from 1 on";
        return false;
    }
    threads = std::min(threads, most_flip_threads);
    return true;
}

namespace {

// What the threads of one run share.
struct shared_run {
    shared_run(const std::vector<std::string>& n, flip_direction d, platform::progress_meter& p)
        : names(n), direction(d), progress(p) {}
    const std::vector<std::string>& names;
    flip_direction direction;
    platform::progress_meter& progress;
    std::atomic<std::size_t> next_file{0};
    file_turns turns;
    int list = -1;
    // The lines of the files that are done but wait for a file before them,
    // with the exit code each gives.
    // A file with no line and no fault is only marked done: most files are.
    std::mutex shown_lock;
    std::vector<char> done;
    std::map<std::size_t, std::pair<std::string, int>> waiting;
    std::size_t shown = 0;
    int exit_code = 0;
};

// The line on standard error for one file's outcome, if any; `exit_code`
// becomes 1 where the outcome fails the run.
std::string outcome_line(const std::string& name, flip_outcome outcome, const std::string& message,
                         int& exit_code) {
    std::string shown = platform::shown_text(name);
    if (outcome == flip_outcome::binary)
        return "FLIP.EXE: " + shown + ": binary file (NUL byte), left alone\n";
    if (outcome == flip_outcome::failed) {
        exit_code = 1;
        return "FLIP.EXE: " + shown + ": " + message + "; the file is left as it was\n";
    }
    if (outcome == flip_outcome::late_lines_lost) exit_code = 1;
    return message.empty() ? std::string() : "FLIP.EXE: " + shown + ": " + message + "\n";
}

// Hands in the line of file `index` and writes every line whose turn has
// come.
void report(shared_run& run, std::size_t index, std::string line, int exit_code) {
    std::lock_guard<std::mutex> held(run.shown_lock);
    run.done[index] = 1;
    if (!line.empty() || exit_code != 0)
        run.waiting.emplace(index, std::pair{std::move(line), exit_code});
    for (; run.shown < run.done.size() && run.done[run.shown]; ++run.shown) {
        platform::show_progress(run.progress, static_cast<std::int64_t>(run.shown) + 1);
        auto next = run.waiting.find(run.shown);
        if (next == run.waiting.end()) continue;
        if (!next->second.first.empty()) platform::clear_progress(run.progress);
        std::fputs(next->second.first.c_str(), stderr);
        if (next->second.second != 0) run.exit_code = next->second.second;
        run.waiting.erase(next);
    }
}

// Where files are written side by side, one that finds the disk full may
// have lost the room to the others: the one thread would have had it.
bool out_of_room(const flip_work& work, flip_outcome outcome) {
    return work.turns && outcome == flip_outcome::failed &&
           (work.error == ENOSPC || work.error == EDQUOT);
}

// One thread's share: the next file not yet taken, until there is none or
// the run is to be done again from a file before it. A file done again
// gives no line the first time.
void work_through(shared_run& run, flip_work& work) {
    for (;;) {
        std::size_t index = run.next_file.fetch_add(1);
        if (index >= run.names.size() || index >= run.turns.redo) return;
        const std::string& name = run.names[index];
        work.index = index;
        std::string message;
        flip_outcome outcome = flip_file(work, name, run.direction, message);
        if (out_of_room(work, outcome)) redo_from(run.turns, index);
        if (index >= run.turns.redo) continue;
        pass_turn(run.turns, index);
        int exit_code = 0;
        std::string line = outcome_line(name, outcome, message, exit_code);
        report(run, index, std::move(line), exit_code);
    }
}

// The files from the first that ran out of room on, on this thread alone,
// once the other threads have ended: they find the disk as the one thread
// would have left it.
void redo_alone(shared_run& run, flip_work& work) {
    std::size_t from = run.turns.redo;
    if (from >= run.names.size()) return;
    run.waiting.erase(run.waiting.lower_bound(from), run.waiting.end());
    std::fill(run.done.begin() + static_cast<std::ptrdiff_t>(from), run.done.end(), 0);
    work.turns = nullptr;
    for (std::size_t index = from; index < run.names.size(); ++index) {
        std::string message;
        flip_outcome outcome = flip_file(work, run.names[index], run.direction, message);
        int exit_code = 0;
        std::string line = outcome_line(run.names[index], outcome, message, exit_code);
        report(run, index, std::move(line), exit_code);
    }
}

// One thread alone needs no turns. Several share the memory of one: the
// buffers of each are smaller, down to a least size.
void take_settings(flip_work& work, const flip_work& settings, shared_run& run, int threads) {
    work.list_name = settings.list_name;
    work.originals_kept = settings.originals_kept;
    work.shared_list = &run.list;
    work.turns = threads > 1 ? &run.turns : nullptr;
    work.writer.alone = threads > 1;
    work.block =
        std::max(flip_block_size / static_cast<std::size_t>(threads), least_flip_block_size);
}

}  // namespace

int convert_files(const std::vector<std::string>& names, flip_direction direction,
                  const flip_work& settings, int threads, platform::progress_meter& progress) {
    // No more threads than files: a single file, say, is converted as one
    // thread alone converts, with its large blocks and its writer; and a few
    // small files as well.
    threads = platform::threads_for_files(names, threads, "RNBATCH_FLIP_THREADS");
    shared_run run(names, direction, progress);
    run.turns.passed.assign(names.size(), 0);
    run.done.assign(names.size(), 0);
    // The program's own thread converts too; each other thread has buffers
    // and a writer of its own.
    std::vector<std::unique_ptr<flip_work>> works;
    std::vector<std::thread> helpers;
    for (int i = 1; i < threads && static_cast<std::size_t>(i) < names.size(); ++i) {
        works.push_back(std::make_unique<flip_work>());
        take_settings(*works.back(), settings, run, threads);
        helpers.emplace_back();
        flip_work* work = works.back().get();
        // Where no further thread can be started, fewer do the work.
        if (!platform::start_thread_without_signals(helpers.back(),
                                                    [&run, work] { work_through(run, *work); })) {
            helpers.pop_back();
            break;
        }
    }
    flip_work own;
    take_settings(own, settings, run, threads);
    work_through(run, own);
    for (std::thread& helper : helpers) helper.join();
    redo_alone(run, own);
    return run.exit_code;
}
