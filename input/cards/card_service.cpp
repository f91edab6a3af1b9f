/*
 * Requests come in through a table of plain functions, and one switch runs them against two
 * in-memory card images. An edit changes the raw image bytes, then changed() raises the revision,
 * rebuilds the list of saves from those bytes and refreshes the view whose pointers callers read.
 * Failures are thrown as CardError and become a 0 result with a text at the request boundary. A
 * card must be opened before it can be edited or exported, and both backup folders must be chosen
 * before it is saved over its own file.
 */
#include "input/cards/card_service.h"
#include "config/shared/file_kind.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "config/shared/checksum.h"
#include "input/memcard.h"

namespace {

// Sizes in bytes: 64 frames make a block, and 16 blocks make the 131072-byte image. The first
// block holds the header and directory, which leaves 15 for saves.
constexpr size_t kFrame = 128;
constexpr size_t kBlock = 8192;
constexpr int kBlocks = 15;

// A failed operation: its message, shown to the player as it stands.
struct CardError {
    std::string text;
};

// Filled by analyse(). It holds copies and block numbers, no pointers into the image; blocks
// follows the chain, with the save's first block in front.
struct Save {
    std::string file_name, title, region, game_id, raw_title;
    uint64_t size = 0;
    std::vector<int> blocks;  // 0-based save blocks (directory frames 1..15)
    uint32_t icon_frames = 0;
    uint32_t icons[3][256] = {};
};

// Edits change image, while disk keeps the file's last known contents for comparison. saves,
// notes, free_blocks and used are derived from image by analyse(); entries, note_ptrs and view
// point into the draft and go stale until publish() runs again.
struct Draft {
    std::string path, reason;
    std::vector<std::string> notes;
    std::vector<const char*> note_ptrs;
    std::vector<uint8_t> image;  // the draft, 128 KiB while loaded
    std::vector<uint8_t> disk;   // the file's bytes when it was read
    bool loaded = false, valid = false, structure_ok = false, writable = false, dirty = false;
    uint64_t revision = 1;
    std::vector<Save> saves;
    std::vector<CardServiceEntry> entries;
    int free_blocks = 0;
    uint16_t used = 0;
    CardServiceCard view{};
};

// backup holds resolved folder paths; an empty one has not been chosen yet.
struct Service {
    Draft drafts[2];
    std::string backup[2];
};

// Frame 0 is the header and frame b + 1 describes save block b. The image must be loaded, as there
// is no range check.
uint8_t* frame(std::vector<uint8_t>& image, int n) { return image.data() + static_cast<size_t>(n) * kFrame; }
const uint8_t* frame(const std::vector<uint8_t>& image, int n) {
    return image.data() + static_cast<size_t>(n) * kFrame;
}
// b is 0-based and skips the directory block: b = 0 starts at byte 8192, and b = 14 starts at
// 122880 and ends exactly with the image.
uint8_t* block(std::vector<uint8_t>& image, int b) { return image.data() + static_cast<size_t>(b + 1) * kBlock; }
const uint8_t* block(const std::vector<uint8_t>& image, int b) {
    return image.data() + static_cast<size_t>(b + 1) * kBlock;
}

uint8_t frame_checksum(const uint8_t* f) {
    uint8_t x = 0;
    for (size_t i = 0; i < kFrame - 1; i++) x ^= f[i];
    return x;
}
// Must be the last step after changing a directory frame: a stale checksum makes analyse() reject
// the whole card.
void seal(uint8_t* f) { f[kFrame - 1] = frame_checksum(f); }

uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// The low four bits are ignored, so 0xA0 and the 0xA1 to 0xA3 left by a deletion all count as
// free.
bool is_free_state(uint8_t s) { return (s & 0xF0) == 0xA0; }

// The title's Shift-JIS: the full-width letters, digits and common signs
// card titles use come out as ASCII; anything else as '?'.
std::string decode_title(const uint8_t* t, size_t n) {
    std::string out;
    for (size_t i = 0; i < n && t[i] != 0; i++) {
        const uint8_t c = t[i];
        if (c < 0x80) {
            out += static_cast<char>(c);
            continue;
        }
        // A lead byte with no second byte left is dropped rather than read past the field.
        if (i + 1 >= n) break;
        // Two bytes form one code, high byte first: 0x82 0x60 gives 0x8260, which becomes 'A', and
        // 0x82 0x50 becomes '1'.
        const unsigned code = c << 8 | t[++i];
        if (code >= 0x824F && code <= 0x8258) out += static_cast<char>('0' + code - 0x824F);
        else if (code >= 0x8260 && code <= 0x8279) out += static_cast<char>('A' + code - 0x8260);
        else if (code >= 0x8281 && code <= 0x829A) out += static_cast<char>('a' + code - 0x8281);
        else {
            static const struct {
                unsigned code;
                char c;
            } signs[] = {{0x8140, ' '}, {0x8143, ','}, {0x8144, '.'}, {0x8146, ':'}, {0x8147, ';'}, {0x8148, '?'},
                         {0x8149, '!'}, {0x815E, '/'}, {0x8169, '('}, {0x816A, ')'}, {0x817B, '+'}, {0x817C, '-'},
                         {0x8181, '='}, {0x8193, '%'}, {0x8194, '#'}, {0x8195, '&'}, {0x8196, '*'}, {0x8197, '@'},
                         {0x815B, '-'}, {0x8166, '\''}, {0x8168, '"'}};
            char found = '?';
            for (const auto& s : signs)
                if (s.code == code) found = s.c;
            out += found;
        }
    }
    return out;
}

void read_icons(Save& s, const uint8_t* data) {
    const uint8_t kind = data[2];
    // 0x11 to 0x13 mean one to three icon frames; other values mean none. Three frames and the
    // header take 0x80 + 3 * 0x80 = 512 bytes, well within one block.
    s.icon_frames = kind >= 0x11 && kind <= 0x13 ? kind - 0x10u : 0;
    if (s.blocks.size() * kBlock < 0x80 + s.icon_frames * 0x80u) s.icon_frames = 0;
    for (uint32_t f = 0; f < s.icon_frames; f++) {
        const uint8_t* pixels = data + 0x80 * (f + 1);
        for (int i = 0; i < 256; i++) {
            // Two pixels share a byte, low half first: pixel 0 is bits 0-3 of byte 0, pixel 1 bits
            // 4-7. The index picks one of the 16 two-byte colours at 0x60.
            const int index = (pixels[i / 2] >> ((i & 1) * 4)) & 0xF;
            const uint16_t c = le16(data + 0x60 + index * 2);
            // Five-bit channels are stretched so that 31 gives 255: 0x001F becomes 0xFF0000FF,
            // opaque red. A colour of exactly 0 becomes transparent.
            const uint32_t r = (c & 31) * 255 / 31, g = ((c >> 5) & 31) * 255 / 31, b = ((c >> 10) & 31) * 255 / 31;
            // Drawn as the UI library's colours: alpha, blue, green, red.
            s.icons[f][i] = c == 0 ? 0 : 0xFF000000u | b << 16 | g << 8 | r;
        }
    }
}

// Reads the directory into saves, and the checks into the flags and notes.
void analyse(Draft& d) {
    d.saves.clear();
    d.notes.clear();
    d.valid = d.structure_ok = false;
    d.free_blocks = 0;
    d.used = 0;
    if (!d.loaded) return;
    const std::vector<uint8_t>& im = d.image;
    d.valid = im[0] == 'M' && im[1] == 'C';
    // Stops at the first bad frame, since one is enough to make the card invalid. No saves are
    // listed then, because they would be built from a damaged directory.
    for (int i = 1; i <= kBlocks && d.valid; i++)
        if (frame_checksum(frame(im, i)) != frame(im, i)[kFrame - 1]) {
            d.valid = false;
            d.notes.push_back("Directory frame " + std::to_string(i) + " has a wrong checksum.");
        }
    if (!d.valid) {
        if (d.notes.empty()) d.notes.push_back("The card has no \"MC\" header.");
        return;
    }
    bool ok = true;
    // owner[b] is the first block of the save that claimed block b, or -1. It reveals loops,
    // shared blocks and blocks that no save reaches.
    int owner[kBlocks];
    for (int& o : owner) o = -1;
    for (int b = 0; b < kBlocks; b++) {
        const uint8_t state = frame(im, b + 1)[0];
        if (is_free_state(state)) {
            d.free_blocks++;
            continue;
        }
        d.used |= static_cast<uint16_t>(1u << b);
        if (state != 0x51 && state != 0x52 && state != 0x53) {
            ok = false;
            d.notes.push_back("Block " + std::to_string(b + 1) + " has an unknown state.");
        }
    }
    for (int b = 0; b < kBlocks; b++) {
        const uint8_t* f = frame(im, b + 1);
        if (f[0] != 0x51) continue;
        Save s;
        // The 20 name bytes need not end in NUL; the extra zero byte ends the string.
        char name[21] = {};
        std::memcpy(name, f + 0x0A, 20);
        s.file_name = name;
        s.size = le32(f + 4);
        int at = b;
        bool chain_ok = true;
        // Each pass claims an unclaimed block or stops, so the walk ends within the 15 blocks even
        // when the links form a loop.
        for (;;) {
            if (owner[at] != -1) {
                chain_ok = false;
                break;
            }
            owner[at] = b;
            s.blocks.push_back(at);
            const uint16_t next = le16(frame(im, at + 1) + 8);
            // 0xFFFF ends the chain. A lone block must be 0x51, while a longer chain must finish
            // on 0x53: three blocks read 0x51, 0x52, 0x53.
            if (next == 0xFFFF) {
                const uint8_t last = frame(im, at + 1)[0];
                chain_ok = chain_ok && (s.blocks.size() == 1 ? last == 0x51 : last == 0x53);
                break;
            }
            const uint8_t here = frame(im, at + 1)[0];
            // A link is a 0-based block number. One of 15 or more gets state 0 and fails the test
            // below, without a read outside the directory.
            const uint8_t there = next < kBlocks ? frame(im, next + 1)[0] : 0;
            // A chain cannot go on after a last block, nor run into a free block or another first
            // block. A 0x51 block is therefore unclaimed when its own walk starts, so blocks has
            // at least one member.
            if (here == 0x53 || (there != 0x52 && there != 0x53)) {
                chain_ok = false;
                break;
            }
            at = next;
        }
        // The size in the directory must match the chain: three blocks need 24576.
        if (s.size != s.blocks.size() * kBlock) chain_ok = false;
        // A broken save is still listed, so it can be shown and exported, but it bars edits
        // through structure_ok.
        if (!chain_ok) {
            ok = false;
            d.notes.push_back("The block chain of " + s.file_name + " is broken.");
        }
        const uint8_t* data = block(im, b);
        if (data[0] == 'S' && data[1] == 'C') {
            size_t n = 0;
            while (n < 64 && data[4 + n] != 0) n++;
            s.raw_title.assign(reinterpret_cast<const char*>(data + 4), n);
            s.title = decode_title(data + 4, 64);
            read_icons(s, data);
        }
        if (s.title.empty()) s.title = s.file_name;
        const std::string r = s.file_name.substr(0, 2);
        s.region = r == "BI" ? "Japan" : r == "BA" ? "America" : r == "BE" ? "Europe" : "Unknown";
        // The ten characters after the region code: BASLUS-01234ABC gives SLUS-01234.
        s.game_id = s.file_name.size() > 2 ? s.file_name.substr(2, 10) : "";
        d.saves.push_back(std::move(s));
    }
    for (int b = 0; b < kBlocks; b++)
        if (!is_free_state(frame(im, b + 1)[0]) && owner[b] == -1) {
            ok = false;
            d.notes.push_back("Block " + std::to_string(b + 1) + " belongs to no save.");
        }
    d.structure_ok = ok;
}

// The view handed out; its texts point into the draft.
void publish(Draft& d) {
    d.entries.assign(d.saves.size(), CardServiceEntry{});
    for (size_t i = 0; i < d.saves.size(); i++) {
        const Save& s = d.saves[i];
        CardServiceEntry& e = d.entries[i];
        e.file_name = s.file_name.c_str();
        e.title = s.title.c_str();
        e.region = s.region.c_str();
        e.game_id = s.game_id.c_str();
        e.raw_title = s.raw_title.c_str();
        e.size_bytes = s.size;
        e.block_count = static_cast<uint32_t>(s.blocks.size());
        e.icon_frames = s.icon_frames;
        std::memcpy(e.icons, s.icons, sizeof e.icons);
    }
    d.note_ptrs.clear();
    // Pointers are gathered once the notes are complete, and data() is taken after the last
    // push_back, since a growing vector can move its contents.
    for (const std::string& n : d.notes) d.note_ptrs.push_back(n.c_str());
    d.note_ptrs.push_back(nullptr);
    CardServiceCard& v = d.view;
    v.path = d.path.c_str();
    v.unavailable_reason = d.reason.c_str();
    v.notes = d.note_ptrs.data();
    v.loaded = d.loaded;
    v.valid = d.valid;
    v.structure_ok = d.structure_ok;
    v.writable = d.writable;
    v.dirty = d.dirty;
    v.free_blocks = d.free_blocks;
    v.block_used = d.used;
    v.revision = d.revision;
    v.entry_count = d.entries.size();
    v.entries = d.entries.data();
}

// Must follow an edit of the image. analyse() comes before publish() because it rebuilds the
// strings the view points to, and the new revision invalidates entry numbers taken from an older
// view.
void changed(Draft& d) {
    d.revision++;
    analyse(d);
    publish(d);
}

// Stops once more than limit bytes are held, so a huge file is not read whole. It still returns
// true then, and the caller's size or content check has to reject the result.
bool read_whole(const std::string& path, std::vector<uint8_t>* out, size_t limit) {
    FILE* f = fopen_input_file(path.c_str());
    if (f == nullptr) return false;
    out->clear();
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
        out->insert(out->end(), chunk, chunk + n);
        if (out->size() > limit) break;
    }
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

std::string card_name(int slot) { return "Memory Card " + std::to_string(slot + 1); }

Draft& draft_of(Service& s, int slot) {
    if (slot < 0 || slot > 1) throw CardError{"No such memory card slot"};
    return s.drafts[slot];
}

void need_editable(const Draft& d, int slot) {
    if (!d.loaded) throw CardError{card_name(slot) + " is not open"};
    if (!d.structure_ok) throw CardError{card_name(slot) + " has errors; it cannot be edited"};
}

// An entry is just a position in saves, which can mean another save after a change. Comparing
// revisions keeps a request made from an old view from acting on the wrong one.
void need_revision(const Draft& d, uint64_t revision) {
    if (revision != d.revision) throw CardError{"Save selection changed; select it again"};
}

const Save& save_of(const Draft& d, uint64_t entry) {
    if (entry >= d.saves.size()) throw CardError{"No such save on the card"};
    return d.saves[entry];
}

// The file is read and checked in a local buffer first, so a failure leaves an already loaded
// draft and its unsaved changes intact.
void open_card(Draft& d, const char* path) {
    if (path == nullptr || *path == 0) throw CardError{"No card file given"};
    std::vector<uint8_t> bytes;
    const std::string p = path;
    // The reason goes into the view if no card is loaded; otherwise the view keeps describing the
    // open one. It throws, so nothing after a failed check runs.
    const auto fail = [&](const std::string& why) {
        if (!d.loaded) {
            d.path = p;
            d.reason = why;
            publish(d);
        }
        throw CardError{why};
    };
    struct stat st {};
    if (::stat(path, &st) != 0) fail(std::string("Cannot open ") + p + ": " + std::strerror(errno));
    if (!S_ISREG(st.st_mode)) fail(p + " is not a card file");
    if (!read_whole(p, &bytes, kCardImageSize)) fail(std::string("Cannot read ") + p + ": " + std::strerror(errno));
    // frame() and block() depend on this exact size.
    if (bytes.size() != kCardImageSize)
        fail(p + " is not a memory card image (" + std::to_string(bytes.size()) + " bytes, not 131072)");
    d.path = p;
    d.reason.clear();
    d.image = bytes;
    d.disk = std::move(bytes);
    d.loaded = true;
    d.dirty = false;
    d.writable = ::access(path, W_OK) == 0;
    changed(d);
}

// Writes the save's directory frames and blocks into free blocks of `d`.
void insert_save(Draft& d, int slot, const uint8_t* first_frame, const std::vector<const uint8_t*>& data) {
    // The name and space checks come before the first write, so a refusal leaves the image as it
    // was. The caller runs changed() afterwards.
    const size_t n = data.size();
    char name[21] = {};
    std::memcpy(name, first_frame + 0x0A, 20);
    for (const Save& s : d.saves)
        if (s.file_name == name) throw CardError{card_name(slot) + " already holds a save named " + name};
    std::vector<int> free;
    for (int b = 0; b < kBlocks && free.size() < n; b++)
        if (is_free_state(frame(d.image, b + 1)[0])) free.push_back(b);
    if (free.size() < n)
        throw CardError{"Not enough free blocks on " + card_name(slot) + " (" + std::to_string(n) + " needed, " +
                        std::to_string(d.free_blocks) + " free)"};
    // With blocks 2, 4 and 5 chosen for a three-block save, the states become 0x51, 0x52, 0x53 and
    // the links 4, 5, 0xFFFF. A single block gets 0x51 and 0xFFFF.
    for (size_t i = 0; i < n; i++) {
        uint8_t* f = frame(d.image, free[i] + 1);
        // Clears what a deleted save left here; the name and size go into the first frame only.
        std::memset(f, 0, kFrame);
        if (i == 0) {
            std::memcpy(f, first_frame, kFrame);
            put32(f + 4, static_cast<uint32_t>(n * kBlock));
        }
        f[0] = i == 0 ? 0x51 : i + 1 == n ? 0x53 : 0x52;
        put16(f + 8, i + 1 < n ? static_cast<uint16_t>(free[i + 1]) : 0xFFFF);
        seal(f);
        std::memcpy(block(d.image, free[i]), data[i], kBlock);
    }
    d.dirty = true;
}

// Links and relative spellings get one absolute form, so the same folder entered in two ways
// compares equal. An empty result means it could not be resolved.
std::string real_folder(const std::string& path) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) return {};
    return resolved;
}

