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
// ending, so "*.*" matches every name. "*.txt" matches "a.txt" but neither
// "a.txt.bak" nor "A.TXT"; "news.*" matches "news"; "a?c" matches "abc", not
// "ac".
bool mask_matches(std::string_view mask, std::string_view name);

// The regular files of the current directory whose names match the mask,
// sorted by name in byte order. Symbolic links, directories and other kinds of
// entry are never yielded, nor are "." and "..". False when the directory
// cannot be read, with the reason in `error`: an unreadable directory is not
// one without news.
bool scan_directory(std::string_view mask, std::vector<scan_entry>& entries, int& error);

}  // namespace platform
