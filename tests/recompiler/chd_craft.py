"""A CD image in a CHD with Zstandard (cdzs) hunks, written here for the
chdman releases that cannot write that codec yet. The Zstandard frames hold
raw and RLE blocks (a valid encoding any decoder reads); the hunk map is
Huffman-coded with every kind a 4-bit code."""
import binascii
import struct

FRAME, SECTOR = 2448, 2352
FRAMES_PER_HUNK = 8


def _zstd(data):
    """One Zstandard frame with its content size: a run of one byte value as
    one RLE block, anything else as one raw block (hunks stay below 128 KiB,
    the largest block)."""
    frame = struct.pack("<I", 0xFD2FB528) + bytes([0xA0]) + struct.pack("<I", len(data))
    if data and data.count(data[:1]) == len(data):
        return frame + ((len(data) << 3) | 2 | 1).to_bytes(3, "little") + data[:1]  # last, RLE
    return frame + ((len(data) << 3) | 1).to_bytes(3, "little") + data  # last, raw


class _Bits:
    def __init__(self):
        self.value, self.count = 0, 0

    def put(self, v, n):
        self.value, self.count = (self.value << n) | v, self.count + n

    def bytes(self):
        pad = -self.count % 8
        return (self.value << pad).to_bytes((self.count + pad) // 8, "big")


def write_cdzs_chd(bin_path, chd_path):
    """The raw .bin of one Mode 2 data track as a cdzs CHD."""
    with open(bin_path, "rb") as f:
        raw = f.read()
    frames = len(raw) // SECTOR
    hunk_bytes = FRAMES_PER_HUNK * FRAME
    hunks = -(-frames // FRAMES_PER_HUNK)
    meta_text = ("TRACK:1 TYPE:MODE2_RAW SUBTYPE:NONE FRAMES:%d PREGAP:0 PGTYPE:MODE1 PGSUB:NONE POSTGAP:0"
                 % frames).encode() + b"\0"
    meta = b"CHT2" + (0x01000000 | len(meta_text)).to_bytes(4, "big") + bytes(8) + meta_text
    body, bits, raw_map = bytearray(), _Bits(), bytearray()
    first = 124 + len(meta)
    for _ in range(16):
        bits.put(4, 4)
    for _ in range(hunks):
        bits.put(0, 4)  # every hunk compressed with codec slot 0
    for h in range(hunks):
        sectors = raw[h * FRAMES_PER_HUNK * SECTOR:(h + 1) * FRAMES_PER_HUNK * SECTOR]
        sectors += bytes(FRAMES_PER_HUNK * SECTOR - len(sectors))
        hunk = b"".join(sectors[f * SECTOR:(f + 1) * SECTOR] + bytes(FRAME - SECTOR)
                        for f in range(FRAMES_PER_HUNK))
        # No subcode: the zero subcode's RLE block keeps the hunk below its
        # uncompressed size, as a compressed hunk must be.
        base = _zstd(sectors)
        packed = bytes((FRAMES_PER_HUNK + 7) // 8) + len(base).to_bytes(2, "big") + base + _zstd(
            bytes(FRAMES_PER_HUNK * (FRAME - SECTOR)))
        crc = binascii.crc_hqx(hunk, 0xFFFF)
        raw_map += bytes([0]) + len(packed).to_bytes(3, "big") + (first + len(body)).to_bytes(6, "big") + \
            crc.to_bytes(2, "big")
        body += packed
        bits.put(len(packed), 24)
        bits.put(crc, 16)
    map_bits = bits.bytes()
    map_offset = first + len(body)
    header = (b"MComprHD" + struct.pack(">II", 124, 5) + b"cdzs" + bytes(12)
              + struct.pack(">QQQII", frames * FRAME, map_offset, 124, hunk_bytes, FRAME) + bytes(60))
    map_head = (len(map_bits).to_bytes(4, "big") + first.to_bytes(6, "big")
                + binascii.crc_hqx(bytes(raw_map), 0xFFFF).to_bytes(2, "big") + bytes([24, 24, 24, 0]))
    with open(chd_path, "wb") as f:
        f.write(header + meta + body + map_head + map_bits)
