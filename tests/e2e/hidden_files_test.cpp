// Hidden files (names that begin with a dot) beside the news: no wildcard of
// either program takes them, so neither program even opens one; a mask that
// begins with a dot does take them.
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/harness.h"
#include "e2e/samples.h"

namespace {

struct stat status(const std::string& path) {
    struct stat st = {};
    ::lstat(path.c_str(), &st);
    return st;
}

// The names of the directory's entries that were opened, read, changed,
// moved or removed since the watch began (the directory's own reads, which
// name no entry, aside).
struct directory_watch {
    int fd = -1;
    explicit directory_watch(const std::string& path) {
        fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd < 0 || ::inotify_add_watch(fd, path.c_str(), IN_ALL_EVENTS) < 0)
            ADD_FAILURE() << "no inotify watch: " << std::strerror(errno);
    }
    ~directory_watch() { ::close(fd); }
    std::vector<std::string> touched() {
        std::vector<std::string> names;
        alignas(inotify_event) char buffer[65536];
        long n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
            for (char* p = buffer; p < buffer + n;) {
                auto* e = reinterpret_cast<inotify_event*>(p);
                if (e->len > 0) names.emplace_back(e->name);
                p += sizeof(inotify_event) + e->len;
            }
        }
        return names;
    }
};

const std::string netrc = "machine news.example login me password s3cret\n";
const std::string newsrc = "local.test: 1-2\n";

TEST(HiddenFiles, NeitherProgramOpensOneForAWildcard) {
    e2e::temp_dir dir;
    dir.write("news.txt", e2e::worked_example);
    dir.write(".netrc", netrc, 0600);
    dir.write(".newsrc", newsrc);
    dir.write(".saved.txt", e2e::worked_example);  // news, but hidden
    const char* hidden[] = {".netrc", ".newsrc", ".saved.txt"};
    std::map<std::string, struct stat> before;
    for (const char* name : hidden) before[name] = status(dir.file(name));

    directory_watch watch(dir.path);
    e2e::result r = e2e::run_without_terminal(e2e::rnbatch({"-nc"}), e2e::in(dir));
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    for (const char* mask : {"*", "*.*", "?newsrc", "*.txt"})
        for (const char* way : {"-mb", "-ub"}) {
            e2e::result f = e2e::run_without_terminal(e2e::command(e2e::flip_binary(), {way, mask}),
                                                      e2e::in(dir));
            EXPECT_EQ(f.exit_code, 0) << mask << ": " << f.err;
        }
    std::vector<std::string> touched = watch.touched();
    // The watch saw the run: the news file was opened and replaced.
    EXPECT_NE(std::find(touched.begin(), touched.end(), "news.txt"), touched.end());
    for (const std::string& name : touched) EXPECT_NE(name[0], '.') << name;

    EXPECT_EQ(dir.read("news.txt"), e2e::worked_batch);
    EXPECT_EQ(dir.read(".netrc"), netrc);
    EXPECT_EQ(dir.read(".newsrc"), newsrc);
    EXPECT_EQ(dir.read(".saved.txt"), e2e::worked_example);
    for (const char* name : hidden) {
        struct stat st = status(dir.file(name));
        EXPECT_EQ(st.st_ino, before[name].st_ino) << name;
        EXPECT_EQ(st.st_mtim.tv_sec, before[name].st_mtim.tv_sec) << name;
        EXPECT_EQ(st.st_mtim.tv_nsec, before[name].st_mtim.tv_nsec) << name;
    }
    EXPECT_EQ(dir.read("crapfile.nbx").find("s3cret"), std::string::npos);
}

TEST(HiddenFiles, AMaskThatBeginsWithADotTakesThem) {
    e2e::temp_dir dir;
    dir.write(".newsrc", newsrc);
    dir.write(".saved.txt", e2e::worked_example);
    dir.write("news.txt", e2e::worked_example);
    e2e::result f =
        e2e::run_without_terminal(e2e::command(e2e::flip_binary(), {"-mb", ".n*"}), e2e::in(dir));
    EXPECT_EQ(f.exit_code, 0) << f.err;
    EXPECT_EQ(dir.read(".newsrc"), "local.test: 1-2\r\n");
    e2e::result r = e2e::run_without_terminal(e2e::rnbatch({"-nc", "-s.*.txt"}), e2e::in(dir));
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(dir.read(".saved.txt"), e2e::worked_batch) << r.out;
    EXPECT_EQ(dir.read("news.txt"), e2e::worked_example);
}

}  // namespace
