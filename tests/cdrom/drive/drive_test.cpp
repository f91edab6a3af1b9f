// The CD-ROM drive at register level on the real core clock, interrupt
// controller and DMA channel 3: command responses, status bits, interrupt
// timing in guest cycles, sector delivery, the shell and disc swap, and the
// state record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cdrom/drive/drive.h"
#include "cdrom/image/reader/disc_image.h"
#include "common/test_util.h"
#include "core/cpu/cpu_state.h"
#include "core/dma/dma.h"
#include "core/mem/bus.h"
#include "core/mem/io.h"
#include "core/time/clock.h"
#include "core/time/irq.h"
#include "gpu/backend/backend.h"
#include "gpu/ports/gpu.h"
#include "state/image/savestate.h"
#include "state/netplay/netplay_library.h"
#include "tests/cdrom/disc_fixtures.h"
#include "sound/output/audio_taps.h"
#include "sound/cd/cd_xa.h"
#include "sound/spu/spu.h"

namespace fs = std::filesystem;
using kxdisc::Bytes;

namespace {

// After the shell has closed the drive spins the disc up and reads its TOC
// for this long before its motor bit shows.
constexpr uint64_t kReadTocCycles = 30000000;

struct Response {
    int type = 0;
    std::vector<uint8_t> bytes;
};

class Drive : public ::testing::Test {
protected:
    kxtest::TempDir dir;
    fs::path cue;
    Bytes data_bin, audio_bin, xa_image;

    void SetUp() override {
        bus_apply_ram_size();
        bus_reset_memory();
        io_reset_register_file();
        guest_clock = GuestClock{};
        guest_clock.ratio = kRatioOne;
        guest_clock.configured_divisor = 1;
        guest_clock.effective_divisor = 1;
        sched_reset();
        dma_reset();
        irq_reset();
        spu_init();   // no CD audio input left on by an earlier test
        // Track 1: the ISO as Mode 2 Form 1; track 2: audio.
        data_bin = kxdisc::iso_to_mode2(kxdisc::make_iso(dir.path()));
        audio_bin = kxdisc::audio_sectors(8, 5);
        kxtest::write_file(dir / "t1.bin", data_bin);
        kxtest::write_file(dir / "t2.bin", audio_bin);
        kxtest::write_text(dir / "game.cue",
                           "FILE \"t1.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                           "FILE \"t2.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n");
        cue = dir / "game.cue";
        cdrom_set_region_string("SCEA");
        power_on(cue);
        ASSERT_TRUE(cdrom_disc_present());
    }

