// Images: a save taken mid-run continues bit-identically after a load,
// images round-trip byte for byte, and every damaged image is refused with
// the machine left exactly as it was.
#include <zlib.h>

#include <cstring>
#include <functional>
#include <string>

#include "core/exc/exceptions.h"
#include "core/mem/write_buffer.h"
#include "core/time/timers.h"
#include "gpu/ports/gpu.h"
#include "gte/gte.h"
#include "host/controls/menu_loops.h"
#include "state/plugins/title_plugins.h"
#include "state_fixture.h"

namespace {

uint32_t rd32(const std::vector<uint8_t>& v, size_t at) { uint32_t x; std::memcpy(&x, v.data() + at, 4); return x; }
void wr32(std::vector<uint8_t>& v, size_t at, uint32_t x) { std::memcpy(v.data() + at, &x, 4); }
void wr64(std::vector<uint8_t>& v, size_t at, uint64_t x) { std::memcpy(v.data() + at, &x, 8); }

// Offset of the header of the first section with this id.
size_t find_section(const std::vector<uint8_t>& img, uint32_t id) {
    size_t pos = kStateHeaderSize;
    for (uint32_t i = 0; i < rd32(img, 28); ++i) {
        uint64_t len;
        std::memcpy(&len, img.data() + pos + 8, 8);
        if (rd32(img, pos) == id) return pos;
        pos += kStateSectionHeader + len;
    }
    return 0;
}

// Changes a stored (uncompressed) section's payload length in place.
void resize_section(std::vector<uint8_t>& img, uint32_t id, uint64_t n) {
    const size_t at = find_section(img, id);
    uint64_t len;
    std::memcpy(&len, img.data() + at + 8, 8);
    const size_t end = at + kStateSectionHeader + len;
    if (n < len) img.erase(img.begin() + (end - (len - n)), img.begin() + end);
    else img.insert(img.begin() + end, n - len, 0);
    wr64(img, at + 8, n);
}

}  // namespace

TEST_F(StateTest, LoadContinuesLikeARunThatNeverSaved) {
    run_frames(3);
    const std::vector<uint8_t> saved = image();
    run_frames(4);
    const std::vector<uint8_t> straight = digest();

    run_frames(2);   // wander off, then come back
    ASSERT_TRUE(savestate_load_image(saved.data(), saved.size(), kBios, kEntry, &cpu)) << savestate_last_error();
    sched_resync(&cpu);   // as every caller does after a load
    run_frames(4);
    const std::vector<uint8_t> after = digest();
    EXPECT_TRUE(after == straight) << first_difference(after, straight);
    EXPECT_NE(rd32(straight, 0), 0u);
}

// Each root counter's count, mode and target come back with the state.
TEST_F(StateTest, RootCountersComeBackWithTheirTargets) {
    uint32_t count[3], target[3], mode[3];
    for (uint32_t n = 0; n < 3; ++n) {
        const uint32_t base = 0x1F801100u + n * 0x10;
        timer_write(base + 4, 0x0058);   // reset and IRQ at the target, repeated
        timer_write(base + 8, 0x1234 + n);
        timer_write(base, 0x0100 + n);
        timers_get(n, &count[n], &target[n], &mode[n], nullptr);
    }
    const std::vector<uint8_t> saved = image();
    for (uint32_t n = 0; n < 3; ++n) {
        const uint32_t base = 0x1F801100u + n * 0x10;
        timer_write(base + 4, 0);
        timer_write(base + 8, 0x7777);
        timer_write(base, 0x0010);
    }
    ASSERT_TRUE(savestate_load_image(saved.data(), saved.size(), kBios, kEntry, &cpu)) << savestate_last_error();
    for (uint32_t n = 0; n < 3; ++n) {
        uint32_t c = 0, t = 0, m = 0;
        timers_get(n, &c, &t, &m, nullptr);
        EXPECT_EQ(c, count[n]) << n;
        EXPECT_EQ(t, target[n]) << n;
        EXPECT_EQ(m, mode[n]) << n;
    }
}

