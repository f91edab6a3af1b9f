// Per-game patch sites: the sorted address tables and record tables filled
// from game.toml at start-up, their look-ups, the value hooks translated code
// calls, and the rules the interpreter applies at each kind of site. Every
// rule reads the margin live and gives the console's own result while the
// margin is 0.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "core/cpu/cpu_state.h"
#include "core/cpu/interp_neighbours.h"
#include "gte/nclip.h"
#include "gte/widescreen/widescreen.h"

namespace {

constexpr uint32_t kAddrMask = 0x1FFFFFFFu;
// Capacity of the record tables. ws_sort_sites cuts a longer list with a message, while the
// setters that call refuse end the program instead.
constexpr int kCap = 256;

// The meaning of value depends on the table: the bit mask for masked_reject, the forced result for
// keep, and an unused 0 for the others.
struct Record {
    uint32_t address, word, value;
};

struct RecordTable {
    Record rec[kCap];
    int32_t count;
};

// seen decides which NCLIP memo look-up ws_nclip_branch uses for this site.
struct ExactRecord {
    uint32_t address, word;
    uint8_t seen;
};

// Shared by the setters, the look-ups and the rules. In the zeroed state each table is empty, so
// no site matches until a setter has run.
struct Sites {
    WsSiteTable screen_x, bias, bias_lower, range, slti, slti_lower, bltz, bgez, negsub, vxrange, depth, plane_nx,
        xclip_load, branch_keep, clip_edge_x_load, local_view_width, backdrop_x;
    int32_t clip_edge_width;
    RecordTable masked_reject, packed_x, keep, signed_x_bound, nclip_keep_zero;
    ExactRecord nclip_exact[kCap];
    int32_t nclip_exact_count;
    uint32_t nclip_rescues;
    int32_t auto_screen_x, auto_backdrop;
    uint16_t width_imms[8], height_imms[8];
    int32_t n_width_imms, n_height_imms;
};

Sites sites{};

// The binary search relies on the table being masked and in ascending order, as ws_sort_sites
// leaves it. Filling a table any other way would make sites go missing.
bool table_has(const WsSiteTable& t, uint32_t pc)
{
    const uint32_t a = pc & kAddrMask;
    const uint32_t* end = t.addr + t.count;
    const uint32_t* it = std::lower_bound(t.addr, end, a);
    return it != end && *it == a;
}

// A null address or word list, or a count of 0 or less, leaves the table empty. The given order is
// kept because find_record searches from the start and takes the first match.
void fill_records(RecordTable& t, const uint32_t* a, const uint32_t* words, const uint32_t* values, int n, int cap)
{
    t.count = 0;
    if (!a || !words || n <= 0) return;
    n = std::min(n, cap);
    for (int i = 0; i < n; ++i) t.rec[i] = {a[i] & kAddrMask, words[i], values ? values[i] : 0};
    t.count = n;
}

// The instruction word has to match as well as the address, so a record does nothing while other
// code is loaded at its address.
const Record* find_record(const RecordTable& t, uint32_t pc, uint32_t word)
{
    const uint32_t a = pc & kAddrMask;
    for (int i = 0; i < t.count; ++i)
        if (t.rec[i].address == a && t.rec[i].word == word) return &t.rec[i];
    return nullptr;
}

// Ends the process with status 1. text is used as a printf format and must contain exactly one
// conversion that takes an int.
[[noreturn]] void refuse(const char* text, int n)
{
    std::fprintf(stderr, text, n);
    std::fputc('\n', stderr);
    std::exit(1);
}

// Opcode 6 is BLEZ. rs must not be $zero, since such a branch would not depend on any computed
// value. 0x18400003 passes: opcode 6, rs 2, rt 0.
bool is_blez_zero(uint32_t w) { return (w >> 26) == 6 && ((w >> 16) & 31) == 0 && ((w >> 21) & 31) != 0; }

// BLTZ, BGEZ (REGIMM rt 0 or 1), BLEZ or BGTZ with rt = $zero.
bool is_sign_branch(uint32_t w)
{
    const uint32_t op = w >> 26, rt = (w >> 16) & 31;
    if (op == 1) return rt == 0 || rt == 1;
    return (op == 6 || op == 7) && rt == 0;
}

bool imm_in(const uint16_t* list, int n, uint32_t imm)
{
    for (int i = 0; i < n; ++i)
        if (list[i] == (imm & 0xFFFF)) return true;
    return false;
}

// The range covers opcodes 0x0A and 0x0B, which are SLTI and SLTIU with any registers and
// immediate.
bool is_slt_imm(uint32_t w) { return w >= 0x28000000u && w <= 0x2FFFFFFFu; }

bool slt_width(uint32_t w) { return is_slt_imm(w) && imm_in(sites.width_imms, sites.n_width_imms, w & 0xFFFF); }

int32_t margin() { return ws_x_margin(); }

}  // namespace

