// The `.ranges` manifest beside every shard: which guest functions the shard
// holds, the CRC-32 of the code each was compiled from and the code ranges
// that CRC covers. Any error refuses the whole manifest.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "modules/overlay/overlay.h"
#include "config/shared/file_kind.h"

namespace {

// Parses a text manifest line by line into an array of entries and checks it before handing it
// over. Lines starting with S, P, F or R set the segment, set the pair id, open an entry, or add a
// code range to the newest entry; other lines are skipped, apart from a header that sets the
// provenance. Order therefore matters: S has to come before the first F, and an R belongs to the F
// above it. Entries collect in a vector and are copied to a malloc'd array once the final checks
// pass.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

// One field of 1..max_digits hex digits followed by blanks or the line end.
bool hex_field(const char*& p, int max_digits, uint64_t* out) {
    while (blank(*p)) ++p;
    int n = 0;
    uint64_t v = 0;
    while (std::isxdigit(static_cast<unsigned char>(*p))) {
        // Stops before a digit too many can push the top of the value out: 16 digits fill the 64
        // bits exactly, and callers ask for 8 when the value is later cut to 32 bits.
        if (++n > max_digits) return false;
        const char c = *p++;
        v = v * 16 + static_cast<uint64_t>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                                                                                        : (std::tolower(c) - 'a' + 10));
    }
    if (n == 0) return false;
    if (*p != '\0' && !blank(*p)) return false;
    *out = v;
    return true;
}

bool rest_blank(const char* p) {
    while (*p)
        if (!blank(*p++)) return false;
    return true;
}

// Takes the top three address bits: 0x00010000 gives 0, 0x80010000 gives 4 and 0xA0010000 gives 5,
// the three segments through which the same physical RAM is reached.
bool seg_ok(uint32_t top) { return top == 0 || top == 4 || top == 5; }

}  // namespace

int manifest_entry_valid(const ManifestEntry& e) {
    if (!e.valid || e.count < 1 || e.count > 16) return 0;
    const uint32_t phys = e.address & 0x1FFFFFFFu;
    if (!seg_ok(e.address >> 29) || phys >= 0x800000u || (e.address & 3)) return 0;
    bool inside = false;
    for (int i = 0; i < e.count; ++i) {
        const uint32_t s = e.starts[i], l = e.lengths[i];
        if (s < 0x80000000u || s > 0x807FFFFFu || (s & 3) || l < 4 || (l & 3)) return 0;
        const uint64_t ps = s & 0x1FFFFFFFu;
        if (ps + l > 0x800000u) return 0;
        for (int j = 0; j < i; ++j) {
            const uint64_t qs = e.starts[j] & 0x1FFFFFFFu;
            // Two half-open ranges overlap when both begin before the other ends. A range at
            // 0x80010020 may follow one at 0x80010000 of length 0x20, since 0x10020 < 0x10020 is
            // false.
            if (ps < qs + e.lengths[j] && qs < ps + l) return 0;
        }
        // The whole four-byte instruction at the entry address has to lie within one range;
        // widening to 64 bits keeps the sums from wrapping.
        if (phys >= ps && uint64_t(phys) + 4 <= ps + l) inside = true;
    }
    return inside ? 1 : 0;
}

