"""CD images in the CHD format (version 5), read with the standard library:
the header, the Huffman-coded hunk map, the CD codecs whose data the
standard library can decode (cdzl: deflate, cdlz: LZMA for the sectors and
deflate for the subcode) and the regenerated sync and parity of data
sectors the codecs dropped. Zstandard (cdzs) and FLAC (cdfl) hunks are
refused with a message; `undecodable` tells beforehand whether a run of
frames needs one, so the caller can read it through kestrelix-discread."""
import binascii
import lzma
import operator
import re
import struct
import zlib

FRAME = 2448        # one CD frame in a hunk: 2352 sector bytes, 96 subcode
SECTOR = 2352
SUBCODE = 96
SYNC = b"\x00" + b"\xff" * 10 + b"\x00"

# The bytes a frame stores per track type, from byte 0 of the frame: raw
# types and audio keep whole sectors; cooked types keep only what their
# name says (MODE2 and MODE2_FORM_MIX: the 8-byte subheader and the rest).
TRACK_BYTES = {"MODE1": 2048, "MODE1_RAW": SECTOR, "MODE2": 2336, "MODE2_FORM1": 2048,
               "MODE2_FORM2": 2324, "MODE2_FORM_MIX": 2336, "MODE2_RAW": SECTOR, "AUDIO": SECTOR}

CODEC_NONE = 0
CODECS = {b"cdzl": "deflate", b"cdlz": "lzma", b"cdzs": "zstd", b"cdfl": "flac"}


class ChdError(Exception):
    pass


UNDECODABLE = ("zstd", "flac")


def _crc16(data):
    """CRC-16/CCITT-FALSE (poly 0x1021, initial 0xFFFF), the map's and each
    hunk's check."""
    return binascii.crc_hqx(data, 0xFFFF)


class _Bits:
    """Most-significant-bit-first reader over bytes."""

    def __init__(self, data):
        self.value = int.from_bytes(data, "big")
        self.total = len(data) * 8
        self.pos = 0

    def read(self, n):
        if n == 0:
            return 0
        if self.pos + n > self.total:
            raise ChdError("CHD hunk map is truncated")
        v = (self.value >> (self.total - self.pos - n)) & ((1 << n) - 1)
        self.pos += n
        return v

    def peek(self, n):
        avail = self.total - self.pos
        if avail >= n:
            return (self.value >> (avail - n)) & ((1 << n) - 1)
        return (self.value & ((1 << avail) - 1)) << (n - avail) if avail > 0 else 0


def _huffman(bits):
    """The map's code table: 16 symbols, lengths of at most 8 bits, run-length
    coded in 4-bit fields; canonical codes, longest lengths lowest."""
    lengths = []
    while len(lengths) < 16:
        v = bits.read(4)
        if v != 1:
            lengths.append(v)
            continue
        v = bits.read(4)
        if v == 1:
            lengths.append(1)
            continue
        repeat = bits.read(4) + 3
        if len(lengths) + repeat > 16:
            raise ChdError("CHD hunk map code table is damaged")
        lengths += [v] * repeat
    if max(lengths) > 8:
        raise ChdError("CHD hunk map code table is damaged")
    histo = [0] * 33
    for n in lengths:
        histo[n] += 1
    start = 0
    for n in range(32, 0, -1):
        nxt = (start + histo[n]) >> 1
        if n != 1 and nxt * 2 != start + histo[n]:
            raise ChdError("CHD hunk map code table is damaged")
        histo[n] = start
        start = nxt
    lookup = [None] * 256
    for sym, n in enumerate(lengths):
        if n == 0:
            continue
        code = histo[n]
        histo[n] += 1
        shift = 8 - n
        first = code << shift
        if first + (1 << shift) > 256:
            raise ChdError("CHD hunk map code table is damaged")
        for k in range(1 << shift):
            lookup[first + k] = (sym, n)
    return lookup


def _decode(bits, lookup):
    e = lookup[bits.peek(8)]
    if e is None:
        raise ChdError("CHD hunk map is damaged")
    bits.pos += e[1]
    return e[0]


# ---- sector parity (regenerated for sectors whose codec dropped it) -------

