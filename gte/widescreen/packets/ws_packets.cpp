// Packet tags and the per-packet widescreen class: sprite tags recorded
// while the game builds its display list, content tags that remember the
// packet's words, the per-packet side and flag table, the backdrop tag table,
// and the class the GPU core asks for when it draws a packet.
#include <algorithm>
#include <cstring>

#include "core/cpu/cpu_state.h"
#include "core/mem/bus.h"
#include "core/mem/regions.h"
#include "gpu/ports/gpu.h"
#include "gpu/ports/packet_tags.h"
#include "gte/widescreen/widescreen.h"

namespace {

// Remembers what was said about packets in guest memory and turns it into a widescreen class when
// each one is drawn. Tagging calls resolve the address and write the sprite, flag or backdrop
// table with the current frame number; at draw time ws_packet_source supplies the address of the
// packet's first word and the queries look for entries at most two frames old. ws_packet_class
// joins these lookups with the switches, the debug filter and the phase that ws_note_draw_opcode
// tracks. All of this state sits in one struct that ws_reset_tags zeroes.
constexpr uint32_t kSlots = 4096;

// Side and flag share one entry per link word, so the later of ws_set_packet_side and
// ws_set_packet_flag wins. Without the used mark, a zeroed entry would pass for a live tag on
// address 0 during the first frames.
struct FlagEntry {
    uint32_t address, frame;
    int8_t side;
    uint8_t flag, used;
};

struct Tags {
    WsSpriteTag sprite[kSlots];
    // Kept apart from the tags because writers clear a whole WsSpriteTag before filling it, which
    // must not free the slot.
    uint8_t sprite_used[kSlots];
    FlagEntry flags[kSlots];
    WsPacketTagTable backdrop;
    uint32_t backdrop_tag_frame;
    // Stays set until ws_reset_tags; the frame above decides whether the last tag is recent.
    int32_t backdrop_tag_seen;
    // Switches.
    int32_t phase_backdrop, textured_edges, textured_edge_scale, hud_corners, nw_backdrop, flat_backdrop, hud_mode;
    uint32_t left_hud_lo, left_hud_hi;
    uint32_t hud_lo, hud_hi;  // HUD address range [lo, hi)
    int32_t nw_hud_anchor;
    // Phase: the frame and whether it drew a shaded polygon yet.
    uint32_t phase_frame;
    int32_t phase_shaded, phase_valid;
    // Source range bookkeeping per frame.
    uint32_t range_frame, range_lo, range_hi;
    // Debug filter.
    int32_t filter_mode;
    uint32_t filter_lo, filter_hi, filter_value;
    uint32_t filter_matches, filter_tagged, prev_matches, prev_tagged;
    WsTagStatsHud hud_stats;
    WsTagStatsBackdrop backdrop_stats;
};

Tags tags{};

// Ages 0, 1 and 2 are fresh. The insert functions reclaim entries from age 3 on, the exact
// complement, so change the two limits together.
bool fresh(uint32_t frame) { return ws_frame() - frame <= 2; }

uint32_t resolve(uint32_t address) { return bus_dma_address_resolve(address).offset; }

// The count is held to 0..16, the same ceiling ws_read_packet puts on tagged packets; without the
// lower bound a negative count would become huge as unsigned.
uint64_t current_hash()
{
    const int n = std::max(gpu_state.gp0_words_needed, 0);
    return ws_packet_hash(gpu_state.gp0_cmd_buf, uint32_t(std::min(n, 16)));
}

// Returns the slot for a resolved address, leaving the caller to write the tag. The first pass
// takes a matching or never-used slot; slots are freed only by a full reset, so a free one proves
// the address is not further along. Resolved 0x4004 starts at 4097 % 4096, slot 1, and addresses
// 16 KiB apart share a home.
WsSpriteTag* insert_sprite(uint32_t resolved)
{
    const uint32_t home = (resolved >> 2) % kSlots;
    const uint32_t now = ws_frame();
    for (uint32_t i = 0; i < 8; ++i) {
        const uint32_t s = (home + i) % kSlots;
        if (!tags.sprite_used[s] || tags.sprite[s].address == resolved) {
            tags.sprite_used[s] = 1;
            return &tags.sprite[s];
        }
    }
    // With all eight slots taken by other addresses, an expired one is reused, searching from the
    // far end; if all are live, the home slot is overwritten.
    for (uint32_t i = 8; i-- > 0;) {
        const uint32_t s = (home + i) % kSlots;
        if (now - tags.sprite[s].frame >= 3) return &tags.sprite[s];
    }
    return &tags.sprite[home];
}

// Works like insert_sprite over four slots, but does not mark the slot used: the caller's full
// assignment does that.
FlagEntry* insert_flag(uint32_t resolved)
{
    const uint32_t home = (resolved >> 2) % kSlots;
    const uint32_t now = ws_frame();
    for (uint32_t i = 0; i < 4; ++i) {
        FlagEntry& e = tags.flags[(home + i) % kSlots];
        if (!e.used || e.address == resolved) return &e;
    }
    for (uint32_t i = 4; i-- > 0;) {
        FlagEntry& e = tags.flags[(home + i) % kSlots];
        if (now - e.frame >= 3) return &e;
    }
    return &tags.flags[home];
}

// The mask keeps the three command bits and the texture bit: 0x2C and 0x3E give 0x24 and match,
// while 0x28 gives 0x20 and rectangle 0x64 stays 0x64.
bool textured_polygon(uint32_t opcode) { return (opcode & 0xE4) == 0x24; }

}  // namespace

