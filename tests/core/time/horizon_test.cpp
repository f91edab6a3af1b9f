// The wait-loop horizon skip around a synthetic keyed routine: which calls
// skip ahead, by how much, and which counters move, against a stand-in for
// the disc state and the event horizon.
#include <cstring>
#include <string>

#include "core/run/dispatch/call_hook.h"
#include "core/time/horizon.h"
#include "tests/core/core_fixture.h"

namespace {

constexpr uint32_t kRoutine = 0x80020000u;
constexpr uint32_t kCounter = 0x80030000u;
constexpr uint32_t kGpuStatPtr = 0x80030004u;
constexpr uint32_t kTimer1Ptr = 0x80030008u;
constexpr uint32_t kTimer1Cache = 0x8003000Cu;
constexpr uint32_t kSite = 0x80011000u;
constexpr uint32_t kExtraSite = 0x80012000u;
constexpr uint32_t kOtherSite = 0x80013000u;

struct Stand {
    bool loading;
    uint32_t to_irq;
    uint32_t cd;
    uint64_t charged;
    int charges;
} stand;

const HorizonMachine kStand{
    [] { return stand.loading; },
    [] { return stand.to_irq; },
    [] { return stand.cd; },
    [](uint32_t n) {
        stand.charged += n;
        ++stand.charges;
    },
};

std::string status() {
    char buf[512];
    horizon_status_json(buf, sizeof buf);
    return buf;
}

bool has(const std::string& s, const std::string& field) { return s.find(field) != std::string::npos; }

class Horizon : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        horizon_reset();
        horizon_set_machine(&kStand);
        stand = {true, 5000, 0xFFFFFFFFu, 0, 0};
        horizon_register(kRoutine, kCounter, kGpuStatPtr, kTimer1Ptr, kTimer1Cache);
        const uint32_t sites[] = {kSite};
        const uint32_t extra[] = {kExtraSite};
        horizon_set_sites(sites, 1, extra, 1);
        bus_write32(kGpuStatPtr, 0x1F801814u);
        bus_write32(kTimer1Ptr, 0x1F801110u);
    }
    void TearDown() override {
        horizon_set_machine(nullptr);
        horizon_reset();
        CoreTest::TearDown();
    }
};

struct Case {
    const char* name;
    uint32_t a0, ra, gpustat, timer1;
    bool loading;
    uint32_t to_irq, cd;
    int enabled, skip, extra, any;
    uint64_t charged;
    const char* fields;   // counters that must read as given afterwards
};

