// The disk states a power cut could leave during a run, built from the journal
// that the seam build writes (RNBATCH_SEAM_JOURNAL): every operation of
// rnbatch and of its FLIP.EXE runs that changes the disk, in order.
//
// The model of the disk: what a file held at its last sync is on the disk;
// each later change of its data (a write, a truncation, the emptying by a
// truncating open) may have reached the disk or not, in order, so the file
// holds its synced form followed by any number of its later changes, chosen
// for each file apart from the others. The names of the directory are as at
// its last sync, followed by any number of its later changes (a file created,
// renamed, removed, given a second name), in order. Before the run everything is on the disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace e2e {

struct journal_op {
    enum kind_type {
        open,
        write,
        truncate,
        sync,
        sync_directory,
        close,
        rename,
        exchange,  // the files of `name` and `to` swap
        unlink,
        link
    } kind = open;
    std::string name;  // open, rename (from), unlink, link (from)
    std::string to;    // rename, link
    unsigned long inode = 0;
    bool truncating = false;
    std::int64_t offset = 0;  // write; the new length for truncate
    std::string bytes;        // write
    std::string text;         // the line, shortened, for messages
};

// The journal's operations; a line it cannot read fails the test.
std::vector<journal_op> read_journal(const std::string& path);
// The journal less its syncs: the run as it would be without them.
std::vector<journal_op> without_syncs(const std::vector<journal_op>& ops);

struct crash_state {
    // The files asked for that exist in this state, with their bytes.
    std::map<std::string, std::string> files;
    // The inode number of each of those files, where the journal tells it (0
    // for a file the run never opened for writing).
    std::map<std::string, unsigned long> inodes;
    std::size_t done = 0;  // operations of the journal that had taken place
    std::string how;       // which of the later changes reached the disk
};

// Calls `check` once for every distinct state of the named files that a power
// cut after any number of the operations could leave, starting from `before`
// (name -> bytes). Gives the number of states checked.
std::size_t for_each_crash_state(const std::map<std::string, std::string>& before,
                                 const std::vector<journal_op>& ops,
                                 const std::vector<std::string>& names,
                                 const std::function<void(const crash_state&)>& check);

}  // namespace e2e