// Fills a table for table_has: addresses are masked, sorted and freed of duplicates. The return
// value is the number left, so 0x80010000 and 0x00010000 together count as one. A null or empty
// list clears the table.
int ws_sort_sites(WsSiteTable* table, const uint32_t* list, int count, const char* name)
{
    if (!table) return 0;
    table->count = 0;
    if (!list || count <= 0) return 0;
    if (count > kCap) {
        std::fprintf(stderr,
                     "[widescreen] %s: %d sites exceed the interpreter cap of %d; sites past the cap stay vanilla in "
                     "interpreted code\n",
                     name ? name : "sites", count, kCap);
        // The cut comes before the sort, so the first 256 entries of the list survive, not the 256
        // lowest addresses.
        count = kCap;
    }
    for (int i = 0; i < count; ++i) table->addr[i] = list[i] & kAddrMask;
    std::sort(table->addr, table->addr + count);
    table->count = int32_t(std::unique(table->addr, table->addr + count) - table->addr);
    return table->count;
}

void ws_set_screen_x_sites(const uint32_t* a, int n) { ws_sort_sites(&sites.screen_x, a, n, "screen_x_sites"); }
void ws_set_slti_lower_sites(const uint32_t* a, int n) { ws_sort_sites(&sites.slti_lower, a, n, "slti_lower_sites"); }
void ws_set_negsub_sites(const uint32_t* a, int n) { ws_sort_sites(&sites.negsub, a, n, "negsub_sites"); }
void ws_set_vxrange_sites(const uint32_t* a, int n) { ws_sort_sites(&sites.vxrange, a, n, "vxrange_sites"); }
void ws_set_depth_sites(const uint32_t* a, int n) { ws_sort_sites(&sites.depth, a, n, "depth_sites"); }
void ws_set_plane_nx_sites(const uint32_t* a, int n) { ws_sort_sites(&sites.plane_nx, a, n, "plane_nx_sites"); }
void ws_set_xclip_load_sites(const uint32_t* a, int n) { ws_sort_sites(&sites.xclip_load, a, n, "xclip_load_sites"); }
void ws_set_bias_lower_sites(const uint32_t* a, int n) { ws_sort_sites(&sites.bias_lower, a, n, "bias_lower_sites"); }

// Replaces all three tables at once; a list passed as null empties its table.
void ws_set_bias_slti_range_sites(const uint32_t* bias, int nb, const uint32_t* slti, int ns, const uint32_t* range,
                                  int nr)
{
    ws_sort_sites(&sites.bias, bias, nb, "bias_sites");
    ws_sort_sites(&sites.slti, slti, ns, "slti_sites");
    ws_sort_sites(&sites.range, range, nr, "range_sites");
}

void ws_set_branch_sites(const uint32_t* bltz, int nl, const uint32_t* bgez, int ng, const uint32_t* keep, int nk)
{
    ws_sort_sites(&sites.bltz, bltz, nl, "bltz_sites");
    ws_sort_sites(&sites.bgez, bgez, ng, "bgez_sites");
    ws_sort_sites(&sites.branch_keep, keep, nk, "branch_keep_sites");
}

void ws_set_clip_edge_x_load_sites(const uint32_t* a, int n, int32_t edge_width)
{
    ws_sort_sites(&sites.clip_edge_x_load, a, n, "clip_edge_x_load_sites");
    sites.clip_edge_width = edge_width;
}

void ws_set_masked_reject_sites(const uint32_t* a, const uint32_t* expected, const uint32_t* masks, int n)
{
    // A count out of range stops the program here, whereas the setters for packed x, keep and
    // signed x bounds quietly cut the list.
    if (n < 0 || n > kCap) refuse("kestrelix: invalid masked reject site count %d", n);
    fill_records(sites.masked_reject, a, expected, masks, n, kCap);
}

