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
    // A name that begins with a dot is hidden: only a mask that begins with
    // a dot too takes it, as the shell's wildcards do.
    if (name.starts_with('.') && !mask.starts_with('.')) return false;
    if (glob_match(mask, name)) return true;
    if (mask.size() >= 2 && mask.substr(mask.size() - 2) == ".*")
        return glob_match(mask.substr(0, mask.size() - 2), name);
    return false;
}

namespace {

// Calls `take` with every entry of the current directory but "." and "..";
// false when the directory cannot be read, with the reason in `error`.
template <typename Take>
bool each_entry(int& error, Take take) {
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
        take(::dirfd(dir), *d);
    }
    ::closedir(dir);
    if (read_error != 0) {
        error = read_error;
        return false;
    }
    return true;
}

}  // namespace

bool scan_directory(std::string_view mask, std::vector<scan_entry>& entries, int& error, bool sizes,
                    bool (*passed_over)(std::string_view name)) {
    entries.clear();
    bool read = each_entry(error, [&](int dir, const dirent& d) {
        if (!mask_matches(mask, d.d_name)) return;
        if (passed_over && passed_over(d.d_name)) return;
        // The directory's own word on the kind saves a look at every file;
        // a file system that does not keep it says DT_UNKNOWN.
        if (!sizes && d.d_type == DT_REG) {
            entries.push_back({std::string(d.d_name), 0});
            return;
        }
        struct stat st;
        if (::fstatat(dir, d.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
        if (!S_ISREG(st.st_mode)) return;
        entries.push_back({std::string(d.d_name), static_cast<std::int64_t>(st.st_size)});
    });
    if (!read) {
        entries.clear();
        return false;
    }
    std::sort(entries.begin(), entries.end(),
              [](const scan_entry& a, const scan_entry& b) { return a.name < b.name; });
    return true;
}

bool scan_names(std::vector<std::string>& names, int& error) {
    names.clear();
    bool read = each_entry(error, [&](int, const dirent& d) { names.emplace_back(d.d_name); });
    if (!read) names.clear();
    return read;
}

}  // namespace platform
