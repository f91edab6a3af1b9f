"""Assembling small MIPS fixtures with the cross binutils for the generator tests."""
import os
import subprocess
import tempfile

AS = "mipsel-linux-gnu-as"
OBJCOPY = "mipsel-linux-gnu-objcopy"
OBJDUMP = "mipsel-linux-gnu-objdump"
NM = "mipsel-linux-gnu-nm"
READELF = "mipsel-linux-gnu-readelf"


def assemble(source):
    """Assemble source (noreorder, noat, R3000) into the raw bytes of .text."""
    with tempfile.TemporaryDirectory() as d:
        src = os.path.join(d, "a.S")
        obj = os.path.join(d, "a.o")
        raw = os.path.join(d, "a.bin")
        with open(src, "w") as f:
            f.write("\t.set noreorder\n\t.set noat\n\t.text\n" + source + "\n")
        subprocess.run([AS, "-march=r3000", "-EL", "-o", obj, src], check=True, capture_output=True)
        subprocess.run([OBJCOPY, "-O", "binary", "-j", ".text", obj, raw], check=True)
        with open(raw, "rb") as f:
            return f.read()


def objdump_lines(source):
    """(word, mnemonic, operands) per instruction as objdump -M no-aliases prints it."""
    with tempfile.TemporaryDirectory() as d:
        src = os.path.join(d, "a.S")
        obj = os.path.join(d, "a.o")
        with open(src, "w") as f:
            f.write("\t.set noreorder\n\t.set noat\n\t.text\n" + source + "\n")
        subprocess.run([AS, "-march=r3000", "-EL", "-o", obj, src], check=True, capture_output=True)
        out = subprocess.run([OBJDUMP, "-d", "-M", "no-aliases", "--no-show-raw-insn", obj],
                             check=True, capture_output=True, text=True).stdout
        words = assemble(source)
    rows = []
    for line in out.splitlines():
        parts = line.split("\t")
        if len(parts) < 2 or not parts[0].strip().endswith(":"):
            continue
        try:
            addr = int(parts[0].strip()[:-1], 16)
        except ValueError:
            continue
        mn = parts[1].strip()
        ops = parts[2].strip() if len(parts) > 2 else ""
        word = int.from_bytes(words[addr:addr + 4], "little")
        rows.append((addr, word, mn, ops))
    return rows


def text_section(elf):
    """(start, end) of a linked program's .text."""
    out = subprocess.run([READELF, "-SW", elf], check=True, capture_output=True, text=True).stdout
    for line in out.splitlines():
        parts = line.replace("[ ", "[").split()
        if ".text" in parts:
            n = parts.index(".text")
            start, size = int(parts[n + 2], 16), int(parts[n + 4], 16)
            return start, start + size
    raise ValueError("%s has no .text" % elf)


def code_symbols(elf):
    """Address -> name of the program's code symbols (T and t)."""
    out = subprocess.run([NM, "--defined-only", elf], check=True, capture_output=True, text=True).stdout
    syms = {}
    for line in out.splitlines():
        addr, kind, name = line.split()[:3]
        if kind in "Tt":
            syms[int(addr, 16) & 0xFFFFFFFF] = name
    return syms
