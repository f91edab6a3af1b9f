// Warm CD routes of [runtime] and the [wimble_timing] section.
#include <gtest/gtest.h>

#include "config/game/warm_routes.h"
#include "tests/config/runtime_test_util.h"

using kxtest::load_runtime;
using kxtest::runtime_failure;

namespace {

// Checks how warm CD routes and the [wimble_timing] section are read from runtime TOML, including
// limits, defaults and exact refusal messages. Accepted texts go through load_runtime and their
// fields are compared; refused ones go through runtime_failure, which yields the message. The
// routes helper repeats one entry n times under a [runtime] header, so asking for two entries also
// produces a duplicate.
std::string routes(int n, const std::string& entry)
{
    std::string t = "[runtime]\n";
    for (int i = 0; i < n; ++i)
        t += "[[runtime.warm_cd_routes]]\n" + entry + "\n";
    return t;
}

}  // namespace

TEST(WarmCdRoutes, ReadInOrderWithDefaults)
{
    // Mixes the single-table form with the array form. The single route comes first in the result,
    // followed by the array entries in file order.
    const auto o = load_runtime(R"([runtime.warm_cd_route]
arm_lba = 5
lbas = [6]
[[runtime.warm_cd_routes]]
arm_lba = 16
lbas = [100, 200]
[[runtime.warm_cd_routes]]
arm_lba = 16
lbas = [101]
instant_max_per_frame = 4096
[[runtime.warm_cd_routes]]
arm_lba = 2147483647
lbas = [2147483647]
instant_max_per_frame = 1
)");
    ASSERT_EQ(o.warm_cd_routes.size(), 4u);
    EXPECT_EQ(o.warm_cd_routes[0].arm_lba, 5u);
    EXPECT_EQ(o.warm_cd_routes[1].arm_lba, 16u);
    // Entries 1 and 2 share arm 16 but start with LBA 100 and 101. Both are kept, since a
    // duplicate means the same arm and the same first LBA.
    EXPECT_EQ(o.warm_cd_routes[1].lbas, (std::vector<uint32_t>{100, 200}));
    // The value used when the key is absent.
    EXPECT_EQ(o.warm_cd_routes[1].instant_max_per_frame, 32u);
    EXPECT_EQ(o.warm_cd_routes[2].instant_max_per_frame, 4096u);
    // 2147483647 is the highest value accepted; Refusals tries the next one up.
    EXPECT_EQ(o.warm_cd_routes[3].arm_lba, 2147483647u);

    // Exactly 64 entries, the upper limit. The comma left after the last number is valid in a TOML
    // array.
    std::string lbas64 = "arm_lba = 1\nlbas = [";
    for (int i = 0; i < 64; ++i)
        lbas64 += std::to_string(i) + ",";
    EXPECT_EQ(load_runtime(routes(1, lbas64 + "]")).warm_cd_routes[0].lbas.size(), 64u);
    // Sixteen routes, the most allowed. They share one arm, so the differing first LBAs keep them
    // from counting as duplicates.
    std::string sixteen = "[runtime]\n";
    for (int i = 0; i < 16; ++i)
        sixteen += "[[runtime.warm_cd_routes]]\narm_lba = 7\nlbas = [" + std::to_string(i) + "]\n";
    EXPECT_EQ(load_runtime(sixteen).warm_cd_routes.size(), 16u);
}

TEST(WarmCdRoutes, DeprecatedRouteWarnsBeforeItIsRead)
{
    // Capture has to start before the load, because the warning is printed while the file is read.
    testing::internal::CaptureStderr();
    // The value is out of range on purpose: the load fails, yet the warning must already have been
    // printed.
    EXPECT_EQ(runtime_failure("[runtime.warm_cd_route]\narm_lba = -1\nlbas = [1]\n"),
              "[runtime.warm_cd_route] arm_lba out of range: -1");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "kestrelix: warning: [runtime.warm_cd_route] is deprecated; use [[runtime.warm_cd_routes]]\n");
}

