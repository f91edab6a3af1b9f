// Golden VRAM images: the scenes of golden_scenes.cpp draw into VRAM and the
// result is compared with a PNG under tests/gpu/golden/.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/golden_scenes.h"
#include "gpu/gpu_test_util.h"

using namespace gputest;

namespace {

class GoldenVram : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(GoldenVram, MatchesImage)
{
    fresh_gpu();
    GetParam().draw();
    expect_golden(GetParam().name, 0, 0, 64, 64);
}

INSTANTIATE_TEST_SUITE_P(Streams, GoldenVram, ::testing::ValuesIn(kGoldenCases, kGoldenCases + kGoldenCaseCount),
                         [](const ::testing::TestParamInfo<GoldenCase>& info) { return std::string(info.param.name); });

}  // namespace
