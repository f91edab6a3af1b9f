// Some launcher routines write beside the running program (rom.cfg,
// disc.cfg, bios.cfg). A test of them runs in its own copy of the test
// program inside a temporary folder, so tests running side by side never
// read each other's files and the build folder stays clean.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/own_process.h"
#include "common/test_util.h"

namespace kxtest {

// True inside the copy.
inline bool in_private_copy() { return in_test_child(); }

// Runs the current test again in a copy of this program and reports its
// outcome as this test's.
inline void run_test_in_private_copy() {
    const std::string self = self_executable();
    ASSERT_FALSE(self.empty());
    TempDir dir;
    const std::filesystem::path copy = dir / std::filesystem::path(self).filename().string();
    std::filesystem::copy_file(self, copy);
    run_current_test_in_child(copy.string());
}

}  // namespace kxtest

// The first statement of such a test: outside the copy the test runs the
// copy and ends.
#define KX_RUN_IN_PRIVATE_COPY()                 \
    if (!kxtest::in_private_copy()) {            \
        kxtest::run_test_in_private_copy();      \
        return;                                  \
    }