// Fails, leaving the output untouched, when no address is known or when the words came through the
// GP0 port itself, which gives no packet address in memory. Masking the segment bits catches the
// port's mirrors too.
bool ws_packet_source(uint32_t* source)
{
    const uint32_t a = gpu_state.gp0_cmd_source_addr;
    if (a == 0xFFFFFFFFu || (a & 0x1FFFFFFFu) == 0x1F801810u) return false;
    *source = a;
    return true;
}

// ---- sprite and content tags ----

void ws_sprite_tag(CpuState* cpu)
{
    // The packet address is taken from guest register 4. No packet words are read, so with_content
    // stays 0 and ws_packet_is_tagged accepts the tag on address and age alone.
    if (ws_mode() == kWsOff || ws_sprite_anchor_addr() == 0 || !cpu) return;
    const uint32_t a = cpu->gpr[4];
    if ((a & 3) != 0 || (a & 0x1FFFFFFFu) >= bus_ram_size()) return;
    WsSpriteTag* e = insert_sprite(resolve(a));
    const int16_t anchor = int16_t(cpu->read16 ? cpu->read16(ws_sprite_anchor_addr()) : bus_read16(ws_sprite_anchor_addr()));
    *e = WsSpriteTag{};
    e->address = resolve(a);
    e->frame = ws_frame();
    e->anchor = anchor;
    ws_note_tag_frame();
}

// Copies out a whole GP0 command and its length, or fails before touching the outputs. The words
// array must hold 16 entries; either output may be null.
bool ws_read_packet(uint32_t address, uint32_t* words, uint32_t* count)
{
    if ((address & 3) != 0) return false;
    const uint32_t phys = address & 0x1FFFFFFFu;
    const bool in_ram = phys + 4 <= bus_ram_size();
    if (!in_ram && !bus_extra_range_valid(address, 4)) return false;
    const uint32_t w0 = bus_read32(address);
    // Refuses opcodes below 0x20, so the first word must start a drawing command or a later group.
    if (w0 <= 0x1FFFFFFFu) return false;
    const int n = gp0_command_word_count(int(w0 >> 24));
    if (n <= 0 || n > 16) return false;
    // The whole packet must fit in the region that holds its first word. A five-word flat quad
    // needs 20 bytes, so one starting 16 bytes before the end of RAM is refused.
    if (in_ram ? phys + 4u * uint32_t(n) > bus_ram_size() : !bus_extra_range_valid(address, 4u * uint32_t(n)))
        return false;
    if (words)
        for (int i = 0; i < n; ++i) words[i] = bus_read32(address + 4u * uint32_t(i));
    if (count) *count = uint32_t(n);
    return true;
}

