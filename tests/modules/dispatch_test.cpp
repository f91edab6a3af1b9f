// The module dispatcher with a hand-built table: key translation of the
// kernel and shell windows, trace records, hooks, the BIOS call vectors, the
// kernel blessing, misses, and the run-until form.
#include <gtest/gtest.h>

#include "core/time/clock.h"
#include "core/run/dispatch/call_hook.h"
#include "modules/dispatch.h"
#include "modules/dispatch_call.h"
#include "modules/neighbours.h"
#include "tests/modules/runtime_doubles.h"

namespace {

using doubles::st;

int calls_k540, calls_shell, calls_r, calls_s, calls_2aa0;
uint32_t pc_seen;

void body_k540(CpuState* cpu) { ++calls_k540; pc_seen = cpu->pc; cpu->pc = 0; }
void body_shell(CpuState* cpu) { ++calls_shell; cpu->pc = 0; }
void body_2aa0(CpuState* cpu) { ++calls_2aa0; cpu->pc = 0; }
// A routine that calls itself once on a deeper stack with the same return address.
void body_r(CpuState* cpu) {
    if (++calls_r == 1) {
        cpu->gpr[29] -= 16;
        cpu->pc = 0x80010000u;
    } else {
        cpu->pc = cpu->gpr[31];
    }
}
void body_s(CpuState* cpu) {
    ++calls_s;
    cpu->gpr[29] += 16;
    cpu->pc = 0x80020000u;
}
void body_ret(CpuState* cpu) { cpu->pc = cpu->gpr[31]; }

const DispatchEntry kTable[] = {
    {0x00000540u, body_k540},
    {0x00002AA0u, body_2aa0},
    {0x00010000u, body_r},
    {0x00020000u, body_s},
    {0x00030000u, body_ret},
    {0x00050000u, body_ret},
    {0x1FC0A564u, body_shell},
};

const ModuleDispatchInfo kInfo = {
    kTable, 7, 0x500, 0x4BA0, 0x1FC1E4D4, 0x30000, 0x13D44, 0x1FC0A500, 0x80030000, nullptr, nullptr,
};

class Dispatch : public ::testing::Test {
protected:
    void SetUp() override {
        doubles::reset(&cpu);
        calls_k540 = calls_shell = calls_r = calls_s = calls_2aa0 = 0;
        pc_seen = 0xFFFFFFFF;
        dispatch_depth = 0;
        dispatch_return_pending = 0;
        cpu.gpr[29] = 0x801FFF00u;
    }
    CpuState cpu{};
};

TEST_F(Dispatch, TableSearchFindsEveryKeyAndNothingElse) {
    for (const DispatchEntry& e : kTable)
        EXPECT_EQ(dispatch_table_find(kTable, 7, static_cast<uint32_t>(e.key)), &e);
    for (uint32_t k : {0u, 0x53Cu, 0x544u, 0x1FC0A560u, 0xFFFFFFFFu})
        EXPECT_EQ(dispatch_table_find(kTable, 7, k), nullptr) << std::hex << k;
    EXPECT_EQ(dispatch_table_find(kTable, 0, 0x540), nullptr);
}

TEST_F(Dispatch, KernelFunctionByEveryAddressForm) {
    struct Case {
        uint32_t pc;
        bool trace;
    } cases[] = {{0x80000540u, true}, {0x00000540u, false}, {0xBFC1E514u, true}};
    for (const Case& c : cases) {
        SetUp();
        module_dispatch_until(&kInfo, &cpu, c.pc, 0);
        EXPECT_EQ(calls_k540, 1) << std::hex << c.pc;
        EXPECT_EQ(pc_seen, 0u);  // a body is entered with pc = 0
        EXPECT_EQ(current_func, 0x540u);
        EXPECT_EQ(doubles::count("trace"), c.trace ? 1 : 0) << std::hex << c.pc;
        if (c.trace) {
            EXPECT_EQ(doubles::last("trace")->b, 0x540u);
        }
        EXPECT_EQ(doubles::count("bless"), 1);
        EXPECT_EQ(dispatch_depth, 0);
        EXPECT_EQ(doubles::count("poll_interrupts"), 1);
    }
}

TEST_F(Dispatch, ShellCopyIsKeyedByItsRomSource) {
    module_dispatch_until(&kInfo, &cpu, 0x80030064u, 0);
    EXPECT_EQ(calls_shell, 1);
    EXPECT_EQ(current_func, 0x1FC0A564u);
    EXPECT_EQ(doubles::count("trace"), 0);  // canonical form 0x80030064 is the pc's own segment
}

TEST_F(Dispatch, RefusedKernelBlockAndUnknownAddressGoToTheMissPath) {
    st.bless_refuse = 0x540;
    module_dispatch_until(&kInfo, &cpu, 0x80000540u, 0);
    EXPECT_EQ(calls_k540, 0);
    ASSERT_EQ(doubles::count("miss"), 1);
    ASSERT_EQ(doubles::count("fail_fast"), 1);
    EXPECT_EQ(doubles::last("fail_fast")->a, 0x80000540u);
    EXPECT_EQ(doubles::last("fail_fast")->b, 0x540u);

    SetUp();
    st.miss_result = true;  // the interpreter ran it
    module_dispatch_until(&kInfo, &cpu, 0x80012340u, 0);
    EXPECT_EQ(doubles::count("miss"), 1);
    EXPECT_EQ(doubles::count("fail_fast"), 0);
}

TEST_F(Dispatch, GameTextThatNoLongerMatchesGoesToTheMissPath) {
    st.text_refuse = 0x20000;
    st.miss_result = true;
    module_dispatch_until(&kInfo, &cpu, 0x80020000u, 0);
    EXPECT_EQ(calls_s, 0);
    EXPECT_EQ(doubles::count("miss"), 1);

    SetUp();
    cpu.gpr[31] = 0;
    module_dispatch_until(&kInfo, &cpu, 0x80050000u, 0);   // still as translated
    EXPECT_EQ(doubles::count("miss"), 0);
    EXPECT_EQ(current_guest_function, 0x80050000u);
}

TEST_F(Dispatch, HooksComeBeforeTheTable) {
    cpu.gpr[31] = 0;
    st.hle_hook = [](CpuState*, uint32_t t) { return t == 0x540; };
    module_dispatch_until(&kInfo, &cpu, 0x80000540u, 0);
    EXPECT_EQ(calls_k540, 0);  // handled: pc = ra = 0 ends the run

    SetUp();
    cpu.gpr[31] = 0;
    st.mod_hook = [](CpuState* c, uint32_t a) {
        if (a != 0x80000540u) return 0;
        c->pc = c->gpr[31];
        return 1;
    };
    module_dispatch_until(&kInfo, &cpu, 0x80000540u, 0);
    EXPECT_EQ(calls_k540, 0);
    EXPECT_EQ(doubles::count("call_hook"), 1);

    SetUp();
    cpu.gpr[31] = 0;
    st.override_hook = [](CpuState*, uint32_t a) { return a == 0x540 ? 1 : 0; };
    module_dispatch_until(&kInfo, &cpu, 0xA0000540u, 0);
    EXPECT_EQ(calls_k540, 0);
}

// Mod function overrides are asked only while their bit is armed; armed
// during a run (here by the HLE hook of the step before), they take the next
// step.
TEST_F(Dispatch, ModOverridesAreAskedFromTheStepAfterTheyAreArmed) {
    st.mod_hook = [](CpuState* c, uint32_t a) {
        if (a != 0x80000540u) return 0;
        c->pc = 0;
        return 1;
    };
    call_path_armed &= ~kCallArmModOverride;
    cpu.gpr[31] = 0;
    module_dispatch_until(&kInfo, &cpu, 0x80000540u, 0);
    EXPECT_EQ(calls_k540, 1);

    calls_k540 = 0;
    st.hle_hook = [](CpuState*, uint32_t t) {
        if (t == 0x30000u) call_path_armed |= kCallArmModOverride;
        return false;
    };
    cpu.gpr[31] = 0x80000540u;
    module_dispatch_until(&kInfo, &cpu, 0x80030000u, 0);
    EXPECT_EQ(calls_k540, 0);
}

// A mod's call target is a host handler bound to a guest address: it runs
// in place of whatever code the table has there (or none), only while its
// bit is armed, and control goes back to the caller.
TEST_F(Dispatch, CallTargetsTakeTheCallWhileArmed) {
    const auto bind = [] {
        st.call_target = [](CpuState* c, uint32_t a) {
            if (a != 0x80000540u) return 0;
            c->gpr[2] = 0x1234;
            c->pc = c->gpr[31];
            return 1;
        };
    };
    bind();
    call_path_armed &= ~kCallArmCallTarget;
    cpu.gpr[31] = 0;
    module_dispatch_until(&kInfo, &cpu, 0x80000540u, 0);
    EXPECT_EQ(calls_k540, 1) << "unarmed: the translated body runs";
    EXPECT_EQ(doubles::count("call_target"), 0) << "unarmed: not even asked";

    SetUp();
    bind();
    ASSERT_TRUE(call_path_armed & kCallArmCallTarget);
    cpu.gpr[31] = 0;
    module_dispatch_until(&kInfo, &cpu, 0x80000540u, 0);
    EXPECT_EQ(calls_k540, 0) << "the handler took the call";
    EXPECT_EQ(cpu.gpr[2], 0x1234u);
    EXPECT_EQ(doubles::count("call_target"), 1);

    // An address with no handler goes on to the table.
    SetUp();
    bind();
    cpu.gpr[31] = 0;
    module_dispatch_until(&kInfo, &cpu, 0x80000540u + 0x2560u, 0);
    EXPECT_EQ(doubles::count("call_target"), 1);
    EXPECT_EQ(calls_2aa0, 1);
}

TEST_F(Dispatch, BiosVectorTrampolines) {
    // Form B at 0xB0: li t0,0x2AA0; jr t0; nop; nop
    doubles::set_ram_word(0xB0, 0x24082AA0u);
    doubles::set_ram_word(0xB4, 0x01000008u);
    module_dispatch_until(&kInfo, &cpu, 0xB0, 0);
    EXPECT_EQ(cpu.gpr[8], 0x2AA0u);
    EXPECT_EQ(calls_2aa0, 1);
    EXPECT_EQ(sched_current_cycle(), 3u);  // one cycle per instruction of the vector
    EXPECT_EQ(doubles::count("fetch"), 3);

    // Form A at 0xA0: lui t0,0; addiu t0,t0,0x540; jr t0; nop
    SetUp();
    doubles::set_ram_word(0xA0, 0x3C080000u);
    doubles::set_ram_word(0xA4, 0x25080540u);
    doubles::set_ram_word(0xA8, 0x01000008u);
    module_dispatch_until(&kInfo, &cpu, 0xA0, 0);
    EXPECT_EQ(cpu.gpr[8], 0x540u);
    EXPECT_EQ(calls_k540, 1);
    EXPECT_EQ(sched_current_cycle(), 4u);

    // Anything else at a vector is dispatched like any other address.
    SetUp();
    doubles::set_ram_word(0xC0, 0x24082AA0u);
    doubles::set_ram_word(0xC4, 0x01000009u);
    module_dispatch_until(&kInfo, &cpu, 0xC0, 0);
    EXPECT_EQ(calls_2aa0, 0);
    EXPECT_EQ(doubles::count("miss"), 1);
}

TEST_F(Dispatch, RunUntilEndsOnTheEntryStackOnly) {
    const uint32_t sp0 = cpu.gpr[29];
    cpu.gpr[31] = 0x80020000u;
    module_dispatch_until(&kInfo, &cpu, 0x80010000u, 0x80020000u);
    // The recursive call reached stop_pc on a deeper stack and went on; the
    // routine at stop_pc restored the stack and came back to stop_pc.
    EXPECT_EQ(calls_r, 2);
    EXPECT_EQ(calls_s, 1);
    EXPECT_EQ(cpu.gpr[29], sp0);
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(dispatch_depth, 0);
    ASSERT_NE(doubles::last("poll"), nullptr);
    EXPECT_EQ(doubles::last("poll")->a, 0x80020000u);
}

TEST_F(Dispatch, NestedDispatcherHandsAPendingReturnOutwards) {
    // A body that leaves pc = 0 under a run-until on a foreign stack makes
    // the nested dispatcher unwind with the flag set.
    dispatch_depth = 1;  // as if called from inside an outer dispatcher
    cpu.gpr[31] = 0x80030000u;
    st.mod_hook = [](CpuState* c, uint32_t a) {
        if (a != 0x80044444u) return 0;
        c->gpr[29] -= 8;
        c->pc = 0;
        return 1;
    };
    module_dispatch_until(&kInfo, &cpu, 0x80044444u, 0x80050000u);
    EXPECT_EQ(dispatch_return_pending, 1u);
    EXPECT_EQ(cpu.pc, 0x80030000u);
    EXPECT_EQ(dispatch_depth, 1);
    dispatch_return_pending = 0;
}

// A game module's table serves the game's text once the host has activated
// it for the executable it was made from; the BIOS table serves the rest.
int calls_game;
uint64_t hits_seen, game_hits_seen;   // the counters as the body found them
void body_game(CpuState* cpu) {
    ++calls_game;
    hits_seen = static_dispatch_hits;
    game_hits_seen = game_dispatch_hits;
    cpu->pc = 0;
}
const DispatchEntry kGameTable[] = {{0x00030000u, body_game}, {0x00030100u, body_game}};
const uint32_t kGameCode[][2] = {{0x30000, 0x30040}, {0x300F0, 0x30120}};
const GameModule kGame = {kGameModuleAbi, "SLUS_000.01", kGameTable, 2, 0x30000, 0x200, 0x12345678, kGameCode, nullptr};

TEST_F(Dispatch, GameModuleServesItsTextOnceActive) {
    game_module_reset();
    calls_game = 0;
    st.miss_result = true;
    GameModule wrong_abi = kGame;
    wrong_abi.abi = 0;
    EXPECT_EQ(register_game_module(&wrong_abi), 0);
    ASSERT_EQ(register_game_module(&kGame), 1);
    EXPECT_EQ(register_game_module(&kGame), 1);
    GameModule other = kGame;
    EXPECT_EQ(register_game_module(&other), 0);
    EXPECT_EQ(registered_game_module(), &kGame);

    // Registered but not active: the address is the BIOS shell's copy.
    module_dispatch_until(&kInfo, &cpu, 0x80030000u, 0);
    EXPECT_EQ(calls_game, 0);
    EXPECT_EQ(doubles::count("miss"), 1);
    // Another executable (size, CRC or load address differ) leaves it off.
    EXPECT_EQ(activate_game_module(0x80030000u, 0x200, 0x12345679), 0);
    EXPECT_EQ(activate_game_module(0x80030000u, 0x204, 0x12345678), 0);
    EXPECT_EQ(activate_game_module(0x80040000u, 0x200, 0x12345678), 0);
    EXPECT_EQ(active_game_module(), nullptr);
    ASSERT_EQ(activate_game_module(0x80030000u, 0x200, 0x12345678), 1);
    EXPECT_EQ(active_game_module(), &kGame);

    const struct {
        uint32_t pc;
        int game_calls, misses, r_calls;
    } cases[] = {
        {0x80030000u, 1, 0, 0},   // a game function, any address form
        {0x00030100u, 1, 0, 0},
        {0xA0030100u, 1, 0, 0},
        {0x80030080u, 0, 1, 0},   // inside the text, not a known entry: the interpreter
        {0x80010000u, 0, 0, 2},   // outside the text: the BIOS module's table
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pc);
        SetUp();
        calls_game = 0;
        st.miss_result = true;
        cpu.gpr[31] = 0x80020000u;
        const uint64_t hits = static_dispatch_hits, game_hits = game_dispatch_hits;
        module_dispatch_until(&kInfo, &cpu, c.pc, c.r_calls ? 0x80020000u : 0);
        EXPECT_EQ(calls_game, c.game_calls);
        // Counted as it starts (a game's main loop never returns), and as
        // the game's: the BIOS's bodies are apart.
        EXPECT_EQ(game_dispatch_hits - game_hits, static_cast<uint64_t>(c.game_calls));
        if (c.game_calls) {
            EXPECT_EQ(hits_seen - hits, 1u);
            EXPECT_EQ(game_hits_seen - game_hits, 1u);
        }
        EXPECT_EQ(doubles::count("miss"), c.misses);
        EXPECT_EQ(calls_r, c.r_calls);
    }
    // Game text rewritten at run time no longer runs its translation.
    SetUp();
    calls_game = 0;
    st.text_refuse = 0x30000;
    st.miss_result = true;
    module_dispatch_until(&kInfo, &cpu, 0x80030000u, 0);
    EXPECT_EQ(calls_game, 0);
    EXPECT_EQ(doubles::count("miss"), 1);
    // An entry inside a function is checked from the function's start.
    SetUp();
    calls_game = 0;
    st.text_refuse = 0x300F0;
    st.miss_result = true;
    module_dispatch_until(&kInfo, &cpu, 0x80030100u, 0);
    EXPECT_EQ(calls_game, 0);
    EXPECT_EQ(doubles::count("miss"), 1);
    game_module_reset();
}

