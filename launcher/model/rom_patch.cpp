/*
 * Turns a loaded ROM plus a patch file into a patched copy, all in memory until the result is
 * complete. The two appliers share one contract: they check the input, build a new malloc buffer
 * and hand it over on success, while a failure frees it and leaves the outputs untouched.
 * apply_rom_patch and write_patched_rom read both files, run an applier, write the result to a
 * temporary name and rename it. The first then records paths and digests in the model and
 * settings, and the second loads the new file as content. The model must already hold identified
 * content before either has work to do.
 */
#include "launcher/model/rom_patch.h"
#include "config/shared/file_kind.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/shared/checksum.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/model_text.h"

namespace {

// Assembles the value byte by byte, so it works at any alignment and on any byte order. The bytes
// 78 56 34 12 give 0x12345678.
uint32_t read_le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// A growing output buffer; every size is checked against the cap before
// anything is allocated.
struct Output {
    // The buffer is owned by hand: there is no destructor, so it must end either in the caller's
    // out pointer or in fail().
    uint8_t* data = nullptr;
    size_t size = 0;
    size_t capacity = 0;

    // Ensures capacity without changing size, so bytes between size and capacity hold no defined
    // content until span() or the caller fills them. Growth may move data, so offsets have to be
    // used across a call, not pointers.
    bool reserve(size_t end) {
        if (end > kMaxPatchedRomBytes) return false;
        if (end <= capacity) return true;
        // Doubling keeps the number of reallocations low when records extend the output bit by
        // bit. From nothing, a request for 10000 bytes goes 4096, 8192, 16384.
        size_t cap = capacity ? capacity : 4096;
        while (cap < end) cap *= 2;
        auto* grown = static_cast<uint8_t*>(std::realloc(data, cap));
        // A failed realloc leaves the old block allocated and still in data, where fail() can free
        // it.
        if (!grown) return false;
        data = grown;
        capacity = cap;
        return true;
    }
    // Makes room for [offset, offset + length), zero-filling a gap.
    bool span(size_t offset, size_t length) {
        // The length is compared with the space left under the cap, not added to the offset first,
        // so the sum on the next line cannot overflow.
        if (offset > kMaxPatchedRomBytes || length > kMaxPatchedRomBytes - offset) return false;
        const size_t end = offset + length;
        if (!reserve(end)) return false;
        // Memory from realloc is not cleared. With size 100 and offset 120, bytes 100 to 119 are
        // zeroed here, and the caller then fills from 120 onward.
        if (offset > size) std::memset(data + size, 0, offset - size);
        if (end > size) size = end;
        return true;
    }
};

// Releases the partial output and yields false, so an error path can return it directly. Free
// accepts the null pointer of a buffer that was never allocated.
bool fail(Output& o) {
    std::free(o.data);
    return false;
}

// Writes data to temp in one write; removes it on failure.
bool write_temp(const char* temp, const uint8_t* data, size_t size) {
    std::FILE* f = std::fopen(temp, "wb");
    if (!f) return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    // The close comes first in the condition so that it runs after a short write too. It can
    // itself report an error when buffered bytes fail to reach the disk.
    if (std::fclose(f) != 0 || !ok) {
        std::remove(temp);
        return false;
    }
    return true;
}

}  // namespace

// Reads a number stored seven bits per byte, lowest group first, with the high bit marking the
// last byte. The scale is added after each continued byte, so longer forms start where shorter
// ones end: 0xFF is 127, and 0x00 0x80 is 0 + 128 = 128. On failure value is untouched, but pos
// may have moved.
bool bps_read_number(const uint8_t* patch, size_t limit, size_t* pos, uint64_t* value) {
    uint64_t v = 0, scale = 1;
    for (;;) {
        if (*pos >= limit) return false;
        const uint8_t x = patch[(*pos)++];
        const uint64_t part = uint64_t(x & 0x7f);
        // Both checks come before the arithmetic because unsigned overflow would wrap silently and
        // turn a damaged number into a plausible one.
        if (part && scale > UINT64_MAX / part) return false;
        if (v > UINT64_MAX - part * scale) return false;
        v += part * scale;
        if (x & 0x80) break;
        // Scale grows by 128 per byte and may reach 2^56, which is the ninth byte. A number that
        // continues beyond that is refused.
        if (scale > (uint64_t(1) << 57) / 128) return false;
        scale *= 128;
        if (v > UINT64_MAX - scale) return false;
        v += scale;
    }
    *value = v;
    return true;
}

