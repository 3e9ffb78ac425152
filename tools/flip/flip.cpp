// The line-end conversion and the safe rewrite of FLIP.EXE.
#include "flip/flip.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include "flip/block_writer.h"
#include "flip/directory_guard.h"
#include "flip/flip_pool.h"
#include "flip/flip_progress.h"
#include "flip/source_file.h"
#include "platform/cleanup.h"
#include "platform/copy_until.h"
#include "platform/directory.h"
#include "platform/files.h"
#include "platform/kept_original.h"
#include "platform/process.h"
#include "platform/terminal.h"

namespace {

// The program's own name; a file of that name is never converted.
constexpr std::string_view own_name = "FLIP.EXE";
// rnbatch's work file: the run keeps it open while FLIP.EXE works, and its
// form is the run's own.
constexpr std::string_view work_file_name = "temp.fil";

// The offset within the block of the first byte that the conversion changes,
// or `length` when it changes none.
std::size_t first_change(flip_direction direction, const char* in, std::size_t length,
                         char previous, bool held_cr) {
    if (direction == flip_direction::to_crlf) {
        for (const char* p = in;
             (p = static_cast<const char*>(std::memchr(p, '\n', in + length - p))); ++p) {
            char before = p == in ? previous : p[-1];
            if (before != '\r') return static_cast<std::size_t>(p - in);
        }
        return length;
    }
    if (held_cr && length > 0 && in[0] == '\n') return 0;
    for (const char* p = in; (p = static_cast<const char*>(std::memchr(p, '\r', in + length - p)));
         ++p) {
        if (p + 1 < in + length && p[1] == '\n') return static_cast<std::size_t>(p - in);
    }
    return length;
}

struct rewrite {
    explicit rewrite(block_writer& w) : writer(w) {}
    // The file each name is added to before its file is replaced, opened at
    // the first; none when `list_name` is empty.
    std::string list_name;
    int* list = nullptr;
    // No sync of the new file: the original stays on the disk under a
    // second name until the caller has synced what replaces it.
    bool unsynced = false;
    // The new file takes the old one's modification time.
    bool keep_time = false;
    // The file's turn among the files of the run, if it has to wait for one.
    file_turns* turns = nullptr;
    std::size_t index = 0;
    std::size_t block = flip_block_size;
    std::string temp_name;
    int out = -1;
    int error = 0;
    // The new file as it is complete, for the line of what was left under
    // the name (with the original kept).
    platform::file_status left;
    block_writer& writer;
};

// A block goes to the new file; the converted form of a block is at most
// twice as long as the block.
constexpr std::size_t out_capacity(std::size_t block) {
    return 2 * block;
}

bool fail(rewrite& r, std::string& message, const std::string& what) {
    message = what + " (" + platform::error_text(r.error) + ")";
    return false;
}

void abandon(rewrite& r) {
    int ignored = 0;
    stop_writer(r.writer, ignored);
    if (r.out >= 0) platform::close_handle(r.out, ignored);
    r.out = -1;
    if (!r.temp_name.empty()) platform::remove_file(r.temp_name, ignored);
    platform::set_cleanup_file("");
    r.temp_name.clear();
}

// Creates the new file and copies the unchanged first `prefix` bytes to it.
bool start_rewrite(rewrite& r, const std::string& name, int in, const platform::file_status& status,
                   std::int64_t prefix, std::string& message) {
    // A file that its owner has made read-only is not replaced behind that
    // owner's back.
    if (!platform::may_write(name, status)) {
        r.error = EACCES;
        return fail(r, message, "it may not be written");
    }
    for (int attempt = 0; r.out < 0; ++attempt) {
        r.temp_name = platform::unfinished_copy_name(name, attempt);
        r.out = platform::create_cleanup_file(r.temp_name, r.error);
        if (r.out < 0) {
            r.temp_name.clear();
            if (r.error != EEXIST || attempt > 100)
                return fail(r, message, "cannot create a new file beside it");
        }
    }
    start_writer(r.writer, r.out, out_capacity(r.block),
                 status.size <= static_cast<std::int64_t>(r.block));
    for (std::int64_t done = 0; done < prefix;) {
        std::int64_t rest = prefix - done;
        std::size_t want =
            rest < static_cast<std::int64_t>(r.block) ? static_cast<std::size_t>(rest) : r.block;
        char* buffer = next_buffer(r.writer);
        long n = platform::read_bytes_at(in, buffer, want, done, r.error);
        if (n == 0) r.error = EIO;  // cut short by someone else meanwhile
        if (n <= 0) return fail(r, message, "cannot read it");
        if (!queue_block(r.writer, static_cast<std::size_t>(n), r.error))
            return fail(r, message, "cannot write the new file");
        done += n;
    }
    return true;
}

// The late bytes: what the old file holds past the bytes converted so far.
struct late_bytes {
    int out = -1;  // the new file, opened when the first late byte turns up
    std::unique_ptr<char[]> converted;
    char previous = 0;
    bool held_cr = false;
    bool given_up = false;  // another program kept the old file open too long
    int error = 0;
};

// Converts what the old file holds past its last block read and adds it to
// the end of the new file; false on a failure.
bool add_rest(source_file& source, const std::string& name, flip_direction direction,
              std::size_t block_size, late_bytes& late) {
    for (;;) {
        const char* block = nullptr;
        std::size_t length = 0;
        if (!next_block(source, block_size, block, length, late.error)) return false;
        if (length == 0) return true;
        if (late.out < 0) {
            late.out = platform::open_for_appending(name, late.error);
            if (late.out < 0) return false;
            late.converted.reset(new char[out_capacity(block_size)]);
        }
        std::size_t n = convert_block(direction, block, length, late.converted.get(), late.previous,
                                      late.held_cr);
        if (!platform::write_bytes(late.out, late.converted.get(), n, late.error)) return false;
    }
}

// How long another program may keep the old file open for writing before it
// is given up on.
constexpr std::chrono::seconds late_writer_wait{2};

// Bytes another program appends after the end of the file was read stand
// only in the old file, whose name the rename has taken: they go, converted,
// to the end of the new one. A program that opened the old file before the
// rename may still write to it, so the old file is read until nobody holds it
// open for writing. `previous` is the last byte converted before them.
bool add_late_bytes(source_file& source, const std::string& name, flip_direction direction,
                    std::size_t block_size, char previous, bool unsynced, std::string& message) {
    late_bytes late;
    late.previous = previous;
    bool ok = true;
    auto give_up = std::chrono::steady_clock::now() + late_writer_wait;
    while (ok) {
        // Once nobody holds it open, the read after that takes what was
        // written last.
        int unknown = 0;
        bool settled = !platform::open_for_writing_elsewhere(source.handle, unknown);
        ok = add_rest(source, name, direction, block_size, late);
        if (!ok || settled) break;
        if (std::chrono::steady_clock::now() >= give_up) {
            ok = false;
            late.given_up = true;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    if (ok && late.out >= 0 && late.held_cr)
        ok = platform::write_bytes(late.out, "\r", 1, late.error);
    // The old file, which held these bytes too, has lost its name already.
    if (ok && late.out >= 0 && !unsynced) ok = platform::sync_file(late.out, late.error);
    if (late.out >= 0 && !platform::close_handle(late.out, late.error)) ok = false;
    if (ok) {
        if (late.out >= 0)
            message = "lines were written to it while it was converted; they are added at its end";
        return true;
    }
    message = late.given_up
                  ? "another program still holds it open for writing; what that program writes "
                    "from now on is lost"
                  : "lines were written to it while it was converted, and they could not be "
                    "added to it (" +
                        platform::error_text(late.error) + ")";
    return false;
}

constexpr const char* replaced_text =
    "it was replaced by another file or a link while it was converted";

// The new file complete, with the old file's attributes, on the disk unless
// the original is kept, and closed.
bool complete_new_file(rewrite& r, const platform::file_status& status, std::string& message) {
    if (!stop_writer(r.writer, r.error)) return fail(r, message, "cannot write the new file");
    // A file given to whoever ran FLIP.EXE would no longer be its owner's.
    if (!platform::copy_attributes(r.out, status, r.error))
        return fail(r, message,
                    "cannot give the new file the old one's owner, group and permissions");
    // With the original kept, a file the caller leaves as it was comes back
    // from the way back with its own modification time.
    if (r.keep_time && !platform::copy_modification_time(r.out, status, r.error))
        return fail(r, message, "cannot give the new file the old one's modification time");
    // The new file's data must be on the disk before its name replaces the
    // old file's, or a power cut could leave the name on an empty file.
    if (!r.unsynced && !platform::sync_file(r.out, r.error))
        return fail(r, message, "cannot write the new file to the disk");
    if (r.unsynced && !platform::status_of_handle(r.out, r.left, r.error))
        return fail(r, message, "cannot look at the new file");
    int handle = r.out;
    r.out = -1;
    if (!platform::close_handle(handle, r.error))
        return fail(r, message, "cannot write the new file");
    return true;
}

// Named before it is replaced: a file replaced is never missing from the
// list, whenever FLIP.EXE is stopped. Where the caller keeps the original, a
// second line, written at once with the first, says what the name is to hold
// from the rename on: "rnbatch left " DEVICE " " INODE " " SIZE " " MODIFIED
// " " LENGTH " " NAME, CR LF. The caller puts the original back only over
// exactly that, so that a line another program adds to the file after the
// rename is never taken for FLIP.EXE's work.
bool name_in_list(rewrite& r, const std::string& name, std::string& message) {
    if (r.list_name.empty()) return true;
    if (*r.list < 0) *r.list = platform::open_for_appending(r.list_name, r.error);
    std::string length = std::to_string(name.size());
    std::string line = "rnbatch changed " + length + " " + name + "\r\n";
    if (r.unsynced)
        line += "rnbatch left " + std::to_string(r.left.device) + " " +
                std::to_string(r.left.inode) + " " + std::to_string(r.left.size) + " " +
                std::to_string(r.left.modified_ns) + " " + length + " " + name + "\r\n";
    if (*r.list < 0 || !platform::write_bytes(*r.list, line.data(), line.size(), r.error))
        return fail(r, message, "cannot add it to the list of files changed");
    // After a power cut the list must still name a file whose rename
    // stayed, or the next run would leave it with CR LF line ends; with
    // its original kept, the next run puts that back instead.
    if (!r.unsynced && !platform::sync_file(*r.list, r.error))
        return fail(r, message, "cannot write the list of files changed to the disk");
    return true;
}

// False, with the message, when the name no longer holds the file read: a
// file or link another program put there is not the file converted.
bool still_under_name(rewrite& r, const std::string& name, const platform::file_status& status,
                      std::string& message) {
    platform::file_status now;
    if (platform::status_of_name(name, now, r.error) && platform::same_file(now, status))
        return true;
    message = replaced_text;
    return false;
}

// The new file under the name. The system has no rename that looks at what
// it replaces, so the two names swap their files, and what came out must be
// the file that was read: a file or link that another program put under the
// name at the last moment (while the list line went to the disk, say) goes
// back under it. Where the file system cannot swap two names, a look at the
// name comes right before the rename.
bool put_in_place(rewrite& r, const std::string& name, const platform::file_status& status,
                  std::string& message) {
    switch (platform::swap_in_unfinished_file(r.temp_name, name, status, r.error)) {
        case platform::swap_outcome::swapped: {
            int error = 0;
            platform::clear_unfinished_mark(name);
            platform::remove_file(r.temp_name, error);
            platform::set_cleanup_file("");
            r.temp_name.clear();
            return true;
        }
        case platform::swap_outcome::put_back:
            message = replaced_text;
            return false;
        case platform::swap_outcome::other_moved:
            // The name holds the file read, converted; the other file is
            // kept under the new file's name.
            message = std::string(replaced_text) + ", and that one could not be put back (" +
                      platform::error_text(r.error) + "): it is named " +
                      platform::shown_text(r.temp_name) + " now";
            r.temp_name.clear();
            return false;
        case platform::swap_outcome::failed:
            break;
    }
    if (r.error != EINVAL && r.error != ENOTSUP && r.error != EOPNOTSUPP && r.error != ENOENT)
        return fail(r, message, "cannot replace it");
    if (!still_under_name(r, name, status, message)) return false;
    if (!platform::rename_file(r.temp_name, name, r.error))
        return fail(r, message, "cannot replace it");
    platform::set_cleanup_file("");
    r.temp_name.clear();
    platform::clear_unfinished_mark(name);
    return true;
}

bool finish_rewrite(rewrite& r, const std::string& name, const platform::file_status& status,
                    std::string& message) {
    if (!complete_new_file(r, status, message)) return false;
    // The files before it are named in the list first. Only the list line
    // waits for them: the rename that follows it may come in any order, as
    // the list names every file before its rename either way.
    if (r.turns && !wait_for_turn(*r.turns, r.index)) {
        message = "it is to be done again";
        return false;
    }
    // A file or link that another program put under the name meanwhile, the
    // wait for the turn included, is not the file converted: it stays, and
    // is not named in the list.
    if (!still_under_name(r, name, status, message)) return false;
    if (!name_in_list(r, name, message)) return false;
    if (r.turns) pass_turn(*r.turns, r.index);
    return put_in_place(r, name, status, message);
}

// Reads and converts the whole file. A failure or a NUL byte may leave a new
// file begun, which the caller abandons.
flip_outcome convert_source(source_file& source, const std::string& name, flip_direction direction,
                            const platform::file_status& status, rewrite& r, std::string& message) {
    auto failed = [&](const std::string& what) {
        fail(r, message, what);
        return flip_outcome::failed;
    };
    char previous = 0;
    bool held_cr = false;
    std::int64_t offset = 0;
    for (;;) {
        const char* block = nullptr;
        std::size_t length = 0;
        if (!next_block(source, r.block, block, length, r.error)) return failed("cannot read it");
        if (length == 0) break;
        if (std::memchr(block, 0, length)) return flip_outcome::binary;
        if (r.out < 0) {
            std::size_t at = first_change(direction, block, length, previous, held_cr);
            if (at == length) {
                // Nothing changes yet: keep only what the next block needs.
                previous = block[length - 1];
                held_cr = direction == flip_direction::to_lf && previous == '\r';
                offset += static_cast<std::int64_t>(length);
                continue;
            }
            // The held CR of the block before is written by the conversion.
            std::int64_t prefix = offset - (held_cr ? 1 : 0);
            if (!start_rewrite(r, name, source.handle, status, prefix, message))
                return flip_outcome::failed;
        }
        std::size_t out_length =
            convert_block(direction, block, length, next_buffer(r.writer), previous, held_cr);
        if (!queue_block(r.writer, out_length, r.error)) return failed("cannot write the new file");
        offset += static_cast<std::int64_t>(length);
        // A block short of the whole ends at the file's end as it was read;
        // what is added later is read after the rename with the late bytes,
        // so one read less is made per file.
        if (length < r.block) break;
    }
    if (r.out < 0) return flip_outcome::unchanged;
    if (held_cr) {
        *next_buffer(r.writer) = '\r';
        if (!queue_block(r.writer, 1, r.error)) return failed("cannot write the new file");
    }
    if (!finish_rewrite(r, name, status, message)) return flip_outcome::failed;
    if (!add_late_bytes(source, name, direction, r.block, previous, r.unsynced, message))
        return flip_outcome::late_lines_lost;
    return flip_outcome::converted;
}

// With -k: before the conversion to CR LF the kept original must be the very
// file read, or a file put under the name since would be replaced unsynced;
// on the way back the file read is the caller's copy, which must be another
// file than the kept original: a file the caller rewrote in place (one that
// had CR LF line ends already) has no original apart from itself.
bool original_kept(const std::string& name, const platform::file_status& status,
                   flip_direction direction) {
    std::string kept = platform::kept_original_name(name);
    platform::file_status original;
    int error = 0;
    if (kept.empty() || !platform::status_of_name(kept, original, error) || !original.regular)
        return false;
    return platform::same_file(original, status) == (direction == flip_direction::to_crlf);
}

// The new files left by a FLIP.EXE that was killed before its rename: their
// originals are whole, so they are only in the way. Only a file that carries
// the mark FLIP.EXE gives every new file it makes is one of them: any other
// file under a name of that form is a user's own, and stays, with a line. A
// copy whose maker still runs is that one's work, and one without its
// original may be all that is left of it; both stay.
// Only the names of that form are looked at on the disk, so a directory of
// many files costs one read of its names. With `literal` (-n) each argument is a
// file name as it stands: a news file named "*" is no mask for every copy.
void remove_left_copies(const std::vector<std::string>& masks, bool literal) {
    std::vector<std::string> names;
    int error = 0;
    if (!platform::scan_names(names, error)) return;
    std::erase_if(names, [](const std::string& name) {
        platform::unfinished_copy copy;
        return !platform::read_unfinished_copy_name(name, copy);
    });
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        platform::unfinished_copy copy;
        platform::read_unfinished_copy_name(name, copy);
        bool matched = false;
        for (std::size_t i = 0; i < masks.size() && !matched; ++i)
            matched = literal ? copy.original == masks[i]
                              : platform::mask_matches(masks[i], copy.original);
        if (!matched) continue;
        if (platform::kind_of(name) != platform::entry_kind::regular ||
            !platform::marked_as_unfinished_copy(name)) {
            std::fprintf(stderr,
                         "FLIP.EXE: %s: has the name of an unfinished new file, but FLIP.EXE "
                         "did not make it; it is left as it is\n",
                         platform::shown_text(name).c_str());
            continue;
        }
        if (copy.owner == platform::process_id() || platform::process_exists(copy.owner) ||
            platform::kind_of(copy.original) != platform::entry_kind::regular)
            continue;
        if (platform::remove_file(name, error))
            std::fprintf(stderr,
                         "FLIP.EXE: %s: removed, the unfinished new file of a conversion that "
                         "was stopped (%s is as it was)\n",
                         platform::shown_text(name).c_str(),
                         platform::shown_text(copy.original).c_str());
    }
}

// True when no name stands twice among `names`.
bool each_once(const std::vector<std::string>& names) {
    std::vector<const std::string*> sorted;
    sorted.reserve(names.size());
    for (const std::string& name : names) sorted.push_back(&name);
    std::sort(sorted.begin(), sorted.end(),
              [](const std::string* a, const std::string* b) { return *a < *b; });
    return std::adjacent_find(
               sorted.begin(), sorted.end(),
               [](const std::string* a, const std::string* b) { return *a == *b; }) == sorted.end();
}

constexpr const char* usage_text =
    "usage: FLIP.EXE -m|-u [-l LIST] [-n] [-k] [-L FD] [--] MASK...\n"
    "  -m       give every line a CR LF end\n"
    "  -u       turn every CR LF into LF\n"
    "  -l LIST  add a line naming each file to LIST before the file is replaced\n"
    "  -n       take each argument as a file name, not as a mask\n"
    "  -k       the caller keeps each file's original as NAME.rnbatch-original\n"
    "           and syncs the files itself: such a file is not synced here\n"
    "  -L FD    the caller holds the directory's lock through handle FD\n";

constexpr const char* help_text =
    "\n"
    "Converts the regular files of the current directory that match each MASK\n"
    "(* any run of characters, ? one character) in place, safely; binary files\n"
    "are left alone.\n"
    "\n"
    "  --help     show this text;  --version  show the version\n"
    "\n"
    "Exit status: 0 every file converted, unchanged or binary, 1 a file could\n"
    "not be converted, 2 the command line was not understood.\n"
    "The manual: man FLIP.EXE\n";

// The answer to --help or --version; gives the exit code.
int answer(const std::string& text) {
    return platform::write_standard_output(text) ? 0 : 1;
}

}  // namespace

std::size_t convert_block(flip_direction direction, const char* in, std::size_t length, char* out,
                          char& previous, bool& held_cr) {
    char* o = out;
    const char* p = in;
    const char* end = in + length;
    if (direction == flip_direction::to_crlf) {
        while (p < end) {
            std::size_t n = platform::copy_until(p, end, o, '\n');
            o += n;
            p += n;
            if (p == end) break;
            char before = p == in ? previous : p[-1];
            if (before != '\r') *o++ = '\r';
            *o++ = '\n';
            ++p;
        }
    } else {
        if (held_cr && p < end) {
            if (*p != '\n') *o++ = '\r';
            held_cr = false;
        }
        while (p < end) {
            std::size_t n = platform::copy_until(p, end, o, '\r');
            o += n;
            p += n;
            if (p == end) break;
            if (p + 1 == end) {
                held_cr = true;  // the next block decides
            } else if (p[1] != '\n') {
                *o++ = '\r';
            }
            ++p;
        }
    }
    if (length > 0) previous = in[length - 1];
    return static_cast<std::size_t>(o - out);
}

flip_outcome flip_file(const std::string& name, flip_direction direction, std::string& message) {
    flip_work work;
    return flip_file(work, name, direction, message);
}

flip_outcome flip_file(flip_work& work, const std::string& name, flip_direction direction,
                       std::string& message) {
    rewrite r(work.writer);
    r.list_name = work.list_name;
    r.list = work.shared_list ? work.shared_list : &work.list;
    r.turns = work.turns;
    r.index = work.index;
    r.block = work.block;
    // A link put under the name after the directory was read is not followed.
    platform::file_status status;
    int in = platform::open_for_reading_no_follow(name, status, r.error);
    if (in < 0) {
        fail(r, message, "cannot open it");
        return flip_outcome::failed;
    }
    // A program that keeps the file open to add to it (a newsreader saving,
    // a fetcher) would go on writing to the old file after the rename, and
    // what it writes then would be lost.
    // Where the system cannot tell, a writer may be there.
    int unknown = 0;
    if (platform::open_for_writing_elsewhere(in, unknown)) {
        message = unknown == 0 ? "another program holds it open for writing"
                               : "it cannot be told whether another program holds it open for "
                                 "writing (" +
                                     platform::error_text(unknown) + ")";
        int ignored = 0;
        platform::close_handle(in, ignored);
        return flip_outcome::failed;
    }
    r.unsynced = work.originals_kept && original_kept(name, status, direction);
    r.keep_time = work.originals_kept;
    source_file& source = work.source;
    start_source(source, in, status.size);
    flip_outcome outcome = convert_source(source, name, direction, status, r, message);
    close_in_background(work.writer, in);
    if (outcome == flip_outcome::failed || outcome == flip_outcome::binary) abandon(r);
    work.error = outcome == flip_outcome::failed ? r.error : 0;
    return outcome;
}

namespace {

// What the command line asks for.
struct flip_command {
    flip_direction direction = flip_direction::to_crlf;
    flip_work work;
    bool names = false;       // -n: each argument is a file name, not a mask
    std::string lock_handle;  // -L FD
    std::vector<std::string> masks;
};

// Reads the options and masks; gives -1 to go on, or the exit code of an
// answer (--help, --version) or of a command line not understood.
int read_command_line(int argc, char** argv, flip_command& c) {
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0)
        return answer(std::string(usage_text) + help_text);
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0)
        return answer("FLIP.EXE " RNBATCH_VERSION "\n");
    if (argc < 3 || argv[1][0] != '-' || (argv[1][1] != 'm' && argv[1][1] != 'u')) {
        std::fputs(usage_text, stderr);
        return 2;
    }
    c.direction = argv[1][1] == 'm' ? flip_direction::to_crlf : flip_direction::to_lf;
    int first = 2;
    for (; first < argc && argv[first][0] == '-'; ++first) {
        std::string_view option = argv[first];
        if (option == "--") {
            ++first;
            break;
        }
        if (option == "-l" && first + 1 < argc) {
            c.work.list_name = argv[++first];
        } else if (option == "-n") {
            c.names = true;
        } else if (option == "-k") {
            c.work.originals_kept = true;
        } else if (option == "-L" && first + 1 < argc) {
            c.lock_handle = argv[++first];
        } else
            break;
    }
    if (first >= argc) {
        std::fputs(usage_text, stderr);
        return 2;
    }
    c.masks.assign(argv + first, argv + argc);
    return -1;
}

