// FLIP.EXE and the directory's lock: it changes files only while no other
// program that changes them (rnbatch, another FLIP.EXE) works in the same
// directory.
#pragma once

#include <string>

enum class lock_taken {
    held,           // FLIP.EXE may work: it holds the lock for the rest of the process
    held_by_other,  // another process holds it
    not_given,      // the handle given with -L holds no lock on this directory
};

// The lock held for the rest of the process: taken over through the handle
// the caller passed with -L (`given`, empty for none), or else taken anew. A
// handle given with -L must be the one through which the caller holds the
// lock: one opened anew, or one of another directory, holds nothing, and a
// FLIP.EXE that took the lock through it might work beside the caller. A
// directory that cannot be locked at all (it may not be read) is left to the
// scan.
lock_taken take_directory_lock(const std::string& given);