// Starts from a full copy of the source and lets the records overwrite or extend it. The format
// carries no checksum that is tested here, so a patch meant for another ROM can still succeed.
// Null source is accepted only with size zero.
bool ips_apply(const uint8_t* source, size_t source_size, const uint8_t* patch, size_t patch_size, uint8_t** out,
               size_t* out_size) {
    if (!out || !out_size || (!source && source_size) || !patch || patch_size <= 4) return false;
    const bool wide = patch_size >= 5 && std::memcmp(patch, "IPS32", 5) == 0;
    if (!wide && !(patch_size >= 5 && std::memcmp(patch, "PATCH", 5) == 0)) return false;
    // Offsets take three bytes in the PATCH form and four in the IPS32 form. The end marker has
    // the same length as an offset, which lets the loop test for it where the next offset would
    // begin.
    const size_t width = wide ? 4 : 3;
    if (patch_size < 5 + width) return false;
    const char* end_marker = wide ? "EEOF" : "EOF";
    const size_t marker = std::strlen(end_marker);
    Output o;
    if (source_size > kMaxPatchedRomBytes || !o.reserve(source_size ? source_size : 4096)) return fail(o);
    if (source_size) std::memcpy(o.data, source, source_size);
    o.size = source_size;
    size_t pos = 5;
    // Each read below is checked before pos advances, so pos stays at or below patch_size and the
    // subtraction cannot wrap. Bytes after the marker are not read.
    while (patch_size - pos >= marker && std::memcmp(patch + pos, end_marker, marker) != 0) {
        if (patch_size - pos < width + 2) return fail(o);
        size_t offset = 0;
        // Offsets and sizes are stored high byte first. The record 00 01 00, 00 02, AA BB writes
        // AA BB at offset 0x100.
        for (size_t i = 0; i < width; ++i) offset = offset << 8 | patch[pos + i];
        pos += width;
        const size_t size = size_t(patch[pos]) << 8 | patch[pos + 1];
        pos += 2;
        if (size > 0) {
            // The patch must hold the data before the output grows. The copy takes its address
            // from o.data afterwards, because span() may have moved the buffer.
            if (patch_size - pos < size || !o.span(offset, size)) return fail(o);
            std::memcpy(o.data + offset, patch + pos, size);
            pos += size;
        } else {
            // A size of zero marks a run: two bytes of length and one fill byte follow. The bytes
            // 00 10 FF write sixteen bytes of FF at the offset.
            if (patch_size - pos < 3) return fail(o);
            const size_t run = size_t(patch[pos]) << 8 | patch[pos + 1];
            const uint8_t fill = patch[pos + 2];
            pos += 3;
            if (!o.span(offset, run)) return fail(o);
            std::memset(o.data + offset, fill, run);
        }
    }
    *out = o.data;
    *out_size = o.size;
    return true;
}

