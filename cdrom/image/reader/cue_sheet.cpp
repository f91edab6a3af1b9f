/*
 * Turns a cue sheet, or a single image file, into a DiscImage: open files, extents that map disc
 * sectors to file sectors, and track rows. cue_parse only reads the text and reports through ok
 * and problem, which callers check before using the rest. file_hint then gathers the sector size
 * that the tracks of a file declare, open_track_file settles raw or 2048-byte sectors with it, and
 * disc_image_load_cue lays files and gaps one after another along a running LBA.
 */
#include "cdrom/image/reader/cue_sheet.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "cdrom/image/reader/cd_ecc.h"
#include "cdrom/image/reader/disc_image.h"
#include "config/shared/file_kind.h"

namespace fs = std::filesystem;

namespace {

std::string upper(std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// mm:ss:ff in sectors. Negative parts make the line malformed; huge values
// saturate and are caught by the layout's bounds.
bool msf_to_sectors(int m, int s, int f, uint32_t* out) {
    if (m < 0 || s < 0 || f < 0) return false;
    // A minute has 60 * 75 = 4500 sectors, so 00:02:00 is 150. The sum is 64-bit because three
    // large ints would overflow 32 bits. Seconds above 59 or frames above 74 are accepted and
    // simply add up.
    int64_t v = int64_t(m) * 4500 + int64_t(s) * 75 + f;
    *out = v > int64_t(UINT32_MAX) ? UINT32_MAX : uint32_t(v);
    return true;
}

// Tries the name as written, with backslashes read as slashes, then looks through its folder for
// the same file name in another letter case. Folder names are not matched this way. Without a
// match it returns the joined path, so the later open fails with the expected name.
std::string resolve_track_file(const fs::path& cue_dir, std::string name) {
    std::replace(name.begin(), name.end(), '\\', '/');
    fs::path p(name);
    if (p.is_absolute()) return p.string();
    fs::path joined = cue_dir / p;
    std::error_code ec;
    if (fs::exists(joined, ec)) return joined.string();
    fs::path folder = joined.parent_path();
    if (folder.empty()) folder = ".";
    if (fs::is_directory(folder, ec)) {
        const std::string wanted = upper(joined.filename().string());
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            if (upper(it->path().filename().string()) == wanted) return it->path().string();
        }
    }
    return joined.string();
}

// Skips blanks from `pos`; returns the next word and moves past it.
std::string next_word(const std::string& line, size_t& pos) {
    while (pos < line.size() && std::isspace(static_cast<unsigned char>(line[pos]))) ++pos;
    size_t start = pos;
    while (pos < line.size() && !std::isspace(static_cast<unsigned char>(line[pos]))) ++pos;
    return line.substr(start, pos - start);
}

// Where the FILE command's operands start when the line is one (npos when
// not): the command is the line's first word, after blanks and byte order
// marks, so "FILE" inside a TITLE or as part of CDTEXTFILE does not count.
size_t file_command_operands(const std::string& up) {
    size_t pos = 0;
    for (;;) {
        while (pos < up.size() && std::isspace(static_cast<unsigned char>(up[pos]))) ++pos;
        // Loops because blanks and byte order marks may alternate at the start of the line.
        if (up.compare(pos, 3, "\xEF\xBB\xBF") != 0) break;
        pos += 3;
    }
    if (up.compare(pos, 4, "FILE") != 0 || pos + 4 >= up.size() ||
        !std::isspace(static_cast<unsigned char>(up[pos + 4])))
        return std::string::npos;
    return pos + 4;
}

}  // namespace