    // The drive as the BIOS leaves it after power-on with `image` (none when
    // the file does not exist): the first status, which shows the shell
    // bit, taken by a GetStat and its interrupt cleared.
    static void power_on(const fs::path& image) {
        cdrom_reset(image.string().c_str());
        command(0x01);
        take();
        irq_ctl.i_stat = 0;
    }
    static void write(int port, int index, uint8_t v) {
        cdrom_reg_write(0x1F801800, uint32_t(index));
        cdrom_reg_write(0x1F801800 + uint32_t(port), v);
    }
    static uint8_t read(int port, int index) {
        cdrom_reg_write(0x1F801800, uint32_t(index));
        return uint8_t(cdrom_reg_read(0x1F801800 + uint32_t(port)));
    }
    static void command(uint8_t c, std::vector<uint8_t> params = {}) {
        for (uint8_t p : params) write(2, 0, p);
        write(1, 0, c);
    }
    static int flag() { return read(3, 1) & 7; }
    // The next response once it has arrived: its type and bytes, then
    // acknowledged.
    static Response take() {
        wait_response();
        Response r;
        r.type = flag();
        while (read(0, 0) & 0x20) r.bytes.push_back(read(1, 0));
        write(3, 1, 0x1F);
        return r;
    }
    static void advance(uint64_t n) {
        while (n > 0) {
            const uint32_t k = n > 1024 ? 1024 : uint32_t(n);
            sched_charge_unscaled(k);
            n -= k;
        }
    }
    // Advances until a response has arrived; the cycles it took.
    static uint64_t wait_response(uint64_t limit = 40000000) {
        const uint64_t start = sched_current_cycle();
        while (flag() == 0 && sched_current_cycle() - start < limit) advance(16);
        return sched_current_cycle() - start;
    }
    static bool cd_irq_raised() { return (irq_ctl.i_stat & (1u << IRQ_CDROM)) != 0; }
    // SetMode, SetLoc to the absolute sector n (pregap included) and ReadN,
    // each answered and acknowledged.
    static void start_read(uint8_t mode, uint32_t n) {
        command(0x0E, {mode});
        take();
        command(0x02, {disc_bcd(n / 4500), disc_bcd(n % 4500 / 75), disc_bcd(n % 75)});
        take();
        command(0x06);
        take();
    }
    // Mounts the data track followed by XA-ADPCM sectors of the given
    // channel, submode and coding (stereo, 37800 Hz, 4-bit unless given),
    // their samples random from `seed`, and resets the CD audio path; the
    // first XA sector's LBA (the image stays in `xa_image`).
    struct XaSubheader {
        uint8_t channel, submode;
        uint8_t coding = 0x01;
    };
    uint32_t mount_with_xa(std::initializer_list<XaSubheader> sectors, uint32_t seed) {
        const uint32_t first = uint32_t(data_bin.size() / 2352);
        Bytes bin = data_bin;
        const std::vector<uint8_t> samples = kxtest::random_bytes(2324, seed);
        uint32_t lba = first;
        for (const XaSubheader& x : sectors) {
            Bytes s = kxdisc::mode2_form2_sector(lba++, samples.data(), x.submode);
            s[17] = s[21] = x.channel;
            s[19] = s[23] = x.coding;
            bin.insert(bin.end(), s.begin(), s.end());
        }
        kxtest::write_file(dir / "xa.bin", bin);
        xa_image = bin;
        kxtest::write_text(dir / "xa.cue", "FILE \"xa.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
        power_on(dir / "xa.cue");
        cdrom_cd_audio_reset();
        return first;
    }
    // The play reports (INT1) until play ends, which must be with INT4; at
    // most `max` of them.
    static std::vector<std::vector<uint8_t>> reports_until_end(size_t max) {
        std::vector<std::vector<uint8_t>> reports;
        for (;;) {
            wait_response();
            const Response r = take();
            if (r.type != 1) {
                EXPECT_EQ(r.type, 4);
                return reports;
            }
            reports.push_back(r.bytes);
            if (reports.size() > max) {
                ADD_FAILURE() << "more than " << max << " reports";
                return reports;
            }
        }
    }
};

// Bits 3-4 of the status port follow the parameter count.
// A reset without an image empties the drive; the next reset with one
// mounts it again.
TEST_F(Drive, ResetWithoutAnImageLeavesTheDriveEmpty) {
    cdrom_reset(nullptr);
    EXPECT_FALSE(cdrom_disc_present());
    cdrom_reset(cue.string().c_str());
    EXPECT_TRUE(cdrom_disc_present());
}

TEST_F(Drive, StatusPortShowsTheParameterFifo) {
    const struct {
        int params;
        uint8_t bits;
    } cases[] = {{0, 0x18}, {1, 0x10}, {15, 0x10}, {16, 0x00}, {17, 0x00}};
    for (const auto& c : cases) {
        write(3, 1, 0x40);  // empties the FIFO
        for (int i = 0; i < c.params; ++i) write(2, 0, uint8_t(i));
        EXPECT_EQ(read(0, 0) & 0x18, c.bits) << c.params;
    }
}

// Each command's first and second responses, the second's delay in guest
// cycles from the first's arrival (within the polling step): the second
// response itself is on its way for 5000 cycles.
TEST_F(Drive, CommandResponses) {
    const uint8_t leadout_m = disc_bcd((uint32_t(data_bin.size() + audio_bin.size()) / 2352 + 150) / 4500);
    const uint8_t leadout_s = disc_bcd((uint32_t(data_bin.size() + audio_bin.size()) / 2352 + 150) % 4500 / 75);
    const uint8_t leadout_f = disc_bcd((uint32_t(data_bin.size() + audio_bin.size()) / 2352 + 150) % 75);
    const uint32_t t2 = uint32_t(data_bin.size() / 2352) + 150;
    const uint8_t track2[3] = {disc_bcd(t2 / 4500), disc_bcd(t2 % 4500 / 75), disc_bcd(t2 % 75)};
    // An audio CD: track 2's sectors alone, as track 1.
    kxtest::write_text(dir / "audio.cue", "FILE \"t2.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");
    enum Disc { kNone, kGame, kAudio };
    const struct Case {
        const char* name;
        Disc disc;
        uint8_t cmd;
        std::vector<uint8_t> params;
        Response first;
        uint64_t delay;  // 0: no second response
        Response second;
    } cases[] = {
        {"GetStat", kGame, 0x01, {}, {3, {0x02}}, 0, {}},
        {"GetStat without a disc", kNone, 0x01, {}, {3, {0x10}}, 0, {}},
        {"SetLoc", kGame, 0x02, {0x00, 0x02, 0x00}, {3, {0x02}}, 0, {}},
        {"SetLoc bad BCD", kGame, 0x02, {0x9A, 0x00, 0x00}, {5, {0x03, 0x10}}, 0, {}},
        {"ReadN without a disc", kNone, 0x06, {}, {5, {0x11, 0x80}}, 0, {}},
        {"MotorOn while on", kGame, 0x07, {}, {5, {0x03, 0x20}}, 0, {}},
        {"Stop", kGame, 0x08, {}, {3, {0x02}}, 0xD38ACA, {2, {0x00}}},
        {"Pause while idle", kGame, 0x09, {}, {3, {0x02}}, 0x1DF2, {2, {0x02}}},
        {"Init", kGame, 0x0A, {}, {3, {0x02}}, 476000 - 5000, {2, {0x02}}},
        {"SetMode then GetParam", kGame, 0x0F, {}, {3, {0x02, 0x00, 0x00, 0x00, 0x00}}, 0, {}},
        {"GetlocL before any sector", kGame, 0x10, {}, {5, {0x03, 0x80}}, 0, {}},
        // 150 sectors before INDEX 01: the pregap's count reaches 00:00:00 a
        // sector before it.
        {"GetlocP at rest", kGame, 0x11, {}, {3, {0x01, 0x00, 0x00, 0x01, 0x74, 0x00, 0x00, 0x00}}, 0, {}},
        {"SetSession 1", kGame, 0x12, {0x01}, {3, {0x42}}, 0x1B9000, {2, {0x02}}},
        {"SetSession 0", kGame, 0x12, {0x00}, {5, {0x03, 0x10}}, 0, {}},
        {"SetSession 2 of one", kGame, 0x12, {0x02}, {5, {0x03, 0x10}}, 0, {}},
        {"GetTN", kGame, 0x13, {}, {3, {0x02, 0x01, 0x02}}, 0, {}},
        {"GetTD 0: the end of the disc", kGame, 0x14, {0x00}, {3, {0x02, leadout_m, leadout_s}}, 0, {}},
        {"GetTD track 1", kGame, 0x14, {0x01}, {3, {0x02, 0x00, 0x02}}, 0, {}},
        {"GetTD past the last track", kGame, 0x14, {0x03}, {5, {0x03, 0x10}}, 0, {}},
        {"GetTD AAh", kGame, 0x14, {0xAA}, {5, {0x03, 0x10}}, 0, {}},
        {"GetTD without a disc", kNone, 0x14, {0x01}, {5, {0x11, 0x80}}, 0, {}},
        {"SeekL", kGame, 0x15, {}, {3, {0x42}}, 2048, {2, {0x02}}},
        {"SeekL without a disc", kNone, 0x15, {}, {5, {0x11, 0x80}}, 0, {}},
        {"Test 20h", kGame, 0x19, {0x20}, {3, {0x94, 0x09, 0x19, 0xC0}}, 0, {}},
        {"Test 04h starts SCEx counting", kGame, 0x19, {0x04}, {3, {0x02}}, 0, {}},
        {"Test 05h without counting", kGame, 0x19, {0x05}, {3, {0x00, 0x00}}, 0, {}},
        {"Test 21h: pickup at the start", kGame, 0x19, {0x21}, {3, {0x01}}, 0, {}},
        {"Test 22h", kGame, 0x19, {0x22}, {3, {'f', 'o', 'r', ' ', 'U', '/', 'C'}}, 0, {}},
        {"Test 23h", kGame, 0x19, {0x23}, {3, {'C', 'X', 'A', '1', '7', '8', '2', 'B', 'R'}}, 0, {}},
        {"Test 24h", kGame, 0x19, {0x24}, {3, {'C', 'X', 'D', '2', '5', '1', '0', 'Q'}}, 0, {}},
        {"Test 03h (motor, factory use)", kGame, 0x19, {0x03}, {3, {0x02}}, 0, {}},
        {"Test 30h is no sub-function", kGame, 0x19, {0x30}, {5, {0x03, 0x10}}, 0, {}},
        {"Test 08h (servo balance, factory use)", kGame, 0x19, {0x08, 0x03}, {3, {0x02}}, 0, {}},
        {"Test 09h is no sub-function", kGame, 0x19, {0x09}, {5, {0x03, 0x10}}, 0, {}},
        {"Test 0Fh with a parameter", kGame, 0x19, {0x0F, 0x00}, {5, {0x03, 0x20}}, 0, {}},
        {"Test 1Bh is no sub-function", kGame, 0x19, {0x1B}, {5, {0x03, 0x10}}, 0, {}},
        {"Test 1Ah (servo, factory use)", kGame, 0x19, {0x1A}, {3, {0x02}}, 0, {}},
        {"Forward with nothing playing", kGame, 0x04, {}, {5, {0x03, 0x80}}, 0, {}},
        {"Backward without a disc", kNone, 0x05, {}, {5, {0x11, 0x80}}, 0, {}},
        {"Reset takes any parameters", kGame, 0x1C, {0x01, 0x02, 0x03}, {3, {0x02}}, 0, {}},
        {"GetQ A0h: first track, CD-ROM XA", kGame, 0x1D, {0x01, 0xA0}, {3, {0x02}}, 2048 + 0x6E400,
         {2, {0x41, 0x00, 0xA0, 0, 0, 0, 0, 0x01, 0x20, 0x00, 0x00}}},
        {"GetQ A1h: last track", kGame, 0x1D, {0x01, 0xA1}, {3, {0x02}}, 2048 + 0x6E400,
         {2, {0x01, 0x00, 0xA1, 0, 0, 0, 0, 0x02, 0x00, 0x00, 0x00}}},
        {"GetQ A2h: lead-out", kGame, 0x1D, {0x01, 0xA2}, {3, {0x02}}, 2048 + 0x6E400,
         {2, {0x01, 0x00, 0xA2, 0, 0, 0, 0, leadout_m, leadout_s, leadout_f, 0x00}}},
        {"GetQ track 1", kGame, 0x1D, {0x01, 0x01}, {3, {0x02}}, 2048 + 0x6E400,
         {2, {0x41, 0x00, 0x01, 0, 0, 0, 0, 0x00, 0x02, 0x00, 0x00}}},
        {"GetQ track 2", kGame, 0x1D, {0x01, 0x02}, {3, {0x02}}, 2048 + 0x6E400,
         {2, {0x01, 0x00, 0x02, 0, 0, 0, 0, track2[0], track2[1], track2[2], 0x00}}},
        {"GetQ track 3 of two", kGame, 0x1D, {0x01, 0x03}, {3, {0x02}}, 2048 + 0x6E400, {5, {0x03, 0x80}}},
        {"GetQ ADR 5", kGame, 0x1D, {0x05, 0xB0}, {3, {0x02}}, 2048 + 0x6E400, {5, {0x03, 0x80}}},
        {"GetQ on an audio CD", kAudio, 0x1D, {0x01, 0xA0}, {3, {0x02}}, 2048 + 0x6E400,
         {2, {0x01, 0x00, 0xA0, 0, 0, 0, 0, 0x01, 0x00, 0x00, 0x00}}},
        {"GetQ without a disc", kNone, 0x1D, {0x01, 0xA0}, {5, {0x11, 0x80}}, 0, {}},
        {"GetQ with one parameter", kGame, 0x1D, {0x01}, {5, {0x03, 0x20}}, 0, {}},
        {"GetID", kGame, 0x1A, {}, {3, {0x02}}, 0x4A00 - 5000, {2, {0x02, 0x00, 0x20, 0x00, 'S', 'C', 'E', 'A'}}},
        {"GetID without a disc", kNone, 0x1A, {}, {3, {0x10}}, 0x4A00 - 5000, {5, {0x08, 0x40, 0, 0, 0, 0, 0, 0}}},
        {"GetID on an audio CD", kAudio, 0x1A, {}, {3, {0x02}}, 0x4A00 - 5000, {5, {0x0A, 0x90, 0, 0, 0, 0, 0, 0}}},
        {"Play on a data track", kGame, 0x03, {0x01}, {5, {0x03, 0x10}}, 0, {}},
        {"Sync (00h) is no command", kGame, 0x00, {}, {5, {0x03, 0x40}}, 0, {}},
        {"unknown command", kGame, 0x20, {}, {5, {0x03, 0x40}}, 0, {}},
        {"GetStat with a parameter", kGame, 0x01, {0x00}, {5, {0x03, 0x20}}, 0, {}},
        {"SetLoc with two parameters", kGame, 0x02, {0x00, 0x02}, {5, {0x03, 0x20}}, 0, {}},
        {"SetMode without one", kGame, 0x0E, {}, {5, {0x03, 0x20}}, 0, {}},
        {"Play with two", kGame, 0x03, {0x02, 0x00}, {5, {0x03, 0x20}}, 0, {}},
        {"Test without a sub-function", kGame, 0x19, {}, {5, {0x03, 0x20}}, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path image = c.disc == kGame ? cue : c.disc == kAudio ? dir / "audio.cue" : dir / "none.cue";
        power_on(image);
        command(c.cmd, c.params);
        const Response first = take();
        EXPECT_EQ(first.type, c.first.type);
        EXPECT_EQ(first.bytes, c.first.bytes);
        const uint64_t took = wait_response(c.delay ? c.delay * 2 + 10000 : 200000);
        if (c.delay == 0) {
            EXPECT_EQ(flag(), 0);
            continue;
        }
        EXPECT_GE(took, c.delay + 5000 - 16);
        EXPECT_LE(took, c.delay + 5000 + 16);
        const Response second = take();
        EXPECT_EQ(second.type, c.second.type);
        EXPECT_EQ(second.bytes, c.second.bytes);
    }
    power_on(cue);
}

// Track numbers go out in BCD: on a disc of twelve tracks GetTN answers 12h
// as the last one, and GetTD takes 10h and 12h as tracks ten and twelve and
// refuses 0Ah and 13h.
TEST_F(Drive, TrackNumbersPastNineAreBcd) {
    std::string sheet = "FILE \"t1.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
    uint32_t start[13] = {};
    uint32_t lba = uint32_t(data_bin.size() / 2352);
    for (int t = 2; t <= 12; ++t) {
        const std::string name = "a" + std::to_string(t) + ".bin";
        kxtest::write_file(dir / name, kxdisc::audio_sectors(2, uint32_t(t)));
        sheet += "FILE \"" + name + "\" BINARY\n  TRACK " + (t < 10 ? "0" : "") + std::to_string(t) +
                 " AUDIO\n    INDEX 01 00:00:00\n";
        start[t] = lba + 150;
        lba += 2;
    }
    kxtest::write_text(dir / "twelve.cue", sheet);
    power_on(dir / "twelve.cue");
    command(0x13);
    Response r = take();
    EXPECT_EQ(r.type, 3);
    EXPECT_EQ(r.bytes, (std::vector<uint8_t>{0x02, 0x01, 0x12}));
    for (int t : {10, 12}) {
        SCOPED_TRACE(t);
        command(0x14, {disc_bcd(uint32_t(t))});
        r = take();
        EXPECT_EQ(r.type, 3);
        EXPECT_EQ(r.bytes, (std::vector<uint8_t>{0x02, disc_bcd(start[t] / 4500), disc_bcd(start[t] % 4500 / 75)}));
    }
    for (uint8_t bad : {uint8_t(0x0A), uint8_t(0x13)}) {
        command(0x14, {bad});
        r = take();
        EXPECT_EQ(r.type, 5) << int(bad);
    }
}

// The controller takes a command up between its passes over the subcode,
// every 56448 cycles of the guest clock, and answers 0x5CF4 cycles later.
constexpr uint32_t kPass = 0x6E400 / 8;

// Advances to that point between two passes.
void to_phase(uint32_t phase) {
    const uint32_t now = uint32_t(sched_current_cycle() % kPass);
    uint64_t n = (phase + kPass - now) % kPass;
    while (n > 0) {
        const uint32_t k = n > 1024 ? 1024 : uint32_t(n);
        sched_charge_unscaled(k);
        n -= k;
    }
}

// The first response's delay by where between two passes the command comes;
// the average over commands that come at any moment, and over commands sent
// 1000 cycles after the last response came, against a console's 46k-58k by
// command (and its spread of 24k-182k). Until the response arrives the flag
// reads 0, the response FIFO is empty and the status port busy; it reaches
// the interrupt controller once; a masked one never does but still arrives
// at the ports. With the motor stopped: always 0x5CF4.
TEST_F(Drive, FirstResponseTimingAndMask) {
    const struct {
        uint32_t phase, delay;
    } cases[] = {{0, 0x5CF4}, {1, 0x5CF4 + kPass - 1}, {kPass / 2, 0x5CF4 + kPass / 2}, {kPass - 1, 0x5CF4 + 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.phase);
        to_phase(c.phase);
        command(0x01);
        advance(c.delay - 1);
        EXPECT_FALSE(cd_irq_raised());
        EXPECT_EQ(flag(), 0);
        EXPECT_EQ(read(0, 0) & 0xA0, 0x80);
        advance(1);
        EXPECT_TRUE(cd_irq_raised());
        EXPECT_EQ(read(0, 0) & 0xA0, 0x20);
        irq_ctl.i_stat = 0;
        advance(20000);
        EXPECT_FALSE(cd_irq_raised());
        take();
    }
    for (const bool back_to_back : {false, true}) {
        SCOPED_TRACE(back_to_back);
        uint64_t sum = 0, least = ~0ull, most = 0;
        for (uint32_t i = 0; i < 64; ++i) {
            if (back_to_back)
                advance(1000);
            else
                to_phase(i * (kPass / 64));
            command(0x01);
            const uint64_t t = wait_response();
            sum += t;
            least = std::min(least, t);
            most = std::max(most, t);
            take();
        }
        EXPECT_GE(sum / 64, 46000u);
        EXPECT_LE(sum / 64, 58000u);
        EXPECT_GE(least, 23000u);
        EXPECT_LE(most, 183000u);
    }

    command(0x08);  // Stop: the motor is off after the second response
    take();
    take();
    for (uint32_t phase : {1u, kPass / 2}) {
        to_phase(phase);
        command(0x01);
        const uint64_t stopped = wait_response();
        EXPECT_GE(stopped, 0x5CF4u);
        EXPECT_LE(stopped, 0x5CF4u + 16);
        take();
    }

    write(2, 1, 0x00);  // all types masked
    irq_ctl.i_stat = 0;
    command(0x01);
    advance(0x5CF4 + 20000);
    EXPECT_EQ(flag(), 3);
    EXPECT_FALSE(cd_irq_raised());
}

// The drive raises its interrupt line once per response: while the CPU has
// not acknowledged the response at the drive, clearing I_STAT does not bring
// the interrupt back, even as the drive goes on reading sectors.
TEST_F(Drive, OneInterruptPerResponseWhileReading) {
    start_read(0x80, 150 + 16);
    wait_response();
    EXPECT_EQ(flag(), 1);
    EXPECT_TRUE(cd_irq_raised());
    irq_ctl.i_stat = 0;
    advance(4 * 0x6E400);
    EXPECT_FALSE(cd_irq_raised());
    EXPECT_EQ(flag(), 1);
    take();
    wait_response();
    EXPECT_TRUE(cd_irq_raised());
}

// A query during a seek is answered with the seeking bit and the seek still
// ends with its own second response; a command that moves the head drops
// the owed one.
TEST_F(Drive, QueriesLeaveASeekUnderWay) {
    for (uint8_t query : {0x01, 0x11, 0x0F, 0x13}) {
        SCOPED_TRACE(int(query));
        power_on(cue);
        command(0x02, {0x00, 0x02, 0x10});
        take();
        command(0x15);
        EXPECT_EQ(take().bytes, std::vector<uint8_t>{0x42});
        command(query);
        const Response r = take();
        EXPECT_EQ(r.type, 3);
        if (query != 0x11) EXPECT_EQ(r.bytes[0], 0x42);  // GetlocP starts with the track
        const Response done = take();
        EXPECT_EQ(done.type, 2);
        EXPECT_EQ(done.bytes, std::vector<uint8_t>{0x02});
    }
    command(0x15);
    take();
    command(0x09);  // Pause ends the seek: its own answers only
    EXPECT_EQ(take().type, 3);
    EXPECT_EQ(take().type, 2);
    EXPECT_EQ(wait_response(0x1B9000 * 2), 0x1B9000u * 2);
}

// Acknowledging clears only the written bits; the flag reads with bits 5-7 set.
// The enable register reads with bits 5-7 set too. The response stays in
// the response FIFO after its acknowledge (5Fh, then 40h: bit 6 empties the
// parameter FIFO) for a host that reads it afterwards.
TEST_F(Drive, AcknowledgeClearsTheWrittenBits) {
    command(0x01);
    wait_response();
    EXPECT_EQ(read(3, 1), 0xE3);
    EXPECT_TRUE(read(0, 0) & 0x20);
    write(3, 1, 0x01);
    EXPECT_EQ(read(3, 1), 0xE2);
    write(2, 0, 0x10);
    EXPECT_FALSE(read(0, 0) & 0x08);
    write(3, 1, 0x5F);
    write(3, 1, 0x40);
    EXPECT_EQ(read(3, 1), 0xE0);
    EXPECT_EQ(read(0, 0) & 0x28, 0x28);
    EXPECT_EQ(read(1, 0), 0x02);
    EXPECT_FALSE(read(0, 0) & 0x20);
    write(3, 1, 0x07);
    EXPECT_EQ(read(3, 1), 0xE0);
    EXPECT_EQ(read(3, 0), 0xFF);
    EXPECT_EQ(read(3, 2), 0xFF);
    write(2, 1, 0x07);
    EXPECT_EQ(read(3, 0), 0xE7);
}

// The response FIFO is 16 bytes: past the response come zeros to the 16th
// byte, then the response again from its first byte; the status port shows
// it empty from the end of the response on.
TEST_F(Drive, ResponseFifoReadsRoundPastItsEnd) {
    command(0x19, {0x20});
    wait_response();
    std::vector<uint8_t> got;
    for (int i = 0; i < 36; ++i) got.push_back(read(1, i & 3));
    const std::vector<uint8_t> once = {0x94, 0x09, 0x19, 0xC0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    std::vector<uint8_t> want = once;
    want.insert(want.end(), once.begin(), once.end());
    want.insert(want.end(), once.begin(), once.begin() + 4);
    EXPECT_EQ(got, want);
    EXPECT_FALSE(read(0, 0) & 0x20);
}

// A command written while a response is unacknowledged waits, with its own
// parameters, until the acknowledge.
TEST_F(Drive, QueuedCommandRunsAfterTheAcknowledge) {
    command(0x01);
    command(0x19, {0x20});
    write(2, 0, 0x77);  // written after: not the queued command's
    EXPECT_TRUE(read(0, 0) & 0x80);
    EXPECT_EQ(take().bytes, std::vector<uint8_t>{0x02});
    EXPECT_TRUE(read(0, 0) & 0x80);  // its answer is on the way
    wait_response();
    EXPECT_FALSE(read(0, 0) & 0x80);
    EXPECT_EQ(take().bytes, (std::vector<uint8_t>{0x94, 0x09, 0x19, 0xC0}));
}

// SetLoc to the last data sector, ReadN with the CD-DA bit, and the
// sectors drained by DMA channel 3 into RAM: the last sector of track 1,
// then track 2's first.
TEST_F(Drive, ReadNAcrossATrackBoundaryThroughDma3) {
    const uint32_t last = uint32_t(data_bin.size() / 2352) - 1;
    const uint32_t n = last + 150;
    command(0x0E, {0x81});
    take();
    command(0x02, {disc_bcd(n / 4500), disc_bcd(n % 4500 / 75), disc_bcd(n % 75)});
    take();
    command(0x06);
    EXPECT_EQ(take().bytes, std::vector<uint8_t>{0x42});  // seeking while the first sector comes
    bus_write32(0x1F8010F0, bus_read32(0x1F8010F0) | 0x8000);
    for (uint32_t s = 0; s < 2; ++s) {
        SCOPED_TRACE(s);
        const uint64_t took = wait_response();
        EXPECT_LE(took, s == 0 ? 0x6E400u + 16 : 0x37200u + 16);
        write(3, 0, 0x80);
        bus_write32(0x1F8010B0, 0x20000);
        bus_write32(0x1F8010B4, 512);
        bus_write32(0x1F8010B8, 0x11000000);
        for (int i = 0; i < 100 && (bus_read32(0x1F8010B8) & 0x01000000); ++i) advance(1024);
        EXPECT_EQ(bus_read32(0x1F8010B8) & 0x01000000, 0u);
        write(3, 0, 0x00);
        const Response r = take();
        EXPECT_EQ(r.type, 1);
        EXPECT_EQ(r.bytes, std::vector<uint8_t>{0x22});
        const uint8_t* expect = s == 0 ? data_bin.data() + size_t(last) * 2352 + 24 : audio_bin.data() + 24;
        EXPECT_EQ(std::memcmp(bus_ram_base() + 0x20000, expect, 2048), 0);
    }
    EXPECT_EQ(cdrom_current_read_lba(), int32_t(last + 1));
}

// ReadN and ReadS on CD-DA sectors: with SetMode's CD-DA bit the drive
// hands out the audio sector's bytes as they are (from byte 24 in 0x800
// mode, from byte 12 in 0x924 mode); without it the drive finds no header
// and reading ends with the seek error, whether the read starts on the
// audio track or runs into it from the data track.
TEST_F(Drive, ReadsOnCddaSectors) {
    const uint32_t audio = uint32_t(data_bin.size() / 2352);
    const struct Case {
        const char* what;
        uint8_t cmd, mode;
        uint32_t lba;
        int data_sectors;  // INT1s before the error; -1: no error, one audio sector read
        size_t size;
    } cases[] = {
        {"ReadN, CD-DA bit", 0x06, 0x01, audio, -1, 2048},
        {"ReadS, CD-DA bit, whole sectors", 0x1B, 0x21, audio, -1, 2340},
        {"ReadN on the audio track", 0x06, 0x00, audio, 0, 0},
        {"ReadS on the audio track", 0x1B, 0x80, audio, 0, 0},
        {"ReadN into the audio track", 0x06, 0x80, audio - 2, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        power_on(cue);
        command(0x0E, {c.mode});
        take();
        const uint32_t n = c.lba + 150;
        command(0x02, {disc_bcd(n / 4500), disc_bcd(n % 4500 / 75), disc_bcd(n % 75)});
        take();
        command(c.cmd);
        EXPECT_EQ(take().type, 3);
        if (c.data_sectors < 0) {
            ASSERT_EQ(take().type, 1);
            write(3, 0, 0x80);
            std::vector<uint8_t> got;
            for (size_t i = 0; i < c.size; ++i) got.push_back(read(2, 0));
            EXPECT_FALSE(read(0, 0) & 0x40);
            EXPECT_EQ(std::memcmp(got.data(), audio_bin.data() + (c.size == 2048 ? 24 : 12), c.size), 0);
            write(3, 0, 0x00);
            EXPECT_TRUE(cdrom_is_reading());
            continue;
        }
        for (int i = 0; i < c.data_sectors; ++i) EXPECT_EQ(take().type, 1) << i;
        const Response r = take();
        EXPECT_EQ(r.type, 5);
        EXPECT_EQ(r.bytes, (std::vector<uint8_t>{0x04, 0x04}));  // seek error; code 04h
        EXPECT_FALSE(cdrom_is_reading());
        EXPECT_EQ(cdrom_counters().deliveries, uint64_t(c.data_sectors));
    }
}

// ReadN again at the same target answers INT3 and keeps the sector timing.
TEST_F(Drive, ReadNTwiceDoesNotRestart) {
    command(0x02, {0x00, 0x02, 0x10});
    take();
    command(0x06);
    take();
    advance(0x6E400);
    const CdromCounters before = cdrom_counters();
    command(0x06);
    EXPECT_EQ(take().type, 3);
    EXPECT_LE(wait_response(0x6E400 + 16), 0xDC800u);
    EXPECT_EQ(take().type, 1);
    EXPECT_EQ(cdrom_counters().deliveries, before.deliveries + 1);
}

// Powered on with a disc the drive shows the shell bit in its first status
// although the shell is closed, in every response until GetStat has
// reported it; without a disc the bit stays.
TEST_F(Drive, PowerOnStatusShowsTheShellBitOnce) {
    const auto status_of = [](uint8_t cmd) {
        command(cmd);
        return take().bytes;
    };
    cdrom_reset(cue.string().c_str());
    EXPECT_EQ(status_of(0x0C), std::vector<uint8_t>{0x12});  // Demute
    EXPECT_EQ(status_of(0x01), std::vector<uint8_t>{0x12});
    EXPECT_EQ(status_of(0x01), std::vector<uint8_t>{0x02});
    cdrom_reset(nullptr);
    EXPECT_EQ(status_of(0x01), std::vector<uint8_t>{0x10});
    EXPECT_EQ(status_of(0x01), std::vector<uint8_t>{0x10});
}

// Swapping discs opens the shell: INT5 [01h, 08h] at once; GetStat shows the
// shell bit, with the motor bit while the spindle brakes (as long as Stop
// takes). 0x4099800 cycles after the opening the shell closes: GetStat
// reports the shell bit once more, then the motor is off until the disc
// has spun up and its TOC was read. A state record taken while the shell
// is open brings the open shell back, also in the older form without the
// lid byte, where status 11h marks it.
TEST_F(Drive, DiscSwapWithTheShell) {
    const std::string first = cue.string(), second = (dir / "t1.bin").string();
    const char* paths[] = {first.c_str(), second.c_str()};
    cdrom_set_disc_list(paths, 2, 1);
    EXPECT_FALSE(cdrom_swap_disc(3));
    ASSERT_TRUE(cdrom_swap_disc(2));
    EXPECT_EQ(cdrom_disc_list_current(), 2);
    EXPECT_FALSE(cdrom_disc_present());
    const Response open = take();
    EXPECT_EQ(open.type, 5);
    EXPECT_EQ(open.bytes, (std::vector<uint8_t>{0x01, 0x08}));
    std::vector<uint8_t> saved(cdrom_state_size());
    cdrom_state_save(saved.data());
    // GetID with the shell open is refused at once, with no second response.
    command(0x1A);
    const Response id = take();
    EXPECT_EQ(id.type, 5);
    EXPECT_EQ(id.bytes, (std::vector<uint8_t>{0x13, 0x80}));
    advance(100000);
    EXPECT_EQ(flag(), 0);
    const auto getstat = [] {
        command(0x01);
        return take().bytes;
    };
    EXPECT_EQ(getstat(), std::vector<uint8_t>{0x12});
    advance(0xD38ACA);
    EXPECT_EQ(getstat(), std::vector<uint8_t>{0x10});
    advance(0x4099800);
    EXPECT_TRUE(cdrom_disc_present());
    EXPECT_EQ(getstat(), std::vector<uint8_t>{0x10});
    EXPECT_EQ(getstat(), std::vector<uint8_t>{0x00});
    advance(kReadTocCycles);
    EXPECT_EQ(getstat(), std::vector<uint8_t>{0x02});
    EXPECT_EQ(cdrom_disc_track_count(), 1);

    std::vector<uint8_t> older = saved;
    older[1] = 0x11;
    older[4780] = 0;
    for (const auto* record : {&saved, &older}) {
        ASSERT_TRUE(cdrom_state_load(record->data(), record->size()));
        EXPECT_FALSE(cdrom_disc_present());
        advance(0x4099800 + 20000);
        EXPECT_TRUE(cdrom_disc_present());
    }
}

// The record saved mid-read loads back byte-exactly; records breaking any
// rule are refused and leave the drive as it was.
TEST_F(Drive, StateRecordRoundTripAndRefusals) {
    command(0x02, {0x00, 0x02, 0x10});
    take();
    command(0x06);
    take();
    wait_response();
    command(0x0D, {1, 2});  // queued behind the unacknowledged INT1
    ASSERT_EQ(cdrom_state_size(), 23757u);
    std::vector<uint8_t> saved(cdrom_state_size()), again(cdrom_state_size());
    cdrom_state_save(saved.data());
    EXPECT_EQ(std::memcmp(saved.data() + 4935, "CDF2", 4), 0);
    EXPECT_EQ(std::memcmp(saved.data() + 23739, "CDF4", 4), 0);
    EXPECT_EQ(std::memcmp(saved.data() + 23745, "CDF5", 4), 0);
    ASSERT_TRUE(cdrom_state_load(saved.data(), saved.size()));
    cdrom_state_save(again.data());
    EXPECT_EQ(saved, again);

    auto corrupt = [&](size_t offset, uint32_t value, size_t width = 4) {
        std::vector<uint8_t> b = saved;
        std::memcpy(b.data() + offset, &value, width);
        return b;
    };
    const struct {
        const char* name;
        std::vector<uint8_t> record;
    } bad[] = {
        {"wrong size", std::vector<uint8_t>(saved.begin(), saved.begin() + 5000)},
        {"parameter count 17", corrupt(37, 17)},
        {"response length 17", corrupt(61, 17)},
        {"response position -1", corrupt(57, 0xFFFFFFFFu)},
        {"queued count 17", corrupt(4925, 17)},
        {"CDF2 magic", corrupt(4935, 0)},
        {"read buffer 8", corrupt(4939, 8)},
        {"held buffer -1", corrupt(4947, 0xFFFFFFFFu)},
        {"deferred 502", corrupt(4951, 502)},
        {"buffer size 2341", corrupt(4955 + 2340 + 4, 2341)},
        {"taken above size", corrupt(4955 + 2340, 2349)},
        {"CDF4 magic", corrupt(23739, 0)},
        {"tail byte 2", corrupt(23743, 2, 1)},
        {"CDF5 magic", corrupt(23745, 0)},
        {"cut inside the volumes", std::vector<uint8_t>(saved.begin(), saved.end() - 4)},
        {"search direction 3", corrupt(4765, 3, 1)},
        {"seek error flag 2", corrupt(4766, 2, 1)},
        {"ADPCM mute 2", corrupt(4768, 2, 1)},
        {"lid byte with an unused bit", corrupt(4780, 0xC0, 1)},
        {"lid byte with both holds", corrupt(4780, 0xB0, 1)},
        {"lid byte without its mark", corrupt(4780, 0x01, 1)},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(cdrom_state_load_legacy(c.record.data(), c.record.size()));
        EXPECT_FALSE(cdrom_state_load(c.record.data(), c.record.size()));
        cdrom_state_save(again.data());
        EXPECT_EQ(saved, again);
    }
    // The short form: the data FIFO lands in buffer 0.
    ASSERT_TRUE(cdrom_state_load(saved.data(), 4935));
    cdrom_state_save(again.data());
    EXPECT_EQ(std::memcmp(again.data() + 4955, saved.data() + 65, 2340), 0);
}

// An interrupt 3000 cycles from delivery at save time is delivered 3000
// cycles after the load.
TEST_F(Drive, StateRecordKeepsDelaysRelativeToNow) {
    to_phase(0);  // taken up at once: 0x5CF4
    command(0x01);
    advance(0x5CF4 - 3000);
    std::vector<uint8_t> saved(cdrom_state_size());
    cdrom_state_save(saved.data());
    advance(50000);
    irq_ctl.i_stat = 0;
    take();
    ASSERT_TRUE(cdrom_state_load(saved.data(), saved.size()));
    advance(2990);
    EXPECT_FALSE(cd_irq_raised());
    advance(20);
    EXPECT_TRUE(cd_irq_raised());
}

// Disc speed: the instant budget sets the data sector period once the
// divisor is applied (at the game's entry); before that, real speed.
TEST_F(Drive, InstantSpeedAfterTheGameEntry) {
    cdrom_set_speed_divisor(0);
    cdrom_set_instant_budget(32);
    for (const bool applied : {false, true}) {
        SCOPED_TRACE(applied);
        power_on(cue);
        if (applied) cdrom_apply_speed_divisor();
        command(0x0E, {0x80});
        take();
        command(0x02, {0x00, 0x02, 0x10});
        take();
        command(0x06);
        take();
        wait_response();
        take();
        const uint64_t period = wait_response();
        const uint64_t expect = applied ? 17640u : 222200u;  // within the polling step
        EXPECT_GE(period, expect - 16);
        EXPECT_LE(period, expect + 16);
        take();
    }
    cdrom_set_speed_divisor(1);
}

}  // namespace

namespace {

// At real speed, a sector that comes while the last INT1 is unacknowledged
// is held and delivered 500 + 5000 cycles after the acknowledge; a second
// one in the meantime replaces it and the first counts as lost. The timing
// ring marks both.
TEST_F(Drive, HeldAndLostSectors) {
    cdrom_timing_reset_window();
    command(0x02, {0x00, 0x02, 0x10});
    take();
    command(0x06);
    take();
    wait_response();  // INT1 of the first sector, left unacknowledged
    advance(0x6E400 + 0x6E400 / 2);
    EXPECT_EQ(cdrom_counters().held, 1u);
    write(3, 1, 0x1F);
    const uint64_t took = wait_response(20000);  // 500 cycles, then 5000 on its way
    EXPECT_GE(took, 5500u);
    EXPECT_LE(took, 5500u + 16);
    advance(5000);
    EXPECT_TRUE(cd_irq_raised());
    advance(2 * 0x6E400);  // two more sectors, the INT1 still unacknowledged
    EXPECT_EQ(cdrom_counters().lost, 1u);
    char json[2048];
    ASSERT_GT(cdrom_audio_sink_stats_json(json, sizeof json), 0);
    EXPECT_NE(std::string(json).find("\"pended\":3,\"lost\":1,"), std::string::npos) << json;
}

// At an accelerated speed a sector whose INT1 the host has not taken holds
// the sector clock still for at most one real sector period; then the next
// sector comes (and is held) after the accelerated period.
TEST_F(Drive, AcceleratedSpeedStallsForOneRealPeriod) {
    const uint32_t real = 0x37200, fast = 0x37200 / 2;
    cdrom_set_speed_divisor(2);
    power_on(cue);
    cdrom_apply_speed_divisor();
    command(0x0E, {0x80});
    take();
    command(0x02, {0x00, 0x02, 0x10});
    take();
    command(0x06);
    take();
    wait_response();  // INT1 of the first sector, left unacknowledged
    const CdromCounters before = cdrom_counters();
    advance(fast + 2000);
    EXPECT_EQ(cdrom_counters().held, before.held) << "the clock stands while the host has not taken the sector";
    EXPECT_GT(cdrom_counters().stall_steps, before.stall_steps);
    advance(real + fast - (fast + 2000) + 2000);
    EXPECT_EQ(cdrom_counters().held, before.held + 1) << "after one real period the next sector comes";
    EXPECT_LT(cdrom_counters().stall_cycles - before.stall_cycles, uint64_t(real) + fast);
    cdrom_set_speed_divisor(1);
}

// A command given while the previous one still owes its second response
// ends that one: GetID's INT2 never comes once GetStat followed it.
TEST_F(Drive, ANewCommandDropsAnOwedSecondResponse) {
    command(0x1A);  // GetID
    EXPECT_EQ(take().type, 3);
    command(0x01);  // GetStat before GetID's second response
    EXPECT_EQ(take().type, 3);
    advance(4 * 0x6E400);
    EXPECT_EQ(flag(), 0) << "no response after GetStat's";
    command(0x1A);  // left alone, GetID answers twice
    EXPECT_EQ(take().type, 3);
    EXPECT_EQ(take().type, 2);
}

// While the netplay library asks for them, each command issued, queued or
// answered a second time leaves one rollback trace line; otherwise none.
TEST_F(Drive, NetplayTraceLinesOfCommands) {
    static bool on;
    on = false;
    NetplayLibrary library = netplay_no_library();
    library.cd_trace_enabled = [] { return on; };
    library.sim_tick = [] { return 77u; };
    netplay_library_install(&library);
    auto lines = [](const std::function<void()>& body) {
        testing::internal::CaptureStderr();
        body();
        const std::string err = testing::internal::GetCapturedStderr();
        std::vector<std::string> out;
        for (size_t at = err.find("kestrelix: rb cd-cmd "); at != std::string::npos;
             at = err.find("kestrelix: rb cd-cmd ", at + 1))
            out.push_back(err.substr(at, err.find('\n', at) + 1 - at));
        return out;
    };
    EXPECT_TRUE(lines([] {
                    command(0x01);
                    take();
                }).empty());
    on = true;
    const int track2 = int((data_bin.size() / 2352 + 150) / 75 * 75) - 150;
    const std::vector<std::string> got = lines([] {
        command(0x13);  // GetTN
        take();
        command(0x14, {0x02});  // GetTD
        take();
        command(0x01);
        command(0x19, {0x20});  // queued behind GetStat's answer
        take();
        take();
        command(0x0A);  // Init: a second response
        take();
        take();
    });
    const struct {
        const char* word;
        const char* middle;
        std::string tail;
    } expected[] = {
        {"ISSUE", " cmd=13 n=0 params=- stat=02 rn=3 resp=02,01,02 ", " tracks=2 td_lba=-1 resim=0\n"},
        {"ISSUE", " cmd=14 n=1 params=02 stat=02 rn=3 ", " tracks=0 td_lba=" + std::to_string(track2) + " resim=0\n"},
        {"ISSUE", " cmd=01 n=0 params=- ", " resim=0\n"},
        {"QUEUE", " cmd=19 n=1 params=20 ", " resim=0\n"},
        {"ISSUE", " cmd=19 n=1 params=20 ", " resim=0\n"},
        {"ISSUE", " cmd=0a n=0 params=- ", " pend=1/"},
        {"DONE", " cmd=0a ", " resim=0\n"},
    };
    ASSERT_EQ(got.size(), std::size(expected));
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].rfind(std::string("kestrelix: rb cd-cmd ") + expected[i].word + " sim=77 cyc=", 0), 0u)
            << got[i];
        EXPECT_NE(got[i].find(expected[i].middle), std::string::npos) << got[i];
        EXPECT_NE(got[i].find(expected[i].tail), std::string::npos) << got[i];
    }
    netplay_library_install(nullptr);
}

// An empty timing window reports zeros without dividing by zero; a trace
// record names every port access.
TEST_F(Drive, DiagnosticsOfAnIdleDrive) {
    cdrom_timing_reset_window();
    char json[2048];
    ASSERT_GT(cdrom_audio_sink_stats_json(json, sizeof json), 0);
    EXPECT_NE(std::string(json).find("\"records\":0,\"dropped\":0,\"data_sectors\":0"), std::string::npos) << json;
    EXPECT_NE(std::string(json).find("\"late_cycles_avg\":0"), std::string::npos) << json;
    uint64_t before = 0, after = 0;
    cdrom_trace_ring(&before);
    command(0x01);
    const CdromTraceRecord* ring = cdrom_trace_ring(&after);
    EXPECT_GE(after, before + 3);  // index write, command write, the command itself
    bool saw_command = false;
    for (uint64_t s = before; s < after; ++s) saw_command |= ring[s % 65536].kind == 'C' && ring[s % 65536].value_a == 1;
    EXPECT_TRUE(saw_command);
    uint64_t commands = 0;
    const CdromCommandRecord* history = cdrom_command_history(&commands);
    ASSERT_GE(commands, 1u);
    EXPECT_EQ(history[(commands - 1) % 8192].command, 0x01);
    EXPECT_EQ(history[(commands - 1) % 8192].response[0], 0x02);
}

}  // namespace

namespace {

// After a state load the boost caps every long drive delay at 4096 cycles,
// again at each frame while it lasts.
TEST_F(Drive, PostLoadBoostCapsDelays) {
    command(0x0A);  // Init: second response 0x13CCE cycles after the first
    take();
    cdrom_post_load_boost();
    EXPECT_EQ(cdrom_boost_frames(), 180);
    EXPECT_TRUE(cdrom_boost_active());
    EXPECT_LE(wait_response(10000), 4096u + 5000 + 16);
    take();
    command(0x02, {0x00, 0x02, 0x10});
    take();
    command(0x06);
    take();
    cdrom_boost_tick();
    EXPECT_EQ(cdrom_boost_frames(), 179);
    EXPECT_LE(wait_response(10000), 4096u + 5000 + 16);
    EXPECT_EQ(take().type, 1);
}

}  // namespace

namespace {

// GetID reports the licence string of the disc's region.
TEST_F(Drive, GetIdReportsTheRegionString) {
    for (const char* region : {"SCEE", "SCEI", "SCEA"}) {
        cdrom_set_region_string(region);
        command(0x1A);
        take();
        wait_response();
        const Response r = take();
        EXPECT_EQ(r.type, 2);
        EXPECT_EQ(std::string(r.bytes.begin() + 4, r.bytes.end()), region);
    }
}

}  // namespace

namespace {

// XA-ADPCM sectors on a data track: with mode 0xCA (XA-ADPCM, filter,
// auto-pause) and the filter on channel 1, channel 1's real-time audio goes
// to the SPU's CD input, channel 2's is neither decoded nor delivered, and
// the end-of-file sector stops reading with INT4. No sector reaches the host.
TEST_F(Drive, XaSectorsFilteredDecodedAndEndOfFile) {
    const uint32_t first = mount_with_xa({{1, 0x64}, {2, 0x64}, {1, 0x64}, {1, 0xE4}}, 9);
    command(0x0E, {0xCA});
    take();
    command(0x0D, {1, 1});
    take();
    const uint32_t n = first + 150;
    command(0x02, {disc_bcd(n / 4500), disc_bcd(n % 4500 / 75), disc_bcd(n % 75)});
    take();
    command(0x06);
    take();
    wait_response();
    const Response end = take();
    EXPECT_EQ(end.type, 4);
    EXPECT_FALSE(cdrom_is_reading());
    EXPECT_EQ(cdrom_counters().deliveries, 0u);
    // Three sectors decoded, 2016 frames at 37800 Hz each, 2352 at 44100 Hz:
    // the SPU's CD input holds what the decoder makes of channel 1's sectors
    // on their own, history carried from one to the next.
    EXPECT_EQ(spu_cd_audio_fill(), 3u * 2352u);
    std::vector<uint8_t> ring(spu_cd_audio_state_size());
    spu_cd_audio_state_save(ring.data());
    cdrom_cd_audio_reset();
    XaDecoder alone{};
    cd_xa_reset(&alone);
    for (uint32_t i : {0u, 2u, 3u})
        cd_xa_sector(&alone, XaSector{&xa_image[(first + i) * 2352], int32_t(first + i), 0xCA, 1, 1, false,
                                      CdAudioVolume{0x80, 0, 0, 0x80}});
    std::vector<uint8_t> direct(spu_cd_audio_state_size());
    spu_cd_audio_state_save(direct.data());
    EXPECT_TRUE(ring == direct);
    uint64_t total = 0;
    const CdromSectorRecord* history = cdrom_sector_history(&total);
    ASSERT_EQ(total, 4u);
    for (uint64_t i = 0; i < total; ++i) {
        EXPECT_EQ(history[i].lba, int32_t(first + i));
        EXPECT_FALSE(history[i].delivered);
    }
}

}  // namespace

namespace {

// CD-DA played by the drive and heard through the SPU. A disc of one data
// track and two audio tracks; Play on track 2 with the drive's CD volume
// matrix set (left halved, half of the left crossed onto the right) and the
// SPU's CD input on with its own volumes. Every frame of the tracks reaches
// the SPU's CD input and, scaled by both volume stages, its mixed output;
// play runs on into track 3 and ends at the lead-out with INT4, or ends with
// track 2 under auto-pause; muted play feeds the SPU silence.
TEST_F(Drive, CddaPlaysThroughTheVolumeMatrixIntoTheSpuMix) {
    const Bytes t2 = kxdisc::audio_sectors(4, 21), t3 = kxdisc::audio_sectors(3, 22);
    kxtest::write_file(dir / "a2.bin", t2);
    kxtest::write_file(dir / "a3.bin", t3);
    kxtest::write_text(dir / "cdda.cue",
                       "FILE \"t1.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                       "FILE \"a2.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n"
                       "FILE \"a3.bin\" BINARY\n  TRACK 03 AUDIO\n    INDEX 01 00:00:00\n");
    auto frames_of = [](const Bytes& b) {
        std::vector<int16_t> f(b.size() / 2);
        std::memcpy(f.data(), b.data(), b.size());
        return f;
    };
    auto sat = [](int32_t v) { return int16_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v); };
    const struct Case {
        const char* what;
        uint8_t mode;
        bool muted;
        std::vector<int16_t> heard;   // the tracks' frames the SPU should receive
    } cases[] = {
        {"into the next track", 0x00, false, [&] {
             std::vector<int16_t> f = frames_of(t2), g = frames_of(t3);
             f.insert(f.end(), g.begin(), g.end());
             return f;
         }()},
        {"auto-pause", 0x02, false, frames_of(t2)},
        {"muted", 0x00, true, std::vector<int16_t>(2 * 588 * 7, 0)},
    };
    for (const Case& c : cases) {
        power_on(dir / "cdda.cue");
        spu_init();
        spu_output_clear();
        audio_stats_reset();
        spu_reg_write(0x1F801DAA, 0x8001);   // SPU on, CD audio input on
        spu_reg_write(0x1F801D80, 0x3FFF);
        spu_reg_write(0x1F801D82, 0x3FFF);
        spu_reg_write(0x1F801DB0, 0x6000);
        spu_reg_write(0x1F801DB2, 0x7FFF);
        write(2, 2, 0x40);   // left to left
        write(3, 2, 0x40);   // left to right
        write(2, 3, 0x00);   // right to left
        write(1, 3, 0x80);   // right to right
        write(3, 3, 0x20);   // apply
        command(0x0E, {c.mode});
        take();
        command(c.muted ? 0x0B : 0x0C);
        take();
        command(0x03, {0x02});
        const Response play = take();
        EXPECT_EQ(play.type, 3) << c.what;
        ASSERT_EQ(play.bytes.size(), 1u);
        EXPECT_EQ(play.bytes[0] & 0x80, 0x80) << c.what;

        // Nothing else is said until the end of play, a sector period apiece.
        const uint64_t took = wait_response();
        const Response end = take();
        EXPECT_EQ(end.type, 4) << c.what;
        ASSERT_EQ(end.bytes.size(), 1u);
        EXPECT_EQ(end.bytes[0] & 0x80, 0) << c.what;
        const uint64_t sectors = c.heard.size() / 2 / 588;
        EXPECT_GE(took, (sectors - 1) * 0x6E400) << c.what;
        EXPECT_LE(took, (sectors + 2) * 0x6E400) << c.what;

        // Let the SPU drain its CD input, then compare what it mixed.
        advance(2 * 0x6E400);
        spu_render();
        SpuStatusSnapshot st{};
        spu_status_snapshot(&st);
        EXPECT_EQ(st.cd_pushed, c.heard.size() / 2) << c.what;
        std::vector<int16_t> want;
        int32_t input_peak = 0;
        for (size_t i = 0; i < c.heard.size(); i += 2) {
            const int32_t l = c.heard[i], r = c.heard[i + 1];
            const int16_t ml = sat((l * 0x40 >> 7) + (r * 0x00 >> 7));
            const int16_t mr = sat((l * 0x40 >> 7) + (r * 0x80 >> 7));
            input_peak = std::max({input_peak, std::abs(int32_t(ml)), std::abs(int32_t(mr))});
            want.push_back(int16_t(((ml * 0x6000) >> 15) * 0x7FFE >> 15));
            want.push_back(int16_t(((mr * 0x7FFF) >> 15) * 0x7FFE >> 15));
        }
        // The CD input saw the tracks through the drive's volume matrix.
        AudioStatsSnapshot taps{};
        audio_stats_snapshot(&taps);
        EXPECT_EQ(taps.taps[TAP_CD_IN].total, c.heard.size() / 2) << c.what;
        EXPECT_EQ(taps.taps[TAP_CD_IN].peak, input_peak) << c.what;
        std::vector<int16_t> out(2 * spu_output_available());
        out.resize(2 * spu_output_read(out.data(), uint32_t(out.size() / 2)));
        // The SPU plays silence before the first sector arrives, after the
        // last, and for a sample where a sector came a little late; leaving
        // silent frames out on both sides, the tracks come through frame for
        // frame.
        auto sounding = [](const std::vector<int16_t>& f) {
            std::vector<int16_t> s;
            for (size_t i = 0; i < f.size(); i += 2)
                if (f[i] != 0 || f[i + 1] != 0) s.insert(s.end(), {f[i], f[i + 1]});
            return s;
        };
        const std::vector<int16_t> heard = sounding(out), wanted = sounding(want);
        if (c.muted) {
            EXPECT_TRUE(heard.empty()) << c.what;
            continue;
        }
        ASSERT_GT(wanted.size(), want.size() * 9 / 10);
        ASSERT_EQ(heard.size(), wanted.size()) << c.what;
        size_t wrong = 0;
        for (size_t i = 0; i < wanted.size(); ++i) wrong += heard[i] != wanted[i];
        EXPECT_EQ(wrong, 0u) << c.what;
    }
}

}  // namespace

