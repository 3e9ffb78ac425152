// One run at a time in a directory: the run holds the directory's lock from
// before it looks at any file there to its very end, and the FLIP.EXE it
// starts works under that same lock.
#pragma once

#include <string>
#include <vector>

#include "runtime/console.h"

// Takes the lock on the news directory, or stops the run before anything
// changes when another run (or a FLIP.EXE started by hand) holds it. Gives
// the handle that holds it; the end of the process lets it go.
int lock_news_directory(console& con);
// The arguments that tell FLIP.EXE the run holds the lock through `handle`.
std::vector<std::string> lock_arguments(int handle);
