// The originals a run keeps: before FLIP.EXE first changes a news file, the
// file gets a second name, "NAME.rnbatch-original", which keeps it whole on
// the disk whatever a power cut leaves of the copies made from it. The copies
// (FLIP.EXE's, temp.fil, the rewrite) then need no sync of their own: at the
// end of the run each final file is synced once, then the directory, and only
// then do the second names go. A run that finds such names beside a temp.fil
// (a run before it was cut off) puts the originals back first (put_back.h).
//
// A file that cannot get the second name (a file system without hard links,
// a name too long for the suffix) is converted with a sync of every copy, and
// so is one that FLIP.EXE left as it was (its line ends were CR LF already):
// its second name is then the very file the rewrite empties, no original.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/directory.h"
#include "platform/files.h"
#include "runtime/console.h"

// Gives each of the files (in the order of their names) its second name, as
// long as the originals kept and FLIP.EXE's copies beside them fit in the
// `free` bytes (no limit when negative) less `reserve` and the room of the
// largest file; `kept` gets the names of those that have it, in the same
// order. `record` gets the kept lines of them all, before the first name is
// given.
void keep_originals(const std::vector<platform::scan_entry>& files, std::int64_t free,
                    std::int64_t reserve, std::vector<std::string>& kept,
                    const std::function<void(const std::string&)>& record);
// Before FLIP.EXE -ub: each kept file that `keep` does not name (it is
// asked with the name's place in `kept` as it was) and whose original
// stands apart gets it back by a rename, exactly as it was, and leaves
// `kept`; gives their names, sorted. A rename that fails leaves the file to
// the way back.
std::vector<std::string> give_back_originals(
    std::vector<std::string>& kept,
    const std::function<bool(std::size_t, const std::string&)>& keep);
// True when `name` is among the kept names.
bool is_kept(const std::vector<std::string>& kept, const std::string& name);
// True when the file `opened` (under `name`) may be written over without a
// sync of its copies: its second name holds another file, the original.
bool original_held_apart(const std::vector<std::string>& kept, const std::string& name,
                         const platform::file_status& opened);

// The files under the kept names are final: each is synced, then the
// directory, then the second names are removed. `also_sync` names files that
// must be on the disk before any original goes (temp.fil and the logs, when a
// cut-off rewrite is left to the next run). A file that cannot be synced
// keeps its original, and the console says so; false then, and temp.fil must
// stay so that the next run puts the originals back. Names of the kept form
// without a temp.fil beside them stop the run before anything changes.
bool let_originals_go(console& con, const std::vector<std::string>& kept,
                      const std::vector<std::string>& also_sync);
