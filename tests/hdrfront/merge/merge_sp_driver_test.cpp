// Band drivers and workers of the 0x801/0x802 merge, end to end on a real
// bracket: round trips, 8-bit against the 16-bit pass, threads against jobs
// in turn, split planes against unsplit, cancellation, gain rows, absent
// frames, guard-off rows and missing buffers.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <vector>

#include "hdrpipe/hdr_thread.h"
#include "merge_rig.h"
#include "common/worker_pool.h"
#include "platform/mmem.h"

using mergetest::Rig;

namespace {

int Sat12(int v) { return v < 0 ? 0 : (v > 4095 ? 4095 : v); }

// One-hot weight set: frame index 0 A, 1 reference, 2 B.
void OneHot(Rig& r, int which) {
  r.FillGrid(r.wRefG, which == 1 ? 256 : 0);
  r.FillGrid(r.wAG, which == 0 ? 256 : 0);
  r.FillGrid(r.wBG, which == 2 ? 256 : 0);
}

// Column-constant grids with zero stretches, so both frames switch on and off
// along a row and every row of a column expands alike.
void BusyGrids(Rig& r, uint32_t seed) {
  cv::RNG rng(seed);
  std::vector<i16> a(r.gcols), b(r.gcols), ref(r.gcols), hl(r.gcols), off(r.gcols);
  for (int c = 0; c < r.gcols; ++c) {
    a[c] = (c % 5 == 1 || c % 5 == 2) ? 0 : (i16)rng.uniform(0, 257);
    b[c] = (c % 7 < 3) ? 0 : (i16)rng.uniform(0, 257);
    ref[c] = (i16)rng.uniform(0, 257);
    hl[c] = (i16)rng.uniform(0, 257);
    off[c] = (i16)rng.uniform(-60, 61);
  }
  r.ColumnGrid(r.wAG, a);
  r.ColumnGrid(r.wBG, b);
  r.ColumnGrid(r.wRefG, ref);
  r.ColumnGrid(r.hlG, hl);
  r.ColumnGrid(r.hlOffG, off);
  for (auto& v : off) v = (i16)(-v / 2);
  r.ColumnGrid(r.shadowG, off);
}

struct Planes16 {
  std::vector<u16> yE, yO, cE, cO, ring[2][2], first[2];
};

// Points the context at full-height planes (split false) or at the parity
// planes, rings and first-block buffers (split true).
void Attach16(Rig& r, Planes16& p, bool split) {
  const size_t W = r.W, H = r.rect.height;
  HdrFrontContext* c = r.ctx;
  if (!split) {
    p.yE.assign(W * H, 0);
    p.cE.assign(W * (H / 2), 0);
    c->resultLumaEven = p.yE.data();
    c->resultChromaEven = p.cE.data();
    c->resultLumaOdd = nullptr;
    c->resultChromaOdd = nullptr;
    return;
  }
  p.yE.assign(W * (H / 2), 0);
  p.yO.assign(W * (H / 2), 0);
  p.cE.assign(W * ((H + 3) / 4), 0);
  p.cO.assign(W * ((H + 3) / 4), 0);
  c->resultLumaEven = p.yE.data();
  c->resultLumaOdd = p.yO.data();
  c->resultChromaEven = p.cE.data();
  c->resultChromaOdd = p.cO.data();
  for (int s = 0; s < 2; ++s) {
    p.ring[s][0].assign(W * 128, 0);
    p.ring[s][1].assign(W * 65, 0);
    c->ringLuma[s] = p.ring[s][0].data();
    c->ringChroma[s] = p.ring[s][1].data();
  }
  p.first[0].assign(W * 128, 0);
  p.first[1].assign(W * 64, 0);
  c->firstBlockLuma = p.first[0].data();
  c->firstBlockChroma = p.first[1].data();
}

i32 Run16(Rig& r, HdrProgressFn cb = nullptr, void* user = nullptr) {
  u8* l[3];
  u8* ch[3];
  r.Planes(l, ch);
  return HdrMerge_Run16Bit801(r.ctx, l, 3, r.W, r.H, r.W, ch, r.W, &r.rect, cb, user);
}

// Luma row y, chroma row y >> 1 of the parity planes as full-height rows.
u16 SplitY(const Rig& r, const Planes16& p, int y, int x) {
  return ((y & 1) ? p.yO : p.yE)[(size_t)(y >> 1) * r.W + x];
}
u16 SplitC(const Rig& r, const Planes16& p, int c, int x) {
  return ((c & 1) ? p.cO : p.cE)[(size_t)(c >> 1) * r.W + x];
}

TEST(Merge801, OneHotWeightsGiveTheFrameBack) {
  // Reference alone: every pixel; A or B alone: all but the first group of
  // the row, where the frame fades in from weight 0.
  for (int which : {1, 0, 2}) {
    Rig r(136, 72);
    OneHot(r, which);
    ASSERT_EQ(r.MergeAll(), 0);
    const auto& f = r.frames[which];
    const int x0 = which == 1 ? 0 : 4;
    int bad = 0;
    for (int y = 0; y < r.rect.height; ++y)
      for (int x = x0; x < r.rect.width; ++x) {
        bad += r.outY[(size_t)y * r.W + x] != f.y[(size_t)y * r.W + x];
        bad += r.outC[(size_t)(y >> 1) * r.W + x] != f.c[(size_t)(y >> 1) * r.W + x];
      }
    EXPECT_EQ(bad, 0) << "frame " << which;
  }
}

TEST(Merge801, WholePixelShiftIsExactAndSubPixelWithinOneOfRemap) {
  struct Case { double dx, dy; bool whole; } cases[] = {{3, -2, true}, {-5, 4, true}, {0.375, 0.625, false},
                                                        {-1.25, 2.5, false}};
  for (const auto& k : cases) {
    Rig r(136, 80);
    OneHot(r, 0);
    const int px = (int)lrint(k.dx * 256), py = (int)lrint(k.dy * 256);
    r.posX[0].assign(r.posX[0].size(), px);
    r.posY[0].assign(r.posY[0].size(), py);
    ASSERT_EQ(r.MergeAll(), 0);
    const auto& A = r.frames[0];
    cv::Mat src(r.H, r.W, CV_8UC1, (void*)A.y.data());
    cv::Mat mx(r.H, r.W, CV_32FC1), my(r.H, r.W, CV_32FC1);
    for (int y = 0; y < r.H; ++y)
      for (int x = 0; x < r.W; ++x) {
        mx.at<float>(y, x) = (float)(x - k.dx);
        my.at<float>(y, x) = (float)(y - k.dy);
      }
    cv::Mat ref;
    cv::remap(src, ref, mx, my, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    int worst = 0, bad = 0;
    for (int y = 8; y < r.rect.height - 8; ++y)
      for (int x = 8; x < r.rect.width - 12; ++x) {
        const int got = r.outY[(size_t)y * r.W + x];
        if (k.whole) {
          bad += got != A.y[(size_t)(y - (int)k.dy) * r.W + x - (int)k.dx];
        } else {
          const int d = abs(got - ref.at<u8>(y, x));
          worst = d > worst ? d : worst;
        }
      }
    EXPECT_EQ(bad, 0) << k.dx << "," << k.dy;
    EXPECT_LE(worst, 1) << k.dx << "," << k.dy;
  }
}

TEST(Merge801, EightBitEqualsTheOutputTableOverTheSixteenBitPass) {
  for (uint32_t seed : {1u, 2u}) {
    Rig r(264, 96);
    BusyGrids(r, seed);
    r.ctx->guardEnabled = 1;
    r.ctx->aiShift[0][0] = 2;
    r.ctx->aiShift[0][1] = 2;
    r.FillGrid(r.cOff0G, 12);
    r.FillGrid(r.cOff1G, -20);
    r.Shift(0, 2, 2);
    r.posX[1].assign(r.posX[1].size(), -100);  // sub-pixel
    r.posY[1].assign(r.posY[1].size(), 60);
    ASSERT_EQ(r.MergeAll(), 0);
    Planes16 p;
    Attach16(r, p, false);
    ASSERT_EQ(Run16(r), 0);
    int bad = 0;
    for (int y = 0; y < r.rect.height; ++y)
      for (int x = 0; x < r.rect.width; ++x) {
        const int L = (i16)p.yE[(size_t)y * r.W + x];
        bad += r.outY[(size_t)y * r.W + x] != r.lumaOut[Sat12(L)];
        if (y & 1) {
          const int C = p.cE[(size_t)(y >> 1) * r.W + x];
          bad += r.outC[(size_t)(y >> 1) * r.W + x] != r.chromaOut[Sat12(C >> 2)];
        }
      }
    EXPECT_EQ(bad, 0) << "seed " << seed;
  }
}

struct JobArg {
  Rig* rig;
  u32 index;
  i32 first, end, status;
};
void* JobThread(void* p) {
  JobArg* a = static_cast<JobArg*>(p);
  a->status = a->rig->MergeJob(a->index, a->first, a->end);
  return nullptr;
}

TEST(Merge801, EightThreadsEqualJobsInTurnAndTheWholeRectangle) {
  Rig r(264, 200);
  BusyGrids(r, 7);
  r.ctx->guardEnabled = 1;
  r.FillGrid(r.cOff0G, 30);
  r.Shift(0, -3, 1);
  r.posX[1].assign(r.posX[1].size(), 77);
  r.slopeX[1].assign(r.slopeX[1].size(), 1);
  ASSERT_EQ(r.MergeAll(), 0);
  const std::vector<u8> y1 = r.outY, c1 = r.outC;
  r.outY.assign(r.outY.size(), 0);
  r.outC.assign(r.outC.size(), 0);
  JobArg a[8];
  u64 t[8];
  for (u32 i = 0; i < 8; ++i) {
    u32 j[4];
    HdrFront_SplitRows(r.ctx, j, (i32)i, 8);
    a[i] = JobArg{&r, i, (i32)j[1], (i32)j[2], -1};
    t[i] = SyncThread_Create(JobThread, &a[i]);
    ASSERT_NE(t[i], 0u);
  }
  for (u32 i = 0; i < 8; ++i) {
    SyncThread_Wait(t[i], -1);
    SyncThread_Close(t[i]);
    EXPECT_EQ(a[i].status, 0);
  }
  EXPECT_TRUE(r.outY == y1);
  EXPECT_TRUE(r.outC == c1);
  // The whole-rectangle merge expands on even rows, the jobs every fourth:
  // with rows that expand alike the results agree.
  r.outY.assign(r.outY.size(), 0);
  r.outC.assign(r.outC.size(), 0);
  r.ctx->guardEnabled = 0;
  ASSERT_EQ(r.MergeAll(), 0);
  const std::vector<u8> y2 = r.outY, c2 = r.outC;
  u8* l[3];
  u8* ch[3];
  r.Planes(l, ch);
  ASSERT_EQ(HdrGain_MergeWhole801(0, r.ctx, l, 3, r.W, r.H, r.W, ch, r.W, &r.rect, nullptr, nullptr, nullptr, nullptr,
                                  21, 0),
            0);
  EXPECT_TRUE(r.outY == y2);
  EXPECT_TRUE(r.outC == c2);
}

TEST(Merge801, SplitPlanesAndBandSaveEqualUnsplitPlanes) {
  // 382 / 384: the split scheme's lower limit; 254 / 256: splitRow 0 / 128.
  for (int h : {254, 256, 382, 384, 512, 640}) {
    Rig r(136, h);
    BusyGrids(r, (uint32_t)h);
    r.Shift(0, 1, -2);
    r.posY[1].assign(r.posY[1].size(), 90);
    Planes16 u, s;
    Attach16(r, u, false);
    ASSERT_EQ(Run16(r), 0);
    Attach16(r, s, true);
    ASSERT_EQ(Run16(r), 0);
    int bad = 0;
    for (int y = 0; y < r.rect.height; ++y)
      for (int x = 0; x < r.rect.width; ++x) {
        bad += SplitY(r, s, y, x) != u.yE[(size_t)y * r.W + x];
        if ((y & 1) == 0) bad += SplitC(r, s, y >> 1, x) != u.cE[(size_t)(y >> 1) * r.W + x];
      }
    EXPECT_EQ(bad, 0) << "height " << h;
    // The whole-rectangle pass through its one ring gives the same planes.
    Planes16 w;
    Attach16(r, w, true);
    u8* l[3];
    u8* ch[3];
    r.Planes(l, ch);
    ASSERT_EQ(HdrGain_ApplyWhole801(nullptr, r.ctx, l, 3, r.W, r.H, r.W, ch, r.W, &r.rect, nullptr, nullptr, nullptr,
                                    nullptr),
              0);
    EXPECT_TRUE(w.yE == s.yE && w.yO == s.yO && w.cE == s.cE && w.cO == s.cO) << "height " << h;
    // Job 0's thread failing to start: job 0 runs on the caller.
    Planes16 f;
    Attach16(r, f, true);
    PoolThreadTest_FailCreate(1, 0);
    ASSERT_EQ(Run16(r), 0);
    PoolThreadTest_FailCreate(0, 0);
    EXPECT_TRUE(f.yE == s.yE && f.yO == s.yO && f.cE == s.cE && f.cO == s.cO) << "height " << h;
  }
}

TEST(Merge801, SplitRowOnEachSideOfItsLimits) {
  // splitRow 127 / 128 (job 0 below one ring, odd split), and 256 on 384 rows
  // (job 1 below two rings): the parity planes still equal the unsplit ones.
  struct Case { int h, split; } cases[] = {{384, 126}, {384, 127}, {384, 128}, {384, 256},
                                           {512, 254}, {512, 256}, {512, 258}};
  for (const auto& k : cases) {
    Rig r(72, k.h);
    BusyGrids(r, (uint32_t)k.split);
    r.ctx->iBandRowLimit = k.split;
    Planes16 u, s;
    Attach16(r, u, false);
    ASSERT_EQ(Run16(r), 0);
    Attach16(r, s, true);
    ASSERT_EQ(Run16(r), 0);
    int bad = 0;
    for (int y = 0; y < r.rect.height; ++y)
      for (int x = 0; x < r.rect.width; ++x) {
        bad += SplitY(r, s, y, x) != u.yE[(size_t)y * r.W + x];
        if ((y & 1) == 0) bad += SplitC(r, s, y >> 1, x) != u.cE[(size_t)(y >> 1) * r.W + x];
      }
    EXPECT_EQ(bad, 0) << k.h << " split " << k.split;
  }
}

TEST(Merge801, WholeRectanglePassBelowOneRingKeepsEveryRow) {
  // 126 / 128 / 130 rows through the one ring of the whole-rectangle pass:
  // the rows still held at the end are copied from the top on.
  for (int h : {126, 128, 130}) {
    Rig r(72, h);
    BusyGrids(r, 21);
    Planes16 u, s;
    Attach16(r, u, false);
    u8* l[3];
    u8* ch[3];
    r.Planes(l, ch);
    ASSERT_EQ(HdrGain_ApplyWhole801(nullptr, r.ctx, l, 3, r.W, r.H, r.W, ch, r.W, &r.rect, nullptr, nullptr, nullptr,
                                    nullptr),
              0);
    Attach16(r, s, true);
    ASSERT_EQ(HdrGain_ApplyWhole801(nullptr, r.ctx, l, 3, r.W, r.H, r.W, ch, r.W, &r.rect, nullptr, nullptr, nullptr,
                                    nullptr),
              0);
    int bad = 0;
    for (int y = 0; y < r.rect.height; ++y)
      for (int x = 0; x < r.rect.width; ++x) {
        bad += SplitY(r, s, y, x) != u.yE[(size_t)y * r.W + x];
        if ((y & 1) == 0) bad += SplitC(r, s, y >> 1, x) != u.cE[(size_t)(y >> 1) * r.W + x];
      }
    EXPECT_EQ(bad, 0) << "height " << h;
  }
}

struct Calls {
  std::vector<u32> seen;
  int stopAt = -1;
};
i32 Record(u32 progress, i32 zero, void* user) {
  Calls* c = static_cast<Calls*>(user);
  EXPECT_EQ(zero, 0);
  c->seen.push_back(progress);
  return (int)c->seen.size() - 1 == c->stopAt ? 6 : 0;
}

TEST(Merge801, ProgressAndCancelStopEveryDriver) {
  Rig r(136, 128);
  r.ctx->uProgress = 10;
  Calls c;
  // Job 0 over rows 0..63 reports at rows 0 and 32: 10 + 75 * 32 / 64.
  ASSERT_EQ(r.MergeJob(0, 0, 64, Record, &c), 0);
  EXPECT_EQ(c.seen, (std::vector<u32>{10, 47}));
  // Only job 0 reports.
  c.seen.clear();
  ASSERT_EQ(r.MergeJob(1, 64, 128, Record, &c), 0);
  EXPECT_TRUE(c.seen.empty());
  // A 6 on the first report ends job 0 before any row is written.
  r.outY.assign(r.outY.size(), 0xAB);
  c = Calls{};
  c.stopAt = 0;
  EXPECT_EQ(r.MergeJob(0, 0, 64, Record, &c), 6);
  EXPECT_EQ(r.outY[0], 0xAB);
  // The 16-bit pass, the band save and the whole-rectangle forms.
  Planes16 p;
  Attach16(r, p, false);
  c = Calls{};
  c.stopAt = 0;
  EXPECT_EQ(Run16(r, Record, &c), 6);
  u8* l[3];
  u8* ch[3];
  r.Planes(l, ch);
  c = Calls{};
  c.stopAt = 0;
  const vlfront::HdrRowJob j{1, 0, 0, 0};
  EXPECT_EQ(HdrGain_SaveBandRows801(&j, r.ctx, l, 3, r.W, r.H, r.W, ch, r.W, &r.rect, nullptr, nullptr, Record, &c),
            6);
  EXPECT_EQ(r.ctx->uProgress, 15u);
  EXPECT_EQ(c.seen, (std::vector<u32>{15}));
  c = Calls{};
  c.stopAt = 1;
  EXPECT_EQ(HdrGain_ApplyWhole801(nullptr, r.ctx, l, 3, r.W, r.H, r.W, ch, r.W, &r.rect, nullptr, nullptr, Record, &c),
            6);
  EXPECT_EQ(c.seen.size(), 2u);
  c = Calls{};
  c.stopAt = 2;
  EXPECT_EQ(HdrGain_MergeWhole801(0, r.ctx, l, 3, r.W, r.H, r.W, ch, r.W, &r.rect, nullptr, nullptr, Record, &c, 21, 0),
            6);
  EXPECT_EQ(c.seen, (std::vector<u32>{15, 15 + 25 * 32 / 128, 15 + 25 * 64 / 128}));
}

TEST(Merge801, WholeRectangleMergeReleasesItsGainRowAndAnswersFourWithoutIt) {
  Rig r(136, 64);
  u8* l[3];
  u8* ch[3];
  r.Planes(l, ch);
  r.outY.assign(r.outY.size(), 0xCD);
  MMemTest_FailAllocation(1, 0);
  EXPECT_EQ(HdrGain_MergeWhole801(0, r.ctx, l, 3, r.W, r.H, r.W, ch, r.W, &r.rect, nullptr, nullptr, nullptr, nullptr,
                                  21, 0),
            4);
  MMemTest_FailAllocation(0, 0);
  EXPECT_EQ(r.outY[0], 0xCD);
}

TEST(Merge801, GainRowFollowsTheGainGridThroughItsTable) {
  // Reference alone, so out = lumaOut[sat12(g * 16 v >> 12)] with the gain
  // of the pixel's group column (pixels 0, 2: x; 1, 3: x + 1).
  Rig r(136, 160);
  OneHot(r, 1);
  const int gw = r.W / 4 + 2, gh = r.H / 8 + 2;
  std::vector<i16> grid((size_t)gw * gh);
  cv::RNG rng(5);
  for (auto& v : grid) v = (i16)rng.uniform(0, 64);
  std::vector<u16> lut(64);
  for (int i = 0; i < 64; ++i) lut[i] = (u16)(1024 + 96 * i);  // 0.25 .. 1.7
  r.ctx->gainGrid = grid.data();
  r.ctx->gainGridLut = lut.data();
  r.ctx->gainGridStride = gw;
  r.ctx->gainGridRows = gh;
  ASSERT_EQ(r.MergeAll(), 0);
  // The continuous walk from row 0 is the reference for every job.
  std::vector<u16> buf(3 * (size_t)r.W + 8);
  int bad = 0;
  for (int y = 0; y < r.rect.height; ++y) {
    const int gr = (y & 7) == 0 ? y >> 3 : (y < r.H - 16 ? (y >> 3) + 1 : gh - 1);
    HdrGain_UpsampleRow4x(0, y, r.rect.width, buf.data(), (const u16*)grid.data() + (size_t)gr * gw, lut.data());
    for (int x = 0; x < r.rect.width; ++x) {
      const int g = buf[(x & ~3) + (x & 1)];
      const int v = r.frames[1].y[(size_t)y * r.W + x];
      bad += r.outY[(size_t)y * r.W + x] != r.lumaOut[Sat12((g * 16 * v) >> 12)];
    }
  }
  EXPECT_EQ(bad, 0);
  // Without a grid the gain is one.
  r.ctx->gainGrid = nullptr;
  ASSERT_EQ(r.MergeAll(), 0);
  EXPECT_TRUE(std::equal(r.outY.begin(), r.outY.begin() + r.W, r.frames[1].y.begin()));
}

TEST(Merge801, AbsentFrameIsNeverRead) {
  // Two frames: B (index 2) absent, its planes null and its weight grid
  // non-zero; the result is that of a B weight of zero.
  Rig r(136, 64);
  BusyGrids(r, 3);
  r.FillGrid(r.wBG, 0);
  ASSERT_EQ(r.MergeAll(), 0);
  const std::vector<u8> want = r.outY;
  r.FillGrid(r.wBG, 200);
  r.ctx->iFrameCount = 2;
  r.outY.assign(r.outY.size(), 0);
  u8* l[3];
  u8* ch[3];
  r.Planes(l, ch);
  l[2] = nullptr;
  ch[2] = nullptr;
  for (u32 i = 0; i < 8; ++i) {
    u32 j[4];
    HdrFront_SplitRows(r.ctx, j, (i32)i, 8);
    const vlfront::HdrRowJob job{i, (i32)j[1], (i32)j[2], (i32)j[3]};
    ASSERT_EQ(HdrGain_Merge801(&job, r.ctx, l, r.W, r.H, r.W, ch, r.W, &r.rect, nullptr, nullptr, nullptr, nullptr, 21, 0),
              0);
  }
  EXPECT_TRUE(r.outY == want);
}

TEST(Merge801, GuardOffStillExpandsHighlightAndCorrectionRows) {
  // Bright reference, highlight weight 256, highlight offset -80: the
  // recovery changes the result, and rows left in the slot by an earlier
  // pass do not.
  Rig r(136, 64);
  OneHot(r, 1);
  r.FillGrid(r.hlG, 256);
  for (auto& v : r.frames[1].y) v = (u8)(200 + (v & 31));
  ASSERT_EQ(r.MergeAll(), 0);
  const std::vector<u8> plain = r.outY;
  r.FillGrid(r.hlOffG, -80);
  std::vector<std::vector<u8>> got;
  Planes16 p;
  std::vector<std::vector<u16>> got16;
  for (i16 stale : {0, 90}) {
    for (int s = 0; s < 8; ++s) {
      r.slotI16[s][0].assign(r.slotI16[s][0].size(), stale);
      r.slotI16[s][5].assign(r.slotI16[s][5].size(), stale);
    }
    ASSERT_EQ(r.MergeAll(), 0);
    got.push_back(r.outY);
    Attach16(r, p, false);
    for (int s = 0; s < 8; ++s) r.slotI16[s][0].assign(r.slotI16[s][0].size(), stale);
    ASSERT_EQ(Run16(r), 0);
    got16.push_back(p.yE);
  }
  EXPECT_TRUE(got[0] != plain);
  EXPECT_TRUE(got[0] == got[1]);
  EXPECT_TRUE(got16[0] == got16[1]);
}

TEST(Merge801, FrameALumaIsRemappedBeforeTheBlend) {
  // Frame A alone with lumaMapA = 255 - v: the merge gives the mapped frame
  // (from the second group on).
  Rig r(136, 32);
  OneHot(r, 0);
  for (int v = 0; v < 256; ++v) r.lumaMapA[v] = (u16)(255 - v);
  ASSERT_EQ(r.MergeAll(), 0);
  int bad = 0;
  for (int y = 0; y < r.rect.height; ++y)
    for (int x = 4; x < r.rect.width; ++x)
      bad += r.outY[(size_t)y * r.W + x] != 255 - r.frames[0].y[(size_t)y * r.W + x];
  EXPECT_EQ(bad, 0);
}

TEST(Merge801, FineMapModeWithNeutralOffsetsGivesTheFrameBack) {
  // Fine-map mode: 8 x 8 weight maps one-hot, luma offsets 256 (neutral),
  // chroma offsets 0, identity maps. The reference alone and frame A alone
  // (per-pixel fine weights, no fade) come back; chroma is written on even
  // rows only, so an odd row's pair is the even row's.
  for (int which : {1, 0}) {
    Rig r(136, 64);
    HdrFrontContext* c = r.ctx;
    const int mw = r.W / 8 + 1, mh = r.H / 8 + 1, gw = mw + 2, gh = mh + 2;
    std::vector<i16> mapRef((size_t)mw * mh, which == 1 ? 256 : 0), mapA((size_t)mw * mh, which == 0 ? 256 : 0),
        mapB((size_t)mw * mh, 0);
    std::vector<i16> g256((size_t)gw * gh, 256), g0((size_t)gw * gh, 0);
    std::vector<i32> g0i((size_t)gw * gh, 0);
    c->fineMapMode = 1;
    c->fineToneLut = r.tone.data();
    c->fineMapW = mw;
    c->fineMapH = mh;
    c->fineMapPitch = mw;
    c->fineWeightMapRef = mapRef.data();
    c->fineWeightMapA = mapA.data();
    c->fineWeightMapB = mapB.data();
    c->fineGrid0 = c->fineGridA0 = c->fineGridB0 = g256.data();
    c->fineGrid1 = c->fineGrid2 = c->fineGridA1 = c->fineGridA2 = c->fineGridB1 = c->fineGridB2 = g0.data();
    c->fineSlopeGridA = g0.data();
    c->fineBaseGridA = g0i.data();
    ASSERT_EQ(r.MergeAll(), 0);
    const auto& f = r.frames[which];
    int bad = 0;
    for (int y = 0; y < r.rect.height; ++y)
      for (int x = 0; x < r.rect.width; ++x) {
        bad += r.outY[(size_t)y * r.W + x] != f.y[(size_t)y * r.W + x];
        bad += r.outC[(size_t)(y >> 1) * r.W + x] != f.c[(size_t)(y >> 1) * r.W + x];
      }
    EXPECT_EQ(bad, 0) << "frame " << which;
  }
}

TEST(Merge801, FineMapWeightsFollowTheMapDownTheRows) {
  // Frame A's 8 x 8 weight map changes from map row to map row (the
  // reference's is 256 minus it): luma = (R (256 - wA) + A wA) >> 8 with wA
  // the map enlarged at row y, expanded anew on every even row.
  Rig r(136, 64);
  HdrFrontContext* c = r.ctx;
  const int mw = r.W / 8 + 1, mh = r.H / 8 + 1, gw = mw + 2, gh = mh + 2;
  std::vector<i16> mapA((size_t)mw * mh), mapRef((size_t)mw * mh), mapB((size_t)mw * mh, 0);
  for (int y = 0; y < mh; ++y)
    for (int x = 0; x < mw; ++x) {
      mapA[(size_t)y * mw + x] = (i16)((y * 37 + x * 11) % 200 + 20);
      mapRef[(size_t)y * mw + x] = (i16)(256 - mapA[(size_t)y * mw + x]);
    }
  std::vector<i16> g256((size_t)gw * gh, 256), g0((size_t)gw * gh, 0);
  std::vector<i32> g0i((size_t)gw * gh, 0);
  c->fineMapMode = 1;
  c->fineToneLut = r.tone.data();
  c->fineMapW = mw;
  c->fineMapH = mh;
  c->fineMapPitch = mw;
  c->fineWeightMapRef = mapRef.data();
  c->fineWeightMapA = mapA.data();
  c->fineWeightMapB = mapB.data();
  c->fineGrid0 = c->fineGridA0 = c->fineGridB0 = g256.data();
  c->fineGrid1 = c->fineGrid2 = c->fineGridA1 = c->fineGridA2 = c->fineGridB1 = c->fineGridB2 = g0.data();
  c->fineSlopeGridA = g0.data();
  c->fineBaseGridA = g0i.data();
  ASSERT_EQ(r.MergeAll(), 0);
  std::vector<i16> wA(r.W + 3);
  int bad = 0;
  for (int y = 0; y < r.rect.height; ++y) {
    const int ye = y & ~1;  // weights of the even row of the pair
    HdrGain_UpsampleRow16(wA.data(), 0, r.rect.width, (ye + 4) >> 3, (ye + 4) & 7, mapA.data(), mw, mh, mw, 3);
    for (int x = 0; x < r.rect.width; ++x) {
      const int R = r.frames[1].y[(size_t)y * r.W + x], A = r.frames[0].y[(size_t)y * r.W + x];
      const int v = ((R * (256 - wA[x]) + A * wA[x]) >> 4);
      bad += r.outY[(size_t)y * r.W + x] != (v > 4095 ? 4095 : v) >> 4;
    }
  }
  EXPECT_EQ(bad, 0);
}

TEST(Merge801, Nv12AndNv21AgreeWithTheirChromaBytesSwapped) {
  // The two chroma bytes of a pair are treated alike: the same bracket with
  // U and V swapped (0x801 for 0x802) gives the same luma and swapped chroma.
  Rig r(136, 64);
  BusyGrids(r, 13);
  r.ctx->guardEnabled = 1;
  r.FillGrid(r.cOff0G, 25);
  r.FillGrid(r.cOff1G, 25);
  r.Shift(0, 1, 2);
  r.posX[1].assign(r.posX[1].size(), -70);
  ASSERT_EQ(r.MergeAll(), 0);
  const std::vector<u8> y21 = r.outY, c21 = r.outC;
  for (auto& f : r.frames)
    for (size_t i = 0; i + 1 < f.c.size(); i += 2) std::swap(f.c[i], f.c[i + 1]);
  ASSERT_EQ(r.MergeAll(), 0);
  EXPECT_TRUE(r.outY == y21);
  int bad = 0;
  for (int y = 0; y < r.rect.height / 2; ++y)
    for (int x = 0; x < r.rect.width; x += 2) {
      bad += r.outC[(size_t)y * r.W + x] != c21[(size_t)y * r.W + x + 1];
      bad += r.outC[(size_t)y * r.W + x + 1] != c21[(size_t)y * r.W + x];
    }
  EXPECT_EQ(bad, 0);
}

TEST(Merge801, StandardModeReadsNoFineRows) {
  // Fine grids and rows absent, fineMapH large: the standard merge never
  // touches them.
  Rig r(136, 64);
  BusyGrids(r, 9);
  r.Shift(0, 1, 1);
  ASSERT_EQ(r.MergeAll(), 0);
  const std::vector<u8> want = r.outY;
  r.ctx->fineMapH = 1000;
  for (int s = 0; s < 8; ++s) {
    r.ctx->fineRowA0[s] = nullptr;
    r.ctx->fineSlopeRowA[s] = nullptr;
    r.ctx->fineBaseRowA[s] = nullptr;
    r.ctx->fineRowA1[s] = r.ctx->fineRowA2[s] = r.ctx->fineRowB0[s] = nullptr;
    r.ctx->fineRowB1[s] = r.ctx->fineRowB2[s] = nullptr;
  }
  ASSERT_EQ(r.MergeAll(), 0);
  EXPECT_TRUE(r.outY == want);
}

TEST(Merge801, GuardReadsFrameAOnlyInsideIt) {
  // Shifts that move frame A's rows or columns past the frame: the guard
  // skips those rows and groups (exact-size planes: an over-read would
  // show under AddressSanitizer) and the rows it skips merge as with the
  // guard off.
  struct Case { int sx, sy; } cases[] = {{0, 70}, {0, -70}, {200, 0}, {-200, 0}, {5, 3}, {0, 40}};
  for (const auto& k : cases) {
    Rig r(136, 64);
    BusyGrids(r, 11);
    r.FillGrid(r.cOff0G, 40);
    r.FillGrid(r.cOff1G, 40);
    ASSERT_EQ(r.MergeAll(), 0);
    const std::vector<u8> off = r.outC;
    r.ctx->guardEnabled = 1;
    r.ctx->aiShift[0][0] = k.sx;
    r.ctx->aiShift[0][1] = k.sy;
    ASSERT_EQ(r.MergeAll(), 0);
    if (abs(k.sx) >= 136 || abs(k.sy) >= 64)
      EXPECT_TRUE(r.outC == off) << k.sx << "," << k.sy;
    else
      EXPECT_TRUE(r.outC != off) << k.sx << "," << k.sy;
  }
}

TEST(Merge801, MissingBufferAnswersFourAndWritesNothing) {
  const char* names[] = {"corrGridAux", "shadowOffsetGridA", "corrRows", "weightGridA", "warpRow", "toneLut",
                         "gainRow"};
  for (int i = 0; i < 7; ++i) {
    Rig r(136, 32);
    HdrFrontContext* c = r.ctx;
    switch (i) {
      case 0: c->corrGridAux = nullptr; break;
      case 1: c->shadowOffsetGridA = nullptr; break;
      case 2: c->corrRows[0] = nullptr; break;
      case 3: c->weightGridA = nullptr; break;
      case 4: c->warpRow[0] = nullptr; break;
      case 5: c->toneLut = nullptr; break;
      case 6: c->gainRow[0] = nullptr; break;
    }
    r.outY.assign(r.outY.size(), 0x5A);
    EXPECT_EQ(r.MergeJob(0, 0, 32), 4) << names[i];
    EXPECT_EQ(r.outY[0], 0x5A) << names[i];
  }
  Rig r(136, 32);
  EXPECT_EQ(r.MergeJob(0, 8, 8), 0);
}

}  // namespace
