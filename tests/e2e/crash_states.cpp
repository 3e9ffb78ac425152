// The journal reader and the enumeration of the states a power cut can leave.
#include "e2e/crash_states.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <unordered_map>

namespace e2e {

namespace {

// Turns each %XX back into its byte, so a name with blanks can stand as one word in the journal.
// "a%20b" becomes "a b": at the '%' the digits "20" are read as hex and i skips them. A '%' with
// fewer than two characters after it stays as it is.
std::string unquoted(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Two hex digits make one byte, so "410a" gives 'A' and a line feed. An odd last digit is dropped,
// and an empty string gives no bytes.
std::string from_hex(const std::string& hex) {
    std::string out;
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// Reads one journal line into op. Gives false for an unknown word or a missing field; op may then
// be partly filled and must not be used.
bool parse(const std::string& line, journal_op& op) {
    std::istringstream in(line);
    std::string word, a, b, c;
    in >> word;
    op.text = line.size() > 60 ? line.substr(0, 60) + "..." : line;
    if (word == "open" && in >> a >> op.inode >> b) {
        op.kind = journal_op::open;
        op.name = unquoted(a);
        op.truncating = b == "truncate";
        return true;
    }
    if (word == "write" && in >> op.inode >> op.offset) {
        op.kind = journal_op::write;
        in >> c;  // empty for a write of no bytes
        // When no hex word follows, c is still empty and the write carries no bytes; the line
        // counts as readable all the same.
        op.bytes = from_hex(c);
        op.text = "write " + std::to_string(op.bytes.size()) + " bytes at " +
                  std::to_string(op.offset) + " of inode " + std::to_string(op.inode);
        return true;
    }
    // For a truncate, offset holds the new length of the file.
    if (word == "truncate" && in >> op.inode >> op.offset)
        return op.kind = journal_op::truncate, true;
    if (word == "sync" && in >> op.inode) return op.kind = journal_op::sync, true;
    if (word == "close" && in >> op.inode) return op.kind = journal_op::close, true;
    if (word == "syncdir") return op.kind = journal_op::sync_directory, true;
    if (word == "rename" && in >> a >> b) {
        op.kind = journal_op::rename;
        op.name = unquoted(a);
        op.to = unquoted(b);
        return true;
    }
    if (word == "exchange" && in >> a >> b) {
        op.kind = journal_op::exchange;
        op.name = unquoted(a);
        op.to = unquoted(b);
        return true;
    }
    if (word == "link" && in >> a >> b >> op.inode) {
        op.kind = journal_op::link;
        op.name = unquoted(a);
        op.to = unquoted(b);
        return true;
    }
    if (word == "unlink" && in >> a) {
        op.kind = journal_op::unlink;
        op.name = unquoted(a);
        return true;
    }
    return false;
}

using directory = std::map<std::string, int>;  // name -> file

// One file's data: the synced form first, then its form after each later
// change, each as an index into the table of distinct contents.
struct file_versions {
    // The content with every change applied so far, as a running program reads it; it always
    // equals the last entry of versions.
    std::string live;
    std::vector<int> versions;
    // Only ever grows, also at a sync, where versions shrinks to one entry; the length of versions
    // alone could not show every change.
    long changes = 0;  // tells the enumeration that something moved
    unsigned long inode = 0;
};

// The disk as a power cut may find it. Data and names reach it independently: a crash state
// combines one form of the directory with one version of each file that form names. Files are
// never removed from the table, so the indexes held in older directory forms stay valid.
struct disk_model {
    std::vector<std::string> contents;  // distinct contents, by index
    std::unordered_map<std::string, int> content_index;
    std::vector<file_versions> files;
    std::vector<directory> directories;  // the synced one first, then after each change
    long directory_changes = 0;
    std::map<unsigned long, int> by_inode;  // the file each inode number names now

    // Equal contents get the same index, so comparing indexes compares bytes. Interning "", "a"
    // and "" again gives 0, 1 and 0.
    int intern(const std::string& bytes) {
        auto [it, added] = content_index.emplace(bytes, static_cast<int>(contents.size()));
        if (added) contents.push_back(bytes);
        return it->second;
    }
    int new_file(const std::string& bytes) {
        files.push_back({bytes, {intern(bytes)}, 0, 0});
        return static_cast<int>(files.size()) - 1;
    }
    void data_changed(int file) {
        file_versions& f = files[file];
        f.versions.push_back(intern(f.live));
        ++f.changes;
    }
    void names_changed(const directory& now) {
        directories.push_back(now);
        ++directory_changes;
    }
    // An unknown inode fails the test, but the walk goes on with a new empty file that no
    // directory form names.
    int file_of(unsigned long inode) {
        auto it = by_inode.find(inode);
        if (it == by_inode.end()) {
            ADD_FAILURE() << "the journal uses inode " << inode << " before opening it";
            return new_file("");
        }
        return it->second;
    }
};

// Carries out one operation on the newest directory form or on a file's live bytes, then records
// the result as a further form beside the older ones. Only the two sync operations discard older
// forms.
void apply(disk_model& disk, const journal_op& op) {
    directory live = disk.directories.back();
    switch (op.kind) {
        case journal_op::open: {
            auto it = live.find(op.name);
            if (it == live.end()) {
                int file = disk.new_file("");
                disk.by_inode[op.inode] = file;
                disk.files[file].inode = op.inode;
                live[op.name] = file;
                disk.names_changed(live);
            } else {
                disk.by_inode[op.inode] = it->second;
                file_versions& f = disk.files[it->second];
                f.inode = op.inode;
                // Truncating a file that is already empty changes nothing, so no version is added.
                if (op.truncating && !f.live.empty()) {
                    f.live.clear();
                    disk.data_changed(it->second);
                }
            }
            break;
        }
        case journal_op::write: {
            // The file is looked up before the reference is taken, since file_of may add a file
            // and so move the elements of the vector.
            int file = disk.file_of(op.inode);
            std::string& data = disk.files[file].live;
            std::size_t at = static_cast<std::size_t>(op.offset);
            // A write past the end fills the gap with zero bytes: 3 bytes at offset 5 of a 4-byte
            // file make it 8 long, with byte 4 zero.
            if (data.size() < at + op.bytes.size()) data.resize(at + op.bytes.size());
            data.replace(at, op.bytes.size(), op.bytes);
            disk.data_changed(file);
            break;
        }
        case journal_op::truncate: {
            int file = disk.file_of(op.inode);
            std::string& data = disk.files[file].live;
            if (data.size() != static_cast<std::size_t>(op.offset)) {
                data.resize(static_cast<std::size_t>(op.offset));
                disk.data_changed(file);
            }
            break;
        }
        case journal_op::sync: {
            file_versions& f = disk.files[disk.file_of(op.inode)];
            // From here on the older contents can no longer turn up after a power cut. The file's
            // name gains nothing by this: the directory forms stay as they are.
            f.versions = {disk.intern(f.live)};
            ++f.changes;
            break;
        }
        case journal_op::sync_directory:
            // Settles the names only; unsynced data of the files keeps all its versions.
            disk.directories = {live};
            ++disk.directory_changes;
            break;
        case journal_op::rename:
            if (live.count(op.name)) {
                // A file that had the target name loses it in this form only; older forms still
                // lead to it.
                live[op.to] = live[op.name];
                live.erase(op.name);
            }
            disk.names_changed(live);
            break;
        case journal_op::exchange:
            // Both names change within one form, so no state shows a half-done exchange.
            if (live.count(op.name) && live.count(op.to)) std::swap(live[op.name], live[op.to]);
            disk.names_changed(live);
            break;
        case journal_op::unlink:
            live.erase(op.name);
            disk.names_changed(live);
            break;
        case journal_op::link:
            if (live.count(op.name) && !live.count(op.to)) {
                // Both names now share one entry in the table, so a later write through either
                // shows under both.
                int file = live[op.name];
                live[op.to] = file;
                disk.by_inode[op.inode] = file;
                disk.files[file].inode = op.inode;
            }
            disk.names_changed(live);
            break;
        // Closing makes nothing durable, so the model stays the same.
        case journal_op::close:
            break;
    }
}

// Which file each asked-for name denotes (-1: none) under each form of the
// directory that can be on the disk, with the first form that gives it.
std::map<std::vector<int>, std::size_t> name_choices(const disk_model& disk,
                                                     const std::vector<std::string>& names) {
    std::map<std::vector<int>, std::size_t> choices;
    for (std::size_t d = 0; d < disk.directories.size(); ++d) {
        std::vector<int> files;
        for (const std::string& name : names) {
            auto it = disk.directories[d].find(name);
            files.push_back(it == disk.directories[d].end() ? -1 : it->second);
        }
        // emplace keeps the first form for a key. Forms that differ only in names not asked for
        // give the same key and are enumerated once.
        choices.emplace(files, d);
    }
    return choices;
}

// What the enumeration at one point depends on: when it is the same as at the
// point before, so are the states.
std::vector<long> signature(const disk_model& disk,
                            const std::map<std::vector<int>, std::size_t>& choices) {
    std::vector<long> s;
    for (const auto& [files, d] : choices) {
        s.insert(s.end(), files.begin(), files.end());
        for (int f : files)
            if (f >= 0) s.push_back(disk.files[f].changes);
        // Ends each choice with a value that is neither a file index, the -1 for no file, nor a
        // change count, so neighbouring choices cannot run together.
        s.push_back(-2);
    }
    return s;
}

struct enumeration {
    const disk_model& disk;
    const std::vector<std::string>& names;
    const std::function<void(const crash_state&)>& check;
    // Kept over all points of the journal: a state that comes up again later is not checked twice,
    // and its done tells the first point that gave it.
    std::set<std::vector<long long>> seen;  // contents and inode numbers
    std::size_t checked = 0;
};

// Here "of" is the number of versions less one, the synced one not being a change: the second of
// three versions reads "1 of its 2 later changes".
std::string later_changes(std::size_t taken, std::size_t of) {
    if (of == 0) return "synced";
    return std::to_string(taken) + " of its " + std::to_string(of) + " later changes";
}

// Every choice of data for the files that the names denote in one form of
// the directory.
void enumerate_data(enumeration& e, const std::vector<int>& files, std::size_t directory_form,
                    std::size_t done) {
    // Names linked to the same file share one pick, so they show the same version in every state.
    // Files {0, 0, -1, 2} give the distinct list {0, 2}.
    std::vector<int> distinct;
    for (int f : files)
        if (f >= 0 && std::find(distinct.begin(), distinct.end(), f) == distinct.end())
            distinct.push_back(f);
    std::map<int, std::size_t> pick;
    for (int f : distinct) pick[f] = 0;
    for (;;) {
        std::vector<long long> key;
        for (int f : files) {
            // Each name adds two numbers to the key, content index and inode, so key[2 * i] below
            // is the content of name i.
            key.push_back(f < 0 ? -1 : e.disk.files[f].versions[pick[f]]);
            key.push_back(f < 0 ? -1 : static_cast<long long>(e.disk.files[f].inode));
        }
        if (e.seen.insert(key).second) {
            crash_state state;
            state.done = done;
            state.how =
                "directory: " + later_changes(directory_form, e.disk.directories.size() - 1);
            for (std::size_t i = 0; i < files.size(); ++i) {
                if (files[i] < 0) {
                    state.how += "; " + e.names[i] + ": no such name";
                    continue;
                }
                state.files[e.names[i]] = e.disk.contents[static_cast<std::size_t>(key[2 * i])];
                state.inodes[e.names[i]] = e.disk.files[files[i]].inode;
                state.how +=
                    "; " + e.names[i] + ": " +
                    later_changes(pick[files[i]], e.disk.files[files[i]].versions.size() - 1);
            }
            ++e.checked;
            e.check(state);
        }
        // The next choice, as a counter whose digits are the files' versions.
        std::size_t i = 0;
        // With 2 and 3 versions the picks run (0,0), (1,0), (0,1), (1,1), (0,2), (1,2); then both
        // wrap to 0, i reaches the end and the walk stops. Without any file the loop ends after
        // one state.
        for (; i < distinct.size(); ++i) {
            std::size_t& p = pick[distinct[i]];
            if (++p < e.disk.files[distinct[i]].versions.size()) break;
            p = 0;
        }
        if (i == distinct.size()) return;
    }
}

}  // namespace

// Keeps the order of the lines, on which the replay depends. An unreadable line fails the test and
// is left out, and reading goes on.
std::vector<journal_op> read_journal(const std::string& path) {
    std::vector<journal_op> ops;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        journal_op op;
        if (parse(line, op))
            ops.push_back(op);
        else
            ADD_FAILURE() << "unreadable journal line: " << line.substr(0, 80);
    }
    return ops;
}

// Replaying this list never drops an older form, so every state since the start stays possible.
std::vector<journal_op> without_syncs(const std::vector<journal_op>& ops) {
    std::vector<journal_op> out;
    for (const journal_op& op : ops)
        if (op.kind != journal_op::sync && op.kind != journal_op::sync_directory) out.push_back(op);
    return out;
}

// Replays the journal over the files in before, which count as synced, and hands check each
// distinct state a power cut could leave at each point. Gives the number of states checked.
std::size_t for_each_crash_state(const std::map<std::string, std::string>& before,
                                 const std::vector<journal_op>& ops,
                                 const std::vector<std::string>& names,
                                 const std::function<void(const crash_state&)>& check) {
    disk_model disk;
    directory start;
    for (const auto& [name, bytes] : before) start[name] = disk.new_file(bytes);
    disk.directories = {start};
    enumeration e{disk, names, check, {}, 0};
    std::vector<long> last;
    // Point done has the first done operations applied, so 3 operations give 4 points, from the
    // untouched start to the full run.
    for (std::size_t done = 0; done <= ops.size(); ++done) {
        if (done > 0) apply(disk, ops[done - 1]);
        auto choices = name_choices(disk, names);
        std::vector<long> now = signature(disk, choices);
        // A close, or a write to a file that none of the names denotes in any form, leaves the
        // signature as it was, and the point is skipped.
        if (done > 0 && now == last) continue;
        last = now;
        for (const auto& [files, directory_form] : choices)
            enumerate_data(e, files, directory_form, done);
    }
    return e.checked;
}

}  // namespace e2e
