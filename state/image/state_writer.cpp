// The save-state image writer: header, sections, the three sinks, the VRAM
// mirror that snapshots copy from, and the crash-safe file replacement.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/cpu/cpu_state.h"
#include "core/mem/bus.h"
#include "core/mem/regions.h"
#include "core/mem/track/vram_mirror.h"
#include "core/time/clock.h"
#include "gpu/backend/backend.h"
#include "gpu/ports/gpu.h"
#include "gpu/backend/vram_dirty.h"
#include "sound/spu/spu.h"
#include "state/image/savestate.h"
#include "state/plugins/title_plugins.h"
#include "state/image/state_internal.h"

// The VRAM mirror words the core reads (core/neighbours.h).

namespace {

constexpr uint32_t kCodegenHash = 0x6B780012u;   // bumped with the translated-code contract
constexpr uint32_t kProfileBase = 0x2D5A11C3u;
constexpr uint32_t kProfileRam8 = 0x00800000u ^ 0x5A5A0000u;
// Snapshot buffers grow in whole multiples of this many bytes, while other memory buffers double.
constexpr uint64_t kSnapshotStep = 65536;

// A copy of VRAM, 1024 x 512 pixels of 16 bits. It is empty until vram_dirty_verify or a load
// sizes it, and vram_mirror_valid tells whether it may be patched row by row.
std::vector<uint16_t> vram_mirror;
StateRendererHooks renderer_hooks{};

// Adding step - 1 before the division rounds up and leaves exact multiples alone: 65537 with step
// 65536 gives 131072, while 65536 stays 65536.
uint64_t round_up(uint64_t n, uint64_t step) { return (n + step - 1) / step * step; }

// Makes room for need bytes in total, not need more. A need of 300000 gives a snapshot 327680
// bytes, and an empty ordinary buffer 524288. The block may move, so pointers into w->data from
// before the call must not be used afterwards.
bool grow(StateWriter* w, uint64_t need) {
    if (need <= w->capacity) return true;
    uint64_t cap;
    if (w->snapshot) {
        cap = round_up(need, kSnapshotStep);
    } else {
        cap = w->capacity ? w->capacity : 262144;
        while (cap < need) cap *= 2;
    }
    void* p = std::realloc(w->data, cap);
    // A failed realloc leaves the old block in place, and data and capacity still describe it, so
    // the owner of the writer can free it as usual.
    if (!p) return false;
    w->data = static_cast<uint8_t*>(p);
    w->capacity = cap;
    return true;
}

// Lays out the id at byte 0, the compression flag at 4 and the 64-bit length at 8, in the
// machine's own byte order. The length is that of the bytes stored, so for a compressed section it
// counts the four-byte raw size in front as well.
bool put_header(StateWriter* w, uint32_t id, uint32_t compressed, uint64_t length) {
    uint8_t h[kStateSectionHeader];
    std::memcpy(h, &id, 4);
    std::memcpy(h + 4, &compressed, 4);
    std::memcpy(h + 8, &length, 8);
    return state_writer_append(w, h, sizeof h);
}

bool env_flag(const char* name) {
    // An unset or empty variable is off, and so is any value that starts with 0, such as "01".
    const char* v = std::getenv(name);
    return v && *v && *v != '0';
}

// A backend without VRAM yet leaves the buffer as it is: start from black so
// the image never carries stray bytes.
void read_back_vram(uint16_t* out) {
    std::memset(out, 0, kStateVramBytes);
    gpu_backend_vram_transfer_out(0, 0, 1024, 512, out);
}

}  // namespace

uint32_t savestate_codegen_hash() { return kCodegenHash; }

// The machine's part of the profile word; the title plugins' set hash is
// XORed in on top.
uint32_t savestate_profile_machine_word() {
    // XOR undoes itself, so a caller can take the RAM-size or base part out of a profile word by
    // XORing in the value the accessors below return.
    return bus_extra_state_hash() ^ (bus_ram_is_8mb() ? kProfileRam8 : 0) ^ kProfileBase;
}

uint32_t savestate_profile_word() { return savestate_profile_machine_word() ^ title_plugins_hash(); }

uint32_t savestate_profile_ram8_part() { return kProfileRam8; }
uint32_t savestate_profile_base_part() { return kProfileBase; }

void savestate_set_renderer_hooks(const StateRendererHooks* hooks) {
    // The hooks are copied, so the caller's struct need not outlive the call. Null puts back the
    // empty set, with which sync does nothing and restage returns 0.
    renderer_hooks = hooks ? *hooks : StateRendererHooks{};
}

