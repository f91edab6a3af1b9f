// Replacement keys and texture hashing.
#include "hdtex/key/replacement_key.h"

#include <cstdio>
#include <cstring>
#include <string_view>

// The streaming state lives on the stack, which needs its full definition.
#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

namespace {

// Converts replacement keys between their binary and text forms and hashes the VRAM data they
// name. hdtex_key_valid is the common gate: formatting refuses a key that fails it, and parsing
// hands out a key only after it passes. Both hash functions stream their values through
// feed_halfwords, so the same values in the same order give the same digest whether they come from
// a packed array or from rows of VRAM. No state is kept between calls.
constexpr size_t kWholeVram = 1024 * 512;

// A 16-bit VRAM value packs four 4-bit or two 8-bit palette indices, or holds one direct colour.
int texels_per_halfword(uint8_t mode) { return mode == kKeyModeP4 ? 4 : mode == kKeyModeP8 ? 2 : 1; }

char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool parse_hex16(std::string_view token, uint64_t* out) {
  // Exactly 16 digits fill 64 bits, so the shifts below cannot lose a digit. Either letter case is
  // read, though hdtex_format_key writes upper case.
  if (token.size() != 16) return false;
  uint64_t value = 0;
  for (char c : token) {
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return false;
    value = (value << 4) | static_cast<uint64_t>(digit);
  }
  *out = value;
  return true;
}

// "WxH" split at the first lower-case 'x'; both halves non-zero 16-bit.
bool parse_size(std::string_view token, uint16_t* w, uint16_t* h) {
  // A second 'x' lands in the right half, where the decimal parser refuses it: "64x256" gives 64
  // and 256, "64x256x2" fails.
  size_t cut = token.find('x');
  if (cut == std::string_view::npos) return false;
  uint64_t a = 0, b = 0;
  if (!hdtex_parse_decimal(token.substr(0, cut), 0xFFFF, &a) ||
      !hdtex_parse_decimal(token.substr(cut + 1), 0xFFFF, &b) || a == 0 || b == 0)
    return false;
  *w = static_cast<uint16_t>(a);
  *h = static_cast<uint16_t>(b);
  return true;
}

bool parse_u16(std::string_view token, uint16_t* out) {
  uint64_t v = 0;
  if (!hdtex_parse_decimal(token, 0xFFFF, &v)) return false;
  *out = static_cast<uint16_t>(v);
  return true;
}

// Feeds 16-bit values to the hash as little-endian bytes through a 2 KiB
// staging buffer, whatever the host's byte order.
void feed_halfwords(XXH3_state_t* state, const uint16_t* values, size_t count) {
  uint8_t bytes[2048];
  while (count > 0) {
    // 1024 values fill the 2048-byte buffer. Splitting the input this way does not alter the
    // digest, because the hash is a streaming one.
    size_t n = count < 1024 ? count : 1024;
    for (size_t i = 0; i < n; ++i) {
      bytes[2 * i] = static_cast<uint8_t>(values[i] & 0xFF);
      bytes[2 * i + 1] = static_cast<uint8_t>(values[i] >> 8);
    }
    XXH3_64bits_update(state, bytes, n * 2);
    values += n;
    count -= n;
  }
}

}  // namespace

bool hdtex_parse_decimal(std::string_view token, uint64_t limit, uint64_t* out) {
  if (token.empty()) return false;
  uint64_t value = 0;
  for (char c : token) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // Checking after each digit keeps value at or below the limit before the next multiplication,
    // so long digit strings cannot wrap with the limits used here. With limit 65535, "65536"
    // reaches 6553, then 65536, and fails.
    if (value > limit) return false;
  }
  *out = value;
  return true;
}