// Rebuilds the target from copy commands and accepts it only if the checksums of patch, source and
// target all match. Unlike ips_apply, it therefore rejects a patch made for another ROM. The
// output is allocated at its declared size up front and does not grow.
bool bps_apply(const uint8_t* source, size_t source_size, const uint8_t* patch, size_t patch_size, uint8_t** out,
               size_t* out_size) {
    if (!out || !out_size || !patch || patch_size <= 18 || (!source && source_size)) return false;
    if (std::memcmp(patch, "BPS1", 4) != 0) return false;
    // The last 12 bytes are three little-endian checksums: source at footer, target at footer + 4,
    // and the patch itself at footer + 8. Commands and numbers must end before footer.
    const size_t footer = patch_size - 12;
    if (crc32_buffer(patch, patch_size - 4) != read_le32(patch + patch_size - 4)) return false;
    if (crc32_buffer(source, source_size) != read_le32(patch + footer)) return false;
    size_t pos = 4;
    uint64_t src_size, dst_size, meta;
    if (!bps_read_number(patch, footer < 14 ? footer : 14, &pos, &src_size)) return false;
    if (!bps_read_number(patch, footer, &pos, &dst_size) || !bps_read_number(patch, footer, &pos, &meta))
        return false;
    // The numbers were read with footer as their limit, so pos is not beyond it and the
    // subtraction holds. The metadata is skipped unread.
    if (meta > footer - pos) return false;
    pos += size_t(meta);
    if (src_size != source_size || dst_size > kMaxPatchedRomBytes) return false;
    const size_t target = size_t(dst_size);
    // An empty target still gets one byte, because malloc(0) may return null and would look like a
    // failure.
    auto* t = static_cast<uint8_t*>(std::malloc(target ? target : 1));
    if (!t) return false;
    // The two copy cursors persist between commands and move independently of each other and of
    // the output position.
    size_t at = 0, src_cursor = 0, dst_cursor = 0;
    auto bad = [&] {
        std::free(t);
        return false;
    };
    while (at < target) {
        uint64_t v;
        if (!bps_read_number(patch, footer, &pos, &v)) return bad();
        // The low two bits pick the command and the rest is the length minus one. A value of 13 is
        // command 1 with length 3 + 1 = 4, so four literal bytes come from the patch.
        const uint64_t length = (v >> 2) + 1;
        if (length > target - at) return bad();
        const size_t n = size_t(length);
        switch (v & 3) {
        case 0:
            // Command 0 copies from the source at the same position as the output, so it stores no
            // offset, but the source may be shorter than the target.
            if (at + n > source_size) return bad();
            std::memcpy(t + at, source + at, n);
            break;
        case 1:
            if (n > footer - pos) return bad();
            std::memcpy(t + at, patch + pos, n);
            pos += n;
            break;
        default: {
            uint64_t d;
            if (!bps_read_number(patch, footer, &pos, &d)) return bad();
            const bool source_copy = (v & 3) == 2;
            size_t& cursor = source_copy ? src_cursor : dst_cursor;
            // The move is relative to the cursor, with its sign in the lowest bit: 4 moves forward
            // by 2 and 5 moves back by 2. The range checks keep the cursor from wrapping around.
            const uint64_t step = d >> 1;
            if (d & 1) {
                if (step > cursor) return bad();
                cursor -= size_t(step);
            } else {
                if (step > SIZE_MAX - cursor) return bad();
                cursor += size_t(step);
            }
            // A target copy may overlap what it writes: each byte must
            // already exist when it is read.
            for (size_t i = 0; i < n; ++i) {
                const size_t from = cursor + i;
                if (source_copy ? from >= source_size : from >= at + i) return bad();
                t[at + i] = source_copy ? source[from] : t[from];
            }
            // The cursor ends after the copied bytes, and the next move of the same kind counts
            // from there.
            cursor += n;
            break;
        }
        }
        at += n;
    }
    // Reaching the target size is not enough: the commands must also end exactly at the footer,
    // and the built bytes must match the stored target checksum.
    if (pos != footer || crc32_buffer(t, target) != read_le32(patch + footer + 4)) return bad();
    *out = t;
    *out_size = target;
    return true;
}

// Picks the format by the first four bytes. Whatever does not begin with BPS1 goes to ips_apply,
// which refuses data without one of its own headers.
bool rom_patch_apply(const uint8_t* source, size_t source_size, const uint8_t* patch, size_t patch_size,
                     uint8_t** out, size_t* out_size) {
    if (patch && patch_size >= 4 && std::memcmp(patch, "BPS1", 4) == 0)
        return bps_apply(source, source_size, patch, patch_size, out, out_size);
    return ips_apply(source, source_size, patch, patch_size, out, out_size);
}

bool read_whole_file(const char* path, uint8_t** out, size_t* out_size) {
    if (!has_text(path) || !out || !out_size) return false;
    std::FILE* f = fopen_input_file(path);
    if (!f) return false;
    // The size stays -1 if the seek to the end fails, so one test below covers both a failed seek
    // and a failed ftell.
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    if (size < 0 || std::fseek(f, 0, SEEK_SET) != 0) {
        std::fclose(f);
        return false;
    }
    auto* data = static_cast<uint8_t*>(std::malloc(size_t(size) ? size_t(size) : 1));
    // A read shorter than the measured size counts as a failure, so a caller does not receive a
    // partly filled buffer.
    const bool ok = data && std::fread(data, 1, size_t(size), f) == size_t(size);
    std::fclose(f);
    if (!ok) {
        std::free(data);
        return false;
    }
    *out = data;
    *out_size = size_t(size);
    return true;
}

// The dot is searched after the last slash or backslash, so a dot in a folder name is ignored:
// "roms.v1/game" gives ".rom". The limit of 12 includes the dot.
void rom_extension_of(const char* path, char out[16]) {
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\') name = p + 1;
    const char* dot = std::strrchr(name, '.');
    copy_text(out, 16, dot && std::strlen(dot) <= 12 ? dot : ".rom");
}