// A call through a register from a body (JALR), to the same target again
// and again, and the same for a call whose target the generator resolved
// (JAL): what changes between two calls (the text rewritten, a mod override
// armed, the game's own table activated over the address) takes effect at
// the next call, and the return to the caller's next instruction is a step
// of its own.
int calls_callee;
void body_callee(CpuState* cpu) {
    ++calls_callee;
    cpu->pc = cpu->gpr[31];
}
const DispatchEntry kCallTable[] = {{0x00030000u, body_callee}, {0x00040000u, body_callee}};
const ModuleDispatchInfo kCallInfo = {kCallTable, 2, 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr};

TEST_F(Dispatch, ModuleCallsSeeWhatChangedSinceThePreviousCall) {
    constexpr uint32_t kNone = 0xFFFFFFFFu;   // no text refused
    game_module_reset();
    ASSERT_EQ(register_game_module(&kGame), 1);
    call_path_armed &= ~kCallArmModOverride;
    st.mod_hook = [](CpuState* c, uint32_t a) {
        if (a != 0x80040000u) return 0;
        c->pc = c->gpr[31];
        return 1;
    };
    const struct {
        const char* what;
        bool known;   // a JAL whose target the generator resolved, else a JALR
        uint32_t target, text_refuse;
        int game;     // 1: activate the game module before the call, -1: forget it
        bool arm_override;
        int callee_runs, game_runs, misses;
        bool back;
    } steps[] = {
        {"plain", false, 0x80040000u, kNone, 0, false, 1, 0, 0, true},
        {"again", false, 0x80040000u, kNone, 0, false, 1, 0, 0, true},
        {"known", true, 0x80040000u, kNone, 0, false, 1, 0, 0, true},
        {"text rewritten", false, 0x80040000u, 0x40000, 0, false, 0, 0, 1, false},
        {"text rewritten, known", true, 0x80040000u, 0x40000, 0, false, 0, 0, 1, false},
        {"text restored", false, 0x80040000u, kNone, 0, false, 1, 0, 0, true},
        {"before the game", false, 0x80030000u, kNone, 0, false, 1, 0, 0, true},
        {"game active", false, 0x80030000u, kNone, 1, false, 0, 1, 0, false},
        {"game forgotten", false, 0x80030000u, kNone, -1, false, 1, 0, 0, true},
        {"override armed", false, 0x80040000u, kNone, 0, true, 0, 0, 0, true},
        {"override armed, known", true, 0x80040000u, kNone, 0, false, 0, 0, 0, true},
    };
    dispatch_depth = 1;
    dispatch_nest = {0, 0};
    st.log_calls = true;
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        st.calls.clear();
        calls_callee = calls_game = 0;
        st.text_refuse = s.text_refuse;
        st.miss_result = true;
        if (s.arm_override) call_path_armed |= kCallArmModOverride;
        if (s.game > 0) ASSERT_EQ(activate_game_module(0x80030000u, 0x200, 0x12345678), 1);
        if (s.game < 0) game_module_reset();
        cpu.gpr[31] = 0x80010008u;
        const CallSite known = {body_callee, nullptr, s.target, 256, 0x80010008u, 256, 0x10000u};
        const CallSite through = {nullptr, &kCallInfo, 0, 0, 0x80010008u, 256, 0x10000u};
        const bool back = s.known ? dispatch_known_call(&cpu, &known) : dispatch_module_call(&cpu, s.target, &through);
        EXPECT_EQ(back, s.back);
        EXPECT_EQ(calls_callee, s.callee_runs);
        EXPECT_EQ(calls_game, s.game_runs);
        EXPECT_EQ(doubles::count("miss"), s.misses);
        if (s.back) EXPECT_EQ(doubles::count("call_hook"), 2);   // the call and the return
        EXPECT_EQ(dispatch_nest.known_calls, 0u);
    }
    dispatch_depth = 0;
    game_module_reset();
}

