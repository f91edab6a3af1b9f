// The [video] section: word tables, resolution codes, number keys and the
// "W:H" aspect-ratio parser shared with settings.toml.
#include <gtest/gtest.h>

#include <cmath>

#include "config/runtime/runtime_options.h"
#include "tests/config/runtime_test_util.h"

using kxtest::load_runtime;
using kxtest::runtime_failure;

namespace {

// Loads small TOML texts and compares the resulting GameRuntimeOptions fields, or the text of the
// refusal, with fixed expectations. video() puts the section header in front of a body and returns
// the loaded record; video_failure() runs the same text and returns the exception's message, a
// short tag for the TOML library's own errors, or "<ok>" when nothing was thrown. Every load
// starts from a fresh record, so no case depends on an earlier one. The last two tests bypass the
// loader and call the aspect-ratio and number readers directly.
GameRuntimeOptions video(const std::string& body) { return load_runtime("[video]\n" + body + "\n"); }

std::string video_failure(const std::string& body) { return runtime_failure("[video]\n" + body + "\n"); }

}  // namespace

TEST(RuntimeVideo, DefaultsWithoutTheSection)
{
    const auto o = load_runtime("");
    EXPECT_EQ(o.renderer, 1);
    // Held in thousandths, so 1000 stands for a factor of 1.0. The next field belongs to a
    // separate key that takes whole numbers from 1 to 32.
    EXPECT_EQ(o.supersample, 1000);
    EXPECT_EQ(o.supersampling, 1u);
    EXPECT_EQ(o.resolution_reference_lines, 240u);
    EXPECT_EQ(o.dynamic_resolution_min, 720);
    // Compared by name, so the marker's number can change without touching this test.
    EXPECT_EQ(o.internal_resolution, kResolutionNotSet);
    EXPECT_EQ(o.vsync, 1);
    EXPECT_EQ(o.aspect_ratio_w, 4);
    EXPECT_EQ(o.aspect_ratio_h, 3);
    EXPECT_EQ(o.dithering, 1);
    EXPECT_EQ(o.anisotropic_filtering, 1);
    EXPECT_EQ(o.fmv_skip_no_xa_hold, 4);
    EXPECT_DOUBLE_EQ(o.pgxp_depth_threshold, 4096.0);
    EXPECT_DOUBLE_EQ(o.pgxp_tolerance, 0.5);
    EXPECT_DOUBLE_EQ(o.scanline_strength, 0.5);
    EXPECT_TRUE(o.antialiasing);
    EXPECT_TRUE(o.accurate_blending);
    EXPECT_TRUE(o.low_latency_input);
    EXPECT_TRUE(o.offer_render_pipeline);
    EXPECT_TRUE(o.offer_frame_interpolation);
    EXPECT_TRUE(o.offer_skip_fmv);
    EXPECT_TRUE(o.pgxp_position_fallback);
    EXPECT_TRUE(o.post_shader.empty());
}

