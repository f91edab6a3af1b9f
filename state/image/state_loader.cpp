// Reading and applying save-state images, the boot state, and the fix-ups
// after a load. Every section is parsed and checked against the running
// machine before the first byte is applied; when a device still refuses its
// record while applying, the machine is put back from a snapshot taken just
// before, so a refused image never leaves a half-loaded machine.
#include <zlib.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/cpu/cpu_state.h"
#include "core/hooks/savestate_hooks.h"
#include "config/shared/file_kind.h"
#include "core/cpu/timing/icache.h"
#include "core/mem/bus.h"
#include "core/mem/track/code_track.h"
#include "core/mem/regions.h"
#include "debug/server/server.h"
#include "cdrom/drive/drive.h"
#include "gpu/backend/backend.h"
#include "gpu/mdec/mdec.h"
#include "gpu/ports/gpu.h"
#include "host/input/mouse.h"
#include "sound/output/host_audio.h"
#include "state/neighbours.h"
#include "state/slots/post_load_probe.h"
#include "state/image/savestate.h"
#include "state/image/state_internal.h"
#include "state/netplay/netplay_library.h"
#include "state/plugins/title_plugins.h"

uint32_t savestate_profile_ram8_part();
uint32_t savestate_profile_machine_word();
uint32_t savestate_profile_base_part();
void state_vram_mirror_after_load(const uint8_t* pixels);
int state_renderer_restage();

namespace {

struct BootArm {
    std::string path;
    uint32_t bios = 0, entry = 0;
} boot_arm;

std::string last_error;

// Milliseconds spent per kind of work in the current load.
struct LoadTiming {
    double inflate, ram, vram, spuram, other;
} timing;

double ms_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}
uint32_t load_generation = 0;

uint32_t rd32(const uint8_t* p) { uint32_t v; std::memcpy(&v, p, 4); return v; }
uint64_t rd64(const uint8_t* p) { uint64_t v; std::memcpy(&v, p, 8); return v; }

struct Parsed {
    uint32_t id;
    const uint8_t* data;
    uint64_t size;
};

void add_reason(char* reason, size_t cap, const char* item) {
    if (!reason || !cap) return;
    const size_t used = std::strlen(reason);
    const size_t need = (used ? 1 : 0) + std::strlen(item);
    if (used + need + 1 > cap) return;
    if (used) std::strcat(reason, ",");
    std::strcat(reason, item);
}

bool refuse(const std::string& why) {
    last_error = why;
    return false;
}

