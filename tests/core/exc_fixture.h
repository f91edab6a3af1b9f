// The core fixture plus a BIOS backend whose "guest code" is a C++ function
// per address, so that tests can stand in for an exception handler or a
// thread body. The dispatch wrapper calls exc_return_from_handler after each
// body, as the module dispatcher does.
#pragma once

#include <functional>
#include <map>

#include "core/exc/exceptions.h"
#include "core/exc/hle/hle_sched.h"
#include "modules/bios_backend.h"
#include "tests/core/core_fixture.h"

namespace exctest {

using Body = std::function<void(CpuState*)>;
inline std::map<uint32_t, Body>& bodies() {
    static std::map<uint32_t, Body> m;
    return m;
}
inline std::vector<uint32_t>& dispatched() {
    static std::vector<uint32_t> v;
    return v;
}
inline void dispatch(CpuState* cpu, uint32_t pc) {
    dispatched().push_back(pc);
    auto it = bodies().find(pc);
    cpu->pc = 0;
    if (it != bodies().end()) it->second(cpu);
    exc_return_from_handler(cpu);
}
inline void dispatch_until(CpuState* cpu, uint32_t pc, uint32_t) { dispatch(cpu, pc); }

// What translated code does for RFE followed by jr k0 (k0 = EPC).
inline void rfe_to_epc(CpuState* cpu) {
    const uint32_t sr = cpu->cop0[COP0_SR];
    cpu->cop0[COP0_SR] = (sr & 0xFFFFFFF0u) | ((sr >> 2) & 0xFu);
    exc_note_rfe();
    cpu->pc = cpu->cop0[COP0_EPC];
}

inline BiosModuleDescriptor descriptor{};
inline const BiosBackend backend{&descriptor, dispatch, dispatch_until, nullptr, 0, nullptr, 0};

}  // namespace exctest

class ExcTest : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        exc_reset();
        exctest::bodies().clear();
        exctest::dispatched().clear();
        exctest::descriptor = BiosModuleDescriptor{};
        activate_bios_backend(&exctest::backend);
    }
    void TearDown() override {
        vblank_ack_count = 0;   // other suites count acknowledges from zero
        exc_reset();
        CoreTest::TearDown();
    }
    void w32(uint32_t a, uint32_t v) { cpu.write32(a, v); }
    uint32_t r32(uint32_t a) { return cpu.read32(a); }
};
