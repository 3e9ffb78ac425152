// Taking up what a run that stopped left: its temp.fil read and checked, the
// originals it kept put back, the rewrite it cut off completed, and its list
// of the files FLIP.EXE changed taken over for this run's way back.
#pragma once

#include "run/run_state.h"

// Ends the run before anything changes when the records are not the run's
// own; does nothing where no temp.fil stands.
void take_up_stopped_run(run_state& run);