// Parses and checks the whole image. Inflated copies land in `store`.
bool parse_image(const uint8_t* image, size_t size, std::vector<Parsed>& out,
                 std::vector<std::unique_ptr<uint8_t[]>>& store) {
    const uint32_t version = rd32(image + 4);
    const uint32_t count = rd32(image + 28);
    if (count < 1 || count > 256) return refuse("section count " + std::to_string(count) + " out of range");
    size_t pos = kStateHeaderSize;
    uint64_t inflated_total = 0;
    uint32_t seen = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (size - pos < kStateSectionHeader) return refuse("truncated at section " + std::to_string(i + 1));
        const uint32_t id = rd32(image + pos);
        const uint32_t flag = rd32(image + pos + 4);
        const uint64_t length = rd64(image + pos + 8);
        pos += kStateSectionHeader;
        if (length > kStateMaxImage || length > size - pos)
            return refuse("section " + std::to_string(id) + " runs past the end of the image");
        const uint8_t* payload = image + pos;
        pos += length;
        const uint64_t max_raw = state_section_max_raw(id);
        if (flag == 0) {
            if (max_raw && length > max_raw)
                return refuse("section " + std::to_string(id) + " is " + std::to_string(length) + " bytes, at most " +
                              std::to_string(max_raw) + " expected");
            if (!max_raw) continue;   // unknown section: skipped
            out.push_back({id, payload, length});
        } else if (flag == 1) {
            if (length < 4) return refuse("section " + std::to_string(id) + " has no compressed length");
            const uint32_t raw = rd32(payload);
            if (raw < 1 || raw > kStateMaxImage) return refuse("section " + std::to_string(id) + " claims a bad size");
            if (!max_raw) continue;   // unknown section: skipped without inflating
            // The claimed size is checked against what this machine expects
            // before any memory is spent on it, and the total stays capped.
            if (raw > max_raw)
                return refuse("section " + std::to_string(id) + " claims " + std::to_string(raw) + " bytes, at most " +
                              std::to_string(max_raw) + " expected");
            inflated_total += raw;
            if (inflated_total > kStateMaxImage) return refuse("image inflates past 64 MiB");
            std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[raw]);
            if (!buf) return refuse("out of memory inflating section " + std::to_string(id));
            uLongf got = raw;
            const auto t0 = std::chrono::steady_clock::now();
            const int zr = uncompress(buf.get(), &got, payload + 4, static_cast<uLong>(length - 4));
            timing.inflate += ms_since(t0);
            if (zr != Z_OK || got != raw)
                return refuse("section " + std::to_string(id) + " has damaged compressed data");
            out.push_back({id, buf.get(), raw});
            store.push_back(std::move(buf));
        } else {
            return refuse("section " + std::to_string(id) + " has unknown storage " + std::to_string(flag));
        }
        const Parsed& p = out.back();
        if (id == SEC_PLUGINS) {
            // The title plugins' state: only in a version-12 image, once,
            // and every record must be taken by its plugin.
            if (version != kStateVersionPlugins) return refuse("section 22 in a version-11 image");
            if (seen >> SEC_PLUGINS & 1) return refuse("section 22 appears twice");
            if (!title_plugins_load_state(p.data, p.size)) return refuse("the title plugins refused their state");
            seen |= 1u << SEC_PLUGINS;
            continue;
        }
        const SectionOps* ops = state_section_by_id(id);
        if (!ops) return refuse("section " + std::to_string(id) + " is not supported by this build");
        if (id == SEC_ENTRY_REACHED && (seen >> SEC_ENTRY_REACHED & 1))
            return refuse("section 18 appears twice");
        if (!ops->check(p.data, p.size))
            return refuse("section " + std::to_string(id) + " does not fit this machine (" + std::to_string(p.size) +
                          " bytes)");
        if (id < 32) seen |= 1u << id;
    }
    // The sections are the whole image: bytes behind the last one belong to
    // no section, so the image is not one this writer made.
    if (pos != size) return refuse(std::to_string(size - pos) + " bytes follow the last section");
    uint32_t n = 0;
    const SectionOps* sections = state_sections(&n);
    for (uint32_t i = 0; i < n; ++i) {
        const SectionOps& s = sections[i];
        const bool required = s.written ? s.id != SEC_CPU_TIMING && s.id != SEC_ICACHE && s.id != SEC_CD_AUDIO &&
                                              s.id != SEC_MEM_CONTROL
                                        : s.id == SEC_EXTRA && s.size() != 0;
        if (required && !(seen >> s.id & 1)) return refuse("section " + std::to_string(s.id) + " is missing");
    }
    if ((version == kStateVersionPlugins || title_plugins_hash() != 0) && !(seen >> SEC_PLUGINS & 1))
        return refuse("section 22 is missing");
    return true;
}

bool apply_all(const std::vector<Parsed>& sections, CpuState* cpu) {
    // An image without instruction-cache tags resumes with a cold cache:
    // the running machine's tags belong to other code.
    bool tags = false;
    for (const Parsed& p : sections) tags = tags || p.id == SEC_ICACHE;
    if (!tags)
        for (uint32_t i = 0; i < kIcacheSlots; ++i) icache_set_slot(i, 1);
    const Parsed* plugins = nullptr;
    for (const Parsed& p : sections) {
        if (p.id == SEC_PLUGINS) {
            plugins = &p;
            continue;
        }
        const auto t0 = std::chrono::steady_clock::now();
        bool ok = true;
        if (p.id == SEC_VRAM) {
            gpu_backend_upload_plain(0, 0, 1024, 512, reinterpret_cast<const uint16_t*>(p.data));
            state_vram_mirror_after_load(p.data);
        } else {
            ok = state_section_by_id(p.id)->apply(p.data, p.size, cpu);
        }
        const double ms = ms_since(t0);
        (p.id == SEC_RAM ? timing.ram : p.id == SEC_VRAM ? timing.vram : p.id == SEC_SPU_RAM ? timing.spuram : timing.other) += ms;
        if (!ok) return refuse("section " + std::to_string(p.id) + " was refused");
    }
    if (plugins) title_plugins_frame(plugins->data, plugins->size);
    return true;
}