// A translated game's bodies call one another as the dispatcher would step:
// only once a dispatcher has entered the game (its module is known then),
// a resolved target checked over its function from its start, the return
// over the caller's whole function (not from the return address), a call
// through a register resolved in the game's table and, outside the game's
// text, in the module that entered it; and not at all from the body while
// the game's text lies in that module's kernel window (the dispatcher's
// step there is not the plain one).
const DispatchEntry kCallGameTable[] = {{0x00030000u, body_callee}, {0x00030100u, body_callee}};
const GameModule kCallGame = {kGameModuleAbi, "SLUS_000.01", kCallGameTable, 2, 0x30000, 0x200, 0x12345678,
                              kGameCode, nullptr};
const ModuleDispatchInfo kOverGameInfo = {kTable, 7, 0x20000, 0x38000, 0, 0, 0, 0, 0, nullptr, nullptr};

TEST_F(Dispatch, GameCallsFromItsBodiesTakeTheDispatchersSteps) {
    constexpr uint32_t kNone = 0xFFFFFFFFu;
    constexpr uint32_t kRet = 0x80030108u;   // in the function [0x300F0, 0x30120) of the entry 0x30100
    const struct {
        const char* what;
        const ModuleDispatchInfo* entered_by;   // the module whose dispatcher entered the game (null: none)
        bool known;
        uint32_t target, text_refuse;
        int callee_runs, r_runs, misses;
        bool back;
    } steps[] = {
        {"not entered yet", nullptr, true, 0x80030000u, kNone, 0, 0, 0, false},
        {"not entered yet, through a register", nullptr, false, 0x80030000u, kNone, 0, 0, 0, false},
        {"known", &kInfo, true, 0x80030000u, kNone, 1, 0, 0, true},
        {"through a register", &kInfo, false, 0x80030100u, kNone, 1, 0, 0, true},
        {"target rewritten", &kInfo, true, 0x80030000u, 0x30000u, 0, 0, 1, false},
        {"caller's function rewritten", &kInfo, true, 0x80030000u, 0x300F0u, 1, 0, 1, false},
        {"caller's function rewritten, through a register", &kInfo, false, 0x80030000u, 0x300F0u, 1, 0, 1, false},
        {"outside the game's text", &kInfo, false, 0x80010000u, kNone, 0, 1, 0, false},
        {"game text in the kernel window", &kOverGameInfo, true, 0x80030000u, kNone, 0, 0, 0, false},
    };
    for (const bool all_native : {true, false})
    for (const auto& s : steps) {
        if (all_native && s.text_refuse != kNone) continue;
        SCOPED_TRACE(s.what);
        SCOPED_TRACE(all_native);
        SetUp();
        game_module_reset();
        ASSERT_EQ(register_game_module(&kCallGame), 1);
        ASSERT_EQ(activate_game_module(0x80030000u, 0x200, 0x12345678), 1);
        if (s.entered_by != nullptr) {
            cpu.gpr[31] = 0x80020000u;
            module_dispatch_until(s.entered_by, &cpu, 0x80030100u, 0x80020000u);
        }
        call_trace.last_sp = cpu.gpr[29];
        call_trace.last_resumed = dispatch_return_pending_resumed;
        dispatch_depth = 1;
        dispatch_nest = {0, 0};
        call_path_armed = all_native ? 0u : uint32_t{kCallArmTextWatch};
        bus_text_all_native = all_native;
        st.text_refuse = s.text_refuse;
        st.miss_result = true;
        calls_callee = calls_r = 0;
        cpu.gpr[31] = kRet;
        uint32_t left = 0;
        const CallSite known = {body_callee, nullptr, s.target, 0x40, kRet, 0x30, 0x30100u, 0x300F0u};
        const CallSite through = {nullptr, &dispatch_game_sites, 0, 0, kRet, 0x30, 0x30100u, 0x300F0u};
        const bool back = s.known ? dispatch_game_call(&cpu, &known, nullptr, left)
                                  : dispatch_module_call(&cpu, s.target, &through);
        EXPECT_EQ(back, s.back);
        EXPECT_EQ(calls_callee, s.callee_runs);
        EXPECT_EQ(calls_r, s.r_runs);
        EXPECT_EQ(doubles::count("miss"), s.misses);
        if (s.callee_runs == 0 && s.misses == 0 && s.r_runs == 0) {
            EXPECT_EQ(cpu.pc, s.target);
        }
        EXPECT_EQ(dispatch_nest.known_calls, 0u);
    }
    bus_text_all_native = false;
    call_path_armed = 0;
    dispatch_depth = 0;
    game_module_reset();
    SetUp();
}

