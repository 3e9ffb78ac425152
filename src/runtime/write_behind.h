// A second thread that writes a file's full blocks while the run fills the
// next one, so that the conversion of a news file and the system's copy of
// what it has converted overlap. One block at a time is in flight. The file
// that uses it (line_file's `behind`) waits for that block before every use
// other than adding bytes: whenever the file is looked at, read, truncated,
// synced or closed, it holds exactly what the run wrote to it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

#include "platform/page_buffer.h"

// The block size of a file that writes behind, and the largest block it
// hands over: a buffer grown larger to hold output back is written at once.
constexpr std::size_t write_behind_block = 256 * 1024;

struct write_behind {
    write_behind() = default;
    write_behind(const write_behind&) = delete;
    ~write_behind();

    // The block in flight, or the one written last, whose buffer the next
    // hand-over gives back to the file.
    platform::page_buffer block;
    std::size_t block_size = 0;
    int handle = -1;
    std::size_t length = 0;
    bool in_flight = false;
    bool ending = false;
    bool started = false;
    int error = 0;  // of the block written last
    std::mutex lock;
    std::condition_variable changed;
    std::thread thread;
};

// Hands the first `length` bytes of `buffer` (of `size` bytes) to the thread,
// to be written to `handle`, and puts a free buffer of at least `size` bytes
// in its place. The block before must be settled. False, with the buffer as
// it was, when no thread can be started: the caller writes the bytes itself.
bool write_later(write_behind& w, int handle, platform::page_buffer& buffer, std::size_t size,
                 std::size_t length);

// Waits until no block is in flight. False when the last block's write
// failed: `length` is then its size and `error` the system's reason.
bool settle_writes(write_behind& w, std::size_t& length, int& error);
