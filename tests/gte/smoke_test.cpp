/*
 * Runs one command on a zeroed state and expects FLAG 0.
 */
#include <gtest/gtest.h>
#include "gte/gte.h"
TEST(Smoke, Builds) { CpuState cpu{}; gte_command(&cpu, 0x28); EXPECT_EQ(gte_cfc2(&cpu, 31), 0u); }
