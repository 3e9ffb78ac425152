// The program's entry: answers --help and --version, or runs the run sequence
// once.
#include <memory>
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
    run_sequence(*run, parameters);
}
