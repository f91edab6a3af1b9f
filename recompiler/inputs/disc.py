"""A PS1 disc's data track: .iso (2048-byte sectors), raw .bin (2352-byte
sectors, Mode 1 or Mode 2 Form 1), a .cue sheet naming the .bin, or a CHD
image (its first track, the data track, raw or cooked as its track record
says, read through chd.py, or through the runtime's own reader,
kestrelix-discread, when its hunks use a codec the standard library lacks);
the ISO 9660 file system on it, and the boot executable named by
SYSTEM.CNF. Also the size and digests of the image file, as the disc check
compares them with the known dumps."""
import hashlib
import os
import subprocess
import zlib

from . import chd as C

RAW = 2352
COOKED = 2048
MODE2_COOKED = 2336  # a Mode 2 sector from its subheader on
FORM2_COOKED = 2324  # the user data of Mode 2 Form 2 sectors alone
SYNC = b"\x00" + b"\xff" * 10 + b"\x00"


class DiscError(Exception):
    pass


def _cue_track_file(cue_path):
    """The BINARY file of track 1 (else the first BINARY file) of a sheet."""
    try:
        with open(cue_path, "rb") as f:
            text = f.read().decode("utf-8", "replace")
    except OSError as e:
        raise DiscError("cannot read %s: %s" % (cue_path, e.strerror))
    current = first = None
    for line in text.splitlines():
        line = line.strip().lstrip("\ufeff")
        word = line.split(None, 1)[0].upper() if line else ""
        if word == "FILE":
            rest = line[4:].strip()
            if rest.startswith('"'):
                close = rest.find('"', 1)
                if close < 0:
                    continue
                name, kind = rest[1:close], rest[close + 1:].strip()
            else:
                parts = rest.split()
                if len(parts) < 2:
                    continue
                name, kind = parts[0], parts[1]
            current = name if kind.upper() == "BINARY" and name else None
            if current and first is None:
                first = current
        elif word == "TRACK":
            parts = line.split()
            if len(parts) >= 2 and parts[1].lstrip("+") == "1" and current:
                return current
    return first


def resolve_image(path):
    """The file that holds the data: the .bin of a sheet, else the path."""
    if os.path.isdir(path):
        raise DiscError("disc image is a folder: %s" % path)
    if not os.path.isfile(path):
        raise DiscError("disc image does not exist: %s" % path)
    ext = os.path.splitext(path)[1].lower()
    if ext != ".cue":
        return path
    name = _cue_track_file(path)
    if not name:
        raise DiscError(".cue file contains no valid BINARY track: %s" % path)
    joined = os.path.join(os.path.dirname(path), name.replace("\\", "/"))
    if os.path.isfile(joined):
        return joined
    folder, leaf = os.path.split(joined)
    if os.path.isdir(folder):
        for entry in sorted(os.listdir(folder)):
            if entry.lower() == leaf.lower() and os.path.isfile(os.path.join(folder, entry)):
                return os.path.join(folder, entry)
    raise DiscError(".cue references a missing .bin file: %s" % joined)


def is_chd(path):
    return os.path.splitext(path)[1].lower() == ".chd"


DISCREAD = "kestrelix-discread"
DISCREAD_ENV = "KESTRELIX_DISCREAD"


def find_discread(project_root=None):
    """The kestrelix-discread program: the one KESTRELIX_DISCREAD names, else
    the one in the build folder KESTRELIX_BUILD_DIR names, else the one in
    the project root's build/ (where the product is built). None if absent."""
    named = os.environ.get(DISCREAD_ENV)
    if named:
        if not (os.path.isfile(named) and os.access(named, os.X_OK)):
            raise DiscError("%s names no program: %s" % (DISCREAD_ENV, named))
        return named
    places = []
    if os.environ.get("KESTRELIX_BUILD_DIR"):
        places.append(os.environ["KESTRELIX_BUILD_DIR"])
    if project_root:
        places.append(os.path.join(project_root, "build"))
    for folder in places:
        path = os.path.join(folder, DISCREAD)
        if os.path.isfile(path) and os.access(path, os.X_OK):
            return path
    return None


class _ChdTrack:
    """The data track of a CHD read here, frame by frame: `stored` bytes of
    each frame, the whole sector of a raw track, the user data of a cooked
    one (what the .bin or .iso it was made from held)."""

    def __init__(self, chd):
        self.chd = chd
        kind, self.first, self.count = chd.tracks[0]
        self.stored = C.TRACK_BYTES[kind]

    def sectors(self, lba, count):
        try:
            return b"".join(self.chd.frame(self.first + lba + i)[:self.stored] for i in range(count))
        except C.ChdError as e:
            raise DiscError(str(e))

    def blocks(self):
        for i in range(self.count):
            yield self.sectors(i, 1)

    def close(self):
        self.chd.close()