// With the instruction-cache model on, what a run costs depends on the cache
// tags and on the memory controller's delay registers; both come back with
// the state, so the run after a load takes exactly the cycles it took when
// it was never saved. An image without them (written before they were kept)
// still loads, with a cold cache.
TEST_F(StateTest, CacheTagsAndMemoryControlResumeCycleExactly) {
    // On for this test only, every line invalid.
    struct CacheModelOn {
        static void set(const char* v) {
            setenv("PSX_ICACHE", v, 1);
            icache_reread_env();
            icache_reset();
            unsetenv("PSX_ICACHE");
            icache_reread_env();
        }
        CacheModelOn() { set("1"); }
        ~CacheModelOn() { set("0"); }
    } cache_model_on;
    ASSERT_TRUE(icache_active());
    // Two routines on the same cache lines, 4 KiB apart, each reading the
    // expansion-2 region, whose access time its delay register sets.
    const std::vector<uint32_t> a = assemble_mips(R"(
        lui   $t5, 0x1f80
        addiu $t2, $zero, 12
    1:  lbu   $t1, 0x2000($t5)
        addiu $t2, $t2, -1
        bnez  $t2, 1b
        nop
    )");
    const std::vector<uint32_t> b = assemble_mips(R"(
        lui   $t5, 0x1f80
        lbu   $t1, 0x2000($t5)
        addiu $t3, $t3, 7
        lbu   $t1, 0x2000($t5)
    )");
    const auto frames = [&](int n) {
        std::vector<uint64_t> clocks;
        for (int i = 0; i < n; ++i) {
            EXPECT_TRUE(run(0x80100000u, a));
            clocks.push_back(sched_current_cycle());
            EXPECT_TRUE(run(0x80101000u, b));
            clocks.push_back(sched_current_cycle());
        }
        return clocks;
    };
    bus_write32(0x1F80101Cu, 0x00070777u);   // expansion 2 delay/size
    bus_write32(0xFFFE0130u, 0x0001E988u);   // cache control
    frames(2);
    const std::vector<uint8_t> saved = image();
    const std::vector<uint64_t> straight = frames(3);

    // Elsewhere: other lines cached, other delays, another cache control.
    bus_write32(0x1F80101Cu, 0x00031325u);
    bus_write32(0xFFFE0130u, 0x00000804u);
    EXPECT_TRUE(run(0x80100000u, a));
    ASSERT_TRUE(savestate_load_image(saved.data(), saved.size(), kBios, kEntry, &cpu)) << savestate_last_error();
    sched_resync(&cpu);
    EXPECT_EQ(frames(3), straight);
    EXPECT_EQ(bus_read32(0x1F80101Cu), 0x00070777u);
    EXPECT_EQ(bus_read32(0xFFFE0130u), 0x0001E988u);

    // The same image without the tags and the memory-control record.
    std::vector<uint8_t> old = saved;
    for (uint32_t id : {uint32_t(SEC_ICACHE), uint32_t(SEC_MEM_CONTROL)}) {
        const size_t at = find_section(old, id);
        ASSERT_NE(at, 0u) << id;
        wr32(old, at, 23);   // an id this build does not know is skipped
    }
    bus_write32(0x1F80101Cu, 0x00031325u);
    EXPECT_TRUE(run(0x80100000u, a));
    ASSERT_TRUE(savestate_load_image(old.data(), old.size(), kBios, kEntry, &cpu)) << savestate_last_error();
    for (uint32_t i = 0; i < kIcacheSlots; ++i) ASSERT_EQ(icache_slot(i), 1u) << i;
    EXPECT_EQ(bus_read32(0x1F80101Cu), 0x00031325u);   // the running machine's
}