bool hdtex_key_valid(const ReplacementKey& k) {
  if (k.kind > 1 || k.mode > 2 || k.st > 1) return false;
  if (k.area_width < 1 || k.area_width > 1024 || k.area_height < 1 || k.area_height > 512 ||
      k.width == 0 || k.height == 0)
    return false;
  // x and width count texels, and a region must start and end on whole 16-bit values. Other code
  // divides both by 4 or 2 and relies on there being no remainder.
  if (k.mode == kKeyModeP4 && ((k.x % 4) != 0 || (k.width % 4) != 0)) return false;
  if (k.mode == kKeyModeP8 && ((k.x % 2) != 0 || (k.width % 2) != 0)) return false;
  // The area width counts 16-bit values, so it is scaled to texels before comparing: a P4 area 64
  // wide spans 256 texels.
  const uint32_t texels = static_cast<uint32_t>(k.area_width) * texels_per_halfword(k.mode);
  if (static_cast<uint32_t>(k.x) + k.width > texels) return false;
  if (static_cast<uint32_t>(k.y) + k.height > k.area_height) return false;
  if (k.kind == kKeyTexPage) {
    // A page is 256 texels wide in each mode, which takes 64, 128 or 256 values of VRAM per row.
    const uint16_t page_width = k.mode == kKeyModeP4 ? 64 : k.mode == kKeyModeP8 ? 128 : 256;
    if (k.area_height != 256 || k.area_width != page_width) return false;
    if (static_cast<uint32_t>(k.x) + k.width > 256) return false;
  }
  if (k.mode != kKeyModeC16) {
    // P8 needs no upper check, since palette_max is 8 bits wide.
    if (k.palette_min > k.palette_max) return false;
    if (k.mode == kKeyModeP4 && k.palette_max >= 16) return false;
  } else if (k.palette_hash != 0 || k.palette_min != 0 || k.palette_max != 0) {
    return false;
  }
  return true;
}

bool hdtex_format_key(const ReplacementKey& k, char* buffer, size_t size) {
  if (buffer == nullptr || size == 0 || !hdtex_key_valid(k)) return false;
  const char* kind = k.kind == kKeyTexPage ? "texpage" : "texupload";
  const char* st = k.st ? "ST" : "";
  int n;
  // C16 keys have 7 dash-separated parts and palette keys 10, the two counts hdtex_parse_key
  // accepts.
  if (k.mode == kKeyModeC16) {
    n = std::snprintf(buffer, size, "%s-%s%s-%016llX-%ux%u-%u-%u-%ux%u", kind, st, "C16",
                      static_cast<unsigned long long>(k.texel_hash), k.area_width, k.area_height,
                      k.x, k.y, k.width, k.height);
  } else {
    n = std::snprintf(buffer, size, "%s-%s%s-%016llX-%016llX-%ux%u-%u-%u-%ux%u-P%u-%u", kind, st,
                      k.mode == kKeyModeP4 ? "P4" : "P8",
                      static_cast<unsigned long long>(k.texel_hash),
                      static_cast<unsigned long long>(k.palette_hash), k.area_width,
                      k.area_height, k.x, k.y, k.width, k.height, k.palette_min, k.palette_max);
  }
  // snprintf returns the length without the terminator, so n equal to size already means the text
  // was cut.
  return n >= 0 && static_cast<size_t>(n) < size;
}

bool hdtex_key_extension_ok(const char* name) {
  if (name == nullptr) return false;
  const char* dot = std::strrchr(name, '.');
  // A dot in first position is refused because nothing would be left as the key.
  if (dot == nullptr || dot == name) return false;
  std::string_view ext(dot);
  // Five characters, as in ".jpeg", is the longest accepted extension and fits the 6-byte buffer
  // below.
  if (ext.size() > 5) return false;
  char low[6] = {};
  for (size_t i = 0; i < ext.size(); ++i) low[i] = lower_ascii(ext[i]);
  std::string_view e(low, ext.size());
  return e == ".png" || e == ".jpg" || e == ".jpeg" || e == ".webp";
}

