// The console of a unit test that ends in a fatal stop. In an ordinary test the
// console's text goes to its output sink, which the test reads; in a death test
// the child's console must reach EXPECT_EXIT, which watches standard error.
#pragma once

#include <fcntl.h>
#include <unistd.h>

// Sends the console's text to standard error, and gives the key read at the
// end of the stop the end of input.
inline void console_to_stderr() {
    ::dup2(2, 1);
    int null_fd = ::open("/dev/null", O_RDONLY);
    ::dup2(null_fd, 0);
}