ManifestEntry* read_ranges_manifest(const char* path, int* count, uint64_t* pair_id, int* has_pair,
                                    int* provenance, uint32_t* segment) {
    FILE* f = fopen_input_file(path);
    if (!f) return nullptr;
    std::vector<ManifestEntry> out;
    out.reserve(1024);
    uint32_t seg = 0x80000000u;
    bool seen_s = false, seen_p = false, error = false, header = false;
    uint64_t pid = 0;
    int prov = 0;
    std::string line;
    int c;
    bool eof = false;
    while (!eof && !error) {
        line.clear();
        bool too_long = false, bad_byte = false;
        while ((c = std::fgetc(f)) != EOF && c != '\n') {
            if (c == 0 || c >= 0x80) bad_byte = true;
            if (line.size() < 159)
                line.push_back(static_cast<char>(c));
            else
                too_long = true;
        }
        if (c == EOF) {
            eof = true;
            if (line.empty()) break;
        }
        const size_t cr = line.find('\r');
        // The length limit counts up to the first carriage return, so 128 characters plus CRLF
        // still pass. The buffer holds up to 159 characters, enough to tell a line over the limit
        // without storing an endless one.
        if (too_long || bad_byte || (cr == std::string::npos ? line.size() : cr) > 128) {
            error = true;
            break;
        }
        std::string h = line;
        if (!h.empty() && h.back() == '\r') h.pop_back();
        static const char kHeader[] = "# kestrelix overlay provenance ";
        if (h.size() >= 31 && h.compare(0, 31, kHeader) == 0) {
            if (header) {
                prov = -1;
            } else {
                header = true;
                if (h.size() == 40 && h.compare(31, 9, "hosted-v1") == 0)
                    prov = 1;
                else if (h.size() == 40 && h.compare(31, 9, "orphan-v1") == 0)
                    prov = 2;
                else
                    prov = -1;
            }
        }
        const char* p = line.c_str();
        while (blank(*p)) ++p;
        const char k = *p;
        if ((k != 'S' && k != 'P' && k != 'F' && k != 'R') || (p[1] != '\0' && !blank(p[1]))) continue;
        ++p;
        uint64_t a = 0, b = 0;
        if (k == 'S') {
            // The low 29 bits must be zero, so 0xA0000000 is accepted and 0xA0010000 is not. An S
            // after an entry is an error because that entry was already checked against the
            // earlier segment.
            if (seen_s || !out.empty() || !hex_field(p, 8, &a) || !rest_blank(p) || (a & 0x1FFFFFFFu) ||
                !seg_ok(uint32_t(a) >> 29)) {
                error = true;
                break;
            }
            seen_s = true;
            seg = uint32_t(a);
        } else if (k == 'P') {
            if (seen_p || !hex_field(p, 16, &a) || !rest_blank(p)) {
                error = true;
                break;
            }
            seen_p = true;
            pid = a;
        } else if (k == 'F') {
            if (!hex_field(p, 8, &a) || !hex_field(p, 8, &b) || !rest_blank(p) ||
                ((uint32_t(a) >> 29) != (seg >> 29))) {
                error = true;
                break;
            }
            ManifestEntry e{};
            e.address = uint32_t(a);
            e.crc = uint32_t(b);
            e.valid = 1;
            out.push_back(e);
        } else {
            if (!hex_field(p, 8, &a) || !hex_field(p, 8, &b) || !rest_blank(p)) {
                error = true;
                break;
            }
            // A range before the first F has no entry to join; it is skipped, though its fields
            // must still parse.
            if (out.empty()) continue;
            ManifestEntry& e = out.back();
            if (b == 0 || e.count >= 16) {
                error = true;
                break;
            }
            e.starts[e.count] = uint32_t(a);
            e.lengths[e.count] = uint32_t(b);
            ++e.count;
        }
    }
    std::fclose(f);
    if (error || out.empty() || !manifest_entry_valid(out.back())) return nullptr;
    for (size_t i = 0; i < out.size(); ++i) {
        const ManifestEntry& e = out[i];
        if (e.count < 1) return nullptr;
        const uint32_t phys = e.address & 0x1FFFFFFFu;
        bool inside = false;
        for (int r = 0; r < e.count; ++r) {
            const uint64_t ps = e.starts[r] & 0x1FFFFFFFu;
            if (ps > 0x7FFFFFu || ps + e.lengths[r] > 0x800000u) return nullptr;
            if (phys >= ps && phys < ps + e.lengths[r]) inside = true;
        }
        if (!inside) return nullptr;
        for (size_t j = 0; j < i; ++j)
            if ((out[j].address & 0x1FFFFFFFu) == phys) return nullptr;
    }
    // Outputs are written after this allocation succeeds, so a null return leaves the caller's
    // variables untouched. The array comes from malloc and is to be released with free.
    auto* arr = static_cast<ManifestEntry*>(std::malloc(out.size() * sizeof(ManifestEntry)));
    if (!arr) return nullptr;
    std::memcpy(arr, out.data(), out.size() * sizeof(ManifestEntry));
    *count = static_cast<int>(out.size());
    if (pair_id) *pair_id = pid;
    if (has_pair) *has_pair = seen_p ? 1 : 0;
    if (provenance) *provenance = prov;
    *segment = seg;
    return arr;
}
