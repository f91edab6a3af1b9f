/*
 * Loads a PS-X EXE from a file or from memory and splits it into header and text.
 * load_psx_exe_file checks the length and reads the bytes, then parse_psx_exe_buffer checks the
 * header, compares the total length, copies the text and finishes with the BSS check.
 * validate_text_size is applied afterwards to an image already parsed and may shrink it. Success
 * is told by the return value alone, because a header that passes can still leave a warning in the
 * error text.
 */
#include "config/launch/psx_exe.h"

#include <fmt/format.h>

#include <cstring>
#include <fstream>

#include "config/shared/file_kind.h"

namespace {

// The window is 8 MiB, not the console's 2 MiB: development units carry
// 8 MiB and the mirrors of 2 MiB RAM fall inside it.
constexpr uint32_t kRamWindow = 0x800000;
// The header plus one instruction word: 2048 + 4 = 2052, the minimum quoted in the messages.
constexpr size_t kMinFileSize = kPsxExeHeaderSize + 4;

// KUSEG, KSEG0 or KSEG1 with bits 23-28 clear.
bool in_main_ram(uint32_t addr)
{
    // The top three bits select the segment: 0x80010000 >> 29 is 4 and 0xA0010000 >> 29 is 5. The
    // mask then limits the offset to 8 MiB, so 0x807FFFFC passes while 0x80800000 fails on bit 23.
    const uint32_t seg = addr >> 29;
    return (seg == 0 || seg == 4 || seg == 5) && (addr & 0x1F800000u) == 0;
}

// Meant for addresses that have passed in_main_ram, since whatever is neither KUSEG nor KSEG0 is
// reported as KSEG1.
const char* segment_name(uint32_t addr)
{
    if (addr < 0x20000000u)
        return "KUSEG";
    if (addr >= 0x80000000u && addr <= 0x9FFFFFFFu)
        return "KSEG0";
    return "KSEG1";
}

// Reads an optional marker near the end of the header and the size word right after it. A missing
// or unusable declaration gives 0 and is not an error.
uint32_t guard_declaration(const PsxExeHeader& h)
{
    if (std::memcmp(h.bytes.data() + 0x7E0, "PSXRGRD1", 8) != 0)
        return 0;
    const uint32_t g = h.word(0x7E8);
    // The guard must leave at least one word of text: with 2048 bytes of text the largest accepted
    // value is 2044. Signed 64-bit arithmetic keeps a text size below 4 from wrapping to a huge
    // limit.
    if (g < 1 || g > 4096 || g % 4 != 0 || int64_t(g) > int64_t(h.text_size()) - 4)
        return 0;
    return g;
}

}  // namespace

bool validate_psx_exe_header(const PsxExeHeader& h, std::string& error)
{
    if (std::memcmp(h.bytes.data(), "PS-X EXE", 8) != 0) {
        const std::string magic(reinterpret_cast<const char*>(h.bytes.data()), 8);
        error = fmt::format("Invalid magic identifier. Expected 'PS-X EXE', got '{:.8s}'", magic.c_str());
        return false;
    }
    const uint32_t load = h.load_address(), size = h.text_size(), pc = h.entry_pc();
    if (!in_main_ram(load)) {
        error = fmt::format("Invalid load address 0x{:08X}. Must be in main RAM: KUSEG "
                            "0x00000000-0x007FFFFF, KSEG0 0x80000000-0x807FFFFF or KSEG1 "
                            "0xA0000000-0xA07FFFFF",
                            load);
        return false;
    }
    if (size == 0) {
        error = "Invalid file size: 0 bytes";
        return false;
    }
    // This bound comes before the overflow check so that the sum there cannot wrap 32 bits.
    if (size > kRamWindow) {
        error = fmt::format("Suspicious file size: {} bytes (> 8 MiB main-RAM window)", size);
        return false;
    }
    // Compares the end offset within the window. Load address 0x80010000 with size 0x7F0000 ends
    // exactly at 0x800000 and passes; one more byte fails.
    if ((load & (kRamWindow - 1)) + size > kRamWindow) {
        error = fmt::format("Load region overflows RAM: 0x{:08X}-0x{:08X} (beyond 0x{:08X})", load,
                            load + size, (load & 0xE0000000u) | kRamWindow);
        return false;
    }
    if (!in_main_ram(pc)) {
        error = fmt::format("Invalid entry point 0x{:08X}. Must be in main RAM (KUSEG, KSEG0 or KSEG1)", pc);
        return false;
    }
    // The CPU fetches whole words: started elsewhere it only takes an address
    // error (the BIOS's loader refuses such an executable too).
    if (pc & 3) {
        error = fmt::format("Invalid entry point 0x{:08X}. Must be word-aligned", pc);
        return false;
    }
    if ((pc >> 29) != (load >> 29)) {
        error = fmt::format("Entry point 0x{:08X} ({}) and load address 0x{:08X} ({}) are in different "
                            "segments; an image has one link segment",
                            pc, segment_name(pc), load, segment_name(load));
        return false;
    }
    // There is no return here because an entry point outside the text is accepted. Without a
    // warning, error keeps whatever the caller had in it.
    if (pc < load || pc - load >= size)
        error = fmt::format("Warning: Entry point 0x{:08X} is outside loaded range [0x{:08X}, 0x{:08X}). "
                            "This may indicate overlay-based loading.",
                            pc, load, load + size);
    return true;
}

