// PS-X EXE loading and header checks, on the guest toolchain's own hello.exe
// and on copies damaged by hand.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <cstring>
#include <functional>

#include "common/test_util.h"
#include "config/launch/psx_exe.h"

using kxtest::TempDir;

namespace {

// Checks loading of PS-X EXE images: file and buffer sizes, header fields, the BSS area, the guard
// declaration and the configured text size. Images come from the toolchain's hello.exe or from
// make_exe, get header words overwritten with put32, and then go to the file loader or the buffer
// parser. HeaderChecks skips the image and validates a bare header. Refusals are compared with
// their full message, so a changed wording or a changed order of checks makes a test fail.
std::vector<uint8_t> hello() { return kxtest::read_file(KX_HELLO_EXE); }

// Stores v in little-endian order: 0x80010000 becomes 00 00 01 80. There is no bounds check, so
// off + 4 must lie within the buffer.
void put32(std::vector<uint8_t>& b, size_t off, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[off + i] = uint8_t(v >> (8 * i));
}

uint32_t get32(const std::vector<uint8_t>& b, size_t off)
{
    // Each byte is widened to uint32_t before the shift. Left as uint8_t it would be promoted to
    // int, and a top byte of 0x80 or more would shift into the sign bit.
    return uint32_t(b[off]) | uint32_t(b[off + 1]) << 8 | uint32_t(b[off + 2]) << 16 | uint32_t(b[off + 3]) << 24;
}

// A minimal image: header, text of text_size bytes (non-zero), BSS none.
std::vector<uint8_t> make_exe(uint32_t load, uint32_t text_size, uint32_t pc)
{
    // The non-zero fill matters to the BSS tests: a BSS area laid over this text meets data unless
    // the test clears that part.
    std::vector<uint8_t> b(2048 + size_t(text_size), 0x11);
    // Zeroing the header leaves the BSS, stack and guard words at 0, so a test sets just the words
    // it is about.
    std::fill(b.begin(), b.begin() + 2048, 0);
    std::memcpy(b.data(), "PS-X EXE", 8);
    put32(b, 0x10, pc);
    put32(b, 0x18, load);
    put32(b, 0x1C, text_size);
    return b;
}

// Builds a header without text, so sizes of 8 MiB and more can be tried without allocating an
// image.
PsxExeHeader header_of(uint32_t load, uint32_t text_size, uint32_t pc)
{
    PsxExeHeader h;
    std::memcpy(h.bytes.data(), "PS-X EXE", 8);
    h.set_word(0x10, pc);
    h.set_word(0x18, load);
    h.set_word(0x1C, text_size);
    return h;
}

// Joins verdict and message in one string, because an accepted header can carry a warning: "ok:"
// alone means accepted in silence, "ok:Warning..." accepted with a remark.
std::string header_check(uint32_t load, uint32_t text_size, uint32_t pc)
{
    std::string err;
    const bool ok = validate_psx_exe_header(header_of(load, text_size, pc), err);
    return (ok ? "ok:" : "refused:") + err;
}

// Eight upper-case digits without a prefix, the form in which the messages print addresses.
std::string hex8(uint32_t v) { return fmt::format("{:08X}", v); }

// The total includes the 2048-byte header: a text size of 4096 gives 6144 bytes.
std::string fmt_size_mismatch(uint32_t text_size, size_t got)
{
    return fmt::format("File size mismatch: header specifies {} bytes total (2048 + {}), got {}", 2048 + text_size,
                       text_size, got);
}

std::optional<PsxExeImage> parse(const std::vector<uint8_t>& b, std::string& err)
{
    return parse_psx_exe_buffer(b, err);
}

}  // namespace

TEST(PsxExe, LoadsTheToolchainsHelloExe)
{
    std::string err;
    const auto image = load_psx_exe_file(KX_HELLO_EXE, err);
    // Stops the test here on failure, since the lines below dereference the optional.
    ASSERT_TRUE(image) << err;
    EXPECT_EQ(err, "");
    const auto bytes = hello();
    EXPECT_EQ(image->header.load_address(), 0x80010000u);
    // Compared with the raw word of the file, so the test holds wherever the toolchain puts the
    // entry point.
    EXPECT_EQ(image->header.entry_pc(), get32(bytes, 0x10));
    EXPECT_EQ(image->header.stack_base(), 0x801FFFF0u);
    EXPECT_EQ(image->text.size(), image->header.text_size());
    // Text begins right after the 2048-byte header.
    EXPECT_TRUE(std::equal(image->text.begin(), image->text.end(), bytes.begin() + 2048));
    EXPECT_EQ(std::memcmp(image->header.data(), bytes.data(), 2048), 0);
    EXPECT_EQ(image->guard_size, 0u);
}