TEST(RuntimeVideo, ResolutionCodes)
{
    // One integer carries several kinds of setting: a count of lines as itself, "Nx" as -100 - N
    // ('2x' gives -102, '32x' gives -132), native as 1, display as -1 and auto as -2. Words match
    // in any case here, unlike the word tables below, and '0720' is read as decimal 720 despite
    // its leading zero.
    struct Case {
        const char* value;
        int32_t code;
    } const cases[] = {
        {"'4K'", 2160}, {"'2x'", -102}, {"'32x'", -132}, {"'1x'", -101}, {"'Native'", 1}, {"'display'", -1},
        {"'auto'", -2}, {"'8640'", 8640}, {"'0720'", 720}, {"'5k'", 2880}, {"'1440P'", 1440}, {"2", 2},
        {"8640", 8640},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // The value is pasted in as written, so the quotes inside the case text decide whether the
        // loader sees a TOML string or an integer; '8640' and 8640 must both work.
        EXPECT_EQ(video(std::string("internal_resolution = ") + c.value).internal_resolution, c.code);
    }
    // Uses the same codes as internal_resolution but has no 'auto', which is refused further down.
    EXPECT_EQ(video("dynamic_resolution_min = 'display'").dynamic_resolution_min, -1);
    EXPECT_EQ(video("dynamic_resolution_min = 960").dynamic_resolution_min, 960);

    const char* ir =
        "[video] internal_resolution must be 1x..32x, native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, auto, or "
        "a number of lines";
    // 1 and 8641 sit just outside the accepted line counts. The number 1 is refused even though
    // 'native' yields that same code. Signs and trailing spaces are not tolerated, and the
    // twenty-digit string must end in this message rather than a conversion error. Floats,
    // booleans and arrays get the message too, not the "<toml type>" tag that other keys give for
    // a wrong type.
    for (const char* bad : {"1", "'1'", "'8641'", "8641", "'+720'", "''", "'33x'", "1080.0", "true", "[1080]",
                            "'720 '", "-720", "'99999999999999999999'"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(video_failure(std::string("internal_resolution = ") + bad), ir);
    }
    EXPECT_EQ(video_failure("dynamic_resolution_min = 'auto'"),
              "[video] dynamic_resolution_min must be 1x..32x, native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or "
              "a number of lines");
}

// Holds accepted words only; the wrong-case ones, such as 'Vulkan' and 'On', are in the Refusals
// test. Where the expected code equals the default, as with 'scaled' and 'vsync', the case still
// proves something, because an unknown word would throw.
TEST(RuntimeVideo, WordTablesAreExactAndCaseSensitive)
{
    EXPECT_EQ(video("texture_filtering = 'xbr'").texture_filtering, 3);
    EXPECT_EQ(video("dithering = 'scaled'").dithering, 1);
    EXPECT_EQ(video("dithering = 'fine'").dithering, 2);
    EXPECT_EQ(video("vsync = 'vsync'").vsync, 1);
    EXPECT_EQ(video("vsync = 'adaptive'").vsync, -1);
    EXPECT_EQ(video("vsync = 'immediate'").vsync, 0);
    EXPECT_EQ(video("vsync = 'vrr'").vsync, 2);
    EXPECT_EQ(video("renderer = 'software'").renderer, 0);
    EXPECT_EQ(video("renderer = 'vulkan'").renderer, 2);
    EXPECT_EQ(video("antialiasing_mode = 'fxaa_hq'").antialiasing_mode, 2);
    EXPECT_EQ(video("fmv_filter = 'bicubic'").fmv_filter, 3);
    EXPECT_EQ(video("texture_lod = 'mipmap'").texture_lod, 1);
    EXPECT_EQ(video("pgxp_seam = 'wide'").pgxp_seam, 2);
    EXPECT_EQ(video("crt_filter = 'trinitron'").crt_filter, 3);
    EXPECT_EQ(video("frame_generation_method = 'reprojection'").frame_generation_method, 1);
}

TEST(RuntimeVideo, NumbersAndLow32Keys)
{
    EXPECT_FLOAT_EQ(video("bloom = 2").bloom, 2.0f);
    EXPECT_FLOAT_EQ(video("bloom = 0.25").bloom, 0.25f);
    // Out-of-range strengths are pulled to the nearest end of 0..1, while bloom refuses them with
    // a message.
    EXPECT_DOUBLE_EQ(video("scanline_strength = 3.5").scanline_strength, 1.0);
    EXPECT_DOUBLE_EQ(video("scanline_strength = -1").scanline_strength, 0.0);
    // NaN passes through the limits unchanged. It needs isnan because NaN compares unequal to
    // everything, itself included.
    EXPECT_TRUE(std::isnan(video("scanline_strength = nan").scanline_strength));
    EXPECT_EQ(video("supersample = 1.25").supersample, 1250);
    // 1.0006 * 1000 is 1000.6, which must become 1001: the conversion rounds, it does not
    // truncate.
    EXPECT_EQ(video("supersample = 1.0006").supersample, 1001);
    EXPECT_EQ(video("supersample = 4").supersample, 4000);
    // 4294967297 is 2^32 + 1, so its low 32 bits are 1. The range check sees the value after
    // narrowing, which is why this passes.
    EXPECT_EQ(video("anisotropic_filtering = 4294967297").anisotropic_filtering, 1);
    EXPECT_EQ(video("anisotropic_filtering = 16").anisotropic_filtering, 16);
    EXPECT_EQ(video("frame_interpolation_fps = 0").frame_interpolation_fps, 0);
    EXPECT_EQ(video("frame_interpolation_fps = 90").frame_interpolation_fps, 90);
    // The low 32 bits are all ones, which reads as -1 in a signed field.
    EXPECT_EQ(video("fmv_skip_total_table = 0x1FFFFFFFF").fmv_skip_total_table, -1);
    EXPECT_EQ(video("fmv_skip_no_xa_hold = 3600").fmv_skip_no_xa_hold, 3600);
    // Both pgxp keys have a flag for being present, and it is set even when the value given is
    // false.
    const auto t = video("pgxp_tolerance = 2\npgxp_position_fallback = false\npgxp_depth_threshold = 1e9");
    EXPECT_TRUE(t.has_pgxp_tolerance);
    EXPECT_DOUBLE_EQ(t.pgxp_tolerance, 2.0);
    EXPECT_TRUE(t.has_pgxp_position_fallback);
    EXPECT_FALSE(t.pgxp_position_fallback);
    EXPECT_DOUBLE_EQ(t.pgxp_depth_threshold, 1e9);
    EXPECT_EQ(video("match_display_max_lines = 0").match_display_max_lines, 0u);
    EXPECT_EQ(video("supersample_disable_at_lines = 8640").supersample_disable_at_lines, 8640u);
    EXPECT_EQ(video("window_width = 7680").window_width, 7680u);
}

TEST(RuntimeVideo, PathsResolveAgainstTheProjectRoot)
{
    EXPECT_EQ(load_runtime("[video]\npost_shader = 'shaders/crt.glsl'\n", "/proj").post_shader,
              std::filesystem::path("/proj/shaders/crt.glsl"));
    EXPECT_TRUE(video("post_shader = ''").post_shader.empty());
}

// Messages are compared whole, so a change of wording or of a limit must be made here as well.
// Values are printed after narrowing: 4294967295 shows up as -1. A value of the wrong TOML type
// never reaches the range or word check and gives "<toml type>".
TEST(RuntimeVideo, Refusals)
{
    struct Case {
        const char* body;
        const char* message;
    } const cases[] = {
        {"supersampling = 0", "[video] supersampling out of range (1..32): 0"},
        {"supersampling = 33", "[video] supersampling out of range (1..32): 33"},
        {"depth24_trailing_margin = 65", "[video] depth24_trailing_margin out of range (0..64): 65"},
        {"resolution_reference_lines = 119", "[video] resolution_reference_lines out of range (120..1024): 119"},
        {"match_display_max_lines = 239", "[video] match_display_max_lines must be 0 (no cap) or 240..8640: 239"},
        {"supersample_disable_at_lines = -240", "[video] supersample_disable_at_lines must be 0 or 240..8640: -240"},
        {"window_width = 639", "[video] window_width out of range (640..7680): 639"},
        {"antialiasing_mode = 'FXAA'", "[video] antialiasing_mode must be \"off\", \"fxaa\" or \"fxaa_hq\": FXAA"},
        {"bloom = 2.01", "[video] bloom out of range (0.0..2.0): 2.01"},
        {"bloom = -0.5", "[video] bloom out of range (0.0..2.0): -0.5"},
        {"bloom = nan", "[video] bloom out of range (0.0..2.0): nan"},
        {"bloom = '1'", "<toml type>"},
        {"supersample = 0.999", "[video] supersample out of range (1.0..4.0): 0.999"},
        {"supersample = 5", "[video] supersample out of range (1.0..4.0): 5"},
        {"texture_filtering = 'linear'", "[video] texture_filtering must be \"nearest\", \"bilinear\" or \"xbr\": linear"},
        {"fmv_filter = ''", "[video] fmv_filter must be \"nearest\", \"bilinear\", \"sharp\" or \"bicubic\": "},
        {"renderer = 'Vulkan'", "[video] renderer must be \"software\", \"opengl\" or \"vulkan\": Vulkan"},
        {"renderer = 1", "<toml type>"},
        {"texture_lod = 'on'", "[video] texture_lod must be \"off\" or \"mipmap\": on"},
        {"anisotropic_filtering = 0", "[video] anisotropic_filtering must be 1..16: 0"},
        {"anisotropic_filtering = 17", "[video] anisotropic_filtering must be 1..16: 17"},
        {"anisotropic_filtering = 4294967295", "[video] anisotropic_filtering must be 1..16: -1"},
        {"dithering = 'yes'", "[video] dithering must be \"on\", \"fine\" or \"off\": yes"},
        {"pgxp_seam = 'narrow'", "[video] pgxp_seam must be \"off\", \"fine\" or \"wide\""},
        {"crt_filter = 'pvm'", "[video] crt_filter must be \"raw\"|\"crt\"|\"composite\"|\"trinitron\": pvm"},
        {"fmv_skip_no_xa_hold = 3", "[video] fmv_skip_no_xa_hold must be between 4 and 3600 vblanks"},
        {"fmv_skip_no_xa_hold = 3601", "[video] fmv_skip_no_xa_hold must be between 4 and 3600 vblanks"},
        {"frame_generation_method = 'warp'", "[video] frame_generation_method must be \"redraw\"|\"reprojection\": warp"},
        {"vsync = 'On'", "[video] vsync must be \"on\"|\"off\"|\"immediate\"|\"adaptive\"|\"vrr\": On"},
        {"frame_interpolation_fps = 89", "[video] frame_interpolation_fps must be 0 (display) or >= 90"},
        {"frame_interpolation_fps = -5", "[video] frame_interpolation_fps must be 0 (display) or >= 90"},
        {"aspect_ratio = '5:4'",
         "[video] aspect_ratio must be \"W:H\", no narrower than 4:3 and no wider than 32:9 (e.g. \"4:3\", "
         "\"16:9\"): 5:4"},
        {"aspect_ratio = 1.77", "<toml type>"},
        {"antialiasing = 'yes'", "<toml type>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        // The left side is a std::string, so this compares characters, not pointers. A body that
        // loads after all shows up as "<ok>" in the mismatch.
        EXPECT_EQ(video_failure(c.body), c.message);
    }
}

// Both ends are inclusive: 4:3 and 32:9 pass, while 5:4 and 33:9 fall just outside. The ratio
// alone does not decide, since 100:75 equals 4:3 and -16:-9 equals 16:9, yet both are refused.
// Blanks and a plus sign may come before either number, but a blank after one is an error.
TEST(AspectRatio, ParsesOnlyRatiosBetween4to3And32to9)
{
    struct Case {
        const char* text;
        bool ok;
        int32_t w, h;
    } const cases[] = {
        {"16:9", true, 16, 9},  {"21:9", true, 21, 9},  {"32:9", true, 32, 9},  {"4:3", true, 4, 3},
        {" 16: 9", true, 16, 9}, {"+16:+9", true, 16, 9}, {"99:99", false, 0, 0}, {"5:4", false, 0, 0},
        {"33:9", false, 0, 0},  {"100:75", false, 0, 0}, {"16:", false, 0, 0},   {":9", false, 0, 0},
        {"16/9", false, 0, 0},  {"16 :9", false, 0, 0},  {"16:9 ", false, 0, 0}, {"0:0", false, 0, 0},
        {"-16:-9", false, 0, 0}, {"", false, 0, 0},      {"16:9:1", false, 0, 0},
        {"99999999999:9", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // No accepted ratio can produce -7, so finding it afterwards proves that a refused text
        // leaves both outputs untouched.
        int32_t w = -7, h = -7;
        EXPECT_EQ(parse_aspect_ratio(c.text, w, h), c.ok);
        EXPECT_EQ(w, c.ok ? c.w : -7);
        EXPECT_EQ(h, c.ok ? c.h : -7);
    }
}

TEST(ReadTomlNumber, IntegerOrFloatOnly)
{
    const toml::value t = kxtest::toml_from("i = 3\nf = 2.5\ns = 'x'\n");
    EXPECT_DOUBLE_EQ(read_toml_number(t, "i"), 3.0);
    EXPECT_DOUBLE_EQ(read_toml_number(t, "f"), 2.5);
    // A wrong type and a missing key raise different exceptions, and neither falls back to a
    // default, so a caller with an optional key has to check for it first.
    EXPECT_THROW(read_toml_number(t, "s"), toml::type_error);
    EXPECT_THROW(read_toml_number(t, "missing"), std::out_of_range);
}
