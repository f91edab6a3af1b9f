// Some launcher routines write beside the running program (rom.cfg,
// disc.cfg, bios.cfg). A test of them runs in its own copy of the test
// program inside a temporary folder, so tests running side by side never
// read each other's files and the build folder stays clean.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/test_util.h"

namespace kxtest {

// True inside the copy.
inline bool in_private_copy() {
    const char* v = std::getenv("KX_TEST_PRIVATE_COPY");
    return v != nullptr && *v != 0;
}

// Runs the current test again in a copy of this program and reports its
// outcome as this test's.
inline void run_test_in_private_copy() {
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = 0;
    TempDir dir;
    const std::filesystem::path copy = dir / std::filesystem::path(self).filename().string();
    std::filesystem::copy_file(self, copy);
    const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    // A suite run in shards hands its processes GoogleTest's shard variables:
    // the copy runs its one test whatever shard this process is.
    const RunResult r = run_command({copy.string(), filter}, true,
                                    {"KX_TEST_PRIVATE_COPY=1", "GTEST_TOTAL_SHARDS=1", "GTEST_SHARD_INDEX=0"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test."), std::string::npos) << r.out;
}

}  // namespace kxtest

// The first statement of such a test: outside the copy the test runs the
// copy and ends.
#define KX_RUN_IN_PRIVATE_COPY()                 \
    if (!kxtest::in_private_copy()) {            \
        kxtest::run_test_in_private_copy();      \
        return;                                  \
    }
