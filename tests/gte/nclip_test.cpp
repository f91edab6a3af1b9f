// NCLIP: the console's winding value, the memo and the cull-site statistics.
#include <gtest/gtest.h>

#include <vector>

#include "gte/nclip.h"
#include "gte_fixture.h"

using namespace gtetest;

namespace {

// Runs NCLIP through the COP2 registers and checks MAC0 and FLAG, then the sign queries and
// per-site counters built on that value. This helper loads three screen words and returns MAC0,
// which tests compare directly or pass to the sign query. Counters, memos and the exact switch
// live outside the Gte record, so tests touching them hold a StatsGuard.
int32_t nclip(Gte& g, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    g.d(GTE_SXY0, xy(x0, y0));
    g.d(GTE_SXY1, xy(x1, y1));
    g.d(GTE_SXY2, xy(x2, y2));
    g.run(cmd(NCLIP));
    return g.ds(GTE_MAC0);
}

// Resetting at both ends keeps another test's counts out of the exact expectations, even when a
// failed ASSERT returns early.
struct StatsGuard {
    StatsGuard() { reset(); }
    ~StatsGuard() { reset(); }
    static void reset()
    {
        nclip_stats_reset();
        nclip_set_exact(0);
        nclip_memos_clear();
    }
};

}  // namespace

TEST(GteNclip, Winding)
{
    struct Case { int32_t x0, y0, x1, y1, x2, y2, mac0; };
    // MAC0 is (x1-x0)*(y2-y0) - (x2-x0)*(y1-y0): the first row gives 10*10 - 0*0 = 100, and
    // swapping the last two vertices negates it.
    const Case cases[] = {
        {0, 0, 10, 0, 0, 10, 100},          // one orientation
        {0, 0, 0, 10, 10, 0, -100},         // the other
        {0, 0, 5, 5, 10, 10, 0},            // collinear
        {-1024, -1024, 1023, -1024, -1024, 1023, 2047 * 2047},
        {100, 50, 100, 50, 100, 50, 0},
    };
    for (const auto& t : cases) {
        Gte g;
        EXPECT_EQ(nclip(g, t.x0, t.y0, t.x1, t.y1, t.x2, t.y2), t.mac0);
        EXPECT_EQ(g.flag(), 0u);
    }
}

TEST(GteNclip, Mac0Overflow)
{
    Gte g;
    // Full 16-bit screen words written by MTC2 can overflow 32 bits.
    EXPECT_EQ(g.ds(GTE_MAC0), 0);
    nclip(g, -0x8000, -0x8000, 0x7FFF, -0x8000, -0x8000, 0x7FFF);
    // Bit 16 marks positive MAC0 overflow and bit 31 summarises errors; the wrapped result reads
    // as -131071 when signed.
    EXPECT_EQ(g.flag(), 0x80010000u);
    EXPECT_EQ(g.d(GTE_MAC0), 0xFFFE0001u);  // low 32 bits of 0xFFFF * 0xFFFF
    nclip(g, -0x8000, -0x8000, -0x8000, 0x7FFF, 0x7FFF, -0x8000);
    // Now bit 15, negative overflow; bit 16 is gone because the command rebuilds FLAG.
    EXPECT_EQ(g.flag(), 0x80008000u);
}

TEST(GteNclip, SiteSignIsPlainWithoutTrustedMemo)
{
    StatsGuard guard;
    Gte g;
    const int32_t m = nclip(g, 0, 0, 10, 0, 0, 10);
    nclip_set_exact(1);
    // Without PGXP no memo carries a precise sign: the plain sign answers.
    auto r = nclip_sign_for_site(m, 7);
    EXPECT_EQ(r.sign, 1);
    EXPECT_EQ(r.matched, 0);
    g.d(GTE_IR1, 0);  // any MTC2 leaves the memo stale
    r = nclip_sign_for_site(-5, 7);
    EXPECT_EQ(r.sign, -1);
    EXPECT_EQ(nclip_sign_for_site(0, 8).sign, 0);

    nclip_set_exact(0);
    EXPECT_EQ(nclip_exact(), 0);
    EXPECT_EQ(nclip_sign_for_site(m, 7).sign, 1);

    // 9 is a sentinel: a query without a usable memo returns false and must leave the output
    // untouched.
    int32_t sign = 9;
    EXPECT_FALSE(nclip_memo_edge_sign(m, &sign));
    EXPECT_FALSE(nclip_prev_memo_edge_sign(m, &sign));
    EXPECT_EQ(sign, 9);
    EXPECT_FALSE(nclip_zero_override(0, 8));

    // Every call was counted against its site, as a miss.
    NclipSiteEntry sites[4];
    ASSERT_EQ(nclip_site_entries(sites, 4), 2u);
    uint32_t count7 = 0, count8 = 0, misses = 0;
    for (size_t i = 0; i < 2; ++i) {
        (sites[i].key == 7 ? count7 : count8) = sites[i].count;
        misses += sites[i].misses;
        EXPECT_EQ(sites[i].corrections, 0u);
    }
    EXPECT_EQ(count7, 3u);
    // Site 8 was counted by one sign query and by the zero override.
    EXPECT_EQ(count8, 2u);
    EXPECT_EQ(misses, 5u);

    uint64_t hits = 1, fallbacks = 1, disagreements = 1;
    nclip_stats_read(&hits, &fallbacks, &disagreements);
    EXPECT_EQ(hits, 0u);  // widening is off: no precise evaluations
    EXPECT_EQ(fallbacks, 0u);
    EXPECT_EQ(disagreements, 0u);
    NclipFuncEntry funcs[2];
    EXPECT_EQ(nclip_func_entries(funcs, 2), 0u);
}

TEST(GteNclip, SiteTableFillsAndOverflows)
{
    StatsGuard guard;
    for (uint32_t key = 1; key <= 300; ++key)
        nclip_sign_for_site(1, key);
    nclip_sign_for_site(1, 1);  // a known key still finds its slot
    std::vector<NclipSiteEntry> out(512);
    // 300 distinct keys against 256 slots leave 44 overflows; repeating key 1 raises its own count
    // instead.
    ASSERT_EQ(nclip_site_entries(out.data(), out.size()), 256u);
    uint64_t func_over = 9, site_over = 0;
    nclip_overflows_read(&func_over, &site_over);
    EXPECT_EQ(site_over, 44u);
    EXPECT_EQ(func_over, 0u);
    bool found = false;
    for (size_t i = 0; i < 256; ++i)
        if (out[i].key == 1) {
            found = true;
            EXPECT_EQ(out[i].count, 2u);
        }
    EXPECT_TRUE(found);
    // A short buffer caps the returned count at its size.
    EXPECT_EQ(nclip_site_entries(out.data(), 10), 10u);

    nclip_stats_reset();
    EXPECT_EQ(nclip_site_entries(out.data(), out.size()), 0u);
    nclip_overflows_read(&func_over, &site_over);
    EXPECT_EQ(site_over, 0u);
}