void ws_set_packed_x_sites(const uint32_t* a, const uint32_t* expected, int n)
{
    fill_records(sites.packed_x, a, expected, nullptr, n, kCap);
}

void ws_set_keep_sites(const uint32_t* a, const uint32_t* expected, const uint32_t* results, int n)
{
    fill_records(sites.keep, a, expected, results, n, kCap);
}

void ws_set_signed_x_bound_sites(const uint32_t* a, const uint32_t* expected, int n)
{
    // This table is limited to 64 records although its array has room for more.
    fill_records(sites.signed_x_bound, a, expected, nullptr, n, 64);
}

void ws_set_nclip_keep_zero_sites(const uint32_t* a, const uint32_t* words, int n)
{
    if (n < 0 || n > kCap || (n > 0 && (!a || !words))) refuse("kestrelix: invalid NCLIP keep-zero site count %d", n);
    // Each entry must be word-aligned and a BLEZ on a real register, because ws_nclip_branch
    // answers for these sites on that assumption. All entries are checked before the table is
    // changed.
    for (int i = 0; i < n; ++i)
        if ((a[i] & 3) != 0 || !is_blez_zero(words[i]))
            refuse("kestrelix: invalid NCLIP keep-zero site %d", i);
    sites.nclip_keep_zero.count = 0;
    for (int i = 0; i < n; ++i) sites.nclip_keep_zero.rec[i] = {a[i] & 0x1FFFFFFCu, words[i], 0};
    sites.nclip_keep_zero.count = n;
}

void ws_set_nclip_exact_sites(const uint32_t* a, const uint32_t* words, int n)
{
    if (n < 0 || n > kCap || (n > 0 && (!a || !words))) refuse("kestrelix: invalid NCLIP exact site count %d", n);
    // Only BLTZ, BGEZ, BLEZ and BGTZ are accepted. ws_nclip_branch tells them apart by opcode and
    // rt alone, so any other word would be read as one of these.
    for (int i = 0; i < n; ++i)
        if ((a[i] & 3) != 0 || !is_sign_branch(words[i])) refuse("kestrelix: invalid NCLIP exact site %d", i);
    for (int i = 0; i < n; ++i) sites.nclip_exact[i] = {a[i] & 0x1FFFFFFCu, words[i], 0};
    sites.nclip_exact_count = n;
    // The rescue counter restarts here, although it also counts rescues made at keep-zero sites.
    sites.nclip_rescues = 0;
}

// Has to run after ws_set_nclip_exact_sites, which resets the marks. Marking a site that is not in
// the table ends the program.
void ws_nclip_exact_mark_seen(uint32_t address, uint32_t word)
{
    const uint32_t a = address & 0x1FFFFFFCu;
    for (int i = 0; i < sites.nclip_exact_count; ++i)
        if (sites.nclip_exact[i].address == a && sites.nclip_exact[i].word == word) {
            sites.nclip_exact[i].seen = 1;
            return;
        }
    refuse("kestrelix: NCLIP exact site 0x%08X is not configured", int(address));
}

void ws_set_local_view_width_sites(const uint32_t* a, int n)
{
    // Cutting to 16 first means the capacity message in ws_sort_sites cannot appear for this list.
    ws_sort_sites(&sites.local_view_width, a, std::min(n, 16), "local_viewport_width_sites");
}

void ws_set_backdrop_x_sites(const uint32_t* a, int n)
{
    ws_sort_sites(&sites.backdrop_x, a, std::min(n, 16), "backdrop.x_sites");
}

void ws_set_auto_screen_x_imms(const uint32_t* widths, int nw, const uint32_t* heights, int nh)
{
    // A null list counts as empty and a count is held between 0 and 8. Values keep only their low
    // 16 bits, the size of the immediates they are compared with.
    sites.n_width_imms = widths ? std::clamp(nw, 0, 8) : 0;
    sites.n_height_imms = heights ? std::clamp(nh, 0, 8) : 0;
    for (int i = 0; i < sites.n_width_imms; ++i) sites.width_imms[i] = uint16_t(widths[i]);
    for (int i = 0; i < sites.n_height_imms; ++i) sites.height_imms[i] = uint16_t(heights[i]);
}

void ws_set_auto_screen_x(int on, int backdrop_on)
{
    sites.auto_screen_x = on != 0;
    sites.auto_backdrop = backdrop_on != 0;
}

