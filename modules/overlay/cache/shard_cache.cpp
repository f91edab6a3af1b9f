// The shard cache: finding shards under the cache root, the ABI preflight,
// loading a shard with dlopen after its manifest and exports check out, and
// registering one candidate per guest function it holds. Shards come only
// from the project's own cache folder; one that does not match is refused
// with its message and never called.
#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/shared/checksum.h"
#include "config/shared/file_kind.h"
#include "core/cpu/interp/interpreter.h"
#include "core/mem/bus.h"
#include "core/mem/track/code_track.h"
#include "modules/neighbours.h"
#include "modules/overlay/machine_hooks.h"
#include "modules/overlay/overlay_internal.h"
#include "overlay_codegen_hash.h"

// Finds compiled shards on disk, indexes what their manifests promise, and turns the chosen ones
// into callable candidates. The shared `native` object carries the state: scan_shard_cache fills
// the file index and the resident entries, lazy_load_for_pc picks from those by guest address, and
// load_shard appends to the candidate list. Loaded candidates are found again through two
// structures kept here, a hash table by entry address and a list per 4 KB page.
// overlay_native_config has to run first, because it sets the folder names, resets the lists and
// marks the layer started; rescans and publications do nothing before that.
NativeLayer native;

namespace {

char last_message[256] = "";

// One fully registered shard, remembered so that a second file with the same pair id and the same
// manifest can be recognised and dropped instead of registered twice.
struct PairBundle {
    uint64_t pair_id;
    std::vector<ManifestEntry> entries;
    int rank, provenance;
};
std::vector<PairBundle> bundles;

// True once canonical_root holds the resolved cache root. overlay_native_config clears it because
// the root may have changed, and path_in_cache resolves the root again on its next call.
bool canonical_done = false;
std::string canonical_root;

bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// "RRRRRRRR_NNNNNNNN[_XXXXXXXX].so"
bool shard_name(const char* n, uint32_t* region, uint32_t* word) {
    const size_t len = std::strlen(n);
    // The two accepted lengths follow from the pattern: 8 + 1 + 8 + 3 = 20 without the optional
    // part, and 9 more, 29, with it. Checking the length first keeps every index below inside the
    // string.
    if (len != 20 && len != 29) return false;
    for (int i = 0; i < 8; ++i)
        if (!is_hex(n[i]) || !is_hex(n[9 + i])) return false;
    if (n[8] != '_') return false;
    size_t at = 17;
    if (len == 29) {
        if (n[17] != '_') return false;
        for (int i = 0; i < 8; ++i)
            if (!is_hex(n[18 + i])) return false;
        at = 26;
    }
    if (std::strcmp(n + at, ".so") != 0) return false;
    if (region) *region = static_cast<uint32_t>(std::strtoul(std::string(n, 8).c_str(), nullptr, 16));
    if (word) *word = static_cast<uint32_t>(std::strtoul(std::string(n + 9, 8).c_str(), nullptr, 16));
    return true;
}

bool ieq(const std::string& a, const char* b) {
    if (a.size() != std::strlen(b)) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
    return true;
}

// The last folder name gives the guest segment. For example ".../seg-kseg1" gives 0xA0000000 and
// ".../seg-kuseg" gives 0. Any other name, including the plain codegen folder, gives 0x80000000.
uint32_t dir_segment(const std::string& dir_path) {
    const size_t slash = dir_path.find_last_of('/');
    const std::string name = slash == std::string::npos ? dir_path : dir_path.substr(slash + 1);
    if (name.size() == 9) {
        if (ieq(name, "seg-kuseg")) return 0x00000000u;
        std::string head = name.substr(0, 8);
        if (ieq(head, "seg-kseg")) return name[8] == '1' ? 0xA0000000u : 0x80000000u;
    }
    return 0x80000000u;
}

uint32_t path_segment(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return dir_segment(slash == std::string::npos ? std::string(".") : path.substr(0, slash));
}

std::string manifest_path(const std::string& so) {
    if (so.size() < 3 || so.compare(so.size() - 3, 3, ".so") != 0) return std::string();
    return so.substr(0, so.size() - 3) + ".ranges";
}

// The rank recorded in the index wins. A path that is not indexed, such as one just published, is
// judged by its folder names: "gcc" gives 2 at once, "tcc" gives 1 if no "gcc" follows, and
// anything else gives 0.
uint8_t path_rank(const std::string& path) {
    for (const ShardIndexEntry& e : native.index)
        if (e.path == path) return e.rank;
    bool tcc = false;
    size_t at = 0;
    while (at <= path.size()) {
        size_t end = path.find('/', at);
        if (end == std::string::npos) end = path.size();
        const std::string comp = path.substr(at, end - at);
        if (ieq(comp, "gcc")) return 2;
        if (ieq(comp, "tcc")) tcc = true;
        at = end + 1;
    }
    return tcc ? 1 : 0;
}

int index_of_path(const std::string& path) {
    for (size_t i = 0; i < native.index.size(); ++i)
        if (native.index[i].path == path) return static_cast<int>(i);
    return -1;
}

bool is_loaded(const std::string& path) {
    return std::find(native.loaded_paths.begin(), native.loaded_paths.end(), path) != native.loaded_paths.end();
}

// Range starts are compared without their segment bits, but the entry address is compared whole,
// so the same code listed for two segments does not count as equal.
bool entries_equal(const std::vector<ManifestEntry>& a, const ManifestEntry* b, int n) {
    if (static_cast<int>(a.size()) != n) return false;
    for (int i = 0; i < n; ++i) {
        const ManifestEntry &x = a[i], &y = b[i];
        if (x.address != y.address || x.crc != y.crc || x.valid != y.valid || x.count != y.count) return false;
        for (int r = 0; r < x.count; ++r)
            if ((x.starts[r] & 0x1FFFFFFFu) != (y.starts[r] & 0x1FFFFFFFu) || x.lengths[r] != y.lengths[r])
                return false;
    }
    return true;
}

// A matching pair id alone is not enough: provenance, rank and the whole manifest must agree too.
// Provenance -1 never matches, and load_shard_timed does not store such bundles either.
const PairBundle* pair_bundle_find(uint64_t pid, int prov, int rank, const ManifestEntry* m, int n) {
    if (prov == -1) return nullptr;
    for (const PairBundle& b : bundles)
        if (b.pair_id == pid && b.provenance == prov && b.rank == rank && entries_equal(b.entries, m, n)) return &b;
    return nullptr;
}

// ---- address table and the candidate page index --------------------------------
struct AddrSlot {
    uint32_t phys;
    // Index of the first candidate at this address, with the rest chained through their `next`
    // field; -1 means no candidate.
    int32_t first;
};
// Made at the first address added (most runs load no overlay code).
std::vector<AddrSlot> addr_table;
// A link in the list of one RAM page: the candidate index and the position of the next link, -1 at
// the end. Positions are used instead of pointers because the vector moves as it grows.
struct PageLink {
    int32_t cand, next;
};
std::vector<PageLink> page_links;
int32_t page_head[2048], page_tail[2048];
bool page_overflow = false;
uint32_t entry_bits[kRamSpace >> 7];

// Open-addressed lookup. With `create` it can return a slot whose `first` is still -1, and the
// caller must then store a candidate there. It returns null when the address is unknown, or when
// the probe has run through all the slots it can reach.
AddrSlot* addr_find(uint32_t phys, bool create) {
    if (addr_table.empty()) {
        if (!create) return nullptr;
        addr_table.assign(65536, AddrSlot{0, -1});
    }
    // The multiplier is odd and the probe step is 2, so the low bit of the address decides which
    // half of the table is searched. Address 0x10 starts at 16 * 31153 = 498448, which keeps
    // 0x9B10 after the mask.
    uint32_t slot = (phys * 31153u) & 0xFFFFu;
    for (uint32_t probes = 0; probes < 65536; probes += 2) {
        AddrSlot& s = addr_table[slot];
        if (s.phys == phys && s.first >= 0) return &s;
        // An empty slot needs both tests, since address 0 with a valid `first` is a real entry.
        if (s.phys == 0 && s.first < 0) {
            if (!create) return nullptr;
            s.phys = phys;
            return &s;
        }
        slot = (slot + 2) & 0xFFFFu;
    }
    return nullptr;
}

// Limits for the resident index. On reaching either one, the scan sets resident_full and stops
// indexing, so later shards cannot be picked by lazy loading.
constexpr size_t kResidentEntries = 65536;
constexpr size_t kResidentPageLinks = 524288;

// The shard heads are sized from native.index, so this must run after the index has its final size
// and order. It also wipes the entry bits of candidates already loaded, which scan_shard_cache
// sets again at its end.
void index_reset_resident() {
    native.resident.clear();
    native.resident_heads.assign(65536, -1);
    native.resident_shard_heads.assign(native.index.size(), -1);
    native.resident_page_heads.assign(kRamSpace >> 12, -1);
    native.resident_page_links.clear();
    native.resident_full = false;
    entry_bits_clear();
}

// Links resident entry `ri` into the list of every RAM page its ranges touch
// (once per page); false when the link pool is exhausted.
bool resident_page_link(int32_t ri) {
    const ManifestEntry& e = native.resident[ri].e;
    uint32_t linked[64];
    int n = 0;
    for (int k = 0; k < e.count; ++k) {
        const uint32_t s = e.starts[k] & 0x1FFFFFFFu;
        if (s >= kRamSpace || e.lengths[k] == 0) continue;
        // The sum is made in 64 bits so that a long range cannot wrap, and is cut at the end of
        // the RAM space. A range at 0x1FF0 of length 0x20 ends at byte 0x200F and so touches pages
        // 1 and 2.
        const uint32_t last = std::min<uint64_t>(uint64_t(s) + e.lengths[k] - 1, kRamSpace - 1) >> 12;
        for (uint32_t page = s >> 12; page <= last; ++page) {
            if (std::find(linked, linked + n, page) != linked + n) continue;
            if (native.resident_page_links.size() >= kResidentPageLinks) return false;
            native.resident_page_links.push_back({ri, native.resident_page_heads[page]});
            native.resident_page_heads[page] = int32_t(native.resident_page_links.size() - 1);
            if (n < 64) linked[n++] = page;
        }
    }
    return true;
}

// The segment bits are masked off, so 0x80010000 and 0xA0010000 land in the same chain. Callers
// must compare the address themselves, and may hash either the full or the physical form.
uint32_t resident_hash(uint32_t address) { return ((address & 0x1FFFFFFFu) * 31153u) & 0xFFFFu; }

void scan_directory(const std::string& dir, uint8_t rank) {
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    const uint32_t seg = dir_segment(dir);
    while (dirent* de = readdir(d)) {
        uint32_t region = 0, word = 0;
        if (!shard_name(de->d_name, &region, &word)) continue;
        const std::string path = dir + "/" + de->d_name;
        // 767 characters plus the terminating zero is what PublishedShard::path can hold.
        if (path.size() > 767) continue;
        struct stat st{};
        if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (index_of_path(path) >= 0) continue;
        if (static_cast<int>(native.index.size()) >= kMaxIndex) {
            overlay_log("*** CACHE INDEX FULL (%d): further DLLs near %s are being IGNORED — their regions will run "
                        "interpreted. Raise CACHE_IDX_CAP.",
                        kMaxIndex, path.c_str());
            break;
        }
        ShardIndexEntry e{};
        e.region = region;
        e.name_word = word;
        e.segment = seg;
        e.mtime = static_cast<int64_t>(st.st_mtime);
        e.rank = rank;
        // No list has a size of -1, so the first call of shard_loaded_cached is forced to look the
        // path up.
        e.loaded_check_size = -1;
        e.path = path;
        native.index.push_back(e);
    }
    closedir(d);
}

// Opens each indexed shard of one folder and drops those that do not load or report another ABI
// value. A folder that passes gets a marker file named after the ABI value, and later scans then
// skip the work. load_shard_timed checks the ABI again, so shards added after the marker was
// written are still tested.
void abi_preflight(const std::string& dir) {
    char marker[640];
    std::snprintf(marker, sizeof marker, "%s/.abi_%08x.ok", dir.c_str(), kShardAbi);
    if (access(marker, F_OK) == 0) return;
    int rejected = 0, kept = 0;
    for (size_t i = 0; i < native.index.size();) {
        ShardIndexEntry& e = native.index[i];
        const size_t slash = e.path.find_last_of('/');
        if (e.path.substr(0, slash) != dir) {
            ++i;
            continue;
        }
        char err[256];
        void* h = shard_dlopen(e.path.c_str(), err, sizeof err);
        bool ok = false;
        if (!h) {
            overlay_log("ABI preflight rejecting unloadable %s: %s", e.path.c_str(), err);
        } else {
            auto abi = reinterpret_cast<uint32_t (*)()>(shard_dlsym(h, "overlay_abi"));
            const uint32_t v = abi ? abi() : 0;
            ok = v == kShardAbi;
            if (!ok) overlay_log("ABI preflight rejecting %s: dll=0x%X runtime=0x%X", e.path.c_str(), v, kShardAbi);
            shard_dlclose(h);
        }
        if (ok) {
            ++kept;
            ++i;
        } else {
            ++rejected;
            // The last entry takes the place of the rejected one and `i` stays put, so the moved
            // entry is examined next. This changes the order of the index, so nothing may hold
            // index positions yet.
            native.index[i] = native.index.back();
            native.index.pop_back();
        }
    }
    // No marker is written after a rejection, so the folder is examined again on the next scan for
    // as long as the bad file stays there.
    if (rejected) {
        overlay_log("abi preflight: rejected %d stale DLL(s), kept %d in %s", rejected, kept, dir.c_str());
        return;
    }
    if (FILE* f = std::fopen(marker, "wb")) std::fclose(f);
}

// Expects a path ending in ".so", which every indexed path does. At most 255 bytes are read,
// leaving room for the zero that strstr needs.
bool resident_marker(const std::string& so) {
    const std::string p = so.substr(0, so.size() - 3) + ".resident";
    FILE* f = fopen_input_file(p.c_str());
    if (!f) return false;
    char buf[256] = {};
    const size_t n = std::fread(buf, 1, 255, f);
    std::fclose(f);
    buf[n] = 0;
    return std::strstr(buf, "kestrelix bios resident shard v1") != nullptr;
}

// Explains an empty index: looks beside the expected codegen folder for another "cg" folder that
// does hold shards, and reports the first one found. It only writes a message and loads nothing.
// The base path repeats the leading parts of shard_directory, so the two must change together.
void report_foreign_cg(const char* compiler) {
    const std::string base = native.cache_root + "/" + native.game_id + "/" + compiler + "/linux-x64";
    const std::string expected = shard_directory(compiler);
    const std::string expected_name = expected.substr(expected.find_last_of('/') + 1);
    DIR* d = opendir(base.c_str());
    if (!d) return;
    while (dirent* de = readdir(d)) {
        if (std::strncmp(de->d_name, "cg", 2) != 0 || expected_name == de->d_name) continue;
        const std::string sub = base + "/" + de->d_name;
        DIR* s = opendir(sub.c_str());
        if (!s) continue;
        bool found = false;
        while (dirent* f = readdir(s)) {
            struct stat st{};
            if (shard_name(f->d_name, nullptr, nullptr) && stat((sub + "/" + f->d_name).c_str(), &st) == 0 &&
                S_ISREG(st.st_mode))
                found = true;
        }
        closedir(s);
        if (found) {
            overlay_log("*** OVERLAY CACHE HASH MISMATCH: this build reads %s/%s but shards exist under %s/%s. The "
                        "autocompile is writing to a DIFFERENT codegen/config hash than this runtime reads -> ALL "
                        "overlays run INTERPRETED (slow). Fix overlay_autocompile_cmd's --recompiler/--runtime-include "
                        "to match THIS build's framework.",
                        compiler, expected_name.c_str(), compiler, de->d_name);
            break;
        }
    }
    closedir(d);
}

int free_slots() { return kMaxCandidates - static_cast<int>(native.cands.size()); }

}  // namespace

