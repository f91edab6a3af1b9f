/*
 * Reduces a cue sheet, a flat image or a CHD file to one record, then answers track, LBA and
 * sector questions from it. Loading closes whatever the record held, picks a loader by file
 * extension and marks the record open before it reads the volume descriptor through the ordinary
 * sector path. Sector reads ask the CHD reader when there is one; otherwise they find the extent
 * of the LBA and turn it into a byte offset in a track file. Reads move the shared file streams,
 * so even a plain read changes the record.
 */
#include "cdrom/image/reader/disc_image.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>

#include "cdrom/image/reader/cue_sheet.h"
#include "config/shared/file_kind.h"

namespace fs = std::filesystem;

void disc_image_init(DiscImage* image) {
    if (!image) return;
    image->open = false;
    image->volume_label.clear();
    image->path.clear();
    image->root_dir_lba = 0;
    image->root_dir_size = 0;
    image->tracks.clear();
    image->files.clear();
    image->extents.clear();
    image->total_sectors = 0;
    image->chd.reset();
}

// The record stays usable for another load, and closing it twice changes nothing more.
void disc_image_close(DiscImage* image) {
    if (!image) return;
    for (DiscTrackFile& f : image->files) f.stream.close();
    disc_image_init(image);
}

// Also gives back the memory the containers kept after clearing. The record itself is not freed;
// disc_close and a failed disc_open delete it separately.
void disc_image_destroy(DiscImage* image) {
    if (!image) return;
    disc_image_close(image);
    image->tracks.shrink_to_fit();
    image->files.shrink_to_fit();
    image->extents.shrink_to_fit();
    image->volume_label.shrink_to_fit();
    image->path.shrink_to_fit();
}

bool disc_image_load(DiscImage* image, const std::string& path, std::string* message) {
    if (!image) return false;
    // Closing comes before the path checks, so a refused or missing path also drops the disc that
    // was loaded before.
    disc_image_close(image);
    std::error_code ec;
    // The link itself is tested, not its target, so a dangling symbolic link passes here and is
    // left to the steps below.
    if (path.empty() || !fs::exists(fs::symlink_status(path, ec))) return false;
    if (const char* refusal = input_file_refusal(path.c_str())) {
        if (message) *message = refusal;
        return false;
    }
    std::string ext = fs::path(path).extension().string();
    // The cast matters because tolower is undefined for negative char values. With it ".CUE" and
    // ".cue" reach the same loader.
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    bool ok;
    if (ext == ".chd") ok = chd_disc_load(*image, path, message);
    else if (ext == ".cue") ok = disc_image_load_cue(*image, path, message);
    else ok = disc_image_load_flat(*image, path, message);
    if (!ok) {
        disc_image_close(image);
        return false;
    }
    // Must be set before the descriptor is read, since disc_image_read_data_sector refuses a
    // record that is not open.
    image->open = true;
    // A missing descriptor does not fail the load: an audio-only disc opens with an empty label
    // and a zero root directory.
    if (!disc_image_read_pvd(image)) {
        image->volume_label.clear();
        image->root_dir_lba = 0;
        image->root_dir_size = 0;
    }
    return true;
}

// The caller owns the returned record and gives it back with disc_close. The reason for a failure
// is not passed on.
DiscImage* disc_open(const char* path) {
    if (!path) return nullptr;
    auto* image = new DiscImage;
    disc_image_init(image);
    if (!disc_image_load(image, path)) {
        disc_image_destroy(image);
        delete image;
        return nullptr;
    }
    return image;
}

void disc_close(DiscImage* image) {
    if (!image) return;
    disc_image_close(image);
    disc_image_destroy(image);
    delete image;
}

// Reads the ISO 9660 primary volume descriptor at LBA 16. Fields are stored only after the type
// byte and the "CD001" mark match.
bool disc_image_read_pvd(DiscImage* image) {
    uint8_t pvd[kDiscDataBytes];
    if (!disc_image_read_data_sector(image, 16, pvd)) return false;
    if (pvd[0] != 1 || std::memcmp(pvd + 1, "CD001", 5) != 0) return false;
    std::string label;
    // Bytes 40 to 71 hold the volume identifier. Blanks are dropped wherever they stand, so "MY
    // DISC" becomes "MYDISC".
    for (int i = 40; i < 72; ++i)
        if (pvd[i] != 0x00 && pvd[i] != 0x20) label.push_back(char(pvd[i]));
    image->volume_label = label;
    // The root directory record begins at byte 156, with its extent at +2 and its size at +10.
    // Both are stored in two byte orders, and the little-endian copy comes first.
    image->root_dir_lba = uint32_t(pvd[158]) | uint32_t(pvd[159]) << 8 | uint32_t(pvd[160]) << 16 |
                          uint32_t(pvd[161]) << 24;
    image->root_dir_size = uint32_t(pvd[166]) | uint32_t(pvd[167]) << 8 | uint32_t(pvd[168]) << 16 |
                           uint32_t(pvd[169]) << 24;
    return true;
}

