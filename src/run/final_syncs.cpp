// The final syncs and removals of a run, on the program's own thread or
// shared out to a few more.
#include "run/final_syncs.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <thread>

#include "platform/files.h"
#include "platform/kept_original.h"
#include "platform/threads.h"

namespace {

// How many files stand open at once while they are synced, on all threads
// together: the writeback of that many is under way ahead of each wait, far
// below any limit on open files.
constexpr std::size_t sync_window = 256;
// Beyond this many threads the disk, not the waits, sets the pace.
constexpr int most_threads = 8;
// A thread of the syncs takes at least this many files: for fewer, starting
// it costs more than it saves.
constexpr std::size_t least_files_per_thread = 256;

// One thread's share of the files, names[begin, end), with its window of
// handles. `step` follows each file synced. With `deferred`, a file that
// finds no handle free while the share holds none open (the other threads
// hold them) is left to the caller, its place noted there.
void sync_share(const std::vector<std::string>& names, std::size_t begin, std::size_t end,
                std::size_t window, std::vector<sync_result>& results,
                const std::function<void(std::size_t, int)>& fault,
                const std::function<void()>& step, std::vector<std::size_t>* deferred = nullptr) {
    std::vector<int> handles(end - begin, -1);
    // Where the system allows fewer open files, the window shrinks to fit.
    bool full = false;
    for (std::size_t next = begin, done = begin; done < end;) {
        if (next < end && next - done < window && !full) {
            int error = 0;
            int& handle = handles[next - begin];
            handle = platform::open_for_reading_no_follow(names[next], error);
            if (handle < 0 && error == EMFILE && next > done) {
                full = true;
                continue;
            }
            if (handle < 0 && error == EMFILE && deferred) {
                deferred->push_back(next++);
                continue;
            }
            if (handle >= 0) {
                platform::start_writeback(handle);
            } else if (platform::kind_of(names[next]) == platform::entry_kind::missing) {
                results[next] = sync_result::gone;
            } else if (!same_file_under(names[next], platform::kept_original_name(names[next]))) {
                results[next] = sync_result::failed;
                fault(next, error);
            }
            // else: one that may not be read but is still the file under its
            // second name had no original apart from itself, so the run
            // synced whatever it changed in it (a file it could not read it
            // did not change): nothing is left to write.
            ++next;
            continue;
        }
        full = false;
        int error = 0;
        int handle = handles[done - begin];
        if (handle >= 0) {
            if (!platform::sync_file(handle, error)) {
                results[done] = sync_result::failed;
                fault(done, error);
            }
            platform::release_read_handle(handle);
        }
        ++done;
        step();
    }
}

// Runs share(k) for k from 0 to `threads` - 1, share 0 on the program's own
// thread; a thread that cannot be started leaves its share to it as well.
void share_out(int threads, const std::function<void(int)>& share) {
    std::vector<std::thread> workers(static_cast<std::size_t>(threads));
    std::vector<int> left;
    for (int k = 1; k < threads; ++k)
        if (!platform::start_thread_without_signals(workers[k], [&share, k] { share(k); }))
            left.push_back(k);
    share(0);
    for (int k : left) share(k);
    for (std::thread& worker : workers)
        if (worker.joinable()) worker.join();
}

// Up to `threads`, each with at least `per_thread` of the files; one at least.
int threads_for(std::size_t files, int threads, std::size_t per_thread) {
    std::size_t most = std::max<std::size_t>(files / per_thread, 1);
    return static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(threads), most));
}

}  // namespace

int final_write_threads() {
    // A setting that is no number of threads is FLIP.EXE's to refuse; here
    // it keeps the program's own path.
    std::string ignored;
    int threads = platform::thread_count_setting("RNBATCH_FLIP_THREADS", ignored);
    return std::clamp(threads, 1, most_threads);
}

bool same_file_under(const std::string& a, const std::string& b) {
    platform::file_status first, second;
    int error = 0;
    return platform::status_of_name(a, first, error) &&
           platform::status_of_name(b, second, error) && platform::same_file(first, second);
}

std::vector<sync_result> sync_named_files(const std::vector<std::string>& names, int threads,
                                          platform::progress_meter& progress,
                                          const std::function<void(std::size_t, int)>& fault) {
    std::vector<sync_result> results(names.size(), sync_result::synced);
    threads = threads_for(names.size(), threads, least_files_per_thread);
    if (threads == 1) {
        std::int64_t done = 0;
        sync_share(names, 0, names.size(), sync_window, results, fault,
                   [&] { platform::show_progress(progress, ++done); });
        return results;
    }
    // Each thread notes its own failures, told in the order of the names
    // once all are done.
    std::vector<std::vector<std::pair<std::size_t, int>>> failures(threads);
    std::vector<std::vector<std::size_t>> deferred(threads);
    std::atomic<std::int64_t> done = 0;
    std::size_t window = sync_window / static_cast<std::size_t>(threads);
    auto bound = [&](int k) { return names.size() * static_cast<std::size_t>(k) / threads; };
    share_out(threads, [&](int k) {
        sync_share(
            names, bound(k), bound(k + 1), window, results,
            [&, k](std::size_t i, int error) { failures[k].emplace_back(i, error); },
            [&, k] {
                std::int64_t now = ++done;
                if (k == 0) platform::show_progress(progress, now);
            },
            &deferred[k]);
    });
    // What found every handle taken is synced once the threads have let
    // theirs go, each in its place among the failures.
    for (int k = 0; k < threads; ++k)
        for (std::size_t i : deferred[k])
            sync_share(
                names, i, i + 1, 1, results,
                [&, k](std::size_t at, int error) { failures[k].emplace_back(at, error); }, [] {});
    for (auto& share : failures) {
        std::sort(share.begin(), share.end());
        for (auto [i, error] : share) fault(i, error);
    }
    return results;
}

void remove_second_names(const std::vector<std::string>& names,
                         const std::vector<sync_result>& results, int threads) {
    // Removing the last name of a large file frees its blocks and its pages,
    // milliseconds each: a share of a single file pays for its thread, where
    // the file is large enough.
    threads = platform::threads_for_files(names, threads, "RNBATCH_FLIP_THREADS");
    auto bound = [&](int k) { return names.size() * static_cast<std::size_t>(k) / threads; };
    share_out(threads, [&](int k) {
        for (std::size_t i = bound(k); i < bound(k + 1); ++i) {
            if (results[i] != sync_result::synced) continue;
            int error = 0;
            platform::remove_file(platform::kept_original_name(names[i]), error);
        }
    });
}