// Files a content tag: besides the three values it keeps the packet's length and hash, so reused
// memory holding other words does not match. The returned pointer leads into the table, and a
// later tag may take over the slot; use it at once. Null means nothing was stored.
WsSpriteTag* ws_tag_packet_values(uint32_t address, int32_t a, int32_t b, int32_t c)
{
    uint32_t words[16], n = 0;
    if (ws_mode() == kWsOff || (address & 3) != 0 || !ws_read_packet(address + 4, words, &n)) return nullptr;
    const uint32_t r = resolve(address);
    WsSpriteTag* e = insert_sprite(r);
    *e = WsSpriteTag{};
    e->address = r;
    e->frame = ws_frame();
    e->v1 = a;
    e->v2 = b;
    e->v3 = c;
    e->with_content = 1;
    e->count = n;
    e->hash = ws_packet_hash(words, n);
    return e;
}

WsSpriteTag* ws_tag_packet_value(uint32_t address, int32_t v) { return ws_tag_packet_values(address, v, 0, 0); }

WsSpriteTag* ws_tag_packet_range(uint32_t address, int32_t lo, int32_t hi, int32_t v, int32_t extra)
{
    // Checked first so that an empty range leaves no tag behind.
    if (lo >= hi) return nullptr;
    WsSpriteTag* e = ws_tag_packet_values(address, v, 0, 0);
    if (e) {
        e->range_lo = lo;
        e->range_hi = hi;
        e->range_value = v;
        e->range_extra = extra;
    }
    return e;
}

WsSpriteTag* ws_tag_packet_sized(uint32_t address, int32_t v, int32_t c, int32_t d)
{
    // The third value must lie in 1..256 and the second between it and 4096: c = 64 with d = 32 is
    // stored, c = 16 with d = 32 is not.
    if (d < 1 || d > 256 || c < d || c > 4096) return nullptr;
    return ws_tag_packet_values(address, v, c, d);
}

void ws_set_packet_side(uint32_t address, int side)
{
    const uint32_t r = resolve(address);
    FlagEntry* e = insert_flag(r);
    *e = {r, ws_frame(), int8_t(side < 0 ? -1 : side > 0 ? 1 : 0), 0, 1};  // the flag is cleared
}

void ws_set_packet_flag(uint32_t address, uint32_t flag)
{
    const uint32_t r = resolve(address);
    // Only the low eight bits of the flag are kept, and 0 reads back the same as no entry.
    FlagEntry* e = insert_flag(r);
    *e = {r, ws_frame(), 0, uint8_t(flag), 1};  // the side is cleared
}

// A backdrop tag from the mod services: an opaque polygon or a textured
// rectangle, remembered with its words.
int ws_tag_backdrop(uint32_t address)
{
    // Counts every attempt, refused ones included.
    ++tags.backdrop_stats.calls;
    uint32_t words[16], n = 0;
    const bool ok = ws_mode() == kWsNativeWide && ws_aspect_wider() && (address & 3) == 0 &&
                    address < 0xFFFFFFFCu && ws_read_packet(address + 4, words, &n);
    const uint32_t op = ok ? words[0] >> 24 : 0;
    // Bit 25 is the semi-transparency bit, so polygon 0x28 is accepted and 0x2A refused;
    // rectangles pass only as 0x64 or 0x65. Testing ok first keeps words[0] from being read when
    // no packet was loaded.
    if (!ok || !((op >= 0x20 && op <= 0x3F && !(words[0] & (1u << 25))) || op == 0x64 || op == 0x65)) {
        ++tags.backdrop_stats.rejections;
        return 0;
    }
    const WsPacketTagRecord rec{n, 0, ws_packet_hash(words, n)};
    // Keyed by the first packet word, not the link word, because ws_packet_class looks up the
    // source address without stepping back.
    ws_tag_insert(&tags.backdrop, resolve(address + 4), 0, 1, &rec, ws_frame());
    tags.backdrop_tag_seen = 1;
    tags.backdrop_tag_frame = ws_frame();
    tags.backdrop_stats.last_tag_frame = ws_frame();
    return 1;
}

