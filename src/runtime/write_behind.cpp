// The writer thread behind a file and the hand-over of its blocks.
#include "runtime/write_behind.h"


#include "platform/files.h"
#include "platform/threads.h"

namespace {

// Runs on the writer thread. The lock is dropped for the write itself, so block, handle and length
// must stay untouched while in_flight is true.
void write_blocks(write_behind& w) {
    std::unique_lock<std::mutex> held(w.lock);
    for (;;) {
        w.changed.wait(held, [&] { return w.in_flight || w.ending; });
        // A block handed over before ending was set is still written: the loop ends only once
        // nothing is in flight.
        if (!w.in_flight) return;
        held.unlock();
        int error = 0;
        platform::write_bytes(w.handle, w.block.get(), w.length, error);
        held.lock();
        w.error = error;
        w.in_flight = false;
        w.changed.notify_all();
    }
}

}  // namespace

write_behind::~write_behind() {
    {
        // Set under the lock, so the thread cannot miss it between testing its condition and going
        // to sleep.
        std::lock_guard<std::mutex> held(lock);
        ending = true;
    }
    changed.notify_all();
    if (thread.joinable()) thread.join();
}

bool write_later(write_behind& w, int handle, platform::page_buffer& buffer, std::size_t size,
                 std::size_t length) {
    // The thread takes no signals: a signal's handler runs on the program's
    // own thread, as it always did.
    if (!w.started && !platform::start_thread_without_signals(w.thread, [&w] { write_blocks(w); }))
        return false;
    w.started = true;
    std::lock_guard<std::mutex> held(w.lock);
    // The first hand-over finds no block and makes a buffer; later ones swap the same two unless
    // size grows.
    platform::page_buffer free_buffer = std::move(w.block);
    if (!free_buffer || w.block_size < size) free_buffer = platform::make_page_buffer(size);
    w.block = std::move(buffer);
    w.block_size = size;
    buffer = std::move(free_buffer);
    w.handle = handle;
    w.length = length;
    w.error = 0;
    w.in_flight = true;
    w.changed.notify_all();
    return true;
}

// length and error are written only on failure; otherwise they keep the caller's values.
bool settle_writes(write_behind& w, std::size_t& length, int& error) {
    if (!w.started) return true;
    std::unique_lock<std::mutex> held(w.lock);
    w.changed.wait(held, [&] { return !w.in_flight; });
    if (w.error == 0) return true;
    length = w.length;
    error = w.error;
    // Told once.
    w.error = 0;
    return false;
}