bool validate_psx_exe_bss(const PsxExeImage& image, std::string& error)
{
    const PsxExeHeader& h = image.header;
    if (!validate_psx_exe_header(h, error))
        return false;
    const uint32_t size = h.text_size();
    if (image.text.size() != size) {
        error = fmt::format("Code data size mismatch: header specifies {} bytes, got {}", size, image.text.size());
        return false;
    }
    const uint32_t bss = h.bss_address(), bss_size = h.bss_size();
    // With no BSS the address field is not looked at, so it may hold anything.
    if (bss_size == 0)
        return true;
    const uint32_t load = h.load_address();
    // Segment bits are dropped so that a KSEG1 BSS address can be compared with a KSEG0 load
    // address. c is the start of the text and e the offset just past its end.
    const uint32_t b = bss & 0x1FFFFFFFu, c = load & 0x1FFFFFFFu, e = (load + size) & 0x1FFFFFFFu;
    if (b >= e)
        return true;
    if (b >= c) {
        // With text at 0x80010000, size 0x1000 and BSS at 0x80010F00, the scan covers text[0xF00]
        // to text[0xFFF]. It runs to the end of the text whatever the BSS size is.
        for (size_t i = b - c; i < image.text.size(); ++i) {
            if (image.text[i] != 0) {
                error = fmt::format("BSS section [0x{:08X}, 0x{:08X}) overlaps non-zero code/data "
                                    "[0x{:08X}, 0x{:08X})",
                                    bss, bss + bss_size, load, load + size);
                return false;
            }
        }
        return true;
    }
    error = fmt::format("BSS section [0x{:08X}, 0x{:08X}) begins before code [0x{:08X}, 0x{:08X})", bss,
                        bss + bss_size, load, load + size);
    return false;
}

std::optional<PsxExeImage> parse_psx_exe_buffer(std::span<const uint8_t> bytes, std::string& error)
{
    if (bytes.size() < kMinFileSize) {
        error = fmt::format("Buffer too small: {} bytes (minimum 2052 bytes)", bytes.size());
        return std::nullopt;
    }
    PsxExeImage image;
    std::memcpy(image.header.bytes.data(), bytes.data(), kPsxExeHeaderSize);
    if (!validate_psx_exe_header(image.header, error))
        return std::nullopt;
    const uint32_t size = image.header.text_size();
    // The length must match exactly, so trailing bytes are refused as well as missing ones. The
    // text copied below therefore has the size the header declares.
    if (bytes.size() != kPsxExeHeaderSize + size) {
        error = fmt::format("File size mismatch: header specifies {} bytes total (2048 + {}), got {}",
                            kPsxExeHeaderSize + size, size, bytes.size());
        return std::nullopt;
    }
    image.text.assign(bytes.begin() + kPsxExeHeaderSize, bytes.end());
    image.guard_size = guard_declaration(image.header);
    if (!validate_psx_exe_bss(image, error))
        return std::nullopt;
    return image;
}

