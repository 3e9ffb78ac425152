// Directory scan and mask matcher: the stand-in for the DOS find-first and
// find-next services. One matcher serves rnbatch and FLIP.EXE alike.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct scan_entry {
    std::string name;
    std::int64_t size = 0;
};

// `*` matches any run of characters, dots included, and `?` one character;
// case counts. A mask that ends in ".*" also matches the name without that
// ending, so "*.*" matches every name that is not hidden. "*.txt" matches
// "a.txt" but neither "a.txt.bak" nor "A.TXT"; "news.*" matches "news"; "a?c"
// matches "abc", not "ac". A hidden name (one that begins with a dot) is
// matched only by a mask that begins with a dot: "*", "?netrc" and "*.*" do
// not match ".netrc", ".*" and ".n*" do.
bool mask_matches(std::string_view mask, std::string_view name);

// The regular files of the current directory whose names match the mask,
// sorted by name in byte order. Symbolic links, directories and other kinds of
// entry are never yielded, nor are "." and "..". False when the directory
// cannot be read, with the reason in `error`: an unreadable directory is not
// one without news.
// Without `sizes`, an entry that the directory itself marks as a regular file
// is taken without a look at the file, and its size stays 0. A name for which
// `passed_over` says true is left out before any look at its file.
bool scan_directory(std::string_view mask, std::vector<scan_entry>& entries, int& error,
                    bool sizes = true, bool (*passed_over)(std::string_view name) = nullptr);
// Every name of the current directory but "." and "..", of any kind, unsorted,
// without a look at any file. False when the directory cannot be read.
bool scan_names(std::vector<std::string>& names, int& error);

}  // namespace platform
