// VRAM upload tracking of a texture pack and the replacement lookup for
// sampled texture pages, over a VRAM array the tests fill.
#include <gtest/gtest.h>

#include <vector>

#include "hdtex/pack/pack.h"
#include "hdtex/pack/tracking.h"

namespace {

// Holds a 1024 x 512 halfword VRAM array that the tests change by hand and then report to a pack,
// as an emulated machine would. Uploads become live fragments that point to a shared source with a
// hash; later writes and copies split, drop or patch them. Lookups then compare replacement keys
// with the hashes of live uploads and of the VRAM contents under a page. The pack learns of
// changes only through the hdpack_note_ calls, so each test pairs its VRAM edits with them. The
// second half covers the lookups, using LookupFixture.
struct Vram {
  std::vector<uint16_t> px = std::vector<uint16_t>(1024 * 512);
  uint16_t* at(int x, int y) { return &px[static_cast<size_t>(y) * 1024 + x]; }
  // Fills a rectangle with a pattern seeded by `seed`, as an upload would.
  void fill(int x, int y, int w, int h, uint32_t seed) {
    // The unsigned seed makes the arithmetic unsigned, so the product wraps modulo 2^32; its upper
    // 16 bits are stored. Different seeds serve as different texture contents.
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c) *at(x + c, y + r) = static_cast<uint16_t>((seed + r * 131 + c * 7) * 2654435761u >> 16);
  }
  uint64_t hash(int x, int y, int w, int h) { return hdtex_hash_vram_rect(px.data(), px.size(), x, y, w, h); }
};

// VRAM is filled first because the upload call is given the new contents. The result is that of
// hdpack_note_upload.
bool upload(HdTexturePack& pack, Vram& v, int x, int y, int w, int h, uint32_t seed) {
  v.fill(x, y, w, h, seed);
  return hdpack_note_upload(&pack, x, y, w, h, v.px.data(), v.px.size());
}

// Keeps the order of the pack's own list, so comparisons with it also fix the order in which
// pieces are stored.
std::vector<HdtexRect> fragments(const HdTexturePack& pack) {
  std::vector<HdtexRect> out;
  for (const LiveFragment& f : pack.tracking.fragments) out.push_back({f.x, f.y, f.width, f.height});
  return out;
}

}  // namespace

TEST(PackTracking, WritesSplitOrDropUploads) {
  for (uint16_t splits : {0, 1}) {
    HdTexturePack pack;
    Vram v;
    pack.options.MaxVRAMWriteSplits = splits;
    ASSERT_TRUE(upload(pack, v, 100, 100, 64, 64, 1));
    const uint64_t gen = pack.generation;
    // A write that touches no fragment leaves the generation alone; one that hits a fragment
    // raises it by one.
    hdpack_note_write(&pack, 0, 0, 8, 8);  // untracked VRAM
    EXPECT_EQ(pack.generation, gen);
    hdpack_note_write(&pack, 110, 120, 1, 1);
    EXPECT_EQ(pack.generation, gen + 1);
    if (splits == 0) {
      // With no splits allowed, one overwritten halfword discards the whole upload and its
      // retained bytes.
      EXPECT_TRUE(pack.tracking.fragments.empty());
      EXPECT_TRUE(pack.tracking.pending.empty());
      EXPECT_EQ(pack.tracking.retained_bytes, 0u);
      continue;
    }
    // The 64 x 64 upload minus the halfword at (110, 120): rows 100-119 above, rows 121-163 below,
    // then columns 100-109 and 111-163 of row 120.
    const std::vector<HdtexRect> want = {
        {100, 100, 64, 20}, {100, 121, 64, 43}, {100, 120, 10, 1}, {111, 120, 53, 1}};
    EXPECT_EQ(fragments(pack), want);
    // Hits the upper piece. The single split allowed is already spent, so the piece is dropped,
    // while the other three keep the upload pending.
    hdpack_note_write(&pack, 100, 100, 1, 1);  // a split fragment goes whole
    EXPECT_EQ(pack.tracking.fragments.size(), 3u);
    EXPECT_EQ(pack.tracking.pending.size(), 1u);  // still live elsewhere
  }
}