std::optional<PsxExeImage> load_psx_exe_file(const std::string& path, std::string& error)
{
    if (const char* refusal = input_file_refusal(path.c_str())) {
        error = fmt::format("{} {}", path, refusal);
        return std::nullopt;
    }
    // Opened at the end so that tellg gives the file's length without reading it.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        error = fmt::format("Failed to open file: {}", path);
        return std::nullopt;
    }
    const std::streamoff end = in.tellg();
    in.seekg(0);
    if (end < 0 || !in) {
        error = "Failed to read file";  // a folder or another thing without a length
        return std::nullopt;
    }
    const uint64_t length = uint64_t(end);
    if (length < kMinFileSize) {
        error = fmt::format("File too small: {} bytes (minimum 2052 bytes)", length);
        return std::nullopt;
    }
    // An image can hold at most 8 MiB of text; for anything longer read only
    // the header, which is all the checks need to refuse it.
    const uint64_t longest = kPsxExeHeaderSize + kRamWindow;
    std::vector<uint8_t> buffer(size_t(length > longest ? kPsxExeHeaderSize : length), 0);
    if (!in.read(reinterpret_cast<char*>(buffer.data()), std::streamsize(buffer.size()))) {
        error = "Failed to read file";
        return std::nullopt;
    }
    // A header that passes declares at most 8 MiB, so it cannot match this length and the mismatch
    // message replaces any warning. A header that fails keeps its own, more exact message.
    if (length > longest) {
        PsxExeHeader h;
        std::memcpy(h.bytes.data(), buffer.data(), kPsxExeHeaderSize);
        if (validate_psx_exe_header(h, error))
            error = fmt::format("File size mismatch: header specifies {} bytes total (2048 + {}), got {}",
                                kPsxExeHeaderSize + h.text_size(), h.text_size(), length);
        return std::nullopt;
    }
    return parse_psx_exe_buffer(buffer, error);
}

// Three kinds of request succeed: the exact size and its page-rounded size leave the image as it
// is, and a smaller whole number of pages cuts it.
bool validate_text_size(PsxExeImage& image, uint32_t requested, std::string& error)
{
    PsxExeHeader& h = image.header;
    const uint32_t r = requested, size = h.text_size(), load = h.load_address(), pc = h.entry_pc();
    if (r == 0) {
        error = "game.text_size must be nonzero";
        return false;
    }
    if (r % 4 != 0) {
        error = fmt::format("game.text_size 0x{:X} is not instruction-aligned", r);
        return false;
    }
    // The sum is 64-bit so that a request near 4 GiB cannot wrap to a small end address.
    if (uint64_t(load & 0x1FFFFFFFu) + r > kRamWindow) {
        error = fmt::format("game.text_size 0x{:X} extends past PS1 RAM", r);
        return false;
    }
    // The entry point must lie in text that exists and is also asked for, so the smaller of the
    // two sizes is the limit.
    const uint32_t span = r < size ? r : size;
    if (pc < load || pc - load >= span) {
        error = fmt::format("game.text_size 0x{:X} excludes entry_pc 0x{:08X}", r, pc);
        return false;
    }
    // For a size of 0x1800 only 0x2000 is accepted above it; 0x3000 is refused. The header still
    // says 0x1800 afterwards.
    if (r > size) {
        // Only the page-rounded reservation of the image may be asked for.
        if (uint64_t(r) == (uint64_t(size) + 4095) / 4096 * 4096)
            return true;
        error = fmt::format("game.text_size 0x{:X} exceeds PS-X EXE size 0x{:X} and is not its canonical "
                            "page-rounded reservation",
                            r, size);
        return false;
    }
    if (r == size)
        return true;
    if (r % 4096 != 0) {
        error = fmt::format("truncated game.text_size 0x{:X} must be 4 KiB page-aligned", r);
        return false;
    }
    if (image.text.size() != size) {
        error = fmt::format("cannot apply analysis bound: EXE payload is {} bytes, header is {}",
                            image.text.size(), size);
        return false;
    }
    // Header field and text are changed together because validate_psx_exe_bss refuses an image
    // where they differ. The guard is cleared since it was checked against the old size.
    h.set_word(0x1C, r);
    image.text.resize(r);
    image.guard_size = 0;
    return true;
}