namespace {

// Report mode during CD-DA: an INT1 on every tenth absolute frame with the
// track, the index, the position (relative to INDEX 01 when the frame's tens
// digit is odd, absolute when even) and the sector's peak level; the INT4
// at the lead-out ends play on the last track.
TEST_F(Drive, CddaReportsEveryTenthFrameUntilTheLeadOut) {
    const uint32_t sectors = 25;
    const Bytes audio = kxdisc::audio_sectors(sectors, 31);
    kxtest::write_file(dir / "r2.bin", audio);
    kxtest::write_text(dir / "report.cue",
                       "FILE \"t1.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                       "FILE \"r2.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n");
    power_on(dir / "report.cue");
    const int32_t start = int32_t(data_bin.size() / 2352);
    auto bcd = [](int v) { return uint8_t((v / 10) << 4 | (v % 10)); };
    std::vector<std::vector<uint8_t>> want;
    for (int32_t lba = start; lba < start + int32_t(sectors); ++lba) {
        const int frame = (lba + 150) % 75;
        if (frame % 10 != 0) continue;
        int peak = 0;
        for (uint32_t i = 0; i < 2352; i += 2) {
            const int16_t s = int16_t(audio[(lba - start) * 2352 + i] | audio[(lba - start) * 2352 + i + 1] << 8);
            peak = std::max(peak, std::min(std::abs(int(s)), 0x7FFF));
        }
        const int pos = (frame / 10) & 1 ? lba - start : lba + 150;
        want.push_back({0x82, 0x02, 0x01, bcd(pos / 4500), uint8_t(bcd(pos / 75 % 60) | ((frame / 10) & 1 ? 0x80 : 0)),
                        bcd(pos % 75), uint8_t(peak), uint8_t(peak >> 8)});
    }
    ASSERT_GE(want.size(), 2u);
    command(0x0E, {0x04});
    take();
    command(0x03, {0x02});
    EXPECT_EQ(take().type, 3);
    const std::vector<std::vector<uint8_t>> reports = reports_until_end(want.size());
    EXPECT_EQ(reports, want);
}

}  // namespace

