// The presentation commands through the loopback server: the present
// decision ring, the renderer's VRAM-coherence ring and the ring of small
// presented pictures, fed here as the present paths feed them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "debug/diag.h"
#include "host/frame/frame_present.h"
#include "host/glue/host_control.h"
#include "render_gl/gl/context/gl_settings.h"
#include "render_gl/gl/draw/gl_internal.h"
#include "render_gl/present/images/present_image_ring.h"
#include "tests/debug/server_fixture.h"

namespace fs = std::filesystem;
using dbgtest::field;
using dbgtest::number;

namespace {

// The JSON arrays of a ring reply's "events" list, as text.
std::vector<std::string> events_of(const std::string& reply) {
    // Rows are cut out by matching brackets, without a JSON parser, so a row that holds arrays of
    // its own stays one string: a list [[1,2],[3,[4]]] gives "[1,2]" and "[3,[4]]". A reply
    // without the key gives no rows.
    std::vector<std::string> rows;
    size_t p = reply.find("\"events\":[");
    if (p == std::string::npos) return rows;
    // The key with its quotes, colon and bracket is ten characters, so p lands on the first row's
    // bracket, or on the closing bracket of an empty list, where the loop ends at once.
    p += 10;
    while (p < reply.size() && reply[p] == '[') {
        size_t depth = 0, q = p;
        for (; q < reply.size(); ++q) {
            if (reply[q] == '[') ++depth;
            // The decrement runs only on a closing bracket, and the break leaves q on the one that
            // closes the row. If the text ends first, q equals the reply's size, substr stops at
            // the end of the text and the outer loop finishes.
            if (reply[q] == ']' && --depth == 0) break;
        }
        rows.push_back(reply.substr(p, q + 1 - p));
        p = q + 1;
        // Past the comma p is on the next row's bracket. After the last row it is on the list's
        // closing bracket, which fails the loop condition.
        if (p < reply.size() && reply[p] == ',') ++p;
    }
    return rows;
}

// Each ring is filled by direct calls and then read back through a command. Expected sequence
// numbers are derived from the ring's running total, so records left by earlier tests in the same
// process do not disturb them.
TEST_F(DebugServer, PresentDecisionsAndCoherenceEvents) {
    emulate = false;  // only this thread writes the rings
    start_emulation();
    // The returned pointer refers to the entry already in the ring, so fields set after the call
    // still appear in the reply.
    PresentLogEntry* wide = present_log_record(2, 320, 240, 426);
    wide->ws_frame = 77;
    wide->ws_flag_a = 1;
    // The reply must print this count signed, as -3, while ws_count_b at the 16-bit maximum must
    // read 65535 and not -1.
    wide->frames_since_tag = -3;
    wide->ws_count = 53;
    wide->ws_count_b = 65535;
    present_log_record(7, 256, 224, 256)->ws_frame = 78;
    // Taken after both records, so the newest decision has sequence total - 1 and the wide one
    // total - 2.
    const uint64_t total = present_ring_count();

    const std::string two = ask(R"({"cmd":"present_ring","n":2})");
    EXPECT_EQ(number(two, "total"), static_cast<long long>(total));
    const std::vector<std::string> rows = events_of(two);
    ASSERT_EQ(rows.size(), 2u) << two;
    // Rows run from older to newer. The columns do not follow the argument order: the last
    // argument, 426, is printed ahead of 320 and 240.
    EXPECT_EQ(rows[0], "[" + std::to_string(total - 2) + ",77,\"wide\",426,320,240,1,0,0,-3,53,65535,0,0]");
    // Code 7 has no name to print and comes out as "?"; the fields this test never set read 0.
    EXPECT_EQ(rows[1], "[" + std::to_string(total - 1) + ",78,\"?\",256,256,224,0,0,0,0,0,0,0,0]");
    // n below 1 takes the newest decision alone; n above the ring is clamped.
    for (const char* n : {"0", "1"}) {
        const std::vector<std::string> one = events_of(ask(std::string(R"({"cmd":"present_ring","n":)") + n + "}"));
        ASSERT_EQ(one.size(), 1u) << n;
        // rfind with position 0 can match only at the start, which makes it a starts-with test.
        // The same idiom is used below wherever the end of a reply is left open.
        EXPECT_EQ(one[0].rfind("[" + std::to_string(total - 1) + ",78,", 0), 0u) << n;
    }
    // Only an upper bound can be checked, because the ring need not be full when this test runs.
    EXPECT_LE(events_of(ask(R"({"cmd":"present_ring","n":100000})")).size(), 4096u);

    // The frame noted here is stamped on the coherence events logged after it: the first event
    // carries 500, the two after the second note carry 501.
    gl_note_host_frame(500);
    gl_coherence_log(5, 0, 0, 319, 239);
    gl_note_host_frame(501);
    gl_coherence_log(8, 16, 8, 31, 15);
    // Kinds 5 and 8 print as "draw" and "present"; 12 has no name and prints "?". The four numbers
    // pass through in argument order.
    gl_coherence_log(12, 1, 2, 3, 4);
    const uint64_t coh = coh_total();
    const std::string all = ask(R"({"cmd":"gl_coh_ring","n":3})");
    EXPECT_EQ(number(all, "total"), static_cast<long long>(coh));
    const std::vector<std::string> events = events_of(all);
    ASSERT_EQ(events.size(), 3u) << all;
    EXPECT_EQ(events[0], "[" + std::to_string(coh - 3) + ",500,\"draw\",0,0,319,239]");
    EXPECT_EQ(events[1], "[" + std::to_string(coh - 2) + ",501,\"present\",16,8,31,15]");
    EXPECT_EQ(events[2], "[" + std::to_string(coh - 1) + ",501,\"?\",1,2,3,4]");
    // Of the three newest events only the two stamped 501 reach the lower bound.
    EXPECT_EQ(events_of(ask(R"({"cmd":"gl_coh_ring","n":3,"frame_min":501})")).size(), 2u);
    // The filter empties the list but not the total, which still counts what was logged.
    const std::string none = ask(R"({"cmd":"gl_coh_ring","frame_min":9999})");
    EXPECT_EQ(events_of(none).size(), 0u);
    EXPECT_EQ(number(none, "total"), static_cast<long long>(coh));

    // The renderer's present log: where each present went, what it showed,
    // and the probe's pixels and GL error (an error code reads unsigned).
    GlPresentRecord blend{};
    blend.frame = 600;
    blend.ticks_ms = 1234;
    blend.kind = 4;
    // The row prints the code in decimal: 0x502 is 1282.
    blend.gl_error = 0x502;
    // The two rectangles differ so that a swap would show: the row prints the viewport first and
    // the source second.
    const int16_t src[4] = {0, 0, 320, 240}, view[4] = {80, 0, 640, 480};
    std::copy(src, src + 4, blend.src);
    std::copy(view, view + 4, blend.viewport);
    blend.window_rgb[0] = 255;
    blend.surface_rgb[2] = 7;
    // This flag is printed as a fourth element behind the surface colour, which gives [0,0,7,1].
    blend.surface_probed = 1;
    pres_append(blend);
    GlPresentRecord lost{};
    lost.frame = 601;
    // 0xFF is the kind reported as "invalidated". The rest of the record stays zero from the
    // braces, hence the 0 for its ticks.
    lost.kind = 0xFF;
    pres_append(lost);
    // Both records are in by now, so they hold the sequences presents - 2 and presents - 1.
    const uint64_t presents = pres_total();
    const std::string log = ask(R"({"cmd":"gl_present_ring","n":2})");
    EXPECT_EQ(number(log, "total"), static_cast<long long>(presents));
    EXPECT_NE(log.find("\"now_ms\":"), std::string::npos) << log;
    const std::vector<std::string> shown = events_of(log);
    ASSERT_EQ(shown.size(), 2u) << log;
    EXPECT_EQ(shown[0], "[" + std::to_string(presents - 2) +
                            ",600,\"blend\",1234,[80,0,640,480],[0,0,320,240],[255,0,0],1282,[0,0,7,1]]");
    EXPECT_EQ(shown[1].rfind("[" + std::to_string(presents - 1) + ",601,\"invalidated\",0,", 0), 0u) << shown[1];
    // As with the decision ring, 0 is raised to one row and does not give an empty list.
    EXPECT_EQ(events_of(ask(R"({"cmd":"gl_present_ring","n":0})")).size(), 1u);
    // This command does nothing and says so.
    EXPECT_EQ(ask(R"({"cmd":"synth_recurse"})"), "{\"id\":0,\"ok\":true}\n");

    // The render status report: no render or present thread runs here.
    const std::string status = ask(R"({"cmd":"render_thread","id":3})");
    EXPECT_EQ(status.rfind("{\"id\":3,\"ok\":true,\"active\":0,\"held\":0,", 0), 0u) << status;
    EXPECT_GE(number(status, "presents"), 0);
    EXPECT_NE(status.find("\"recent_acquires\":[],\"present_thread\":{\"active\":0,"), std::string::npos) << status;
    // The engines this build does not have report themselves off; without a
    // texture-pack session no upload is tracked.
    // Frame generation is off: its statistics say so and hold no counts.
    const std::string fg = ask(R"({"cmd":"frame_gen","id":4})");
    // The comparison stops at the key "forced", so its value is not fixed by this test.
    EXPECT_EQ(fg.rfind("{\"id\":4,\"ok\":true,\"enabled\":0,\"active\":0,\"forced\":", 0), 0u) << fg;
    EXPECT_NE(fg.find("\"generated\":0,\"real\":0,"), std::string::npos) << fg;
    EXPECT_EQ(fg.substr(fg.size() - 2), "}\n") << fg;
    EXPECT_EQ(ask(R"({"cmd":"hd_uploads","id":5,"x":3,"y":4})"),
              "{\"id\":5,\"ok\":true,\"count\":0,\"uploads\":[]}\n");
    // No movie frame has been presented: the HD movie lookup never started.
    const std::string movies = ask(R"({"cmd":"fmv_hd","id":6})");
    EXPECT_EQ(movies.rfind("{\"id\":6,\"ok\":true,\"init\":0,\"enabled\":0,\"movies\":0,\"queries\":0,", 0), 0u)
        << movies;
    EXPECT_NE(movies.find(",\"cur_src\":-1,"), std::string::npos) << movies;
    EXPECT_NE(movies.find(",\"decode_serial\":"), std::string::npos) << movies;
}

TEST_F(DebugServer, PresentedPicturesByFrameAndSequence) {
    emulate = false;
    start_emulation();
    // Asserted, not merely expected, because the rest of the test reads back pictures from this
    // storage.
    ASSERT_TRUE(present_ring_reserve());
    // Two 4:3 pictures: all red, then a left half of pure blue on green.
    std::vector<uint32_t> red(4 * 3, 0xFF0000u), split(4 * 3);
    // i % 4 is the column in a row of four pixels: columns 0 and 1 become blue, 2 and 3 green.
    for (int i = 0; i < 12; ++i) split[i] = i % 4 < 2 ? 0x0000FFu : 0x00FF00u;
    present_ring_push_argb(40, red.data(), 4, 3, 4);
    present_ring_push_argb(41, split.data(), 4, 3, 4);
    uint32_t seq_lo = 0, seq_hi = 0;
    // The upper end is the sequence of the newest picture, the split one of frame 41. The red one
    // of frame 40 therefore has seq_hi - 1.
    present_ring_seq_range(&seq_lo, &seq_hi);

    const std::string stats = ask(R"({"cmd":"present_image_ring_stats"})");
    EXPECT_EQ(number(stats, "newest"), 41);
    EXPECT_EQ(number(stats, "newest_sequence"), static_cast<long long>(seq_hi));
    EXPECT_EQ(number(stats, "capacity"), 600);
    EXPECT_EQ(number(stats, "height"), 120);
    EXPECT_EQ(field(stats, "frozen"), "0");

    const struct {
        const char* line;
        const char* error;
    } refusals[] = {
        {R"({"cmd":"present_image_ring_get","frame":41})", "need frame or sequence and path"},
        {R"({"cmd":"present_image_ring_get","path":"p.png"})", "need frame or sequence and path"},
        {R"({"cmd":"present_image_ring_get","frame":99999,"path":"p.png"})", "image not in presented-image ring"},
    };
    // The selector and the path are both required, and a well-formed request for a frame the ring
    // does not hold gets an error of its own.
    for (const auto& c : refusals) EXPECT_EQ(error_of(c.line), c.error) << c.line;
    // A path that climbs out with ".." and an absolute path are both turned down; only the start
    // of the message is compared.
    EXPECT_EQ(error_of(R"({"cmd":"present_image_ring_get","frame":41,"path":"../p.png"})").rfind("path refused", 0), 0u);
    EXPECT_EQ(error_of(R"({"cmd":"present_image_ring_get","frame":41,"path":"/tmp/p.png"})").rfind("path refused", 0),
              0u);
    EXPECT_FALSE(fs::exists("p.png"));

    // By frame: the reply names the frame and sequence -1; by sequence (which
    // wins over frame) the older picture comes back.
    const std::string by_frame = ask(R"({"cmd":"present_image_ring_get","id":7,"frame":41,"path":"f.png"})");
    // The picture comes back at the ring's height of 120 lines, and its 4:3 shape gives the width:
    // 120 * 4 / 3 = 160.
    EXPECT_EQ(by_frame, "{\"id\":7,\"ok\":true,\"frame\":41,\"sequence\":-1,\"width\":160,\"height\":120}\n");
    const dbgtest::Image f = dbgtest::decode_png((dir.path() / "f.png").string());
    ASSERT_EQ(f.width, 160u);
    ASSERT_EQ(f.height, 120u);
    // Packs the three bytes at (y * width + x) * 3 into 0xRRGGBB, so a pixel can be compared with
    // one constant. The cast to size_t keeps the index arithmetic unsigned.
    auto pixel = [](const dbgtest::Image& img, int x, int y) {
        const uint8_t* p = &img.rgb[(size_t(y) * img.width + x) * 3];
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    };
    EXPECT_EQ(pixel(f, 0, 0), 0x0000F8u);  // 5-6-5 blue read back as its top bits
    // The far corner lies in the green half. Green keeps six bits, so 0xFF comes back as 0xFC,
    // while five-bit blue and red come back as 0xF8.
    EXPECT_EQ(pixel(f, 159, 119), 0x00FC00u);
    // The two selectors name different pictures on purpose: frame 41 is the split one, seq_hi - 1
    // the red one, so the answer shows which selector was used.
    const std::string by_seq = ask("{\"cmd\":\"present_image_ring_get\",\"frame\":41,\"sequence\":" +
                                   std::to_string(seq_hi - 1) + ",\"path\":\"s.png\"}");
    EXPECT_EQ(number(by_seq, "frame"), 40);
    EXPECT_EQ(number(by_seq, "sequence"), static_cast<long long>(seq_hi) - 1);
    EXPECT_EQ(pixel(dbgtest::decode_png((dir.path() / "s.png").string()), 80, 60), 0xF80000u);
    // An existing file is kept unless the request says overwrite.
    EXPECT_FALSE(error_of(R"({"cmd":"present_image_ring_get","frame":40,"path":"f.png"})").empty());
    // The refused request was for the red picture, so a blue corner shows that the file was left
    // as it was.
    EXPECT_EQ(pixel(dbgtest::decode_png((dir.path() / "f.png").string()), 0, 0), 0x0000F8u);
    EXPECT_EQ(field(ask(R"({"cmd":"present_image_ring_get","frame":40,"path":"f.png","overwrite":true})"), "ok"),
              "true");
    EXPECT_EQ(pixel(dbgtest::decode_png((dir.path() / "f.png").string()), 0, 0), 0xF80000u);

    // A capture mark keeps the pictures: nothing new enters until release.
    ask(R"({"cmd":"capture_mark","op":"mark"})");
    EXPECT_EQ(field(ask(R"({"cmd":"present_image_ring_stats"})"), "frozen"), "1");
    present_ring_push_argb(42, red.data(), 4, 3, 4);
    // The push of frame 42 was dropped while the mark held, so the newest frame is still 41. The
    // same picture is pushed again after the release to show that the ring accepts pictures once
    // more.
    EXPECT_EQ(number(ask(R"({"cmd":"present_image_ring_stats"})"), "newest"), 41);
    ask(R"({"cmd":"capture_mark","op":"release"})");
    present_ring_push_argb(42, red.data(), 4, 3, 4);
    EXPECT_EQ(number(ask(R"({"cmd":"present_image_ring_stats"})"), "newest"), 42);
}

}  // namespace

