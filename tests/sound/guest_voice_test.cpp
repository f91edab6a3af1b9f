// A guest program that uploads an ADPCM sample by DMA, plays it on a voice
// with reverb and waits for the voice's end flag, booted from reset by the
// open BIOS on the real core with the host audio path open on SDL's disk
// driver: its console output, the SPU's events and what the player hears.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "common/guest_run.h"
#include "common/test_util.h"
#include "core/cpu/cpu_state.h"
#include "core/exc/exceptions.h"
#include "core/mem/bus.h"
#include "core/run/run_loop.h"
#include "core/time/clock.h"
#include "core/time/irq.h"
#include "core/time/vblank.h"
#include "host/glue/sdl_audio.h"
#include "modules/bios_backend.h"
#include "sound/output/host_audio.h"
#include "sound/spu/spu.h"

extern const BiosBackend testbios_backend;
const BiosBackend* const compiled_bios_backends[8] = {&testbios_backend};
const uint32_t compiled_bios_backend_count = 1;

namespace {

std::string boot_and_run() {
    const std::vector<uint8_t> rom = kxtest::read_file(KX_BOOT_ROM);
    kxtest::power_on_with_rom(rom);
    spu_init();
    return kxtest::run_guest_from_reset(&testbios_backend);
}

// The strongest frequency of the capture's power spectrum and its RMS level, by sox.
std::pair<double, double> sox_peak(const std::filesystem::path& p) {
    const kxtest::RunResult r = kxtest::run_command({"sox", "-t", "raw", "-r", "44100", "-e", "signed", "-b", "16",
                                                     "-c", "2", p.string(), "-n", "remix", "1", "stat", "-freq"},
                                                    true);
    double best = -1, freq = 0, rms = 0;
    size_t at = 0;
    while (at < r.out.size()) {
        size_t end = r.out.find('\n', at);
        if (end == std::string::npos) end = r.out.size();
        const std::string line = r.out.substr(at, end - at);
        at = end + 1;
        double f, power;
        char extra;
        if (std::sscanf(line.c_str(), "%lf %lf %c", &f, &power, &extra) == 2 && power > best) {
            best = power;
            freq = f;
        }
        if (line.rfind("RMS     amplitude:", 0) == 0) rms = std::atof(line.c_str() + line.find(':') + 1);
    }
    return {freq, rms};
}

TEST(GuestSpuVoice, PlaysWithReverbUntilItsEndFlagAndIsHeard) {
    kxtest::TempDir dir;
    const auto capture = dir / "guest.raw";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", capture.c_str(), 1);
    setenv("KESTRELIX_AUDIO_LEGACY", "1", 1);
    audio_legacy_mode_reread();
    spu_init();
    sdl_audio_register();
    ASSERT_TRUE(audio_host_start(70));

    EXPECT_EQ(boot_and_run(), kxtest::read_text(KX_EXPECTED_FILE));

    // Voice 0 keyed on once and stopped at the end of its sample.
    std::vector<SpuEvent> ev(64);
    ev.resize(spu_event_copy(ev.data(), 64));
    int keyon = 0, end_stop = 0;
    for (const SpuEvent& e : ev) {
        if (e.voice != 0) continue;
        if (e.kind == SPU_EV_KEYON) keyon++;
        if (e.kind == SPU_EV_END_STOP) {
            end_stop++;
            EXPECT_EQ(e.pitch, 0x1000);
        }
    }
    EXPECT_EQ(keyon, 1);
    EXPECT_EQ(end_stop, 1);
    // The reverb wrote its work area.
    int written = 0;
    for (uint32_t a = 0xFB28 * 8; a < spu_ram_size(); a++) written += spu_ram()[a] != 0;
    EXPECT_GT(written, 1000);

    std::this_thread::sleep_for(std::chrono::milliseconds(350));
    audio_host_stop();
    const auto [freq, rms] = sox_peak(capture);
    EXPECT_NEAR(freq, 1575.0, 40.0);
    EXPECT_GT(rms, 0.02);
    unsetenv("KESTRELIX_AUDIO_LEGACY");
}

}  // namespace