// Reads the sheet line by line with one pending track. TRACK starts it, PREGAP and INDEX 00 add to
// it, and INDEX 01 stores it with the latest FILE. A track without INDEX 01 is therefore dropped,
// and lines that match none of the commands are skipped.
CueSheet cue_parse(const std::string& cue_path) {
    CueSheet sheet;
    // Returns with ok still false, which callers treat as an unreadable sheet.
    if (input_file_refusal(cue_path.c_str())) return sheet;
    std::ifstream in(cue_path, std::ios::binary);
    if (!in) return sheet;
    sheet.ok = true;
    // A disc holds tracks 1 to 99 (the table of contents stores the number
    // as two BCD digits).
    constexpr int kMaxTrack = 99;
    // Counts TRACK lines, not stored tracks, so repeated numbers and tracks without INDEX 01 count
    // towards the limit too.
    int track_lines = 0;
    const fs::path cue_dir = fs::path(cue_path).parent_path();

    bool track_open = false;
    CueTrack pending;
    bool have_last_track = false;  // a track reached INDEX 01 since the last TRACK/FILE
    int32_t last_track = 0;

    std::string line;
    while (std::getline(in, line)) {
        // The stream is binary, so the CR of a CRLF line end is still there.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string up = upper(line);
        int a = 0, b = 0, c = 0, d = 0;
        char mode[32] = {};

        // The position found in the upper-case copy is valid in line as well, since upper changes
        // characters one for one. The name is taken from line to keep its case.
        size_t pos = file_command_operands(up);
        if (pos != std::string::npos) {
            track_open = false;
            have_last_track = false;
            pending = CueTrack{};
            while (pos < line.size() && std::isspace(static_cast<unsigned char>(line[pos]))) ++pos;
            std::string name;
            if (pos < line.size() && line[pos] == '"') {
                size_t close = line.find('"', pos + 1);
                if (close == std::string::npos || close == pos + 1) continue;
                name = line.substr(pos + 1, close - pos - 1);
                pos = close + 1;
            } else {
                name = next_word(line, pos);
                if (name.empty()) continue;
            }
            CueFile f;
            f.name = name;
            f.binary = upper(next_word(line, pos)) == "BINARY";
            f.resolved_path = resolve_track_file(cue_dir, name);
            std::error_code ec;
            f.exists = fs::exists(f.resolved_path, ec) && !fs::is_directory(f.resolved_path, ec);
            sheet.cue_files.push_back(std::move(f));
            continue;
        }
        // The leading blank in the format also matches no blank at all. %31s leaves room for the
        // terminator in mode.
        if (std::sscanf(up.c_str(), " TRACK %d %31s", &a, mode) == 2) {
            if (a < 1 || a > kMaxTrack) {
                sheet.problem = "TRACK " + std::to_string(a) + ": track numbers run from 1 to 99";
                return sheet;
            }
            if (++track_lines > kMaxTrack) {
                sheet.problem = "the cue sheet has more than 99 tracks";
                return sheet;
            }
            track_open = true;
            have_last_track = false;
            pending = CueTrack{};
            pending.number = a;
            const std::string m = mode;
            pending.audio = m.find("AUDIO") != std::string::npos;
            if (pending.audio) {
                pending.sector_size = 2352;
            } else if (size_t slash = m.find('/'); slash != std::string::npos) {
                unsigned long v = std::strtoul(m.c_str() + slash + 1, nullptr, 10);
                // MODE1/2352 gives 2352. An unknown size becomes 0, meaning not declared; 2336 is
                // kept so that disc_file_sector_mode can refuse it.
                pending.sector_size = (v == 2048 || v == 2336 || v == 2352) ? uint32_t(v) : 0;
            }
            continue;
        }
        if (std::sscanf(up.c_str(), " PREGAP %d:%d:%d", &a, &b, &c) == 3) {
            uint32_t v;
            // Counts only before INDEX 01, because the pending track is copied to the list there.
            if (track_open && msf_to_sectors(a, b, c, &v)) pending.pregap = v;
            continue;
        }
        if (std::sscanf(up.c_str(), " POSTGAP %d:%d:%d", &a, &b, &c) == 3) {
            uint32_t v;
            // POSTGAP comes after INDEX 01, so it goes to the track already stored, and only while
            // no new TRACK or FILE has begun.
            if (have_last_track && !sheet.cue_tracks.empty() &&
                sheet.cue_tracks.back().number == last_track && msf_to_sectors(a, b, c, &v))
                sheet.cue_tracks.back().postgap = v;
            continue;
        }
        if (std::sscanf(up.c_str(), " INDEX %d %d:%d:%d", &a, &b, &c, &d) == 4) {
            uint32_t v;
            if (!track_open || sheet.cue_files.empty() || !msf_to_sectors(b, c, d, &v)) continue;
            if (a == 0) {
                pending.index0 = v;
                pending.has_index0 = true;
            } else if (a == 1) {
                // Later indexes of the same track are ignored, as the track is closed here.
                CueTrack t = pending;
                t.index1 = v;
                t.file = int64_t(sheet.cue_files.size()) - 1;
                t.postgap = 0;
                sheet.cue_tracks.push_back(t);
                track_open = false;
                have_last_track = true;
                last_track = t.number;
            }
            continue;
        }
    }
    return sheet;
}

// A declared size of 2352 or 2048 decides without reading. With hint 0 the file's first 12 bytes
// are compared with the sync pattern. Other hints return false and leave *raw untouched.
bool disc_file_sector_mode(std::istream& stream, int64_t file_size, int32_t hint, bool* raw) {
    if (hint == 2352) { *raw = true; return true; }
    if (hint == 2048) { *raw = false; return true; }
    if (hint != 0) return false;
    uint8_t head[12];
    stream.clear();
    stream.seekg(0);
    stream.read(reinterpret_cast<char*>(head), sizeof head);
    const bool full = stream.gcount() == std::streamsize(sizeof head);
    // A file shorter than 12 bytes sets the end and fail bits, which would block later reads. Such
    // a file is then judged by whether its size is a multiple of 2352.
    stream.clear();
    if (full) *raw = std::memcmp(head, kCdSyncPattern, sizeof head) == 0;
    else *raw = file_size % 2352 == 0;
    return true;
}

