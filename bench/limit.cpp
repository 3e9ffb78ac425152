// The physical limit of a conversion run: in one process, per news file exactly the opens,
// copies, truncations, renames and syncs that a run of `rnbatch -nc` makes, with no processing of
// the bytes at all, copying with reads and writes of 64 KiB.
//
//   limit [run]    on every news file of the current directory, in the order of the run:
//                    1. copy to a new file beside it, sync that, rename it over the file
//                       (FLIP.EXE -mb)
//                    2. create crapfile.nbx, cutlines.nbx and an empty temp.fil, sync the
//                       directory; per file: copy it to temp.fil (emptied first) and sync
//                       temp.fil, then copy temp.fil back over the file (emptied) and sync it
//                    3. remove temp.fil; copy, sync and rename each file again (FLIP.EXE -ub)
//   limit flip     step 1 alone: the cost of a safe rewrite of each file, to set FLIP.EXE against
//   limit passes   step 2 alone: the part of the run that is rnbatch's own
//
// The run also syncs a log that got lines of a file before that file is emptied; the limit
// writes no lines to the logs, so it has none to sync.
//
// News files are the regular files of the directory but the run's own, in name order.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t block = 64 * 1024;
alignas(4096) char buffer[block];

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "limit: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(1);
}

bool own_file(const std::string& name) {
    return name == "crapfile.nbx" || name == "cutlines.nbx" || name == "temp.fil" ||
           name == "newgroup.nbx";
}

std::vector<std::string> news_files() {
    std::vector<std::string> names;
    DIR* dir = opendir(".");
    if (!dir) die(".");
    while (dirent* d = readdir(dir)) {
        std::string name = d->d_name;
        struct stat st;
        if (name == "." || name == ".." || own_file(name)) continue;
        if (fstatat(dirfd(dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

int open_or_die(const std::string& name, int flags, mode_t mode = 0) {
    int fd = open(name.c_str(), flags | O_CLOEXEC, mode);
    if (fd < 0) die(name);
    return fd;
}

void close_or_die(int fd, const std::string& name) {
    if (close(fd) != 0) die(name);
}

void sync_or_die(int fd, const std::string& name) {
    if (fdatasync(fd) != 0) die(name);
}

void copy(int in, int out, const std::string& name) {
    for (;;) {
        ssize_t n = read(in, buffer, block);
        if (n < 0) die(name);
        if (n == 0) return;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(out, buffer + done, size_t(n - done));
            if (w < 0) die(name);
            done += w;
        }
    }
}

// FLIP.EXE's safe rewrite: a private new file beside the old one, renamed over it.
void rewrite_all(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        std::string new_name = name + ".limit";
        int in = open_or_die(name, O_RDONLY);
        int out = open_or_die(new_name, O_WRONLY | O_CREAT | O_EXCL, 0600);
        copy(in, out, name);
        sync_or_die(out, new_name);
        close_or_die(out, new_name);
        close_or_die(in, name);
        if (rename(new_name.c_str(), name.c_str()) != 0) die(name);
    }
}

void create_empty(const std::string& name) {
    close_or_die(open_or_die(name, O_WRONLY | O_CREAT | O_TRUNC, 0666), name);
}

// The first pass copies the file to the work file, the second copies it back over the file.
void convert_all(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        int in = open_or_die(name, O_RDONLY);
        int work = open_or_die("temp.fil", O_WRONLY | O_CREAT | O_TRUNC, 0666);
        copy(in, work, name);
        close_or_die(in, name);
        close_or_die(work, "temp.fil");
        work = open_or_die("temp.fil", O_RDONLY);
        sync_or_die(work, "temp.fil");
        int out = open_or_die(name, O_WRONLY | O_TRUNC);
        copy(work, out, name);
        sync_or_die(out, name);
        close_or_die(out, name);
        close_or_die(work, "temp.fil");
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "run";
    if (argc > 2 || (mode != "run" && mode != "flip" && mode != "passes")) {
        std::fprintf(stderr, "usage: limit [run|flip|passes]\n");
        return 2;
    }
    std::vector<std::string> names = news_files();
    if (mode != "passes") rewrite_all(names);
    if (mode == "flip") return 0;
    create_empty("crapfile.nbx");
    create_empty("cutlines.nbx");
    create_empty("temp.fil");
    int dir = open_or_die(".", O_RDONLY | O_DIRECTORY);
    if (fsync(dir) != 0) die(".");
    close_or_die(dir, ".");
    convert_all(names);
    if (unlink("temp.fil") != 0) die("temp.fil");
    if (mode == "run") rewrite_all(names);
    return 0;
}