// A slot of the JALR call cache serves only the module whose call filled
// it: two modules whose tables run different bodies at the same address,
// called in turn through a register (one slot), each run their own body,
// with nothing armed (the plain step reads the slot) and with the full
// halves (which fill it).
int calls_other;
void body_other(CpuState* cpu) {
    ++calls_other;
    cpu->pc = cpu->gpr[31];
}
const DispatchEntry kOtherTable[] = {{0x00040000u, body_other}};
const ModuleDispatchInfo kOtherInfo = {kOtherTable, 1, 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr};

TEST_F(Dispatch, CallSlotsServeTheModuleThatFilledThem) {
    game_module_reset();
    for (const uint32_t armed : {0u, uint32_t{kCallArmDispatchTap}}) {
        SCOPED_TRACE(armed);
        SetUp();
        dispatch_depth = 1;
        dispatch_nest = {0, 0};
        call_path_armed = armed;
        bus_text_all_native = true;
        calls_callee = calls_other = 0;
        const CallSite a = {nullptr, &kCallInfo, 0, 0, 0x80010008u, 256, 0x10000u};
        const CallSite b = {nullptr, &kOtherInfo, 0, 0, 0x80010008u, 256, 0x10000u};
        const uint64_t total = call_trace.total;
        for (int pass = 0; pass < 3; ++pass) {
            for (const CallSite* site : {&a, &b, &b, &a, &a}) {
                cpu.gpr[31] = 0x80010008u;
                EXPECT_TRUE(dispatch_module_call(&cpu, 0x80040000u, site));
            }
        }
        EXPECT_EQ(calls_callee, 9);
        EXPECT_EQ(calls_other, 6);
        EXPECT_EQ(call_trace.total - total, 30u);   // each call's step and its return's
        EXPECT_EQ(dispatch_nest.known_calls, 0u);
    }
    bus_text_all_native = false;
    dispatch_depth = 0;
    SetUp();
}

