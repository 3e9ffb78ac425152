// Putting back, setting aside or removing the originals a cut-off run kept.
#include "run/put_back.h"

#include <cerrno>
#include <string_view>
#include <vector>

#include "batch/cut_off_rewrite.h"
#include "groups/batch_counts.h"
#include "platform/directory.h"
#include "platform/files.h"
#include "platform/kept_original.h"

namespace {

// A marker line as a batch begins it: the marker, a space, the count.
constexpr std::string_view marker = "#! rnews ";

enum class verdict {
    put_back,
    remove,
    set_aside,
    gone,   // the name holds no regular file now
    grown,  // the run's whole batch with news added behind it
    unfit,  // a batch of the run with bytes added that no record tells
};

struct kept_name {
    std::string second;    // NAME.rnbatch-original
    std::string original;  // NAME
    verdict what = verdict::put_back;
    std::int64_t added_from = 0;  // grown: where the news added begins
};

enum class line_ends { crlf, lf };

// True when `name` holds the bytes of `source` with the line ends FLIP.EXE
// gives: a CR put before each LF without one, or the CR of each CR LF taken
// out. Read side by side, a block at a time.
bool holds_form_of(const std::string& name, const std::string& source, line_ends form) {
    int error = 0;
    int from = platform::open_for_reading_no_follow(source, error);
    if (from < 0) return false;
    int to = platform::open_for_reading_no_follow(name, error);
    if (to < 0) {
        platform::release_read_handle(from);
        return false;
    }
    std::string in(1 << 16, '\0'), expected, got;
    std::int64_t at = 0;
    char previous = '\0';
    bool held_cr = false, same = true;
    auto compare = [&] {
        got.resize(expected.size());
        std::size_t done = 0;
        while (same && done < expected.size()) {
            long n = platform::read_bytes_at(to, got.data() + done, expected.size() - done,
                                             at + static_cast<std::int64_t>(done), error);
            if (n <= 0) same = false;
            done += n > 0 ? static_cast<std::size_t>(n) : 0;
        }
        same = same && got == expected;
        at += static_cast<std::int64_t>(expected.size());
    };
    for (long n; same && (n = platform::read_bytes(from, in.data(), in.size(), error)) != 0;) {
        if (n < 0) {
            same = false;
            break;
        }
        expected.clear();
        for (long i = 0; i < n; ++i) {
            char c = in[static_cast<std::size_t>(i)];
            if (form == line_ends::crlf) {
                if (c == '\n' && previous != '\r') expected += '\r';
                expected += c;
                previous = c;
                continue;
            }
            if (held_cr && c != '\n') expected += '\r';
            held_cr = c == '\r';
            if (!held_cr) expected += c;
        }
        compare();
    }
    if (same && held_cr) {
        expected = "\r";
        compare();
    }
    char extra = 0;
    same = same && platform::read_bytes_at(to, &extra, 1, at, error) == 0;
    platform::release_read_handle(from);
    platform::release_read_handle(to);
    return same;
}

// True when the file is a batch with LF line ends whose counts lead from
// marker to marker up to its very end: what FLIP.EXE -ub makes of a batch the
// run wrote. Bytes added to it would not fit.
bool is_fitting_batch(const std::string& name) {
    int error = 0;
    platform::file_status status;
    int handle = platform::open_for_reading_no_follow(name, status, error);
    if (handle < 0) return false;
    std::int64_t at = 0;
    char head[32];
    bool fits = status.size > 0;
    while (fits && at < status.size) {
        long n = platform::read_bytes_at(handle, head, sizeof head, at, error);
        std::string_view line(head, n > 0 ? static_cast<std::size_t>(n) : 0);
        std::size_t end = line.find('\n');
        std::int64_t count = 0;
        fits = line.starts_with(marker) && end != std::string_view::npos && end > marker.size() &&
               end - marker.size() <= 18 && line[marker.size()] != '0';
        for (std::size_t i = marker.size(); fits && i < end; ++i) {
            fits = line[i] >= '0' && line[i] <= '9';
            count = count * 10 + (line[i] - '0');
        }
        at += static_cast<std::int64_t>(end) + 1 + count;
        fits = fits && at <= status.size;
    }
    platform::release_read_handle(handle);
    return fits;
}

// The same for the batch as the rewrite leaves it, before FLIP.EXE -ub: its
// counts made for one LF for each CR LF.
bool is_fitting_crlf_batch(const std::string& name) {
    line_file f;
    f.no_follow = true;
    name_file(f, name);
    open_read(f);
    std::vector<std::int64_t> ends;
    bool fits = !failed(f) && batch_message_ends(f, ends);
    close_file(f);
    return fits;
}

// True when the file's first line is a marker with its count.
bool starts_as_batch(const std::string& name) {
    int error = 0;
    int handle = platform::open_for_reading_no_follow(name, error);
    if (handle < 0) return false;
    char head[marker.size()];
    bool batch = platform::read_bytes_at(handle, head, sizeof head, 0, error) == sizeof head &&
                 std::string_view(head, sizeof head) == marker;
    platform::release_read_handle(handle);
    return batch;
}

// Appends the bytes of `from` from `offset` on to the open file `to`.
bool copy_from(int to, const std::string& from, std::int64_t offset, int& error) {
    int handle = platform::open_for_reading_no_follow(from, error);
    if (handle < 0) return false;
    std::string block(1 << 16, '\0');
    bool done = true;
    for (long n; done && (n = platform::read_bytes_at(handle, block.data(), block.size(), offset,
                                                      error)) != 0;) {
        done = n > 0 && platform::write_bytes(to, block.data(), static_cast<std::size_t>(n), error);
        offset += n;
    }
    platform::release_read_handle(handle);
    return done;
}

bool stat_name(const std::string& name, platform::file_status& status) {
    int error = 0;
    return platform::status_of_name(name, status, error);
}

[[noreturn]] void stop_unlisted(console& con, const kept_name& k) {
    fatal_stop(con, k.second + " has the name under which the run keeps the original of " +
                        k.original +
                        ", but the records of the run that stopped do not list it. Rename it "
                        "and start again. Program aborts.");
}

// What the second name of a listed file is, and what its name holds now.
verdict judge(console& con, run_files& files, conversion& conv, const std::string& work_name,
              const left_run& left, kept_name& k) {
    const work_record& r = left.record;
    platform::file_status second, now;
    const recorded_file* kept = kept_entry(r, k.original);
    if (!stat_name(k.second, second) || !second.regular || kept == nullptr ||
        kept->device != second.device || kept->inode != second.inode)
        stop_unlisted(con, k);
    // Whose they are counts before a byte of either is read.
    bool present = stat_name(k.original, now) && now.regular;
    if (!trusted_owner(second.owner, present ? now.owner : second.owner))
        stop_for_owner(con, k.second);
    // A name gone since, or one that holds no regular file now (a link put
    // there, say), is its owner's doing: nothing goes under it.
    if (!present) return verdict::gone;
    if (platform::same_file(second, now)) return verdict::remove;
    // The file the run rewrote in place under a second name of itself (its
    // line ends were CR LF already): no original. Gone once FLIP.EXE has put
    // its LF form under the name.
    bool rewritten_itself = false;
    for (const recorded_file& f : r.left)
        rewritten_itself = rewritten_itself || (f.name == k.original && f.device == second.device &&
                                                f.inode == second.inode);
    if (rewritten_itself)
        return holds_form_of(k.original, k.second, line_ends::lf) ? verdict::remove
                                                                  : verdict::set_aside;
    const recorded_file* last = last_left(r, k.original);
    if (last != nullptr && last->device == now.device && last->inode == now.inode &&
        last->size == now.size && last->modified_ns == now.modified_ns)
        return verdict::put_back;
    // The batch its rewrite left, whole, and news saved to it since: the batch
    // the records hold, byte for byte, tells where that news begins.
    bool batch_recorded = left.state == work_state::whole && r.name == k.original;
    if (batch_recorded) {
        k.added_from = batch_ahead_of_more(con, files, conv, work_name, r);
        if (k.added_from > 0) return verdict::grown;
    }
    // Its rewrite, cut off or whole, still under way when the run stopped.
    if (batch_recorded && holds_start_of_batch(con, files, conv, work_name, r))
        return verdict::put_back;
    // FLIP.EXE's copy, put under the name before the run could record it.
    if (last == nullptr && holds_form_of(k.original, k.second, line_ends::crlf))
        return verdict::put_back;
    // The batch the run wrote, given its LF line ends by FLIP.EXE -ub before
    // the run could let the original go.
    if (last != nullptr && is_fitting_batch(k.original)) return verdict::put_back;
    // A batch in the file the run left there whose counts fit neither line
    // ends (LF ends were tested just above): bytes were added to it or cut
    // from it since, and what the run left cannot be told from them any more.
    if (last != nullptr && last->device == now.device && last->inode == now.inode &&
        starts_as_batch(k.original) && !is_fitting_crlf_batch(k.original))
        return verdict::unfit;
    return verdict::set_aside;
}

void set_aside(console& con, const kept_name& k, bool gone) {
    int error = 0;
    for (int n = 1; n < 1000; ++n) {
        std::string free = platform::set_aside_name(k.original, n);
        if (free.empty()) break;
        if (platform::kind_of(free) != platform::entry_kind::missing) continue;
        // A second link, then the kept name goes: no name is ever replaced.
        if (!platform::link_file(k.second, free, error)) break;
        platform::remove_file(k.second, error);
        console_write_line(con, k.original +
                                    (gone ? " is gone, or no longer a file of its own, since a "
                                            "run that was cut off; "
                                          : " has changed since a run that was cut off; it is "
                                            "left as it is, and ") +
                                    k.original + " as it was before that run is kept as " + free +
                                    ".");
        return;
    }
    fatal_stop(con, "Could not keep " + k.second + " apart from " + k.original + " (" +
                        platform::error_text(error) + "). Program aborts.");
}

// The run's batch under the name, with news added behind it: the name gets
// the original again with that news behind it, a file the run converts
// whole, so that the batch it makes holds every article once and its counts
// fit. The new file goes to the disk before it replaces the name; until the
// original goes, a cut leaves both.
void remake_grown(console& con, const kept_name& k) {
    int error = 0;
    platform::file_status now;
    std::string made;
    int handle = -1;
    // A name nobody holds, made anew: never a file someone put there.
    for (int n = 1; n < 1000 && handle < 0; ++n) {
        std::string free = platform::set_aside_name(k.original, n);
        if (free.empty()) break;
        handle = platform::create_private_file(free, error);
        if (handle >= 0) made = free;
        if (handle < 0 && error != EEXIST) break;
    }
    bool done = handle >= 0 && stat_name(k.original, now) &&
                copy_from(handle, k.second, 0, error) &&
                copy_from(handle, k.original, k.added_from, error) &&
                platform::copy_attributes(handle, now, error) && platform::sync_file(handle, error);
    if (handle >= 0 && !platform::close_handle(handle, error)) done = false;
    if (!done || !platform::rename_file(made, k.original, error) ||
        !platform::sync_directory(error)) {
        if (!made.empty()) platform::remove_file(made, error);
        fatal_stop(con, "Could not make " + k.original + " again from " + k.second +
                            " and the news added to it (" + platform::error_text(error) +
                            "). Program aborts.");
    }
    platform::remove_file(k.second, error);
    console_write_line(con, k.original +
                                " held the batch of a run that was cut off, and news added to it "
                                "since; it is made again from " +
                                k.original +
                                " as it was before that run and the news added, and converted "
                                "whole.");
}

}  // namespace

