// The PGXP inspection commands over the debug server: switches applied in
// order, a triangle drawn from guest RAM with precise vertices listed from
// the triangle ring, an SWC2 store in the store ring, failed word lookups in
// the miss ring and the shadow slots of registers and memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "common/test_util.h"
#include "core/mem/bus.h"
#include "debug/server/server.h"
#include "tests/debug/debug_client.h"
#include "gpu/backend/backend.h"
#include "gpu/ports/gpu.h"
#include "gpu/record/gpu_probes.h"
#include "gte/nclip.h"
#include "gte/pgxp/pgxp.h"
#include "host/frame/host_frame.h"

using dbgtest::field;
using dbgtest::number;

namespace {

class PgxpCommands : public ::testing::Test {
protected:
    kxtest::TempDir dir;
    std::unique_ptr<kxtest::ScopedCwd> cwd;
    int port = 0;
    std::unique_ptr<dbgtest::ServerPoller> poller;
    std::vector<std::string> replies;

    void SetUp() override {
        cwd = std::make_unique<kxtest::ScopedCwd>(dir.path());
        bus_apply_ram_size();
        bus_reset_memory();
        gpu_backend_select(0);
        gpu_init();
        reset_boot_counters();   // triangles are stamped with the host frame
        port = dbgtest::start_server_on_free_port();
        ASSERT_NE(port, 0);
        poller = std::make_unique<dbgtest::ServerPoller>();
    }

    void TearDown() override {
        poller.reset();
        dbg_server_stop();
        EXPECT_EQ(dbgtest::json_errors(replies), "");
        cwd.reset();
    }