// Stores to a device wait in the CPU's write buffer. A state saved with
// stores queued brings the queue back, so a fresh machine that loads it
// stalls on the full queue, lands its next device store and waits on its
// next load at exactly the cycles of the run that never saved. An image from
// before the queue was kept loads with the queue empty.
TEST_F(StateTest, QueuedDeviceStoresResumeCycleExactly) {
    // Four SPU stores fill the queue.
    const std::vector<uint32_t> fill = assemble_mips(R"(
        lui $t5, 0x1f80
        sh  $zero, 0x1c00($t5)
        sh  $zero, 0x1c02($t5)
        sh  $zero, 0x1c04($t5)
        sh  $zero, 0x1c06($t5)
    )");
    // A fifth waits for room; root counter 0 restarts when the store after
    // it lands; a load waits for the queue to drain; the counter is read.
    const std::vector<uint32_t> drain = assemble_mips(R"(
        lui $t0, 0x8011
        lui $t5, 0x1f80
        sh  $zero, 0x1c08($t5)
        sh  $zero, 0x1100($t5)
        lw  $t1, 0x1104($t5)
        lhu $t2, 0x1100($t5)
        nop
        sw  $t2, 0($t0)
    )");
    run_frames(1);
    ASSERT_TRUE(run(0x80100000u, fill));
    ASSERT_FALSE(write_buffer_empty());
    const std::vector<uint8_t> saved = image();
    ASSERT_TRUE(run(0x80101000u, drain));
    const uint64_t straight_clock = sched_current_cycle();
    const uint32_t straight_count = bus_read32(0x80110000u);
    ASSERT_NE(straight_count, 0u);

    const auto load_fresh = [&](const std::vector<uint8_t>& img) {
        core_reset(&cpu);
        gpu_reset(1);
        ASSERT_TRUE(savestate_load_image(img.data(), img.size(), kBios, kEntry, &cpu)) << savestate_last_error();
        sched_resync(&cpu);   // as every caller does after a load
    };
    load_fresh(saved);
    EXPECT_FALSE(write_buffer_empty());
    ASSERT_TRUE(run(0x80101000u, drain));
    EXPECT_EQ(sched_current_cycle(), straight_clock);
    EXPECT_EQ(bus_read32(0x80110000u), straight_count);

    // The record as it was before the queue: nothing waits after the load.
    std::vector<uint8_t> old = saved;
    resize_section(old, SEC_CPU_TIMING, 48);
    load_fresh(old);
    EXPECT_TRUE(write_buffer_empty());
    ASSERT_TRUE(run(0x80101000u, drain));
    EXPECT_LT(sched_current_cycle(), straight_clock);
}

// A load brings back a pending, enabled request: the inline poll of the
// next block end must see it, not the quiet controller of before the load.
TEST_F(StateTest, LoadRefreshesTheInlinePollWord) {
    irq_ctl.i_mask = 1;
    irq_raise(IRQ_VBLANK);
    const std::vector<uint8_t> pending = image();
    irq_reset();
    ASSERT_EQ(exc_poll_words.irq_live, 0u);
    ASSERT_TRUE(savestate_load_image(pending.data(), pending.size(), kBios, kEntry, &cpu)) << savestate_last_error();
    EXPECT_EQ(exc_poll_words.irq_live, 1u);
    EXPECT_FALSE(exc_block_end_idle(&cpu));
    EXPECT_EQ(exc_block_end_idle(&cpu), exc_idle_recomputed(&cpu, true));
    irq_reset();
}

TEST_F(StateTest, ImagesRoundTripByteForByte) {
    run_frames(2);
    const std::vector<uint8_t> a = image();
    ASSERT_TRUE(savestate_load_image(a.data(), a.size(), kBios, kEntry, &cpu));
    EXPECT_EQ(image(), a);
    const std::vector<uint8_t> snap = digest();
    ASSERT_TRUE(savestate_load_image(snap.data(), snap.size(), kBios, kEntry, &cpu));
    EXPECT_EQ(digest(), snap);
    EXPECT_EQ(rd32(a, 0), kStateMagic);
    EXPECT_EQ(rd32(a, 20), 35u);
    EXPECT_EQ(rd32(a, 24), 18u);
}

TEST_F(StateTest, LzcrIsStoredAsTheLeadingBitCountOfLzcs) {
    const struct { uint32_t lzcs, want; } cases[] = {
        {0, 32}, {0xFFFFFFFFu, 32}, {0x00010000u, 15}, {0x80000000u, 1}, {0xFFFF0000u, 16}};
    for (const auto& c : cases) {
        cpu.gte_data[30] = c.lzcs;
        cpu.gte_data[31] = 0xDEAD;
        const std::vector<uint8_t> snap = digest();
        const size_t at = find_section(snap, SEC_CPU);
        EXPECT_EQ(rd32(snap, at + kStateSectionHeader + 268 + 31 * 4), c.want) << std::hex << c.lzcs;
    }
}