bool ws_auto_backdrop() { return sites.auto_backdrop != 0; }

// Resets more than the address tables: the rescue counter, the clip edge width, the immediates and
// the automatic detection switches go too.
void ws_clear_sites() { sites = Sites{}; }

uint32_t ws_nclip_rescues() { return sites.nclip_rescues; }

// ---- look-ups the interpreter asks for ----

bool ws_is_screen_x_site(uint32_t pc) { return table_has(sites.screen_x, pc); }
bool ws_is_bias_site(uint32_t pc) { return table_has(sites.bias, pc); }
// The hook's name differs from its table: this one reads the bias_lower sites.
bool ws_is_range_value(uint32_t pc) { return table_has(sites.bias_lower, pc); }
bool ws_is_slti_site(uint32_t pc) { return table_has(sites.slti, pc); }
bool ws_is_slti_lower_site(uint32_t pc) { return table_has(sites.slti_lower, pc); }
bool ws_is_negsub_site(uint32_t pc) { return table_has(sites.negsub, pc); }
bool ws_is_vxrange_site(uint32_t pc) { return table_has(sites.vxrange, pc); }
bool ws_is_depth_site(uint32_t pc) { return table_has(sites.depth, pc); }
bool ws_is_range_site(uint32_t pc) { return table_has(sites.range, pc); }
bool ws_is_plane_nx_site(uint32_t pc) { return table_has(sites.plane_nx, pc); }
bool ws_is_xclip_load_site(uint32_t pc) { return table_has(sites.xclip_load, pc); }
bool ws_is_bltz_site(uint32_t pc) { return table_has(sites.bltz, pc); }
bool ws_is_bgez_site(uint32_t pc) { return table_has(sites.bgez, pc); }
bool ws_is_branch_keep_site(uint32_t pc) { return table_has(sites.branch_keep, pc); }
bool ws_is_clip_edge_x_load_site(uint32_t pc) { return table_has(sites.clip_edge_x_load, pc); }
// Answers for the backdrop_x sites; the count test skips the search when none are configured.
bool ws_is_sh_remap_site(uint32_t pc) { return sites.backdrop_x.count > 0 && table_has(sites.backdrop_x, pc); }
// Despite the general name, this searches only the local_view_width sites.
bool ws_address_list_contains(uint32_t pc) { return table_has(sites.local_view_width, pc); }
// Searches the signed_x_bound records, so the instruction word must match too.
bool ws_is_li_site(uint32_t pc, uint32_t word) { return find_record(sites.signed_x_bound, pc, word) != nullptr; }

// ---- value hooks ----

int32_t ws_edge_scale(int32_t v)
{
    const int64_t n = ws_x_margin_scaled();
    if (n <= 0) return v;
    // Widens v by the ratio of the wide screen to 320 pixels, where the margin counts on both
    // sides. With n = 53 the factor is 426 / 320, so 100 becomes 133.
    return int32_t((2 * n + 320) * v / 320);
}

namespace {

// a x num / den rounded half away from zero; a unchanged when den <= 0.
int32_t mul_div_round(int64_t a, int64_t num, int64_t den)
{
    if (den <= 0) return int32_t(a);
    const int64_t p = a * num;
    // Negative products are rounded on their absolute value, because integer division truncates
    // towards zero. -5 x 1 / 2 gives -3, matching 3 for the positive case.
    return int32_t(p >= 0 ? (p + den / 2) / den : -((-p + den / 2) / den));
}

}  // namespace

int32_t ws_depth_scale(int32_t v)
{
    int32_t num, den;
    ws_aspect(&num, &den);
    if (margin() <= 0 || den <= 0) return v;
    // The factor is the display aspect over 4:3. At 16:9 it is 48 / 36, so 300 becomes 400.
    return mul_div_round(v, 3 * int64_t(num), 4 * int64_t(den));
}

int32_t ws_plane_nx_scale(int32_t v)
{
    if (margin() <= 0) return v;
    WsLocalView lv;
    // An active local view uses its own pair of widths in place of the display aspect. Otherwise
    // the factor is the inverse of the one in ws_depth_scale: at 16:9, 300 becomes 225.
    if (ws_local_view_query(&lv)) return mul_div_round(v, lv.half_width, lv.wide_width);
    int32_t num, den;
    ws_aspect(&num, &den);
    return mul_div_round(v, 4 * int64_t(den), 3 * int64_t(num));
}