TEST(PackTracking, UploadsCoalesceOnlyWhenAllowed) {
  for (uint16_t limit : {0, 16}) {
    HdTexturePack pack;
    Vram v;
    pack.options.MaxVRAMWriteCoalesceHeight = limit;
    upload(pack, v, 0, 0, 64, 16, 1);
    // Lies directly below the first upload with the same x and width, so the two can join into 64
    // x 32.
    upload(pack, v, 0, 16, 64, 16, 2);
    if (limit == 0) {
      EXPECT_EQ(pack.tracking.fragments.size(), 2u);
    } else {
      ASSERT_EQ(fragments(pack), std::vector<HdtexRect>({{0, 0, 64, 32}}));
      // The merged source is hashed over both uploads, as if they had arrived as one.
      EXPECT_EQ(pack.tracking.fragments[0].source->hash, v.hash(0, 0, 64, 32));
      EXPECT_EQ(pack.tracking.pending.size(), 1u);
    }
  }
}

TEST(PackTracking, RefusedSnapshots) {
  HdTexturePack pack;
  Vram v;
  // 1000 + 64 runs past column 1024, so no snapshot is kept.
  EXPECT_FALSE(upload(pack, v, 1000, 0, 64, 4, 1));  // wraps: only the write note
  EXPECT_TRUE(pack.tracking.fragments.empty());
  // One halfword short of a full 1024 x 512 VRAM is refused, even though the 4 x 4 rectangle
  // itself would fit.
  EXPECT_FALSE(hdpack_note_upload(&pack, 0, 0, 4, 4, v.px.data(), v.px.size() - 1));
  pack.snapshot_budget = 0;
  // The snapshot needs 4 * 4 * 2 = 32 bytes and the budget is 0. Unlike the checks above, this
  // refusal is tested for its error text.
  EXPECT_FALSE(upload(pack, v, 0, 0, 4, 4, 1));
  EXPECT_EQ(pack.last_error, "upload snapshot exceeds bounded authoring budget");
}

TEST(PackTracking, FullQueueRetiresTheOldestUpload) {
  HdTexturePack pack;
  Vram v;
  // 8192 single-halfword uploads fill rows 0 to 7 without overlapping, which is exactly the
  // queue's capacity.
  for (int i = 0; i < 8192; ++i) ASSERT_TRUE(upload(pack, v, i % 1024, i / 1024, 1, 1, i));
  // Row 100 is unused, so this upload overwrites nothing and can only find room by pushing out
  // another.
  ASSERT_TRUE(upload(pack, v, 0, 100, 1, 1, 9));
  EXPECT_EQ(pack.tracking.pending.size(), 8192u);
  EXPECT_EQ(pack.tracking.fragments.size(), 8192u);
  EXPECT_EQ(pack.tracking.fragments.front().x, 1);  // (0, 0) was the oldest
}

TEST(PackTracking, CopyIntoATexturePatchesItWhenAsked) {
  for (bool convert : {false, true}) {
    HdTexturePack pack;
    Vram v;
    pack.options.ConvertCopiesToWrites = convert;
    upload(pack, v, 0, 0, 16, 16, 1);
    // The copy's source is never reported as an upload; only the texture at (0, 0) is tracked.
    v.fill(100, 100, 4, 4, 77);
    // Called before the halfwords move, with the source position first and the destination (4, 4)
    // after it.
    ASSERT_EQ(hdpack_note_copy(&pack, 100, 100, 4, 4, 4, 4, v.px.data(), v.px.size()), 1);
    // The test does the copy itself between the two calls, so hdpack_note_copy_end sees the VRAM
    // as it is afterwards.
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) *v.at(4 + c, 4 + r) = *v.at(100 + c, 100 + r);
    const uint64_t gen = pack.generation;
    EXPECT_EQ(hdpack_note_copy_end(&pack, v.px.data(), v.px.size()), 1);
    EXPECT_EQ(pack.generation, gen + 1);
    if (!convert) {
      // Without conversion the copy counts as an overwrite, and the texture it lands in is
      // dropped.
      EXPECT_TRUE(pack.tracking.fragments.empty());
      continue;
    }
    ASSERT_EQ(fragments(pack), std::vector<HdtexRect>({{0, 0, 16, 16}}));
    // With conversion the fragment keeps its full rectangle and its hash follows the patched
    // contents.
    EXPECT_EQ(pack.tracking.fragments[0].source->hash, v.hash(0, 0, 16, 16));
  }
}