// False, with the refusal on standard error, when FLIP.EXE may not work in
// the directory.
bool lock_directory(const flip_command& c) {
    switch (take_directory_lock(c.lock_handle)) {
        case lock_taken::held:
            return true;
        case lock_taken::held_by_other:
            std::fputs(
                "FLIP.EXE: another program (rnbatch or FLIP.EXE) is working in this "
                "directory; no file is converted\n",
                stderr);
            return false;
        case lock_taken::not_given:
            std::fprintf(stderr,
                         "FLIP.EXE: the handle %s given with -L holds no lock on this "
                         "directory; no file is converted\n",
                         platform::shown_text(c.lock_handle).c_str());
            return false;
    }
    return false;
}

// Every mask is looked up before the first file changes, so that a
// directory that cannot be read stops FLIP.EXE with nothing done. False then,
// with the line on standard error.
bool look_up_masks(const flip_command& c, std::vector<std::vector<platform::scan_entry>>& matches) {
    matches.assign(c.masks.size(), {});
    for (std::size_t i = 0; i < c.masks.size(); ++i) {
        int error = 0;
        if (c.names) {
            // A name that is no regular file of the directory is passed over,
            // as a mask that matches nothing.
            if (platform::kind_of(c.masks[i]) == platform::entry_kind::regular)
                matches[i].push_back(platform::scan_entry{c.masks[i], 0});
            continue;
        }
        if (!platform::scan_directory(c.masks[i], matches[i], error, false)) {
            std::fprintf(stderr,
                         "FLIP.EXE: the directory cannot be read (%s); no file is converted\n",
                         platform::error_text(error).c_str());
            return false;
        }
    }
    return true;
}