namespace {

// The renderer's switch commands keep what the renderer keeps and report it;
// the readbacks refuse while the OpenGL pipeline is not active.
TEST_F(DebugServer, RendererSwitchesAndReadbacks) {
    emulate = false;
    start_emulation();
    // Only the end of a reply is compared, where the switch reports the state it holds after the
    // request.
    struct Case {
        const char* request;
        const char* reply_tail;
    };
    // The order matters, because a case can depend on the state the one before it left. Dithering
    // set to 2 still reads 2 after a request for -1, and the bloom request with strength 2.5
    // reports the earlier 0.500 and 0.700. Anisotropy is clamped instead: 40 becomes 16 and 0
    // becomes 1.
    const Case cases[] = {
        {R"({"cmd":"dithering","id":1,"mode":3})", "\"mode\":0}"},
        {R"({"cmd":"dithering","id":1,"mode":2})", "\"mode\":2}"},
        {R"({"cmd":"dithering","id":1,"mode":-1})", "\"mode\":2}"},
        {R"({"cmd":"gl_ws_ablate","id":1,"mode":4})", "\"mode\":0}"},
        {R"({"cmd":"gl_ws_ablate","id":1,"mode":3})", "\"mode\":3}"},
        {R"({"cmd":"texture_lod","id":1,"aniso":40})", "\"aniso\":16}"},
        {R"({"cmd":"texture_lod","id":1,"aniso":0})", "\"aniso\":1}"},
        {R"({"cmd":"gl_wide_fast","id":1,"on":5})", "\"on\":1}"},
        {R"({"cmd":"gl_wide_fast","id":1,"on":-1})", "\"on\":1}"},
        {R"({"cmd":"gl_texwin_batch","id":1,"on":0})", "\"on\":0}"},
        {R"({"cmd":"accurate_blending","id":1,"on":0})", "\"on\":0}"},
        {R"({"cmd":"accurate_blending","id":1,"on":1})", "\"on\":1}"},
        {R"({"cmd":"post_aa","id":1,"mode":3})", "\"mode\":0,\"passes\":0,\"gpu_us\":0.0}"},
        {R"({"cmd":"post_aa","id":1,"mode":2})", "\"mode\":2,\"passes\":0,\"gpu_us\":0.0}"},
        {R"({"cmd":"post_aa","id":1,"mode":-1})", "\"mode\":2,\"passes\":0,\"gpu_us\":0.0}"},
        {R"({"cmd":"post_aa","id":1,"mode":0})", "\"mode\":0,\"passes\":0,\"gpu_us\":0.0}"},
        {R"({"cmd":"bloom","id":1,"strength":0.5,"threshold":0.7})",
         "\"strength\":0.500,\"threshold\":0.700,\"passes\":0,\"timed\":0,\"us_mean\":0.0,\"gen_timed\":0,"
         "\"gen_us_mean\":0.0,\"reused\":0}"},
        {R"({"cmd":"bloom","id":1,"strength":2.5,"threshold":0})",
         "\"strength\":0.500,\"threshold\":0.700,\"passes\":0,\"timed\":0,\"us_mean\":0.0,\"gen_timed\":0,"
         "\"gen_us_mean\":0.0,\"reused\":0}"},
        {R"({"cmd":"bloom","id":1,"strength":0})",
         "\"strength\":0.000,\"threshold\":0.700,\"passes\":0,\"timed\":0,\"us_mean\":0.0,\"gen_timed\":0,"
         "\"gen_us_mean\":0.0,\"reused\":0}"},
        {R"({"cmd":"post_shader","id":1,"path":""})",
         "\"loaded\":0,\"path\":\"\",\"status\":\"\",\"uniforms\":{}}"},
        {R"({"cmd":"gl_fbo_peek","id":1,"x":1020,"w":8})", "\"error\":\"GL pipeline inactive or rect out of range\"}"},
        {R"({"cmd":"gl_vram_diff","id":1})", "\"error\":\"GL pipeline inactive\"}"},
        {R"({"cmd":"gl_interp","id":1})",
         "\"enabled\":0,\"suspended\":0,\"history\":0,\"host_hz\":0.000,\"target_hz\":0.000,\"swaps\":0,"
         "\"source\":\"vblank\",\"flip_period\":1,\"captures\":0,\"duplicates\":0}"},
    };
    for (const Case& c : cases) {
        const std::string reply = ask(c.request);
        const std::string tail = std::string(c.reply_tail) + "\n";
        // The size test must come first: for a reply shorter than the tail the unsigned
        // subtraction would wrap, and compare would throw for a position past the end.
        EXPECT_TRUE(reply.size() >= tail.size() && reply.compare(reply.size() - tail.size(), tail.size(), tail) == 0)
            << c.request << " -> " << reply;
    }
    // The table leaves this switch at 3, and it lives outside the fixture, so it is put back for
    // the tests that follow in the same process.
    set_ws_ablate(0);
}

}  // namespace