TEST(PsxExe, DamagedCopiesOfHelloAreRefused)
{
    const auto good = hello();
    // The expected messages are computed from these two words, so they follow hello.exe if its
    // size changes.
    const uint32_t load = get32(good, 0x18), size = get32(good, 0x1C);
    struct Case {
        const char* name;
        // Some of the lambdas capture load and size by reference, which works because the cases
        // are used up within this function.
        std::function<void(std::vector<uint8_t>&)> damage;
        std::string message;
    } const cases[] = {
        {"bad magic", [](auto& b) { std::memcpy(b.data(), "PS-X EXF", 8); },
         "Invalid magic identifier. Expected 'PS-X EXE', got 'PS-X EXF'"},
        {"ELF magic", [](auto& b) { std::memcpy(b.data(), "\x7f" "ELF\x01\x01\x01\x00", 8); },
         "Invalid magic identifier. Expected 'PS-X EXE', got '\x7f" "ELF\x01\x01\x01'"},
        {"one byte longer", [](auto& b) { b.push_back(0); },
         fmt_size_mismatch(size, good.size() + 1)},
        {"one byte shorter", [](auto& b) { b.pop_back(); }, fmt_size_mismatch(size, good.size() - 1)},
        {"text overflowing RAM",
         [&](auto& b) {
             // Places the image so that half of it lies beyond the end of RAM. With a size of
             // 0x1000 it would run from 0x807FF800 to 0x80800800.
             put32(b, 0x18, 0x80800000 - size / 2);
             // The entry point moves along, so it still matches the start of the image and the
             // overflow is what gets reported.
             put32(b, 0x10, 0x80800000 - size / 2);
         },
         "Load region overflows RAM: 0x" + hex8(0x80800000 - size / 2) + "-0x" + hex8(0x80800000 + size / 2) +
             " (beyond 0x80800000)"},
        {"load address in scratchpad", [](auto& b) { put32(b, 0x18, 0x1F800000); },
         "Invalid load address 0x1F800000. Must be in main RAM: KUSEG 0x00000000-0x007FFFFF, KSEG0 "
         "0x80000000-0x807FFFFF or KSEG1 0xA0000000-0xA07FFFFF"},
        {"entry in KSEG1", [](auto& b) { put32(b, 0x10, 0xA0010000); },
         "Entry point 0xA0010000 (KSEG1) and load address 0x" + hex8(load) +
             " (KSEG0) are in different segments; an image has one link segment"},
        {"entry in the BIOS", [](auto& b) { put32(b, 0x10, 0xBFC00000); },
         "Invalid entry point 0xBFC00000. Must be in main RAM (KUSEG, KSEG0 or KSEG1)"},
        {"BSS over data",
         [&](auto& b) {
             // Word 0x28 is the start of the BSS and 0x2C its length. Here it begins on the first
             // byte of the text, which is not zero.
             put32(b, 0x28, load);
             put32(b, 0x2C, 0x100);
         },
         "BSS section [0x" + hex8(load) + ", 0x" + hex8(load + 0x100) + ") overlaps non-zero code/data [0x" +
             hex8(load) + ", 0x" + hex8(load + size) + ")"},
        {"BSS before the text",
         [&](auto& b) {
             // Starting four bytes early, the area ends at load - 4 + 0x100 = load + 0xFC. It is
             // refused for where it begins, with a message of its own.
             put32(b, 0x28, load - 4);
             put32(b, 0x2C, 0x100);
         },
         "BSS section [0x" + hex8(load - 4) + ", 0x" + hex8(load + 0xFC) + ") begins before code [0x" + hex8(load) +
             ", 0x" + hex8(load + size) + ")"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case, so damage does not add up.
        auto bytes = good;
        c.damage(bytes);
        kxtest::write_file(dir / "bad.exe", bytes);
        std::string err;
        EXPECT_FALSE(load_psx_exe_file((dir / "bad.exe").string(), err));
        EXPECT_EQ(err, c.message);
    }
}

TEST(PsxExe, FileAndBufferSizes)
{
    TempDir dir;
    std::string err;
    EXPECT_FALSE(load_psx_exe_file((dir / "absent.exe").string(), err));
    EXPECT_EQ(err, "Failed to open file: " + (dir / "absent.exe").string());
    // A FIFO named as the executable would block open() until a writer came.
    ASSERT_EQ(::mkfifo((dir / "pipe.exe").c_str(), 0600), 0);
    EXPECT_FALSE(load_psx_exe_file((dir / "pipe.exe").string(), err));
    EXPECT_EQ(err, (dir / "pipe.exe").string() + " is not a regular file (a FIFO, device or socket)");

    // 2048 + 4 = 2052 bytes, the smallest file that is accepted.
    auto tiny = make_exe(0x80010000, 4, 0x80010000);
    kxtest::write_file(dir / "tiny.exe", tiny);
    // The string still holds the last refusal; cleared, it can only show what this call reports.
    err.clear();
    const auto image = load_psx_exe_file((dir / "tiny.exe").string(), err);
    ASSERT_TRUE(image) << err;
    EXPECT_EQ(image->text, (std::vector<uint8_t>{0x11, 0x11, 0x11, 0x11}));

    // One byte less gives 2051, just below the minimum.
    tiny.pop_back();
    kxtest::write_file(dir / "short.exe", tiny);
    EXPECT_FALSE(load_psx_exe_file((dir / "short.exe").string(), err));
    EXPECT_EQ(err, "File too small: 2051 bytes (minimum 2052 bytes)");
    // The same bytes given as a buffer follow the same rule, but the message says buffer instead
    // of file.
    EXPECT_FALSE(parse(tiny, err));
    EXPECT_EQ(err, "Buffer too small: 2051 bytes (minimum 2052 bytes)");

    // A directory is not caught by the refusal that stops the FIFO; it fails when it is read.
    std::filesystem::create_directory(dir / "folder.exe");
    err.clear();
    EXPECT_FALSE(load_psx_exe_file((dir / "folder.exe").string(), err));
    EXPECT_EQ(err, "Failed to read file");

    // Longer than any image can be: refused from the header alone.
    auto huge = make_exe(0x80010000, 0x1000, 0x80010000);
    // Header, the whole 8 MiB RAM window and 16 bytes more.
    huge.resize(2048 + 0x800000 + 16, 0);
    kxtest::write_file(dir / "huge.exe", huge);
    EXPECT_FALSE(load_psx_exe_file((dir / "huge.exe").string(), err));
    // The header still declares 0x1000 bytes of text, so the message expects 6144 bytes in total.
    EXPECT_EQ(err, fmt_size_mismatch(0x1000, huge.size()));
    // With both the identifier and the size wrong, the identifier is reported, so it is checked
    // first.
    std::memcpy(huge.data(), "NOT AEXE", 8);
    kxtest::write_file(dir / "huge.exe", huge);
    EXPECT_FALSE(load_psx_exe_file((dir / "huge.exe").string(), err));
    EXPECT_EQ(err, "Invalid magic identifier. Expected 'PS-X EXE', got 'NOT AEXE'");
}

TEST(PsxExe, HeaderChecks)
{
    // The end of a region is exclusive. 0x80010000 + 0x7F0000 = 0x80800000 just fits, and one byte
    // more is refused. Likewise an entry at 0x80010008 is already outside 8 bytes loaded at
    // 0x80010000, but that gives a warning and not a refusal.
    struct Case {
        uint32_t load, size, pc;
        std::string result;
    } const cases[] = {
        {0x80010000, 0x7F0000, 0x80010000, "ok:"},
        {0x80010000, 0x7F0001, 0x80010000, "refused:Load region overflows RAM: 0x80010000-0x80800001 (beyond 0x80800000)"},
        {0x00010000, 0x7F0001, 0x00010000, "refused:Load region overflows RAM: 0x00010000-0x00800001 (beyond 0x00800000)"},
        {0x00800000, 4, 0x00800000,
         "refused:Invalid load address 0x00800000. Must be in main RAM: KUSEG 0x00000000-0x007FFFFF, KSEG0 "
         "0x80000000-0x807FFFFF or KSEG1 0xA0000000-0xA07FFFFF"},
        {0x1F800000, 4, 0x1F800000,
         "refused:Invalid load address 0x1F800000. Must be in main RAM: KUSEG 0x00000000-0x007FFFFF, KSEG0 "
         "0x80000000-0x807FFFFF or KSEG1 0xA0000000-0xA07FFFFF"},
        {0xC0000000, 4, 0xC0000000,
         "refused:Invalid load address 0xC0000000. Must be in main RAM: KUSEG 0x00000000-0x007FFFFF, KSEG0 "
         "0x80000000-0x807FFFFF or KSEG1 0xA0000000-0xA07FFFFF"},
        {0xA0000000, 4, 0xA0000000, "ok:"},
        {0x00000000, 4, 0x00000000, "ok:"},
        {0x80010000, 0, 0x80010000, "refused:Invalid file size: 0 bytes"},
        {0x80000000, 0x800001, 0x80000000, "refused:Suspicious file size: 8388609 bytes (> 8 MiB main-RAM window)"},
        {0x80000000, 0x800000, 0x80000000, "ok:"},
        {0xA0010000, 8, 0x80010000,
         "refused:Entry point 0x80010000 (KSEG0) and load address 0xA0010000 (KSEG1) are in different segments; "
         "an image has one link segment"},
        {0x80010000, 8, 0x00010000,
         "refused:Entry point 0x00010000 (KUSEG) and load address 0x80010000 (KSEG0) are in different segments; "
         "an image has one link segment"},
        {0x80010000, 8, 0x80900000,
         "refused:Invalid entry point 0x80900000. Must be in main RAM (KUSEG, KSEG0 or KSEG1)"},
        {0x80010000, 8, 0x80010002, "refused:Invalid entry point 0x80010002. Must be word-aligned"},
        {0x80010000, 8, 0x80010008,
         "ok:Warning: Entry point 0x80010008 is outside loaded range [0x80010000, 0x80010008). This may indicate "
         "overlay-based loading."},
        {0x80010000, 8, 0x8000FFFC,
         "ok:Warning: Entry point 0x8000FFFC is outside loaded range [0x80010000, 0x80010008). This may indicate "
         "overlay-based loading."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{:08X} {:X} {:08X}", c.load, c.size, c.pc));
        EXPECT_EQ(header_check(c.load, c.size, c.pc), c.result);
    }
}

TEST(PsxExe, BssArea)
{
    auto b = make_exe(0x80010000, 0x100, 0x80010000);
    std::fill(b.begin() + 2048 + 0x80, b.end(), 0);  // zero tail from offset 0x80
    std::string err;
    put32(b, 0x28, 0x80010080);
    // The area reaches far beyond the 0x100 bytes of text. It passes because the shared part,
    // 0x80010080 to 0x80010100, holds zeros.
    put32(b, 0x2C, 0x1000);
    EXPECT_TRUE(parse(b, err)) << err;
    put32(b, 0x28, 0xA0010080);  // compared physically
    EXPECT_TRUE(parse(b, err)) << err;
    put32(b, 0x28, 0x80010100);  // right after the text
    EXPECT_TRUE(parse(b, err)) << err;
    // Sets the last byte of the text, at 0x800100FF. One non-zero byte in the shared part is
    // enough for a refusal.
    b[2048 + 0xFF] = 1;
    put32(b, 0x28, 0x80010080);
    EXPECT_FALSE(parse(b, err));
    EXPECT_EQ(err, "BSS section [0x80010080, 0x80011080) overlaps non-zero code/data [0x80010000, 0x80010100)");
    put32(b, 0x2C, 0);  // no BSS, nothing to check
    EXPECT_TRUE(parse(b, err));

    // Put together by hand, with a header that says 8 bytes and a text of 4, to reach the size
    // check inside the BSS validation directly.
    PsxExeImage image;
    image.header = header_of(0x80010000, 8, 0x80010000);
    image.text.resize(4);
    err.clear();
    EXPECT_FALSE(validate_psx_exe_bss(image, err));
    EXPECT_EQ(err, "Code data size mismatch: header specifies 8 bytes, got 4");
}

TEST(PsxExe, GuardDeclaration)
{
    // A guard counts when the marker matches and at least four bytes of text remain before it:
    // 4100 - 4096 = 4 and 8 - 4 = 4 pass, while 4099 - 4096 = 3 and 4 - 4 = 0 do not. Sizes of 0,
    // 6 and 4100 also give no guard.
    struct Case {
        uint32_t text_size, guard;
        const char* marker;
        uint32_t expect;
    } const cases[] = {
        {4100, 4096, "PSXRGRD1", 4096}, {4099, 4096, "PSXRGRD1", 0}, {4100, 6, "PSXRGRD1", 0},
        {4100, 0, "PSXRGRD1", 0},       {8192, 4100, "PSXRGRD1", 0}, {4100, 4096, "PSXRGRD2", 0},
        {8, 4, "PSXRGRD1", 4},          {4, 4, "PSXRGRD1", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} {} {}", c.text_size, c.guard, c.marker));
        auto b = make_exe(0x80010000, c.text_size, 0x80010000);
        // Marker and size lie near the end of the 2048-byte header, so the text is untouched.
        std::memcpy(b.data() + 0x7E0, c.marker, 8);
        put32(b, 0x7E8, c.guard);
        std::string err;
        const auto image = parse(b, err);
        // An unusable declaration does not refuse the image; it loads with a guard size of 0.
        ASSERT_TRUE(image) << err;
        EXPECT_EQ(image->guard_size, c.expect);
    }
}

TEST(PsxExe, ConfiguredTextSize)
{
    // The text is 0x1234 bytes, which rounds up to 0x2000, the one larger size accepted. It
    // reserves space and leaves the image alone. A smaller size must be whole pages and cuts the
    // image, as 0x1000 does. At 0x7F0004 the region would end at 0x80800004, four bytes past RAM.
    struct Case {
        uint32_t requested;
        bool ok;
        const char* message;
        uint32_t size_after;
    } const cases[] = {
        {0x2000, true, "", 0x1234},
        {0x3000, false,
         "game.text_size 0x3000 exceeds PS-X EXE size 0x1234 and is not its canonical page-rounded reservation",
         0x1234},
        {0x1234, true, "", 0x1234},
        {0x1230, false, "truncated game.text_size 0x1230 must be 4 KiB page-aligned", 0x1234},
        {0x1000, true, "", 0x1000},
        {0, false, "game.text_size must be nonzero", 0x1234},
        {0x1232, false, "game.text_size 0x1232 is not instruction-aligned", 0x1234},
        {0x7F0004, false, "game.text_size 0x7F0004 extends past PS1 RAM", 0x1234},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{:X}", c.requested));
        std::string err;
        // Parsed anew for each case, because an accepted smaller size shortens the image. The
        // entry at 0x80010100 lies in the first page, so the cut to 0x1000 keeps it.
        auto image = parse(make_exe(0x80010000, 0x1234, 0x80010100), err);
        ASSERT_TRUE(image) << err;
        // Set by hand to show that a cut resets the guard, while a refusal or a larger reservation
        // keeps it.
        image->guard_size = 4;
        EXPECT_EQ(validate_text_size(*image, c.requested, err), c.ok);
        EXPECT_EQ(err, c.message);
        EXPECT_EQ(image->header.text_size(), c.size_after);
        EXPECT_EQ(image->text.size(), c.size_after);
        EXPECT_EQ(image->guard_size, c.size_after == 0x1000 ? 0u : 4u);
    }

    std::string err;
    // The entry lies at offset 0x1100, inside the text but beyond a cut at 0x1000.
    auto late_entry = parse(make_exe(0x80010000, 0x1234, 0x80011100), err);
    ASSERT_TRUE(late_entry);
    EXPECT_FALSE(validate_text_size(*late_entry, 0x1000, err));
    EXPECT_EQ(err, "game.text_size 0x1000 excludes entry_pc 0x80011100");
    late_entry->text.resize(10);  // a reservation above the size does not look at the text
    EXPECT_TRUE(validate_text_size(*late_entry, 0x2000, err));

    auto odd = parse(make_exe(0x80010000, 0x1234, 0x80010000), err);
    ASSERT_TRUE(odd);
    // Header and text now disagree: 10 bytes against 0x1234, which is 4660. A cut needs them to
    // match, so it is refused.
    odd->text.resize(10);
    EXPECT_FALSE(validate_text_size(*odd, 0x1000, err));
    EXPECT_EQ(err, "cannot apply analysis bound: EXE payload is 10 bytes, header is 4660");
}