// A textured rectangle (GP0 0x64..0x67) a mod marks as placed by the game:
// a plain sprite tag on its link word, so the widescreen stages leave it as
// drawn for the two frames a tag lives.
int ws_tag_textured_rectangle(uint32_t address)
{
    uint32_t words[16], n = 0;
    // Succeeds only in native-wide mode, where ws_packet_is_tagged skips content tags; the tag
    // must therefore be a plain one to be found.
    if (!ws_mod_tag_packet(address, words, &n)) return 0;
    const uint32_t op = words[0] >> 24;
    if (op < 0x64 || op > 0x67) return 0;
    const uint32_t r = resolve(address);
    WsSpriteTag* e = insert_sprite(r);
    *e = WsSpriteTag{};
    e->address = r;
    e->frame = ws_frame();
    e->v1 = 1;
    return 1;
}

// ---- queries ----

bool ws_packet_is_tagged()
{
    uint32_t src;
    if (ws_mode() == kWsOff || !ws_packet_source(&src)) return false;
    // The source address is the first packet word, so the link word is four bytes before it.
    const uint32_t node = resolve(src - 4);
    const uint32_t home = (node >> 2) % kSlots;
    bool hashed = false;
    uint64_t hash = 0;
    for (uint32_t i = 0; i < 8; ++i) {
        const uint32_t s = (home + i) % kSlots;
        const WsSpriteTag& e = tags.sprite[s];
        // Skips rather than stops, since a live match can sit behind expired or foreign entries.
        if (!tags.sprite_used[s] || e.address != node || !fresh(e.frame)) continue;
        if (!e.with_content) return true;
        // Content tags count only in projection mode. The cheap length test comes first, and the
        // hash is computed at most once per query.
        if (ws_mode() == kWsProjection && e.count == uint32_t(gpu_state.gp0_words_needed)) {
            if (!hashed) {
                hash = current_hash();
                hashed = true;
            }
            if (e.hash == hash) return true;
        }
    }
    // Second search for plain tags made on the first packet word itself: with a link word at
    // 0x1000, the first search uses 0x1000 and this one 0x1004.
    const uint32_t own = resolve(src);
    const uint32_t home2 = (own >> 2) % kSlots;
    for (uint32_t i = 0; i < 8; ++i) {
        const uint32_t s = (home2 + i) % kSlots;
        const WsSpriteTag& e = tags.sprite[s];
        if (tags.sprite_used[s] && e.address == own && fresh(e.frame) && !e.with_content) return true;
    }
    return false;
}

uint32_t ws_packet_flagged()
{
    uint32_t src;
    if (!ws_packet_source(&src)) return 0;
    const uint32_t node = resolve(src - 4);
    const uint32_t home = (node >> 2) % kSlots;
    for (uint32_t i = 0; i < 4; ++i) {
        const FlagEntry& e = tags.flags[(home + i) % kSlots];
        if (e.used && e.address == node && fresh(e.frame)) return e.flag;
    }
    return 0;
}

// Gives -1, 0 or 1; 0 covers an unknown source, no fresh entry and a tag that asks for no side.
int ws_packet_side()
{
    uint32_t src;
    if (!ws_packet_source(&src)) return 0;
    const uint32_t node = resolve(src - 4);
    const uint32_t home = (node >> 2) % kSlots;
    for (uint32_t i = 0; i < 4; ++i) {
        const FlagEntry& e = tags.flags[(home + i) % kSlots];
        if (e.used && e.address == node && fresh(e.frame)) return e.side;
    }
    return 0;
}

void ws_set_hud_range(uint32_t start, uint32_t end)
{
    tags.hud_lo = start & 0x1FFFFFFFu;
    tags.hud_hi = end & 0x1FFFFFFFu;
}

// Start is inclusive and end exclusive, both without segment bits, so 0x80100000 and 0x00100000
// are the same place. An empty or reversed range, including the zeroed one after a reset, matches
// nothing.
bool ws_in_hud_range(uint32_t address)
{
    const uint32_t a = address & 0x1FFFFFFFu;
    return tags.hud_lo < tags.hud_hi && a >= tags.hud_lo && a < tags.hud_hi;
}

void ws_set_nw_hud_anchor(int on) { tags.nw_hud_anchor = on != 0; }
bool ws_nw_hud_anchor() { return tags.nw_hud_anchor != 0; }

bool ws_backdrop_tag_recent()
{
    // The seen mark is needed because a zeroed tag frame would look recent while the frame counter
    // is still near 0.
    return tags.backdrop_tag_seen && ws_frame() - tags.backdrop_tag_frame <= 2 && ws_native_wide_present_active();
}

