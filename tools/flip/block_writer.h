// Writes FLIP.EXE's converted blocks to the new file on a second thread, so
// that the conversion of one block and the system's copy of the one before it
// overlap. Blocks are written in the order they are queued; after a failed
// write the rest are dropped and the failure is given back. A file of one
// block never starts the thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>

struct block_writer {
    int handle = -1;
    std::unique_ptr<char[]> buffers[2];
    std::size_t lengths[2] = {0, 0};
    bool queued[2] = {false, false};
    int next = 0;          // the buffer to fill next
    bool written = false;  // a block has been written already
    bool closing = false;
    int error = 0;  // of the first failed write
    std::mutex lock;
    std::condition_variable changed;
    std::thread thread;
};

// Each buffer holds `capacity` bytes.
void start_writer(block_writer& w, int handle, std::size_t capacity);
// The buffer to fill next; waits while its last block is still being written.
char* next_buffer(block_writer& w);
// Queues the first `length` bytes of the buffer that next_buffer gave. False
// once a write has failed, with its reason in `error`.
bool queue_block(block_writer& w, std::size_t length, int& error);
// Waits for the queued blocks and ends the thread. False when a write failed.
bool stop_writer(block_writer& w, int& error);