void state_renderer_sync() {
    if (renderer_hooks.sync) renderer_hooks.sync();
}

int state_renderer_restage() { return renderer_hooks.restage ? renderer_hooks.restage() : 0; }

// The one place where bytes reach the sink. A file takes precedence over memory, and w->size is
// not advanced for it, so size has a meaning for memory sinks alone.
bool state_writer_append(StateWriter* w, const void* bytes, uint64_t n) {
    if (n == 0) return true;
    if (!bytes) return false;
    if (w->file) return std::fwrite(bytes, 1, n, w->file) == n;
    // The wrap test has to come first: a sum that overflowed would look small, pass the capacity
    // test in grow and let the copy run past the block.
    if (w->size + n < w->size || !grow(w, w->size + n)) return false;
    std::memcpy(w->data + w->size, bytes, n);
    w->size += n;
    return true;
}

bool state_writer_put_section(StateWriter* w, uint32_t id, const void* payload, uint64_t n) {
    if (!payload && n > 0) return false;
    // Snapshots skip compression to stay quick to take and to load in place, and payloads under
    // 256 bytes are stored raw. The upper limit exists because the raw size goes into a 32-bit
    // word.
    if (!w->snapshot && n >= 256 && n < (1ull << 32)) {
        const uLong bound = compressBound(static_cast<uLong>(n));
        std::vector<uint8_t> buf;
        try {
            buf.resize(bound + 4);
        } catch (const std::bad_alloc&) {
            return false;
        }
        const uint32_t raw = static_cast<uint32_t>(n);
        std::memcpy(buf.data(), &raw, 4);
        // compress2 reads out as the room available and replaces it with the compressed length, so
        // it must be set before the call. If compression fails, control falls through to the raw
        // form below.
        uLongf out = bound;
        if (compress2(buf.data() + 4, &out, static_cast<const Bytef*>(payload), static_cast<uLong>(n), 1) == Z_OK)
            return put_header(w, id, 1, out + 4) && state_writer_append(w, buf.data(), out + 4);
    }
    return put_header(w, id, 0, n) && state_writer_append(w, payload, n);
}

// Writes the section header and hands back the place for the payload, so a snapshot section can be
// saved straight into the image. The n bytes already count as written, so the caller must fill
// them, and the pointer holds until the buffer next grows.
uint8_t* state_writer_reserve(StateWriter* w, uint32_t id, uint64_t n) {
    if (w->file || !w->snapshot) return nullptr;
    // Room for header and payload is secured in one go, so a refusal for lack of memory leaves no
    // lone header in the image.
    const uint64_t need = w->size + kStateSectionHeader + n;
    if (need < w->size || !grow(w, need)) return nullptr;
    if (!put_header(w, id, 0, n)) return nullptr;
    uint8_t* at = w->data + w->size;
    w->size += n;
    return at;
}

bool state_writer_put_timers(StateWriter* w) {
    const SectionOps* s = state_section_by_id(SEC_TIMERS);
    uint8_t buf[48];
    // The save gets no CPU state here, so the timers' record must not need one, and it has to fit
    // the 48 bytes of buf.
    s->save(buf, nullptr);
    return put_header(w, SEC_TIMERS, 0, sizeof buf) && state_writer_append(w, buf, sizeof buf);
}

bool state_writer_put_vram(StateWriter* w) {
    // This path reads the whole picture from the backend and bypasses the mirror, so it reports
    // all 512 rows as dirty and no incremental copy.
    dirty_rows = 512;
    incr = false;
    // The payload is written through a 16-bit pointer, so it must start at an even offset.
    // Otherwise the pixels go through a temporary vector, which a snapshot still stores
    // uncompressed.
    if (w->snapshot && !w->file && w->size % 2 == 0) {
        uint8_t* at = state_writer_reserve(w, SEC_VRAM, kStateVramBytes);
        if (!at) return false;
        read_back_vram(reinterpret_cast<uint16_t*>(at));
        return true;
    }
    std::vector<uint16_t> tmp(kStateVramBytes / 2);
    read_back_vram(tmp.data());
    return state_writer_put_section(w, SEC_VRAM, tmp.data(), kStateVramBytes);
}

