// The program's entry: answers --help and --version, or runs the run sequence
// once.
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "run/run_sequence.h"
#include "run/run_settings.h"

int main(int argc, char** argv) {
    std::vector<std::string> parameters = command_words(argc, argv);
    // Answered before the console takes the terminal: no banner, no key.
    if (std::optional<int> code = answer_long_form(parameters)) return *code;
    // The run's state is large (the header block and the file buffers), so it
    // lives on the heap rather than the stack.
    auto run = std::make_unique<run_state>();
    start_console(run->con);
    // Memory that cannot be had ends the run as any other fault does: its
    // way out, a message, exit code 1.
    try {
        run_sequence(*run, parameters);
    } catch (const std::bad_alloc&) {
        fatal_stop(run->con, "Not enough memory for the run. Program aborts.");
    }
}