    std::string ask(const std::string& line) {
        replies.push_back(dbgtest::request(port, line));
        return replies.back();
    }
};

uint32_t xy(int x, int y) { return uint32_t(uint16_t(y)) << 16 | uint16_t(x); }

// Screen positions produced by the GTE and stored to RAM by SWC2, as the
// guest's geometry code would.
void store_vertex(CpuState& cpu, uint32_t address, double x, double y, int z, uint32_t word) {
    bus_write32(address, word);
    pgxp_gte_push_sxy(int32_t(x * 65536), int32_t(y * 65536), z, word);
    cpu.gpr[4] = address;
    pgxp_cpu_cop2(&cpu, 0xE8000000u | 4u << 21 | 14u << 16, word, address);   // swc2 $14, 0($a0)
}

TEST_F(PgxpCommands, SwitchesAndCountersInTheirOrder) {
    // Nothing asked, nothing changed.
    const std::string before = ask(R"({"cmd":"pgxp","id":1})");
    EXPECT_EQ(field(before, "ok"), "true");
    EXPECT_EQ(ask(R"({"cmd":"pgxp","id":1})"), before);

    pgxp_set_texture_correction(1);
    std::string r = ask(R"({"cmd":"pgxp","geometry":1,"cpu_mode":1,"culling":1,"tolerance":"0.75"})");
    EXPECT_EQ(number(r, "enabled"), 1) << r;
    EXPECT_EQ(number(r, "active"), 1);
    EXPECT_EQ(number(r, "cpu_mode"), 1);
    EXPECT_EQ(number(r, "culling"), 1);
    EXPECT_EQ(field(r, "tolerance"), "0.750");
    EXPECT_EQ(pgxp_texture_correction_value(), 1);   // geometry alone leaves texture as it was
    r = ask(R"({"cmd":"pgxp","tolerance":"abc","texture":0,"position_fallback":0})");
    EXPECT_EQ(field(r, "tolerance"), "0.750") << r;
    EXPECT_EQ(number(r, "position_fallback"), 0);
    EXPECT_EQ(pgxp_texture_correction_value(), 0);

    const std::string g = ask(R"({"cmd":"geom_correction"})");
    EXPECT_EQ(number(g, "geometry_correction"), 1) << g;
    EXPECT_EQ(number(g, "texture_correction"), 0);
    EXPECT_NE(g.find("\"texcorr\":{\"attempts\":"), std::string::npos) << g;
    EXPECT_NE(g.find(",\"nclip_corrected\":"), std::string::npos) << g;
    EXPECT_NE(g.find(",\"word\":{\"lookups\":"), std::string::npos) << g;

    ask(R"({"cmd":"pgxp","geometry":0,"cpu_mode":0,"culling":0,"position_fallback":1,"tolerance":0.5})");
    EXPECT_FALSE(pgxp_live());
}

TEST_F(PgxpCommands, RingsAndShadowSlots) {
    if (pgxp_store_ring_total() == 0) {
        const PgxpStoreRingEntry* ring = nullptr;
        uint32_t capacity = 0;
        pgxp_store_ring_entries(&ring, &capacity);
        if (ring == nullptr) {
            EXPECT_EQ(field(ask(R"({"cmd":"pgxp_store_ring"})"), "error"),
                      "pgxp store ring not allocated (engine never armed)");
        }
    }
    ask(R"({"cmd":"pgxp","geometry":1})");
    ASSERT_TRUE(pgxp_live());
    // The store ring runs for the whole process: this test's stores are what it adds.
    const long long stores_before = std::max(
        0LL, number(ask(R"({"cmd":"pgxp_store_ring","addr_lo":"80050000","addr_hi":"80050010","count":100})"), "count"));

    // Two vertices stored with SWC2, the third written as a plain word with
    // no record; the triangle packet is then drawn from that RAM.
    CpuState cpu{};
    const uint32_t packet = 0x80050000u;
    bus_write32(packet, 0x20FF0000u);
    store_vertex(cpu, packet + 4, 10.25, 20.5, 100, xy(10, 20));
    store_vertex(cpu, packet + 8, 40.125, 21.0, 200, xy(40, 21));
    bus_write32(packet + 12, xy(12, 50));
    for (uint32_t w : {0xE3000000u, 0xE4000000u | 511u << 10 | 1023u, 0xE5000000u}) gpu_gp0_write(w);  // draw area
    gpu_set_next_source_addr(packet);
    for (uint32_t k = 0; k < 4; ++k) gpu_gp0_write(bus_read32(packet + 4 * k));
    gpu_set_next_source_addr(0xFFFFFFFFu);

    std::string r = ask(R"({"cmd":"pgxp_tri_ring","count":100000,"x0":0,"y0":0,"x1":50,"y1":60})");
    EXPECT_GE(number(r, "total"), 1) << r;
    const std::string drawn = "{\"seq\":" + std::to_string(number(r, "total") - 1) +
                              ",\"f\":0,\"a\":\"0x80050000\",\"op\":\"0x20\",\"pass\":0,\"v\":["
                              "[1,\"0x0014000A\",10,20,671744,1343488,1,100],"
                              "[2,\"0x00150028\",40,21,2629632,1376256,1,200],"
                              "[3,\"0x0032000C\",12,50,786432,3276800,0,0]]}";
    EXPECT_NE(r.find(drawn), std::string::npos) << r;
    // A box no vertex lies in; the same box's corner alone does not filter.
    EXPECT_EQ(number(ask(R"({"cmd":"pgxp_tri_ring","x0":100,"y0":100,"x1":200,"y1":200})"), "count"), 0);
    EXPECT_GE(number(ask(R"({"cmd":"pgxp_tri_ring","x1":5,"y1":5})"), "count"), 1);

    r = ask(R"({"cmd":"pgxp_store_ring","addr_lo":"80050000","addr_hi":"80050010","count":100})");
    EXPECT_EQ(number(r, "count"), stores_before + 2) << r;
    EXPECT_NE(r.find("\"a\":\"0x80050008\",\"v\":\"0x00150028\",\"op\":\"0x3A\",\"reg\":14,\"src_live\":1"),
              std::string::npos)
        << r;
    EXPECT_EQ(number(ask(R"({"cmd":"pgxp_store_ring","addr_lo":"80050000","addr_hi":"80050000"})"), "count"), 0);

    // A word lookup of the record-less vertex fails as untracked.
    int32_t x, y, z;
    EXPECT_FALSE(pgxp_lookup_vertex(packet + 12, xy(12, 50), &x, &y, &z));
    r = ask(R"({"cmd":"pgxp_miss_ring","count":1})");
    EXPECT_NE(r.find("\"addr\":\"0x8005000C\",\"packet\":\"0x0032000C\",\"shadow\":\"0x00000000\",\"flags\":0,"
                     "\"live\":0,\"reason\":\"untracked\"}]}"),
              std::string::npos)
        << r;
    const long long misses = number(r, "total");
    EXPECT_EQ(ask(R"({"cmd":"pgxp_miss_ring","id":7,"count":0})"),
              "{\"id\":7,\"ok\":true,\"total\":" + std::to_string(misses) + ",\"entries\":[]}\n");

    r = ask(R"({"cmd":"pgxp_shadow","addr":"80050008","count":2})");
    EXPECT_NE(r.find("{\"key\":\"0x80050008\",\"live\":1,\"value\":\"0x00150028\",\"flags\":7,\"x16\":2629632,"
                     "\"y16\":1376256,\"z\":200},{\"key\":\"0x8005000C\""),
              std::string::npos)
        << r;
    r = ask(R"({"cmd":"pgxp_shadow","space":"gpr","index":30,"count":10})");
    EXPECT_NE(r.find("{\"key\":\"0x00000021\""), std::string::npos) << r;
    EXPECT_EQ(r.find("0x00000022"), std::string::npos) << r;
    EXPECT_EQ(ask(R"({"cmd":"pgxp_shadow","id":3,"space":"gte","index":32})"), "{\"id\":3,\"ok\":true,\"slots\":[]}\n");
    ask(R"({"cmd":"pgxp","geometry":0})");
}

}  // namespace