int ws_hud_tagging_active()
{
    // A single accepted backdrop tag keeps this on until reset, however old the tag becomes.
    return ws_mode() == kWsNativeWide && ws_aspect_wider() &&
           (tags.phase_backdrop || tags.backdrop_tag_seen || tags.flat_backdrop);
}

void ws_note_draw_opcode(int opcode)
{
    const uint32_t f = ws_frame();
    // The first opcode of a new frame restarts the phase. phase_valid covers the zeroed state,
    // whose phase_frame could equal the real frame 0.
    if (!tags.phase_valid || tags.phase_frame != f) {
        tags.phase_valid = 1;
        tags.phase_frame = f;
        tags.phase_shaded = 0;
    }
    // These are the shaded polygon opcodes; the first one ends the part of the frame that
    // ws_packet_class treats as before 3D. If it is noted before its own class is asked for, it
    // already counts as 3D.
    if (opcode >= 0x30 && opcode <= 0x3F) {
        tags.phase_shaded = 1;
        ws_note_3d_phase_frame();
    }
}

// The first rule that applies decides: mode off, backdrop tag, debug filter, packet flag, textured
// edges, then phase or sprite tag. Reordering changes results, since an exact backdrop tag beats
// even the filter and the flag. Results are 0, 1 or 2, where 2 comes only from the textured-edges
// switch.
uint32_t ws_packet_class()
{
    if (ws_mode() == kWsOff) return 0;
    uint32_t src = 0;
    const bool known = ws_packet_source(&src);
    const uint32_t f = ws_frame();
    const int n = gpu_state.gp0_words_needed;
    if (ws_backdrop_tag_recent() && known && n >= 1 && n <= 12 && (src & 0x1FFFFFFFu) < 0x200000u &&
        (src & 3) == 0) {
        int side = 0, tag = 0;
        // Any result but 1 falls through to the later rules; -1 and -2 are also counted.
        const int r = ws_tag_lookup(&tags.backdrop, resolve(src), uint32_t(n), f, &side, &tag);
        if (r == 1) {
            // The table keeps the count; the words must also be the ones tagged.
            ++tags.backdrop_stats.hits;
            tags.backdrop_stats.last_hit_frame = f;
            return 1;
        }
        if (r == -1) ++tags.backdrop_stats.stale;
        if (r == -2) ++tags.backdrop_stats.guard_mismatch;
    }
    if (known) {
        const uint32_t m = src & 0x1FFFFFFFu;
        // The first known packet to get here in a frame restarts the range at its own address;
        // packets that matched a backdrop tag have already returned and are not included.
        if (tags.range_frame != f) {
            tags.range_frame = f;
            tags.range_lo = tags.range_hi = m;
        }
        tags.range_lo = std::min(tags.range_lo, m);
        tags.range_hi = std::max(tags.range_hi, m);
    }
    const uint32_t opcode = gpu_state.gp0_cmd_buf[0] >> 24;
    // Modes 1 to 8 replace the normal rules, so a match is class 1 and anything else 0. Other
    // non-zero modes give 0 for every packet that reaches this point.
    if (tags.filter_mode >= 1 && tags.filter_mode <= 8) {
        const uint32_t* w = gpu_state.gp0_cmd_buf;
        const bool textured = textured_polygon(opcode) || (opcode >= 0x64 && opcode <= 0x67);
        const bool tagged = ws_packet_is_tagged();
        bool match = false;
        switch (tags.filter_mode) {
        case 1:
            if (tags.filter_lo >= tags.filter_hi) return 0;
            // Unlike the HUD range, the upper bound is inclusive here.
            match = known && tags.filter_lo <= (src & 0x1FFFFFFFu) && (src & 0x1FFFFFFFu) <= tags.filter_hi;
            break;
        // In these textured commands the third word holds the CLUT in its upper half, above the
        // texture coordinates.
        case 2: match = textured && (w[2] >> 16) == tags.filter_value; break;
        case 3: match = textured && ((w[4] >> 16) & 0x1FF) == (tags.filter_value & 0x1FF); break;
        case 4: match = tagged; break;
        case 5: match = textured && !tagged; break;
        case 6: match = textured; break;
        case 7: match = true; break;
        default: match = !textured; break;
        }
        if (!match) return 0;
        ++tags.filter_matches;
        if (tagged) ++tags.filter_tagged;
        return 1;
    } else if (tags.filter_mode != 0) {
        return 0;
    }
    if (ws_packet_flagged()) return 0;
    if (tags.textured_edges && textured_polygon(opcode)) return 2;
    // The frame test keeps last frame's phase from counting; with no opcode noted yet this frame,
    // the packet is still before 3D.
    const bool before_3d = !(tags.phase_valid && tags.phase_frame == f && tags.phase_shaded);
    // With this switch on, position in the frame is enough; otherwise the packet must also carry a
    // tag.
    if (tags.phase_backdrop) return before_3d ? 1 : 0;
    return before_3d && ws_packet_is_tagged() ? 1 : 0;
}

