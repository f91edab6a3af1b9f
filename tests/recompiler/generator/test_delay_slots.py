"""Every shape of branch and delay slot the generator may meet, translated
and compiled: what it writes must compile whatever the code's shape (their
results on both engines are the guest program delay_slots's)."""
import os
import shutil
import subprocess
import tempfile
import unittest

from recompiler.codegen import finder as F
from recompiler.codegen import module as M
from tests.recompiler.generator.test_finder import exe_image
from tests.recompiler.guest_tools import assemble

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))

# (what, routine); each routine gets 0x80 bytes, entered at its start. The
# loops of loads and stores are quiet loops, whose blocks get a second (hot)
# copy with ways back to the usual copy at each instruction.
SHAPES = (
    ("branch to its own delay slot in a copy loop", """
        move  $t0,$a1
1:      lw    $t8,0($a0)
        addiu $a2,$a2,-1
        addiu $a0,$a0,4
        beq   $t8,$zero,2f
2:      sw    $t8,0($a1)
        bne   $a2,$zero,1b
        addiu $a1,$a1,4
        jr    $ra
        subu  $v0,$a1,$t0
    """),
    ("branch to its own delay slot, the slot a load", """
1:      addiu $a2,$a2,-1
        bne   $a2,$zero,2f
2:      lw    $v0,0($a0)
        bgtz  $a2,1b
        sw    $v0,4($a0)
        jr    $ra
        nop
    """),
    ("branch into another branch's delay slot", """
        move  $v0,$zero
        bne   $a0,$zero,1f
        addiu $v0,$v0,1
        addiu $v0,$v0,10
        beq   $zero,$zero,2f
1:      sw    $v0,0($a1)
        addiu $v0,$v0,1000
2:      jr    $ra
        nop
    """),
    ("branch in a delay slot", """
        b     1f
        b     2f
        addiu $v0,$v0,1
1:      addiu $v0,$v0,10
        addiu $v0,$v0,100
2:      jr    $ra
        nop
    """),
    ("jump in the delay slot of a call", """
        jal   0x80010000
        j     0x80010080
        nop
        jr    $ra
        nop
    """),
    ("call in the delay slot of a return", """
        jr    $ra
        jal   0x80010000
        jr    $ra
        nop
    """),
    ("branch to itself", """
1:      b     1b
        nop
    """),
    ("branch to itself counting down in its slot", """
1:      bne   $a0,$zero,1b
        addiu $a0,$a0,-1
        jr    $ra
        move  $v0,$a0
    """),
    ("jump to its own delay slot", """
        j     1f
1:      sw    $v0,0($a0)
        jr    $ra
        nop
    """),
    ("linking branch to its own delay slot", """
        move  $t1,$ra
        bgezal $zero,1f
1:      lw    $v0,0($a0)
        jr    $t1
        nop
    """),
    ("call to its own delay slot", """
        addiu $sp,$sp,-8
        sw    $ra,4($sp)
        jal   1f
1:      addiu $v0,$v0,1
        lw    $ra,4($sp)
        addiu $sp,$sp,8
        jr    $ra
        nop
    """),
    ("calls into the delay slot of another routine's return", """
        addiu $sp,$sp,-8
        sw    $ra,4($sp)
        jal   0x80011004
        li    $v0,7
        lui   $t9,0x8001
        addiu $t9,$t9,0x1004
        jalr  $t9
        li    $v0,20
        lw    $ra,4($sp)
        addiu $sp,$sp,8
        jr    $ra
        nop
    """),
    ("return whose delay slot a branch targets", """
        beq   $a0,$zero,1f
        li    $v0,3
        li    $v0,4
        jr    $ra
1:      sw    $v0,0($a1)
        jr    $ra
        nop
    """),
    ("load in a delay slot read at the target", """
        lw    $v0,0($a0)
        beq   $zero,$zero,1f
        lw    $v0,4($a0)
1:      move  $v1,$v0
        addu  $v0,$v0,$v1
        jr    $ra
        nop
    """),
    ("branch-likely words, reserved instructions on the R3000A", """
        .word 0x50800002          # beql $a0,$zero,+2
        nop
        .word 0x54800001          # bnel $a0,$zero,+1
        nop
        jr    $ra
        nop
    """),
)

# The last shape sits at the end of the image: its branch's delay slot lies
# past the code.
LAST = ("branch as the last word of the code", """
        addiu $v0,$v0,1
        bne   $a0,$zero,.-4
    """)


# The routine whose return's delay slot (0x1004) the calls enter, and the
# last shape.
CALLED, AT_END = 0x1000, 0x1040


def shapes_code():
    """The routines at 0x80 apart, then the called one and the last."""
    text = ""
    for n, (_what, src) in enumerate(SHAPES):
        text += "        .org 0x%x\n%s\n" % (n * 0x80, src)
    text += "        .org 0x%x\n        jr $ra\n        addiu $v0,$v0,5\n" % CALLED
    text += "        .org 0x%x\n%s\n" % (AT_END, LAST[1])
    return assemble(text)


@unittest.skipUnless(shutil.which("g++"), "needs g++")
class DelaySlotShapes(unittest.TestCase):
    def test_every_shape_translates_to_c_that_compiles(self):
        code = shapes_code()
        starts = [n * 0x80 for n in range(len(SHAPES))] + [CALLED, AT_END]
        for load, game in ((0x80010000, True), (0xA0010000, False), (0x00010000, True)):
            with self.subTest(load=hex(load)):
                img = exe_image(code, load=load)
                fd = F.Finder(img)
                fd.run([load + s for s in starts], "reachable")
                # Every shape is a routine of its own (the reserved words and
                # the pairs leave to the interpreter where they stand).
                self.assertLessEqual({load + s for s in starts}, set(fd.functions) | set(fd.failed))
                opts = M.ModuleOptions("shapes")
                if game:
                    opts.game_dispatch, opts.exe_name = "SHAPES_dispatch.c", "SHAPES.EXE"
                files = M.Module(img, fd.functions, fd.failed, opts).files(chunks=1)
                with tempfile.TemporaryDirectory() as d:
                    M.write_files(files, d)
                    for name in files:
                        if name.endswith(".h"):
                            continue
                        r = subprocess.run(["g++", "-std=c++20", "-x", "c++", "-fsyntax-only", "-Wall", "-Werror",
                                            "-Wno-unused-label", "-Wno-unused-variable", "-Wno-unused-but-set-variable",
                                            "-I" + ROOT, "-I" + d, os.path.join(d, name)],
                                           capture_output=True, text=True)
                        self.assertEqual(r.returncode, 0, "%s:\n%s" % (name, r.stderr[:3000]))

    def test_a_branch_to_its_own_slot_has_one_place_per_copy_of_the_slot(self):
        # The slot is an instruction of the branch's block and the start of
        # its own: each usual copy has its own place for the hot copies to
        # go over to at it.
        code = assemble(SHAPES[0][1])
        img = exe_image(code)
        fd = F.Finder(img)
        fd.run([0x80010000], "reachable")
        text = "".join(M.Module(img, fd.functions, fd.failed, M.ModuleOptions("p")).files(chunks=1).values())
        for place in ("G_80010004_80010014", "G_80010014_80010014"):
            self.assertEqual(text.count("\n%s:\n" % place), 1, place)
            self.assertGreater(text.count("goto %s;" % place), 0, place)


if __name__ == "__main__":
    unittest.main()
