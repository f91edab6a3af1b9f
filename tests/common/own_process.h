// Tests that change process-wide state no fixture can put back (every
// command of a table run with extreme values, say) run themselves again,
// alone, in a child process: the suites' processes run many tests each.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/test_util.h"

namespace kxtest {

// True inside such a child.
inline bool in_test_child() {
    const char* v = std::getenv("KX_TEST_CHILD");
    return v != nullptr && *v != 0;
}

// This test program's own path.
inline std::string self_executable() {
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return {};
    self[n] = 0;
    return self;
}

// Runs the current test again, alone, in `exe` (a copy of this program, or
// the program itself) with `extra_env` added, and reports its outcome as
// this test's. A suite run in shards hands its processes GoogleTest's shard
// variables: the child runs its one test whatever shard this process is.
inline void run_current_test_in_child(const std::string& exe, std::vector<std::string> extra_env = {}) {
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    ASSERT_FALSE(exe.empty());
    const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    extra_env.insert(extra_env.end(), {"KX_TEST_CHILD=1", "GTEST_TOTAL_SHARDS=1", "GTEST_SHARD_INDEX=0"});
    const RunResult r = run_command({exe, filter}, true, extra_env);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test."), std::string::npos) << r.out;
}

}  // namespace kxtest

// The first statement of such a test: outside the child the test runs the
// child and ends.
#define KX_RUN_IN_OWN_PROCESS()                                             \
    if (!kxtest::in_test_child()) {                                         \
        kxtest::run_current_test_in_child(kxtest::self_executable());       \
        return;                                                             \
    }
