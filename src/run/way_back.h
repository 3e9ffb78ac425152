// The way back, every way out of the run once FLIP.EXE -mb has started: the
// kept originals of the files the run did not rewrite given back, FLIP.EXE -ub
// over what it converted, the originals let go and temp.fil removed.
#pragma once

#include <string>

#include "run/run_state.h"

// `normal_end` is the end of the file loop; a stop or a break does the same
// without a word, unless it fails.
void convert_back(run_state& run, bool normal_end);
// A batch the run leaves alone whose counts fit only its LF form goes back to
// LF at the end.
void note_left_batch(run_state& run, const std::string& name);