// Keeps only the newest message, cut to 255 characters; each call overwrites the one before.
void overlay_log(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(last_message, sizeof last_message, fmt, ap);
    va_end(ap);
}
const char* overlay_last_message() { return last_message; }

bool overlay_native_started() { return native.started; }
const char* overlay_cache_root() { return native.cache_root.c_str(); }
const char* overlay_game_id() { return native.game_id.c_str(); }
const char* overlay_arch_abi() { return "linux-x64"; }
uint32_t overlay_codegen_hash() { return KX_OVERLAY_CODEGEN_HASH; }

// The codegen generation, codegen hash and config hash are all part of the folder name, so shards
// built with other settings are not found by the scan at all. overlay_native_config cuts the root
// to 511 and the game id to 63 characters, which lets the result fit the buffer.
std::string shard_directory(const char* compiler) {
    char buf[1024];
    std::snprintf(buf, sizeof buf, "%s/%s/%s/%s/cg%d_%08x_gc%08x_f%u", native.cache_root.c_str(),
                  native.game_id.c_str(), compiler, "linux-x64", static_cast<int>(kCodegenGeneration),
                  overlay_codegen_hash(), native.config_hash, 0u);
    return buf;
}

// On failure the reason is copied to `error`, if one is given; on success `error` is left
// untouched, so callers may read it only after a null result.
void* shard_dlopen(const char* path, char* error, size_t error_size) {
    dlerror();
    // RTLD_NOW makes an unresolved symbol fail here rather than in the middle of a guest call.
    // RTLD_LOCAL keeps the shards apart, since they all export the same names such as overlay_abi.
    void* h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!h && error && error_size) {
        const char* e = dlerror();
        std::snprintf(error, error_size, "%s", e ? e : "unknown dlopen error");
    }
    return h;
}
void* shard_dlsym(void* handle, const char* name) { return handle ? dlsym(handle, name) : nullptr; }
void* shard_dlsym_func(void* handle, uint32_t guest_address) {
    char name[32];
    std::snprintf(name, sizeof name, "func_%08X", guest_address);
    return shard_dlsym(handle, name);
}
void shard_dlclose(void* handle) {
    if (handle) dlclose(handle);
}

