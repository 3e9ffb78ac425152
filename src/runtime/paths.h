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

// The name itself first, then each entry of the ':'-separated directory list
// from the left (an empty entry is the current directory). Gives the first
// candidate that exists and is not a directory, as it was built, or empty.
std::string find_on_path(std::string_view name, std::string_view directory_list);

// The absolute form of the name: a relative name gets the current directory in
// front; "." components go, ".." removes itself and the component before it.
// An empty name gives the current directory followed by '/'.
std::string expand_path(std::string_view name);
std::string expand_path_from(std::string_view name, std::string_view current_directory);