TEST(WarmCdRoutes, Refusals)
{
    // One entry above the limit of 64.
    std::string lbas65 = "arm_lba = 1\nlbas = [";
    for (int i = 0; i < 65; ++i)
        lbas65 += std::to_string(i) + ",";
    lbas65 += "]";
    // Seventeen different arms, so the refusal comes from the count and not from the duplicate
    // rule.
    std::string distinct17 = "[runtime]\n";
    for (int i = 0; i < 17; ++i)
        distinct17 += "[[runtime.warm_cd_routes]]\narm_lba = " + std::to_string(i) + "\nlbas = [1]\n";
    // Entry numbers in the messages count from 0 within the array and leave out the single-table
    // route, so a clash with that route is reported as entry 0. In that case substr(10) cuts off
    // the ten characters of "[runtime]\n", which would otherwise define the table again.
    struct Case {
        std::string toml;
        std::string message;
    } const cases[] = {
        {routes(1, "arm_lba = 16"), "[[runtime.warm_cd_routes]] entry 0 arm_lba and lbas are required"},
        {routes(1, "arm_lba = -1\nlbas = [1]"), "[[runtime.warm_cd_routes]] entry 0 arm_lba out of range: -1"},
        {routes(1, "arm_lba = 2147483648\nlbas = [1]"),
         "[[runtime.warm_cd_routes]] entry 0 arm_lba out of range: 2147483648"},
        {routes(1, lbas65), "[[runtime.warm_cd_routes]] entry 0 lbas must contain 1..64 entries"},
        {routes(1, "arm_lba = 1\nlbas = []"), "[[runtime.warm_cd_routes]] entry 0 lbas must contain 1..64 entries"},
        {routes(1, "arm_lba = 1\nlbas = [3, -3]"), "[[runtime.warm_cd_routes]] entry 0 LBA out of range: -3"},
        {routes(1, "arm_lba = 1\nlbas = ['3']"), "<toml type>"},
        {routes(1, "arm_lba = 1\nlbas = [3]\ninstant_max_per_frame = 0"),
         "[[runtime.warm_cd_routes]] entry 0 instant_max_per_frame out of range (1..4096): 0"},
        {routes(2, "arm_lba = 16\nlbas = [100, 5]"),
         "[[runtime.warm_cd_routes]] entry 1 duplicates route arm 16 / first LBA 100"},
        {"[runtime.warm_cd_route]\narm_lba = 16\nlbas = [100]\n" + routes(1, "arm_lba = 16\nlbas = [100]").substr(10),
         "[[runtime.warm_cd_routes]] entry 0 duplicates route arm 16 / first LBA 100"},
        {distinct17, "[[runtime.warm_cd_routes]] must contain 1..16 routes"},
        {"[runtime]\nwarm_cd_routes = []\n", "[[runtime.warm_cd_routes]] must contain 1..16 routes"},
        {"[runtime]\nwarm_cd_routes = 3\n", "[[runtime.warm_cd_routes]] must contain 1..16 routes"},
        {"[runtime]\nwarm_cd_routes = [3]\n", "[[runtime.warm_cd_routes]] entries must be tables"},
    };
    for (const Case& c : cases) {
        // Names the failing text, as all cases share one assertion.
        SCOPED_TRACE(c.toml);
        EXPECT_EQ(runtime_failure(c.toml), c.message);
    }
}

TEST(WimbleTiming, ModeAndOffsets)
{
    // A header without keys still marks the section as present, with mode "stock" and zero
    // offsets.
    const auto empty = load_runtime("[wimble_timing]\n");
    EXPECT_TRUE(empty.has_wimble_timing);
    EXPECT_EQ(empty.wimble_timing_mode, "stock");
    EXPECT_EQ(empty.wimble_extra_early, 0u);

    // The mode is lowered to "medium", and 60 is the inclusive upper bound; 61 is refused below.
    const auto o = load_runtime("[wimble_timing]\nmode = 'Medium'\nextra_early = 60\nextra_late = 0\n");
    EXPECT_EQ(o.wimble_timing_mode, "medium");
    EXPECT_EQ(o.wimble_extra_early, 60u);
    EXPECT_EQ(o.wimble_extra_late, 0u);

    EXPECT_EQ(runtime_failure("[wimble_timing]\nextra_early = 61\n"),
              "[wimble_timing] extra_early out of range (0..60): 61");
    EXPECT_EQ(runtime_failure("[wimble_timing]\nextra_late = -1\n"),
              "[wimble_timing] extra_late out of range (0..60): -1");
    EXPECT_EQ(runtime_failure("[wimble_timing]\nmode = 1\n"), "<toml type>");
}
