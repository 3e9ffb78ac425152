// FLIP.EXE and the directory's lock: it changes files only while no other
// program that changes them (rnbatch, another FLIP.EXE) works in the same
// directory.
#pragma once

#include <string>

// The lock held for the rest of the process: taken over through the handle
// the caller passed with -L (`given`, empty for none), when that handle holds
// it, or else taken anew. False when another process holds it. A directory
// that cannot be locked at all (it may not be read) is left to the scan.
bool take_directory_lock(const std::string& given);
