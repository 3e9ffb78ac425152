// Directory scan over the current directory, and the wildcard matcher.
#include "platform/directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "platform/seam.h"

namespace platform {

namespace {

// Iterative glob match with backtracking to the last star: linear in practice
// and never exponential.
bool glob_match(std::string_view mask, std::string_view name) {
    std::size_t m = 0, n = 0;
    std::size_t star = std::string_view::npos, resume = 0;
    while (n < name.size()) {
        if (m < mask.size() && (mask[m] == '?' || (mask[m] != '*' && mask[m] == name[n]))) {
            ++m;
            ++n;
        } else if (m < mask.size() && mask[m] == '*') {
            star = m++;
            resume = n;
        } else if (star != std::string_view::npos) {
            m = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (m < mask.size() && mask[m] == '*') ++m;
    return m == mask.size();
}

}  // namespace

bool mask_matches(std::string_view mask, std::string_view name) {
    if (glob_match(mask, name)) return true;
    if (mask.size() >= 2 && mask.substr(mask.size() - 2) == ".*")
        return glob_match(mask.substr(0, mask.size() - 2), name);
    return false;
}

bool scan_directory(std::string_view mask, std::vector<scan_entry>& entries, int& error) {
    entries.clear();
    if (int fault = seam_fault(seam_op::directory)) {
        error = fault;
        return false;
    }
    DIR* dir = ::opendir(".");
    if (!dir) {
        error = errno;
        return false;
    }
    int read_error = 0;
    for (;;) {
        errno = 0;
        dirent* d = ::readdir(dir);
        if (!d) {
            read_error = errno;
            break;
        }
        std::string_view name = d->d_name;
        if (name == "." || name == "..") continue;
        if (!mask_matches(mask, name)) continue;
        struct stat st;
        if (::fstatat(::dirfd(dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode)) continue;
        entries.push_back({std::string(name), static_cast<std::int64_t>(st.st_size)});
    }
    ::closedir(dir);
    if (read_error != 0) {
        entries.clear();
        error = read_error;
        return false;
    }
    std::sort(entries.begin(), entries.end(),
              [](const scan_entry& a, const scan_entry& b) { return a.name < b.name; });
    return true;
}

}  // namespace platform