namespace {

// The data FIFO after the whole sector has been read: further reads repeat
// the byte at 0x7F8 of a 0x800-byte sector, at 0x920 of a 0x924-byte one.
TEST_F(Drive, DataFifoPastTheSectorEnd) {
    // A sector whose bytes around 0x7F8 differ, so the repeated one shows.
    uint32_t lba = 16;
    while ((lba + 1) * 2352 <= data_bin.size() &&
           (data_bin[lba * 2352 + 24 + 0x7F8] == 0 || data_bin[lba * 2352 + 24 + 0x7F8] == data_bin[lba * 2352 + 24 + 0x7F7]))
        ++lba;
    ASSERT_LT((lba + 1) * 2352, data_bin.size());
    const uint32_t n = lba + 150;
    for (const uint8_t mode : {uint8_t(0x80), uint8_t(0xA0)}) {
        SCOPED_TRACE(int(mode));
        power_on(cue);
        start_read(mode, n);
        EXPECT_EQ(take().type, 1);
        write(3, 0, 0x80);
        const size_t size = mode == 0x80 ? 2048 : 2340;
        const uint8_t* raw = data_bin.data() + size_t(lba) * 2352;
        const uint8_t* sector = raw + (mode == 0x80 ? 24 : 12);
        std::vector<uint8_t> got;
        for (size_t i = 0; i < size; ++i) got.push_back(read(2, 0));
        EXPECT_EQ(std::memcmp(got.data(), sector, size), 0);
        EXPECT_FALSE(read(0, 0) & 0x40);
        const uint8_t pad = mode == 0x80 ? sector[0x7F8] : sector[0x920];
        for (int i = 0; i < 4; ++i) EXPECT_EQ(read(2, 0), pad);
        write(3, 0, 0x00);
    }
}

// Sector data read with halfword loads: each LHU of the data port takes two
// FIFO bytes, the first in the low half. In whole-sector mode a cooked .iso
// yields the full 0x924 bytes a raw image gives: header, subheader, the user
// data and their EDC and parity, rebuilt.
TEST_F(Drive, HalfwordReadsOfTheDataPortAndWholeSectorsFromAnIso) {
    const Bytes iso = kxdisc::make_iso(dir.path());
    kxtest::write_file(dir / "game.iso", iso);
    const uint32_t lba = 16;
    const Bytes rebuilt = kxdisc::mode2_form1_sector(lba, iso.data() + lba * 2048, 0x00);
    struct Case {
        const char* image;
        uint8_t mode;
        size_t size;
        const uint8_t* expected;
    } cases[] = {
        {"game.cue", 0x80, 2048, data_bin.data() + lba * 2352 + 24},
        {"game.cue", 0xA0, 2340, data_bin.data() + lba * 2352 + 12},
        {"game.iso", 0x80, 2048, iso.data() + lba * 2048},
        {"game.iso", 0xA0, 2340, rebuilt.data() + 12},
    };
    const uint32_t n = lba + 150;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.image) + " mode " + std::to_string(c.mode));
        power_on(dir / c.image);
        start_read(c.mode, n);
        ASSERT_EQ(take().type, 1);
        write(3, 0, 0x80);
        std::vector<uint8_t> got;
        for (size_t i = 0; i < c.size; i += 2) {
            const uint32_t h = bus_read16(0x1F801802);
            got.push_back(uint8_t(h));
            got.push_back(uint8_t(h >> 8));
        }
        EXPECT_EQ(std::memcmp(got.data(), c.expected, c.size), 0);
        EXPECT_FALSE(read(0, 0) & 0x40);   // drained: exactly the sector's bytes
        const uint8_t pad = c.expected[c.size == 2048 ? 0x7F8 : 0x920];
        EXPECT_EQ(bus_read16(0x1F801802), uint32_t(pad) | uint32_t(pad) << 8);
        write(3, 0, 0x00);
        command(0x09);   // Pause
        take();
        take();
    }
}