TEST_F(StateTest, DamagedImagesAreRefusedAndTheMachineIsUntouched) {
    run_frames(2);
    const std::vector<uint8_t> good = image();
    run_frames(1);
    const std::vector<uint8_t> before = digest();
    const CpuState cpu_before = cpu;

    using Damage = std::function<void(std::vector<uint8_t>&)>;
    const size_t ram = find_section(good, SEC_RAM);
    const size_t dma = find_section(good, SEC_DMA);
    ASSERT_NE(rd32(good, ram + 4), 0u) << "RAM is stored compressed";
    const struct { const char* name; Damage damage; const char* reason; } cases[] = {
        {"truncated header", [](auto& v) { v.resize(35); }, "missing_or_truncated"},
        {"truncated body", [](auto& v) { v.resize(find_section(v, SEC_MEM_CONTROL) + 8); }, "truncated at section"},
        {"truncated in RAM", [ram](auto& v) { v.resize(ram + 1000); }, "section 2 runs past the end"},
        {"foreign magic", [](auto& v) { wr32(v, 0, 0x12345678); }, "magic=12345678"},
        {"other title", [](auto& v) { wr32(v, 12, 0x80020000); }, "entry=80020000(want 80010000)"},
        {"other BIOS and title", [](auto& v) { wr32(v, 8, 1); wr32(v, 12, 2); }, "bios=00000001(want 1234ABCD),entry="},
        {"8 MiB machine", [](auto& v) { wr32(v, 32, rd32(v, 32) ^ 0x00800000u ^ 0x5A5A0000u); }, "main_ram=8MiB(want 2MiB)"},
        {"timing record cut short", [](auto& v) { resize_section(v, SEC_CPU_TIMING, 40); }, "section 20 does not fit"},
        {"write buffer holds five stores", [](auto& v) { wr32(v, find_section(v, SEC_CPU_TIMING) + kStateSectionHeader + 48, 5); }, "section 20 does not fit"},
        {"write buffer drains out of order", [](auto& v) {
             const size_t q = find_section(v, SEC_CPU_TIMING) + kStateSectionHeader + 48;
             wr32(v, q, 2);
             wr32(v, q + 4, 40);
             wr32(v, q + 8, 20);
         }, "section 20 does not fit"},
        {"game-entry flag not 0 or 1", [](auto& v) { v[find_section(v, SEC_ENTRY_REACHED) + kStateSectionHeader] = 2; }, "section 18 does not fit"},
        {"bad compressed data", [ram](auto& v) { for (int i = 0; i < 64; ++i) v[ram + 24 + i] ^= 0x5A; }, "damaged compressed data"},
        {"RAM claims 3 GiB", [ram](auto& v) { wr32(v, ram + kStateSectionHeader, 0xC0000000u); }, "claims a bad size"},
        {"RAM claims 4 MiB", [ram](auto& v) { wr32(v, ram + kStateSectionHeader, 4u << 20); }, "at most 2097152 expected"},
        {"huge stored length", [dma](auto& v) { wr64(v, dma + 8, ~0ull); }, "runs past the end"},
        {"unknown storage", [dma](auto& v) { wr32(v, dma + 4, 7); }, "unknown storage"},
        {"no sections", [](auto& v) { wr32(v, 28, 0); }, "section count 0"},
        {"DMA section dropped", [dma](auto& v) { wr32(v, dma, 23); }, "section 12 is missing"},
        {"two game-entry sections", [](auto& v) {
             const size_t e = find_section(v, SEC_ENTRY_REACHED);
             std::vector<uint8_t> sec(v.begin() + e, v.begin() + e + 20);
             v.insert(v.end(), sec.begin(), sec.end());
             wr32(v, 28, rd32(v, 28) + 1);
         }, "section 18 appears twice"},
        {"one byte behind the sections", [](auto& v) { v.push_back(0); }, "1 bytes follow the last section"},
        {"1 MiB behind the sections", [](auto& v) { v.resize(v.size() + (1u << 20), 0x5A); },
         "1048576 bytes follow the last section"},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> bad = good;
        c.damage(bad);
        EXPECT_FALSE(savestate_load_image(bad.data(), bad.size(), kBios, kEntry, &cpu)) << c.name;
        EXPECT_NE(std::string(savestate_last_error()).find(c.reason), std::string::npos)
            << c.name << ": " << savestate_last_error();
        EXPECT_EQ(std::memcmp(&cpu, &cpu_before, kStateCpuBytes), 0) << c.name;
        const std::vector<uint8_t> now = digest();
        EXPECT_TRUE(now == before) << c.name << ": " << first_difference(now, before);
    }
    // An unknown section is skipped; the image still loads.
    std::vector<uint8_t> extra = good;
    const uint8_t unknown[20] = {23, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4};
    extra.insert(extra.end(), unknown, unknown + 20);
    wr32(extra, 28, rd32(extra, 28) + 1);
    EXPECT_TRUE(savestate_load_image(extra.data(), extra.size(), kBios, kEntry, &cpu)) << savestate_last_error();
}

