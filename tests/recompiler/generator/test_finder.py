"""Function finder on assembled routines and on real compiled guest programs."""
import os
import subprocess
import unittest

from recompiler.codegen import finder as F
from recompiler.inputs import image as I
from tests.recompiler.guest_tools import assemble, code_symbols, text_section


def exe_image(code, load=0x80010000):
    img = I.Image(code, "exe", load, load)
    img.windows.append(I.Window("exe", 0, len(code), load, load & 0x1FFFFFFF, load))
    return img


class FinderOnRoutines(unittest.TestCase):
    def test_blocks_and_resume_addresses(self):
        code = assemble("""
        move $v0,$zero        # 0x00
        li   $t0,10           # 0x04
1:      addu $v0,$v0,$t0      # 0x08 branch target
        addiu $t0,$t0,-1
        bne  $t0,$zero,1b
        nop
        jal  0x80010100       # 0x18
        nop
        syscall               # 0x20 after the call's return address
        jr   $ra              # 0x24
        nop
        .org 0x100
        jr   $ra
        nop
        """)
        fd = F.Finder(exe_image(code))
        fns = fd.run([0x80010000], "reachable")
        self.assertEqual(sorted(fns), [0x80010000, 0x80010100])
        f = fns[0x80010000]
        # Branch target, fall-through after the branch, call return, after SYSCALL.
        self.assertEqual(f.resume_addrs, [0x80010008, 0x80010018, 0x80010020, 0x80010024])
        ends = {b.start: b.end for b in f.blocks}
        self.assertEqual(ends[0x80010000], "fall")
        self.assertEqual(ends[0x80010008], "branch")
        self.assertEqual(ends[0x80010018], "call")
        self.assertEqual(ends[0x80010024], "jr")
        self.assertEqual(f.blocks[0].start, 0x80010000)

    def test_call_into_a_zero_filled_buffer_is_left_to_the_interpreter(self):
        code = assemble("""
        jal  0x80010100       # a buffer the program fills at run time
        nop
        jal  0x80010200       # a routine that starts with a NOP
        nop
        jr   $ra
        nop
        .org 0x100
        .word 0, 0, 0, 0      # four NOPs: no routine starts so
        .org 0x200
        nop
        jr   $ra
        nop
        """)
        fd = F.Finder(exe_image(code))
        fns = fd.run([0x80010000], "reachable")
        self.assertEqual(sorted(fns), [0x80010000, 0x80010200])
        self.assertIn(0x80010100, fd.failed)

    def test_tail_jump_and_fall_into_another_function(self):
        code = assemble("""
        beq  $a0,$zero,2f     # 0x00 conditional branch to another function's entry
        nop
        j    0x80010040       # 0x08 tail call
        nop
        .org 0x20
2:      jr   $ra
        nop
        .org 0x40
        jr   $ra
        nop
        """)
        fd = F.Finder(exe_image(code))
        fns = fd.run([0x80010000, 0x80010020, 0x80010040], "reachable")
        f = fns[0x80010000]
        self.assertNotIn(0x80010020, f.leaders)
        self.assertNotIn(0x80010040, f.leaders)
        self.assertEqual(max(f.insns), 0x8001000C)

    def test_whole_image_finds_uncalled_functions_and_skips_data(self):
        code = assemble("""
        jr $ra
        nop
        .word 0, 0
        .word 0xFC000000, 0xFFFFFFFF   # not code
        addiu $v0,$zero,1              # 0x18: called by nobody
        jr $ra
        nop
        """)
        for mode, want in (("reachable", [0x80010000]), ("whole-image", [0x80010000, 0x80010018])):
            fd = F.Finder(exe_image(code))
            self.assertEqual(sorted(fd.run([0x80010000], mode)), want, mode)

    def test_whole_image_leaves_data_alone(self):
        # A picture or sound after the code decodes to words that look like
        # instructions; guessed as code, it would be translated and its
        # guesses would call further into it. A routine before the data
        # that nobody calls is still found.
        words, x = [], 0x2545F491
        for _ in range(16384):
            x = (x * 1103515245 + 12345) & 0xFFFFFFFF
            words.append(x)
        data = b"".join(w.to_bytes(4, "little") for w in words)
        tail = assemble("""
        addiu $sp,$sp,-8
        sw    $ra,4($sp)
        lw    $ra,4($sp)
        jr    $ra
        addiu $sp,$sp,8
        """)
        head = assemble("jr $ra\nnop")
        code = head + tail + data
        fns = F.Finder(exe_image(code)).run([0x80010000], "whole-image")
        self.assertIn(0x80010000 + len(head), fns)
        from_data = [a for a in fns if a >= 0x80010000 + len(head) + len(tail)]
        self.assertLessEqual(len(from_data), 4, [hex(a) for a in from_data])

    def test_switch_table_cases_are_blocks(self):
        # The table's length is the bound on the index register itself; a
        # bound on another register, or none, reads entries while they are
        # code addresses (here four: the fifth is zero).
        src = """
        %s                       # 0x00
        beq   $v0,$zero,9f
        sll   $v0,$a0,2
        lui   $v1,0x8001
        addu  $v0,$v0,$v1
        lw    $v0,0x40($v0)      # table at 0x80010040
        nop
        jr    $v0
        nop
1:      jr    $ra                # 0x24
        li    $v0,1
2:      jr    $ra                # 0x2c
        li    $v0,2
9:      jr    $ra                # 0x34
        li    $v0,0              # 0x38
        .org 0x40
        .word 0x80010024, 0x8001002c, 0x80010024, 0x80010038, 0
        """
        cases = (
            ("sltiu $v0,$a0,3", False),
            ("sltiu $v0,$a1,3", True),
            ("andi $a0,$a0,3", True),
            ("andi $a0,$a0,1", False),
            ("nop", True),
        )
        for bound, reads_fourth in cases:
            f = F.Finder(exe_image(assemble(src % bound))).run([0x80010000], "reachable")[0x80010000]
            self.assertIn(0x80010024, f.resume_addrs, bound)
            self.assertIn(0x8001002C, f.resume_addrs, bound)
            self.assertEqual(0x80010038 in f.resume_addrs, reads_fourth, bound)

    def test_default_discovery_takes_the_computed_calls_it_can_prove(self):
        # By default only what control flow reaches: an address built just
        # before a JALR or JR, the entries of a bounded table a JALR reads;
        # not a routine nobody calls, nor a table without a bound.
        code = assemble("""
        lui   $t9,0x8001          # 0x00
        addiu $t9,$t9,0x100
        jalr  $t9
        nop
        andi  $a0,$a0,1           # 0x10: two entries
        sll   $a0,$a0,2
        lui   $v0,0x8001
        addu  $v0,$v0,$a0
        lw    $v0,0x300($v0)
        nop
        jalr  $v0
        nop
        sll   $a1,$a1,2           # 0x30: no bound on the index
        lui   $v0,0x8001
        addu  $v0,$v0,$a1
        lw    $v0,0x310($v0)
        nop
        jalr  $v0
        nop
        lui   $t0,0x8001          # 0x4c: a tail call through a register
        ori   $t0,$t0,0x280
        jr    $t0
        nop
        .org 0x100
        jr    $ra
        nop
        .org 0x180                # in the bounded table
        jr    $ra
        nop
        .org 0x200                # in the bounded table
        jr    $ra
        nop
        .org 0x240                # in the table without a bound
        jr    $ra
        nop
        .org 0x280
        jr    $ra
        nop
        .org 0x2c0                # called by nobody
        jr    $ra
        nop
        .org 0x300
        .word 0x80010180, 0x80010200, 0, 0
        .word 0x80010240, 0
        """)
        fns = F.Finder(exe_image(code)).run([0x80010000])
        self.assertEqual(sorted(fns), [0x80010000, 0x80010100, 0x80010180, 0x80010200, 0x80010280])

    def test_tables_whose_base_is_built_ahead_are_followed(self):
        # A switch table and a table of function pointers whose bases the
        # code builds before the loop (one in a delay slot) and keeps in a
        # register a call does not change; a base that differs by the way
        # the jump is reached is no base.
        code = assemble("""
        addiu $sp,$sp,-8          # 0x00
        sw    $s0,0($sp)
        lui   $a2,0x8001
        lui   $s0,0x8001
        b     1f
        addiu $s0,$s0,0x300       # the pointer table, set in a delay slot
1:      addiu $a2,$a2,0x310       # 0x18: the switch table
2:      sltiu $t2,$a0,2           # 0x1c: the loop
        beq   $t2,$zero,3f
        sll   $t2,$a0,2
        addu  $t2,$a2,$t2
        lw    $t2,0($t2)
        nop
        jr    $t2
        nop
3:      andi  $v1,$a1,1           # 0x3c
        sll   $v1,$v1,2
        addu  $v1,$s0,$v1
        lw    $v1,0($v1)
        nop
        jalr  $v1
        nop
        bne   $a0,$zero,2b
        addiu $a0,$a0,-1
        beq   $a3,$zero,4f        # 0x60: a base that depends on the way in
        lui   $t3,0x8001
        lui   $t3,0x8002
4:      addiu $t3,$t3,0x318
        andi  $t4,$a1,1
        sll   $t4,$t4,2
        addu  $t4,$t3,$t4
        lw    $t4,0($t4)
        nop
        jr    $t4
        nop
5:      b     3b                  # 0x8c: case 0
        nop
6:      b     3b                  # 0x94: case 1
        nop
        b     3b                  # 0x9c: only a base of one way in reaches it
        nop
        .org 0x100
        jr    $ra
        nop
        .org 0x180
        jr    $ra
        nop
        .org 0x300
        .word 0x80010100, 0x80010180, 0, 0
        .word 0x8001008c, 0x80010094, 0x8001009c, 0x8001009c
        """)
        fns = F.Finder(exe_image(code)).run([0x80010000])
        self.assertEqual(sorted(fns), [0x80010000, 0x80010100, 0x80010180])
        self.assertLessEqual({0x8001008c, 0x80010094}, fns[0x80010000].leaders)
        # The jump through t4: its base is 0x80010318 or 0x80020318, no table.
        self.assertNotIn(0x8001009c, fns[0x80010000].leaders)

    def test_whole_image_refuses_a_stretch_at_its_first_sign_of_data(self):
        # The same routine, uncalled, once as compiled code and once with one
        # sign of data in it: only the first is taken.
        code_like = "addiu $v0,$a0,1"
        cases = (
            ("a field no assembler fills", ".word 0x00A41040"),     # sll $v0,$a0,1 with rs = 5
            ("a LUI with rs", ".word 0x3C820001"),
            ("a REGIMM selector no branch has", ".word 0x04820001"),
            ("a load below $zero", "lw $v0,-8($zero)"),
            ("a word load from sp that cannot be aligned", "lw $v0,2($sp)"),
            ("sp moved by part of a word", "addiu $sp,$sp,-6"),
            ("a register written twice before a read", "addiu $v0,$a0,1\n        addiu $v0,$a1,2"),
            ("a temporary read before anything wrote it", "addu $v0,$t3,$a0"),
            ("a GTE command that does not exist", ".word 0x4A000002"),
            ("a call into data", "jal 0x80010080"),
            ("a jump through $zero (a record field of 8)", "addiu $v0,$a0,1\n        .word 8\n        nop"),
            ("a call through $zero", "addiu $v0,$a0,1\n        .word 0x0000F809\n        nop"),
        )
        for what, sign in cases:
            with self.subTest(what):
                for body, found in ((code_like, True), (sign, False)):
                    code = assemble("""
        jr    $ra
        nop
        %s                        # 0x08: called by nobody
        jr    $ra
        nop
        .org 0x80
        .word 0xFC000000, 0xFFFFFFFF, 0x8C0F0003, 0xFC00FFFF
        """ % body)
                    fns = F.Finder(exe_image(code)).run([0x80010000], "whole-image")
                    self.assertEqual(0x80010008 in fns, found, body)
        # A handler saving a temporary it interrupted is code.
        code = assemble("""
        jr    $ra
        nop
        sw    $t0,0($sp)          # 0x08
        jr    $ra
        nop
        """)
        self.assertIn(0x80010008, F.Finder(exe_image(code)).run([0x80010000], "whole-image"))

    def test_whole_image_takes_a_built_address_only_where_it_points_at_code(self):
        # Addresses built in the code: a vector that reads its function
        # number from a temporary is code; a picture is not.
        code = assemble("""
        lui   $a0,0x8001          # 0x00
        addiu $a0,$a0,0x40
        lui   $a1,0x8001
        addiu $a1,$a1,0x80
        jr    $ra
        nop
        .org 0x40
        sltiu $t0,$t1,4           # a call vector
        beq   $t0,$zero,1f
        nop
        jr    $ra
        nop
1:      jr    $ra
        move  $v0,$zero
        .org 0x80                 # a 15-bit picture's first pixels
        .hword 0x7fff, 0x7bde, 0x6f7b, 0x0000, 0x4210, 0x0421, 0x7c1f, 0x03e0
        """)
        fns = F.Finder(exe_image(code)).run([0x80010000], "whole-image")
        self.assertIn(0x80010040, fns)
        self.assertNotIn(0x80010080, fns)

    def test_handler_return_routine_is_marked(self):
        code = assemble("""
        lw $ra,0($a0)
        lw $sp,4($a0)
        lw $s0,8($a0)
        addu $v0,$a1,$zero
        jr $ra
        nop
        """)
        fd = F.Finder(exe_image(code))
        self.assertTrue(fd.run([0x80010000], "reachable")[0x80010000].handler_return)


