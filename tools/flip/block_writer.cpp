// The writer thread of FLIP.EXE and the hand-over of blocks to it.
#include "flip/block_writer.h"

#include <functional>

#include "platform/files.h"
#include "platform/threads.h"

namespace {

// The thread's whole work: the queued blocks in turn, from buffer `k` on,
// until the writer closes. After a failed write the blocks are dropped until
// the next file starts.
void write_queued(block_writer& w, int k) {
    std::unique_lock<std::mutex> held(w.lock);
    for (;;) {
        w.changed.wait(held, [&] { return w.queued[k] || w.closing || w.to_close >= 0; });
        if (w.to_close >= 0) {
            int handle = w.to_close;
            w.to_close = -1;
            held.unlock();
            platform::release_read_handle(handle);
            held.lock();
            w.changed.notify_all();
            continue;
        }
        if (!w.queued[k]) return;
        bool dropped = w.error != 0;
        held.unlock();
        int error = 0;
        bool ok =
            dropped || platform::write_bytes(w.handle, w.buffers[k].get(), w.lengths[k], error);
        held.lock();
        if (!ok) w.error = error;
        w.queued[k] = false;
        w.changed.notify_all();
        k ^= 1;
    }
}

// The thread takes no signals: they all go to the main thread, whose handler
// removes the unfinished file and which alone changes that file's name. Where
// no thread can be started the blocks are written without one.
bool start_thread(block_writer& w) {
    return platform::start_thread_without_signals(w.thread,
                                                  [&w, k = w.next] { write_queued(w, k); });
}

// Without the thread the buffer is free again at once: the next block uses it
// too, and the thread, once started, begins with it.
bool write_directly(block_writer& w, std::size_t length, int& error) {
    if (w.error == 0) platform::write_bytes(w.handle, w.buffers[w.next].get(), length, w.error);
    if (w.error == 0) return true;
    error = w.error;
    return false;
}

}  // namespace

void start_writer(block_writer& w, int handle, std::size_t capacity, bool one_block) {
    std::unique_lock<std::mutex> held(w.lock);
    w.changed.wait(held, [&] { return !w.queued[0] && !w.queued[1]; });
    w.handle = handle;
    w.written = false;
    w.one_block = one_block;
    w.error = 0;
    if (w.capacity < capacity) {
        // Alone, the writer fills and writes its first buffer only.
        for (auto& b : w.buffers)
            if (!w.alone || &b == &w.buffers[0]) b = platform::make_page_buffer(capacity);
        w.capacity = capacity;
    }
}

char* next_buffer(block_writer& w) {
    std::unique_lock<std::mutex> held(w.lock);
    w.changed.wait(held, [&] { return !w.queued[w.next]; });
    return w.buffers[w.next].get();
}

bool queue_block(block_writer& w, std::size_t length, int& error) {
    // A file of one block needs no hand-over to the thread, nor the thread at
    // all; nor does the first block of the first file of several blocks.
    bool first = !w.written;
    w.written = true;
    if (w.alone || w.one_block || (first && !w.thread.joinable()))
        return write_directly(w, length, error);
    if (!w.thread.joinable() && !start_thread(w)) return write_directly(w, length, error);
    std::lock_guard<std::mutex> held(w.lock);
    if (w.error != 0) {
        error = w.error;
        return false;
    }
    w.lengths[w.next] = length;
    w.queued[w.next] = true;
    w.next ^= 1;
    w.changed.notify_all();
    return true;
}

bool stop_writer(block_writer& w, int& error) {
    std::unique_lock<std::mutex> held(w.lock);
    w.changed.wait(held, [&] { return !w.queued[0] && !w.queued[1]; });
    if (w.error == 0) return true;
    error = w.error;
    return false;
}

void close_in_background(block_writer& w, int handle) {
    if (!w.thread.joinable()) {
        platform::release_read_handle(handle);
        return;
    }
    std::unique_lock<std::mutex> held(w.lock);
    w.changed.wait(held, [&] { return w.to_close < 0; });
    w.to_close = handle;
    w.changed.notify_all();
}

block_writer::~block_writer() {
    if (!thread.joinable()) return;
    {
        std::lock_guard<std::mutex> held(lock);
        closing = true;
        changed.notify_all();
    }
    thread.join();
}
