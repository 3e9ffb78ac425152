// FLIP.EXE's conversion of line ends, one file at a time. A file is changed
// safely: the converted text goes to a private new file beside it, which then
// takes the old file's permissions and is renamed over it. A file that needs
// no change is not rewritten; a file that holds a NUL byte is binary and left
// alone.
#pragma once

#include <cstddef>
#include <string>

#include "flip/block_writer.h"
#include "flip/source_file.h"

// The unit in which a file is read and converted on one thread.
constexpr std::size_t flip_block_size = 256 * 1024;
// The least unit of one of several threads.
constexpr std::size_t least_flip_block_size = 64 * 1024;

enum class flip_direction {
    to_crlf,  // every LF without a CR in front of it gets one
    to_lf,    // every CR LF becomes LF
};

enum class flip_outcome {
    unchanged,
    converted,  // `message` may say that lines written meanwhile were added at the end
    binary,
    failed,
    late_lines_lost,  // converted, but lines written meanwhile could not be added
};

// Converts the bytes of one block; `previous` is the last byte of the block
// before (0 at the start), `held_cr` a CR at the end of the block before whose
// fate the next byte decides (to_lf only). Gives the number of bytes written
// to `out`, which holds room for twice the input.
std::size_t convert_block(flip_direction direction, const char* in, std::size_t length, char* out,
                          char& previous, bool& held_cr);

struct file_turns;

// What the conversion keeps from one file to the next: its buffers and the
// writer's thread.
struct flip_work {
    block_writer writer;
    source_file source;
    // Each file to be replaced is named in this file first, when it is given:
    // a line "rnbatch changed " LENGTH " " NAME CR LF.
    std::string list_name;
    int list = -1;
    // The caller keeps each file's original under its kept-original name
    // and syncs the files itself once they are final (-k): a file whose
    // original is kept is not synced here.
    bool originals_kept = false;
    // With several threads: the list's handle that they share in place of
    // `list`, and the turns at which each file, number `index` of the run,
    // is named in the list and renamed.
    int* shared_list = nullptr;
    file_turns* turns = nullptr;
    std::size_t index = 0;
    // The system's reason when the last file failed, if it gave one.
    int error = 0;
    // The unit in which files are read and converted: smaller with several
    // threads, whose buffers add up.
    std::size_t block = flip_block_size;
};

// Converts the named file in place; on a failure `message` says why.
flip_outcome flip_file(flip_work& work, const std::string& name, flip_direction direction,
                       std::string& message);
// The same with a writer of its own.
flip_outcome flip_file(const std::string& name, flip_direction direction, std::string& message);

// The whole program: the arguments after the program name. Gives the exit code.
int flip_main(int argc, char** argv);