// The original file kept in a backup folder under a name of its content, so
// a version already there is read back, compared and reused.
void backup_into(const std::string& folder, const std::string& card_path, const std::vector<uint8_t>& bytes) {
    // The checksum in the name keeps versions apart: card.mcr with 0x1234ABCD is kept as
    // card.mcr.1234ABCD.bak.
    const uint32_t crc = crc32_buffer(bytes.data(), bytes.size());
    std::string stem = card_path.substr(card_path.find_last_of('/') + 1);
    char name[32];
    std::snprintf(name, sizeof name, ".%08X.bak", crc);
    const std::string target = folder + "/" + stem + name;
    std::vector<uint8_t> there;
    if (::access(target.c_str(), F_OK) != 0) {
        if (card_write_file_atomic(target.c_str(), bytes.data(), bytes.size()) != 0)
            throw CardError{"Backup not written to " + target + ": " + std::strerror(errno)};
    }
    // Runs for new and existing backups alike. Comparing all bytes catches a damaged file and also
    // two contents that share a checksum.
    if (!read_whole(target, &there, bytes.size()) || there != bytes)
        throw CardError{"Backup " + target + " could not be verified; nothing was saved"};
}

// Without a target the draft goes back to its own file; with one it goes to a new file, which
// becomes the draft's path from then on.
void write_card(Service& s, Draft& d, int slot, const char* target) {
    need_editable(d, slot);
    const bool as = target != nullptr && *target != 0;
    if (as) {
        struct stat st {};
        // lstat() does not follow links, so even a link to nothing counts as existing.
        if (::lstat(target, &st) == 0) throw CardError{std::string("Save As target already exists: ") + target};
        if (card_write_file_atomic(target, d.image.data(), d.image.size()) != 0)
            throw CardError{std::string("Cannot write ") + target + ": " + std::strerror(errno)};
        d.path = target;
    } else {
        if (!d.writable) throw CardError{"Disk file is read-only: use Save Card As."};
        if (s.backup[0].empty() || s.backup[1].empty())
            throw CardError{"Choose both backup folders before saving a card"};
        // The file must still hold what was read: another program (or the
        // game) may have written it since, and that would be lost.
        std::vector<uint8_t> now;
        if (!read_whole(d.path, &now, kCardImageSize) || now != d.disk)
            throw CardError{card_name(slot) + " changed on disk since it was opened; read it again before saving"};
        // Both backups are verified before the card is replaced, and a throw from either ends the
        // save. They hold the old contents, not the draft.
        backup_into(s.backup[0], d.path, d.disk);
        backup_into(s.backup[1], d.path, d.disk);
        if (card_write_file_atomic(d.path.c_str(), d.image.data(), d.image.size()) != 0)
            throw CardError{"Cannot write " + d.path + ": " + std::strerror(errno)};
    }
    // The draft stays dirty unless the file reads back identical.
    std::vector<uint8_t> check;
    if (!read_whole(d.path, &check, kCardImageSize) || check != d.image)
        throw CardError{"The written card " + d.path + " does not read back the same"};
    // The written image becomes the new reference; otherwise the next save would take it for a
    // change made by another program.
    d.disk = d.image;
    d.dirty = false;
    d.writable = ::access(d.path.c_str(), W_OK) == 0;
    changed(d);
}