bool disc_image_is_open(const DiscImage* image) { return image && image->open; }

uint32_t disc_image_total_sectors(const DiscImage* image) {
    if (!image || !image->open) return 0;
    if (image->chd) return image->chd->total_frames;
    return image->total_sectors;
}

int32_t disc_image_track_count(const DiscImage* image) {
    return image ? int32_t(image->tracks.size()) : 0;
}

namespace {
// Callers turn a missing track into 0, which is also a valid LBA and the type of a data track, so
// 0 alone does not show that a track is absent.
const DiscTrackEntry* find_track(const DiscImage* image, int32_t track) {
    if (!image) return nullptr;
    for (const DiscTrackEntry& t : image->tracks)
        if (t.track == track) return &t;
    return nullptr;
}
}  // namespace

int32_t disc_image_track_index1_lba(const DiscImage* image, int32_t track) {
    const DiscTrackEntry* t = find_track(image, track);
    return t ? t->index1_lba : 0;
}

uint8_t disc_image_track_type(const DiscImage* image, int32_t track) {
    const DiscTrackEntry* t = find_track(image, track);
    return t ? t->type : 0;
}

int32_t disc_image_track_first_lba(const DiscImage* image, int32_t track) {
    const DiscTrackEntry* t = find_track(image, track);
    return t ? t->first_lba : 0;
}

const DiscExtent* disc_image_extent_at(const DiscImage* image, uint32_t lba) {
    if (!image) return nullptr;
    const auto& ex = image->extents;
    // Needs extents sorted by first_lba. The search finds the first extent starting after the LBA,
    // and the one before it is the only candidate. With extents 0+100 and 100+50, LBA 120 gives
    // the second and LBA 150 gives null.
    auto it = std::upper_bound(ex.begin(), ex.end(), lba,
                               [](uint32_t v, const DiscExtent& e) { return v < e.first_lba; });
    if (it == ex.begin()) return nullptr;
    --it;
    // The sum is 64-bit so that an extent ending near the top of the range does not wrap. The
    // pointer goes into the vector and lasts only until the extents change.
    return uint64_t(lba) < uint64_t(it->first_lba) + it->count ? &*it : nullptr;
}

std::string disc_image_volume_label(const DiscImage* image) {
    return image ? image->volume_label : std::string();
}

std::string disc_image_path(const DiscImage* image) { return image ? image->path : std::string(); }

// The LBA is in the low 32 bits and the size in bytes in the high 32.
uint64_t disc_image_root(const DiscImage* image) {
    if (!image) return 0;
    return uint64_t(image->root_dir_lba) | (uint64_t(image->root_dir_size) << 32);
}

// ---- sector reads ----------------------------------------------------------

namespace {

// Seeks and reads `length` bytes at `offset` of a track file; the stream's
// error state is cleared afterwards so one short read does not poison later
// ones.
bool read_file_bytes(DiscTrackFile& f, uint64_t offset, uint8_t* dest, size_t length) {
    f.stream.clear();
    f.stream.seekg(std::streamoff(offset));
    if (!f.stream) {
        f.stream.clear();
        return false;
    }
    f.stream.read(reinterpret_cast<char*>(dest), std::streamsize(length));
    // A short read counts as failure, though part of dest may already be overwritten.
    const bool ok = f.stream.gcount() == std::streamsize(length);
    f.stream.clear();
    return ok;
}

}  // namespace

bool disc_image_read_data_sector(DiscImage* image, uint32_t lba, uint8_t* dest) {
    if (!dest || !image || !image->open) return false;
    if (image->chd) {
        uint8_t frame[kDiscRawBytes];
        int32_t type = 0;
        if (!chd_disc_read_frame(*image->chd, lba, frame, &type)) return false;
        std::memcpy(dest, frame + chd_track_user_data_offset(type), kDiscDataBytes);
        return true;
    }
    const DiscExtent* e = disc_image_extent_at(image, lba);
    if (!e) return false;
    if (e->file_index < 0) {
        std::memset(dest, 0, kDiscDataBytes);
        return true;
    }
    if (size_t(e->file_index) >= image->files.size()) return false;
    DiscTrackFile& f = image->files[size_t(e->file_index)];
    // LBA 1000 in an extent that starts at 900 with file_offset 150 is file sector 250. Its data
    // begins at byte 588024 in a raw file (past 12 sync, 4 header and 8 subheader bytes) and at
    // 512000 in a cooked one.
    const uint64_t n = uint64_t(lba - e->first_lba) + e->file_offset;
    const uint64_t offset = f.raw ? n * kDiscRawBytes + 24 : n * kDiscDataBytes;
    return read_file_bytes(f, offset, dest, kDiscDataBytes);
}

