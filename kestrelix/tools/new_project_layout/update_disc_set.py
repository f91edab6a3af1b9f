#!/usr/bin/env python3
"""Records a multi-disc game's disc set in its game.toml.

  update_disc_set.py --game-toml PATH DISC1 DISC2 [DISC3 ...]

Writes the discs' absolute paths, in order, as the [game] table's `discs`
array, one path a line (replacing an earlier `discs` value, else as the
table's first key): the form both the program's configuration reader and
the launcher's build host read back. Every other line of the file is kept as it was. The new file
is written beside the old one and renamed over it, so a failure leaves the
old file whole.

Exit status: 0 recorded; 2 nothing written, after one "error: ..." line on
standard error (no game.toml, fewer than two discs, a disc that does not
exist, a path the file cannot hold, a game.toml that is not valid TOML).
Standard library only.
"""
import argparse
import os
import sys
import tempfile
import tomllib

sys.dont_write_bytecode = True

# What the build host keeps of the set: at most this many discs, each path
# at most this many bytes.
MAX_DISCS = 8
MAX_PATH_BYTES = 1023


class Failure(Exception):
    pass


def disc_text(path):
    """The absolute path as it goes between the double quotes. The build
    host takes the text between the quotes as it stands while the TOML
    reader decodes escapes, so a path needing one cannot be recorded."""
    absolute = os.path.abspath(path)
    if not os.path.exists(absolute):
        raise Failure("disc image does not exist: %s" % path)
    if not os.path.isfile(absolute):
        raise Failure("disc image is not a file: %s" % path)
    if any(c in '"\\' or ord(c) < 0x20 or ord(c) == 0x7F for c in absolute):
        raise Failure("cannot record %r in game.toml: its path holds a double quote, a backslash "
                      "or a control character" % absolute)
    try:
        size = len(absolute.encode("utf-8"))
    except UnicodeEncodeError:
        raise Failure("cannot record %r in game.toml: its path is not UTF-8" % absolute)
    if size > MAX_PATH_BYTES:
        raise Failure("cannot record %s: the path is longer than %d bytes" % (absolute, MAX_PATH_BYTES))
    return absolute


def build_host_disc_set(text):
    """The disc set as the launcher's build host reads it from game.toml:
    pieces of at most 1599 bytes up to a line feed, the first `discs =` key
    of the [game] table, quoted texts taken as they stand up to the "]"."""
    data = text.encode("utf-8")
    pieces, at = [], 0
    while at < len(data):
        nl = data.find(b"\n", at, at + 1599)
        end = nl + 1 if nl >= 0 else min(at + 1599, len(data))
        pieces.append(data[at:end])
        at = end
    found = []
    in_game = in_array = False
    for piece in pieces:
        p = 0
        if not in_array:
            s = piece.lstrip(b" \t")
            if s.startswith(b"["):
                in_game = s.startswith(b"[game]")
                continue
            if not in_game or not s.startswith(b"discs"):
                continue
            rest = s[5:].lstrip(b" \t")
            if not rest.startswith(b"="):
                continue
            piece, in_array = rest[1:], True
        while p < len(piece) and piece[p:p + 1] not in (b"\n", b"#"):
            if piece[p:p + 1] == b"]":
                return found
            if piece[p:p + 1] != b'"':
                p += 1
                continue
            close = piece.find(b'"', p + 1)
            if close < 0:
                break
            if close - p - 1 <= MAX_PATH_BYTES and len(found) < MAX_DISCS:
                found.append(piece[p + 1:close].decode("utf-8", "replace"))
            p = close + 1
    return found


def _skip_string(text, i):
    """The offset just past the TOML string starting at text[i]."""
    quote = text[i]
    if text.startswith(quote * 3, i):
        end = i + 3
        while True:
            j = text.find(quote * 3, end)
            if j < 0:
                raise Failure("an unclosed string in game.toml")
            if quote == '"' and _escaped(text, j):
                end = j + 1
                continue
            j += 3
            extra = 0
            while extra < 2 and j < len(text) and text[j] == quote:
                j, extra = j + 1, extra + 1  # quotes that end the content
            return j
    j = i + 1
    while j < len(text) and text[j] != "\n":
        if quote == '"' and text[j] == "\\":
            j += 2
            continue
        if text[j] == quote:
            return j + 1
        j += 1
    raise Failure("an unclosed string in game.toml")


def _escaped(text, j):
    n = 0
    while j - 1 - n >= 0 and text[j - 1 - n] == "\\":
        n += 1
    return n % 2 == 1


def _array_end(text, i):
    """The offset just past the array value that starts at text[i] ("[")."""
    depth = 0
    while i < len(text):
        c = text[i]
        if c == "#":
            nl = text.find("\n", i)
            i = len(text) if nl < 0 else nl
            continue
        if c in "\"'":
            i = _skip_string(text, i)
            continue
        if c == "[":
            depth += 1
        elif c == "]":
            depth -= 1
            if depth == 0:
                return i + 1
        i += 1
    raise Failure("an unclosed array in game.toml")