// ---- candidate helpers ------------------------------------------------------------

void entry_bit_set(uint32_t phys) {
    // One bit stands for one 4-byte word, 32 words to an element. Address 0x1234 goes to element
    // 0x1234 >> 7 = 36, bit (0x1234 >> 2) & 31 = 13. Unaligned addresses and those outside the RAM
    // space set nothing.
    if (phys < kRamSpace && (phys & 3) == 0) entry_bits[phys >> 7] |= 1u << ((phys >> 2) & 31);
    // (The interpreter's fast run checks its branch targets for entry points.)
    ++interp_target_generation;
}
// (Its pages go back to the kernel and read as zero.)
void entry_bits_clear() { bus_zero_fill(entry_bits, sizeof entry_bits); }
bool overlay_has_entry_bit(uint32_t phys) {
    return phys < kRamSpace && (entry_bits[phys >> 7] & (1u << ((phys >> 2) & 31))) != 0;
}

void candidate_page_index_reset() {
    std::fill(std::begin(page_head), std::end(page_head), -1);
    std::fill(std::begin(page_tail), std::end(page_tail), -1);
    page_links.clear();
    page_overflow = false;
}

// Adds the candidate to the list of each page its ranges touch, at the tail, so the lists stay in
// registration order. The candidate must already be in native.cands.
void candidate_page_link(int ci) {
    const OverlayCandidate& c = native.cands[ci];
    uint32_t last_page = 0xFFFFFFFFu;
    for (int r = 0; r < c.nranges && !page_overflow; ++r) {
        const uint32_t first = c.starts[r] >> 12, last = (c.starts[r] + c.lengths[r] - 1) >> 12;
        for (uint32_t p = first; p <= last && p < 2048; ++p) {
            if (p == last_page) continue;
            bool linked = false;
            // last_page only catches a repeat of the page linked just before; this walk catches a
            // range that returns to an earlier page, so that a candidate appears once per page.
            for (int32_t l = page_head[p]; l >= 0; l = page_links[l].next)
                if (page_links[l].cand == ci) linked = true;
            if (linked) continue;
            // Once the pool is full the lists are incomplete and may no longer be relied on. The
            // flag makes find_covering_candidate_scan go through all candidates instead, until the
            // page index is reset.
            if (page_links.size() >= 262144) {
                page_overflow = true;
                break;
            }
            page_links.push_back({ci, -1});
            const int32_t at = static_cast<int32_t>(page_links.size() - 1);
            if (page_tail[p] >= 0)
                page_links[page_tail[p]].next = at;
            else
                page_head[p] = at;
            page_tail[p] = at;
            last_page = p;
        }
    }
}

// Returns the best candidate that `ok` accepts, or -1. While the page lists are in use, `phys`
// must lie below page 2048, because it indexes page_head directly.
int find_covering_candidate_scan(uint32_t seg, uint32_t phys, bool (*ok)(int, uint32_t, uint32_t)) {
    int best = -1;
    auto consider = [&](int ci) {
        if (!ok(ci, seg, phys)) return;
        // Higher rank wins, and among equals the one registered last. With candidates 3 (rank 2),
        // 5 (rank 1) and 7 (rank 2) all accepted, 7 is chosen, whatever order they are visited in.
        if (best < 0 || native.cands[ci].rank > native.cands[best].rank ||
            (native.cands[ci].rank == native.cands[best].rank && ci > best))
            best = ci;
    };
    if (page_overflow) {
        for (size_t i = 0; i < native.cands.size(); ++i) consider(static_cast<int>(i));
    } else {
        for (int32_t l = page_head[phys >> 12]; l >= 0; l = page_links[l].next) consider(page_links[l].cand);
    }
    return best;
}