bool msu1_output_path(const char* path, char out[600]) {
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\') name = p + 1;
    const char* dot = std::strrchr(name, '.');
    // The stem is measured from the start of the path, so it keeps the folder. Without a dot it is
    // the whole path and ".msu1" goes at the end.
    const int stem = dot ? int(dot - path) : int(std::strlen(path));
    const int n = std::snprintf(out, 600, "%.*s.msu1%s", stem, path, dot ? dot : "");
    return n > 0 && n < 600;
}

void clear_patch_outputs(LauncherModel* m) {
    if (!m) return;
    m->patched_rom_path[0] = m->patched_rom_sha1[0] = '\0';
}

// Recomputes the offer from scratch, so it must run again after any of its inputs change. Once
// msu1_done is set, by writing the copy or by skipping it, the offer stays off.
void update_msu1_offer(LauncherModel* m) {
    if (!m) return;
    const LauncherHostConfig* h = m->host;
    m->msu1_offer = h && h->msu1_available && has_text(h->msu1_patch_path) && m->content_loaded && m->crc_match &&
                    !m->msu1_done;
}

namespace {

// Leaves the earlier patched path and digest in the model, so callers have to go by the false
// result and not by those fields.
bool fail_patch(LauncherModel* m, const char* text) {
    copy_text(m->patch_status_text, sizeof m->patch_status_text, text);
    return false;
}

}  // namespace

// Prepares what play will use. True means either that no patch applies and the content is used as
// it is, or that a patched copy is in the cache and recorded. False comes with a reason in
// patch_status_text, except for a null model.
bool apply_rom_patch(LauncherModel* m) {
    if (!m) return false;
    const LauncherHostConfig* h = m->host;
    LauncherSettings& s = m->settings;
    if (!(h && h->rom_patch_available) || !s.rom_patch_enabled) {
        // With patching off or not offered, results from an earlier run are cleared so that they
        // cannot be mistaken for this one. The source path still follows the current content.
        m->patched_rom_path[0] = m->patched_rom_sha1[0] = '\0';
        copy_text(s.rom_patch_source_path, sizeof s.rom_patch_source_path, m->content_path);
        s.rom_patch_result_sha1[0] = s.rom_patch_crc32[0] = '\0';
        return true;
    }
    // The content digest becomes part of the cache name, so it must be present as well as
    // verified.
    if (!m->content_loaded || m->content_verdict != kContentVerified || !m->content_sha1[0])
        return fail_patch(m, "The source ROM must verify before applying a patch.");
    if (!s.rom_patch_path[0] || !has_text(h->rom_patch_cache_dir))
        return fail_patch(m, "Patch file or cache directory is unavailable.");
    uint8_t *rom = nullptr, *patch = nullptr, *result = nullptr;
    size_t rom_size = 0, patch_size = 0, result_size = 0;
    // Holds the addresses of the three pointers, not their values, because the buffers are
    // assigned later. It is declared after them, so it runs while they still exist, and each
    // return below frees whatever was allocated.
    struct Free {
        uint8_t** p[3];
        ~Free() {
            for (auto q : p) std::free(*q);
        }
    } release{{&rom, &patch, &result}};
    if (!read_whole_file(m->content_path, &rom, &rom_size) || !read_whole_file(s.rom_patch_path, &patch, &patch_size))
        return fail_patch(m, "Could not read the source ROM or patch file.");
    if (!rom_patch_apply(rom, rom_size, patch, patch_size, &result, &result_size))
        return fail_patch(m, "Patch rejected: wrong source, invalid data, or checksum failure.");
    uint8_t digest[20];
    char patch_sha1[41], result_sha1[41];
    // One digest buffer serves both hashes, so the first must be turned into text before the
    // second overwrites it.
    sha1_buffer(patch, patch_size, digest);
    sha1_hex(digest, patch_sha1);
    sha1_buffer(result, result_size, digest);
    sha1_hex(digest, result_sha1);
    // The expected digest is that of the patched result, not of the patch file. The comparison is
    // exact, so its letters must have the same case as those sha1_hex writes.
    if (has_text(h->rom_patch_expected_sha1) && std::strcmp(h->rom_patch_expected_sha1, result_sha1) != 0)
        return fail_patch(m, "This executable was built for a different patch release.");
    std::snprintf(s.rom_patch_crc32, sizeof s.rom_patch_crc32, "%08x", crc32_buffer(result, result_size));
    const char* dir = h->rom_patch_cache_dir;
    const size_t dl = std::strlen(dir);
    const bool sep = dir[dl - 1] == '/' || dir[dl - 1] == '\\';
    char ext[16], cache[1024], temp[1100];
    rom_extension_of(m->content_path, ext);
    const int n = std::snprintf(cache, sizeof cache, "%s%s%s-%s%s", dir, sep ? "" : "/", m->content_sha1, patch_sha1,
                                ext);
    // A longer name is refused, since a shortened one could lose the digests or the extension. The
    // limit also leaves ample room for ".tmp" in temp.
    if (n < 0 || n > 511) return fail_patch(m, "The patched-ROM cache path is too long.");
    std::snprintf(temp, sizeof temp, "%s.tmp", cache);
    if (!write_temp(temp, result, result_size))
        return fail_patch(m, "Could not write the patched-ROM cache.");
    // The temporary file lies in the same folder as its final name, so the rename does not have to
    // cross file systems. The model is updated only after it succeeds.
    if (std::rename(temp, cache) != 0) {
        std::remove(temp);
        return fail_patch(m, "Could not publish the patched-ROM cache.");
    }
    copy_text(m->patched_rom_path, sizeof m->patched_rom_path, cache);
    copy_text(m->patched_rom_sha1, sizeof m->patched_rom_sha1, result_sha1);
    copy_text(s.rom_patch_result_sha1, sizeof s.rom_patch_result_sha1, result_sha1);
    copy_text(s.rom_patch_source_path, sizeof s.rom_patch_source_path, m->content_path);
    copy_text(m->patch_status_text, sizeof m->patch_status_text, "Patch prepared and checksum-verified.");
    return true;
}

