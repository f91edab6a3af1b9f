/*
 * Turns the track records of a CHD into a map from disc LBA to stored frame, then serves single
 * sectors through that map. Loading walks the records in order while keeping two running
 * positions, one on the disc and one in the file, which drift apart wherever pregaps are not
 * stored or tracks are padded. Reads look up the extent for an LBA, work out the hunk and the slot
 * inside it, and decompress only when the hunk differs from the last one. Since that one buffer is
 * shared, reads on the same reader must not overlap.
 */
#include "cdrom/image/chd/chd_disc.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "cdrom/image/reader/cd_ecc.h"
#include "cdrom/image/chd/chd_reader.h"
#include "cdrom/image/reader/disc_image.h"

namespace {

struct TypeWord {
    const char* word;
    int32_t code;
};
// Compared as whole words, so "MODE2" does not match "MODE2_RAW" and the order of rows does not
// matter.
constexpr TypeWord kTypeWords[] = {
    {"MODE1", kChdTrackMode1},         {"MODE1_RAW", kChdTrackMode1Raw},
    {"MODE2", kChdTrackMode2},         {"MODE2_FORM1", kChdTrackMode2Form1},
    {"MODE2_FORM2", kChdTrackMode2Form2}, {"MODE2_FORM_MIX", kChdTrackMode2FormMix},
    {"MODE2_RAW", kChdTrackMode2Raw},  {"AUDIO", kChdTrackAudio},
};

// A CD can number at most 99 tracks, so records after that are not looked at.
constexpr int32_t kMaxTracks = 99;

}  // namespace

// The reader owns the open file, so every early return in chd_disc_load closes it when the local
// reader goes away.
ChdDiscReader::~ChdDiscReader() {
    if (chd) chd_close(chd);
}

uint32_t chd_track_user_data_offset(int32_t type) {
    switch (type) {
        case kChdTrackMode1: return 0;
        case kChdTrackMode1Raw: return 16;
        case kChdTrackMode2: return 8;
        case kChdTrackMode2Form1: return 0;
        case kChdTrackMode2Form2: return 0;
        case kChdTrackMode2FormMix: return 8;
        default: return 24;  // MODE2_RAW; audio frames carry no user data
    }
}

bool chd_track_is_raw(int32_t type) {
    return type == kChdTrackMode1Raw || type == kChdTrackMode2Raw || type == kChdTrackAudio;
}

// Collects everything in a local reader and row list and touches the image only after the last
// check. Track rows are appended, so rows already in image.tracks stay in front.
bool chd_disc_load(DiscImage& image, const std::string& path, std::string* message) {
    auto fail = [&](const std::string& why) {
        if (message) *message = why;
        return false;
    };
    auto reader = std::make_unique<ChdDiscReader>();
    std::string why;
    if (chd_open(path.c_str(), &reader->chd, &why) != CHDERR_NONE) return fail(why);
    const ChdHeader* header = chd_get_header(reader->chd);
    if (!header) return fail("CHD has no header");
    if (header->hunk_bytes == 0 || header->hunk_bytes % kCdFrameBytes != 0)
        return fail("CHD hunk size " + std::to_string(header->hunk_bytes) +
                    " is not a whole number of CD frames");
    reader->hunk_bytes = header->hunk_bytes;
    reader->frames_per_hunk = header->hunk_bytes / uint32_t(kCdFrameBytes);
    // Sized once here, because each later chd_read fills it with a whole hunk.
    reader->hunk.resize(header->hunk_bytes);

    std::vector<DiscTrackEntry> rows;
    int64_t lba = 0;     // L
    int64_t frames = 0;  // F
    for (int32_t i = 0; i < kMaxTracks; ++i) {
        char text[256] = {};
        int track = 0, count = 0, pregap = 0, postgap = 0;
        char type[64] = {}, subtype[64] = {}, pgtype[64] = {}, pgsub[64] = {};
        bool has_pregap_fields = true;
        // The record with pregap fields is tried first and the older form only if that fails,
        // separately for each track. The limit of 255 leaves the last zeroed byte of text as a
        // terminator for sscanf.
        ChdError err = chd_get_metadata(reader->chd, kChdMetaCdTrack2, uint32_t(i), text, 255, nullptr);
        if (err == CHDERR_NONE) {
            if (std::sscanf(text, "TRACK:%d TYPE:%63s SUBTYPE:%63s FRAMES:%d PREGAP:%d PGTYPE:%63s PGSUB:%63s POSTGAP:%d",
                            &track, type, subtype, &count, &pregap, pgtype, pgsub, &postgap) != 8)
                return fail("CHD track record " + std::to_string(i + 1) + " does not parse");
        } else {
            err = chd_get_metadata(reader->chd, kChdMetaCdTrack, uint32_t(i), text, 255, nullptr);
            // Neither kind of record exists at this index, which is the normal end of the track
            // list; any other error fails the load.
            if (err == CHDERR_METADATA_NOT_FOUND) break;
            if (err != CHDERR_NONE) return fail(chd_last_error(reader->chd));
            if (std::sscanf(text, "TRACK:%d TYPE:%63s SUBTYPE:%63s FRAMES:%d", &track, type, subtype,
                            &count) != 4)
                return fail("CHD track record " + std::to_string(i + 1) + " does not parse");
            has_pregap_fields = false;
            pregap = 0;
        }
        if (track != i + 1) return fail("CHD track numbers are out of sequence");
        if (count < 1) return fail("CHD track " + std::to_string(track) + " has no frames");
        int32_t code = -1;
        for (const TypeWord& w : kTypeWords)
            if (std::strcmp(type, w.word) == 0) code = w.code;
        if (code < 0) return fail(std::string("CHD track type ") + type + " is not supported");

        const int64_t first_lba = lba;
        int64_t stored_pregap = 0;
        // Track 1 begins at LBA 0 with its INDEX 01 (absolute 00:02:00): its
        // pregap is the two seconds before LBA 0, which no read reaches, so
        // it adds no frames to the LBA line and stored pregap frames are
        // passed over.
        int64_t skipped = 0;
        if (has_pregap_fields && pregap >= 1) {
            // A type starting with V means the pregap frames are in the file and already included
            // in FRAMES. Otherwise the pregap exists on the disc only.
            const bool stored = pgtype[0] == 'V' || pgtype[0] == 'v';
            if (i == 0) {
                // Leaves at least one frame in the track. With a pregap of 150 and 1000 frames,
                // file frames 0 to 149 are skipped and LBA 0 maps to frame 150.
                if (stored) skipped = std::min(pregap, count - 1);
            } else if (stored) {
                stored_pregap = std::min(pregap, count);
            } else {
                // Takes up LBAs but no file frames. At LBA 1000 a pregap of 150 covers 1000 to
                // 1149, and the track's own extent starts at 1150.
                reader->extents.push_back(ChdTrackExtent{int32_t(lba), pregap, 0, code, false});
                lba += pregap;
            }
        }
        reader->extents.push_back(
            ChdTrackExtent{int32_t(lba), int32_t(count - skipped), frames + skipped, code, true});
        // Gives the row both the LBA where the track proper starts and the one where its pregap
        // begins. With a pregap of 150 at LBA 1000 these are 1150 and 1000, whether or not the
        // pregap is stored.
        rows.push_back(DiscTrackEntry{track, uint8_t(code == kChdTrackAudio ? 1 : 0),
                                      int32_t(lba + stored_pregap), int32_t(first_lba)});
        lba += count - skipped;
        // Tracks are padded in the file to a multiple of four frames: 1001 frames from position 0
        // put the next track at 1004. The padding takes up no LBAs, so only this counter is
        // rounded.
        frames = (frames + count + 3) & ~int64_t(3);
        // Pregaps and frame counts are ints, so 99 tracks cannot overflow
        // int64, but the LBA line must stay inside what track rows can name.
        if (lba > INT32_MAX) return fail("CHD track layout is too long");
    }
    if (rows.empty()) return fail("CHD holds no CD track records");
    // Every stored frame must lie inside the CHD's logical size.
    const uint64_t units = header->logical_bytes / kCdFrameBytes;
    // Checked once at load, so that reads need no size check of their own. Pregaps that are not
    // stored are exempt.
    for (const ChdTrackExtent& e : reader->extents)
        if (e.in_file && uint64_t(e.frame_offset) + uint64_t(e.count) > units)
            return fail("CHD track records describe more frames than the image holds");
    reader->total_frames = uint32_t(lba);
    image.tracks.insert(image.tracks.end(), rows.begin(), rows.end());
    image.chd = std::move(reader);
    image.path = path;
    return true;
}

