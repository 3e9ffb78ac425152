// The run sequence: the order of every step of a run, from the command line
// to the exit code. Each step stands in a room of its own.
#pragma once

#include <string>
#include <vector>

#include "run/run_state.h"

// Runs the whole sequence; does not return.
[[noreturn]] void run_sequence(run_state& run, const std::vector<std::string>& parameters);