TEST_F(StateTest, AFailedApplyPutsTheMachineBack) {
    run_frames(2);
    std::vector<uint8_t> snap = digest();
    run_frames(1);
    const std::vector<uint8_t> before = digest();
    // A timers record the counters refuse only when applied (the RAM before
    // it is already in place by then).
    const size_t t = find_section(snap, SEC_TIMERS) + kStateSectionHeader;
    std::memset(snap.data() + t, 0xFF, 48);
    EXPECT_FALSE(savestate_load_image(snap.data(), snap.size(), kBios, kEntry, &cpu));
    EXPECT_NE(std::string(savestate_last_error()).find("section 5 was refused"), std::string::npos);
    const std::vector<uint8_t> now = digest();
    EXPECT_TRUE(now == before) << first_difference(now, before);
    EXPECT_TRUE(savestate_load_image(before.data(), before.size(), kBios, kEntry, &cpu));
}

TEST_F(StateTest, ResumeCheckRefusesAfterApplying) {
    run_frames(1);
    const std::vector<uint8_t> snap = digest();
    EXPECT_FALSE(savestate_load_image_checked(snap.data(), snap.size(), kBios, kEntry, &cpu,
                                              [](uint32_t) { return false; }));
    EXPECT_TRUE(savestate_load_image_checked(snap.data(), snap.size(), kBios, kEntry, &cpu,
                                             [](uint32_t pc) { return pc != 0; }));
}

TEST_F(StateTest, TheBootStateIsWrittenOncePerArming) {
    kxtest::TempDir dir;
    const std::string path = (dir / "boot.pst").string();
    boot_state_save(&cpu);   // not armed: nothing
    EXPECT_FALSE(std::filesystem::exists(path));
    boot_state_arm(path.c_str(), kBios, kEntry);
    run_frames(1);
    boot_state_save(&cpu);
    ASSERT_TRUE(std::filesystem::exists(path));
    std::filesystem::remove(path);
    boot_state_save(&cpu);
    EXPECT_FALSE(std::filesystem::exists(path));
}

namespace {
int restages = 0;
int count_restage() { return ++restages; }
}  // namespace

// The light restage after an in-memory restore renews the picture (VRAM back
// to the renderer) and moves the load generation on, once per call.
TEST(LightRestage, RaisesTheGenerationAndRestagesVram) {
    const StateRendererHooks hooks{nullptr, count_restage};
    savestate_set_renderer_hooks(&hooks);
    restages = 0;
    const uint32_t before = state_load_generation();
    restage_after_state_load();
    restage_after_state_load();
    EXPECT_EQ(state_load_generation(), before + 2);
    EXPECT_EQ(restages, 2);
    savestate_set_renderer_hooks(nullptr);
}

namespace {

// Moves a stored section to the end of the image, compressed, claiming
// `claim_delta` bytes more than it holds.
std::vector<uint8_t> recompress_section(std::vector<uint8_t> img, uint32_t id, int claim_delta) {
    const size_t at = find_section(img, id);
    uint64_t len;
    std::memcpy(&len, img.data() + at + 8, 8);
    EXPECT_EQ(rd32(img, at + 4), 0u);
    const std::vector<uint8_t> raw(img.begin() + at + kStateSectionHeader, img.begin() + at + kStateSectionHeader + len);
    img.erase(img.begin() + at, img.begin() + at + kStateSectionHeader + len);
    uLongf clen = compressBound(raw.size());
    std::vector<uint8_t> packed(clen);
    EXPECT_EQ(compress(packed.data(), &clen, raw.data(), raw.size()), Z_OK);
    std::vector<uint8_t> sec(kStateSectionHeader + 4 + clen);
    wr32(sec, 0, id);
    wr32(sec, 4, 1);
    wr64(sec, 8, 4 + clen);
    wr32(sec, kStateSectionHeader, uint32_t(raw.size() + claim_delta));
    std::memcpy(sec.data() + kStateSectionHeader + 4, packed.data(), clen);
    img.insert(img.end(), sec.begin(), sec.end());
    return img;
}

}  // namespace

