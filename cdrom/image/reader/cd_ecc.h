// CD-ROM sector error detection and correction (ECMA-130): the 32-bit EDC
// and the Reed-Solomon P and Q parity of Mode 1 and Mode 2 Form 1 sectors.
// The CHD CD codecs drop the sync pattern and the parity of sectors whose
// parity checks out and rebuild them on read, so the rebuild has to match
// what a mastering tool writes bit for bit.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t kCdSectorBytes = 2352;
inline constexpr size_t kCdSubcodeBytes = 96;
inline constexpr size_t kCdFrameBytes = kCdSectorBytes + kCdSubcodeBytes;  // one CHD unit

// 00 FF*10 00: the sync pattern at the start of every data sector.
extern const uint8_t kCdSyncPattern[12];

// EDC (CRC-32 with the polynomial 0x8001801B, reflected, no inversion).
uint32_t cd_edc_compute(const uint8_t* data, size_t length);

// Recomputes the P (bytes 2076-2247) and Q (2248-2351) parity of a 2352-byte
// sector in place. Mode 2 parity is computed with the four header bytes taken
// as zero (the header is not protected in Mode 2); any other mode byte keeps
// the header in the computation, as Mode 1 does.
void cd_ecc_generate(uint8_t* sector);
// True when the stored P and Q parity equal what cd_ecc_generate would write.
bool cd_ecc_verify(const uint8_t* sector);