// Brings the mirror up to date with VRAM and reports how in dirty_rows and incr. Without tracking
// it copies everything. With tracking it copies the marked rows if it can, and incr is true just
// when that shortcut was used and held.
void vram_dirty_verify() {
    vram_mirror.resize(kStateVramBytes / 2);
    uint16_t* vram = gpu_vram();
    if (!vram_dirty_tracking()) {
        if (vram) std::memcpy(vram_mirror.data(), vram, kStateVramBytes);
        else read_back_vram(vram_mirror.data());
        vram_mirror_valid = true;
        dirty_rows = 512;
        incr = false;
        return;
    }
    const int count = vram_dirty_count();
    dirty_rows = static_cast<uint32_t>(count);
    incr = false;
    if (vram) {
        // Patching rows relies on the unmarked ones already being right in the mirror, so an
        // invalid mirror needs the full copy. With all 512 rows marked, one large copy does the
        // same work.
        if (count < 512 && vram_mirror_valid) {
            const uint64_t* bits = vram_dirty_bitmap();
            // One bit stands for each row, 64 to a word. Row 70 is bit 6 of word 1, and its 2048
            // bytes start at pixel 71680.
            for (uint32_t row = 0; row < 512; ++row)
                if (bits[row >> 6] >> (row & 63) & 1)
                    std::memcpy(vram_mirror.data() + row * 1024, vram + row * 1024, 2048);
            incr = true;
        } else {
            std::memcpy(vram_mirror.data(), vram, kStateVramBytes);
            vram_mirror_valid = true;
        }
        // A debugging aid: it reads the whole picture back on each call and compares, which costs
        // more than the incremental copy saves. On a mismatch the fresh picture replaces the
        // mirror.
        if (env_flag("PSX_NET_VRAM_DIRTY_VERIFY")) {
            std::vector<uint16_t> check(kStateVramBytes / 2);
            read_back_vram(check.data());
            if (check != vram_mirror) {
                std::fprintf(stderr, "kestrelix: VRAM dirty VERIFY FAIL dirty_rows=%u incr=%d — forcing full mirror\n",
                             dirty_rows, incr ? 1 : 0);
                vram_mirror = std::move(check);
                incr = false;
                dirty_rows = 512;
            }
        }
    } else {
        read_back_vram(vram_mirror.data());
        vram_mirror_valid = true;
    }
    // This has to follow the copy, since the bitmap read above decides which rows were taken.
    vram_dirty_resync();
}

// Called by the loader after section 8 has been applied.
void state_vram_mirror_after_load(const uint8_t* pixels) {
    // The loaded pixels become the new mirror, so the next snapshot can go on patching rows.
    // Without tracking each refresh copies everything anyway, so marking the mirror invalid is
    // enough.
    if (vram_dirty_tracking()) {
        vram_mirror.resize(kStateVramBytes / 2);
        std::memcpy(vram_mirror.data(), pixels, kStateVramBytes);
        vram_mirror_valid = true;
        vram_dirty_resync();
    } else {
        vram_mirror_valid = false;
    }
}

