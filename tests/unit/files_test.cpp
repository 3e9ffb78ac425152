// The file handles of the platform layer: what the question whether another
// program holds a file open for writing costs the one who asks.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "scratch.h"

namespace {

// The question takes a read lease and gives it back. A writer that opens the
// file in that moment breaks the lease, and the kernel signals the asker: the
// asker must live on. The window is short, so the asker asks many times while
// a writer opens the file over and over; before the signal was ignored, the
// asker died within a few thousand opens.
TEST(OpenForWritingElsewhere, AWriterOpeningMeanwhileDoesNotEndTheAsker) {
    scratch::directory dir("files");
    std::string name = dir.file("news.txt");
    dir.write("news.txt", "Path: a\n");

    pid_t asker = ::fork();
    ASSERT_GE(asker, 0);
    if (asker == 0) {
        int error = 0;
        int handle = platform::open_for_reading(name, error);
        if (handle < 0) ::_exit(3);
        for (int i = 0; i < 200000; ++i) platform::open_for_writing_elsewhere(handle, error);
        ::_exit(0);
    }
    int status = 0;
    bool ended = false;
    for (int i = 0; i < 50000 && !ended; ++i) {
        int writer = ::open(name.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) ::close(writer);
        ended = ::waitpid(asker, &status, WNOHANG) == asker;
    }
    if (!ended) {
        ASSERT_EQ(::waitpid(asker, &status, 0), asker);
    }
    EXPECT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