// GetlocL after a data seek reports the target's header and subheader. A
// data seek onto an audio track fails with the seek error (04h); SeekP
// gets there.
TEST_F(Drive, GetlocLAfterSeekLAndSeekLOnAudio) {
    command(0x02, {0x00, 0x02, 0x16});
    take();
    command(0x15);
    take();
    EXPECT_EQ(take().type, 2);
    command(0x10);
    const Response r = take();
    EXPECT_EQ(r.type, 3);
    EXPECT_EQ(r.bytes, (std::vector<uint8_t>{0x00, 0x02, 0x16, 0x02, 0x00, 0x00, 0x08, 0x00}));
    // The pickup holds a few sectors short of the target.
    command(0x11);
    EXPECT_EQ(take().bytes, (std::vector<uint8_t>{0x01, 0x01, 0x00, 0x00, 0x11, 0x00, 0x02, 0x11}));

    const uint32_t n = uint32_t(data_bin.size() / 2352) + 2 + 150;
    command(0x02, {disc_bcd(n / 4500), disc_bcd(n % 4500 / 75), disc_bcd(n % 75)});
    take();
    command(0x15);
    EXPECT_EQ(take().bytes, std::vector<uint8_t>{0x42});
    const Response failed = take();
    EXPECT_EQ(failed.type, 5);
    EXPECT_EQ(failed.bytes, (std::vector<uint8_t>{0x04, 0x04}));
    command(0x10);
    EXPECT_EQ(take().type, 5);
    command(0x16);
    take();
    const Response done = take();
    EXPECT_EQ(done.type, 2);
    EXPECT_EQ(done.bytes, std::vector<uint8_t>{0x02});
}

