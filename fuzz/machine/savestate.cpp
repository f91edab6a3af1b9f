// Save-state images: header and section parsing, every device's record check
// and apply, then the guest touches each device's ports as a game resuming
// would (drawing data, the drive's response and data queues, the MDEC's
// output), the machine runs on from the loaded state for a few thousand
// cycles and is saved again; an image the loader accepts must give
// a machine that saves an image the loader accepts too.
//
// Seeds come from this machine itself: KX_FUZZ_WRITE_SEEDS=<folder> makes
// the target write them there and exit (fuzz/smoke.sh does).
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/cpu/cpu_state.h"
#include "core/mem/bus.h"
#include "core/mem/io.h"
#include "core/time/clock.h"
#include "fuzz/fuzz_util.h"
#include "fuzz/machine/machine.h"
#include "sound/spu/spu.h"
#include "state/image/savestate.h"

namespace {

using kxfuzz::kFuzzBios;
using kxfuzz::kFuzzEntry;

std::vector<uint8_t> buffer_image() {
    uint8_t* data = nullptr;
    size_t size = 0;
    if (!savestate_write_buffer(&kxfuzz::machine(), kFuzzBios, kFuzzEntry, &data, &size)) std::abort();
    std::vector<uint8_t> out(data, data + size);
    std::free(data);
    return out;
}

// The same image with every record under 64 KiB stored plain, so mutations
// reach the device records instead of their compressed form. RAM, VRAM and
// SPU RAM stay compressed and keep the seed small.
std::vector<uint8_t> small_records_plain(const std::vector<uint8_t>& image) {
    std::vector<uint8_t> out(image.begin(), image.begin() + kStateHeaderSize);
    uint32_t count;
    std::memcpy(&count, image.data() + 28, 4);
    size_t pos = kStateHeaderSize;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t id, flag;
        uint64_t length;
        std::memcpy(&id, image.data() + pos, 4);
        std::memcpy(&flag, image.data() + pos + 4, 4);
        std::memcpy(&length, image.data() + pos + 8, 8);
        const uint8_t* payload = image.data() + pos + kStateSectionHeader;
        uint32_t raw = 0;
        if (flag == 1) std::memcpy(&raw, payload, 4);
        if (flag == 1 && raw < 65536) {
            std::vector<uint8_t> plain(raw);
            uLongf got = raw;
            if (uncompress(plain.data(), &got, payload + 4, uLong(length - 4)) != Z_OK || got != raw) std::abort();
            uint8_t head[kStateSectionHeader] = {};
            const uint64_t n = raw;
            std::memcpy(head, &id, 4);
            std::memcpy(head + 8, &n, 8);
            out.insert(out.end(), head, head + sizeof head);
            out.insert(out.end(), plain.begin(), plain.end());
        } else {
            out.insert(out.end(), image.data() + pos, payload + length);
        }
        pos += kStateSectionHeader + length;
    }
    return out;
}

void write_seed(const std::string& folder, const char* name, const std::vector<uint8_t>& bytes) {
    const std::string path = folder + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) {
        std::perror(path.c_str());
        std::exit(1);
    }
}

