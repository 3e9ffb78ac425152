// The completion of a rewrite that a stopped run cut off: the second pass
// again, over the work file the record names, with the counts taken from it.
#include "batch/cut_off_rewrite.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "batch/work_record.h"
#include "platform/files.h"

namespace {

// The batch compared with what the news file holds, and what lies beyond
// that appended to it: nothing is written unless all of the file's bytes are
// the batch's first ones.
struct prefix_sink {
    std::string name;
    int news = -1;
    // The file's size when the comparison starts: batch bytes below this offset are compared,
    // those from it on are appended.
    std::int64_t existing = 0;
    // Offset in the batch and in the news file alike. When only comparing, it stops at `existing`,
    // since bytes beyond that are not counted.
    std::int64_t position = 0;
    // Opened at the first byte past `existing`, so a file that differs earlier is never opened for
    // writing.
    int appending = -1;
    bool differs = false;
    int error = 0;
    std::string held;
    bool compare_only = false;  // nothing appended: only whether the file is a prefix
};

enum class compare_mode {
    complete,   // the batch's rest appended to the file
    prefix,     // the file holds the batch's first bytes, or all of them
    more_after  // the file holds all of the batch, with more behind it
};

// Splits a piece where the file ends: with `existing` 100 and `position` 90, a piece of 25 bytes
// has 10 compared and 15 appended.
void take(prefix_sink& p, std::string_view bytes) {
    while (!p.differs && p.error == 0 && !bytes.empty() && p.position < p.existing) {
        std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(
            static_cast<std::int64_t>(bytes.size()), p.existing - p.position));
        p.held.resize(n);
        long got = platform::read_bytes_at(p.news, p.held.data(), n, p.position, p.error);
        // A short read counts as a difference too: the file no longer has the bytes its size
        // promised.
        if (got != static_cast<long>(n) || std::memcmp(p.held.data(), bytes.data(), n) != 0) {
            p.differs = true;
            return;
        }
        p.position += static_cast<std::int64_t>(n);
        bytes.remove_prefix(n);
    }
    if (p.differs || p.error != 0 || bytes.empty() || p.compare_only) return;
    if (p.appending < 0) p.appending = platform::open_for_appending(p.name, p.error);
    if (p.appending < 0) return;
    if (platform::write_bytes(p.appending, bytes.data(), bytes.size(), p.error))
        p.position += static_cast<std::int64_t>(bytes.size());
}

enum class completion { done, differs, failed };

// Reads the work file twice: first to fill `conv.sizes` with the counts, then to run the batch
// through `take`. `batch_size` is set only for `more_after`, which needs it non-null.
completion complete(console& con, run_files& files, conversion& conv, const work_record& r,
                    const platform::file_status& now, const std::string& work_name,
                    compare_mode mode = compare_mode::complete,
                    std::int64_t* batch_size = nullptr) {
    bool compare_only = mode != compare_mode::complete;
    line_file& work = files.work_file;
    name_file(work, work_name);
    open_read(work);
    bool read = size_list_of(work, r, conv.sizes);
    close_file(work);
    if (!read) return completion::differs;
    prefix_sink p;
    p.name = r.name;
    p.existing = now.size;
    p.compare_only = compare_only;
    p.news = platform::open_for_reading(r.name, p.error);
    if (p.news < 0) return completion::differs;
    open_read(work);
    std::int64_t position = 0;
    emit_batch(work, conv.sizes, r.logged, position, r.content_start, r.content_end,
               [&](std::string_view b) { take(p, b); });
    close_file(work);
    int ignored = 0;
    platform::close_handle(p.news, ignored);
    if (p.appending >= 0 && !platform::close_handle(p.appending, p.error) && p.error == 0)
        p.error = EIO;
    // `emit_batch` takes each count it uses off the list and stops early on a work file that does
    // not fit, so counts left over mean the batch was cut short.
    bool whole = conv.sizes.empty() && !failed(work);
    // This must come ahead of the fatal stop: a mere comparison that meets an error answers
    // "differs" and lets the run go on.
    if (p.error != 0 && compare_only) return completion::differs;
    if (p.error != 0)
        fatal_stop(con, "temp.fil keeps the whole content of " + r.name +
                            ", whose rewrite could not be completed: could not write it (" +
                            platform::error_text(p.error) + "). Program aborts.");
    if (mode == compare_mode::more_after) {
        // With a file of 120 bytes and a batch of 100, `position` ends at 100 and there is more
        // behind. A batch of 120 or longer brings it to 120, which is refused here.
        if (p.differs || !whole || p.position >= p.existing) return completion::differs;
        *batch_size = p.position;
        return completion::done;
    }
    // A batch that ends before the file does is no match. A comparison for `prefix` may do without
    // the whole batch, as reaching `existing` already proves the file's bytes.
    if (p.differs || p.position < p.existing || (!whole && !compare_only))
        return completion::differs;
    return completion::done;
}

}  // namespace

// Device and inode must match the record, so another file now under the same name is not compared.
// An empty news file counts as a start of the batch.
bool holds_start_of_batch(console& con, run_files& files, conversion& conv,
                          const std::string& work_name, const work_record& record) {
    platform::file_status now;
    int error = 0;
    return platform::status_of_name(record.name, now, error) && now.device == record.device &&
           now.inode == record.inode &&
           complete(con, files, conv, record, now, work_name, compare_mode::prefix) ==
               completion::done;
}

// Returns the batch's size, which is the offset where the foreign bytes begin, or -1 when the file
// is another one, differs or has nothing behind the batch.
std::int64_t batch_ahead_of_more(console& con, run_files& files, conversion& conv,
                                 const std::string& work_name, const work_record& record) {
    platform::file_status now;
    int error = 0;
    std::int64_t size = -1;
    if (platform::status_of_name(record.name, now, error) && now.device == record.device &&
        now.inode == record.inode &&
        complete(con, files, conv, record, now, work_name, compare_mode::more_after, &size) ==
            completion::done)
        return size;
    return -1;
}

// Whenever the outcome is `none` or `foreign` the work file stays on the disk; `news_name` is set
// only for `completed`.
left_work_file finish_left_work_file(console& con, run_files& files, conversion& conv,
                                     const std::string& work_name, work_state state,
                                     const work_record& r,
                                     const std::unordered_set<std::string>& restored,
                                     std::string& news_name) {
    if (platform::size_of(work_name) <= 0) return left_work_file::none;
    if (state == work_state::foreign) return left_work_file::foreign;
    left_work_file outcome = left_work_file::removed;
    // A work file that is not whole, or whose news file is among `restored`, goes straight to
    // removal without touching the news file.
    if (state == work_state::whole && !restored.count(r.name)) {
        platform::file_status now;
        int error = 0;
        if (!platform::status_of_name(r.name, now, error) || now.device != r.device ||
            now.inode != r.inode)
            return left_work_file::foreign;
        completion c = complete(con, files, conv, r, now, work_name);
        if (c == completion::done) {
            outcome = left_work_file::completed;
            // With size and time still as recorded, the news file was not changed by a rewrite,
            // and the work file can go.
            news_name = r.name;
        } else if (now.size != r.size || now.modified_ns != r.modified_ns) {
            // Emptied and written since, but not by this rewrite.
            return left_work_file::foreign;
        }
    }
    // Removed only after the completion: if the run stops before this, the next one compares what
    // was already appended and goes on from there.
    int error = 0;
    platform::remove_file(work_name, error);
    return outcome;
}