// Stop's second response comes when the disc has braked: later from double
// speed, at once when the motor was already off.
TEST_F(Drive, StopTakesTheSpinDown) {
    const struct {
        uint8_t mode;
        bool stopped_first;
        uint64_t delay;
    } cases[] = {{0x00, false, 0xD38ACA}, {0x80, false, 0x18A6076}, {0x00, true, 0x1D7B}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.delay);
        power_on(cue);
        command(0x0E, {c.mode});
        take();
        if (c.stopped_first) {
            command(0x08);
            take();
            take();
        }
        command(0x08);
        take();
        advance(c.delay + 5000 - 64);
        EXPECT_EQ(flag(), 0);
        const uint64_t rest = wait_response(200);
        EXPECT_GE(rest, 64u - 16);
        EXPECT_LE(rest, 64u + 16);
        EXPECT_EQ(take().bytes, std::vector<uint8_t>{0x00});
    }
}

// A read paused while it still seeks its first sector holds at its target:
// GetlocL gives the header (and the image's subheader) three sectors short
// of it, GetlocP the target, and ReadN goes on from the target. Init takes
// the pickup home to 00:02:00, reading the headers before it on the way, and
// holds there as a console does: GetlocL 00:01:72, GetlocP in the pregap at
// 00:01:67 (index 0, 00:00:07 to INDEX 01), also after a state load; ReadN
// goes on from 00:02:00. GetlocL takes a header read since the reset: after
// power-on or Reset (1Ch) the drive knows none until a read or SeekL, Init
// or not.
TEST_F(Drive, PausedApproachAndInitGoingHome) {
    const auto ask = [](uint8_t cmd) {
        command(cmd);
        return take();
    };
    const auto init = [&] {
        ask(0x0A);
        EXPECT_EQ(take().type, 2);
    };
    const std::vector<uint8_t> held_after_init{0x01, 0x00, 0x00, 0x00, 0x07, 0x00, 0x01, 0x67};
    init();
    EXPECT_EQ(ask(0x10).type, 5);
    EXPECT_EQ(ask(0x11).bytes, held_after_init);
    command(0x02, {0x00, 0x02, 0x20});
    take();
    EXPECT_EQ(ask(0x06).bytes, std::vector<uint8_t>{0x42});
    ask(0x09);
    EXPECT_EQ(take().type, 2);
    const uint8_t* sub = data_bin.data() + 17 * 2352 + 16;
    EXPECT_EQ(ask(0x10).bytes, (std::vector<uint8_t>{0x00, 0x02, 0x17, 0x02, sub[0], sub[1], sub[2], sub[3]}));
    EXPECT_EQ(ask(0x11).bytes, (std::vector<uint8_t>{0x01, 0x01, 0x00, 0x00, 0x20, 0x00, 0x02, 0x20}));
    ask(0x06);
    EXPECT_EQ(take().type, 1);
    EXPECT_EQ(ask(0x09).type, 3);
    EXPECT_EQ(take().type, 2);
    EXPECT_EQ(ask(0x10).bytes[2], 0x20);
    init();
    EXPECT_EQ(ask(0x10).bytes, (std::vector<uint8_t>{0x00, 0x01, 0x72, 0x02, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(ask(0x11).bytes, held_after_init);
    std::vector<uint8_t> record(cdrom_state_size());
    cdrom_state_save(record.data());
    ASSERT_TRUE(cdrom_state_load(record.data(), record.size()));
    EXPECT_EQ(ask(0x11).bytes, held_after_init);
    ask(0x06);
    EXPECT_EQ(take().type, 1);
    EXPECT_EQ(ask(0x10).bytes[2], 0x00);
    EXPECT_EQ(ask(0x09).type, 3);
    EXPECT_EQ(take().type, 2);

    ask(0x1C);  // Reset
    advance(0x400000);
    EXPECT_EQ(ask(0x10).bytes, (std::vector<uint8_t>{0x03, 0x80}));
    init();
    EXPECT_EQ(ask(0x10).bytes, (std::vector<uint8_t>{0x03, 0x80}));
    EXPECT_EQ(ask(0x11).bytes, held_after_init);
    command(0x02, {0x00, 0x02, 0x16});
    take();
    ask(0x15);
    EXPECT_EQ(take().type, 2);
    EXPECT_EQ(ask(0x10).bytes[2], 0x16);
}

// Init leaves the mode at 0x20.
TEST_F(Drive, InitSetsTheMode) {
    command(0x0E, {0x80});
    take();
    command(0x0A);
    take();
    EXPECT_EQ(take().type, 2);
    command(0x0F);
    EXPECT_EQ(take().bytes, (std::vector<uint8_t>{0x02, 0x20, 0x00, 0x00, 0x00}));
}

// Pause during CD-DA and Play without a track resume where play stopped;
// GetlocP reports the audio track's own position meanwhile. A SetLoc
// target, when one waits, is where Play starts instead.
TEST_F(Drive, PlayWithoutATrackResumesAfterPause) {
    const int32_t start = int32_t(data_bin.size() / 2352);
    auto getlocp = [&] {
        command(0x11);
        return take().bytes;
    };
    auto at = [](int32_t track, int32_t lba, int32_t start) {
        const int32_t rel = lba - start, abs = lba + 150;
        return std::vector<uint8_t>{disc_bcd(uint32_t(track)), 0x01, disc_bcd(uint32_t(rel / 4500)),
                                    disc_bcd(uint32_t(rel % 4500 / 75)), disc_bcd(uint32_t(rel % 75)),
                                    disc_bcd(uint32_t(abs / 4500)), disc_bcd(uint32_t(abs % 4500 / 75)),
                                    disc_bcd(uint32_t(abs % 75))};
    };
    command(0x03, {0x02});
    EXPECT_EQ(take().bytes, std::vector<uint8_t>{0x82});
    advance(3 * 0x6E400 + 0x6E400 / 2);
    command(0x09);
    EXPECT_EQ(take().type, 3);
    EXPECT_EQ(take().type, 2);
    const std::vector<uint8_t> paused = getlocp();
    ASSERT_EQ(paused.size(), 8u);
    EXPECT_EQ(paused[0], 0x02);
    EXPECT_EQ(paused, at(2, start + 3, start));

    command(0x03);
    EXPECT_EQ(take().bytes, std::vector<uint8_t>{0x82});
    EXPECT_EQ(getlocp(), at(2, start + 3, start));

    const uint32_t n = uint32_t(start) + 1 + 150;
    command(0x02, {disc_bcd(n / 4500), disc_bcd(n % 4500 / 75), disc_bcd(n % 75)});
    take();
    command(0x03);
    EXPECT_EQ(take().bytes, std::vector<uint8_t>{0x82});
    EXPECT_EQ(getlocp(), at(2, start + 1, start));
}

// The end-of-file bit of an XA audio sector answers INT4. With auto-pause
// the drive pauses there: the INT4's status no longer shows reading, and
// nothing more is read; without it reading goes on.
TEST_F(Drive, XaEndOfFileWithAndWithoutAutoPause) {
    const struct {
        uint8_t mode;
        uint8_t status;  // of the INT4
        bool reading;
    } cases[] = {{0xCA, 0x02, false}, {0xC8, 0x22, true}, {0x4A, 0x02, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.mode));
        const uint32_t first = mount_with_xa({{1, 0xE4}, {1, 0x64}}, 3);
        command(0x0D, {1, 1});
        take();
        start_read(c.mode, first + 150);
        const Response end = take();
        EXPECT_EQ(end.type, 4);
        EXPECT_EQ(end.bytes, std::vector<uint8_t>{c.status});
        EXPECT_EQ(cdrom_is_reading() || cdrom_streaming_active(), c.reading);
        command(0x01);
        EXPECT_EQ(take().bytes, std::vector<uint8_t>{c.status});
    }
}

// Bit 0 of the volume-apply register (1F801803h, index 3) mutes XA-ADPCM
// at once, whether or not bit 5 applies the pending volumes: the sectors
// are still decoded (and not handed to the host), the SPU hears silence.
TEST_F(Drive, AdpcmMuteBitSilencesXa) {
    // The bit travels in the state record.
    write(3, 3, 0x01);
    std::vector<uint8_t> record(cdrom_state_size());
    cdrom_state_save(record.data());
    EXPECT_EQ(record[4768], 1);
    write(3, 3, 0x00);
    ASSERT_TRUE(cdrom_state_load(record.data(), record.size()));
    cdrom_state_save(record.data());
    EXPECT_EQ(record[4768], 1);

    const struct {
        uint8_t apply;
        bool silent;
    } cases[] = {{0x00, false}, {0x01, true}, {0x21, true}, {0x20, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.apply));
        const uint32_t first = mount_with_xa({{1, 0x64}, {1, 0x64}}, 8);
        write(3, 3, c.apply);
        start_read(0x40, first + 150);
        advance(0xDC800 + 0x6E400 + 0x6E400 / 2);
        EXPECT_EQ(cdrom_counters().deliveries, 0u);
        ASSERT_EQ(spu_cd_audio_fill(), 2u * 2352u);
        std::vector<uint8_t> ring(spu_cd_audio_state_size());
        spu_cd_audio_state_save(ring.data());
        const bool silent = std::all_of(ring.begin() + 4, ring.end(), [](uint8_t b) { return b == 0; });
        EXPECT_EQ(silent, c.silent);
    }
}

// 8-bit XA-ADPCM sectors play like 4-bit ones: decoded into the SPU's CD
// input as the decoder makes them on its own, never handed to the host.
TEST_F(Drive, EightBitXaSectorsPlay) {
    const struct {
        uint8_t coding;
        uint32_t frames;  // 44100 Hz frames of the two sectors
    } cases[] = {{0x11, 2 * 1176}, {0x14, 2 * 4704}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.coding));
        const uint32_t first = mount_with_xa({{1, 0x64, c.coding}, {1, 0x64, c.coding}}, 6);
        start_read(0x40, first + 150);
        advance(0xDC800 + 0x6E400 + 0x6E400 / 2);  // both sectors, not yet the end of the disc
        EXPECT_EQ(flag(), 0);
        EXPECT_EQ(cdrom_counters().deliveries, 0u);
        ASSERT_EQ(spu_cd_audio_fill(), c.frames);
        std::vector<uint8_t> ring(spu_cd_audio_state_size());
        spu_cd_audio_state_save(ring.data());
        cdrom_cd_audio_reset();
        XaDecoder alone{};
        cd_xa_reset(&alone);
        for (uint32_t i : {0u, 1u})
            cd_xa_sector(&alone, XaSector{&xa_image[(first + i) * 2352], int32_t(first + i), 0x40, 0, 0, false,
                                          CdAudioVolume{0x80, 0, 0, 0x80}});
        std::vector<uint8_t> direct(spu_cd_audio_state_size());
        spu_cd_audio_state_save(direct.data());
        EXPECT_TRUE(ring == direct);
    }
}

// A muted drive still routes XA-ADPCM sectors to its decoder, playing
// silence; they never reach the host as data sectors.
TEST_F(Drive, MutedXaSectorsAreNotData) {
    const uint32_t first = mount_with_xa({{1, 0x64}, {1, 0x64}}, 4);
    command(0x0E, {0x40});
    take();
    command(0x0B);
    take();
    const uint32_t n = first + 150;
    command(0x02, {disc_bcd(n / 4500), disc_bcd(n % 4500 / 75), disc_bcd(n % 75)});
    take();
    command(0x06);
    take();
    advance(0xDC800 + 0x6E400 / 2);
    EXPECT_TRUE(read(0, 0) & 0x04);  // ADPBUSY: an XA-ADPCM stream plays
    advance(0x6E400);
    EXPECT_EQ(flag(), 0);
    EXPECT_EQ(cdrom_counters().deliveries, 0u);
    EXPECT_EQ(spu_cd_audio_fill(), 2u * 2352u);
}

}  // namespace

