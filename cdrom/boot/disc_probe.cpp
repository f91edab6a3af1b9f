// The disc check (see disc_probe.h): a TOC phase through the disc image
// reader, then a CHD phase or a flat phase over the data file.
#include "cdrom/boot/disc_probe.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "cdrom/boot/boot_check.h"
#include "cdrom/image/reader/disc_image.h"
#include "cdrom/image/access/iso9660.h"
#include "config/shared/checksum.h"
#include "config/shared/file_kind.h"

namespace {

// Upper bound, 16 MiB, on what a flat image's id scan reads into memory. chd_phase covers the same
// span as 8192 sectors of 2048 data bytes, so change the two together.
constexpr size_t kScanBytes = 16u << 20;

// An ISO9660 primary volume descriptor: type 1, the identifier "CD001", then version 1. The caller
// must supply at least seven bytes.
bool is_volume_descriptor(const uint8_t* s) { return s[0] == 1 && std::memcmp(s + 1, "CD001", 5) == 0 && s[6] == 1; }

// The volume identifier is a fixed 32-byte field at offset 40, padded with blanks, so the padding
// is cut from the end. A field of blanks alone gives an empty label.
std::string label_of(const uint8_t* pvd) {
    std::string label(reinterpret_cast<const char*>(pvd) + 40, 32);
    while (!label.empty() && (label.back() == ' ' || label.back() == '\t')) label.pop_back();
    return label;
}

// Looks for the expected id in both of its spellings, since a disc's boot text writes it as a file
// name: "slus-00001" is raised to "SLUS-00001" and also searched as "SLUS_000.01". An id of
// another shape is searched only as given. A game_id already found counts as a match even when
// neither spelling lies in the buffer.
void expected_id_search(DiscInspection& r, const std::string& expected, const uint8_t* buf, size_t n) {
    std::string e = expected;
    for (char& c : e) c = char(std::toupper(static_cast<unsigned char>(c)));
    std::string f = e;
    if (e.size() == 10 && e[4] == '-') f = e.substr(0, 4) + "_" + e.substr(5, 3) + "." + e.substr(8, 2);
    r.expected_id_found = buffer_contains_text(buf, n, e) || buffer_contains_text(buf, n, f) ||
                          (!r.game_id.empty() && r.game_id == e);
}

// The region a pressed disc's licence text in sector 4 names ("Licensed by
// Sony Computer Entertainment Amer  ica", "... Euro pe", "... Inc." for
// Japan), compared with its blanks removed; empty when it names none.
std::string licence_text_region(const uint8_t* sector, size_t size) {
    std::string text;
    // Keeping only printable, non-blank bytes joins words the sector splits with padding, so "Amer
    // ica" compares as "America". The text stops at 256 characters, which bounds the search on a
    // sector full of other data.
    for (size_t i = 0; i < size && text.size() < 256; ++i)
        if (sector[i] > 0x20 && sector[i] < 0x7F) text += char(sector[i]);
    const std::string head = "LicensedbySonyComputerEntertainment";
    const size_t at = text.find(head);
    if (at == std::string::npos) return {};
    const std::string tail = text.substr(at + head.size());
    if (tail.rfind("America", 0) == 0) return "NTSC-U";
    if (tail.rfind("Europe", 0) == 0) return "PAL";
    if (tail.rfind("Inc", 0) == 0) return "NTSC-J";
    return {};
}

// What the start of the data track tells: the serial in its boot text (when
// the TOC phase found none) and whether the expected serial appears.
// The scan of an image's first 16 MB only looks for the game's id: it is
// made when SYSTEM.CNF did not name the game or an expected id is searched
// for, not on every start. (A damaged image is still caught: the regional
// profiles compare its digest, and the launcher's check passes its id.)
bool id_scan_wanted(const DiscInspection& r) { return r.game_id.empty() || r.expected_id_given; }

// The order matters: expected_id_search also compares against game_id, so an id found in this scan
// must be stored first. An id already taken from SYSTEM.CNF is kept.
void note_scan(DiscInspection& r, const std::string& expected, const std::vector<uint8_t>& scan) {
    if (r.game_id.empty()) r.game_id = game_id_from_boot_text(scan.data(), scan.size());
    if (r.expected_id_given) expected_id_search(r, expected, scan.data(), scan.size());
}

// The id read from the disc decides the region; the caller's expected id stands in only when the
// disc gave none.
void set_region(DiscInspection& r, const std::string& expected) {
    r.region = disc_region_from_serial(r.game_id.empty() ? expected : r.game_id);
}

// Opens the CHD anew, since disc_inspect has already destroyed its own image, and reads it through
// the sector reader because the file's bytes are compressed. Each way out must pass
// disc_image_destroy. A failed id scan sets an error but does not end the phase: region and CRC
// are still worked out.
void chd_phase(DiscInspection& r, const DiscMountPlan& plan, const std::string& expected, uint32_t expected_crc,
               bool compare_crc, bool compute_crc) {
    DiscImage image;
    disc_image_init(&image);
    if (!disc_image_load(&image, plan.mount_path)) {
        r.error = "Could not open or decode the CHD disc image.";
        disc_image_destroy(&image);
        return;
    }
    r.image_opened = true;
    uint8_t pvd[kDiscDataBytes];
    if (!disc_image_read_data_sector(&image, 16, pvd) || !is_volume_descriptor(pvd)) {
        r.error = "No ISO9660 CD001 header was found in the CHD data track.";
        r.region = disc_region_from_serial(expected);
        disc_image_destroy(&image);
        return;
    }
    r.iso_found = true;
    r.volume_label = label_of(pvd);
    if (id_scan_wanted(r)) {
        // A disc shorter than 8192 sectors is scanned only to its end, so a short image is not
        // taken for an unreadable one.
        const uint32_t n = std::min<uint32_t>(disc_image_total_sectors(&image), 8192);
        std::vector<uint8_t> scan(size_t(n) * kDiscDataBytes);
        bool all = true;
        for (uint32_t lba = 0; lba < n && all; ++lba)
            all = disc_image_read_data_sector(&image, lba, &scan[size_t(lba) * kDiscDataBytes]);
        if (!all) {
            r.error = "The CHD header is present, but its data track could not be scanned.";
        } else {
            note_scan(r, expected, scan);
        }
    }
    set_region(r, expected);
    if (compute_crc) {
        // The CRC-32 state starts at all ones, is carried from sector to sector and is inverted
        // once at the end. It runs over the decoded raw sectors, not the CHD file, so the
        // container's compression does not affect it.
        uint32_t crc = 0xFFFFFFFFu;
        uint8_t raw[kDiscRawBytes];
        // Set ahead of the loop and withdrawn at the first sector that fails, so a CRC over part
        // of the disc is never stored or compared.
        r.crc_computed = true;
        for (uint32_t lba = 0; lba < disc_image_total_sectors(&image); ++lba) {
            if (!disc_image_read_raw_sector(&image, lba, raw)) {
                r.crc_computed = false;
                r.error = "The CHD opened, but a raw sector could not be decoded.";
                break;
            }
            crc = crc32_update(crc, raw, sizeof raw);
        }
        if (r.crc_computed) {
            r.image_crc32 = ~crc;
            if (compare_crc) r.crc_matches = r.image_crc32 == expected_crc;
        }
    }
    disc_image_destroy(&image);
}

void flat_phase(DiscInspection& r, const DiscMountPlan& plan, const std::string& expected, uint32_t expected_crc,
                bool compare_crc, bool compute_crc, const DiscMountOptions* options) {
    // A FIFO or device where the image belongs is never opened: it may wait
    // for a writer, or never end.
    const char* refusal = input_file_refusal(plan.data_path.c_str());
    // Opened at the end so that tellg gives the size below. The refusal is tested first, and the
    // short circuit keeps a refused path from being opened at all.
    std::ifstream f;
    if (refusal != nullptr || !open_input_stream(f, plan.data_path, std::ios::binary | std::ios::ate)) {
        // The most specific reason wins: the refusal, then the mount plan's notice (which can name
        // the files a cue sheet lacks), then a general message.
        r.error = refusal != nullptr     ? plan.data_path + " " + refusal
                  : !plan.notice.empty() ? plan.notice
                                         : "Could not open the disc image or its CUE-referenced BIN file.";
        if (options) netplay_disc_check(r, *options);
        else if (!r.toc_opened) r.netplay_ok = false;
        return;
    }
    r.image_opened = true;
    const uint64_t size = uint64_t(f.tellg());
    uint8_t pvd[kDiscDataBytes];
    // A failed read leaves the stream's error flags set, and seekg would then fail too, so they
    // are cleared before each attempt. Both attempts share pvd, which afterwards holds the
    // descriptor that matched and is what label_of reads.
    auto read_at = [&](uint64_t off) {
        f.clear();
        f.seekg(std::streamoff(off));
        return bool(f.read(reinterpret_cast<char*>(pvd), sizeof pvd));
    };
    // Sector 16 in the two flat layouts. With raw 2352-byte sectors it starts at 16 * 2352 =
    // 37632, and 24 bytes of sync, header and subheader put the data at 37656. With plain
    // 2048-byte sectors it is 16 * 2048 = 32768. Each size test is that offset plus 2048, so the
    // whole descriptor must lie in the file.
    const bool found = (size >= 39704 && read_at(37656) && is_volume_descriptor(pvd)) ||
                       (size >= 34816 && read_at(32768) && is_volume_descriptor(pvd));
    if (!found) {
        r.error = "No ISO9660 CD001 header was found at the standard PS1 disc locations.";
        r.region = disc_region_from_serial(expected);
        if (options) netplay_disc_check(r, *options);
        return;
    }
    r.iso_found = true;
    r.volume_label = label_of(pvd);
    if (id_scan_wanted(r)) {
        // Sized to the smaller of file and limit, because a read that asks for more than the file
        // holds would count as a failure.
        std::vector<uint8_t> scan(size_t(std::min<uint64_t>(size, kScanBytes)));
        f.clear();
        f.seekg(0);
        if (!f.read(reinterpret_cast<char*>(scan.data()), std::streamsize(scan.size()))) {
            r.error = "The ISO header is present, but the image could not be scanned.";
        } else {
            note_scan(r, expected, scan);
        }
    }
    set_region(r, expected);
    if (compute_crc) {
        uint32_t crc = 0xFFFFFFFFu;
        std::vector<char> block(1u << 20);
        f.clear();
        f.seekg(0);
        // The last block is usually short: read then reports failure while gcount still holds the
        // bytes it got. A 2.5 MiB file gives 1 MiB, 1 MiB, 0.5 MiB, then a read with gcount 0 that
        // ends the loop.
        while (f.read(block.data(), std::streamsize(block.size())) || f.gcount() > 0)
            crc = crc32_update(crc, block.data(), size_t(f.gcount()));
        r.image_crc32 = ~crc;
        r.crc_computed = true;
        if (compare_crc) r.crc_matches = r.image_crc32 == expected_crc;
    }
    if (options) netplay_disc_check(r, *options);
}

}  // namespace