int32_t addr_first_candidate(uint32_t phys) {
    const AddrSlot* s = addr_find(phys, false);
    return s ? s->first : -1;
}

uint64_t candidate_page_links_used() { return page_links.size(); }
bool candidate_page_overflow() { return page_overflow; }

uint32_t candidate_gen_sum(const OverlayCandidate& c) {
    uint32_t sum = 0;
    for (int r = 0; r < c.nranges; ++r) sum += bus_page_generation_sum(c.starts[r], c.lengths[r]);
    return sum;
}

// Computes one CRC over all ranges as if they were a single stream, so the order of the ranges
// matters. It returns false and leaves `out` alone when a range is empty, runs past RAM, or RAM is
// not there yet.
bool live_crc(const uint32_t* starts, const uint32_t* lengths, int n, uint32_t* out) {
    const uint8_t* ram = bus_ram_base();
    uint32_t crc = 0xFFFFFFFFu;
    for (int r = 0; r < n; ++r) {
        const uint32_t s = starts[r] & 0x1FFFFFFFu;
        if (lengths[r] == 0 || ram == nullptr || uint64_t(s) + lengths[r] > ram_size) return false;
        crc = crc32_update(crc, ram + s, lengths[r]);
    }
    *out = ~crc;
    return true;
}

// ---- start-up -----------------------------------------------------------------------

namespace {
// Only the first character counts: unset, empty, "0" and "01" are off, while "1" and even "no" are
// on.
bool env_switch(const char* name) {
    const char* v = std::getenv(name);
    return v && v[0] != '\0' && v[0] != '0';
}
}  // namespace

void shadow_set_filter(uint32_t address);
void overlay_irq_configure_budget(uint32_t budget);
void overlay_irq_configure_cdrom(bool no_cdrom, bool defer_cdrom);

// Resets the lookup structures, records where the shards live, then scans, preloads and applies
// the environment switches. The names must be stored before the scan, which builds its folder
// paths from them.
void overlay_native_config(const char* root, const char* game, uint32_t hash) {
    if (env_switch("PSX_RUNTIME_PERF_DIAG")) hot_table_enable(true);
    candidate_page_index_reset();
    lookup_caches_clear();
    native.cache_root = std::string(root ? root : "").substr(0, 511);
    native.game_id = std::string(game ? game : "").substr(0, 63);
    native.config_hash = hash;
    canonical_done = false;
    build_shard_services_table();
    scan_shard_cache();
    preload_resident_shards();
    if (const char* v = std::getenv("PSX_NATIVE_BLOCK")) {
        int added = 0;
        const char* p = v;
        while (*p) {
            char* end = nullptr;
            const unsigned long n = std::strtoul(p, &end, 0);
            if (end == p) {
                // A character that starts no number is stepped over, so any separator works:
                // "0x80010000,0x80020000" seeds two addresses. Without this step the loop would
                // never get past the comma.
                ++p;
                continue;
            }
            p = end;
            if (n != 0 && native_block_add(static_cast<uint32_t>(n) & 0x1FFFFFFFu) >= 0) ++added;
        }
        overlay_log("PSX_NATIVE_BLOCK seeded %d native-block entr%s from '%s'", added, added == 1 ? "y" : "ies", v);
    }
    if (env_switch("PSX_OVERLAY_NATIVE_OFF")) {
        native.native_exec = false;
        overlay_log("PSX_OVERLAY_NATIVE_OFF set: native overlay exec OFF from boot");
    }
    if (env_switch("PSX_OVERLAY_IRQ_SUPPRESS")) {
        overlay_set_irq_suppress(1, 0);
        overlay_log("PSX_OVERLAY_IRQ_SUPPRESS set: native overlay IRQ checks suppressed from boot");
    } else if (const char* r = std::getenv("PSX_OVERLAY_IRQ_RATELIMIT"); r && *r) {
        // A rate of 0 is raised to 1, which means a check on every call. This variable is read
        // only when full suppression is not set.
        const uint32_t n = std::max<uint32_t>(static_cast<uint32_t>(std::strtoul(r, nullptr, 0)), 1u);
        overlay_set_irq_suppress(1, n);
        overlay_log("PSX_OVERLAY_IRQ_RATELIMIT set: native overlay IRQ checks every %u call(s)", n);
    }
    if (const char* b = std::getenv("PSX_OVERLAY_IRQ_BUDGET"); b && *b) {
        const uint32_t n = static_cast<uint32_t>(std::strtoul(b, nullptr, 0));
        overlay_irq_configure_budget(n);
        overlay_log("PSX_OVERLAY_IRQ_BUDGET set: native overlay IRQ checks every %u guest cycle(s)", n);
    }
    const bool no_cd = env_switch("PSX_OVERLAY_IRQ_NO_CDROM"), defer_cd = env_switch("PSX_OVERLAY_IRQ_DEFER_CDROM");
    overlay_irq_configure_cdrom(no_cd, defer_cd);
    if (no_cd) overlay_log("PSX_OVERLAY_IRQ_NO_CDROM set: native overlay CDROM-only IRQ checks suppressed");
    if (defer_cd) overlay_log("PSX_OVERLAY_IRQ_DEFER_CDROM set: native overlay CDROM IRQ delivery deferred");
    if (env_switch("PSX_OVERLAY_IRQ_POST_PUMP")) {
        native.irq_post_pump = true;
        overlay_irq_configure_budget(0xFFFFFFFFu);  // forgets the last-check cycle, keeps the budget
        overlay_log("PSX_OVERLAY_IRQ_POST_PUMP set: native overlay dispatch-return IRQ pump enabled");
    }
    if (env_switch("PSX_OVERLAY_DIFF")) {
        overlay_set_diff_mode(1);
        overlay_log("PSX_OVERLAY_DIFF set: native/interp shadow diff ON from boot");
    }
    if (const char* a = std::getenv("PSX_OVERLAY_DIFF_ADDR"); a && *a) {
        const uint32_t addr = static_cast<uint32_t>(std::strtoul(a, nullptr, 0));
        shadow_set_filter(addr);
        overlay_log("PSX_OVERLAY_DIFF_ADDR set: shadow diff restricted to 0x%08X", addr);
    }
    // Set after the scan and the preload, so overlay_rescan and the publication functions stay
    // inactive while start-up is under way. The preload itself works because load_shard does not
    // test this flag.
    native.started = true;
    overlay_register_machine_hooks();
}