TEST(PackTracking, SampleRect) {
  HdtexDrawUse r;
  Vram v;
  r.vram = v.px.data();
  r.vram_pixels = v.px.size();
  r.page_x = 640;
  r.u_min = 8;
  r.u_max = 23;
  HdtexRect rect;
  ASSERT_TRUE(hdpack_sample_rect(r, &rect));
  // In 4-bit mode a halfword holds four texels: u 8 falls in column 640 + 2 = 642 and u 23 in 640
  // + 5 = 645, hence a width of 4. The untouched v range gives one row.
  EXPECT_EQ(rect, (HdtexRect{642, 0, 4, 1}));
  r.page_x = 960;
  r.mode = 1;
  // An 8-bit page is 128 halfwords wide, and 960 + 128 = 1088 passes the edge at 1024. It is
  // refused although the sampled columns would end at 971.
  EXPECT_FALSE(hdpack_sample_rect(r, &rect));
  // Back at column 0 the page fits sideways, so the refusal below is due to page_y 128.
  r.page_x = 0;
  r.page_y = 128;
  EXPECT_FALSE(hdpack_sample_rect(r, &rect));
}

TEST(PackTracking, AdoptionClonesTheLiveUploads) {
  HdTexturePack old_pack, new_pack;
  Vram v;
  old_pack.options.MaxVRAMWriteSplits = 1;
  upload(old_pack, v, 0, 0, 16, 16, 1);
  // A hole inside the rectangle leaves pieces above, below, left and right, all sharing one
  // source.
  hdpack_note_write(&old_pack, 4, 4, 1, 1);  // four fragments of one Source
  ASSERT_TRUE(hdpack_adopt_tracking(&new_pack, &old_pack));
  ASSERT_EQ(new_pack.tracking.fragments.size(), 4u);
  EXPECT_EQ(new_pack.tracking.pending.size(), 1u);
  // Comparing pointers shows that the source was cloned once and is still shared, not copied per
  // fragment.
  EXPECT_EQ(new_pack.tracking.fragments[0].source, new_pack.tracking.fragments[3].source);
  EXPECT_EQ(new_pack.tracking.fragments[0].source->owner, &new_pack);
  // The whole snapshot counts once, 512 bytes, even though a halfword of it has been overwritten.
  EXPECT_EQ(new_pack.tracking.retained_bytes, 16u * 16 * 2);
  new_pack.snapshot_budget = 10;
  HdTexturePack small;
  small.snapshot_budget = 10;
  // 512 bytes do not fit into a budget of 10, and the refused pack is left with no fragments.
  EXPECT_FALSE(hdpack_adopt_tracking(&small, &old_pack));
  EXPECT_TRUE(small.tracking.fragments.empty());
}

// ---- candidate lookup ----