// A compressed section must inflate to exactly the size it claims: a record
// that comes out short is refused, not applied with its tail missing.
TEST_F(StateTest, ACompressedSectionMustInflateToItsClaimedSize) {
    run_frames(1);
    const std::vector<uint8_t> snap = digest();
    const std::vector<uint8_t> exact = recompress_section(snap, SEC_SIO, 0);
    EXPECT_TRUE(savestate_load_image(exact.data(), exact.size(), kBios, kEntry, &cpu)) << savestate_last_error();
    const std::vector<uint8_t> short_one = recompress_section(snap, SEC_SIO, 1);
    EXPECT_FALSE(savestate_load_image(short_one.data(), short_one.size(), kBios, kEntry, &cpu));
    EXPECT_NE(std::string(savestate_last_error()).find("section 13 has damaged compressed data"), std::string::npos)
        << savestate_last_error();
}

namespace {

// A title plugin keeping four bytes of state, counting its calls.
struct CounterPlugin {
    uint32_t value = 0;
    int loads = 0, after_loads = 0;
    uint32_t after_load_value = 0;
} counter_plugin;

const TitlePluginCallbacks kCounterPlugin{
    7,
    [] { return 4u; },
    [](uint8_t* out, uint32_t) { std::memcpy(out, &counter_plugin.value, 4); return 1; },
    [](const uint8_t* in, uint32_t size) {
        ++counter_plugin.loads;
        if (size != 4) return 0;
        std::memcpy(&counter_plugin.value, in, 4);
        return 1;
    },
    [](const uint8_t* in, uint32_t) {
        ++counter_plugin.after_loads;
        std::memcpy(&counter_plugin.after_load_value, in, 4);
    },
    nullptr,
};

}  // namespace

// With a title plugin, images are version 12 and carry its state in section
// 22: it loads back into the plugin, whose after-load step runs once the
// whole image is in. A version-11 image with the section, a version-12 image
// without it, and an image written without the plugin are refused.
TEST_F(StateTest, TitlePluginStateTravelsInVersion12Images) {
    run_frames(1);
    const std::vector<uint8_t> plain = image();
    EXPECT_EQ(rd32(plain, 4), kStateVersion);
    EXPECT_EQ(find_section(plain, SEC_PLUGINS), 0u);

    ASSERT_TRUE(title_plugin_register_stateful("counter", &kCounterPlugin));
    EXPECT_FALSE(title_plugin_register_stateful("counter", &kCounterPlugin)) << "names are unique";
    EXPECT_FALSE(title_plugin_register_stateful("Counter", &kCounterPlugin));
    counter_plugin = CounterPlugin{};
    counter_plugin.value = 0xC0FFEE;
    const std::vector<uint8_t> v12 = image();
    EXPECT_EQ(rd32(v12, 4), kStateVersionPlugins);
    ASSERT_NE(find_section(v12, SEC_PLUGINS), 0u);

    // Restore callbacks run after a load with hooks on, each distinct one once.
    static int restores = 0;
    auto restored = [](const uint8_t*, size_t) { ++restores; };
    ASSERT_TRUE(title_plugin_register_state("counter-restore", restored));
    ASSERT_TRUE(title_plugin_register_state("same-callback", restored));
    EXPECT_FALSE(title_plugin_register_state("same-callback", restored));
    counter_plugin.value = 1;
    ASSERT_TRUE(savestate_load_image(v12.data(), v12.size(), kBios, kEntry, &cpu)) << savestate_last_error();
    EXPECT_EQ(restores, 1);
    EXPECT_EQ(counter_plugin.value, 0xC0FFEEu);
    EXPECT_EQ(counter_plugin.after_loads, 1);
    EXPECT_EQ(counter_plugin.after_load_value, 0xC0FFEEu);
    ASSERT_TRUE(savestate_restore_snapshot(v12.data(), v12.size(), kBios, kEntry, &cpu));
    EXPECT_EQ(restores, 1) << "putting a snapshot back runs no hooks";
    // The uncompressed snapshot form (rewind, rollback) carries the section too.
    counter_plugin.value = 0xBEEF;
    const std::vector<uint8_t> snap = digest();
    EXPECT_EQ(rd32(snap, 4), kStateVersionPlugins);
    counter_plugin.value = 2;
    ASSERT_TRUE(savestate_restore_snapshot(snap.data(), snap.size(), kBios, kEntry, &cpu)) << savestate_last_error();
    EXPECT_EQ(counter_plugin.value, 0xBEEFu);

    using Damage = std::function<void(std::vector<uint8_t>&)>;
    const struct { const char* name; Damage damage; const char* reason; } cases[] = {
        {"version 11 with the section", [](auto& v) { wr32(v, 4, kStateVersion); }, "section 22 in a version-11 image"},
        {"section renamed away", [](auto& v) { wr32(v, find_section(v, SEC_PLUGINS), 23); }, "section 22 is missing"},
        {"unknown plugin", [](auto& v) { v[find_section(v, SEC_PLUGINS) + kStateSectionHeader + 16 + 12] = 'k'; },
         "the title plugins refused their state"},
    };
    std::vector<uint8_t> stored = v12;
    ASSERT_EQ(rd32(stored, find_section(stored, SEC_PLUGINS) + 4), 0u) << "a small section is stored as it is";
    ASSERT_TRUE(savestate_load_image(stored.data(), stored.size(), kBios, kEntry, &cpu)) << savestate_last_error();
    for (const auto& c : cases) {
        std::vector<uint8_t> bad = stored;
        c.damage(bad);
        EXPECT_FALSE(savestate_load_image(bad.data(), bad.size(), kBios, kEntry, &cpu)) << c.name;
        EXPECT_NE(std::string(savestate_last_error()).find(c.reason), std::string::npos)
            << c.name << ": " << savestate_last_error();
    }
    // An image written without the plugin does not name it in its profile.
    EXPECT_FALSE(savestate_load_image(plain.data(), plain.size(), kBios, kEntry, &cpu));
    EXPECT_NE(std::string(savestate_last_error()).find("enhancement_memory_layout_or_execution_profile_or_host_provider"),
              std::string::npos)
        << savestate_last_error();
    title_plugins_clear();
    EXPECT_TRUE(savestate_load_image(plain.data(), plain.size(), kBios, kEntry, &cpu)) << savestate_last_error();
    EXPECT_FALSE(savestate_load_image(stored.data(), stored.size(), kBios, kEntry, &cpu));
}