// The files to convert, in the masks' order. A program of this name in the
// directory is no text to convert: rewriting a script would change what it
// does. Nor is the new file of an unfinished conversion, nor a kept
// original, nor the run's work file, nor a file that the standard output or
// error of this program (and of the rnbatch that started it) is written to.
std::vector<std::string> files_to_convert(std::vector<std::vector<platform::scan_entry>>& matches) {
    std::vector<std::string> streams = platform::standard_stream_names();
    std::vector<std::string> files;
    for (std::vector<platform::scan_entry>& entries : matches)
        for (platform::scan_entry& entry : entries) {
            platform::unfinished_copy copy;
            std::string original;
            if (entry.name == own_name || entry.name == work_file_name ||
                std::find(streams.begin(), streams.end(), entry.name) != streams.end() ||
                platform::read_unfinished_copy_name(entry.name, copy) ||
                platform::read_kept_original_name(entry.name, original))
                continue;
            files.push_back(std::move(entry.name));
        }
    return files;
}

}  // namespace

int flip_main(int argc, char** argv) {
    platform::guard_standard_streams();
    flip_command c;
    if (int answered = read_command_line(argc, argv, c); answered >= 0) return answered;
    if (!lock_directory(c)) return 1;
    int threads = 1;
    std::string problem;
    if (!flip_thread_setting(threads, problem)) {
        std::fprintf(stderr, "FLIP.EXE: %s\n", problem.c_str());
        return 2;
    }
    platform::install_cleanup_handlers(
        "FLIP.EXE: a file could not be read while it was converted; it is left as it was\n");
    std::vector<std::vector<platform::scan_entry>> matches;
    if (!look_up_masks(c, matches)) return 1;
    remove_left_copies(c.masks, c.names);
    std::vector<std::string> files = files_to_convert(matches);
    std::vector<std::vector<platform::scan_entry>>().swap(matches);
    // A file that several masks match is converted again after its first
    // time, as the one thread would: the threads take each file once.
    if (threads > 1 && c.masks.size() > 1 && !each_once(files)) threads = 1;
    platform::progress_meter progress;
    start_flip_progress(progress, files.size());
    int exit_code = convert_files(files, c.direction, c.work, threads, progress);
    platform::clear_progress(progress);
    return exit_code;
}