class _ToolTrack:
    """The data track of a CHD read through kestrelix-discread: whole raw
    sectors, or the 2048 user-data bytes of each sector of a cooked track
    (`stored` COOKED). The image goes to it as an argument after "--",
    never through a shell."""

    def __init__(self, tool, path, stored=RAW):
        self.tool, self.path, self.stored = tool, os.path.abspath(path), stored
        self.reading = ["--user-data"] if stored == COOKED else []
        rows = [line.split() for line in self._run(["--list"]).decode("ascii", "replace").splitlines()]
        if not rows or len(rows[0]) != 4 or rows[0][:2] != ["1", "data"] or not all(
                v.isdigit() for v in rows[0][2:]):
            raise DiscError("%s: %s gives no data track 1 (%s)" % (self.path, DISCREAD, rows[:1]))
        self.first, self.count = int(rows[0][2]), int(rows[0][3])

    def _argv(self, args):
        return [self.tool] + args + ["--", self.path]

    def _failure(self, code, err):
        text = err.decode("utf-8", "replace").strip()
        prefix = DISCREAD + ": "
        text = "\n".join(l[len(prefix):] if l.startswith(prefix) else l for l in text.splitlines())
        return DiscError(text or "%s failed on %s (status %d)" % (DISCREAD, self.path, code))

    def _run(self, args):
        try:
            r = subprocess.run(self._argv(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        except OSError as e:
            raise DiscError("cannot run %s: %s" % (self.tool, e.strerror))
        if r.returncode != 0:
            raise self._failure(r.returncode, r.stderr)
        return r.stdout

    def sectors(self, lba, count):
        data = self._run(self.reading + ["--sectors", str(self.first + lba), str(count)])
        if len(data) != count * self.stored:
            raise DiscError("%s: %s gave %d bytes for %d sectors" % (self.path, DISCREAD, len(data), count))
        return data

    def blocks(self):
        try:
            proc = subprocess.Popen(self._argv(self.reading + ["--track", "1"]), stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE)
        except OSError as e:
            raise DiscError("cannot run %s: %s" % (self.tool, e.strerror))
        try:
            size = 0
            while True:
                block = proc.stdout.read(1 << 20)
                if not block:
                    break
                size += len(block)
                yield block
            err = proc.stderr.read()
            if proc.wait() != 0:
                raise self._failure(proc.returncode, err)
            if size != self.count * self.stored:
                raise DiscError("%s: %s gave %d bytes for track 1" % (self.path, DISCREAD, size))
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            proc.stdout.close()
            proc.stderr.close()

    def close(self):
        pass


def _open_chd(path, project_root=None):
    """The data track of a CHD: read here unless its hunks need a codec the
    standard library lacks, then through kestrelix-discread."""
    try:
        chd = C.Chd(path)
    except C.ChdError as e:
        raise DiscError(str(e))
    kind, first, count = chd.tracks[0]
    needs = chd.undecodable(first, count)
    if needs is None:
        return _ChdTrack(chd)
    message = chd.codec_message(*needs)
    chd.close()
    stored = C.TRACK_BYTES[kind]
    if stored not in (RAW, COOKED):
        # The tool hands out raw sectors or 2048 user-data bytes, and a track
        # stored from its Mode 2 subheader on is neither.
        raise DiscError("%s; %s cannot stand in, as track 1 is stored as %s" % (message, DISCREAD, kind))
    tool = find_discread(project_root)
    if tool is None:
        raise DiscError("%s; or build %s (ninja -C build %s) and leave it in the project's build folder or "
                        "name it in %s" % (message, DISCREAD, DISCREAD, DISCREAD_ENV))
    return _ToolTrack(tool, path, stored)


def _chd_blocks(path, project_root=None):
    """The data track of a CHD as the .bin or .iso it was made from."""
    track = _open_chd(path, project_root)
    try:
        yield from track.blocks()
    finally:
        track.close()


def _file_blocks(path):
    try:
        with open(path, "rb") as f:
            while True:
                block = f.read(1 << 20)
                if not block:
                    break
                yield block
    except OSError as e:
        raise DiscError("cannot read %s: %s" % (path, e.strerror))


def digests(path, project_root=None):
    """Size, CRC-32, MD5 and SHA-1 (lower-case hex) of the whole file; of a
    CHD, those of its data track as the file it was made from (a raw .bin,
    or the .iso of a cooked track)."""
    crc, md5, sha1, size = 0, hashlib.md5(), hashlib.sha1(), 0
    for block in (_chd_blocks(path, project_root) if is_chd(path) else _file_blocks(path)):
        size += len(block)
        crc = zlib.crc32(block, crc)
        md5.update(block)
        sha1.update(block)
    return {"size": size, "crc32": "%08x" % crc, "md5": md5.hexdigest(), "sha1": sha1.hexdigest()}


class Disc:
    """User data of the data track's sectors, by logical sector number."""

    def __init__(self, path, project_root=None):
        self.path = resolve_image(path)
        self.chd = None
        if is_chd(self.path):
            self.chd = _open_chd(self.path, project_root)
            self.stored = self.chd.stored
            self.size = self.chd.count * self.stored
            return
        try:
            self.file = open(self.path, "rb")
        except OSError as e:
            raise DiscError("cannot open %s: %s" % (self.path, e.strerror))
        self.size = os.fstat(self.file.fileno()).st_size
        head = self.file.read(16)
        self.stored = RAW if head[:12] == SYNC else COOKED
        if self.stored == RAW and self.size % RAW:
            raise DiscError("%s: a raw image is a whole number of 2352-byte sectors" % self.path)

    def close(self):
        (self.chd or self.file).close()

    def _sectors(self, lba, count):
        """The stored bytes of `count` sectors from `lba`, one string each."""
        size = self.stored
        if (lba + count) * size > self.size:
            raise DiscError("%s: sector %d lies past the end of the image" % (self.path, max(lba, self.size // size)))
        if self.chd is not None:
            data = self.chd.sectors(lba, count)
        else:
            self.file.seek(lba * size)
            data = self.file.read(count * size)
        return [data[i * size:(i + 1) * size] for i in range(count)]

    def sector(self, lba):
        return self._user(lba, self._sectors(lba, 1)[0])

    def _user(self, lba, data):
        if self.stored == COOKED:
            return data
        if self.stored == FORM2_COOKED:
            raise DiscError("%s: sector %d is Mode 2 Form 2, not file system data" % (self.path, lba))
        if self.stored == MODE2_COOKED:
            data = bytes(15) + b"\x02" + data  # the subheader where a raw sector holds it
        mode = data[15]
        if mode == 1:
            return data[16:16 + COOKED]
        if mode == 2:
            if data[18] & 0x20:
                raise DiscError("%s: sector %d is Mode 2 Form 2, not file system data" % (self.path, lba))
            return data[24:24 + COOKED]
        raise DiscError("%s: sector %d has data mode %d" % (self.path, lba, mode))

    def read(self, lba, length):
        count = -(-length // COOKED)
        if count <= 0:
            return b""
        out = bytearray()
        for i, data in enumerate(self._sectors(lba, count)):
            out += self._user(lba + i, data)
        return bytes(out[:length])

    def _records(self, lba, length):
        data = self.read(lba, length)
        pos = 0
        while pos < len(data):
            n = data[pos]
            if n == 0:
                pos = (pos // COOKED + 1) * COOKED  # records never cross a sector
                continue
            if n < 34 or pos + n > len(data):
                raise DiscError("%s: damaged directory record at sector %d" % (self.path, lba))
            rec = data[pos:pos + n]
            name_len = rec[32]
            name = rec[33:33 + name_len].decode("ascii", "replace")
            yield name, int.from_bytes(rec[2:6], "little"), int.from_bytes(rec[10:14], "little"), bool(rec[25] & 2)
            pos += n

    def find(self, path):
        """(sector, length) of a file given as "DIR\\NAME;1" or "DIR/NAME"."""
        pvd = self.sector(16)
        if pvd[0] != 1 or pvd[1:6] != b"CD001":
            raise DiscError("%s: no ISO 9660 volume descriptor at sector 16" % self.path)
        root = pvd[156:156 + 34]
        lba, length, is_dir = int.from_bytes(root[2:6], "little"), int.from_bytes(root[10:14], "little"), True
        parts = [p for p in path.replace("\\", "/").split("/") if p]
        for i, part in enumerate(parts):
            want = part.upper().split(";")[0]
            for name, elba, elen, edir in self._records(lba, length):
                if name.upper().split(";")[0].rstrip(".") == want.rstrip("."):
                    lba, length, is_dir = elba, elen, edir
                    break
            else:
                raise DiscError("%s: the disc has no %s" % (self.path, "/".join(parts[:i + 1])))
        if is_dir:
            raise DiscError("%s: %s is a folder" % (self.path, path))
        return lba, length

    def read_file(self, path):
        lba, length = self.find(path)
        return self.read(lba, length)


def boot_path(system_cnf):
    """The file named by SYSTEM.CNF's BOOT line, without "cdrom:"."""
    text = system_cnf.decode("ascii", "replace")
    for line in text.splitlines():
        key, sep, value = line.partition("=")
        if sep and key.strip().upper() == "BOOT":
            value = value.strip().split()[0] if value.strip() else ""
            if value.lower().startswith("cdrom:"):
                value = value[6:]
            value = value.lstrip("\\/")
            if value:
                return value
    raise DiscError("SYSTEM.CNF has no BOOT line")


def boot_executable(disc):
    """(file name, bytes) of the disc's boot executable. Without a
    SYSTEM.CNF the console's BIOS boots PSX.EXE."""
    try:
        cnf = disc.read_file("SYSTEM.CNF")
    except DiscError:
        cnf = None
    path = boot_path(cnf) if cnf is not None else "PSX.EXE;1"
    data = disc.read_file(path)
    name = path.replace("\\", "/").split("/")[-1].split(";")[0]
    return name, data
