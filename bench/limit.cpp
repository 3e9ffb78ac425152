// The physical limit of a conversion run: in one process, per news file exactly the opens,
// copies, truncations, renames and syncs that a run of `rnbatch -nc` makes, with no processing of
// the bytes at all, copying with reads and writes of 64 KiB.
//
//   limit [run]    on every news file of the current directory, in the order of the run:
//                    1. create an empty temp.fil; give each file a second name, the one
//                       under which the run keeps its original (NAME.rnbatch-original)
//                    2. copy each file to a new file beside it, rename that over the file
//                       (FLIP.EXE -mb, which need not sync a file whose original is kept)
//                    3. create crapfile.nbx and cutlines.nbx; per file: copy it to temp.fil
//                       (emptied first), then copy temp.fil back over the emptied file
//                    4. copy and rename each file again (FLIP.EXE -ub)
//                    5. start the writeback of every file and of the two logs, sync each, sync
//                       the directory, remove the second names, remove temp.fil
//   limit flip     a copy of each file to a new file, synced and renamed over it: the cost of a
//                  safe rewrite of each file, to set FLIP.EXE -mb (run alone, so syncing) against
//   limit passes   step 3 alone: rnbatch's own share of the run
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

// FLIP.EXE's safe rewrite: a private new file beside the old one, renamed over it; synced
// first unless the original is kept.
void rewrite_all(const std::vector<std::string>& names, bool synced) {
    for (const std::string& name : names) {
        std::string new_name = name + ".limit";
        int in = open_or_die(name, O_RDONLY);
        int out = open_or_die(new_name, O_WRONLY | O_CREAT | O_EXCL, 0600);
        copy(in, out, name);
        if (synced) sync_or_die(out, new_name);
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
        int out = open_or_die(name, O_WRONLY | O_TRUNC);
        copy(work, out, name);
        close_or_die(out, name);
        close_or_die(work, "temp.fil");
    }
}

const char* const kept_suffix = ".rnbatch-original";

void keep_all(const std::vector<std::string>& names) {
    for (const std::string& name : names)
        if (link(name.c_str(), (name + kept_suffix).c_str()) != 0) die(name);
}

void sync_directory() {
    int dir = open_or_die(".", O_RDONLY | O_DIRECTORY);
    if (fsync(dir) != 0) die(".");
    close_or_die(dir, ".");
}

// The files are final: written back through a window of 256 open files, the writeback of each
// started well ahead of its sync (as the run does), the directory synced, the originals let go.
void let_go(std::vector<std::string> names) {
    constexpr std::size_t window = 256;
    std::size_t news = names.size();
    names.push_back("crapfile.nbx");
    names.push_back("cutlines.nbx");
    std::vector<int> handles(names.size(), -1);
    for (std::size_t next = 0, done = 0; done < names.size();) {
        if (next < names.size() && next - done < window) {
            handles[next] = open_or_die(names[next], O_RDONLY);
            sync_file_range(handles[next], 0, 0, SYNC_FILE_RANGE_WRITE);
            ++next;
            continue;
        }
        sync_or_die(handles[done], names[done]);
        close_or_die(handles[done], names[done]);
        ++done;
    }
    sync_directory();
    for (std::size_t i = 0; i < news; ++i)
        if (unlink((names[i] + kept_suffix).c_str()) != 0) die(names[i]);
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "run";
    if (argc > 2 || (mode != "run" && mode != "flip" && mode != "passes")) {
        std::fprintf(stderr, "usage: limit [run|flip|passes]\n");
        return 2;
    }
    std::vector<std::string> names = news_files();
    if (mode == "flip") {
        rewrite_all(names, true);
        return 0;
    }
    if (mode == "passes") {
        create_empty("temp.fil");
        create_empty("crapfile.nbx");
        create_empty("cutlines.nbx");
        convert_all(names);
        if (unlink("temp.fil") != 0) die("temp.fil");
        return 0;
    }
    create_empty("temp.fil");
    keep_all(names);
    rewrite_all(names, false);
    create_empty("crapfile.nbx");
    create_empty("cutlines.nbx");
    convert_all(names);
    rewrite_all(names, false);
    let_go(names);
    if (unlink("temp.fil") != 0) die("temp.fil");
    return 0;
}
