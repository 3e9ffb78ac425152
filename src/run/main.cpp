// The program's entry: runs the run sequence once.
#include <memory>

#include "run/run_sequence.h"

int main(int argc, char** argv) {
    // The run's state is large (the header block and the file buffers), so it
    // lives on the heap rather than the stack.
    auto run = std::make_unique<run_state>();
    start_console(run->con);
    run_sequence(*run, command_words(argc, argv));
}