TEST_F(Horizon, SkipDecisionAndAmount) {
    const uint32_t kQuery = 0xFFFFFFFFu, kGs = 0x1F801814u, kT1 = 0x1F801110u;
    const Case cases[] = {
        {"a0 not a query", 0, kSite, kGs, kT1, true, 5000, ~0u, 1, 1, 1, 0, 0,
         "\"calls\":1,\"handled\":0,\"fallback_mode\":1"},
        {"routine switched off", kQuery, kSite, kGs, kT1, true, 5000, ~0u, 0, 1, 1, 0, 0,
         "\"handled\":0,\"fallback_mode\":1"},
        {"GPU status pointer elsewhere", kQuery, kSite, 0x1F801810u, kT1, true, 5000, ~0u, 1, 1, 1, 0, 0,
         "\"handled\":0,\"fallback_mode\":0,\"fallback_diagnostic\":0,\"fallback_layout\":1"},
        {"counter 1 pointer elsewhere", kQuery, kSite, kGs, 0x1F801100u, true, 5000, ~0u, 1, 1, 1, 0, 0,
         "\"fallback_layout\":1"},
        {"horizon site while loading", kQuery, kSite, kGs, kT1, true, 5000, ~0u, 1, 1, 1, 0, 5000,
         "\"handled\":1,\"fallback_mode\":0,\"fallback_diagnostic\":0,\"fallback_layout\":0,\"horizon_sites\":1,"
         "\"horizon_hits\":1,\"horizon_cycles\":5000,\"extra_horizon_sites\":1,\"extra_horizon_hits\":0"},
        {"horizon site, disc idle", kQuery, kSite, kGs, kT1, false, 5000, ~0u, 1, 1, 1, 0, 0,
         "\"handled\":1,\"fallback_mode\":0,\"fallback_diagnostic\":0,\"fallback_layout\":0,\"horizon_sites\":1,"
         "\"horizon_hits\":0"},
        {"horizon skip switched off", kQuery, kSite, kGs, kT1, true, 5000, ~0u, 1, 0, 1, 0, 0, "\"horizon_hits\":0"},
        {"unlisted caller", kQuery, kOtherSite, kGs, kT1, true, 5000, ~0u, 1, 1, 1, 0, 0, "\"horizon_hits\":0"},
        {"unlisted caller, any site", kQuery, kOtherSite, kGs, kT1, true, 5000, ~0u, 1, 1, 1, 1, 5000,
         "\"horizon_hits\":1,\"horizon_cycles\":5000"},
        {"extra site", kQuery, kExtraSite, kGs, kT1, true, 7000, ~0u, 1, 1, 1, 0, 7000,
         "\"horizon_hits\":0,\"horizon_cycles\":0,\"extra_horizon_sites\":1,\"extra_horizon_hits\":1,"
         "\"extra_horizon_cycles\":7000"},
        {"extra site switched off", kQuery, kExtraSite, kGs, kT1, true, 7000, ~0u, 1, 1, 0, 0, 0,
         "\"extra_horizon_hits\":0"},
        {"extra site switched off, any site", kQuery, kExtraSite, kGs, kT1, true, 7000, ~0u, 1, 1, 0, 1, 7000,
         "\"horizon_hits\":0,\"horizon_cycles\":0,\"extra_horizon_sites\":1,\"extra_horizon_hits\":1"},
        {"event too close, drive event further", kQuery, kSite, kGs, kT1, true, 40, 3000, 1, 1, 1, 0, 3000,
         "\"horizon_cycles\":3000"},
        {"event too close, no drive event", kQuery, kSite, kGs, kT1, true, 40, 0xFFFFFFFFu, 1, 1, 1, 0, 0,
         "\"horizon_hits\":0"},
        {"event and drive event both too close", kQuery, kSite, kGs, kT1, true, 64, 64, 1, 1, 1, 0, 0,
         "\"horizon_hits\":0"},
        {"shortest skip", kQuery, kSite, kGs, kT1, true, 65, 30, 1, 1, 1, 0, 65, "\"horizon_cycles\":65"},
        {"longest skip", kQuery, kSite, kGs, kT1, true, 1200000, ~0u, 1, 1, 1, 0, 1200000,
         "\"horizon_cycles\":1200000"},
        {"event too far", kQuery, kSite, kGs, kT1, true, 1200001, ~0u, 1, 1, 1, 0, 0, "\"horizon_hits\":0"},
        {"nearest event far, drive close", kQuery, kSite, kGs, kT1, true, 2000000, 500, 1, 1, 1, 0, 0,
         "\"horizon_hits\":0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        stand.loading = c.loading;
        stand.to_irq = c.to_irq;
        stand.cd = c.cd;
        horizon_set_enabled(c.enabled);
        horizon_set_skip_enabled(c.skip);
        horizon_set_extra_enabled(c.extra);
        horizon_set_any(c.any);
        bus_write32(kGpuStatPtr, c.gpustat);
        bus_write32(kTimer1Ptr, c.timer1);
        cpu.gpr[4] = c.a0;
        cpu.gpr[31] = c.ra;
        const CpuState before = cpu;
        EXPECT_EQ(horizon_try(&cpu, kRoutine), 0);   // the routine's own code runs next
        EXPECT_EQ(std::memcmp(before.gpr, cpu.gpr, sizeof cpu.gpr), 0);
        EXPECT_EQ(before.pc, cpu.pc);
        EXPECT_EQ(stand.charged, c.charged);
        EXPECT_LE(stand.charges, 1);
        uint64_t hits = 0, cycles = 0;
        horizon_totals(&hits, &cycles);
        EXPECT_EQ(cycles, c.charged);
        EXPECT_EQ(hits, c.charged != 0 ? 1u : 0u);
        EXPECT_PRED2(has, status(), c.fields);
    }
}

TEST_F(Horizon, OnlyTheRegisteredRoutineIsConsidered) {
    cpu.gpr[4] = 0xFFFFFFFFu;
    cpu.gpr[31] = kSite;
    EXPECT_EQ(horizon_try(&cpu, kRoutine + 4), 0);
    EXPECT_EQ(horizon_try(&cpu, 0), 0);
    EXPECT_EQ(stand.charged, 0u);
    EXPECT_PRED2(has, status(), "\"calls\":0");
    // The same routine through the uncached segment.
    horizon_try(&cpu, kRoutine | 0x20000000u);
    EXPECT_EQ(stand.charged, 5000u);
    // Nothing registered: no call is even counted, and the dispatcher's step
    // no longer asks.
    EXPECT_NE(call_path_armed & kCallArmHorizon, 0u);
    horizon_reset();
    EXPECT_EQ(call_path_armed & kCallArmHorizon, 0u);
    horizon_try(&cpu, kRoutine);
    horizon_try(&cpu, 0);
    EXPECT_PRED2(has, status(), "\"calls\":0");
}

TEST_F(Horizon, SiteListsIgnoreZeroDuplicatesAndOverflow) {
    uint32_t many[60];
    for (int i = 0; i < 60; ++i) many[i] = 0x80040000u + 8u * static_cast<uint32_t>(i);
    const uint32_t extra[] = {0, kExtraSite, kExtraSite, kExtraSite | 0x20000000u, 0, kOtherSite};
    horizon_set_sites(many, 60, extra, 6);
    EXPECT_PRED2(has, status(), "\"horizon_sites\":48,");
    EXPECT_PRED2(has, status(), "\"extra_horizon_sites\":2,");
    EXPECT_FALSE(horizon_add_site(0));
    EXPECT_FALSE(horizon_add_extra_site(kOtherSite));
    // The 49th horizon site was dropped: a call from it does not skip.
    cpu.gpr[4] = 0xFFFFFFFFu;
    cpu.gpr[31] = many[48];
    horizon_try(&cpu, kRoutine);
    EXPECT_EQ(stand.charged, 0u);
    cpu.gpr[31] = many[47];
    horizon_try(&cpu, kRoutine);
    EXPECT_EQ(stand.charged, 5000u);
}

TEST_F(Horizon, StatusFitsAndTruncatesSafely) {
    const std::string s = status();
    EXPECT_EQ(s.front(), '"');
    EXPECT_NE(s.back(), '}');
    for (const char* f : {"enabled", "horizon_enabled", "extra_horizon_enabled", "horizon_any", "calls", "handled",
                          "fallback_mode", "fallback_diagnostic", "fallback_layout", "horizon_sites", "horizon_hits",
                          "horizon_cycles", "extra_horizon_sites", "extra_horizon_hits", "extra_horizon_cycles"})
        EXPECT_PRED2(has, s, std::string("\"") + f + "\":");
    char small[16];
    EXPECT_EQ(horizon_status_json(small, sizeof small), 15);
    EXPECT_EQ(std::strlen(small), 15u);
}

}  // namespace