// Settles the machine, measures the sections, writes the header and then each section in table
// order, with the plugins last. On failure the sink may hold part of an image, so callers have to
// discard it.
bool savestate_write(StateWriter* w, CpuState* cpu, uint32_t bios, uint32_t entry) {
    if (!w || !cpu) return false;
    // Pending cycles, due events, sound and rendering are caught up before any size is taken, so
    // the sections describe the same moment.
    sched_flush_pending_cycles();
    sched_run_due_events();
    spu_render();
    state_renderer_sync();

    uint32_t count = 0;
    const SectionOps* sections = state_sections(&count);
    // Each size is asked for once and used in both loops. The header's section count is written
    // before the sections, so the skip test in the second loop must match this one exactly.
    std::vector<uint32_t> sizes(count);
    uint32_t written = 0;
    uint64_t total = kStateHeaderSize;
    for (uint32_t i = 0; i < count; ++i) {
        sizes[i] = sections[i].size();
        if (!sections[i].written && sizes[i] == 0) continue;
        ++written;
        total += kStateSectionHeader + sizes[i];
    }
    // The title plugins' state rides in section 22 of a version-12 image.
    uint8_t* plugins = nullptr;
    size_t plugins_size = 0;
    if (!title_plugins_save_state(&plugins, &plugins_size))
        std::fprintf(stderr, "savestate: the title plugins' state could not be saved; the image leaves it out\n");
    // Frees the plugins' bytes on each return below. The pointer stays null when there is no state
    // to store, and then no section is counted.
    std::unique_ptr<uint8_t, decltype(&std::free)> plugins_owner(plugins, std::free);
    if (plugins) {
        ++written;
        total += kStateSectionHeader + plugins_size;
    }
    // Reserving the full image at once spares a snapshot repeated moves of a growing block. The
    // total is no guide for the other sinks, where compression changes the sizes.
    if (w->snapshot && !w->file && !grow(w, w->size + total)) return false;

    const uint32_t header[9] = {kStateMagic, plugins ? kStateVersionPlugins : kStateVersion, bios, entry,
                                kCodegenHash, kStateAbiTag, kStateCodegenVer, written, savestate_profile_word()};
    if (!state_writer_append(w, header, sizeof header)) return false;

    std::vector<uint8_t> tmp;
    for (uint32_t i = 0; i < count; ++i) {
        const SectionOps& s = sections[i];
        if (!s.written && sizes[i] == 0) continue;
        if (s.id == SEC_VRAM) {
            if (w->snapshot && !w->file && vram_dirty_tracking()) {
                vram_dirty_verify();
                uint8_t* at = state_writer_reserve(w, SEC_VRAM, kStateVramBytes);
                if (!at) return false;
                std::memcpy(at, vram_mirror.data(), kStateVramBytes);
            } else if (!state_writer_put_vram(w)) {
                return false;
            }
            continue;
        }
        // Flushed once more so that cycles which became pending since the start are in the record.
        if (s.id == SEC_CYCLES) sched_flush_pending_cycles();
        if (w->snapshot && !w->file) {
            uint8_t* at = state_writer_reserve(w, s.id, sizes[i]);
            if (!at) return false;
            // Device records are small; zero them first so a record that
            // leaves a byte unwritten still gives the same image every time.
            if (sizes[i] < 65536) std::memset(at, 0, sizes[i]);
            // Records of 65536 bytes or more are not cleared, so their save has to write every
            // byte, or a reused buffer's old contents would show in the image.
            s.save(at, cpu);
            continue;
        }
        try {
            // A section marked as written may have size 0. It still gets one byte here so that
            // save receives a real pointer, while the stored length stays 0.
            tmp.assign(sizes[i] ? sizes[i] : 1, 0);
        } catch (const std::bad_alloc&) {
            return false;
        }
        s.save(tmp.data(), cpu);
        // The small fixed records stay uncompressed, as the format has them.
        const bool plain = s.id == SEC_TIMERS || s.id == SEC_ENTRY_REACHED || s.id == SEC_CLOCK_SCALE;
        const bool ok = plain ? put_header(w, s.id, 0, sizes[i]) && state_writer_append(w, tmp.data(), sizes[i])
                              : state_writer_put_section(w, s.id, tmp.data(), sizes[i]);
        if (!ok) return false;
    }
    if (plugins) {
        if (w->snapshot && !w->file) {
            uint8_t* at = state_writer_reserve(w, SEC_PLUGINS, plugins_size);
            if (!at) return false;
            std::memcpy(at, plugins, plugins_size);
        } else if (!state_writer_put_section(w, SEC_PLUGINS, plugins, plugins_size)) {
            return false;
        }
    }
    return true;
}

namespace {

// Removes the temporary files saves of path left behind when their process
// was killed. A save holds a lock on its temporary file while it writes, so
// only a file whose lock can be taken belongs to no running save.
void remove_stale_temporaries(const std::string& path) {
    const size_t slash = path.rfind('/');
    // For "saves/a.bin" the directory is "saves" and the prefix "a.bin.tmp."; "a.bin" gives "."
    // and "/a.bin" gives "/".
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string prefix = path.substr(slash == std::string::npos ? 0 : slash + 1) + ".tmp.";
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    const int dfd = dirfd(d);
    while (const dirent* e = readdir(d)) {
        // The six extra characters are those mkstemp puts in place of XXXXXX in
        // state_file_replace, so the two must change together.
        if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) != 0 || std::strlen(e->d_name) != prefix.size() + 6)
            continue;
        // O_NOFOLLOW refuses symbolic links, and O_NONBLOCK keeps a FIFO of a matching name from
        // hanging the open.
        const int fd = openat(dfd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st;
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0)
            unlinkat(dfd, e->d_name, 0);
        close(fd);
    }
    closedir(d);
}

}  // namespace