namespace {

// Returns 0 when no track of the file declares a size. An audio track (2352) and a MODE1/2048
// track in one file give kCueHintMixed, since one file is read with one sector size.
int32_t file_hint(const CueSheet& sheet, int64_t file) {
    int32_t hint = 0;
    for (const CueTrack& t : sheet.cue_tracks) {
        if (t.file != file || t.sector_size == 0) continue;
        if (hint == 0) hint = int32_t(t.sector_size);
        else if (hint != int32_t(t.sector_size)) return kCueHintMixed;
    }
    return hint;
}

// A failed seek makes the size -1, which both callers refuse along with an empty file.
int64_t stream_size(std::ifstream& s) {
    s.seekg(0, std::ios::end);
    std::streamoff n = s.tellg();
    s.clear();
    s.seekg(0);
    return s ? int64_t(n) : -1;
}

// Opens a track file; on failure `why` says what is wrong with it.
bool open_track_file(const std::string& path, int32_t hint, DiscTrackFile& out, std::string& why) {
    const std::string name = fs::path(path).filename().string();
    out.path = path;
    if (const char* refusal = input_file_refusal(path.c_str())) {
        why = "track file " + name + " " + refusal;
        return false;
    }
    out.stream.open(path, std::ios::binary);
    if (!out.stream) {
        why = "track file " + name + " cannot be opened";
        return false;
    }
    const int64_t size = stream_size(out.stream);
    if (size < 1) {
        why = "track file " + name + " is empty";
        return false;
    }
    if (!disc_file_sector_mode(out.stream, size, hint, &out.raw)) {
        why = hint == kCueHintMixed ? "the tracks of " + name + " declare different sector sizes"
                                    : "track file " + name + " has 2336-byte sectors, which are not supported";
        return false;
    }
    // A partial sector at the end is dropped: 4804 raw bytes are 2 sectors. A file smaller than
    // one sector yields 0.
    const int64_t sectors = size / (out.raw ? 2352 : 2048);
    if (sectors > INT32_MAX) {
        why = "track file " + name + " is too large for a disc";
        return false;
    }
    out.sectors = int32_t(sectors);
    return true;
}

// The running LBA of a layout; false once it would leave the int32 range that
// track rows can name.
struct LbaLine {
    // 64-bit, while each count added fits in 32 bits, so the sum passes INT32_MAX visibly instead
    // of wrapping.
    uint64_t l = 0;
    bool add(uint64_t n) {
        l += n;
        return l <= uint64_t(INT32_MAX);
    }
};

}  // namespace

bool disc_image_file_is_raw(const std::string& path, bool* raw) {
    if (!raw) return false;
    std::string file = path;
    int32_t hint = 0;
    if (upper(fs::path(path).extension().string()) == ".CUE") {
        CueSheet sheet = cue_parse(path);
        // For a cue sheet, only the first file decides the answer.
        if (!sheet.ok || !sheet.problem.empty() || sheet.cue_files.empty()) return false;
        file = sheet.cue_files[0].resolved_path;
        hint = file_hint(sheet, 0);
    }
    if (input_file_refusal(file.c_str())) return false;
    std::ifstream s(file, std::ios::binary);
    if (!s) return false;
    const int64_t size = stream_size(s);
    if (size <= 0) return false;
    return disc_file_sector_mode(s, size, hint, raw);
}

bool disc_image_load_flat(DiscImage& image, const std::string& path, std::string* message) {
    DiscTrackFile f;
    std::string why;
    if (!open_track_file(path, 0, f, why)) {
        if (message) *message = why;
        return false;
    }
    f.start_lba = 0;
    // Read before f is moved into the image.
    const uint32_t sectors = uint32_t(f.sectors);
    image.files.push_back(std::move(f));
    if (sectors > 0) image.extents.push_back(DiscExtent{0, sectors, 0, 0});
    image.total_sectors = sectors;
    // The whole file becomes one data track, number 1, at LBA 0.
    image.tracks.push_back(DiscTrackEntry{1, 0, 0, 0});
    image.path = path;
    return true;
}

