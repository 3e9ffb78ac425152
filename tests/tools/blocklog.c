/* A disk that keeps a log of its writes: a FUSE file system that shows one
 * file, "disk", whose bytes are those of a backing image, and that appends
 * every write to a log ('W', offset, length, the bytes) and every flush ('F')
 * in the order they arrive. A loop device on "disk" then hands it exactly
 * what the kernel sends a disk, and the log can make the disk as it would be
 * after a power cut at any flush, or between two.
 *
 *   blocklog IMAGE LOG MOUNTPOINT     (runs in the foreground, one thread)
 */
#define FUSE_USE_VERSION 31
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int image = -1;
static FILE* log_file = NULL;

static int is_disk(const char* path) {
    return strcmp(path, "/disk") == 0;
}

static int get_attributes(const char* path, struct stat* st, struct fuse_file_info* fi) {
    (void)fi;
    memset(st, 0, sizeof *st);
    if (strcmp(path, "/") == 0) {
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        return 0;
    }
    if (!is_disk(path)) return -ENOENT;
    struct stat backing;
    if (fstat(image, &backing) != 0) return -errno;
    st->st_mode = S_IFREG | 0600;
    st->st_nlink = 1;
    st->st_size = backing.st_size;
    return 0;
}

static int read_directory(const char* path, void* buffer, fuse_fill_dir_t fill, off_t offset,
                          struct fuse_file_info* fi, enum fuse_readdir_flags flags) {
    (void)offset;
    (void)fi;
    (void)flags;
    if (strcmp(path, "/") != 0) return -ENOENT;
    fill(buffer, ".", NULL, 0, 0);
    fill(buffer, "..", NULL, 0, 0);
    fill(buffer, "disk", NULL, 0, 0);
    return 0;
}

static int open_file(const char* path, struct fuse_file_info* fi) {
    if (!is_disk(path)) return -ENOENT;
    fi->direct_io = 1; /* every write comes here, none waits in a cache */
    return 0;
}

static int read_file(const char* path, char* buffer, size_t size, off_t offset,
                     struct fuse_file_info* fi) {
    (void)path;
    (void)fi;
    ssize_t n = pread(image, buffer, size, offset);
    return n < 0 ? -errno : (int)n;
}

static int write_file(const char* path, const char* buffer, size_t size, off_t offset,
                      struct fuse_file_info* fi) {
    (void)path;
    (void)fi;
    ssize_t n = pwrite(image, buffer, size, offset);
    if (n < 0) return -errno;
    uint64_t head[2] = {(uint64_t)offset, (uint64_t)n};
    fputc('W', log_file);
    fwrite(head, sizeof head, 1, log_file);
    fwrite(buffer, 1, (size_t)n, log_file);
    return (int)n;
}

static int sync_file(const char* path, int datasync, struct fuse_file_info* fi) {
    (void)path;
    (void)datasync;
    (void)fi;
    fputc('F', log_file);
    fflush(log_file);
    return 0;
}

static const struct fuse_operations operations = {
    .getattr = get_attributes,
    .readdir = read_directory,
    .open = open_file,
    .read = read_file,
    .write = write_file,
    .fsync = sync_file,
};

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: blocklog IMAGE LOG MOUNTPOINT\n");
        return 2;
    }
    image = open(argv[1], O_RDWR);
    log_file = fopen(argv[2], "wb");
    if (image < 0 || !log_file) {
        perror("blocklog");
        return 1;
    }
    char* fuse_argv[] = {argv[0], "-f", "-s", "-o", "allow_other", argv[3], NULL};
    int result = fuse_main(6, fuse_argv, &operations, NULL);
    fflush(log_file);
    return result;
}
