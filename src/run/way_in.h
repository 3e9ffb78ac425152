// The way in: temp.fil made anew, the originals kept under second names where
// there is room, FLIP.EXE -mb giving the news files CR LF line ends, and the
// list of what it changed read back and recorded.
#pragma once

#include "run/run_state.h"

// From here on every way out of the run goes back (convert_back).
void convert_to_crlf(run_state& run);