namespace {

// A 4-bit texture of 16 x 32 halfwords (64 x 32 texels) uploaded at
// (640, 0) and a 16-entry CLUT at (0, 480).
struct LookupFixture {
  HdTexturePack pack;
  Vram v;
  HdtexDrawUse req;
  LookupFixture() {
    // The CLUT is only written to VRAM. It is not reported as an upload, so it makes no fragment.
    v.fill(0, 480, 256, 1, 5);
    upload(pack, v, 640, 0, 16, 32, 3);
    req.page_x = 640;
    req.mode = 0;
    req.u_max = 63;
    req.v_max = 31;
    req.clut_y = 480;
    req.vram = v.px.data();
    req.vram_pixels = v.px.size();
  }
  // Builds the key a replacement's file name would carry for the live upload. The area is in
  // halfwords, while x, y, w and h are in texels.
  ReplacementKey key(uint16_t x, uint16_t y, uint16_t w, uint16_t h, uint8_t pmin = 0,
                     uint8_t pmax = 15) {
    ReplacementKey k;
    k.kind = kKeyTexUpload;
    k.mode = kKeyModeP4;
    k.texel_hash = v.hash(640, 0, 16, 32);
    const bool full = pmin == 0 && pmax == 15;
    // A partial palette range hashes as many entries as it spans, counted from the start of the
    // CLUT: 2..5 hashes entries 0 to 3.
    k.palette_hash = hdtex_hash_halfwords(v.at(0, 480), full ? 16 : pmax - pmin + 1);
    k.area_width = 16;
    k.area_height = 32;
    k.x = x;
    k.y = y;
    k.width = w;
    k.height = h;
    k.palette_min = pmin;
    k.palette_max = pmax;
    return k;
  }
  // A page key of the page's top-left w x h texels as VRAM holds them now.
  ReplacementKey page_key(uint16_t w, uint16_t h) {
    ReplacementKey k;
    k.kind = kKeyTexPage;
    k.mode = kKeyModeP4;
    k.area_width = 64;
    k.area_height = 256;
    k.width = w;
    k.height = h;
    k.palette_max = 15;
    // The width is in texels and the hash works on halfwords, so 16 texels become 4.
    k.texel_hash = v.hash(640, 0, w / 4, h);
    k.palette_hash = hdtex_hash_halfwords(v.at(0, 480), 16);
    return k;
  }
  int find(std::vector<HdtexCandidate>* out, bool blend = false) {
    HdtexCandidate buf[64];
    // Starts at an impossible count, so the call has to set it on each outcome; the refusal tests
    // rely on 0 coming back.
    size_t n = 99;
    int status = hdpack_find_candidates(&pack, &req, blend, buf, 64, &n);
    out->assign(buf, buf + n);
    return status;
  }
};

}  // namespace

TEST(PackLookup, UploadKeyOfTheLiveTexture) {
  LookupFixture f;
  hdtex_index_add(&f.pack, f.key(0, 0, 64, 32), "whole.png");
  hdtex_index_add(&f.pack, f.key(16, 8, 8, 4, 2, 5), "part.png");
  std::vector<HdtexCandidate> c;
  ASSERT_EQ(f.find(&c), 1);
  ASSERT_EQ(c.size(), 2u);
  EXPECT_STREQ(c[0].path, "whole.png");
  EXPECT_EQ(c[0].clip_w, 64);
  EXPECT_EQ(c[0].clip_h, 32);
  EXPECT_STREQ(c[1].path, "part.png");
  EXPECT_EQ(c[1].origin_u, 16);
  EXPECT_EQ(c[1].clip_v, 8);
  // Finding a candidate marks the upload as used.
  EXPECT_TRUE(f.pack.tracking.fragments[0].source->used);
  HdtexCandidate one;
  // The single-answer call returns the first entry of the candidate list.
  EXPECT_EQ(hdpack_find_replacement(&f.pack, &f.req, false, &one), 1);
  EXPECT_STREQ(one.path, "whole.png");

  // Another CLUT at the same place no longer matches, once VRAM says so.
  *f.v.at(10, 480) ^= 1;
  hdpack_note_write(&f.pack, 10, 480, 1, 1);
  ASSERT_EQ(f.find(&c), 1);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_STREQ(c[0].path, "part.png");  // its 4 entries are counted from the first
}