// Writes a temporary file, syncs it and renames it over path, so path holds either the old
// contents or the complete new ones. A failure before the rename leaves the old file untouched and
// describes the first error in error, which may be null.
bool state_file_replace(const char* path, StateFileFill fill, void* user, char* error, size_t capacity) {
    auto fail = [&](const char* what, int err) {
        if (error && capacity) std::snprintf(error, capacity, "%s: %s", what, std::strerror(err));
        return false;
    };
    if (!path || !*path) return fail("no path", EINVAL);
    remove_stale_temporaries(path);
    // The temporary sits beside the target because rename cannot cross file systems.
    std::string tmp = std::string(path) + ".tmp.XXXXXX";
    const int fd = mkstemp(tmp.data());
    if (fd < 0) return fail("cannot create temporary file", errno);
    flock(fd, LOCK_EX);  // released when the file is closed, or the process ends
    FILE* f = fdopen(fd, "wb");
    if (!f) {
        // Kept before the cleanup, since close and unlink may change errno.
        const int e = errno;
        close(fd);
        unlink(tmp.c_str());
        return fail("cannot open temporary file", e);
    }
    bool ok = fill(f, user);
    int err = errno;
    const char* what = "write failed";
    // Each step runs only while the ones before it succeeded, so the first error is the one
    // reported. The flush must come before fsync, which knows nothing of bytes still in the stdio
    // buffer.
    if (ok && std::fflush(f) != 0) ok = false, err = errno, what = "flush failed";
    if (ok && fsync(fileno(f)) != 0) ok = false, err = errno, what = "sync failed";
    // Runs even after a failure, because it also frees the stream and gives up the lock.
    if (std::fclose(f) != 0 && ok) ok = false, err = errno, what = "close failed";
    if (ok && std::rename(tmp.c_str(), path) != 0) ok = false, err = errno, what = "rename failed";
    if (!ok) {
        unlink(tmp.c_str());
        // A fill that fails without setting errno can leave 0 here, which would read as success,
        // so EIO is reported instead.
        return fail(what, err ? err : EIO);
    }
    // Make the rename itself durable.
    std::string dir = path;
    const size_t slash = dir.rfind('/');
    dir = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
    const int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    // By now the new file is in place, so trouble syncing the directory does not turn the result
    // into a failure.
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return true;
}

namespace {
struct FileJob {
    CpuState* cpu;
    uint32_t bios, entry;
};
bool fill_image(FILE* f, void* user) {
    auto* job = static_cast<FileJob*>(user);
    StateWriter w{f, nullptr, 0, 0, 0};
    return savestate_write(&w, job->cpu, job->bios, job->entry);
}
}  // namespace

bool savestate_write_file(CpuState* cpu, uint32_t bios, uint32_t entry, const char* path, char* error,
                          size_t capacity) {
    FileJob job{cpu, bios, entry};
    return state_file_replace(path, fill_image, &job, error, capacity);
}

// Builds a compressed image in memory, starting at 2 MiB and doubling when needed. On success the
// caller owns the block and releases it with free; on failure data and size are left as they were.
bool savestate_write_buffer(CpuState* cpu, uint32_t bios, uint32_t entry, uint8_t** data, size_t* size) {
    StateWriter w{nullptr, static_cast<uint8_t*>(std::malloc(2097152)), 0, 2097152, 0};
    if (!w.data) return false;
    if (!savestate_write(&w, cpu, bios, entry)) {
        std::free(w.data);
        return false;
    }
    *data = w.data;
    *size = w.size;
    return true;
}

// Builds an uncompressed image in a new block, which the caller frees. Unlike
// savestate_write_buffer, it sets data to null on failure.
bool savestate_write_snapshot(CpuState* cpu, uint32_t bios, uint32_t entry, uint8_t** data, size_t* size) {
    StateWriter w{nullptr, nullptr, 0, 0, 1};
    if (!savestate_write(&w, cpu, bios, entry)) {
        std::free(w.data);
        *data = nullptr;
        return false;
    }
    *data = w.data;
    *size = w.size;
    return true;
}

// Takes a snapshot into the caller's malloc'd block. Block and capacity are handed back even on
// failure, since the block may have moved while growing; size 0 then marks the contents as
// unusable.
bool savestate_write_snapshot_reuse(CpuState* cpu, uint32_t bios, uint32_t entry, uint8_t** data,
                                    uint64_t* capacity, size_t* size) {
    // A null block must come with capacity 0 and a real block with its true capacity; grow trusts
    // that number.
    if ((*data == nullptr) != (*capacity == 0)) return false;
    StateWriter w{nullptr, *data, 0, *capacity, 1};
    const bool ok = savestate_write(&w, cpu, bios, entry);
    *data = w.data;
    *capacity = w.capacity;
    *size = ok ? w.size : 0;
    return ok;
}
