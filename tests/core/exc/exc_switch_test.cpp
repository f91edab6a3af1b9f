// A handler that leaves another thread current: the run loop switches to it
// at once, or, inside a nested dispatch, at the next poll (the deferred
// switch), with the interrupted thread saved at the poll's resume point.
#include "core/exc/hle/tcb.h"
#include "tests/core/exc_fixture.h"

namespace {

using exctest::bodies;
using exctest::rfe_to_epc;

constexpr uint32_t kSwitchProcess = 0x80000200u;
constexpr uint32_t kSwitchTable = 0x80001000u;
constexpr uint32_t kSwitchHandler = 0x80000C80u;
uint32_t switch_tcb(uint32_t i) { return kSwitchTable + i * kTcbSize; }

class ExcSwitch : public ExcTest {
protected:
    void SetUp() override {
        ExcTest::SetUp();
        hle_set_scheduler_default(true);
        w32(0x80000080u, 0x3C1A8000u);
        w32(0x80000084u, 0x275A0C80u);
        w32(0x80000108u, kSwitchProcess);
        w32(0x80000110u, kSwitchTable);
        w32(0x80000114u, 2 * kTcbSize);
        w32(switch_tcb(0), kTcbInUse);
        w32(switch_tcb(1), kTcbInUse);
        w32(kSwitchProcess, switch_tcb(0));
        cpu.cop0[COP0_SR] = 0x401;
        save_context_to_tcb(&cpu, switch_tcb(0), 0x80010000u);
        save_context_to_tcb(&cpu, switch_tcb(1), 0x80020000u);
        irq_ctl.i_mask = 1;
        // The handler makes thread 1 current, as a kernel's scheduler would.
        bodies()[kSwitchHandler] = [](CpuState* c) {
            c->write32(0x1F801070u, 0);
            c->write32(kSwitchProcess, switch_tcb(1));
            rfe_to_epc(c);
        };
        bodies()[0x80020000u] = [this](CpuState* c) {
            trace.push_back("thread 1");
            c->pc = 0;
        };
    }
    std::vector<std::string> trace;
};

TEST_F(ExcSwitch, HandlerSwitchGoesThroughTheRunLoop) {
    bodies()[0x80010000u] = [this](CpuState* c) {
        trace.push_back("thread 0");
        irq_ctl.i_stat |= 1;
        exc_poll_at(c, 0x80010010u);
        trace.push_back("thread 0 after poll");
        c->pc = 0;
    };
    cpu_run_loop(&cpu);
    EXPECT_EQ(trace, (std::vector<std::string>{"thread 0", "thread 1"}));
    EXPECT_FALSE(exc_in_handler());
    EXPECT_EQ(exc_handler_nesting(), 0);
}

TEST_F(ExcSwitch, InsideANestedDispatchTheSwitchWaitsForTheNextPoll) {
    bodies()[0x80010000u] = [this](CpuState* c) {
        trace.push_back("thread 0");
        dispatch_depth = 1;
        irq_ctl.i_stat |= 1;
        c->gpr[16] = 0x51;
        exc_poll_at(c, 0x80010010u);
        trace.push_back("thread 0 after poll");
        EXPECT_TRUE(exc_switch_pending());
        EXPECT_EQ(c->read32(kSwitchProcess), switch_tcb(0));
        exc_poll_at(c, 0x80010020u);
        trace.push_back("not reached");
    };
    cpu_run_loop(&cpu);
    EXPECT_EQ(trace, (std::vector<std::string>{"thread 0", "thread 0 after poll", "thread 1"}));
    EXPECT_FALSE(exc_switch_pending());
    EXPECT_EQ(r32(switch_tcb(0) + 0x88), 0x80010020u);   // thread 0 resumes at the second poll
    EXPECT_EQ(r32(switch_tcb(0) + 8 + 4 * 16), 0x51u);
}

}  // namespace
