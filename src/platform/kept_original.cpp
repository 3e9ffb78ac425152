// Names of the originals a run keeps.
#include "platform/kept_original.h"

#include <climits>

namespace platform {

// Adds the suffix to a name and strips it again, each function undoing the other.
std::string kept_original_name(const std::string& name) {
    // With NAME_MAX at 255 and a suffix of 17 bytes, the longest name accepted has 238.
    if (name.empty() || name.size() + kept_original_suffix.size() > NAME_MAX) return std::string();
    return name + std::string(kept_original_suffix);
}

bool read_kept_original_name(std::string_view name, std::string& original) {
    // The bare suffix is refused too, since it would leave an empty name.
    if (name.size() <= kept_original_suffix.size() || !name.ends_with(kept_original_suffix))
        return false;
    original = std::string(name.substr(0, name.size() - kept_original_suffix.size()));
    return true;
}

}  // namespace platform