// With nothing on the call path armed a call from a body takes the plain
// step (one test of the armed word): it must leave what the armed path
// leaves, the call ring's records for the call and the return, the hit
// words and counters, and a rewritten text still goes to the miss path.
int calls_away;
void body_goes_elsewhere(CpuState* cpu) {
    ++calls_away;
    cpu->pc = 0x80050000u;
}
const DispatchEntry kAwayTable[] = {{0x00030000u, body_callee}, {0x00040000u, body_goes_elsewhere}};
const ModuleDispatchInfo kAwayInfo = {kAwayTable, 2, 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr};

TEST_F(Dispatch, CallsWithNothingArmedLeaveTheDispatchersRecords) {
    constexpr uint32_t kNone = 0xFFFFFFFFu;
    const struct {
        const char* what;
        bool known;
        uint32_t target, text_refuse;
        int records;       // call-ring records written
        bool back;
        uint32_t func;     // current_func afterwards
        uint64_t hits;     // static_dispatch_hits added
    } steps[] = {
        {"known", true, 0x80030000u, kNone, 2, true, 0x00010008u, 2},
        {"through a register", false, 0x80030000u, kNone, 2, true, 0x00010008u, 2},
        {"through a register, cached", false, 0x80030000u, kNone, 2, true, 0x00010008u, 2},
        {"text rewritten, known", true, 0x80030000u, 0x30000u, 1, false, 0x00010008u, 0},
        {"text rewritten", false, 0x80030000u, 0x30000u, 1, false, 0x00010008u, 0},
        {"return text rewritten", false, 0x80030000u, 0x10008u, 2, false, 0x00030000u, 1},
        {"goes elsewhere", false, 0x80040000u, kNone, 1, false, 0x00040000u, 1},
    };
    game_module_reset();
    // Every text range native (the usual case) or each one asked; the
    // caller's hold up (a body calling: the plain step) or not.
    for (const int32_t hold : {1, 0})
    for (const bool all_native : {true, false})
    for (const auto& s : steps) {
        if (all_native && s.text_refuse != kNone) continue;
        SCOPED_TRACE(s.what);
        SCOPED_TRACE(all_native);
        SCOPED_TRACE(hold);
        SetUp();
        guest_clock.pending_hold = hold;
        call_trace.last_sp = cpu.gpr[29];   // no rare note due
        call_trace.last_resumed = dispatch_return_pending_resumed;
        dispatch_depth = 1;
        dispatch_nest = {0, 0};
        call_path_armed = all_native ? 0 : kCallArmTextWatch;   // the text's bit kept with the switch
        bus_text_all_native = all_native;
        current_func = 0x00010008u;
        st.text_refuse = s.text_refuse;
        st.miss_result = true;
        calls_callee = calls_away = 0;
        cpu.gpr[31] = 0x80010008u;
        const uint64_t total = call_trace.total, hits = static_dispatch_hits;
        const CallSite known = {body_callee, nullptr, s.target, 256, 0x80010008u, 256, 0x10000u};
        const CallSite through = {nullptr, &kAwayInfo, 0, 0, 0x80010008u, 256, 0x10000u};
        const bool back = s.known ? dispatch_known_call(&cpu, &known) : dispatch_module_call(&cpu, s.target, &through);
        EXPECT_EQ(back, s.back);
        EXPECT_EQ(call_trace.total - total, static_cast<uint64_t>(s.records));
        const CallRecord& first = call_trace.ring[total % kCallRing];
        EXPECT_EQ(first.target, s.target);
        EXPECT_EQ(first.ra, 0x80010008u);
        EXPECT_EQ(first.sp, 0x801FFF00u);
        if (s.records == 2) {
            EXPECT_EQ(call_trace.ring[(total + 1) % kCallRing].target, 0x80010008u);
        }
        EXPECT_EQ(current_func, s.func);
        EXPECT_EQ(static_dispatch_hits - hits, s.hits);
        EXPECT_EQ(doubles::count("miss"), s.text_refuse == kNone ? 0 : 1);
        EXPECT_EQ(current_body, 0x10000u);
        EXPECT_EQ(dispatch_nest.known_calls, 0u);
        if (!back && s.text_refuse == kNone) {
            EXPECT_EQ(cpu.pc, 0x80050000u);
        }
    }
    bus_text_all_native = false;
    dispatch_depth = 0;
    SetUp();
}