// The largest int32 value serves as a right limit that no signed x can exceed.
int32_t ws_xclip_value(int32_t v) { return margin() <= 0 ? v : 2147483647; }

int32_t ws_keep_result(int32_t vanilla, int32_t forced) { return margin() <= 0 ? vanilla : (forced != 0); }

// Moves an edge away from zero on either side: with a margin of 53, -160 becomes -213 and 160
// becomes 213. Zero has no side and stays.
int32_t ws_signed_edge(int32_t v)
{
    const int32_t m = margin();
    return v < 0 ? v - m : v > 0 ? v + m : 0;
}

int32_t ws_masked_reject_value(uint32_t value, uint32_t mask)
{
    // With a margin only the bits in mask still reject; without one any set bit does. Value 1 with
    // mask 0xC gives 0 in the first case and 1 in the second.
    return (value & (margin() > 0 ? mask : 0xFFFFFFFFu)) != 0;
}

// Returns whether the branch is taken after consulting the keep-zero sites and then the exact
// sites. An address and word found in the first table never reach the second.
bool ws_nclip_branch(uint32_t address, uint32_t word, uint32_t value, bool taken)
{
    if (margin() <= 0 || !ws_nclip_widening_active()) return taken;
    const uint32_t a = address & 0x1FFFFFFCu;
    for (int i = 0; i < sites.nclip_keep_zero.count; ++i) {
        const Record& r = sites.nclip_keep_zero.rec[i];
        if (r.address != a || r.word != word) continue;
        // Only a result of exactly 0 can be rescued, and only when nclip_zero_override agrees.
        // BLEZ would branch on 0, so returning false makes execution fall through.
        if (value != 0 || !nclip_zero_override(0, address)) return taken;
        ++sites.nclip_rescues;
        return false;
    }
    for (int i = 0; i < sites.nclip_exact_count; ++i) {
        const ExactRecord& r = sites.nclip_exact[i];
        if (r.address != a || r.word != word) continue;
        int32_t s = 0;
        // seen selects the previous memo instead of the current one. When the look-up finds no
        // sign for the value, the branch keeps its original direction.
        const bool known = r.seen ? nclip_prev_memo_edge_sign(int32_t(value), &s)
                                  : nclip_memo_edge_sign(int32_t(value), &s);
        if (!known) return taken;
        const uint32_t op = word >> 26, rt = (word >> 16) & 31;
        bool want;
        // Repeats the branch condition on the sign s: opcode 7 is BGTZ, 6 is BLEZ, and otherwise
        // rt separates BGEZ (1) from BLTZ (0).
        if (op == 7)
            want = s > 0;
        else if (op == 6)
            want = s <= 0;
        else
            want = rt == 1 ? s >= 0 : s < 0;
        // Only a changed direction counts as a rescue; agreement leaves the counter alone.
        if (want != taken) {
            ++sites.nclip_rescues;
            return want;
        }
        return taken;
    }
    return taken;
}

// ---- the interpreter's rule hooks ----

int32_t ws_native_wide_adjust(int32_t v) { return ws_local_view_width_adjust(v); }
int32_t ws_aspect_scale(int32_t v) { return ws_depth_scale(v); }
int32_t ws_aspect_scale_site(int32_t v) { return ws_plane_nx_scale(v); }
int32_t ws_lift_x_limit(int32_t v) { return ws_xclip_value(v); }
int32_t ws_scale_x_by_extra_width(int32_t v) { return ws_edge_scale(v); }
int32_t ws_push_out_x(int32_t v) { return ws_signed_edge(v); }
int32_t ws_remap_screen_x(int32_t v) { return ws_screen_x_correct(v); }
// Uses the activation margin, not the ws_x_margin value that the compares below read.
int32_t ws_bias_amount() { return ws_activation_margin(); }