// A load in the middle of a 24-bit range change (the GPU record carries its
// countdown) must not hold the frames after the load back: the full fix-up
// clears both presentation latches.
TEST(StateLoadFixups, ClearTheGpuPresentationLatches) {
    gpu_display_trackers.depth24_range_countdown = 2;
    gpu_display_trackers.depth24_range_settling = 1;
    state_load_fixups();
    EXPECT_EQ(gpu_depth24_settling(), 0);
    EXPECT_EQ(gpu_display_trackers.depth24_range_countdown, 0);
    gpu_vblank();
    EXPECT_EQ(gpu_depth24_settling(), 0) << "the countdown was cleared as well";
}

// The full fix-up after a slot or rewind load moves the generation on,
// removes the GTE hook, restages VRAM and asks dynamic resolution to settle
// for 2 s and drops a VBlank host hook deferred before it; the light one
// after an in-memory restore leaves the settle alone.
TEST(StateLoadFixups, SettleDynamicResolutionAndRestage) {
    const StateRendererHooks hooks{nullptr, count_restage};
    savestate_set_renderer_hooks(&hooks);
    restages = 0;
    dynres_take_settle();
    gte_set_hook([](CpuState*, uint32_t) { return 0; });
    const uint32_t before = state_load_generation();
    gpu_vblank_defer();
    ASSERT_EQ(gpu_vblank_deferred_pending(), 1);
    state_load_fixups();
    EXPECT_EQ(gpu_vblank_deferred_pending(), 0) << "a hook deferred before the load does not run after it";
    EXPECT_EQ(gte_get_hook(), nullptr) << "no GTE hook survives a load";
    EXPECT_EQ(state_load_generation(), before + 1);
    EXPECT_EQ(restages, 1);
    EXPECT_EQ(dynres_take_settle(), 2.0);
    restage_after_state_load();
    EXPECT_EQ(dynres_take_settle(), 0.0);
    savestate_set_renderer_hooks(nullptr);
}