// Finds each "cdrom:" in any letter case, skips the slashes after it and takes the name up to a
// blank, a line end, a zero or ';'. From "BOOT = cdrom:\SLUS_000.01;1" it takes "SLUS_000.01",
// which game_id_from_program turns into "SLUS-00001". A name that yields no id does not end the
// search, so a later tag can still supply one.
std::string game_id_from_boot_text(const uint8_t* b, size_t size) {
    // Written as a sum because size - 7 would wrap around for a buffer of fewer than seven bytes.
    for (size_t i = 0; i + 7 <= size; i++) {
        static const char kTag[] = "cdrom:";
        size_t k = 0;
        while (k < 6 && std::tolower(b[i + k]) == kTag[k]) k++;
        if (k < 6) continue;
        size_t j = i + 6;
        while (j < size && (b[j] == '\\' || b[j] == '/')) j++;
        std::string got;
        // The length limit ends the name after 33 characters when the tag turns up in binary data
        // with no terminator near it.
        for (; j < size && got.size() <= 32; j++) {
            const char c = char(b[j]);
            if (c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ';') break;
            got += c;
        }
        const std::string id = game_id_from_program(got);
        if (!id.empty()) return id;
    }
    return {};
}

// A case-sensitive byte search. Empty text reports false, although std::search would find it at
// the start of the buffer, and text with bytes outside ASCII is refused.
bool buffer_contains_text(const uint8_t* bytes, size_t size, const std::string& text) {
    if (text.empty() || bytes == nullptr) return false;
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return std::search(bytes, bytes + size, text.begin(), text.end(),
                       [](uint8_t a, char b) { return a == uint8_t(b); }) != bytes + size;
}