// A call leaves the calling body and enters it again as the dispatcher
// would: the caller's hold drops as it leaves (a hold that drops to 0
// commits the cycles held), the target runs with a hold of its own, which
// drops as it returns, and the caller's is up again afterwards; whether
// the call takes the plain step or the runtime's halves.
int32_t hold_seen;
uint32_t body_charge;
void body_sees_hold(CpuState* cpu) {
    hold_seen = guest_clock.pending_hold;
    guest_clock.pending += body_charge;   // cycles the body holds as it leaves
    cpu->pc = cpu->gpr[31];
}
const DispatchEntry kHoldTable[] = {{0x00030000u, body_sees_hold}};
const ModuleDispatchInfo kHoldInfo = {kHoldTable, 1, 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr};

TEST_F(Dispatch, CallsDropTheCallersHoldAsTheDispatcherWould) {
    const struct {
        int32_t hold;
        uint32_t pending, charge;   // held at the call, and by the target as it returns
        int32_t seen, after;        // the hold inside the target and after the call
        uint64_t committed;         // the cycle counter afterwards
    } cases[] = {
        {1, 0, 0, 1, 1, 0},     // the usual call from a body: nothing held
        {1, 5, 0, 1, 1, 5},     // cycles held: the leave commits them
        {1, 0, 7, 1, 1, 7},     // the target's: its hold dropping to 0 commits them
        {2, 5, 7, 2, 2, 0},     // a nested hold stays up: nothing committed
        {3, 0, 0, 3, 3, 0},
        {0, 0, 0, 1, 1, 0},     // no hold: nothing to drop, the body enters again
    };
    game_module_reset();
    for (const bool known : {true, false})
    for (const uint32_t armed : {0u, uint32_t{kCallArmDispatchTap}})
    for (const auto& c : cases) {
        SCOPED_TRACE(known);
        SCOPED_TRACE(armed);
        SCOPED_TRACE(c.hold * 10000 + static_cast<int32_t>(c.pending * 100 + c.charge));
        SetUp();
        dispatch_depth = 1;
        dispatch_nest = {0, 0};
        call_path_armed = armed;
        bus_text_all_native = true;
        guest_clock.pending_hold = c.hold;
        guest_clock.pending = c.pending;
        // No rare note due (the same stack region as the previous call):
        // with nothing armed the plain step is taken.
        call_trace.last_sp = cpu.gpr[29];
        call_trace.last_resumed = dispatch_return_pending_resumed;
        hold_seen = -1;
        body_charge = c.charge;
        cpu.gpr[31] = 0x80010008u;
        const CallSite site = {known ? body_sees_hold : nullptr, known ? nullptr : &kHoldInfo,
                               known ? 0x80030000u : 0, 256, 0x80010008u, 256, 0x10000u};
        EXPECT_TRUE(known ? dispatch_known_call(&cpu, &site) : dispatch_module_call(&cpu, 0x80030000u, &site));
        EXPECT_EQ(hold_seen, c.seen);
        EXPECT_EQ(guest_clock.pending_hold, c.after);
        EXPECT_EQ(sched_cycle_counter, c.committed);
        EXPECT_EQ(guest_clock.pending, c.pending + c.charge - static_cast<uint32_t>(c.committed));
        EXPECT_EQ(dispatch_nest.known_calls, 0u);
    }
    bus_text_all_native = false;
    dispatch_depth = 0;
    SetUp();
}

