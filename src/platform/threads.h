// Threads that leave the signals to the threads that were there before them:
// a handler that must act alone (FLIP.EXE's removal of its unfinished file)
// then runs where it expects to.
#pragma once

#include <functional>
#include <thread>

namespace platform {

// Starts `work` on a new thread with every signal blocked. False when no
// thread could be started.
bool start_thread_without_signals(std::thread& thread, std::function<void()> work);

}  // namespace platform