// Moves the threshold from 0 to the left margin: with a margin of 53, v = -40 no longer counts as
// negative, while -54 does. ws_bgez_widened is the exact opposite, so the two branch kinds agree
// at each value.
bool ws_bltz_widened(int32_t v) { return v < -margin(); }
bool ws_bgez_widened(int32_t v) { return v >= -margin(); }
// The register holds x in its upper half.
bool ws_below_left_edge(int32_t v) { return int64_t(v) < -(int64_t(margin()) << 16); }
// The sum is formed in 64 bits, so a limit near the end of the int32 range cannot wrap and reverse
// the compare.
bool ws_slti_widen(int32_t v, int32_t imm) { return int64_t(v) < int64_t(imm) + margin(); }
bool ws_slti_lower(int32_t v, int32_t imm) { return int64_t(v) < int64_t(imm) - margin(); }

bool ws_screen_x_sltiu(uint32_t v, uint32_t imm)
{
    const int32_t m = margin();
    // One unsigned compare checks both edges, as a negative sum wraps to a huge value. With imm
    // 320 and a margin of 53, x from -53 to 372 passes: -53 gives 0, 372 gives 425 and 373 gives
    // 426, which fails.
    return uint32_t(int32_t(int16_t(v & 0xFFFF)) + m) < imm + 2u * uint32_t(m);
}

bool ws_screen_x_sltu(uint32_t a, uint32_t b)
{
    const int32_t m = margin();
    if (m <= 0) return a < b;
    const int32_t x = int16_t(a & 0xFFFF);
    // Only the left side is widened, by four margins; the right limit is b unchanged. With a
    // margin of 53 the lowest accepted x is -212.
    return x >= -4 * m && x < int32_t(b);
}

bool ws_vxrange_sltiu(uint32_t v, uint32_t imm)
{
    const int32_t m = margin();
    // Here the sum is cut to 16 bits, not the input, so it wraps at 65536. With a margin of 53,
    // 0xFFCB (-53) gives 0 and passes.
    return uint32_t(uint16_t((v + uint32_t(m)) & 0xFFFF)) < imm + 2u * uint32_t(m);
}

// Returns the full register value that LUI would load, with the signed edge moved outward before
// the shift. With a margin of 53, 160 becomes 213, giving 0x00D50000.
uint32_t ws_lui_push_out(uint32_t imm)
{
    const int32_t m = margin();
    const int32_t e = int16_t(imm & 0xFFFF);
    if (m <= 0) return uint32_t(e) << 16;
    if (e > 0) return uint32_t(e + m) << 16;
    if (e < 0) return uint32_t(e - m) << 16;
    return 0;
}

int32_t ws_clip_edge_param() { return sites.clip_edge_width > 0 ? sites.clip_edge_width : 320; }

int32_t ws_clip_edge_adjust(int32_t v, int32_t edge)
{
    const int32_t m = margin();
    if (m <= 0) return v;
    // Only the exact outer edges move: for edge 320 and a margin of 53, 0 becomes -53 and 320
    // becomes 373. Any other value belongs to a smaller clip area and stays.
    if (v == 0) return -m;
    if (v == edge) return edge + m;
    return v;
}

// The interpreter asks for its branch rules in two steps: BLTZ and BGEZ go
// through both (the masked-reject rule, then the NCLIP rule), BNE through
// the first only, BLEZ and BGTZ through the second only.
bool ws_branch_site_override(uint32_t pc, uint32_t word, uint32_t rs_value, bool taken)
{
    if (margin() <= 0) return taken;
    const Record* r = find_record(sites.masked_reject, pc, word);
    // At a configured site the masked bits replace the original condition completely: any bit left
    // after masking means taken, whichever way the branch had gone.
    return r ? (rs_value & r->value) != 0 : taken;
}

// This is the second step and goes to the NCLIP rule; the mask itself is applied in
// ws_branch_site_override.
bool ws_masked_reject(uint32_t pc, uint32_t word, uint32_t rs_value, bool taken)
{
    return ws_nclip_branch(pc, word, rs_value, taken);
}

bool ws_compare_override(uint32_t pc, uint32_t word, uint32_t computed, uint32_t* out)
{
    const Record* r = find_record(sites.keep, pc, word);
    // Returning false leaves *out unwritten, so the caller keeps the result it computed.
    if (!r || margin() <= 0) return false;
    *out = r->value != 0 ? 1 : 0;
    (void)computed;
    return true;
}