namespace {

// Cull sites of translated code ask for the NCLIP sign; without a precise
// result each call is a miss. The reply shows the tables and the exact mode
// as they were before the request's own reset and mode change.
TEST_F(PgxpCommands, NclipTelemetryBeforeItsReset) {
    ask(R"({"cmd":"nclip_stats","reset":1,"exact":0})");
    for (int i = 0; i < 3; ++i) nclip_sign_for_site(-5, 0x80012340u);
    nclip_sign_for_site(7, 0);  // site 0 is kept as 1

    const std::string r = ask(R"({"cmd":"nclip_stats","id":2,"exact":1})");
    EXPECT_EQ(number(r, "enabled"), 0) << r;  // no widening in this build
    EXPECT_EQ(number(r, "exact"), 0);
    EXPECT_NE(r.find("\"funcs\":[],\"sites\":[[\"0x80012340\",3,0,3,"), std::string::npos) << r;
    EXPECT_NE(r.find("],[\"0x00000001\",1,0,1,"), std::string::npos) << r;
    const struct {
        const char* line;
        const char* exact_before;
        int exact_after;
    } modes[] = {
        {R"({"cmd":"nclip_stats","exact":"x"})", "1", 1},  // not a number: the mode stays
        {R"({"cmd":"nclip_stats","exact":-1,"reset":1})", "1", 1},
        {R"({"cmd":"nclip_stats"})", "1", 1},
        {R"({"cmd":"nclip_stats","exact":0})", "1", 0},  // 0 is a mode, not "leave it"
        {R"({"cmd":"nclip_stats","exact":5})", "0", 1},
    };
    for (const auto& c : modes) {
        EXPECT_EQ(field(ask(c.line), "exact"), c.exact_before) << c.line;
        EXPECT_EQ(nclip_exact(), c.exact_after) << c.line;
    }
    EXPECT_NE(ask(R"({"cmd":"nclip_stats"})").find("\"funcs\":[],\"sites\":[]}"), std::string::npos);
    nclip_set_exact(0);
}

}  // namespace
