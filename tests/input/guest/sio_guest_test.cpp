// A guest program on the real core polls the pad and writes and reads a
// memory card through the serial port; its console output and the card file
// are checked.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/guest_run.h"
#include "common/test_util.h"
#include "common/virtual_pad.h"
#include "core/cpu/cpu_state.h"
#include "core/cpu/interp/interpreter.h"
#include "core/exc/exceptions.h"
#include "core/mem/bus.h"
#include "core/run/run_loop.h"
#include "core/time/clock.h"
#include "core/time/irq.h"
#include "core/time/vblank.h"
#include "input/cards/card_service.h"
#include "input/memcard.h"
#include "host/input/bindings.h"
#include "host/input/host_input.h"
#include "input/pad.h"
#include "modules/bios_backend.h"

extern const BiosBackend testbios_backend;
extern const BiosBackend openbios_backend;   // the open BIOS alone: the program has no translation
const BiosBackend* const compiled_bios_backends[8] = {&testbios_backend};
const uint32_t compiled_bios_backend_count = 1;

namespace {

// The console text of this run alone: the power-on empties the ring.
std::string boot_and_run(uint32_t selector, const BiosBackend* backend = &testbios_backend) {
    const std::vector<uint8_t> rom = kxtest::read_file(KX_BOOT_ROM);
    kxtest::power_on_with_rom(rom);
    irq_reset();
    bus_host_write32(0x801F0000u, selector);
    return kxtest::run_guest_from_reset(backend);
}

std::string line_with(const std::string& text, const std::string& prefix) {
    const size_t at = text.find(prefix);
    if (at == std::string::npos) return "";
    return text.substr(at, text.find('\n', at) - at);
}

// The pad's state comes from a virtual SDL gamepad through the host poll,
// as a frame of the host session would apply it.
TEST(GuestSio, PollsAVirtualGamepadDigitalThenAnalog) {
    ASSERT_EQ(SDL_Init(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    const int index = kxtest::attach_virtual_gamepad(nullptr);
    ASSERT_GE(index, 0) << SDL_GetError();
    SDL_Joystick* joy = SDL_JoystickOpen(index);
    pad_ports_reset();
    kxtest::TempDir dir;   // the default binding files are written here
    testing::internal::CaptureStdout();
    load_input_bindings((dir / "kestrelix-game").c_str());
    controller_mode_apply("gamepad", 1);
    open_controllers();
    testing::internal::GetCapturedStdout();
    SDL_JoystickSetVirtualButton(joy, SDL_CONTROLLER_BUTTON_START, 1);
    SDL_JoystickSetVirtualButton(joy, SDL_CONTROLLER_BUTTON_A, 1);
    SDL_JoystickSetVirtualAxis(joy, SDL_CONTROLLER_AXIS_RIGHTX, 32767);
    SDL_GameControllerUpdate();
    static const uint8_t no_keys[512] = {};
    host_input.keyboard = [] { return no_keys; };
    PadReport r{};
    ASSERT_TRUE(input_poll_player(0, &r, false, true));
    pad_set_buttons(0, r.buttons);
    pad_set_axes(0, r.axes[0], r.axes[1], r.axes[2], r.axes[3]);
    host_controller_close();
    SDL_JoystickClose(joy);
    SDL_JoystickDetachVirtual(index);
    SDL_Quit();

    const std::string out = boot_and_run(0);
    EXPECT_EQ(line_with(out, "digital:"), "digital: 00000041 0000005a 000000f7 000000bf") << out;
    EXPECT_EQ(line_with(out, "analog:"),
              "analog: 00000073 0000005a 000000f7 000000bf 000000ff 00000080 00000080 00000080")
        << out;
    EXPECT_EQ(pad_type(0), 1);
    EXPECT_EQ(pad_mode_locked(0), 1);
}

TEST(GuestSio, BiosReadsThePadsAtVBlank) {
    pad_ports_reset();
    pad_set_connected(0, true);
    pad_set_buttons(0, 0xFFBF);   // D-pad Down
    const std::string out = boot_and_run(3);
    EXPECT_EQ(line_with(out, "pad buffer 1:"), "pad buffer 1: 00000000 00000041 000000bf 000000ff") << out;
    EXPECT_EQ(line_with(out, "pad buffer 2:"), "pad buffer 2: 000000ff") << out;
}

TEST(GuestSio, SaveBlockSurvivesARestartOfTheProgram) {
    kxtest::TempDir dir;
    pad_ports_reset();
    card_load_default(dir.path().c_str());
    const std::string wrote = boot_and_run(1);
    EXPECT_EQ(line_with(wrote, "directory end"), "directory end G") << wrote;
    EXPECT_EQ(line_with(wrote, "frames written"), "frames written 64") << wrote;

    // The file is a plain card image: the directory frame and the block.
    const std::vector<uint8_t> img = kxtest::read_file(dir / "card1.mcd");
    ASSERT_EQ(img.size(), 131072u);
    EXPECT_EQ(img[128], 0x51);
    EXPECT_EQ(std::string(img.begin() + 138, img.begin() + 156), "BESCES-00000KXSAVE");
    uint8_t x = 0;
    for (int i = 0; i < 127; ++i) x ^= img[128 + i];
    EXPECT_EQ(img[255], x);
    EXPECT_EQ(img[64 * 128 + 5], 5);
    EXPECT_EQ(img[127 * 128 + 1], static_cast<uint8_t>(63 * 3 + 1));

    // A new start: the card comes back from the file alone.
    pad_ports_reset();
    card_load_default(dir.path().c_str());
    const std::string read = boot_and_run(2);
    EXPECT_EQ(line_with(read, "directory "), "directory G 00000051 BESCES-00000KXSAVE") << read;
    EXPECT_EQ(line_with(read, "frames read back"), "frames read back 64") << read;
}

// The BIOS's memory-card calls: a fresh card in slot 1 is new until
// allow_new_card, slot 2 has none; a sector written comes back, lands in the
// card file, and a sector past the card's end is refused.
TEST(GuestSio, BiosCardCallsAndTheirEvents) {
    kxtest::TempDir dir;
    pad_ports_reset();
    const CardSlotSelection only_slot_1[2] = {{nullptr, 1}, {nullptr, 0}};
    card_load_slots(dir.path().c_str(), only_slot_1);
    const std::string out = boot_and_run(4);
    const char* lines[] = {
        "card info slot 1: 1 N", "card info slot 1 allowed: 1 D", "card info slot 2: 1 T",
        "write sector 3F0h: 1 D", "read sector 3F0h: 1 D",       "read back the same: 1 -",
        "read sector 400h: 0 -", "read from slot 2: 1 T",         "card status: 1 -",
    };
    for (const char* line : lines) {
        const std::string head = std::string(line).substr(0, std::string(line).find(':') + 1);
        EXPECT_EQ(line_with(out, head), line) << out;
    }
    card_flush_all();
    const std::vector<uint8_t> img = kxtest::read_file(dir / "card1.mcd");
    ASSERT_EQ(img.size(), 131072u);
    EXPECT_EQ(img[0x3F0 * 128 + 5], 0xC5);
}

// The BIOS's card file system on a card in slot 1: the guest formats it,
// makes, writes, reads, lists, renames and erases files; the card file it
// leaves is in the console's format, as the host's card code reads it. Run
// translated, and interpreted (the BIOS without the program's translation).
void card_files_in_the_consoles_format(const BiosBackend* backend) {
    kxtest::TempDir dir;
    pad_ports_reset();
    const CardSlotSelection only_slot_1[2] = {{nullptr, 1}, {nullptr, 0}};
    card_load_slots(dir.path().c_str(), only_slot_1);
    // Written over by the guest's format: what it leaves must be the host's blank.
    uint8_t scribble[128];
    std::memset(scribble, 0x5A, sizeof scribble);
    for (uint32_t sector : {0u, 1u, 9u, 20u, 63u}) card_write_sector(0, sector, scribble);
    const std::string out = boot_and_run(5, backend);
    const char* lines[] = {
        "card load slot 1: 1 E",   // the header scribbled over: not formatted
        "card load slot 2: 1 T",
        "format: 1 errno 0",
        "create 2 blocks: 2 errno 0",   // descriptors 0 and 1 are the tty's
        "create it again: -1 errno 17",
        "write across the block end: 8448 errno 17",   // errno keeps the last error,
        "write a part frame: -1 errno 22",
        "seek to the second block: 8064 errno 22",
        "read 3 frames: 384 errno 22",
        "read back the same: 1 errno 22",
        "close: 2 errno 22",
        "open: 2 errno 0",
        "seek to the end: 16384 errno 0",
        "read at the end: 0 errno 0",
        "open a missing file: -1 errno 2",
        "create 14 blocks: -1 errno 28",
        "create 1 block: 2 errno 0",
        "files: BESLES-00000KXSAVE1/16384/1 BESLES-00000KXSAVE2/8192/3",
        "rename: 1 errno 0",
        "rename onto a file: 0 errno 17",
        "files renamed, by a pattern: BESLES-00000KXSAVE1/16384/1 BESLES-00000KXOTHER/8192/3",
        "erase: 1 errno 17",
        "erase again: 0 errno 2",
        "files after the erase: BESLES-00000KXSAVE1/16384/1",
        "undelete: 1 errno 2",
        "files undeleted: BESLES-00000KXSAVE1/16384/1 BESLES-00000KXOTHER/8192/3",
        "erase once more: 1 errno 2",
        "create for FASYNC: 2 errno 0",
        "undelete a taken block: 0 errno 2",
        "FASYNC write: 256 errno 2",
        "FASYNC event: D",
        "erase the FASYNC file: 1 errno 2",
        "open on slot 2: -1 errno 5",   // no card there
    };
    for (const char* line : lines) {
        const std::string head = std::string(line).substr(0, std::string(line).find(':') + 1);
        EXPECT_EQ(line_with(out, head), line) << out;
    }
    card_flush_all();
    const std::vector<uint8_t> img = kxtest::read_file(dir / "card1.mcd");
    ASSERT_EQ(img.size(), kCardImageSize);
    // The host's reading of the directory: one file of two blocks.
    CardFileSummary sum{};
    ASSERT_EQ(card_file_summary((dir / "card1.mcd").c_str(), &sum), 0);
    EXPECT_TRUE(sum.valid);
    EXPECT_EQ(sum.used_blocks, 2);
    EXPECT_TRUE(sum.block_used[0] && sum.block_used[1] && !sum.block_used[2]);
    // The directory frames byte for byte: the file's first and last block,
    // the erased file's block, and the rest as the host formats a card.
    std::vector<uint8_t> blank(kCardImageSize);
    card_format_blank(blank.data());
    std::vector<uint8_t> want(blank.begin(), blank.begin() + 64 * 128);
    const auto frame = [&](int n) { return want.data() + n * 128; };
    const auto seal = [&](int n) {
        uint8_t x = 0;
        for (int i = 0; i < 127; ++i) x ^= frame(n)[i];
        frame(n)[127] = x;
    };
    std::memset(frame(1), 0, 128);
    frame(1)[0] = 0x51;
    frame(1)[5] = 0x40;   // 16384 bytes
    frame(1)[8] = 1;      // next: block 2
    std::memcpy(frame(1) + 10, "BESLES-00000KXSAVE1", 19);
    std::memset(frame(2), 0, 128);
    frame(2)[0] = 0x53;
    frame(2)[8] = frame(2)[9] = 0xFF;
    std::memset(frame(3), 0, 128);
    frame(3)[0] = 0xA1;
    frame(3)[5] = 0x20;
    frame(3)[8] = frame(3)[9] = 0xFF;
    std::memcpy(frame(3) + 10, "BESLES-00000KXASYNC", 19);
    for (int n : {1, 2, 3}) seal(n);
    for (int n = 0; n < 64; ++n) {
        if (n > 35 && n < 63) continue;   // frames the format leaves alone
        EXPECT_TRUE(std::equal(img.begin() + n * 128, img.begin() + n * 128 + 128, want.begin() + n * 128))
            << "directory frame " << n;
    }
    // The data of the file's second block, where the directory chain says.
    for (uint32_t i : {0u, 255u}) EXPECT_EQ(img[2 * 8192 + i], static_cast<uint8_t>((8192 + i) * 7 + ((8192 + i) >> 8)));
    EXPECT_EQ(img[8192 + 5], static_cast<uint8_t>(5 * 7));
}

TEST(GuestSio, BiosCardFilesInTheConsolesFormat) { card_files_in_the_consoles_format(&testbios_backend); }

TEST(GuestSio, BiosCardFilesInterpreted) {
    const uint64_t interpreted_before = interp_insns_run;
    card_files_in_the_consoles_format(&openbios_backend);
    EXPECT_GT(interp_insns_run - interpreted_before, 1000u);   // the program itself was interpreted
}

}  // namespace

namespace {

// The file lines a card's listing prints after `label` ("card 1:"): the
// indented lines that follow it on the console.
std::string card_listing(const std::string& out, const std::string& label) {
    std::string lines, line;
    bool inside = false;
    for (char c : out) {
        if (c != '\n') {
            line += c;
            continue;
        }
        if (line == label) inside = true;
        else if (inside && line.rfind("  ", 0) == 0) lines += line + "\n";
        else if (inside) break;
        line.clear();
    }
    return lines;
}

// A save the guest wrote on card 1, copied to card 2 by the card manager's
// service and written back: the guest lists both cards through the BIOS and
// reads the save's bytes alike on each.
TEST(GuestSio, SaveCopiedByTheCardServiceReadsTheSameOnBothCards) {
    kxtest::TempDir dir;
    pad_ports_reset();
    const CardSlotSelection only_slot_1[2] = {{nullptr, 1}, {nullptr, 0}};
    card_load_slots(dir.path().c_str(), only_slot_1);
    boot_and_run(5);  // leaves BESLES-00000KXSAVE1 on card 1
    card_flush_all();
    ASSERT_EQ(card_write_blank((dir / "card2.mcd").c_str()), 0);
    std::filesystem::create_directory(dir / "backup1");
    std::filesystem::create_directory(dir / "backup2");

    const CardService* svc = file_card_service();
    void* h = svc->create();
    char error[1024] = "";
    auto ask = [&](int op, int slot, int target, const std::string& path, int confirmed) {
        CardServiceRequest r{op, slot, target, confirmed, 0, svc->card(h, slot)->revision, path.c_str()};
        return svc->request(h, &r, error, sizeof error) != 0;
    };
    ASSERT_TRUE(ask(kCardOpOpen, 0, 0, (dir / "card1.mcd").string(), 0)) << error;
    ASSERT_TRUE(ask(kCardOpOpen, 1, 0, (dir / "card2.mcd").string(), 0)) << error;
    ASSERT_EQ(svc->card(h, 0)->entry_count, 1u);
    ASSERT_TRUE(ask(kCardOpCopy, 0, 1, "", 0)) << error;
    ASSERT_TRUE(ask(kCardOpPrimaryBackup, 0, 0, (dir / "backup1").string(), 0)) << error;
    ASSERT_TRUE(ask(kCardOpSecondaryBackup, 0, 0, (dir / "backup2").string(), 0)) << error;
    ASSERT_TRUE(ask(kCardOpWrite, 1, 0, "", 1)) << error;
    svc->destroy(h);

    const CardSlotSelection both[2] = {{nullptr, 1}, {nullptr, 1}};
    card_load_slots(dir.path().c_str(), both);
    const std::string out = boot_and_run(6);
    const std::string one = card_listing(out, "card 1:"), two = card_listing(out, "card 2:");
    EXPECT_NE(one.find("  BESLES-00000KXSAVE1 16384 "), std::string::npos) << out;
    EXPECT_EQ(one, two) << out;
}

}  // namespace