def _ecc_tables():
    f, b = bytearray(256), bytearray(256)
    for i in range(256):
        j = ((i << 1) ^ (0x11D if i & 0x80 else 0)) & 0xFF
        f[i] = j
        b[i ^ j] = i
    return bytes(f), bytes(b)


# Multiplication by alpha in GF(2^8) (x^8+x^4+x^3+x^2+1), and the inverse of
# multiplication by (1 + alpha), as byte translation tables.
_F, _B = _ecc_tables()
# The Q code words run along diagonals: the bytes of step k of every word.
_Q_PICKS = [operator.itemgetter(*[((m >> 1) * 86 + (m & 1) + 88 * k) % 2236 for m in range(52)])
            for k in range(43)]


def _xor(x, y):
    return (int.from_bytes(x, "little") ^ int.from_bytes(y, "little")).to_bytes(len(x), "little")


def _parity(steps):
    """One parity set over code words whose bytes come in `steps` (one byte
    string per step, one byte per word): the two parity bytes per word."""
    a = b = bytes(len(steps[0]))
    for v in steps:
        a = _xor(a, v).translate(_F)
        b = _xor(b, v)
    a = _xor(a.translate(_F), b).translate(_B)
    return a + _xor(a, b)


def _ecc_generate(sector):
    """Writes the P and Q parity of a raw data sector (mode 2 sectors are
    computed with a zero header, as the console's drive does). P runs down
    the 24 rows of 43 two-byte columns, Q along the 26 diagonals and covers
    P."""
    work = bytearray(sector[12:0x8C8])
    if sector[15] == 2:
        work[0:4] = bytes(4)
    p = _parity([bytes(work[86 * k:86 * k + 86]) for k in range(24)])
    work[0x81C - 12:0x8C8 - 12] = p
    q = _parity([bytes(pick(work)) for pick in _Q_PICKS])
    sector[0x81C:0x8C8] = p
    sector[0x8C8:0x930] = q