namespace {

// GetlocP's absolute position as an LBA.
int32_t getlocp_lba(const std::vector<uint8_t>& r) {
    auto v = [](uint8_t b) { return int32_t(b - (b >> 4) * 6); };
    return v(r[5]) * 4500 + v(r[6]) * 75 + v(r[7]) - 150;
}

// Forward skips ahead while CD-DA plays: a track's end comes in an eighth of
// the time. Backward goes back to INDEX 01 and play goes on forwards from
// there; Play without a track ends a search where it stands.
TEST_F(Drive, ForwardAndBackwardSearchWhilePlaying) {
    const uint32_t sectors = 96;
    kxtest::write_file(dir / "long.bin", kxdisc::audio_sectors(sectors, 7));
    kxtest::write_text(dir / "scan.cue",
                       "FILE \"t1.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                       "FILE \"long.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n");
    const int32_t start = int32_t(data_bin.size() / 2352);
    auto where = [&] {
        command(0x11);
        return getlocp_lba(take().bytes);
    };

    // Forward to the lead-out: INT4 after sectors / 8 sector periods.
    power_on(dir / "scan.cue");
    command(0x03, {0x02});
    take();
    command(0x04);
    EXPECT_EQ(take().bytes, std::vector<uint8_t>{0x82});
    const uint64_t took = wait_response();
    const Response end = take();
    EXPECT_EQ(end.type, 4);
    EXPECT_EQ(end.bytes, std::vector<uint8_t>{0x02});
    EXPECT_GE(took, (sectors / 8 - 2) * uint64_t(0x6E400));
    EXPECT_LE(took, (sectors / 8 + 1) * uint64_t(0x6E400));

    // Backward from the middle: at INDEX 01 the search ends, play goes on.
    power_on(dir / "scan.cue");
    command(0x03, {0x02});
    take();
    advance(40 * 0x6E400);
    command(0x05);
    EXPECT_EQ(take().bytes, std::vector<uint8_t>{0x82});
    advance(8 * 0x6E400);
    const int32_t back = where();
    EXPECT_GE(back, start);
    EXPECT_LE(back, start + 4);
    advance(10 * 0x6E400);
    EXPECT_NEAR(where(), back + 10, 1);

    // Play ends a forward search where it stands.
    power_on(dir / "scan.cue");
    command(0x03, {0x02});
    take();
    command(0x04);
    take();
    advance(4 * 0x6E400);
    command(0x03);
    EXPECT_EQ(take().bytes, std::vector<uint8_t>{0x82});
    const int32_t resumed = where();
    EXPECT_GE(resumed, start + 3 * 8);
    advance(10 * 0x6E400);
    EXPECT_NEAR(where(), resumed + 10, 1);
    // Pause ends play, search and all.
    command(0x04);
    take();
    command(0x09);
    take();
    EXPECT_EQ(take().bytes, std::vector<uint8_t>{0x02});
    const int32_t paused = where();
    advance(4 * 0x6E400);
    EXPECT_EQ(where(), paused);
}

// In report mode a search reports each group of ten frames it lands in,
// with the usual layout.
TEST_F(Drive, SearchReportsTheGroupsItLandsIn) {
    const uint32_t sectors = 80;
    kxtest::write_file(dir / "long.bin", kxdisc::audio_sectors(sectors, 9));
    kxtest::write_text(dir / "scan.cue",
                       "FILE \"t1.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                       "FILE \"long.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n");
    power_on(dir / "scan.cue");
    command(0x0E, {0x04});
    take();
    command(0x03, {0x02});
    take();
    command(0x04);
    take();
    const std::vector<std::vector<uint8_t>> reports = reports_until_end(sectors / 8 + 1);
    // About one report per played sector, none twice for one group.
    EXPECT_GE(reports.size(), sectors / 10 - 1);
    for (size_t i = 0; i < reports.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(reports[i].size(), 8u);
        EXPECT_EQ(reports[i][0], 0x82);
        EXPECT_EQ(reports[i][1], 0x02);
        EXPECT_EQ(reports[i][2], 0x01);
        if (i > 0) {
            EXPECT_NE(reports[i], reports[i - 1]);
        }
    }
}

// Reset drops a read in progress and restarts the controller with mode 0:
// INT3 with the status, then the busy bit for about 1/8 second, during
// which a command waits; the sectors of the old read never come.
TEST_F(Drive, ResetRestartsTheController) {
    command(0x0E, {0x80});
    take();
    command(0x02, {0x00, 0x02, 0x10});
    take();
    command(0x06);
    take();
    command(0x1C);
    const Response r = take();
    EXPECT_EQ(r.type, 3);
    EXPECT_EQ(r.bytes, std::vector<uint8_t>{0x02});
    EXPECT_TRUE(read(0, 0) & 0x80);
    command(0x0F);  // GetParam waits for the controller
    advance(0x400000 - 0x10000);
    EXPECT_EQ(flag(), 0);
    EXPECT_TRUE(read(0, 0) & 0x80);
    EXPECT_LE(wait_response(), uint64_t(0x10000 + 0xC4E1 + 5000));
    EXPECT_EQ(take().bytes, (std::vector<uint8_t>{0x02, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_FALSE(read(0, 0) & 0x80);
    advance(4 * 0x6E400);
    EXPECT_EQ(flag(), 0);
    EXPECT_EQ(cdrom_counters().deliveries, 0u);
}

// Test 04h/05h: the SCEx strings counted in between, about one per 0.176 s
// on a licensed disc; none on an audio CD.
TEST_F(Drive, ScexCounters) {
    kxtest::write_text(dir / "audio.cue", "FILE \"t2.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");
    const struct {
        const char* cue;
        uint8_t seen;
    } cases[] = {{"game.cue", 3}, {"audio.cue", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cue);
        power_on(dir / c.cue);
        command(0x19, {0x04});
        take();
        advance(3 * 5960909 + 1000000);
        command(0x19, {0x05});
        EXPECT_EQ(take().bytes, (std::vector<uint8_t>{c.seen, c.seen}));
        command(0x19, {0x05});  // counting stopped
        EXPECT_EQ(take().bytes, (std::vector<uint8_t>{0x00, 0x00}));
    }
}

// Past the last sector of the disc there is no header to find: a seek or
// a read there ends with INT5, the seek error bit and code 04h; a read
// that runs off the end delivers the last sector first.
TEST_F(Drive, ReadsAndSeeksPastTheEndOfTheDisc) {
    const uint32_t leadout = uint32_t((data_bin.size() + audio_bin.size()) / 2352);
    auto setloc = [&](uint32_t lba) {
        const uint32_t n = lba + 150;
        command(0x02, {disc_bcd(n / 4500), disc_bcd(n % 4500 / 75), disc_bcd(n % 75)});
        take();
    };
    const struct {
        const char* what;
        uint8_t cmd;
        uint32_t lba;
        int sectors;  // INT1 before the end (-1: a seek that succeeds)
    } cases[] = {
        {"ReadN at the lead-out", 0x06, leadout, 0},
        {"ReadS at the lead-out", 0x1B, leadout, 0},
        {"ReadN runs off the end", 0x06, leadout - 2, 2},
        {"SeekP at the lead-out", 0x16, leadout, 0},
        {"SeekL far past it", 0x15, leadout + 4500, 0},
        {"SeekP to the last sector", 0x16, leadout - 1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        power_on(cue);
        command(0x0E, {0x01});  // the last track is audio: the CD-DA bit lets reads through it
        take();
        setloc(c.lba);
        command(c.cmd);
        EXPECT_EQ(take().type, 3);
        for (int i = 0; i < c.sectors; ++i) EXPECT_EQ(take().type, 1);
        const Response r = take();
        if (c.sectors < 0) {
            EXPECT_EQ(r.type, 2);
            continue;
        }
        EXPECT_EQ(r.type, 5);
        EXPECT_EQ(r.bytes, (std::vector<uint8_t>{0x04, 0x04}));
        advance(4 * 0x6E400);
        EXPECT_EQ(flag(), 0);
        command(0x01);
        EXPECT_EQ(take().bytes, std::vector<uint8_t>{0x02});
        // The header is gone and no subchannel lies past the lead-out.
        for (const uint8_t query : {0x10, 0x11}) {
            command(query);
            EXPECT_EQ(take().type, 5) << int(query);
        }
    }
}

// Seek time grows with the distance: within 16 sectors the target comes
// round (2048 cycles), beyond that a long seek (0x1B9000) plus 30 cycles a
// sector for the sled; a read that starts with a far seek waits for the sled
// too. A 20-minute pregap makes the disc long without a big file.
TEST_F(Drive, SeekTimeGrowsWithDistance) {
    kxtest::write_text(dir / "long.cue",
                       "FILE \"t1.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                       "FILE \"t2.bin\" BINARY\n  TRACK 02 AUDIO\n    PREGAP 20:00:00\n    INDEX 01 00:00:00\n");
    // The pickup starts at 00:00:00 (LBA -150).
    const struct {
        uint8_t cmd;
        int32_t lba;
        uint64_t cycles;  // from the first response to the second (seeks), from the command to INT1 (reads)
    } cases[] = {
        {0x16, -150 + 16, 2048},
        {0x16, -150 + 17, 0x1B9000 + 17 * 30},
        {0x16, 60000, 0x1B9000 + 60150ull * 30},
        {0x06, -150 + 10, 2 * 446100},  // two single-speed sector periods
        {0x06, 60000, 2 * 446100 + 60150ull * 30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lba);
        power_on(dir / "long.cue");
        const uint32_t n = uint32_t(c.lba + 150);
        command(0x02, {disc_bcd(n / 4500), disc_bcd(n % 4500 / 75), disc_bcd(n % 75)});
        take();
        const uint64_t issued = sched_current_cycle();
        command(c.cmd);
        take();
        const uint64_t took = wait_response(c.cycles * 2 + 100000);
        const uint64_t measured = c.cmd == 0x06 ? sched_current_cycle() - issued : took;
        EXPECT_GE(measured, c.cycles + 5000 - 16);
        EXPECT_LE(measured, c.cycles + 5000 + 32);
        EXPECT_EQ(take().type, c.cmd == 0x06 ? 1 : 2);
    }
}

}  // namespace

namespace {

// A record carries a search in progress and the controller's restart after
// Reset, both relative to the cycle of the load.
TEST_F(Drive, StateRecordKeepsSearchAndReset) {
    command(0x03, {0x02});
    take();
    command(0x04);
    take();
    std::vector<uint8_t> saved(cdrom_state_size()), again(cdrom_state_size());
    cdrom_state_save(saved.data());
    EXPECT_EQ(saved[4765], 1);
    power_on(cue);
    ASSERT_TRUE(cdrom_state_load(saved.data(), saved.size()));
    cdrom_state_save(again.data());
    EXPECT_EQ(saved, again);

    power_on(cue);
    command(0x1C);
    take();
    cdrom_state_save(saved.data());
    advance(0x200000);
    ASSERT_TRUE(cdrom_state_load(saved.data(), saved.size()));
    advance(0x400000 - 0x1000);
    EXPECT_TRUE(read(0, 0) & 0x80);
    advance(0x2000);
    EXPECT_FALSE(read(0, 0) & 0x80);
}

}  // namespace

namespace {

// The sector size follows mode bit 5 (0x800 or 0x924 bytes); SetMode with
// the ignore bit (4) keeps the size the last SetMode without it set.
TEST_F(Drive, IgnoreBitKeepsTheSectorSize) {
    const struct {
        std::vector<uint8_t> modes;  // SetMode in turn
        int bytes;
    } cases[] = {
        {{0x80}, 2048},
        {{0xA0}, 2340},
        {{0xA0, 0x90}, 2340},
        {{0x80, 0xB0}, 2048},
        {{0xA0, 0x90, 0x80}, 2048},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        power_on(cue);
        for (uint8_t m : c.modes) {
            command(0x0E, {m});
            take();
        }
        command(0x02, {0x00, 0x02, 0x10});
        take();
        command(0x06);
        take();
        wait_response();
        write(3, 0, 0x80);
        int n = 0;
        while ((read(0, 0) & 0x40) && n < 4000) {
            read(2, 0);
            ++n;
        }
        EXPECT_EQ(n, c.bytes);
        write(3, 0, 0x00);
        take();
        command(0x09);
        take();
        take();
    }
}

}  // namespace

namespace {

// A search crosses from one audio track into the next or the previous; it
// stops at a data track's edge (Backward) and ends play at the lead-out
// (Forward), jumping over a track shorter than its stride.
TEST_F(Drive, SearchCrossesAudioTracks) {
    kxtest::write_file(dir / "a2.bin", kxdisc::audio_sectors(40, 3));
    kxtest::write_file(dir / "a3.bin", kxdisc::audio_sectors(4, 4));
    kxtest::write_file(dir / "a4.bin", kxdisc::audio_sectors(40, 5));
    kxtest::write_text(dir / "three.cue",
                       "FILE \"t1.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                       "FILE \"a2.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n"
                       "FILE \"a3.bin\" BINARY\n  TRACK 03 AUDIO\n    INDEX 01 00:00:00\n"
                       "FILE \"a4.bin\" BINARY\n  TRACK 04 AUDIO\n    INDEX 01 00:00:00\n");
    const int32_t t2 = int32_t(data_bin.size() / 2352);
    auto where = [&] {
        command(0x11);
        const Response r = take();
        return std::make_pair(int(r.bytes[0]), getlocp_lba(r.bytes));
    };
    // Backward from track 4 through the short track 3 into track 2, down to
    // its INDEX 01, where play goes on forwards in track 2.
    power_on(dir / "three.cue");
    command(0x03, {0x04});
    take();
    advance(2 * 0x6E400);
    command(0x05);
    take();
    advance(12 * 0x6E400);
    const auto back = where();
    EXPECT_EQ(back.first, 0x02);
    EXPECT_GE(back.second, t2);
    EXPECT_LE(back.second, t2 + 12);

    // Forward from track 2 over track 3 into track 4 and on to the lead-out.
    power_on(dir / "three.cue");
    command(0x03, {0x02});
    take();
    command(0x04);
    take();
    advance(6 * 0x6E400);
    const auto ahead = where();
    EXPECT_EQ(ahead.first, 0x04);
    EXPECT_GT(ahead.second, t2 + 44);
    EXPECT_EQ(take().type, 4);
}

}  // namespace

namespace {

// CD-DA frames (16-bit little-endian, left first) through the matrix `v`.
std::vector<int16_t> through_matrix(const uint8_t* bytes, size_t frames, const uint8_t v[4]) {
    auto sat = [](int32_t x) { return int16_t(x < -32768 ? -32768 : x > 32767 ? 32767 : x); };
    std::vector<int16_t> out;
    for (size_t i = 0; i < frames; ++i) {
        const int32_t l = int16_t(bytes[4 * i] | bytes[4 * i + 1] << 8);
        const int32_t r = int16_t(bytes[4 * i + 2] | bytes[4 * i + 3] << 8);
        out.push_back(sat((l * v[0] >> 7) + (r * v[2] >> 7)));
        out.push_back(sat((l * v[1] >> 7) + (r * v[3] >> 7)));
    }
    return out;
}

class DriveVolumes : public Drive {
protected:
    static constexpr uint8_t kUnity[4] = {0x80, 0x00, 0x00, 0x80};
    static constexpr uint8_t kGame[4] = {0x40, 0x40, 0x00, 0x80};   // left halved and crossed onto the right
    static constexpr uint8_t kLater[4] = {0x60, 0x00, 0x30, 0xFF};  // written, not yet applied

    // The CD audio volume matrix as a game sets it: `v` is LL, LR, RL, RR,
    // written through 1F801802h/1F801803h and, with `apply`, put in force.
    static void set_cd_volumes(const uint8_t v[4], bool apply) {
        write(2, 2, v[0]);
        write(3, 2, v[1]);
        write(2, 3, v[2]);
        write(1, 3, v[3]);
        if (apply) write(3, 3, 0x20);
    }

    // Plays track 2 until its first sector has reached the SPU's CD input;
    // that sector's frames as the input received them.
    static std::vector<int16_t> first_played_sector() {
        cdrom_cd_audio_reset();
        command(0x03, {0x02});
        EXPECT_EQ(take().type, 3);
        for (int i = 0; i < 400 && spu_cd_audio_fill() < 588; ++i) advance(4096);
        std::vector<uint8_t> ring(spu_cd_audio_state_size());
        spu_cd_audio_state_save(ring.data());
        if (ring.size() < 4 + 588 * 4) {
            ADD_FAILURE() << "no CD-DA sector reached the SPU";
            return {};
        }
        std::vector<int16_t> frames(2 * 588);
        std::memcpy(frames.data(), ring.data() + 4, frames.size() * 2);
        return frames;
    }
    std::vector<int16_t> mix(const uint8_t v[4]) const { return through_matrix(audio_bin.data(), 588, v); }
};

// A record saved after a game's volume setup (a matrix in force and another
// written but not yet applied) brings both back in a fresh drive: CD-DA
// plays through the saved matrix, and the apply bit then puts the pending
// one in force. A record of the earlier size, without the volumes, loads
// with the drive's power-on volumes, not the ones the session had set.
TEST_F(DriveVolumes, StateRecordCarriesTheCdVolumes) {
    ASSERT_NE(mix(kGame), mix(kUnity));
    set_cd_volumes(kGame, true);
    set_cd_volumes(kLater, false);
    std::vector<uint8_t> saved(cdrom_state_size()), again(cdrom_state_size());
    cdrom_state_save(saved.data());

    power_on(cue);
    EXPECT_EQ(first_played_sector(), mix(kUnity));
    power_on(cue);
    ASSERT_TRUE(cdrom_state_load(saved.data(), saved.size()));
    cdrom_state_save(again.data());
    EXPECT_EQ(saved, again);
    EXPECT_EQ(first_played_sector(), mix(kGame));
    write(3, 3, 0x20);
    EXPECT_EQ(first_played_sector(), mix(kLater));

    set_cd_volumes(kGame, true);
    ASSERT_TRUE(cdrom_state_load(saved.data(), 23745));
    EXPECT_EQ(first_played_sector(), mix(kUnity));
    write(3, 3, 0x20);
    EXPECT_EQ(first_played_sector(), mix(kUnity));
}

// The same through a whole save-state image, loaded into a freshly reset
// machine; an image whose drive record has the earlier size loads too, and
// one whose drive record is garbled is refused before anything is applied.
TEST_F(DriveVolumes, SaveStateImageCarriesTheCdVolumes) {
    constexpr uint32_t kBios = 0x1234ABCDu, kEntry = 0x80010000u;
    gpu_backend_select(0);
    gpu_init();
    gpu_reset(1);
    CpuState cpu{};
    cpu.pc = kEntry;
    set_cd_volumes(kGame, true);
    uint8_t* data = nullptr;
    size_t size = 0;
    ASSERT_TRUE(savestate_write_snapshot(&cpu, kBios, kEntry, &data, &size));
    const std::vector<uint8_t> image(data, data + size);
    std::free(data);

    // The drive's section (stored plain in a snapshot): its header's offset.
    size_t at = kStateHeaderSize;
    uint32_t count;
    std::memcpy(&count, image.data() + 28, 4);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t id;
        uint64_t length;
        std::memcpy(&id, image.data() + at, 4);
        std::memcpy(&length, image.data() + at + 8, 8);
        if (id == SEC_CDROM) break;
        at += kStateSectionHeader + length;
    }
    uint64_t length;
    std::memcpy(&length, image.data() + at + 8, 8);
    ASSERT_EQ(length, cdrom_state_size());
    const size_t record = at + kStateSectionHeader;

    const struct {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> edit;
        bool loads;
        const uint8_t* heard;
    } cases[] = {
        {"this version", [](std::vector<uint8_t>&) {}, true, kGame},
        {"the earlier size",
         [&](std::vector<uint8_t>& v) {
             v.erase(v.begin() + long(record + 23745), v.begin() + long(record + length));
             const uint64_t n = 23745;
             std::memcpy(v.data() + at + 8, &n, 8);
         },
         true, kUnity},
        {"garbled", [&](std::vector<uint8_t>& v) { v[record + 23745] ^= 0xFF; }, false, kLater},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> img = image;
        c.edit(img);
        power_on(cue);
        set_cd_volumes(kLater, true);
        cpu.pc = 0x80020000u;
        EXPECT_EQ(savestate_load_image(img.data(), img.size(), kBios, kEntry, &cpu), c.loads)
            << savestate_last_error();
        EXPECT_EQ(cpu.pc, c.loads ? kEntry : 0x80020000u);
        EXPECT_EQ(first_played_sector(), mix(c.heard));
    }
}

// A ReadN or ReadS whose answer a loaded state left pending reads the
// sector at the read position with the checks every read makes: on a CD-DA
// sector without SetMode's CD-DA bit, and past the end of the disc, the
// drive answers the seek error; with the bit it hands out the audio sector.
TEST_F(Drive, PendingReadFromAStateChecksTheSector) {
    const int32_t audio = int32_t(data_bin.size() / 2352);
    const int32_t leadout = int32_t((data_bin.size() + audio_bin.size()) / 2352);
    const struct {
        const char* what;
        uint8_t cmd, mode;
        int32_t lba;
        int type;
    } cases[] = {
        {"ReadN on audio", 0x06, 0x00, audio, 5},
        {"ReadS on audio", 0x1B, 0x80, audio, 5},
        {"ReadN past the end", 0x06, 0x01, leadout, 5},
        {"ReadN on audio, CD-DA bit", 0x06, 0x01, audio, 1},
        {"ReadN on data", 0x06, 0x00, audio - 1, 1},
    };
    std::vector<uint8_t> record(cdrom_state_size());
    cdrom_state_save(record.data());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> r = record;
        const int32_t n = c.lba + 150;
        const int32_t msf[3] = {n / 4500, n % 4500 / 75, n % 75}, one = 1, delay = 100;
        std::memcpy(r.data() + 4807, msf, 12);   // read position
        r[4819] = c.mode;
        r[4895] = c.cmd;                         // pending second response
        std::memcpy(r.data() + 4896, &one, 4);
        std::memcpy(r.data() + 4900, &delay, 4);
        power_on(cue);
        ASSERT_TRUE(cdrom_state_load(r.data(), r.size()));
        const Response got = take();
        EXPECT_EQ(got.type, c.type);
        if (c.type == 5) {
            EXPECT_EQ(got.bytes, (std::vector<uint8_t>{0x04, 0x04}));  // seek error; code 04h
            EXPECT_EQ(cdrom_counters().deliveries + cdrom_counters().held, 0u);
        } else {
            write(3, 0, 0x80);
            const uint8_t* want = c.lba == audio ? audio_bin.data() : data_bin.data() + size_t(c.lba) * 2352;
            EXPECT_EQ(read(2, 0), want[24]);
            EXPECT_EQ(read(2, 0), want[25]);
        }
        EXPECT_FALSE(cdrom_is_reading());
    }
}

}  // namespace

// The fast paths for code that copies sectors itself. A run is taken over
// only when the drive reads plain data with ReadN at double speed from the
// SetLoc target and the last sector on the disc equals the caller's copy;
// the drive then stands after it (the next ReadN goes on from the sector
// after the run). A single sector is delivered with INT1 at once.
TEST_F(Drive, FastPathsTakeOverPlainDataReads) {
    const int32_t lba = 16;
    const uint32_t n = uint32_t(lba) + 150;
    auto user = [&](int32_t at) { return data_bin.data() + size_t(at) * 2352 + 24; };
    struct Seen {
        int calls = 0;
        int32_t lba = 0, count = 0;
    } seen;
    auto accept = [](void* u, const uint8_t*, int32_t l, int32_t c) {
        auto* s = static_cast<Seen*>(u);
        ++s->calls;
        s->lba = l;
        s->count = c;
        return c != 7;
    };
    const struct {
        const char* what;
        uint8_t mode;
        int32_t at, count;
        int32_t buffer_of;   // the sector whose data the caller passes
        bool taken;
    } runs[] = {
        {"four sectors", 0x80, lba, 4, lba + 3, true},
        {"whole-sector mode", 0xA0, lba, 4, lba + 3, true},
        {"caller's copy differs", 0x80, lba, 4, lba + 2, false},
        {"not the SetLoc target", 0x80, lba + 1, 3, lba + 3, false},
        {"single speed", 0x00, lba, 4, lba + 3, false},
        {"refused by the caller", 0x80, lba, 7, lba + 6, false},
        {"no sectors", 0x80, lba, 0, lba, false},
        {"past the lead-out", 0x80, lba, 100000, lba, false},
    };
    for (const auto& r : runs) {
        SCOPED_TRACE(r.what);
        power_on(cue);
        start_read(r.mode, n);
        seen = Seen{};
        EXPECT_EQ(cdrom_fastpath_read_run(r.at, r.count, user(r.buffer_of), accept, &seen), r.taken);
        EXPECT_EQ(cdrom_is_reading(), !r.taken);
        if (!r.taken) continue;
        EXPECT_EQ(seen.calls, 1);
        EXPECT_EQ(seen.lba, r.at);
        EXPECT_EQ(seen.count, r.count);
        EXPECT_EQ(cdrom_last_lba(), r.at + r.count - 1);
        EXPECT_FALSE(read(0, 0) & 0x40) << "the last sector was read out";
        command(0x06);
        EXPECT_EQ(take().type, 3);
        EXPECT_EQ(take().type, 1);
        write(3, 0, 0x80);
        std::vector<uint8_t> got;
        for (int i = 0; i < 2048; ++i) got.push_back(read(2, 0));
        const uint8_t* next = r.mode & 0x20 ? user(r.at + r.count) - 12 : user(r.at + r.count);
        EXPECT_EQ(std::memcmp(got.data(), next, 2048), 0) << "reading goes on after the run";
        write(3, 0, 0x00);
    }

    power_on(cue);
    start_read(0x80, n);
    EXPECT_FALSE(cdrom_fastpath_read_sector(lba, user(lba + 1)));
    EXPECT_FALSE(cdrom_fastpath_read_sector(lba + 1, user(lba + 1))) << "not where the drive reads";
    ASSERT_TRUE(cdrom_fastpath_read_sector(lba, user(lba)));
    EXPECT_LE(wait_response(), uint64_t(5000 + 16)) << "delivered at once";
    EXPECT_FALSE(cdrom_fastpath_read_sector(lba + 1, user(lba + 1))) << "INT1 not yet acknowledged";
    const Response r = take();
    EXPECT_EQ(r.type, 1);
    EXPECT_EQ(cdrom_last_lba(), lba);
    write(3, 0, 0x80);
    std::vector<uint8_t> got;
    for (int i = 0; i < 2048; ++i) got.push_back(read(2, 0));
    EXPECT_EQ(std::memcmp(got.data(), user(lba), 2048), 0);
    write(3, 0, 0x00);
    EXPECT_TRUE(cdrom_fastpath_read_sector(lba + 1, user(lba + 1)));
    EXPECT_EQ(take().type, 1);
    EXPECT_EQ(cdrom_last_lba(), lba + 1);

    // Whole sectors: a host that took the header and the user data (2060
    // bytes) may leave the EDC/ECC tail; the next sector still goes at once.
    // Any other unread rest of the FIFO keeps the drive on its own clock.
    power_on(cue);
    start_read(0xA0, n);
    ASSERT_TRUE(cdrom_fastpath_read_sector(lba, user(lba)));
    EXPECT_EQ(take().type, 1);
    write(3, 0, 0x80);
    for (int i = 0; i < 2048; ++i) read(2, 0);
    EXPECT_FALSE(cdrom_fastpath_read_sector(lba + 1, user(lba + 1))) << "12 header bytes still unread";
    for (int i = 0; i < 12; ++i) read(2, 0);
    EXPECT_TRUE(cdrom_fastpath_read_sector(lba + 1, user(lba + 1)));
    EXPECT_EQ(take().type, 1);
    write(3, 0, 0x00);
}