def with_disc_set(text, discs):
    """The text with the [game] table's `discs` set to the list."""
    newline = "\r\n" if "\r\n" in text else "\n"
    # One disc a line: the build host reads lines in pieces of 1599 bytes.
    value = "[" + newline + "".join('    "%s",' % d + newline for d in discs) + "]"
    starts, offset = [], 0
    for line in text.splitlines(keepends=True):
        starts.append((offset, line))
        offset += len(line)
    header = None
    in_game = False
    for start, line in starts:
        s = line.lstrip(" \t")
        if s.startswith("["):
            in_game = s.startswith("[game]")
            if in_game and header is None:
                header = start + len(line)
            continue
        if not in_game or not s.startswith("discs"):
            continue
        key = start + len(line) - len(s)
        rest = s[5:].lstrip(" \t")
        if not rest.startswith("="):
            continue
        value_at = start + len(line) - len(rest) + 1
        while value_at < len(text) and text[value_at] in " \t":
            value_at += 1
        if not text.startswith("[", value_at):
            raise Failure("[game] discs in game.toml is not a list")
        end = _array_end(text, value_at)
        return text[:key] + "discs = " + value + text[end:]
    line = "discs = " + value + newline
    if header is not None:
        # A header as the file's last line without a line feed.
        if not text[:header].endswith("\n"):
            return text[:header] + newline + line + text[header:]
        return text[:header] + line + text[header:]
    sep = newline if text and not text.endswith("\n") else ""
    return text + sep + (newline if text else "") + "[game]" + newline + line


def _without_discs(doc):
    doc = dict(doc)
    game = dict(doc.get("game", {}))
    game.pop("discs", None)
    if game:
        doc["game"] = game
    else:
        doc.pop("game", None)
    return doc


def update(config, discs):
    if len(discs) < 2:
        raise Failure("a disc set needs at least two discs (got %d)" % len(discs))
    if len(discs) > MAX_DISCS:
        raise Failure("a disc set holds at most %d discs (got %d)" % (MAX_DISCS, len(discs)))
    if not os.path.isfile(config):
        raise Failure("game.toml not found: %s" % config)
    paths = [disc_text(d) for d in discs]
    # Through a symbolic link the file it names is the one rewritten.
    target = os.path.realpath(config)
    try:
        with open(target, "rb") as f:
            data = f.read()
        text = data.decode("utf-8")
    except OSError as e:
        raise Failure("cannot read %s: %s" % (config, e.strerror or e))
    except UnicodeDecodeError:
        raise Failure("%s is not UTF-8 text" % config)
    try:
        before = tomllib.loads(text)
    except tomllib.TOMLDecodeError as e:
        raise Failure("%s is not valid TOML: %s" % (config, e))
    if "game" in before and not isinstance(before["game"], dict):
        raise Failure("%s: game is not a table" % config)

    new = with_disc_set(text, paths)
    # The result must read back as the same set, by the TOML reader and by
    # the build host, with nothing else changed.
    try:
        after = tomllib.loads(new)
    except tomllib.TOMLDecodeError as e:
        raise Failure("cannot add the disc set to %s without breaking it: %s" % (config, e))
    if (after.get("game", {}).get("discs") != paths or build_host_disc_set(new) != paths
            or _without_discs(after) != _without_discs(before)):
        raise Failure("cannot record the disc set in %s: its [game] table is laid out in a way "
                      "this tool does not edit" % config)
    if new == text:
        return paths

    folder = os.path.dirname(target)
    try:
        fd, temp = tempfile.mkstemp(prefix=".game.toml.", suffix=".tmp", dir=folder)
    except OSError as e:
        raise Failure("cannot write beside %s: %s" % (config, e.strerror or e))
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(new.encode("utf-8"))
            f.flush()
            os.fsync(f.fileno())
        os.chmod(temp, os.stat(target).st_mode & 0o7777)
        os.replace(temp, target)
    except OSError as e:
        try:
            os.remove(temp)
        except OSError:
            pass
        raise Failure("cannot write %s: %s" % (config, e.strerror or e))
    return paths


class _Parser(argparse.ArgumentParser):
    def error(self, message):
        raise Failure(message)


def main(argv=None):
    ap = _Parser(prog="update_disc_set.py", description="Record a multi-disc game's disc set in game.toml.")
    ap.add_argument("--game-toml", required=True)
    ap.add_argument("discs", nargs="*")
    try:
        args = ap.parse_args(sys.argv[1:] if argv is None else argv)
        paths = update(args.game_toml, args.discs)
    except Failure as e:
        sys.stderr.write("error: %s\n" % e)
        return 2
    print("recorded %d discs in %s" % (len(paths), args.game_toml))
    return 0


if __name__ == "__main__":
    sys.exit(main())