bool is_recorded_original(const left_run& left, const std::string& name) {
    const recorded_file* kept = kept_entry(left.record, name);
    platform::file_status now;
    return kept != nullptr && stat_name(name, now) && kept->device == now.device &&
           kept->inode == now.inode;
}

void put_back_originals(console& con, run_files& files, conversion& conv,
                        const std::string& work_name, const left_run& left,
                        std::unordered_set<std::string>& restored, std::vector<std::string>& unfit,
                        std::vector<std::string>& put_back) {
    put_back.clear();
    std::vector<platform::scan_entry> entries;
    int error = 0;
    std::string pattern = "*" + std::string(platform::kept_original_suffix);
    if (!platform::scan_directory(pattern, entries, error)) return;
    std::vector<kept_name> names;
    for (const platform::scan_entry& entry : entries) {
        kept_name k;
        k.second = entry.name;
        if (!platform::read_kept_original_name(entry.name, k.original)) continue;
        // Not the run's: a run cut off later would take it for the original.
        if (!left.found)
            fatal_stop(con, entry.name +
                                " has the name under which the run keeps the original of " +
                                k.original + ". Rename it and start again. Program aborts.");
        names.push_back(k);
    }
    // Every name is judged before any changes: a stop leaves them all. So is
    // a cut-off rewrite of a file without a second name, which the run
    // completes later.
    for (kept_name& k : names) k.what = judge(con, files, conv, work_name, left, k);
    const work_record& r = left.record;
    bool second_name = false;
    for (const kept_name& k : names) second_name = second_name || k.original == r.name;
    platform::file_status now;
    if (left.state == work_state::whole && !second_name &&
        (!platform::status_of_name(r.name, now, error) || now.device != r.device ||
         now.inode != r.inode ||
         (!holds_start_of_batch(con, files, conv, work_name, r) &&
          (now.size != r.size || now.modified_ns != r.modified_ns))))
        stop_for_foreign_work_file(con, work_name);
    for (const kept_name& k : names) {
        if (k.what == verdict::remove) {
            platform::remove_file(k.second, error);
        } else if (k.what == verdict::grown) {
            remake_grown(con, k);
            restored.insert(k.original);
        } else if (k.what != verdict::put_back) {
            set_aside(con, k, k.what == verdict::gone);
            if (k.what == verdict::unfit) unfit.push_back(k.original);
            // Its name holds what the run did not leave: no rewrite of it is
            // completed.
            restored.insert(k.original);
        } else {
            if (!platform::rename_file(k.second, k.original, error))
                fatal_stop(con, "Could not put back " + k.original + " from " + k.second + " (" +
                                    platform::error_text(error) + "). Program aborts.");
            restored.insert(k.original);
            put_back.push_back(k.original);
        }
    }
    if (put_back.size() > put_back_lines_most) {
        console_write_line(con, std::to_string(put_back.size()) +
                                    " files are put back as they were before a run that was cut "
                                    "off; crapfile.nbx names them.");
    } else {
        for (const std::string& name : put_back)
            console_write_line(con, name + " is put back as it was before a run that was cut off.");
        put_back.clear();
    }
    // Before anything else changes, the files put back must stay so.
    if (!names.empty() && !platform::sync_directory(error))
        fatal_stop(con, "Could not sync the directory (" + platform::error_text(error) +
                            "). Program aborts.");
}
