// The post-load probe: off unless PSX_POST_LOAD_PROBE starts with '1'; when
// armed, its status lines, stall reports and the closing line.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>

#include "gpu/ports/gpu.h"
#include "state/slots/post_load_probe.h"

namespace {

int count(const std::string& text, const std::string& pattern) {
    const std::regex re(pattern);
    return int(std::distance(std::sregex_iterator(text.begin(), text.end(), re), std::sregex_iterator()));
}

void arm(const char* value) {
    if (value)
        setenv("PSX_POST_LOAD_PROBE", value, 1);
    else
        unsetenv("PSX_POST_LOAD_PROBE");
    post_load_probe_reread_env();
    post_load_probe_arm();
}

}  // namespace

TEST(PostLoadProbe, SamplesThreeHundredFramesAfterALoad) {
    gpu_init();
    gpu_reset(1);
    for (const char* off : {static_cast<const char*>(nullptr), "0", "yes"}) {
        testing::internal::CaptureStderr();
        arm(off);
        for (int i = 0; i < 5; ++i) post_load_probe();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << (off ? off : "unset");
    }
    // A guest that draws every frame: lines 1..32, every 15th, then DONE.
    testing::internal::CaptureStderr();
    arm("1");
    for (int i = 0; i < 300; ++i) {
        gpu_gp0_write(0xE1000000u, 0, 0);
        post_load_probe();
    }
    post_load_probe();   // off again
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count(out, "post_load_probe #\\d+:"), 32 + 18) << out.substr(0, 400);   // then 45..300 in steps of 15
    EXPECT_EQ(count(out, "post_load_probe DONE: n=300 "), 1);
    EXPECT_EQ(count(out, "STALL"), 0);
    EXPECT_FALSE(post_load_probe_active());

    // Three stalled frames, then one that draws: a line for each, then the
    // end of the stall with its histograms.
    testing::internal::CaptureStderr();
    arm("1");
    for (int i = 0; i < 40; ++i) {
        if (i < 34 || i > 36) gpu_gp0_write(0xE1000000u, 0, 0);
        post_load_probe();
    }
    out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count(out, "post_load_probe #3[5-7]:"), 3);
    EXPECT_EQ(count(out, "post_load_probe STALL_END at #38 after 3 vblanks"), 1);
    unsetenv("PSX_POST_LOAD_PROBE");
    post_load_probe_reread_env();
    post_load_probe_arm();
}