// Rebuilds the file index and the resident index from disk. Candidates already loaded are kept,
// and no shard is registered here; the preflight opens files only to read their ABI value and
// closes them again.
void scan_shard_cache() {
    static const struct {
        const char* name;
        uint8_t rank;
    } compilers[2] = {{"gcc", 2}, {"tcc", 1}};
    // The index is built afresh: files deleted since go, times are read
    // again, and a shard whose load failed once (while it was still being
    // published, say) gets another chance.
    native.index.clear();
    for (const auto& c : compilers) {
        const std::string dir = shard_directory(c.name);
        // The three folders stand for the three segments that dir_segment tells apart; the empty
        // suffix is the 0x80000000 one.
        for (const char* sub : {"", "/seg-kuseg", "/seg-kseg1"}) {
            const std::string d = dir + sub;
            scan_directory(d, c.rank);
            abi_preflight(d);
        }
    }
    // Must follow the last preflight, because entries are still removed and moved up to that point
    // and the resident entries refer to shards by position.
    index_reset_resident();
    for (ShardIndexEntry& e : native.index) {
        e.resident = resident_marker(e.path) ? 1 : 0;
        e.funcs = 0;
        e.indexed = 0;
        e.matched = 0;
    }
    for (size_t si = 0; si < native.index.size() && !native.resident_full; ++si) {
        ShardIndexEntry& e = native.index[si];
        const std::string mp = manifest_path(e.path);
        if (mp.empty()) continue;
        int n = 0;
        uint32_t seg = 0;
        ManifestEntry* m = read_ranges_manifest(mp.c_str(), &n, nullptr, nullptr, nullptr, &seg);
        if (!m) continue;
        // The manifest's own segment has to agree with the folder. A mismatched shard stays in the
        // index with funcs at 0, so neither preloading nor lazy loading takes it.
        if (seg != e.segment) {
            overlay_log("manifest %s names segment 0x%08X, its directory 0x%08X -- left to the interpreter",
                        mp.c_str(), seg, e.segment);
            std::free(m);
            continue;
        }
        e.matched = 1;
        // Counts all manifest functions, including those skipped below as invalid. If any is
        // skipped or the index fills up early, `indexed` normally stays lower, and the shard is
        // then neither preloaded nor treated as complete.
        e.funcs = n;
        for (int i = 0; i < n; ++i) {
            if (!manifest_entry_valid(m[i])) continue;
            if (native.resident.size() >= kResidentEntries) {
                native.resident_full = true;
                break;
            }
            ResidentIndexEntry r{};
            r.shard = static_cast<int32_t>(si);
            r.e = m[i];
            // 255 means not yet compared with RAM, which forces resident_entry_validate to compute
            // the CRC the first time.
            r.state = 255;
            const uint32_t h = resident_hash(m[i].address);
            // The new entry goes to the front of two chains, one by address hash and one by shard.
            // The old heads must be read before they are overwritten below.
            r.next_hash = native.resident_heads[h];
            r.next_shard = native.resident_shard_heads[si];
            native.resident.push_back(r);
            const int32_t ri = static_cast<int32_t>(native.resident.size() - 1);
            native.resident_heads[h] = ri;
            native.resident_shard_heads[si] = ri;
            ++e.indexed;
            entry_bit_set(m[i].address & 0x1FFFFFFFu);
            for (int k = 0; k < m[i].count; ++k) {
                const uint32_t s = m[i].starts[k] & 0x1FFFFFFFu;
                // The length is cut at the end of RAM. With 0x200000 bytes of RAM, a range at
                // 0x1FF000 of length 0x2000 marks only the last 0x1000.
                if (s < ram_size) bus_mark_pages_loaded(s, std::min(m[i].lengths[k], ram_size - s));
            }
            if (!resident_page_link(ri)) {
                native.resident_full = true;
                break;
            }
        }
        std::free(m);
    }
    // index_reset_resident cleared every entry bit, but the loaded candidates are still
    // registered, so their bits are put back.
    for (const OverlayCandidate& c : native.cands) entry_bit_set(c.phys);
    if (native.index.empty()) {
        report_foreign_cg("gcc");
        report_foreign_cg("tcc");
    }
    if (env_switch("PSX_OVERLAY_CACHE_INVENTORY")) {
        std::fprintf(stderr, "overlay cache scan: %d shared library file(s) indexed [arch=%s]\n",
                     static_cast<int>(native.index.size()), overlay_arch_abi());
        for (size_t i = 0; i < native.index.size(); ++i) {
            const ShardIndexEntry& e = native.index[i];
            std::fprintf(stderr, "  [%d] %s (region=0x%08X, functions=%d%s)\n", static_cast<int>(i),
                         e.path.substr(e.path.find_last_of('/') + 1).c_str(), e.region, e.funcs,
                         e.resident ? ", BIOS-resident" : "");
        }
    }
}

bool path_in_cache(const char* path, std::string* canonical);

namespace {
int load_shard_timed(const char* path_c, void* handle);
}  // namespace

namespace {
// Wall time of shard loads in µs (total, longest, last) and the manifest
// functions loaded shards offered that were not registered.
std::atomic<uint64_t> load_wall_total{0}, load_wall_max{0}, load_wall_last{0}, unregistered_funcs{0};
}  // namespace

void overlay_load_wall_note(uint64_t us) {
    load_wall_total.fetch_add(us, std::memory_order_relaxed);
    load_wall_last.store(us, std::memory_order_relaxed);
    // Raises the maximum without a lock. A failed exchange reloads `seen`, and the loop ends as
    // soon as another thread has stored a value at least as large.
    uint64_t seen = load_wall_max.load(std::memory_order_relaxed);
    while (us > seen && !load_wall_max.compare_exchange_weak(seen, us, std::memory_order_relaxed)) {
    }
}

// Any pointer may be null. The three values are read one after another, so a load ending in
// between can leave them slightly out of step.
void overlay_load_wall_stats(uint64_t* total, uint64_t* max, uint64_t* last) {
    if (total != nullptr) *total = load_wall_total.load(std::memory_order_relaxed);
    if (max != nullptr) *max = load_wall_max.load(std::memory_order_relaxed);
    if (last != nullptr) *last = load_wall_last.load(std::memory_order_relaxed);
}

uint64_t overlay_unregistered_count() { return unregistered_funcs.load(std::memory_order_relaxed); }

// Every load, taken or refused, leaves its time in the starvation ring and
// the load wall counters.
int load_shard(const char* path_c, void* handle) {
    const uint64_t start = dbg_host_now_us();
    const int registered = load_shard_timed(path_c, handle);
    // The result is the number of functions registered, 0 for a refused shard and -1 for a
    // duplicate. In the ring the -1 is stored as 0xFFFFFFFF.
    dbg_starv_record(kStarvShardLoad, start, uint32_t(registered));
    const uint64_t end = dbg_host_now_us();
    overlay_load_wall_note(end > start ? end - start : 0);
    return registered;
}