bool ws_sltu_site(uint32_t pc, uint32_t word, uint32_t a, uint32_t b, uint32_t* out)
{
    if (!find_record(sites.packed_x, pc, word)) return false;
    const int32_t m = margin();
    // The range test needs both operands packed as x in the upper half over a zero low half, with
    // a limit of at most 1024. Any other shape gets the plain unsigned compare, and true still
    // reports the site as handled.
    if (m <= 0 || b < 1 || b > 0x400FFFFu || (a & 0xFFFF) != 0 || (b & 0xFFFF) != 0) {
        *out = a < b;
        return true;
    }
    // The values are unpacked to signed x and width. For a = 0xFFD80000 (-40), b = 0x01400000
    // (320) and a margin of 53, 13 lies between 0 and 426, so the result is 1 where the plain
    // compare gives 0.
    const int64_t x = int32_t(a) >> 16, w = int32_t(b) >> 16;
    *out = (x + m >= 0) && (x + m < w + 2 * int64_t(m));
    return true;
}

bool ws_auto_detect_enabled() { return sites.auto_screen_x != 0; }
bool ws_clip_bound_detect_enabled() { return ws_backdrop_x_active(); }

bool ws_is_quad_packet_code(uint32_t imm) { return imm_in(sites.width_imms, sites.n_width_imms, imm); }

// Needs a compare with a width immediate and one with a height immediate somewhere in the block,
// in either order. An empty block or an empty immediate list gives false.
bool ws_scan_quad_words(const uint32_t* words, uint32_t count)
{
    if (!words) return false;
    bool width = false, height = false;
    for (uint32_t i = 0; i < count; ++i) {
        if (!is_slt_imm(words[i])) continue;
        width = width || imm_in(sites.width_imms, sites.n_width_imms, words[i] & 0xFFFF);
        height = height || imm_in(sites.height_imms, sites.n_height_imms, words[i] & 0xFFFF);
    }
    return width && height;
}

// Decides whether the branch at index belongs to a screen width test. Either the word after it
// compares with a width, or it tests a sum whose matching difference is compared with a width
// shortly after.
bool ws_scan_quad_branch(const uint32_t* words, uint32_t count, uint32_t index)
{
    if (!words || index >= count) return false;
    if (index + 1 < count && slt_width(words[index + 1])) return true;
    if (index == 0) return false;
    const uint32_t prev = words[index - 1];
    const uint32_t rs = (words[index] >> 21) & 31;
    // The previous word must be ADDU (function 0x21) writing the register the branch tests in rs.
    if ((prev >> 26) != 0 || (prev & 63) != 0x21 || ((prev >> 11) & 31) != rs) return false;
    const uint32_t pa = (prev >> 21) & 31, pb = (prev >> 16) & 31;
    for (uint32_t k = index + 1; k <= index + 4 && k < count; ++k) {
        const uint32_t w = words[k];
        if ((w >> 26) != 0 || (w & 63) != 0x23) continue;
        const uint32_t sa = (w >> 21) & 31, sb = (w >> 16) & 31;
        // SUBU (function 0x23) must use the same two registers as the ADDU, accepted in either
        // order. The width compare may follow one or two words later.
        if (!((sa == pa && sb == pb) || (sa == pb && sb == pa))) continue;
        if ((k + 1 < count && slt_width(words[k + 1])) || (k + 2 < count && slt_width(words[k + 2]))) return true;
    }
    return false;
}

// The interpreter's backdrop recogniser: it sets the flag just before the
// call so the ring does not log the adjustment twice.
bool ws_clip_bound_in_progress = false;
uint32_t ws_clip_bound_window_lo = 0, ws_clip_bound_window_hi = 0;

// ws_backdrop_x_adjust clears the in-progress flag on each call, so the flag has to be set again
// before the next one.
uint32_t ws_extend_clip_bound(uint32_t v, bool upper, int32_t magnitude)
{
    return uint32_t(ws_backdrop_x_adjust(int32_t(v), upper ? 1 : 0, magnitude));
}

void ws_clip_bound_diag(uint32_t pc, uint32_t cls, int32_t magnitude, uint32_t input, uint32_t result, int32_t n,
                        uint32_t x, uint32_t byte, uint32_t base, uint32_t s0)
{
    // Reuses the ring entry's fields: n is stored as ext, x as cam, byte as cnt and s0 as
    // display_list. The input and result keep only their low 16 bits there.
    ws_backdrop_ring_log(pc, int(cls), uint32_t(magnitude < 0 ? -magnitude : magnitude), int32_t(input),
                         int32_t(result), n, int32_t(x), int32_t(byte), base, s0);
}
