// FLIP.EXE's progress over the files it converts, shown on its standard
// error (where its own lines go) when that is a terminal.
#pragma once

#include <cstddef>

#include "platform/progress.h"

// The total is the files to convert: the names the masks took that are no
// files to convert (kept originals, say) are not among them.
void start_flip_progress(platform::progress_meter& meter, std::size_t files);