namespace {

// Takes over `handle` in every case. Each refusal closes it, a duplicate closes it too, and after
// a successful load it stays open because the candidates point into the library. With a null
// handle the file is opened here, once the manifest has passed.
int load_shard_timed(const char* path_c, void* handle) {
    const std::string path = path_c;
    auto refuse = [&](ManifestEntry* m) {
        shard_dlclose(handle);
        std::free(m);
        return 0;
    };
    // Code is only ever loaded from this project's own cache folder.
    if (!path_in_cache(path_c, nullptr)) {
        overlay_log("shard %s lies outside the overlay cache %s -- refused", path_c, native.cache_root.c_str());
        return refuse(nullptr);
    }
    if (static_cast<int>(native.loaded_paths.size()) >= kMaxShards) {
        overlay_log("*** LOADED-DLL TABLE FULL (%d): refusing %s -- its region stays interpreted. Raise "
                    "MAX_LOADED_DLLS.",
                    kMaxShards, path.c_str());
        return refuse(nullptr);
    }
    const uint8_t rank = path_rank(path);
    const int idx = index_of_path(path);
    const std::string mp = manifest_path(path);
    int n = 0, has_pair = 0, prov = 0;
    uint64_t pid = 0;
    uint32_t mseg = 0;
    ManifestEntry* m = mp.empty() ? nullptr : read_ranges_manifest(mp.c_str(), &n, &pid, &has_pair, &prov, &mseg);
    if (!m || n == 0) {
        overlay_log("no/empty manifest %s — DLL left to interpreter", mp.c_str());
        return refuse(m);
    }
    // The segment is tested again here because a published shard may never have gone through the
    // scan.
    const uint32_t dseg = path_segment(path);
    if (mseg != dseg) {
        overlay_log("manifest %s names segment 0x%08X, not its directory's 0x%08X -- DLL left to interpreter",
                    mp.c_str(), mseg, dseg);
        return refuse(m);
    }
    // Worked out early but acted on late: a duplicate skips the table-space checks, yet still has
    // to pass the ABI, pair and export checks below before it is accepted.
    const bool duplicate = has_pair && pair_bundle_find(pid, prov, rank, m, n) != nullptr;
    if (!duplicate && idx >= 0) {
        ShardIndexEntry& e = native.index[idx];
        if (e.suppressed) return refuse(m);
        // A shard goes in whole or not at all: 40 functions with 39 slots left are refused
        // together. The suppressed mark saves opening the file on later attempts and lasts until
        // the next scan rebuilds the index.
        if (free_slots() < n) {
            e.suppressed = 1;
            native.dropped += static_cast<uint64_t>(n);
            overlay_log("*** CANDIDATE TABLE SHORTFALL (%d): suppressing %s (%d manifest candidates, %d slots "
                        "remain); native coverage is falling back to the interpreter",
                        kMaxCandidates, path.c_str(), n, free_slots());
            return refuse(m);
        }
    }
    // The slot ties each candidate to its library's flush function. It is only claimed at the end,
    // when shard_count goes up, so a refused shard leaves it for the next one.
    const int slot = native.shard_count;
    if (!handle) {
        char err[512];
        handle = shard_dlopen(path.c_str(), err, sizeof err);
        if (!handle) {
            overlay_log("dlopen(%s) failed: %s", path.c_str(), err);
            return refuse(m);
        }
    }
    // This is the first exported function called, before any that depend on a shared layout. A
    // library without the export counts as version 0.
    auto abi = reinterpret_cast<uint32_t (*)()>(shard_dlsym(handle, "overlay_abi"));
    const uint32_t abi_v = abi ? abi() : 0;
    if (abi_v != kShardAbi) {
        overlay_log("ABI/flavor mismatch: dll=0x%X runtime=0x%X — rejecting without pathname deletion: %s", abi_v,
                    kShardAbi, path.c_str());
        return refuse(m);
    }
    auto pair_fn = reinterpret_cast<uint64_t (*)()>(shard_dlsym(handle, "overlay_pair_id"));
    // The export and the manifest must both have a pair id or both lack one, and the values must
    // agree. This catches a library and a manifest from different builds, as can happen while the
    // files are being replaced.
    if ((pair_fn != nullptr) != (has_pair != 0) || (pair_fn && pair_fn() != pid)) {
        overlay_log("DLL/manifest pair mismatch in %s -- rejecting without deleting (publication may be in progress)",
                    path.c_str());
        return refuse(m);
    }
    auto init = reinterpret_cast<void (*)(const uintptr_t*)>(shard_dlsym(handle, "overlay_init"));
    if (!init) {
        overlay_log("no overlay_init in %s", path.c_str());
        return refuse(m);
    }
    // Every export is looked up before anything is registered, so a bad shard is refused without
    // leaving some of its functions in the tables.
    for (int i = 0; i < n; ++i)
        if (!shard_dlsym_func(handle, m[i].address)) {
            overlay_log("manifest/export mismatch in %s: missing func_%08X -- rejecting whole DLL", path.c_str(),
                        m[i].address);
            return refuse(m);
        }
    auto flush = reinterpret_cast<FlushFn>(shard_dlsym(handle, "overlay_flush_cycles"));
    if (!flush) {
        overlay_log("no ABI-v11 cycle flush export in %s", path.c_str());
        return refuse(m);
    }
    int registered = 0;
    if (duplicate) {
        overlay_log("validated duplicate overlay pair in %s -- reusing canonical candidate bundle", path.c_str());
        ++native.duplicates;
        shard_dlclose(handle);
        // The -1 keeps shard_count unchanged, while the path is still added to the loaded list
        // below so that the file is not tried again.
        registered = -1;
    } else {
        if (slot >= kMaxShards) {
            overlay_log("overlay DLL owner table full for %s", path.c_str());
            return refuse(m);
        }
        // Covers paths outside the index, such as a freshly published shard, for which the earlier
        // space check was skipped.
        if (free_slots() < n) {
            native.dropped += static_cast<uint64_t>(n);
            unregistered_funcs.fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
            overlay_log("*** CANDIDATE TABLE SHORTFALL (%d): rejecting complete %s pair (%d manifest candidates); "
                        "native coverage is falling back to the interpreter",
                        kMaxCandidates, path.c_str(), n);
            return refuse(m);
        }
        // Hands the library its table of services, which has to happen before any of its functions
        // becomes reachable as a candidate.
        init(build_shard_services_table());
        native.flush[slot] = flush;
        uint64_t dropped = 0;
        for (int i = 0; i < n; ++i) {
            const ManifestEntry& e = m[i];
            if (e.address == 0 || e.count == 0) continue;
            auto fn = reinterpret_cast<NativeFn>(shard_dlsym_func(handle, e.address));
            if (!fn) continue;
            if (static_cast<int>(native.cands.size()) >= kMaxCandidates) {
                ++dropped;
                continue;
            }
            if (!manifest_entry_valid(e)) continue;
            OverlayCandidate c{};
            c.phys = e.address & 0x1FFFFFFFu;
            c.segment = e.address & 0xE0000000u;
            c.fn = fn;
            c.slot = slot;
            c.rank = rank;
            c.nranges = std::min(e.count, 16);
            for (int r = 0; r < c.nranges; ++r) {
                c.starts[r] = e.starts[r] & 0x1FFFFFFFu;
                c.lengths[r] = e.lengths[r];
                if (c.starts[r] < ram_size)
                    bus_mark_pages_loaded(c.starts[r], std::min(c.lengths[r], ram_size - c.starts[r]));
            }
            c.crc = e.crc;
            // Records the page state this check belongs to, so that a later write to the pages
            // shows up as a different sum.
            c.validated_gen = candidate_gen_sum(c);
            uint32_t live = 0;
            const bool ok = live_crc(c.starts, c.lengths, c.nranges, &live) && live == c.crc &&
                            overlay_check_branches(c.starts, c.lengths, c.nranges);
            // 0 means the RAM holds exactly this code now, 1 that it does not. A candidate in
            // state 1 is registered all the same, but is not counted as active.
            c.state = ok ? 0 : 1;
            c.next = -1;
            // The candidate has to be in the vector before the chain is walked: `link` below
            // points into native.cands, and a push afterwards could move the elements under it.
            native.cands.push_back(c);
            const int ci = static_cast<int>(native.cands.size() - 1);
            // Chains run from high rank to low, with a new candidate ahead of older ones of equal
            // rank. Into a chain of ranks 2, 1 a new rank 1 goes between the two, and a new rank 2
            // goes to the front.
            if (AddrSlot* s = addr_find(c.phys, true)) {
                if (s->first < 0) {
                    s->first = ci;
                } else {
                    int32_t* link = &s->first;
                    while (*link >= 0 && native.cands[*link].rank > c.rank) link = &native.cands[*link].next;
                    native.cands[ci].next = *link;
                    *link = ci;
                }
            }
            entry_bit_set(c.phys);
            candidate_page_link(ci);
            // The generation skips 0 when it wraps, going from 0xFFFFFFFF to 1.
            native.cand_generation = native.cand_generation == 0xFFFFFFFFu ? 1 : native.cand_generation + 1;
            if (ok) ++native.active;
            ++registered;
        }
        native.dropped += dropped;
        if (registered < n)
            unregistered_funcs.fetch_add(static_cast<uint64_t>(n - registered), std::memory_order_relaxed);
        // Only a completely registered shard may stand in for later duplicates; otherwise a
        // duplicate would be dropped although some of its functions were never registered.
        if (has_pair && registered == n && prov != -1 && bundles.size() < 4096)
            bundles.push_back({pid, std::vector<ManifestEntry>(m, m + n), rank, prov});
        if (dropped == 0)
            overlay_log("loaded %s -> %d manifest candidates", path.c_str(), registered);
        else
            overlay_log("*** CANDIDATE TABLE FULL (%d): loaded %s -> %d registered, %llu dropped; native coverage is "
                        "falling back to the interpreter. Raise CAND_CAP.",
                        kMaxCandidates, path.c_str(), registered, static_cast<unsigned long long>(dropped));
        // With no candidate pointing into the library it can be closed. The flush pointer is
        // cleared first, so that the unclaimed slot does not keep an address inside it.
        if (registered == 0) {
            native.flush[slot] = nullptr;
            return refuse(m);
        }
    }
    std::free(m);
    overlay_bump_load_epoch();
    native.loaded_paths.push_back(path);
    if (registered > 0) ++native.shard_count;
    return registered;
}

}  // namespace