bool load_impl(const uint8_t* image, size_t size, uint32_t bios, uint32_t entry, CpuState* cpu,
               ResumeCheck resume_check, bool rollback, bool plugin_hooks) {
    const auto start = std::chrono::steady_clock::now();
    last_error.clear();
    timing = LoadTiming{};
    if (!cpu) return refuse("no CPU record");
    if (!title_plugins_allow_snapshot()) return refuse("a title plugin forbids loading a state now");
    char reason[256];
    if (!savestate_check_header(image, size, bios, entry, reason, sizeof reason)) {
        std::fprintf(stderr, "boot_state: reject — %s\n", *reason ? reason : "unknown");
        return refuse(*reason ? reason : "unknown");
    }
    // Images copied in RAM may be unaligned: the VRAM upload wants 16-bit
    // alignment, so keep a private copy when it is odd.
    std::vector<Parsed> parsed;
    std::vector<std::unique_ptr<uint8_t[]>> store;
    if (!parse_image(image, size, parsed, store)) return false;
    for (Parsed& p : parsed) {
        if (p.id == SEC_VRAM && reinterpret_cast<uintptr_t>(p.data) % 2) {
            std::unique_ptr<uint8_t[]> copy(new uint8_t[p.size]);
            std::memcpy(copy.get(), p.data, p.size);
            p.data = copy.get();
            store.push_back(std::move(copy));
        }
    }
    uint8_t* before = nullptr;
    size_t before_size = 0;
    if (rollback && !savestate_write_snapshot(cpu, bios, entry, &before, &before_size))
        return refuse("cannot capture the running machine before loading");
    const bool applied = apply_all(parsed, cpu);
    if (!applied) {
        const std::string why = last_error;
        if (before) {
            load_impl(before, before_size, bios, entry, cpu, nullptr, false, false);
            std::free(before);
        }
        return refuse(why);
    }
    std::free(before);
    bus_bump_all_page_generations();
    if (resume_check && !resume_check(cpu->pc)) {
        std::fprintf(stderr, "boot_state: reject restored resume pc=0x%08X\n", cpu->pc);
        return refuse("restored resume pc refused");
    }
    if (plugin_hooks) title_plugins_on_state_loaded(image, size);
    std::fprintf(stderr,
                 "savestate: load_timing read=0.0 inflate=%.1f apply_ram=%.1f apply_vram=%.1f apply_spuram=%.1f "
                 "apply_other=%.1f total=%.1f ms (file=%zu)\n",
                 timing.inflate, timing.ram, timing.vram, timing.spuram, timing.other, ms_since(start), size);
    return true;
}

// VRAM back to the renderer (which forgets the picture it presented), then
// the host's own step after it.
void restage_renderer() {
    state_renderer_restage();
    host_after_state_restage();
}

}  // namespace

const char* savestate_last_error() { return last_error.c_str(); }

bool savestate_check_header(const uint8_t* image, size_t size, uint32_t bios, uint32_t entry, char* reason,
                            size_t capacity) {
    char local[256];
    if (!reason || !capacity) reason = local, capacity = sizeof local;
    reason[0] = 0;
    if (!image || size < kStateHeaderSize) return add_reason(reason, capacity, "missing_or_truncated"), false;
    if (size > kStateMaxImage) return add_reason(reason, capacity, "too_large"), false;
    char item[96];
    const uint32_t magic = rd32(image);
    if (magic != kStateMagic) {
        std::snprintf(item, sizeof item, "magic=%08X(want %08X)", magic, kStateMagic);
        add_reason(reason, capacity, item);
    }
    // What remains of the profile word after this machine's part is the
    // writer's plugin-set hash.
    const uint32_t here = savestate_profile_machine_word();
    const uint32_t profile = rd32(image + 32);
    if (!title_plugins_check_profile(profile ^ here)) {
        if ((profile ^ savestate_profile_ram8_part()) == savestate_profile_word()) {
            const uint32_t mine = bus_ram_size() >> 20;
            std::snprintf(item, sizeof item, "main_ram=%uMiB(want %uMiB)", mine == 8 ? 2u : 8u, mine);
        } else {
            std::snprintf(item, sizeof item, "enhancement_memory_layout_or_execution_profile_or_host_provider");
        }
        add_reason(reason, capacity, item);
        return false;
    }
    const uint32_t version = rd32(image + 4);
    if (version != kStateVersion && version != kStateVersionPlugins) {
        std::snprintf(item, sizeof item, "version=%u(want %u..%u)", version, kStateVersion, kStateVersionPlugins);
        add_reason(reason, capacity, item);
    }
    const uint32_t fb = rd32(image + 8), fe = rd32(image + 12), ch = rd32(image + 16);
    const uint32_t abi = rd32(image + 20), cv = rd32(image + 24);
    if (fb != bios) std::snprintf(item, sizeof item, "bios=%08X(want %08X)", fb, bios), add_reason(reason, capacity, item);
    if (fe != entry) std::snprintf(item, sizeof item, "entry=%08X(want %08X)", fe, entry), add_reason(reason, capacity, item);
    if (ch != savestate_codegen_hash())
        std::snprintf(item, sizeof item, "codegen_hash=%08X(want %08X)", ch, savestate_codegen_hash()),
            add_reason(reason, capacity, item);
    if (abi != kStateAbiTag)
        std::snprintf(item, sizeof item, "abi_tag=%d(want %d)", int(abi), int(kStateAbiTag)), add_reason(reason, capacity, item);
    if (cv != kStateCodegenVer)
        std::snprintf(item, sizeof item, "codegen_ver=%u(want %u)", cv, kStateCodegenVer), add_reason(reason, capacity, item);
    return reason[0] == 0;
}

