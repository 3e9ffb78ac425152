// Scratch directories for the tests: a fresh directory under TMPDIR (or /tmp)
// for each test, removed with everything in it at the end, if wanted the
// current directory for the test's time; and whole files written and read.
#pragma once

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

namespace scratch {

// Creates the file, or empties it, and writes the bytes.
inline void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The bytes of the file; empty when there is none.
inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The lines, each ended by CR LF: {"a", "b"} gives "a\r\nb\r\n", a file as
// the conversion reads it.
inline std::string crlf_lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
}

// Names of the directory's entries but "." and "..", sorted.
inline std::vector<std::string> entries(const std::string& directory) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(directory.c_str())) {
        while (dirent* e = ::readdir(d)) {
            std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Removes the file, or the directory with everything in it; a directory a
// test made unreadable or unwritable is opened up first.
inline void remove_tree(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        ::chmod(path.c_str(), 0755);
        for (const std::string& name : entries(path)) remove_tree(path + "/" + name);
        ::rmdir(path.c_str());
    } else {
        ::unlink(path.c_str());
    }
}

// A fresh directory whose name starts with `prefix`. Tests run in parallel,
// so each has its own.
struct directory {
    explicit directory(const std::string& prefix) {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + "-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (!::mkdtemp(buffer.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
        path = buffer.data();
    }
    ~directory() { remove_tree(path); }
    directory(const directory&) = delete;
    directory& operator=(const directory&) = delete;

    std::string file(const std::string& name) const { return path + "/" + name; }
    // Writes the file (a read-only one too) and gives it the mode.
    void write(const std::string& name, const std::string& bytes, unsigned mode = 0644) const {
        std::string full = file(name);
        ::chmod(full.c_str(), 0644);
        write_file(full, bytes);
        ::chmod(full.c_str(), mode);
    }
    std::string read(const std::string& name) const { return read_file(file(name)); }
    bool exists(const std::string& name) const {
        struct stat st;
        return ::lstat(file(name).c_str(), &st) == 0;
    }
    // Names of the entries, sorted.
    std::vector<std::string> list() const { return entries(path); }

    std::string path;
};

// A fresh directory that is the current one while it lives; at its end the
// directory that was current before is current again, then it is removed.
struct current_directory : directory {
    explicit current_directory(const std::string& prefix) : directory(prefix) {
        std::error_code failed;
        saved_cwd = std::filesystem::current_path(failed).string();
        if (failed) throw std::runtime_error("getcwd failed: " + failed.message());
        if (::chdir(path.c_str()) != 0) throw std::runtime_error("cannot enter " + path);
    }
    ~current_directory() {
        if (::chdir(saved_cwd.c_str()) != 0) ADD_FAILURE() << "cannot go back to " << saved_cwd;
    }

    std::string saved_cwd;
};

}  // namespace scratch