// Loads shards with a resident marker ahead of any request for their addresses. Their code need
// not be in RAM yet, since load_shard registers functions that do not match in state 1.
void preload_resident_shards() {
    int shards = 0, cands = 0;
    for (size_t i = 0; i < native.index.size(); ++i) {
        const ShardIndexEntry& e = native.index[i];
        // Unequal counts mean that part of the manifest was left out of the index. The test for
        // loaded paths lets a rescan call this again without loading anything twice.
        if (!e.resident || e.funcs <= 0 || e.funcs != e.indexed || e.suppressed || is_loaded(e.path)) continue;
        const int r = load_shard(e.path.c_str(), nullptr);
        if (r > 0) {
            ++shards;
            cands += r;
        }
    }
    if (shards) overlay_log("preloaded %d exact-guarded BIOS resident shard(s), %d candidates", shards, cands);
}

bool netplay_resimulating();

void overlay_rescan() {
    // Rescanning is refused before start-up has finished, while loading is frozen, and during
    // netplay resimulation.
    if (!native.started || native.load_freeze || netplay_resimulating()) return;
    const uint64_t start = dbg_host_now_us();
    scan_shard_cache();
    preload_resident_shards();
    native.recovered_regions.clear();
    overlay_bump_load_epoch();
    dbg_starv_record(kStarvRescan, start, uint32_t(native.index.size()));
}

// ---- lazy loading ------------------------------------------------------------------

int resident_entry_validate(ResidentIndexEntry& r) {
    // The entry must pass this test before its count is used below, where up to 16 starts are
    // stored in a fixed array.
    if (!manifest_entry_valid(r.e)) {
        r.state = 1;
        return 0;
    }
    uint32_t starts[16], sum = 0;
    for (int k = 0; k < r.e.count; ++k) {
        starts[k] = r.e.starts[k] & 0x1FFFFFFFu;
        sum += bus_page_generation_sum(starts[k], r.e.lengths[k]);
    }
    // The cached answer holds as long as the page sum is unchanged, so repeated lookups cost no
    // CRC. State 255 never takes this way out.
    if (r.state != 255 && sum == r.validated_gen) return r.state == 0;
    r.validated_gen = sum;
    uint32_t live = 0;
    const bool ok = live_crc(starts, r.e.lengths, r.e.count, &live);
    // Records the CRC of what is in RAM, whether or not it matches the manifest.
    if (ok) native.last_crc = live;
    r.state = (ok && live == r.e.crc && overlay_check_branches(starts, r.e.lengths, r.e.count)) ? 0 : 1;
    return r.state == 0;
}

// Tells whether an indexed manifest names exactly this address, segment included. It does not
// check that RAM holds the function's code or that the shard could be loaded.
bool resident_exact_entry(uint32_t pc) {
    if (native.resident_heads.empty()) return false;
    for (int32_t i = native.resident_heads[resident_hash(pc)]; i >= 0; i = native.resident[i].next_hash)
        if (native.resident[i].e.address == pc) return true;
    return false;
}

namespace {

// The loaded list only grows here, so an unchanged size means an unchanged answer. This avoids a
// string search for each resident entry looked at.
bool shard_loaded_cached(ShardIndexEntry& e) {
    const int32_t size = static_cast<int32_t>(native.loaded_paths.size());
    if (e.loaded_check_size != size) {
        e.loaded_check_size = size;
        e.loaded_answer = is_loaded(e.path) ? 1 : 0;
    }
    return e.loaded_answer != 0;
}

// Runs the cheap tests first and leaves the CRC check for entries that cover the address. The
// segment has to match exactly, so a function listed for 0xA0000000 does not serve the same
// physical address at 0x80000000.
bool entry_usable(ResidentIndexEntry& r, uint32_t seg, uint32_t phys) {
    ShardIndexEntry& s = native.index[r.shard];
    if (s.lazy_failed || s.suppressed || shard_loaded_cached(s)) return false;
    if ((r.e.address & 0xE0000000u) != seg) return false;
    bool covers = (r.e.address & 0x1FFFFFFFu) == phys;
    for (int k = 0; k < r.e.count && !covers; ++k) {
        const uint32_t st = r.e.starts[k] & 0x1FFFFFFFu;
        covers = phys >= st && phys < st + r.e.lengths[k];
    }
    return covers && resident_entry_validate(r);
}

bool better(int a, int b) {  // index entries: rank, then newer, then greater path
    if (b < 0) return true;
    const ShardIndexEntry &x = native.index[a], &y = native.index[b];
    if (x.rank != y.rank) return x.rank > y.rank;
    if (x.mtime != y.mtime) return x.mtime > y.mtime;
    // Paths are unique in the index, so this last test settles every tie and the choice does not
    // depend on the order in which entries are visited.
    return x.path > y.path;
}

// A shard built from the recovered region: its name carries the region's
// base.
bool in_region(int shard, uint32_t region) { return (native.index[shard].region & 0x1FFFFFFFu) == region; }

// Every function of the shard is indexed and matches the code now in RAM:
// loading it brings the whole overlay at once.
bool shard_complete(int shard) {
    const ShardIndexEntry& s = native.index[shard];
    // A shard with functions left out of the index cannot be called complete, because those
    // functions were never compared with RAM.
    if (s.funcs <= 0 || s.funcs != s.indexed) return false;
    for (int32_t i = native.resident_shard_heads[shard]; i >= 0; i = native.resident[i].next_shard)
        if (!resident_entry_validate(native.resident[i])) return false;
    return true;
}

// Walks down from the PC's page while the page below is marked as code, and returns the base of
// that run. For 0x12345 with pages 0x11 and 0x10 marked the result is 0x10000; with only 0x11
// marked it is 0x11000. The PC's own page is not tested.
uint32_t recover_region(uint32_t phys) {
    uint32_t page = phys >> 12;
    // The walk stops at fixed borders: page 0 for addresses below 0x10000, page 16 for the rest of
    // RAM, and the first page past RAM for anything higher.
    const uint32_t floor_page = phys < 0x10000u ? 0 : (phys < ram_size ? 16 : (ram_size >> 12));
    while (page > floor_page) {
        const uint32_t below = page - 1;
        if (!(bus_code_page_bitmap_word(below >> 5) & (1u << (below & 31)))) break;
        page = below;
    }
    return page << 12;
}

// The best shard for the PC, and the best complete one, among resident
// entries of the recovered region.
struct LazyChoice {
    // Positions in native.index, with -1 for none found: `best` is any usable shard, `bundle` one
    // whose functions all match RAM.
    int best = -1, bundle = -1;
    void consider(ResidentIndexEntry& r, uint32_t seg, uint32_t phys) {
        if (!entry_usable(r, seg, phys)) return;
        if (better(r.shard, best)) best = r.shard;
        if (shard_complete(r.shard) && better(r.shard, bundle)) bundle = r.shard;
    }
};

}  // namespace

