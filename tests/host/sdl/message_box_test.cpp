// Message boxes die with the program: SDL shows one from a child process it
// forks and waits for, and that child must not stay on screen (holding its
// X connection) when the program is killed meanwhile.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/sdl/message_box.h"

namespace {

// A "program" (a child of this test) forks, inside with_children_bound, a
// "box" child that would wait for ever; the box hands its pid up once it
// runs (the fork handlers have run by then), and the program is then
// killed. This test adopts the orphan (child subreaper) and waits for it:
// it must end, killed by the signal its parent's death sent.
TEST(MessageBox, ChildrenForkedWhileABoxIsShownDieWithTheProgram) {
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    int pids[2];
    ASSERT_EQ(::pipe(pids), 0);
    const pid_t program = ::fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
        ::close(pids[0]);
        with_children_bound([&] {
            const pid_t box = ::fork();
            if (box == 0) {
                const pid_t self = ::getpid();
                if (::write(pids[1], &self, sizeof self) != sizeof self) _exit(2);
                for (;;) ::pause();
            }
            for (;;) ::pause();  // as SDL waits for the box
            return 0;
        });
        _exit(3);
    }
    ::close(pids[1]);
    pid_t box = 0;
    ASSERT_EQ(::read(pids[0], &box, sizeof box), ssize_t(sizeof box));
    ::close(pids[0]);
    ASSERT_EQ(::kill(program, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(program, &status, 0), program);
    // The box is this test's child now; it ends with its program.
    ASSERT_EQ(::waitpid(box, &status, 0), box);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// Outside a box, children keep their usual lives.
TEST(MessageBox, OtherChildrenAreNotBound) {
    with_children_bound([] { return 0; });
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int signal = -1;
        ::prctl(PR_GET_PDEATHSIG, &signal);
        _exit(signal == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