// Opens every file before laying out any sector, so that file errors come first. The image must
// have no tracks or files on entry, because the first-track rule and the file indexes depend on
// it. A false return can leave it partly filled.
bool disc_image_load_cue(DiscImage& image, const std::string& cue_path, std::string* message) {
    auto fail = [&](const std::string& why) {
        if (message) *message = why;
        return false;
    };
    CueSheet sheet = cue_parse(cue_path);
    if (!sheet.ok) return fail("the cue sheet cannot be read");
    if (!sheet.problem.empty()) return fail(sheet.problem);
    if (sheet.cue_files.empty()) return fail("the cue sheet names no track file");
    for (const CueFile& f : sheet.cue_files)
        if (!f.binary) return fail("track file " + f.name + " is not a BINARY file");
    for (size_t i = 0; i < sheet.cue_files.size(); ++i) {
        DiscTrackFile f;
        std::string why;
        if (!open_track_file(sheet.cue_files[i].resolved_path, file_hint(sheet, int64_t(i)), f, why))
            return fail(why);
        // Keeps the order of cue_files, so that CueTrack::file also indexes image.files.
        image.files.push_back(std::move(f));
    }

    static const char kTooLong[] = "the cue sheet's tracks and gaps run past the longest possible disc";
    LbaLine line;
    // Adds a stretch of count sectors at the current LBA. File -1 marks a gap without stored data.
    // The start fits in 32 bits because a failed add ends the whole load.
    auto extent = [&](uint64_t count, int32_t file, uint64_t offset) {
        image.extents.push_back(DiscExtent{uint32_t(line.l), uint32_t(count), file, uint32_t(offset)});
        return line.add(count);
    };
    for (size_t fi = 0; fi < image.files.size(); ++fi) {
        DiscTrackFile& file = image.files[fi];
        const uint64_t sectors = uint64_t(file.sectors);
        file.start_lba = int32_t(line.l);
        // The first sector of this file not yet placed on the disc; everything before it is placed
        // or left out.
        uint64_t p = 0;
        std::vector<const CueTrack*> rows;
        for (const CueTrack& t : sheet.cue_tracks)
            if (t.file == int64_t(fi)) rows.push_back(&t);
        for (size_t r = 0; r < rows.size(); ++r) {
            const CueTrack& t = *rows[r];
            // The disc's first track begins at LBA 0 with its INDEX 01
            // (absolute 00:02:00); its pregap is the two seconds before LBA 0,
            // which no read reaches. A PREGAP there adds no sectors and the
            // sectors a file stores before INDEX 01 are left out.
            const bool first_track = image.tracks.empty();
            if (first_track) p = std::min<uint64_t>(t.index1, sectors);
            // A track starts at its INDEX 00 if it has one. Taking at least p keeps indexes that
            // run backwards from placing sectors twice.
            const uint64_t s =
                std::max<uint64_t>(t.has_index0 && !first_track ? t.index0 : t.index1, p);
            const uint64_t c = std::min(s, sectors);
            // The sectors from p up to this track's start still belong to the track before it.
            // With track 1 at 0 and track 2 at INDEX 00 1000 and INDEX 01 1150, this places 0 to
            // 999; track 2 then gets first_lba 1000 and index1_lba 1150.
            if (c > p && !extent(c - p, int32_t(fi), p)) return fail(kTooLong);
            DiscTrackEntry e;
            e.track = t.number;
            e.type = t.audio ? 1 : 0;
            // Taken before the PREGAP is added, so the gap counts as part of this track, while
            // INDEX 01 below comes after it.
            e.first_lba = int32_t(line.l);
            if (t.pregap > 0 && !first_track && !extent(t.pregap, -1, 0)) return fail(kTooLong);
            const uint64_t index1 = line.l + (t.index1 >= c ? t.index1 - c : 0);
            if (index1 > uint64_t(INT32_MAX)) return fail(kTooLong);
            e.index1_lba = int32_t(index1);
            image.tracks.push_back(e);
            // Without a POSTGAP the track's own sectors wait for the next round, or for the end of
            // the file, and join one longer extent.
            if (t.postgap == 0) {
                p = c;
                continue;
            }
            // A POSTGAP must follow the track's last sector, so its data up to the next track, or
            // to the end of the file, is placed now. c never exceeds sectors, as the clamp
            // requires.
            uint64_t n = sectors;
            if (r + 1 < rows.size()) {
                const CueTrack& nt = *rows[r + 1];
                n = std::clamp<uint64_t>(nt.has_index0 ? nt.index0 : nt.index1, c, sectors);
            }
            if (c < n && !extent(n - c, int32_t(fi), c)) return fail(kTooLong);
            if (!extent(t.postgap, -1, 0)) return fail(kTooLong);
            p = n;
        }
        // Places the data of the last track, or the whole file when no track refers to it.
        if (sectors > p && !extent(sectors - p, int32_t(fi), p)) return fail(kTooLong);
    }
    image.total_sectors = uint32_t(line.l);
    // A sheet without usable tracks is treated as one data track from LBA 0.
    if (image.tracks.empty()) image.tracks.push_back(DiscTrackEntry{1, 0, 0, 0});
    // Names the first track file, not the cue sheet.
    image.path = image.files.front().path;
    return true;
}
