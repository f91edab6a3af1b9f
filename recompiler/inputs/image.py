"""Guest images and their code windows.

An Image is the raw bytes the generator translates (a 512 KiB BIOS ROM or
the text of a PS-X EXE) plus the code windows laid over it. A Window maps a
stretch of the image to the address form its code runs at, the dispatch key
the runtime looks it up by, and the address form an entry stub stores as the
resume address.
"""
import hashlib
import struct
import zlib

ROM_SIZE = 0x80000
ROM_PHYS = 0x1FC00000
KSEG1 = 0xA0000000
PHYS_MASK = 0x1FFFFFFF


class ImageError(Exception):
    pass


def phys(addr):
    return addr & PHYS_MASK


class Window:
    """A code window.

    name:       text for messages
    image_off:  offset of the window's first byte in the image
    size:       length in bytes
    run_base:   address form the code runs at (the PCs the code writes)
    key_base:   dispatch key of the first byte
    resume_base: address an entry stub stores for the first byte
    kernel:     keys are kernel RAM addresses subject to the kernel blessing
    """

    def __init__(self, name, image_off, size, run_base, key_base, resume_base, kernel=False):
        self.name = name
        self.image_off = image_off
        self.size = size
        self.run_base = run_base & 0xFFFFFFFF
        self.key_base = key_base
        self.resume_base = resume_base
        self.kernel = kernel

    def contains(self, addr):
        return self.run_base <= addr < self.run_base + self.size

    def key(self, addr):
        return self.key_base + (addr - self.run_base)

    def resume(self, addr):
        return self.resume_base + (addr - self.run_base)

    def __repr__(self):
        return "Window(%s run=%08x size=%x key=%08x)" % (self.name, self.run_base, self.size,
                                                         self.key_base)


class Image:
    def __init__(self, data, kind, load_address, entry_pc):
        self.data = bytearray(data)
        self.kind = kind                    # "rom" or "exe"
        self.load_address = load_address    # address of data[0] as the CPU sees it
        self.entry_pc = entry_pc
        self.windows = []

    # Identity of the image as given (before any patch).
    def identity(self):
        data = bytes(self.data)
        words = struct.unpack("<%dI" % (len(data) // 4), data[:len(data) // 4 * 4])
        return {
            "size": len(data),
            "crc32": zlib.crc32(data) & 0xFFFFFFFF,
            "wordsum": sum(words) & 0xFFFFFFFF,
            "sha256": hashlib.sha256(data).hexdigest(),
        }

    def window_of(self, addr):
        for w in self.windows:
            if w.contains(addr):
                return w
        return None

    def word_at(self, window, addr):
        off = window.image_off + (addr - window.run_base)
        if off < 0 or off + 4 > len(self.data):
            return None
        return struct.unpack_from("<I", self.data, off)[0]

    def patch_word(self, window, addr, word):
        off = window.image_off + (addr - window.run_base)
        struct.pack_into("<I", self.data, off, word)


def load_rom(path):
    with open(path, "rb") as f:
        data = f.read()
    if len(data) != ROM_SIZE:
        raise ImageError("%s: a BIOS ROM image is %d bytes, this one is %d" % (path, ROM_SIZE, len(data)))
    return Image(data, "rom", KSEG1 | ROM_PHYS, KSEG1 | ROM_PHYS)


def load_exe(path):
    with open(path, "rb") as f:
        return exe_image(f.read(), path)


def exe_image(data, path):
    """A PS-X EXE held in memory; path names it in errors."""
    if len(data) < 0x800 or data[:8] != b"PS-X EXE":
        raise ImageError("%s: not a PS-X EXE (no \"PS-X EXE\" header)" % path)
    entry, _gp, load, size = struct.unpack_from("<IIII", data, 0x10)
    if size == 0 or 0x800 + size > len(data):
        raise ImageError("%s: text size 0x%x does not fit the file (%d bytes)" % (path, size, len(data)))
    if phys(load) >= 0x800000 or phys(load) + size > 0x800000:
        raise ImageError("%s: load address 0x%08x is outside main RAM" % (path, load))
    img = Image(data[0x800:0x800 + size], "exe", load, entry)
    # The program runs from RAM at its own address form; keys are physical.
    img.windows.append(Window("exe", 0, size, load, phys(load), load))
    return img


def add_rom_windows(img, copies):
    """Lay the ROM's windows: one per copy of ROM code into RAM, then the ROM
    itself with the copied sources cut out (their bytes never run from ROM).

    copies: list of dicts with name, rom_lo, rom_hi, ram_lo, runtime_base,
    dispatch_key ("ram" or "rom") and kernel_bless.
    """
    cut = []
    for c in copies:
        rom_lo, rom_hi = phys(c["rom_lo"]), phys(c["rom_hi"])
        if not (ROM_PHYS <= rom_lo < rom_hi <= ROM_PHYS + ROM_SIZE):
            raise ImageError("copy window '%s': ROM range 0x%08x-0x%08x lies outside the ROM"
                             % (c["name"], rom_lo, rom_hi))
        size = rom_hi - rom_lo
        run = c.get("runtime_base")
        if run is None:
            run = c["ram_lo"]
        if c["dispatch_key"] == "ram":
            key = phys(c["ram_lo"])
        else:
            key = rom_lo
        kernel = bool(c.get("kernel_bless"))
        # Resume addresses: the kernel and ROM-keyed copies resume at their
        # ROM source (the dispatcher maps it back); other RAM-keyed copies
        # (a program carried in the ROM) resume where they run.
        if kernel or c["dispatch_key"] == "rom":
            resume = KSEG1 | rom_lo
        else:
            resume = run
        img.windows.append(Window(c["name"], rom_lo - ROM_PHYS, size, run, key, resume, kernel=kernel))
        cut.append((rom_lo - ROM_PHYS, rom_hi - ROM_PHYS))
    # ROM code: the stretches of the ROM outside every copied source.
    cut.sort()
    pos = 0
    for lo, hi in cut + [(ROM_SIZE, ROM_SIZE)]:
        if lo > pos:
            img.windows.append(Window("rom", pos, lo - pos, KSEG1 | (ROM_PHYS + pos),
                                      ROM_PHYS + pos, KSEG1 | (ROM_PHYS + pos)))
        pos = max(pos, hi)
