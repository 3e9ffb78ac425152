// Names of the originals a run keeps.
#include "platform/kept_original.h"

#include <climits>
#include <string>

namespace platform {

// Builds and parses these names by string work alone, touching no file. set_aside_name extends
// what kept_original_name gives, and read_kept_original_name undoes either form.
std::string kept_original_name(const std::string& name) {
    if (name.empty() || name.size() + kept_original_suffix.size() > NAME_MAX) return std::string();
    return name + std::string(kept_original_suffix);
}

std::string set_aside_name(const std::string& name, int number) {
    std::string second = kept_original_name(name);
    if (second.empty()) return second;
    second += "-" + std::to_string(number);
    // The number needs its own check: with NAME_MAX 255, a 238-byte name just fits the 17-byte
    // suffix, but not "-1" after it.
    return second.size() > NAME_MAX ? std::string() : second;
}

bool read_kept_original_name(std::string_view name, std::string& original) {
    // A set-aside original: the kept form, a dash and digits.
    std::size_t dash = name.rfind('-');
    // "a.rnbatch-original-12" loses "-12"; in "a.rnbatch-original" letters follow the last dash,
    // so it stays whole.
    if (dash != std::string_view::npos && dash + 1 < name.size() &&
        name.find_first_not_of("0123456789", dash + 1) == std::string_view::npos &&
        name.substr(0, dash).ends_with(kept_original_suffix))
        name = name.substr(0, dash);
    // The bare suffix keeps no name and is refused, leaving `original` untouched.
    if (name.size() <= kept_original_suffix.size() || !name.ends_with(kept_original_suffix))
        return false;
    original = std::string(name.substr(0, name.size() - kept_original_suffix.size()));
    return true;
}

}  // namespace platform