// Called with a segment and a physical address; returns 1 when a shard was loaded and 0 when
// nothing suitable exists. Only shards whose region equals the recovered base are considered,
// first those with a function starting at the address.
int lazy_load_for_pc(uint32_t seg, uint32_t phys) {
    if (native.load_freeze || netplay_resimulating() || native.index.empty()) return 0;
    const uint32_t region = recover_region(phys);
    if (std::find(native.recovered_regions.begin(), native.recovered_regions.end(), region) ==
            native.recovered_regions.end() &&
        native.recovered_regions.size() < 256)
        native.recovered_regions.push_back(region);
    // Each failed attempt marks its shard, which entry_usable then passes over, so every round
    // picks a different one. The index size is therefore enough as a bound.
    for (size_t attempt = 0; attempt < native.index.size(); ++attempt) {
        LazyChoice c;
        for (int32_t i = native.resident_heads[resident_hash(phys)]; i >= 0; i = native.resident[i].next_hash) {
            ResidentIndexEntry& r = native.resident[i];
            if ((r.e.address & 0x1FFFFFFFu) == phys && in_region(r.shard, region)) c.consider(r, seg, phys);
        }
        // No function starts here: a function of the region whose ranges
        // cover the PC, from the page's list.
        if (c.best < 0 && c.bundle < 0 && phys < kRamSpace) {
            for (int32_t l = native.resident_page_heads[phys >> 12]; l >= 0; l = native.resident_page_links[l].next) {
                ResidentIndexEntry& r = native.resident[native.resident_page_links[l].entry];
                if ((r.e.address & 0x1FFFFFFFu) != phys && in_region(r.shard, region)) c.consider(r, seg, phys);
            }
        }
        int pick = c.bundle >= 0 ? c.bundle : c.best;
        // A complete shard is preferred, except over a higher rank: a complete rank 1 shard loses
        // to an incomplete rank 2 shard.
        if (c.bundle >= 0 && c.best >= 0 && native.index[c.best].rank > native.index[c.bundle].rank) pick = c.best;
        if (pick < 0) return 0;
        ShardIndexEntry& s = native.index[pick];
        if (s.funcs <= 0) {
            s.lazy_failed = 1;
            continue;
        }
        native.file_found = 1;
        const uint64_t start = dbg_host_now_us();
        // Only a positive count ends the search. A duplicate returns -1 and registers nothing new,
        // so it is marked like a failure and the next shard is tried.
        if (load_shard(s.path.c_str(), nullptr) > 0) {
            dbg_starv_record(kStarvLazyLoad, start, phys);
            return 1;
        }
        s.lazy_failed = 1;
    }
    return 0;
}

// ---- shard publication (a shard written while the game runs) ------------------------

struct PublishedShard {
    // Open library handle, owned by this record until it is adopted or discarded.
    void* handle;
    char path[768];
};

// Both paths are resolved with realpath, so links and ".." cannot lead out of the folder
// unnoticed. The file must exist and its name must have the shard form. A root that fails to
// resolve is not remembered, so the next call tries again.
bool path_in_cache(const char* path, std::string* canonical) {
    if (!canonical_done) {
        char buf[PATH_MAX];
        if (!realpath(native.cache_root.c_str(), buf)) {
            overlay_log("publication rejected: cache root %s does not canonicalize", native.cache_root.c_str());
            return false;
        }
        canonical_root = buf;
        while (canonical_root.size() > 1 && canonical_root.back() == '/') canonical_root.pop_back();
        canonical_done = true;
    }
    char buf[PATH_MAX];
    if (!realpath(path, buf)) return false;
    const std::string p = buf;
    // The size test keeps the index into `p` in bounds. Requiring a slash after the root stops a
    // neighbour with the same beginning: for root "/c/cache", the path "/c/cache-old/x.so" has '-'
    // at that place and is refused.
    if (p.size() <= canonical_root.size() || p.compare(0, canonical_root.size(), canonical_root) != 0 ||
        p[canonical_root.size()] != '/')
        return false;
    const size_t slash = p.find_last_of("/\\");
    if (!shard_name(p.c_str() + slash + 1, nullptr, nullptr)) return false;
    if (canonical) *canonical = p;
    return true;
}

bool shard_publication_path_ok(const char* path, std::string* canonical) {
    return native.started && path_in_cache(path, canonical);
}

// Opens the library without registering anything. The caller owns the returned record and must
// pass it to exactly one of shard_adopt_published and shard_discard_published; null means the path
// was refused or the library did not load.
PublishedShard* shard_open_published(const char* path) {
    std::string canon;
    if (!shard_publication_path_ok(path, &canon)) return nullptr;
    char err[256];
    void* h = shard_dlopen(canon.c_str(), err, sizeof err);
    if (!h) return nullptr;
    auto* rec = new PublishedShard{h, {}};
    std::snprintf(rec->path, sizeof rec->path, "%s", canon.c_str());
    return rec;
}

// Consumes the record whatever the outcome, so the caller must not use it again. The result is
// that of load_shard: a count, 0 for refused or -1 for a duplicate.
int shard_adopt_published(PublishedShard* rec) {
    if (!rec) return 0;
    int r = 0;
    // These conditions are tested again because they may have changed since the file was opened.
    // If one fails the handle is closed here; otherwise load_shard takes it over and closes it on
    // refusal, so closing it here as well would release it twice.
    if (native.load_freeze || netplay_resimulating() || !shard_publication_path_ok(rec->path, nullptr) ||
        is_loaded(rec->path))
        shard_dlclose(rec->handle);
    else
        r = load_shard(rec->path, rec->handle);
    delete rec;
    return r;
}

// Gives up a record that was opened but not adopted, closing the library and freeing the record.
// Null is accepted.
void shard_discard_published(PublishedShard* rec) {
    if (!rec) return;
    shard_dlclose(rec->handle);
    delete rec;
}