// Hashes a text description of the track layout with SHA-256 and returns 64 lower-case hex digits.
// No sector contents go in, so discs with the same layout share a fingerprint. Required
// fingerprints are compared as strings, so changing a label, separator or number format here
// invalidates those already recorded.
std::string format_toc_fingerprint(const DiscImage* image) {
    // The same floor of one track as track_count in disc_inspect, so the text has at least one
    // track line.
    const int32_t count = std::max<int32_t>(1, disc_image_track_count(image));
    std::string text = "kestrelix-toc-v1\ntracks=" + std::to_string(count) +
                       "\nleadout=" + std::to_string(disc_image_total_sectors(image)) + "\n";
    for (int32_t t = 1; t <= count; ++t)
        text += "t=" + std::to_string(t) + ",a=" + std::to_string(unsigned(disc_image_track_type(image, t))) +
                ",start=" + std::to_string(uint32_t(disc_image_track_index1_lba(image, t))) +
                ",pregap=" + std::to_string(uint32_t(disc_image_track_first_lba(image, t))) + "\n";
    uint8_t digest[32];
    sha256_oneshot(text.data(), text.size(), digest);
    static const char* const digits = "0123456789abcdef";
    std::string hex;
    for (const uint8_t b : digest) {
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
}

DiscMountOptions& disc_mount_default_options() {
    static DiscMountOptions options;
    return options;
}

// Pairs of file name and required TOC fingerprint. The name must be stored in upper case and
// without its folder, as disc_mount_options_for raises only the path's name before comparing.
std::vector<std::pair<std::string, std::string>>& disc_mount_option_overrides() {
    static std::vector<std::pair<std::string, std::string>> overrides;
    return overrides;
}

// Works on a copy, so an override for one disc leaves the shared defaults alone.
DiscMountOptions disc_mount_options_for(const std::string& path) {
    DiscMountOptions o = disc_mount_default_options();
    const auto& overrides = disc_mount_option_overrides();
    if (overrides.empty()) return o;
    // Keeps what follows the last slash of either kind, or the whole path when there is none:
    // "games/Disc.cue" becomes "DISC.CUE" after the loop below.
    std::string name = path.substr(path.find_last_of("/\\") == std::string::npos ? 0 : path.find_last_of("/\\") + 1);
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The loop runs to the end, so the last of several entries for the same name takes effect.
    for (const auto& [key, fingerprint] : overrides)
        if (key == name) o.required_toc_fingerprint = fingerprint;
    return o;
}

// Tests run in order and the first that fails supplies the message. The TOC test must come first,
// since the track count, lead-out and fingerprint are filled in only when the TOC opened. Result
// and message are reset at the start, so a repeated call does not keep an earlier verdict. A
// required count of 0 or less, or an empty fingerprint, switches that test off.
void netplay_disc_check(DiscInspection& r, const DiscMountOptions& o) {
    r.netplay_ok = true;
    r.netplay_message.clear();
    char text[160];
    if (!r.toc_opened) {
        r.netplay_message = "Disc TOC could not be opened for netplay.";
    } else if (o.require_full_cue && (r.cue_fallback || !r.via_cue)) {
        r.netplay_message = "Netplay requires the full .cue (with all track files), not a bare .bin / incomplete dump.";
    } else if (o.required_track_count > 0 && r.track_count != o.required_track_count) {
        std::snprintf(text, sizeof text,
                      "Disc has %d track(s); netplay requires %d (use the supported multi-track .cue dump).",
                      r.track_count, o.required_track_count);
        r.netplay_message = text;
    } else if (o.check_leadout && r.leadout_lba != o.required_leadout) {
        std::snprintf(text, sizeof text, "Disc lead-out LBA %u != required %u.", r.leadout_lba, o.required_leadout);
        r.netplay_message = text;
    } else if (!o.required_toc_fingerprint.empty() && o.required_toc_fingerprint != r.toc_fingerprint) {
        r.netplay_message = "Disc TOC fingerprint does not match this build's required dump.";
    } else {
        return;
    }
    r.netplay_ok = false;
}

// Mounts the path, reads id, licence region and TOC from the mounted image, then hands the result
// to the phase for its kind. A TOC failure does not stop the second phase, which may replace the
// error text. compare_crc has an effect on crc_matches only together with compute_crc.
DiscInspection disc_inspect(const std::string& path, const std::string& expected_id, uint32_t expected_crc,
                            bool compare_crc, bool compute_crc, const DiscMountOptions* options) {
    DiscInspection r;
    r.expected_id_given = !expected_id.empty();
    r.crc_compare_wanted = compare_crc;
    const DiscMountPlan plan = disc_mount(path);
    r.via_cue = plan.via_cue;
    r.cue_fallback = plan.cue_fallback;
    r.cue_found_for_image = plan.cue_found_for_image;

    DiscImage image;
    disc_image_init(&image);
    std::string licence_region;
    if (disc_image_load(&image, plan.mount_path)) {
        r.toc_opened = true;
        uint8_t pvd[kDiscDataBytes];
        if (disc_image_read_data_sector(&image, 16, pvd) && is_volume_descriptor(pvd)) {
            std::vector<uint8_t> cnf(4096);
            // Cut to the length disc_read_file returns, so the search covers the file's text and
            // not the unused rest of the buffer. A SYSTEM.CNF that names no serial leaves game_id
            // empty, which makes the later phase scan the image.
            cnf.resize(disc_read_file(&image, "SYSTEM.CNF", cnf.data(), cnf.size()));
            r.game_id = game_id_from_boot_text(cnf.data(), cnf.size());
        }
        // The drive reports the region pressed into the disc; a disc whose
        // boot program carries no serial still names it in its licence text.
        uint8_t licence[kDiscDataBytes];
        if (disc_image_read_data_sector(&image, 4, licence))
            licence_region = licence_text_region(licence, sizeof licence);
        r.track_count = std::max<int32_t>(1, disc_image_track_count(&image));
        r.leadout_lba = disc_image_total_sectors(&image);
        r.toc_fingerprint = format_toc_fingerprint(&image);
    } else {
        r.error = "Could not mount the disc image for TOC inspection (missing track FILE or unreadable cue).";
    }
    disc_image_destroy(&image);

    // The mount path decides, not the path asked for, as a flat image may have been mounted
    // through a cue sheet. The length test keeps the subtraction from wrapping on a path under
    // four characters.
    std::string ext = plan.mount_path.size() >= 4 ? plan.mount_path.substr(plan.mount_path.size() - 4) : "";
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".chd")
        chd_phase(r, plan, expected_id, expected_crc, compare_crc, compute_crc);
    else
        flat_phase(r, plan, expected_id, expected_crc, compare_crc, compute_crc, options);
    // A region derived from a serial takes precedence; the licence text only fills the gap.
    if (r.region.empty()) r.region = licence_region;
    return r;
}