bool hdtex_parse_key(const char* name, ReplacementKey* out) {
  if (name == nullptr || out == nullptr) return false;
  const size_t len = std::strlen(name);
  if (len > kKeyTextSize) return false;
  std::string_view stem(name, len);
  if (stem.find_first_of("/\\") != std::string_view::npos) return false;
  // The key ends at the first dot while the extension is taken from the last one. A name without a
  // dot is read as a bare key.
  if (size_t dot = stem.find('.'); dot != std::string_view::npos) {
    if (!hdtex_key_extension_ok(name)) return false;
    stem = stem.substr(0, dot);
  }
  // One slot more than the longest key needs, so a name with too many parts is caught by the count
  // check without writing past the array.
  std::string_view tokens[11];
  size_t count = 0;
  for (size_t start = 0;;) {
    size_t dash = stem.find('-', start);
    if (count == 11) return false;
    tokens[count++] = stem.substr(start, dash == std::string_view::npos ? dash : dash - start);
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  if (count != 7 && count != 10) return false;

  ReplacementKey k{};
  if (tokens[0] == "texpage") k.kind = kKeyTexPage;
  else if (tokens[0] == "texupload") k.kind = kKeyTexUpload;
  else return false;
  std::string_view mode = tokens[1];
  // "STP4" sets st and leaves "P4". The size test makes a lone "ST" fail as an unknown mode.
  if (mode.size() > 2 && mode.substr(0, 2) == "ST") {
    k.st = 1;
    mode.remove_prefix(2);
  }
  if (mode == "P4") k.mode = kKeyModeP4;
  else if (mode == "P8") k.mode = kKeyModeP8;
  else if (mode == "C16") k.mode = kKeyModeC16;
  else return false;
  if (!parse_hex16(tokens[2], &k.texel_hash)) return false;
  // `at` is the index of the area size, which moves from 3 to 4 when a palette hash comes before
  // it.
  size_t at = 3;
  if (k.mode == kKeyModeC16) {
    if (count != 7) return false;
  } else {
    if (count != 10 || !parse_hex16(tokens[3], &k.palette_hash)) return false;
    at = 4;
  }
  if (!parse_size(tokens[at], &k.area_width, &k.area_height) || !parse_u16(tokens[at + 1], &k.x) ||
      !parse_u16(tokens[at + 2], &k.y) || !parse_size(tokens[at + 3], &k.width, &k.height))
    return false;
  if (k.mode != kKeyModeC16) {
    std::string_view lo = tokens[at + 4];
    uint64_t a = 0, b = 0;
    // Values of 256 and above are refused before narrowing to 8 bits, where 256 would turn into 0.
    if (lo.empty() || lo[0] != 'P' || !hdtex_parse_decimal(lo.substr(1), 0xFFFFFFFFu, &a) ||
        !hdtex_parse_decimal(tokens[at + 5], 0xFFFFFFFFu, &b) || a >= 256 || b >= 256)
      return false;
    k.palette_min = static_cast<uint8_t>(a);
    k.palette_max = static_cast<uint8_t>(b);
  }
  if (!hdtex_key_valid(k)) return false;
  *out = k;
  return true;
}

uint64_t hdtex_hash_halfwords(const uint16_t* values, size_t count) {
  // A count of zero is not an error, even with a null pointer: it gives the hash of empty input.
  if (count > kWholeVram || (values == nullptr && count > 0)) return 0;
  XXH3_state_t state;
  XXH3_INITSTATE(&state);
  XXH3_64bits_reset(&state);
  feed_halfwords(&state, values, count);
  return XXH3_64bits_digest(&state);
}

uint64_t hdtex_hash_vram_rect(const uint16_t* vram, size_t vram_halfwords, int x, int y, int w,
                              int h) {
  if (vram == nullptr || vram_halfwords < kWholeVram || w <= 0 || h <= 0 || x < 0 || y < 0 ||
      x + w > 1024 || y + h > 512)
    return 0;
  XXH3_state_t state;
  XXH3_INITSTATE(&state);
  XXH3_64bits_reset(&state);
  // Rows are 1024 values apart in VRAM, and all go into one state without the gaps. The digest
  // therefore equals hdtex_hash_halfwords over the same rectangle copied row after row, which lets
  // dumped page keys match the lookup.
  for (int row = y; row < y + h; ++row)
    feed_halfwords(&state, vram + static_cast<size_t>(row) * 1024 + x, static_cast<size_t>(w));
  return XXH3_64bits_digest(&state);
}