// The plain path of a call is decided by a few wide tests, each of several
// runtime words at once: every word that is not in its usual state must
// send the way in, the way back or both to the runtime's halves (and a word
// the way in or back does not ask about must not).
TEST_F(Dispatch, EachUnusualWordSendsACallOffItsPlainPath) {
    constexpr uint32_t kRet = 0x80010008u, kTarget = 0x80030000u, kSp = 0x801FFF00u;
    const struct {
        const char* what;
        void (*make)(CpuState&);
        bool in, back;   // the way in, the way back stay plain
    } cases[] = {
        {"usual", [](CpuState&) {}, true, true},
        {"no dispatcher", [](CpuState&) { dispatch_depth = 0; }, false, true},
        {"dispatcher unwound", [](CpuState&) { dispatch_depth = -1; }, false, true},
        {"nested deep", [](CpuState&) { dispatch_nest.known_calls = kKnownCallDepth; }, false, true},
        {"return pending", [](CpuState&) { dispatch_return_pending = 1; }, false, false},
        {"return pending, high bit", [](CpuState&) { dispatch_return_pending = 0x80000000u; }, false, false},
        {"cycles held", [](CpuState&) { guest_clock.pending = 5; }, false, false},
        {"cycles held, high bit", [](CpuState&) { guest_clock.pending = 0x80000000u; }, false, false},
        {"no hold", [](CpuState&) { guest_clock.pending_hold = 0; }, false, false},
        {"hold raised twice", [](CpuState&) { guest_clock.pending_hold = 2; }, false, false},
        {"hold below 0", [](CpuState&) { guest_clock.pending_hold = -1; }, false, false},
        {"batch limit left", [](CpuState&) { guest_clock.pending_limit = 9; }, true, true},
        {"pending return resumed", [](CpuState&) { dispatch_return_pending_resumed += 1; }, false, false},
        {"stack region moved", [](CpuState& c) { c.gpr[29] = kSp + 0x10000u; }, false, false},
        {"stack moved in its region", [](CpuState& c) { c.gpr[29] = kSp - 0x100u; }, true, true},
        {"returns to the stop address", [](CpuState&) { dispatch_nest.stop_pc = kRet; }, true, false},
        {"returns elsewhere", [](CpuState& c) { c.pc = kRet + 8; }, true, false},
    };
    // Each bit of the armed word by its class.
    const struct {
        const char* what;
        uint32_t bits;
        bool in, back;
    } classes[] = {
        {"call hook", kCallArmHookPath, false, false},
        {"step hooks", kCallArmStepPath, false, false},
        {"dispatch tap", kCallArmDispatchTap, false, false},
        {"text watch", kCallArmTextWatch, false, false},
        {"rfe seen", kCallArmRfe, true, false},
    };
    const uint64_t resumed = dispatch_return_pending_resumed;
    const CallSlot slot = {kTarget, 0x30000u, &kCallInfo, body_callee, nullptr, nullptr, 256, kTarget + 4u};
    auto usual = [&] {
        SetUp();
        call_path_armed = 0;
        dispatch_depth = 1;
        dispatch_nest = {0, 0};
        guest_clock.pending_hold = 1;
        dispatch_return_pending_resumed = resumed;
        call_trace.last_sp = kSp;
        call_trace.last_resumed = resumed;
        cpu.gpr[29] = kSp;
        cpu.pc = kRet;
    };
    auto expect = [&](bool in, bool back) {
        EXPECT_EQ(dispatch_plain_leave_ok() && dispatch_plain_step_ok(&cpu, kTarget), in);
        EXPECT_EQ(dispatch_plain_leave_ok() && dispatch_plain_slot_step_ok(&cpu, kTarget, slot, &kCallInfo), in);
        EXPECT_EQ(dispatch_plain_return_ok(&cpu, kRet), back);
        // A leaf's call from a quiet body asks the way in and the return
        // ahead at once: what the three tests it stands for answer.
        const bool leaf = dispatch_plain_leave_ok() && dispatch_plain_step_ok(&cpu, kTarget) &&
                          dispatch_leaf_return_ok(&cpu, kRet);
        EXPECT_EQ(dispatch_quiet_leaf_ok<false>(&cpu, kTarget, kRet), leaf);
        EXPECT_EQ(dispatch_quiet_leaf_ok<true>(&cpu, kTarget, kRet), leaf);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        usual();
        c.make(cpu);
        expect(c.in, c.back);
    }
    for (const auto& c : classes) {
        for (uint32_t bit = 1; bit != 0; bit <<= 1) {
            if (!(c.bits & bit)) continue;
            SCOPED_TRACE(c.what);
            SCOPED_TRACE(bit);
            usual();
            call_path_armed = bit;
            expect(c.in, c.back);
        }
    }
    usual();
    dispatch_depth = 0;
    dispatch_nest = {0, 0};
    SetUp();
}

