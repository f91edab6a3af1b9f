// The tests' own X server is ended even when it does not end on SIGTERM:
// a test process never waits on it for ever at exit.
#include "display_env.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

TEST(DisplayEnv, AServerThatIgnoresSigtermIsKilledAfterTheGracePeriod) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        ::signal(SIGTERM, SIG_IGN);
        const char c = 1;
        if (::write(ready[1], &c, 1) != 1) _exit(1);
        for (;;) pause();
    }
    ASSERT_GT(pid, 0);
    ::close(ready[1]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    testing::internal::CaptureStderr();
    gltest::stop_xvfb_server(pid, "", std::chrono::milliseconds(200));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("did not end on SIGTERM; killed"), std::string::npos) << err;
    // It was waited for: no such child is left.
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
}

}  // namespace