class Chd:
    """Frames of a CD image in a CHD file."""

    def __init__(self, path):
        self.path = path
        try:
            self.file = open(path, "rb")
        except OSError as e:
            raise ChdError("cannot open %s: %s" % (path, e.strerror))
        try:
            self._open()
        except ChdError:
            self.file.close()
            raise
        self.cache = (None, None)

    def close(self):
        self.file.close()

    def _read_at(self, offset, length):
        self.file.seek(offset)
        data = self.file.read(length)
        if len(data) != length:
            raise ChdError("%s: the file ends inside its own data (truncated?)" % self.path)
        return data

    def _open(self):
        h = self.file.read(124)
        if len(h) < 16 or h[:8] != b"MComprHD":
            raise ChdError("%s: not a CHD file (no MComprHD tag)" % self.path)
        length, version = struct.unpack(">II", h[8:16])
        if version != 5:
            raise ChdError("%s: CHD version %d is not supported (only version 5)" % (self.path, version))
        if length != 124 or len(h) != 124:
            raise ChdError("%s: CHD header is truncated or has a wrong length" % self.path)
        self.codecs = [h[16 + 4 * i:20 + 4 * i] for i in range(4)]
        self.logical, self.map_offset, self.meta_offset = struct.unpack(">QQQ", h[32:56])
        self.hunk_bytes, self.unit_bytes = struct.unpack(">II", h[56:64])
        if any(h[104:124]):
            raise ChdError("%s: CHD needs a parent image, which is not supported" % self.path)
        if self.hunk_bytes == 0 or self.hunk_bytes % FRAME or self.hunk_bytes > 1 << 24:
            raise ChdError("%s: CHD hunk size %d is not a whole number of CD frames" % (self.path, self.hunk_bytes))
        self.hunks = -(-self.logical // self.hunk_bytes)
        if self.hunks == 0 or self.hunks > 1 << 22:
            raise ChdError("%s: CHD logical size %d is out of range" % (self.path, self.logical))
        for c in self.codecs:
            if c != bytes(4) and c not in CODECS:
                raise ChdError("%s: CHD codec '%s' is not supported" % (self.path, c.decode("latin-1")))
        self.file.seek(0, 2)
        self.file_size = self.file.tell()
        self.map = self._raw_map() if self.codecs[0] == bytes(4) else self._compressed_map()
        self.tracks = self._tracks()

    def _raw_map(self):
        raw = self._read_at(self.map_offset, self.hunks * 4)
        return [(4, struct.unpack_from(">I", raw, 4 * i)[0] * self.hunk_bytes, self.hunk_bytes, None)
                for i in range(self.hunks)]

    def _compressed_map(self):
        mh = self._read_at(self.map_offset, 16)
        map_bytes = struct.unpack(">I", mh[:4])[0]
        cursor = int.from_bytes(mh[4:10], "big")
        map_crc = struct.unpack(">H", mh[10:12])[0]
        length_bits, self_bits, parent_bits = mh[12], mh[13], mh[14]
        bits = _Bits(self._read_at(self.map_offset + 16, map_bytes))
        lookup = _huffman(bits)
        kinds, last, repeat = [], 0, 0
        for _ in range(self.hunks):
            if repeat:
                kinds.append(last)
                repeat -= 1
                continue
            v = _decode(bits, lookup)
            if v == 7:
                kinds.append(last)
                repeat = 2 + _decode(bits, lookup)
            elif v == 8:
                kinds.append(last)
                repeat = 2 + 16 + (_decode(bits, lookup) << 4) + _decode(bits, lookup)
            else:
                kinds.append(v)
                last = v
        out, raw, last_self = [], bytearray(), 0
        for i, kind in enumerate(kinds):
            offset, length, crc = cursor, 0, 0
            if kind < 4:
                length = bits.read(length_bits)
                cursor += length
                crc = bits.read(16)
            elif kind == 4:
                length = self.hunk_bytes
                cursor += length
                crc = bits.read(16)
            elif kind == 5:
                last_self = offset = bits.read(self_bits)
            elif kind in (9, 10):
                if kind == 10:
                    last_self += 1
                kind, offset = 5, last_self
            elif kind == 6:
                bits.read(parent_bits)
                raise ChdError("%s: CHD hunk %d refers to a parent image, which is not supported" % (self.path, i))
            elif kind in (11, 12, 13):
                raise ChdError("%s: CHD hunk %d refers to a parent image, which is not supported" % (self.path, i))
            else:
                raise ChdError("%s: CHD hunk map has an unknown entry kind" % self.path)
            raw += bytes([kind]) + length.to_bytes(3, "big") + offset.to_bytes(6, "big") + crc.to_bytes(2, "big")
            if kind == 5 and offset >= i:
                raise ChdError("%s: CHD hunk %d refers to a hunk that does not precede it" % (self.path, i))
            if kind < 4 and self.codecs[kind] == bytes(4):
                raise ChdError("%s: CHD hunk %d names a codec slot that is empty" % (self.path, i))
            if kind <= 4 and (offset + length > self.file_size or length > self.hunk_bytes):
                raise ChdError("%s: CHD hunk %d lies outside the file" % (self.path, i))
            out.append((kind, offset, length, crc))
        if _crc16(raw) != map_crc:
            raise ChdError("%s: CHD hunk map fails its CRC check" % self.path)
        return out

    def _metadata(self):
        offset, seen = self.meta_offset, 0
        while offset:
            seen += 1
            if seen > 4096:
                raise ChdError("%s: CHD metadata chain is too long or loops" % self.path)
            h = self._read_at(offset, 16)
            tag, length, nxt = h[:4], int.from_bytes(h[5:8], "big"), struct.unpack(">Q", h[8:16])[0]
            yield tag, self._read_at(offset + 16, length)
            offset = nxt

    def _tracks(self):
        """(type, first frame in the file, frames) per track, in order; the
        type is a key of TRACK_BYTES."""
        tracks, frame = [], 0
        for tag, data in self._metadata():
            if tag not in (b"CHT2", b"CHTR"):
                continue
            text = data.split(b"\0")[0].decode("ascii", "replace")
            m = re.search(r"TRACK:(\d+) TYPE:(\S+) SUBTYPE:\S+ FRAMES:(\d+)", text)
            if not m or int(m.group(1)) != len(tracks) + 1:
                raise ChdError("%s: CHD track record %d does not parse" % (self.path, len(tracks) + 1))
            if m.group(2) not in TRACK_BYTES:
                raise ChdError("%s: CHD track %d has the type %s, which is not a CD track type"
                               % (self.path, len(tracks) + 1, m.group(2)))
            count = int(m.group(3))
            tracks.append((m.group(2), frame, count))
            frame = (frame + count + 3) & ~3
        if not tracks:
            raise ChdError("%s: CHD holds no CD track records" % self.path)
        if tracks[-1][1] + tracks[-1][2] > self.logical // FRAME:
            raise ChdError("%s: CHD track records describe more frames than the image holds" % self.path)
        return tracks

    def hunk(self, n):
        if self.cache[0] == n:
            return self.cache[1]
        kind, offset, length, crc = self.map[n]
        while kind == 5:
            n = offset
            kind, offset, length, crc = self.map[n]
        if kind == 4:
            data = bytes(self.hunk_bytes) if offset == 0 and crc is None else self._read_at(offset, self.hunk_bytes)
        else:
            data = self._decompress(self.codecs[kind], self._read_at(offset, length), n)
        if crc is not None and _crc16(data) != crc:
            raise ChdError("%s: CHD hunk %d fails its CRC check" % (self.path, n))
        self.cache = (n, data)
        return data

    def _decompress(self, codec, src, n):
        name = CODECS[codec]
        frames = self.hunk_bytes // FRAME
        if name in UNDECODABLE:
            raise ChdError(self.codec_message(n, name))
        ecc_bytes = (frames + 7) // 8
        length_bytes = 2 if self.hunk_bytes < 65536 else 3
        head = ecc_bytes + length_bytes
        if len(src) < head:
            raise ChdError("%s: CHD hunk %d is shorter than its header" % (self.path, n))
        base_len = int.from_bytes(src[ecc_bytes:head], "big")
        base, sub = src[head:head + base_len], src[head + base_len:]
        try:
            if name == "lzma":
                sectors = _lzma_raw(base, frames * SECTOR)
            else:
                sectors = zlib.decompressobj(-15).decompress(base, frames * SECTOR)
            subcode = zlib.decompressobj(-15).decompress(sub, frames * SUBCODE)
        except (zlib.error, lzma.LZMAError) as e:
            raise ChdError("%s: CHD hunk %d is damaged: %s" % (self.path, n, e))
        if len(sectors) != frames * SECTOR or len(subcode) != frames * SUBCODE:
            raise ChdError("%s: CHD hunk %d is damaged" % (self.path, n))
        out = bytearray()
        for f in range(frames):
            sector = bytearray(sectors[f * SECTOR:(f + 1) * SECTOR])
            if (src[f // 8] >> (f % 8)) & 1:
                sector[:12] = SYNC
                _ecc_generate(sector)
            out += sector + subcode[f * SUBCODE:(f + 1) * SUBCODE]
        return bytes(out)

    def codec_message(self, n, name):
        return ("%s: CHD hunk %d is compressed with %s, which the generator cannot decode; convert the "
                "image with chdman extractcd (or createcd -c cdlz,cdzl)" % (self.path, n, name))

    def undecodable(self, first, count):
        """(hunk, codec name) of the first hunk holding frames first to
        first + count - 1 that needs a codec this reader lacks, else None."""
        per = self.hunk_bytes // FRAME
        for n in range(first // per, (first + count - 1) // per + 1):
            kind, offset, _, _ = self.map[n]
            while kind == 5:
                kind, offset, _, _ = self.map[offset]
            if kind < 4 and CODECS[self.codecs[kind]] in UNDECODABLE:
                return n, CODECS[self.codecs[kind]]
        return None

    def frame(self, index):
        """The 2352 sector bytes of frame `index` of the file (of a cooked
        track, its stored bytes come first)."""
        per = self.hunk_bytes // FRAME
        data = self.hunk(index // per)
        at = (index % per) * FRAME
        return data[at:at + SECTOR]


def _lzma_raw(data, size):
    """The sectors of a cdlz hunk: raw LZMA (lc 3, lp 0, pb 2) with no end
    marker, decoded up to the known size."""
    dict_size = 1 << 26
    for i in range(11, 31):
        if size <= 2 << i:
            dict_size = 2 << i
            break
        if size <= 3 << i:
            dict_size = 3 << i
            break
    dec = lzma.LZMADecompressor(lzma.FORMAT_RAW, filters=[
        {"id": lzma.FILTER_LZMA1, "dict_size": max(dict_size, 4096), "lc": 3, "lp": 0, "pb": 2}])
    return dec.decompress(data, size)
