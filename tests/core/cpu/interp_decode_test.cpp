// The cross disassembler as a decode oracle: random instruction words are
// decoded by mipsel-linux-gnu-objdump (R3000), and the interpreter must
// agree on which are MIPS I integer instructions and which belong to the
// coprocessors the console does not have (those trap as unusable).
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "tests/core/interp_fixture.h"

namespace {

const std::set<std::string> kMipsI = {
    "sll", "srl", "sra", "sllv", "srlv", "srav", "jr", "jalr", "syscall", "break", "mfhi", "mthi", "mflo",
    "mtlo", "mult", "multu", "div", "divu", "add", "addu", "sub", "subu", "and", "or", "xor", "nor", "slt",
    "sltu", "bltz", "bgez", "bltzal", "bgezal", "j", "jal", "beq", "bne", "blez", "bgtz", "addi", "addiu",
    "slti", "sltiu", "andi", "ori", "xori", "lui", "lb", "lh", "lwl", "lw", "lbu", "lhu", "lwr", "sb", "sh",
    "swl", "sw", "swr", "lwc2", "swc2"};

TEST_F(InterpTest, ObjdumpAgreesOnWhatIsAnInstruction) {
    std::mt19937 rng(20261213);
    std::vector<uint32_t> words;
    for (int i = 0; i < 6000; ++i) {
        uint32_t w = rng();
        if (i % 2) w &= ~0x000007C0u;   // sa = 0: SPECIAL forms objdump accepts
        if (i % 3 == 0) w &= 0x03FFFFFFu | (static_cast<uint32_t>(rng() % 4) << 26);   // SPECIAL, REGIMM, J, JAL
        words.push_back(w);
    }
    kxtest::TempDir dir;
    std::vector<uint8_t> bytes(words.size() * 4);
    std::memcpy(bytes.data(), words.data(), bytes.size());
    kxtest::write_file(dir / "w.bin", bytes);
    const auto out = kxtest::run_command({"mipsel-linux-gnu-objdump", "-D", "-b", "binary", "-m", "mips:3000",
                                          "-EL", "-M", "no-aliases", (dir / "w.bin").string()});
    ASSERT_EQ(out.status, 0);
    std::map<uint32_t, std::string> mnemonic;
    std::istringstream in(out.out);
    std::string line;
    while (std::getline(in, line)) {
        unsigned off = 0, w = 0;
        char m[32] = {};
        if (std::sscanf(line.c_str(), " %x: %x %31s", &off, &w, m) == 3) mnemonic[off / 4] = m;
    }
    ASSERT_EQ(mnemonic.size(), words.size());
    size_t decoded = 0, coprocessor = 0;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& m = mnemonic[static_cast<uint32_t>(i)];
        const uint32_t w = words[i];
        if (kMipsI.count(m)) {
            ++decoded;
            EXPECT_TRUE(insn_is_plausible(w)) << std::hex << w << " " << m;
        }
        const uint32_t op = w >> 26;
        const bool cop13 = op == 17 || op == 19 || op == 49 || op == 51 || op == 57 || op == 59;
        if (cop13) {
            // Coprocessors 1 and 3 do not exist on the console.
            ++coprocessor;
            EXPECT_FALSE(insn_is_plausible(w)) << std::hex << w << " " << m;
            // With SR.CU1/CU3 clear they raise coprocessor unusable, CE naming it.
            cpu.cop0[COP0_SR] = 0;
            cpu.cop0[COP0_CAUSE] = 0;
            uint32_t next = 0;
            EXPECT_TRUE(interp_execute(&cpu, 0x80100000u, w, &next, w)) << std::hex << w << " " << m;
            EXPECT_EQ(cpu.pc, 0x80000080u);
            EXPECT_EQ(cpu.cop0[COP0_CAUSE], (11u << 2) | ((op & 3) << 28)) << std::hex << w << " " << m;
            EXPECT_EQ(cpu.cop0[COP0_EPC], 0x80100000u);
        }
    }
    EXPECT_GT(decoded, 1500u);
    EXPECT_GT(coprocessor, 100u);
}

}  // namespace