bool disc_image_read_raw_sector(DiscImage* image, uint32_t lba, uint8_t* dest) {
    if (!dest || !image || !image->open) return false;
    if (image->chd) {
        int32_t type = 0;
        uint8_t frame[kDiscRawBytes];
        if (!chd_disc_read_frame(*image->chd, lba, frame, &type)) return false;
        // A track stored cooked has no sync, header or parity to hand out;
        // like a cooked track file it cannot supply raw sectors. Pregap
        // frames the CHD does not store read as zeros either way.
        const ChdTrackExtent* e = chd_disc_extent_at(*image->chd, lba);
        if (!e || (e->in_file && !chd_track_is_raw(type))) return false;
        std::memcpy(dest, frame, kDiscRawBytes);
        return true;
    }
    const DiscExtent* e = disc_image_extent_at(image, lba);
    if (!e) return false;
    if (e->file_index < 0) {
        std::memset(dest, 0, kDiscRawBytes);
        return true;
    }
    if (size_t(e->file_index) >= image->files.size()) return false;
    DiscTrackFile& f = image->files[size_t(e->file_index)];
    if (!f.raw) return false;
    const uint64_t n = uint64_t(lba - e->first_lba) + e->file_offset;
    return read_file_bytes(f, n * kDiscRawBytes, dest, kDiscRawBytes);
}

// ---- subchannel Q ----------------------------------------------------------

void disc_subq_fill(uint8_t* q, uint8_t control_adr, uint32_t track, uint32_t relative,
                    uint32_t absolute_lba) {
    const uint32_t abs = absolute_lba + kDiscPregapFrames;
    q[0] = control_adr;
    q[1] = disc_bcd(track % 100);
    q[2] = 0x01;
    // There are 4500 frames in a minute, so relative 5000 becomes 01:06:50.
    q[3] = disc_bcd((relative / 4500) % 100);
    q[4] = disc_bcd((relative / 75) % 60);
    q[5] = disc_bcd(relative % 75);
    q[6] = disc_bcd((abs / 4500) % 100);
    q[7] = disc_bcd((abs / 75) % 60);
    q[8] = disc_bcd(abs % 75);
    q[9] = 0;
    // The checksum covers q[0] to q[9], so those must be final by now.
    uint16_t crc = 0;
    for (int i = 0; i < 10; ++i) {
        crc ^= uint16_t(q[i] << 8);
        for (int k = 0; k < 8; ++k) crc = (crc & 0x8000) ? uint16_t((crc << 1) ^ 0x1021) : uint16_t(crc << 1);
    }
    crc ^= 0xFFFF;
    q[10] = uint8_t(crc);
    q[11] = uint8_t(crc >> 8);
}

bool disc_image_build_subq(const DiscImage* image, uint32_t lba, uint8_t* dest, int32_t* built) {
    if (!dest || !built || !image || !image->open) return false;
    int32_t track = 1;
    int64_t t = lba;
    const auto& rows = image->tracks;
    // Picks the last track whose INDEX 01 is at or before the LBA; the early break needs rows in
    // ascending order. With INDEX 01 at 0 and 1000, LBA 990 is still track 1 at 00:13:15, even
    // inside the pregap of track 2.
    if (!rows.empty() && int64_t(lba) >= rows.front().index1_lba) {
        for (const DiscTrackEntry& r : rows) {
            if (int64_t(r.index1_lba) > int64_t(lba)) break;
            track = r.track;
        }
    }
    const DiscTrackEntry* row = nullptr;
    for (const DiscTrackEntry& r : rows)
        if (r.track == track) { row = &r; break; }
    // An LBA before the first INDEX 01 reports relative time zero instead of going negative.
    if (row) t = int64_t(lba) >= row->index1_lba ? int64_t(lba) - row->index1_lba : 0;
    const uint8_t control = (row && (row->type & 1)) ? 0x01 : 0x41;
    disc_subq_fill(dest, control, uint32_t(track), uint32_t(t), lba);
    *built = 1;
    return true;
}