// A machine with its devices out of their reset state: timers counting, the
// interrupt mask set, the display configured, an SPU voice keyed on, the
// drive answering a command with its CD audio volumes set and device stores
// waiting in the CPU's write buffer.
void busy_machine() {
    io_write16(0x1F801104, 0x0058);
    io_write16(0x1F801108, 0x0100);
    io_write32(0x1F801074, 0x0000000D);
    io_write32(0x1F801814, 0x08000001);
    io_write32(0x1F801814, 0x05000000 | 16 << 10 | 32);
    io_write16(0x1F801DAA, 0xC000);
    io_write16(0x1F801C00, 0x3FFF);
    io_write16(0x1F801C02, 0x3FFF);
    io_write16(0x1F801C04, 0x1000);
    io_write16(0x1F801D88, 0x0001);
    io_write8(0x1F801800, 0x00);
    io_write8(0x1F801801, 0x01);
    // The drive's CD audio volumes: one matrix in force, another pending.
    io_write8(0x1F801800, 0x02);
    io_write8(0x1F801802, 0x40);
    io_write8(0x1F801803, 0x40);
    io_write8(0x1F801800, 0x03);
    io_write8(0x1F801803, 0x20);
    io_write8(0x1F801802, 0x30);
    io_write8(0x1F801800, 0x00);
    for (int i = 0; i < 64; ++i) {
        sched_add_cycles(4096);
        sched_run_due_events();
    }
    // Stores the CPU leaves queued in its write buffer: the image carries
    // the queue.
    bus_write16(0x1F801C06, 0x0800);
    bus_write16(0x1F801C08, 0x0000);
    bus_write16(0x1F801C0A, 0x0000);
}

// What a game resuming from the image would do first: carry on with the
// GPU command or transfer in flight and read its answers, drain the drive's
// response and data queues, read the MDEC's output and status, send a few
// bytes on the serial port in whatever transfer was under way.
void touch_devices() {
    for (int i = 0; i < 8; ++i) io_write32(0x1F801810, 0x00000000);
    for (int i = 0; i < 4; ++i) (void)io_read32(0x1F801810);
    (void)io_read32(0x1F801814);
    for (int i = 0; i < 20; ++i) (void)io_read8(0x1F801801);
    for (int i = 0; i < 8; ++i) (void)io_read8(0x1F801802);
    (void)io_read8(0x1F801800);
    (void)io_read8(0x1F801803);
    for (int i = 0; i < 8; ++i) (void)io_read32(0x1F801820);
    (void)io_read32(0x1F801824);
    (void)io_read16(0x1F801DAE);
    (void)io_read16(0x1F801DA8);
    for (int i = 0; i < 4; ++i) {
        io_write8(0x1F801040, i == 0 ? 0x01 : 0x42);
        sched_add_cycles(1300);
        sched_run_due_events();
        (void)io_read8(0x1F801040);
        (void)io_read16(0x1F801044);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kxfuzz::machine();
    const char* folder = std::getenv("KX_FUZZ_WRITE_SEEDS");
    if (folder && *folder) {
        const std::vector<uint8_t> fresh = buffer_image();
        write_seed(folder, "fresh.state", fresh);
        write_seed(folder, "fresh_plain.state", small_records_plain(fresh));
        busy_machine();
        write_seed(folder, "busy_plain.state", small_records_plain(buffer_image()));
        std::exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The loader checks every record before it applies any, so a refused
    // image (most mutations) leaves the machine as it was: the machine is
    // reset only after an input that ran it, and every input still meets a
    // machine in its reset state (optional records an image leaves out do
    // not carry over from an earlier input).
    static bool ran = false;
    CpuState& cpu = kxfuzz::machine();
    if (ran) kxfuzz::machine_reset();
    ran = false;
    if (!savestate_load_image(data, size, kFuzzBios, kFuzzEntry, &cpu)) return 0;
    ran = true;
    touch_devices();
    for (int i = 0; i < 16; ++i) {
        sched_add_cycles(2048);
        sched_run_due_events();
    }
    spu_render();
    // Saved uncompressed, as a snapshot: the same sections, without spending
    // the run on compressing RAM and VRAM.
    uint8_t* again = nullptr;
    size_t again_size = 0;
    if (!savestate_write_snapshot(&cpu, kFuzzBios, kFuzzEntry, &again, &again_size) ||
        !savestate_load_image(again, again_size, kFuzzBios, kFuzzEntry, &cpu)) {
        std::fprintf(stderr, "an accepted image gave a machine whose own image is refused: %s\n",
                     savestate_last_error());
        std::abort();
    }
    std::free(again);
    return 0;
}
