// [video] fov_scale from settings.toml.
#include <gtest/gtest.h>

#include <sstream>

#include "config/shared/toml_parse.h"
#include "gte/fov_settings.h"

namespace {

struct FovCase {
    const char* toml;
    double value;
    const char* reason;  // null: no message
};

class FovScaleLoad : public testing::TestWithParam<FovCase> {};

}  // namespace

TEST_P(FovScaleLoad, Reads)
{
    const FovCase& c = GetParam();
    std::istringstream in(c.toml);
    const toml::value doc = toml::parse(in, "settings.toml");
    // Capturing starts after the parse, so err holds only what the loader printed.
    testing::internal::CaptureStderr();
    const double v = video_fov_scale_load(doc);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_DOUBLE_EQ(v, c.value);
    if (c.reason)
        EXPECT_EQ(err, std::string("kestrelix: [video] fov_scale ignored (") + c.reason + "); using 1.0 (faithful)\n");
    else
        EXPECT_EQ(err, "");
}

// The rows sit on both sides of the limits: 8 passes and 8.001 is refused, 0.01 passes and 0 is
// refused. nan compares false with everything, so a check written as "reject if below or above"
// would let it through.
INSTANTIATE_TEST_SUITE_P(
    Values, FovScaleLoad,
    testing::Values(FovCase{"", 1.0, nullptr}, FovCase{"[audio]\nvolume = 3\n", 1.0, nullptr},
                    FovCase{"[video]\nwidth = 2\n", 1.0, nullptr}, FovCase{"[video]\nfov_scale = 1.25\n", 1.25, nullptr},
                    FovCase{"[video]\nfov_scale = 2\n", 2.0, nullptr}, FovCase{"[video]\nfov_scale = 8\n", 8.0, nullptr},
                    FovCase{"[video]\nfov_scale = 0.01\n", 0.01, nullptr},
                    FovCase{"[video]\nfov_scale = \"wide\"\n", 1.0, "must be a number"},
                    FovCase{"[video]\nfov_scale = true\n", 1.0, "must be a number"},
                    FovCase{"[video]\nfov_scale = 0\n", 1.0, "must be > 0 and <= 8"},
                    FovCase{"[video]\nfov_scale = -1.5\n", 1.0, "must be > 0 and <= 8"},
                    FovCase{"[video]\nfov_scale = 8.001\n", 1.0, "must be > 0 and <= 8"},
                    FovCase{"[video]\nfov_scale = nan\n", 1.0, "must be > 0 and <= 8"},
                    FovCase{"[video]\nfov_scale = inf\n", 1.0, "must be > 0 and <= 8"},
                    FovCase{"video = 3\n", 1.0, "[video] is not a table"}));