// A leaf's call through a register from a quiet body takes the slot's leaf
// entry only for the key the slot was filled for, and only when the body
// there has one: every other target, those that share the slot among them,
// declines with nothing run or written.
int calls_leaf;
// A leaf of 3 cycles: it declines, running nothing, when they are not left.
uint32_t leaf_twice(CpuState* cpu, uint32_t left) {
    if (left <= 3u) return 0;
    ++calls_leaf;
    cpu->gpr[2] = cpu->gpr[4] * 2u;
    return left - 3u;
}
const DispatchEntry kLeafTable[] = {{0x00030000u, body_callee}, {0x00030010u, body_callee}};
const LeafFn kLeafEntries[] = {leaf_twice, nullptr};
const ModuleDispatchInfo kLeafInfo = {kLeafTable, 2, 0, 0, 0, 0, 0, 0, 0, nullptr, kLeafEntries};

TEST_F(Dispatch, QuietLeafCallsTakeOnlyTheSlotsKeyWithALeafEntry) {
    constexpr uint32_t kRet = 0x80010008u, kLeaf = 0x80030000u, kPlain = 0x80030010u, kSp = 0x801FFF00u;
    game_module_reset();
    const CallSite site = {nullptr, &kLeafInfo, 0, 0, kRet, 256, 0x10000u};
    const CallSite other = {nullptr, &kCallInfo, 0, 0, kRet, 256, 0x10000u};
    auto usual = [&] {
        call_path_armed = 0;
        dispatch_depth = 1;
        dispatch_nest = {0, 0};
        guest_clock.pending_hold = 1;
        guest_clock.pending = 0;
        bus_text_all_native = true;
        call_trace.last_sp = kSp;
        call_trace.last_resumed = dispatch_return_pending_resumed;
        cpu.gpr[29] = kSp;
        cpu.gpr[31] = kRet;
    };
    const struct {
        const char* what;
        uint32_t target;
        const CallSite* site;
        bool taken;
    } cases[] = {
        {"leaf entry", kLeaf, &site, true},
        {"no leaf entry", kPlain, &site, false},
        {"the leafless slot's key, unaligned", kPlain | 1u, &site, false},
        {"the leafless slot's key, halfword", kPlain | 2u, &site, false},
        {"another key of the leafless slot", kPlain + kCallSlots * 4u, &site, false},
        {"another key of the leaf's slot", kLeaf + kCallSlots * 4u, &site, false},
        {"the key after the leafless one", kPlain + 4u, &site, false},
        {"another module's site", kLeaf, &other, false},
    };
    SetUp();
    usual();
    calls_callee = 0;
    // The usual calls fill the slots.
    for (const uint32_t t : {kLeaf, kPlain}) {
        uint32_t left = 0;
        EXPECT_TRUE(dispatch_module_call(&cpu, t, &site, left));
    }
    EXPECT_EQ(calls_callee, 2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        usual();
        calls_leaf = calls_callee = 0;
        cpu.gpr[4] = 21;
        cpu.gpr[2] = 0;
        const uint64_t total = call_trace.total;
        const uint32_t back = dispatch_module_leaf(&cpu, c.target, c.site, 100u);
        EXPECT_EQ(back != 0, c.taken);
        EXPECT_EQ(calls_leaf, c.taken ? 1 : 0);
        EXPECT_EQ(calls_callee, 0);
        EXPECT_EQ(cpu.gpr[2], c.taken ? 42u : 0u);
        EXPECT_EQ(call_trace.total - total, c.taken ? 2u : 0u);
        if (c.taken) {
            EXPECT_EQ(back, 97u);
        }
    }
    bus_text_all_native = false;
    dispatch_depth = 0;
    dispatch_nest = {0, 0};
    SetUp();
}

// The guest's exit is a jump to 0 with nothing to return to. Made by
// translated code that interpreted code called (the interpreter runs the
// call as a nested run-until to its return address), it must end the run:
// neither come back to the interpreted caller nor go on at address 0.
void body_exit(CpuState* cpu) {
    cpu->gpr[31] = 0;
    cpu->pc = 0;
}
const DispatchEntry kExitTable[] = {{0x00060000u, body_exit}};
const ModuleDispatchInfo kExitInfo = {kExitTable, 1, 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr};

TEST_F(Dispatch, ExitMadeInsideACallFromInterpretedCodeEndsTheRun) {
    for (const uint32_t outer_stop : {0u, 0x80070000u}) {
        SCOPED_TRACE(outer_stop);
        SetUp();
        int at_zero = 0, returned = 0, interpreted = 0;
        st.on_miss = [&](CpuState* c, uint32_t pc, uint32_t) {
            if ((pc & 0x1FFFFFFFu) == 0) {
                ++at_zero;
                return false;
            }
            ++interpreted;
            // The interpreted code calls the exit routine, as the
            // interpreter's calls into translated code do.
            const uint32_t ra = pc + 8;
            c->gpr[31] = ra;
            c->pc = 0;
            module_dispatch_until(&kExitInfo, c, 0x80060000u, ra);
            if (dispatch_return_pending || c->pc != 0) return true;
            ++returned;  // a plain return: the interpreter would go on at ra
            c->pc = 0x80070000u;
            return true;
        };
        module_dispatch_until(&kExitInfo, &cpu, 0x80012340u, outer_stop);
        EXPECT_EQ(interpreted, 1);
        EXPECT_EQ(returned, 0);
        EXPECT_EQ(at_zero, 0);
        EXPECT_EQ(doubles::count("fail_fast"), 0);
        EXPECT_EQ(cpu.pc, 0u);
        EXPECT_EQ(dispatch_depth, 0);
        EXPECT_EQ(dispatch_return_pending, 0u);
    }
}

}  // namespace
