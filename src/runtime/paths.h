// Environment values and the search and expansion of file names, used to find
// FLIP.EXE and the active file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The value of the environment variable: the name's letters made upper case,
// its first 31 characters, the first matching entry; empty when none matches.
std::string env_value(std::string_view name);
// As env_value, over the given entries.
std::string env_value_in(const std::vector<std::string>& entries, std::string_view name);

// The directories of PATH, whole: a search list longer than the 255
// characters of env_value must not lose the directories at its end.
std::string search_path();

// The name itself first, then each absolute entry of the ':'-separated
// directory list from the left. An empty or relative entry is skipped: it
// would be the current directory, which is the news directory and holds files
// from elsewhere. Gives the first candidate that exists and is not a
// directory, as it was built, or empty.
std::string find_on_path(std::string_view name, std::string_view directory_list);

// A program is never taken from the current directory: a news directory holds
// files from elsewhere. The name is tried in each of `own_directories` in turn
// (where the running program lies and where its helpers are installed beside
// it, so a build tree and an installed tree each find their own), then in each
// absolute entry of the directory list. Only a regular file this process may
// execute is taken, also through a link, and never one that, links resolved,
// lies in the current directory. Gives the candidate or empty.
std::string find_program(std::string_view name, const std::vector<std::string>& own_directories,
                         std::string_view directory_list);

// For a value of an option that begins with ~ (-d~/t1): the shell expands ~
// only at the start of a word, so the name reached the program as typed.
// Says so, and how to write it; empty for any other value.
std::string home_sign_advice(std::string_view option, std::string_view value);

// The name in the directory, with one '/' between.
std::string in_directory(std::string_view directory, std::string_view name);

// The absolute form of the name: a relative name gets the current directory in
// front; "." components go, ".." removes itself and the component before it.
// An empty name gives the current directory followed by '/'. In /home/user:
// "news/../saved/./a.txt" gives "/home/user/saved/a.txt", "../x" gives
// "/home/x", "/var//spool/news/" gives "/var/spool/news/", "/.." gives "/".
std::string expand_path(std::string_view name);
std::string expand_path_from(std::string_view name, std::string_view current_directory);