@unittest.skipUnless(os.environ.get("KX_HELLO_ELF"), "needs the built guest program (run through CTest)")
class FinderOnCompiledProgram(unittest.TestCase):
    def test_every_function_of_the_program_is_found(self):
        elf = os.environ["KX_HELLO_ELF"]
        img = I.load_exe(os.environ["KX_HELLO_EXE"])
        nm = subprocess.run(["mipsel-linux-gnu-nm", "--defined-only", elf], check=True,
                            capture_output=True, text=True).stdout
        funcs = set()
        for line in nm.splitlines():
            addr, kind, name = line.split()
            if kind in "Tt" and not name.startswith("_") or name == "_start":
                funcs.add(int(addr, 16) & 0xFFFFFFFF)
        self.assertIn(img.entry_pc, funcs)
        whole = F.Finder(img).run([img.entry_pc], "whole-image")
        self.assertFalse(funcs - set(whole), ["%08x" % a for a in sorted(funcs - set(whole))])
        reach = F.Finder(img).run([img.entry_pc], "reachable")
        self.assertLessEqual(set(reach), set(whole))
        self.assertGreater(len(reach), 2)
        for f in whole.values():
            for b in f.blocks:
                self.assertTrue(b.insns or b.end == "exit")


@unittest.skipUnless(os.environ.get("KX_PICTURES_ELF"), "needs the built pictures program (run through CTest)")
class FinderOnPictures(unittest.TestCase):
    """A program that is mostly pictures, with thousands of pointers into
    them in a table and built in its code: in either mode, every function
    found is one of its code's, and whole-image finds all of them."""

    def test_no_function_is_taken_from_the_picture_data(self):
        elf = os.environ["KX_PICTURES_ELF"]
        img = I.load_exe(os.environ["KX_PICTURES_EXE"])
        lo, hi = text_section(elf)
        # The switch's cases (spot_N) are blocks of pic_spot, not functions.
        funcs = {a for a, name in code_symbols(elf).items() if not name.startswith("spot_")}
        for mode in ("reachable", "whole-image"):
            with self.subTest(mode):
                fns = F.Finder(img).run([img.entry_pc], mode)
                self.assertEqual([hex(a) for a in sorted(fns) if not lo <= a < hi], [])
                self.assertLessEqual(set(fns), funcs)
                if mode == "whole-image":
                    self.assertEqual(set(fns), funcs)
                else:
                    # The filters called through a table the code indexes.
                    called = {a for a, name in code_symbols(elf).items() if name.endswith("_px")}
                    self.assertLessEqual(called, set(fns))


if __name__ == "__main__":
    unittest.main()
