// Where the run finds its files and programs: environment values, the search
// of a directory list for a file or for an executable program, and the
// absolute form of a name, made from its text alone.
#include "runtime/paths.h"

#include "platform/files.h"
#include "platform/process.h"
#include "runtime/short_string.h"

std::string env_value_in(const std::vector<std::string>& entries, std::string_view name) {
    std::string key(name.substr(0, 31));
    for (char& c : key)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    key += '=';
    for (const std::string& e : entries)
        if (e.starts_with(key)) return e.substr(key.size(), short_string::capacity);
    return std::string();
}

std::string env_value(std::string_view name) {
    return env_value_in(platform::environment_entries(), name);
}

std::string search_path() {
    for (const std::string& e : platform::environment_entries())
        if (e.starts_with("PATH=")) return e.substr(5);
    return std::string();
}

namespace {

bool found(const std::string& candidate) {
    platform::entry_kind kind = platform::kind_of_target(candidate);
    return kind != platform::entry_kind::missing && kind != platform::entry_kind::directory;
}

// The first candidate along the ':'-separated list that `accept` takes, or
// empty. Only absolute entries count: an empty or relative one would be
// worked out from the current directory.
template <typename Accept>
std::string search_list(const std::string& name, std::string_view directory_list, Accept accept) {
    if (name.empty()) return std::string();
    std::size_t start = 0;
    while (start <= directory_list.size()) {
        std::size_t end = directory_list.find(':', start);
        if (end == std::string_view::npos) end = directory_list.size();
        std::string_view entry = directory_list.substr(start, end - start);
        if (entry.starts_with('/')) {
            std::string candidate = in_directory(entry, name);
            if (accept(candidate)) return candidate;
        }
        start = end + 1;
    }
    return std::string();
}

bool startable(const std::string& candidate) {
    return platform::is_executable_file(candidate) &&
           !platform::lies_in_current_directory(candidate);
}

}  // namespace

std::string home_sign_advice(std::string_view option, std::string_view value) {
    if (!value.starts_with('~')) return {};
    std::string advice = "The shell expands ~ only at the start of a word, not behind " +
                         std::string(option) + ": write ";
    // ~user/... names another home directory, whose path the user knows.
    if (value.size() == 1 || value[1] == '/')
        advice += std::string(option) + "$HOME" + std::string(value.substr(1));
    else
        advice += "the directory's whole path";
    return advice + ".";
}

std::string in_directory(std::string_view directory, std::string_view name) {
    std::string candidate(directory);
    if (!candidate.ends_with('/')) candidate += '/';
    candidate += name;
    return candidate;
}

std::string find_on_path(std::string_view name, std::string_view directory_list) {
    std::string own(name);
    if (!own.empty() && found(own)) return own;
    return search_list(own, directory_list, found);
}

std::string find_program(std::string_view name, const std::vector<std::string>& own_directories,
                         std::string_view directory_list) {
    std::string own(name);
    for (const std::string& directory : own_directories) {
        if (directory.empty()) continue;
        std::string beside = in_directory(directory, own);
        if (startable(beside)) return beside;
    }
    return search_list(own, directory_list, startable);
}

std::string expand_path_from(std::string_view name, std::string_view current_directory) {
    std::string whole;
    if (!name.starts_with('/')) {
        whole = std::string(current_directory);
        whole += '/';
    }
    whole += name;
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= whole.size()) {
        std::size_t end = whole.find('/', start);
        if (end == std::string::npos) end = whole.size();
        std::string part = whole.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string result;
    for (const std::string& p : parts) result += "/" + p;
    // An empty name, or one that ends in a separator, keeps a separator at its
    // end: the empty name gives the current directory followed by '/'.
    if (result.empty() || name.empty() || name.ends_with('/')) {
        if (!result.ends_with('/')) result += '/';
    }
    return result;
}

std::string expand_path(std::string_view name) {
    return expand_path_from(name, platform::current_directory());
}
