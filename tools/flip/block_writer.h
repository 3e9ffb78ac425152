// Writes FLIP.EXE's converted blocks to the new file on a second thread, so
// that the conversion of one block and the system's copy of the one before it
// overlap. Blocks are written in the order they are queued; after a failed
// write the rest of that file's blocks are dropped and the failure is given
// back. The buffers and the thread serve one file after the other, so a run
// over many files neither allocates nor starts a thread per file; as long as
// every file has fit in one block, the thread is not started at all. The
// thread also closes the old files.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/page_buffer.h"

struct block_writer {
    block_writer() = default;
    block_writer(const block_writer&) = delete;
    ~block_writer();

    int handle = -1;
    std::size_t capacity = 0;
    platform::page_buffer buffers[2];
    std::size_t lengths[2] = {0, 0};
    bool queued[2] = {false, false};
    int next = 0;            // the buffer to fill next; the thread writes it next
    bool written = false;    // a block of this file has been written already
    bool one_block = false;  // this file fits one block
    // Every block is written on the converting thread itself: where several
    // threads convert files side by side, they keep the cores busy, and a
    // hand-over per block would only add switches between threads.
    bool alone = false;
    bool closing = false;  // the thread is to end
    int to_close = -1;     // a handle the thread is to close
    int error = 0;         // of the first failed write
    std::mutex lock;
    std::condition_variable changed;
    std::thread thread;
};

// Starts a file; each buffer holds `capacity` bytes. A file that fits one
// block is written without the thread, which then stays asleep.
void start_writer(block_writer& w, int handle, std::size_t capacity, bool one_block);
// The buffer to fill next; waits while its last block is still being written.
char* next_buffer(block_writer& w);
// Queues the first `length` bytes of the buffer that next_buffer gave. False
// once a write has failed, with its reason in `error`.
bool queue_block(block_writer& w, std::size_t length, int& error);
// Waits for the file's queued blocks. False when a write failed.
bool stop_writer(block_writer& w, int& error);
// Closes a handle open for reading on the thread, where it runs: the last
// close of a file that a rename has replaced frees its pages, which takes a
// while, and the next file's work goes on meanwhile.
void close_in_background(block_writer& w, int handle);