bool savestate_load(const uint8_t* image, size_t size, uint32_t bios, uint32_t entry, CpuState* cpu,
                    ResumeCheck resume_check, bool run_plugin_hooks) {
    return load_impl(image, size, bios, entry, cpu, resume_check, true, run_plugin_hooks);
}

bool savestate_load_image(const uint8_t* image, size_t size, uint32_t bios, uint32_t entry, CpuState* cpu) {
    return savestate_load(image, size, bios, entry, cpu, nullptr, true);
}

bool savestate_load_image_checked(const uint8_t* image, size_t size, uint32_t bios, uint32_t entry,
                                  CpuState* cpu, ResumeCheck resume_check) {
    return savestate_load(image, size, bios, entry, cpu, resume_check, true);
}

bool savestate_restore_snapshot(const uint8_t* image, size_t size, uint32_t bios, uint32_t entry,
                                CpuState* cpu) {
    return load_impl(image, size, bios, entry, cpu, nullptr, false, false);
}

bool boot_state_load_file(const char* path, uint32_t bios, uint32_t entry, CpuState* cpu,
                          ResumeCheck resume_check) {
    FILE* f = path ? fopen_input_file(path) : nullptr;
    if (!f) {
        std::fprintf(stderr, "boot_state: reject — missing %s\n", path ? path : "(null)");
        return refuse("missing");
    }
    std::unique_ptr<FILE, int (*)(FILE*)> closer(f, std::fclose);
    if (std::fseek(f, 0, SEEK_END) != 0) return refuse("cannot seek");
    const long size = std::ftell(f);
    if (size < long(kStateHeaderSize) || uint64_t(size) > kStateMaxImage) {
        std::fprintf(stderr, "boot_state: reject — bad size %ld for %s\n", size, path);
        return refuse("bad size");
    }
    std::rewind(f);
    std::vector<uint8_t> data(static_cast<size_t>(size));
    if (std::fread(data.data(), 1, data.size(), f) != data.size()) return refuse("short read");
    return savestate_load(data.data(), data.size(), bios, entry, cpu, resume_check, true);
}

bool boot_state_load(const char* path, uint32_t bios, uint32_t entry, CpuState* cpu) {
    return boot_state_load_file(path, bios, entry, cpu, nullptr);
}

void boot_state_register_hook() { savestate_hooks.boot_state_save = boot_state_save; }

void boot_state_arm(const char* path, uint32_t bios, uint32_t entry) {
    boot_state_register_hook();
    boot_arm.path = path ? std::string(path).substr(0, 511) : std::string();
    boot_arm.bios = bios;
    boot_arm.entry = entry;
}

void boot_state_save(CpuState* cpu) {
    if (boot_arm.path.empty()) return;
    const std::string path = boot_arm.path;
    boot_arm.path.clear();
    if (!savestate_write_file(cpu, boot_arm.bios, boot_arm.entry, path.c_str()))
        std::fprintf(stderr, "boot_state: could not write %s\n", path.c_str());
}

uint32_t state_load_generation() { return load_generation; }

// After a slot or rewind load: whatever outside the guest machine still
// reflects the picture, sound and input from before the load is reset.
void state_load_fixups() {
    ++load_generation;   // the present path re-shows its next frame on this
    geomcap_unhook_all();
    mouse_release();
    reapply_mod_plan_after_restore();
    host_state_load_reset();
    // A 24-bit range change before the load holds no presents after it.
    gpu_depth24_clear_settling();
    // A VBlank host hook deferred before the load belongs to the old
    // timeline: the GPU's pending and running bytes start clear.
    gpu_vblank_deferred_clear();
    // Samples queued for the old timeline would play after the jump.
    audio_request_clear();
    restage_renderer();
    post_load_probe_arm();
    dbg_input_route_on_load();
}

// After an in-memory restore (a failed load put back, the rollback
// self-check): the picture and the queued sound are renewed, and the movie
// detection only when a movie may be playing.
void restage_after_state_load() {
    ++load_generation;
    audio_request_clear();
    if (gpu_display_is_24bit() || mdec_active_recently(8) || cdrom_streaming_active()) host_movie_state_reset();
    restage_renderer();
    // The netplay library learns that the machine went back in time.
    netplay_note_state_loaded();
}