// ---- switches and counters ----

void ws_set_phase_backdrop(int on) { tags.phase_backdrop = on != 0; }
void ws_set_textured_edges(int on, int32_t scale)
{
    tags.textured_edges = on != 0;
    tags.textured_edge_scale = scale;
}
int32_t ws_textured_edge_scale() { return tags.textured_edge_scale; }
void ws_set_hud_corners(int on) { tags.hud_corners = on != 0; }
void ws_set_left_hud_range(uint32_t lo, uint32_t hi)
{
    tags.left_hud_lo = lo & 0x1FFFFFFFu;
    tags.left_hud_hi = hi & 0x1FFFFFFFu;
}
void ws_set_nw_backdrop(int on) { tags.nw_backdrop = on != 0; }
// Stored in flat_backdrop, which also turns on ws_hud_tagging_active.
void ws_set_hud_tag_switch(int on) { tags.flat_backdrop = on != 0; }
int ws_hud_tag_switch() { return tags.flat_backdrop; }
// With set at 0 this only reads; otherwise it returns the value just stored.
int ws_hud_mode(int set, int value)
{
    if (set) tags.hud_mode = value;
    return tags.hud_mode;
}

void ws_set_debug_filter(int mode, uint32_t lo, uint32_t hi, uint32_t value)
{
    tags.filter_mode = mode;
    tags.filter_lo = lo & 0x1FFFFFFFu;
    tags.filter_hi = hi & 0x1FFFFFFFu;
    tags.filter_value = value & 0xFFFF;
}

// Run once per frame: it keeps the finished totals and restarts the count, so a second call would
// replace them with zeros.
void ws_frame_counters_roll()
{
    tags.prev_matches = tags.filter_matches;
    tags.prev_tagged = tags.filter_tagged;
    tags.filter_matches = tags.filter_tagged = 0;
}

void ws_tag_stats(WsTagStatsHud* hud, WsTagStatsBackdrop* backdrop)
{
    if (hud) *hud = tags.hud_stats;
    if (backdrop) *backdrop = tags.backdrop_stats;
}

void ws_tag_stats_clear(WsTagStatsHud* hud, WsTagStatsBackdrop* backdrop)
{
    // Copies before clearing so no counts are lost; either pointer may be null.
    ws_tag_stats(hud, backdrop);
    tags.hud_stats = WsTagStatsHud{};
    tags.backdrop_stats = WsTagStatsBackdrop{};
}

// Clears the switches, HUD ranges and debug filter along with the tags, so settings must be
// applied again afterwards. ws_wide_packet_buffer lies outside the struct and keeps its values.
void ws_reset_tags() { std::memset(&tags, 0, sizeof tags); }

WsWidePacketBuffer ws_wide_packet_buffer{0, 0};

void ws_set_packet_stream(uint32_t base, uint32_t bytes)
{
    base &= 0x1FFFFFFFu;
    ws_wide_packet_buffer.base = base;
    // A size of 0 marks a refused buffer, though its base is still stored. Base 0x80200010 becomes
    // 0x00200010, which is 16 past a 32-byte boundary and gives size 0; 0x80200020 keeps the full
    // byte count.
    ws_wide_packet_buffer.size = base % 32 == 0 && bytes >= 32 ? bytes : 0;
}