// Relies on the extents being in ascending LBA order, as the loader adds them. With extents at 0,
// 1000 and 1150, LBA 1100 finds 1150 as the first one starting later and steps back to 1000. The
// pointer is into the reader's vector and lasts only while that is unchanged.
const ChdTrackExtent* chd_disc_extent_at(const ChdDiscReader& reader, uint32_t lba) {
    const auto& ex = reader.extents;
    auto it = std::upper_bound(ex.begin(), ex.end(), int64_t(lba),
                               [](int64_t v, const ChdTrackExtent& e) { return v < e.first_lba; });
    if (it == ex.begin()) return nullptr;
    --it;
    // Stepping back may land on the last extent for an LBA beyond the disc's end, so the length
    // still has to be checked.
    return int64_t(lba) < int64_t(it->first_lba) + it->count ? &*it : nullptr;
}

bool chd_disc_read_frame(ChdDiscReader& reader, uint32_t lba, uint8_t* dest, int32_t* type) {
    const ChdTrackExtent* e = chd_disc_extent_at(reader, lba);
    if (!e || !dest) return false;
    if (type) *type = e->type;
    if (!e->in_file) {
        std::memset(dest, 0, kCdSectorBytes);
        return true;
    }
    // With first_lba 1150 and frame_offset 1004, LBA 1200 is file frame 1054; at 8 frames per hunk
    // that is hunk 131, slot 6.
    const uint64_t frame = uint64_t(e->frame_offset) + (int64_t(lba) - e->first_lba);
    const uint64_t hunk = frame / reader.frames_per_hunk;
    const uint64_t slot = frame % reader.frames_per_hunk;
    if (hunk > INT32_MAX) return false;
    if (int64_t(hunk) != reader.cached_hunk) {
        if (chd_read(reader.chd, uint32_t(hunk), reader.hunk.data()) != CHDERR_NONE) {
            // A failed read may have overwritten part of the buffer, so the old hunk number must
            // not be matched again.
            reader.cached_hunk = -1;
            return false;
        }
        reader.cached_hunk = int32_t(hunk);
    }
    const uint8_t* src = reader.hunk.data() + slot * kCdFrameBytes;
    // Audio is stored high byte first, so each pair is swapped. Other types are copied unchanged,
    // and chd_track_user_data_offset tells where their user data begins. The 96 subcode bytes
    // after the sector are left out.
    if (e->type == kChdTrackAudio) {
        for (size_t i = 0; i < kCdSectorBytes; i += 2) {
            dest[i] = src[i + 1];
            dest[i + 1] = src[i];
        }
    } else {
        std::memcpy(dest, src, kCdSectorBytes);
    }
    return true;
}