void perform(Service& s, const CardServiceRequest& r) {
    const bool confirmed = r.confirmed != 0;
    switch (r.op) {
    case kCardOpOpen: open_card(draft_of(s, r.slot), r.path); return;
    case kCardOpDiscard: {
        if (!confirmed) throw CardError{"Discarding changes needs confirmation"};
        Draft& d = draft_of(s, r.slot);
        // A copy, because open_card() replaces d.path and still uses its argument afterwards.
        const std::string path = d.path;
        open_card(d, path.c_str());
        return;
    }
    case kCardOpCopy: {
        Draft& from = draft_of(s, r.slot);
        Draft& to = draft_of(s, r.target_slot);
        if (&from == &to) throw CardError{"A save is copied to the other card"};
        need_editable(from, r.slot);
        need_editable(to, r.target_slot);
        // Only the source revision matters, since the entry number refers to that card.
        need_revision(from, r.revision);
        const Save& save = save_of(from, r.entry);
        // These pointers stay good because insert_save() writes to the other draft's image, which
        // the slot comparison above ensures.
        std::vector<const uint8_t*> data;
        for (int b : save.blocks) data.push_back(block(from.image, b));
        const std::vector<uint8_t> first(frame(from.image, save.blocks[0] + 1),
                                         frame(from.image, save.blocks[0] + 1) + kFrame);
        insert_save(to, r.target_slot, first.data(), data);
        changed(to);
        return;
    }
    case kCardOpDelete: {
        if (!confirmed) throw CardError{"Deleting a save needs confirmation"};
        Draft& d = draft_of(s, r.slot);
        need_editable(d, r.slot);
        need_revision(d, r.revision);
        for (int b : save_of(d, r.entry).blocks) {
            uint8_t* f = frame(d.image, b + 1);
            // 0x51, 0x52 and 0x53 become 0xA1, 0xA2 and 0xA3. The data, name and links stay until
            // the block is reused.
            f[0] = static_cast<uint8_t>(0xA0 | (f[0] & 0x0F));
            seal(f);
        }
        d.dirty = true;
        changed(d);
        return;
    }
    case kCardOpImport: {
        Draft& d = draft_of(s, r.slot);
        need_editable(d, r.slot);
        if (r.path == nullptr || *r.path == 0) throw CardError{"No save file given"};
        std::vector<uint8_t> bytes;
        if (!read_whole(r.path, &bytes, kFrame + kBlocks * kBlock))
            throw CardError{std::string("Cannot read ") + r.path + ": " + std::strerror(errno)};
        // One directory frame is followed by whole blocks: 128 + 2 * 8192 = 16512 bytes gives n =
        // 2. The comparison below refuses leftover bytes.
        const size_t n = bytes.size() >= kFrame ? (bytes.size() - kFrame) / kBlock : 0;
        if (bytes.size() < kFrame + kBlock || bytes.size() != kFrame + n * kBlock || n > kBlocks ||
            bytes[0] != 0x51)
            throw CardError{std::string(r.path) + " is not a single-save (MCS) file"};
        std::vector<const uint8_t*> data;
        for (size_t i = 0; i < n; i++) data.push_back(bytes.data() + kFrame + i * kBlock);
        insert_save(d, r.slot, bytes.data(), data);
        changed(d);
        return;
    }
    case kCardOpExport: {
        Draft& d = draft_of(s, r.slot);
        // Structure errors do not prevent an export, so saves can still be taken off a card that
        // cannot be edited.
        if (!d.loaded) throw CardError{card_name(r.slot) + " is not open"};
        need_revision(d, r.revision);
        if (r.path == nullptr || *r.path == 0) throw CardError{"No save file given"};
        const Save& save = save_of(d, r.entry);
        std::vector<uint8_t> out(frame(d.image, save.blocks[0] + 1), frame(d.image, save.blocks[0] + 1) + kFrame);
        // The link names a block of this card and means nothing in a separate file, so it becomes
        // the end mark. The blocks follow in chain order instead.
        put16(out.data() + 8, 0xFFFF);
        seal(out.data());
        for (int b : save.blocks) out.insert(out.end(), block(d.image, b), block(d.image, b) + kBlock);
        if (card_write_file_atomic(r.path, out.data(), out.size()) != 0)
            throw CardError{std::string("Cannot write ") + r.path + ": " + std::strerror(errno)};
        return;
    }
    case kCardOpWrite:
    case kCardOpWriteAs: {
        if (!confirmed) throw CardError{"Saving a card needs confirmation"};
        // write_card() treats an empty target as a plain save, so without this check a Save As
        // with no path would overwrite the opened card.
        if (r.op == kCardOpWriteAs && (r.path == nullptr || *r.path == 0)) throw CardError{"No file given"};
        write_card(s, draft_of(s, r.slot), r.slot, r.op == kCardOpWriteAs ? r.path : nullptr);
        return;
    }
    case kCardOpPrimaryBackup:
    case kCardOpSecondaryBackup: {
        // The two op codes are consecutive, so 8 gives 0 and 9 gives 1, and 1 - index is the other
        // folder.
        const int index = r.op - kCardOpPrimaryBackup;
        const std::string folder = real_folder(r.path != nullptr ? r.path : "");
        struct stat st {};
        if (folder.empty() || ::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            throw CardError{"The backup folder does not exist"};
        if (::access(folder.c_str(), W_OK) != 0) throw CardError{"The backup folder cannot be written"};
        if (folder == s.backup[1 - index]) throw CardError{"The two backup folders must differ"};
        s.backup[index] = folder;
        return;
    }
    default: throw CardError{"Unknown card operation " + std::to_string(r.op)};
    }
}

// Publishing the empty drafts gives the views readable strings and a terminated notes list before
// the first request.
void* svc_create() {
    Service* s = new (std::nothrow) Service();
    if (s != nullptr)
        for (Draft& d : s->drafts) publish(d);
    return s;
}

void svc_destroy(void* handle) { delete static_cast<Service*>(handle); }

// The address holds until the service is destroyed, but requests replace the strings and arrays
// behind it.
const CardServiceCard* svc_card(void* handle, int slot) {
    if (handle == nullptr || slot < 0 || slot > 1) return nullptr;
    return &static_cast<Service*>(handle)->drafts[slot].view;
}

// CardError is not a std::exception, so it has its own handler; the second covers library failures
// such as running out of memory. A long message is cut to capacity.
int svc_request(void* handle, const CardServiceRequest* request, char* error, size_t capacity) {
    if (error != nullptr && capacity > 0) error[0] = 0;
    std::string message;
    try {
        if (handle == nullptr || request == nullptr) throw CardError{"No card service"};
        perform(*static_cast<Service*>(handle), *request);
        return 1;
    } catch (const CardError& e) {
        message = e.text;
    } catch (const std::exception& e) {
        message = e.what();
    }
    if (error != nullptr && capacity > 0) std::snprintf(error, capacity, "%s", message.c_str());
    return 0;
}

const char* svc_backup_folder(void* handle, int index) {
    if (handle == nullptr || index < 0 || index > 1) return nullptr;
    const std::string& f = static_cast<Service*>(handle)->backup[index];
    return f.empty() ? nullptr : f.c_str();
}

const CardService kService{1, svc_create, svc_destroy, svc_card, svc_request, svc_backup_folder};

}  // namespace

const CardService* file_card_service() { return &kService; }