TEST(PackLookup, Refusals) {
  {
    LookupFixture f;  // area size differs from the live upload
    ReplacementKey k = f.key(0, 0, 64, 32);
    // The texel hash still matches, so the height alone, 64 against 32, rules the entry out.
    k.area_height = 64;
    hdtex_index_add(&f.pack, k, "x.png");
    std::vector<HdtexCandidate> c;
    EXPECT_EQ(f.find(&c), 0);
  }
  {
    LookupFixture f;  // 65 applicable replacements
    // Distinct 4 x 1 rectangles, three to a row: i = 64 gives x = 4, y = 21. All lie inside the
    // texture and apply, one more than the 64 slots the caller offers, and the answer is an error
    // with an empty list, not the first 64.
    for (uint16_t i = 0; i < 65; ++i) hdtex_index_add(&f.pack, f.key((i % 3) * 4, i / 3, 4, 1), "x");
    std::vector<HdtexCandidate> c;
    EXPECT_EQ(f.find(&c), -1);
    EXPECT_TRUE(c.empty());
  }
  {
    LookupFixture f;  // an ambiguous entry
    // Adding the same key twice makes the entry ambiguous; the lookup reports that as status 2 and
    // offers neither file.
    hdtex_index_add(&f.pack, f.key(0, 0, 64, 32), "a");
    hdtex_index_add(&f.pack, f.key(0, 0, 64, 32), "b");
    std::vector<HdtexCandidate> c;
    EXPECT_EQ(f.find(&c), 2);
    EXPECT_TRUE(c.empty());
  }
}

TEST(PackLookup, SemiTransparencyTwinsAndPageKeysFirst) {
  LookupFixture f;
  ReplacementKey opaque = f.key(0, 0, 64, 32);
  ReplacementKey st = opaque;
  // Differs from the opaque key in this flag alone, so both match the same texels and the blend
  // argument has to choose.
  st.st = 1;
  hdtex_index_add(&f.pack, opaque, "opaque");
  hdtex_index_add(&f.pack, st, "st");
  hdtex_index_add(&f.pack, f.page_key(16, 16), "page");
  for (bool blend : {false, true}) {
    // Drops cached answers so that the second pass does a full lookup.
    f.pack.tracking.lookups.clear();
    std::vector<HdtexCandidate> c;
    ASSERT_EQ(f.find(&c, blend), 1);
    ASSERT_EQ(c.size(), 2u);
    // The page was added last but comes first, so the order is by kind of key and not by
    // insertion.
    EXPECT_STREQ(c[0].path, "page");
    EXPECT_STREQ(c[1].path, blend ? "st" : "opaque");
  }
}

TEST(PackLookup, MemoAndAnswerCache) {
  // Capacity 0 turns the hash memo off; the lookup results must be the same either way.
  for (uint32_t memo : {256u, 0u}) {
    LookupFixture f;
    f.pack.hash_memo_capacity = memo;
    hdtex_index_add(&f.pack, f.page_key(64, 32), "page");
    std::vector<HdtexCandidate> c;
    ASSERT_EQ(f.find(&c), 1);
    EXPECT_EQ(f.pack.tracking.memo.size(), memo ? 1u : 0u);
    EXPECT_EQ(f.pack.tracking.lookups.size(), 1u);
    ASSERT_EQ(f.find(&c), 1);  // answered from the cache
    EXPECT_EQ(f.pack.tracking.lookups.size(), 1u);
    // A draw into the page changes its hash: cache and memo drop it.
    *f.v.at(650, 10) ^= 0xFFFF;
    hdpack_note_write(&f.pack, 650, 10, 1, 1);
    // The write note clears the memo at once, so the lookup below hashes the changed texels and no
    // longer matches the key.
    EXPECT_TRUE(f.pack.tracking.memo.empty());
    EXPECT_EQ(f.find(&c), 0);
  }
}