// Runs only while the offer stands, and calls ips_apply directly, so a BPS file is refused here. A
// failed read ends without a message, and the other failures are reported on stderr. The offer is
// left as it was unless the copy is written.
void write_patched_rom(LauncherModel* m) {
    if (!m || m->msu1_offer != 1 || !m->content_loaded || !m->host || !has_text(m->host->msu1_patch_path)) return;
    uint8_t *rom = nullptr, *patch = nullptr, *result = nullptr;
    size_t rom_size = 0, patch_size = 0, result_size = 0;
    const bool read =
        read_whole_file(m->content_path, &rom, &rom_size) && read_whole_file(m->host->msu1_patch_path, &patch, &patch_size);
    char out[600], temp[620];
    bool done = false;
    if (!read) {
    } else if (!ips_apply(rom, rom_size, patch, patch_size, &result, &result_size)) {
        std::fprintf(stderr, "launcher: IPS patch failed (%s)\n", m->host->msu1_patch_path);
    } else if (msu1_output_path(m->content_path, out)) {
        // Written beside the ROM through a temporary file, so an existing
        // patched copy is replaced whole or not at all.
        std::snprintf(temp, sizeof temp, "%s.tmp", out);
        std::FILE* f = std::fopen(temp, "wb");
        if (!f) {
            std::fprintf(stderr, "launcher: cannot write %s\n", out);
        } else {
            const bool whole = std::fwrite(result, 1, result_size, f) == result_size;
            const bool closed = std::fclose(f) == 0;
            if (!whole || !closed || std::rename(temp, out) != 0) {
                std::remove(temp);
                std::fprintf(stderr, "launcher: short write to %s\n", out);
            } else {
                std::fprintf(stderr, "launcher: wrote MSU-1 patched ROM: %s\n", out);
                done = true;
            }
        }
    }
    std::free(rom);
    std::free(patch);
    std::free(result);
    if (done) {
        // The mark is set before the new file is identified, so that an update_msu1_offer call
        // from then on does not offer to patch the patched copy.
        m->msu1_done = 1;
        // The buffers are freed before this call. The path in out has been filled, because done is
        // set only after msu1_output_path succeeded.
        content_load_and_identify(m, out);
    }
}

bool mod_operation_run(LauncherModel* m) {
    if (!m) return false;
    if (m->bios_required && m->host && m->host->check_companion) {
        // The companion is checked again at this point, and bios_usable is read only afterwards,
        // so the decision rests on the current file and not on an earlier result.
        companion_check(m);
        if (!m->bios_usable) {
            copy_text(m->status_text, sizeof m->status_text, m->bios_message);
            return false;
        }
    }
    return true;
}
