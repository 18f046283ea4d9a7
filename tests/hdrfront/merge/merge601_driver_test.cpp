// Band drivers and workers of the three-plane 4:2:0 merge, end to end on a
// real bracket: round trips, warps against cv::remap, 8-bit against the
// 16-bit pass, threads against jobs in turn, split planes against unsplit,
// the same data as two-plane NV12, cancellation, gain rows, absent frames,
// guard-off rows, fine-map mode and missing buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "common/worker_pool.h"
#include "hdrgain/hdr_gain_grid.h"
#include "hdrpipe/hdr_thread.h"
#include "merge601_rig.h"

using m601::Planes16;
using m601::Rig601;
using m601::Sat12;

namespace {

TEST(Merge601, OneHotWeightsGiveTheFrameBack) {
  // Reference alone: every pixel; A or B alone: from the row's second group
  // on (the first fades in from weight 0).
  for (int which : {1, 0, 2}) {
    Rig601 r(136, 72);
    m601::OneHot(r, which);
    ASSERT_EQ(r.All601(), 0);
    const int x0 = which == 1 ? 0 : 4;
    int bad = 0;
    for (int y = 0; y < r.rect.height; ++y)
      for (int x = x0; x < r.rect.width; ++x) bad += r.outY[(size_t)y * r.W + x] != r.frames[which].y[(size_t)y * r.W + x];
    for (int c = 0; c < r.rect.height / 2; ++c)
      for (int x = x0 / 2; x < r.rect.width / 2; ++x) {
        bad += r.outU[(size_t)c * r.CW + x] != r.u[which][(size_t)c * r.CW + x];
        bad += r.outV[(size_t)c * r.CW + x] != r.v[which][(size_t)c * r.CW + x];
      }
    EXPECT_EQ(bad, 0) << "frame " << which;
    // The 16-bit pass keeps 16 v and 64 U.
    Planes16 p;
    m601::Attach16(r, p, false);
    ASSERT_EQ(m601::Run16(r), 0);
    bad = 0;
    for (int y = 0; y < r.rect.height; ++y)
      for (int x = x0; x < r.rect.width; ++x)
        bad += p.yE[(size_t)y * r.W + x] != 16 * r.frames[which].y[(size_t)y * r.W + x];
    for (int c = 0; c < r.rect.height / 2; ++c)
      for (int x = x0 / 2; x < r.rect.width / 2; ++x) {
        bad += p.uE[(size_t)c * r.CW + x] != 64 * r.u[which][(size_t)c * r.CW + x];
        bad += p.vE[(size_t)c * r.CW + x] != 64 * r.v[which][(size_t)c * r.CW + x];
      }
    EXPECT_EQ(bad, 0) << "16-bit, frame " << which;
  }
}

TEST(Merge601, WholePixelShiftIsExactAndSubPixelWithinOneOfRemap) {
  struct Case { double dx, dy; bool whole; } cases[] = {{3, -2, true}, {-4, 5, true}, {0.375, 0.625, false},
                                                        {-1.25, 2.5, false}};
  for (const auto& k : cases) {
    Rig601 r(136, 80);
    m601::OneHot(r, 0);
    r.posX[0].assign(r.posX[0].size(), (int)lrint(k.dx * 256));
    r.posY[0].assign(r.posY[0].size(), (int)lrint(k.dy * 256));
    ASSERT_EQ(r.All601(), 0);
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
    int bad = 0, worst = 0;
    // Rows and columns whose source lies inside the frame (the border takes
    // the reference's level-matched luma instead of replicating).
    for (int y = 6; y < r.rect.height - 6; ++y)
      for (int x = 8; x < r.rect.width - 8; ++x) {
        const int got = r.outY[(size_t)y * r.W + x], want = ref.at<u8>(y, x);
        const int d = abs(got - want);
        worst = d > worst ? d : worst;
        if (k.whole ? d != 0 : d > 1) ++bad;
      }
    EXPECT_EQ(bad, 0) << k.dx << "," << k.dy << " worst " << worst;
    // Chroma of a group: the pair holding the source column of its first
    // pixel, on the source row's chroma row (the odd row's values stay).
    if (k.whole) {
      const int dx = (int)k.dx, dy = (int)k.dy;
      int cbad = 0;
      for (int c = 3; c < r.rect.height / 2 - 3; ++c)
        for (int j = 4; j < r.rect.width / 2 - 4; ++j) {
          const int x = (2 * j) & ~3, p = j - x / 2, y = 2 * c + 1;
          const int sc = ((x - dx) >> 1) + p, sr = (y - dy) >> 1;
          cbad += r.outU[(size_t)c * r.CW + j] != r.u[0][(size_t)sr * r.CW + sc];
          cbad += r.outV[(size_t)c * r.CW + j] != r.v[0][(size_t)sr * r.CW + sc];
        }
      EXPECT_EQ(cbad, 0) << dx << "," << dy;
    }
  }
}

TEST(Merge601, EightBitEqualsTheOutputTableOverTheSixteenBitPass) {
  // Grids constant down each column (the merge expands every fourth row, the
  // 16-bit pass every second), busy weights, highlight corrections, A by a
  // whole shift and B by a sub-pixel one.
  for (uint32_t seed : {1u, 2u}) {
    Rig601 r(264, 96);
    m601::BusyGrids(r, seed);
    r.FillGrid(r.cOff0G, 12);
    r.FillGrid(r.cOff1G, -20);
    r.Shift(0, 2, 2);
    r.posX[1].assign(r.posX[1].size(), -100);
    r.posY[1].assign(r.posY[1].size(), 60);
    ASSERT_EQ(r.All601(), 0);
    Planes16 p;
    m601::Attach16(r, p, false);
    ASSERT_EQ(m601::Run16(r), 0);
    int bad = 0;
    for (int y = 0; y < r.rect.height; ++y)
      for (int x = 0; x < r.rect.width; ++x)
        bad += r.outY[(size_t)y * r.W + x] != r.lumaOut[Sat12((i16)p.yE[(size_t)y * r.W + x])];
    for (int c = 0; c < r.rect.height / 2; ++c)
      for (int x = 0; x < r.rect.width / 2; ++x) {
        bad += r.outU[(size_t)c * r.CW + x] != r.chromaOut[Sat12(p.uE[(size_t)c * r.CW + x] >> 2)];
        bad += r.outV[(size_t)c * r.CW + x] != r.chromaOut[Sat12(p.vE[(size_t)c * r.CW + x] >> 2)];
      }
    EXPECT_EQ(bad, 0) << "seed " << seed;
  }
}

struct JobArg {
  Rig601* rig;
  u32 index;
  i32 first, end, status;
};
void* JobThread(void* p) {
  JobArg* a = static_cast<JobArg*>(p);
  a->status = a->rig->Job601(a->index, a->first, a->end);
  return nullptr;
}

TEST(Merge601, EightThreadsEqualJobsInTurn) {
  Rig601 r(264, 200);
  m601::BusyGrids(r, 7);
  r.ctx->guardEnabled = 1;
  r.ctx->aiShift[0][0] = -2;
  r.ctx->aiShift[0][1] = 2;
  r.ctx->iValidTop = 4;
  r.ctx->iValidHeight = 180;
  r.FillGrid(r.cOff0G, 30);
  r.FillGrid(r.cOff1G, -30);
  r.Shift(0, -3, 1);
  r.posX[1].assign(r.posX[1].size(), 77);
  r.slopeX[1].assign(r.slopeX[1].size(), 1);
  ASSERT_EQ(r.All601(), 0);
  const std::vector<u8> y1 = r.outY, u1 = r.outU, v1 = r.outV;
  r.ClearOut();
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
  EXPECT_TRUE(r.outU == u1);
  EXPECT_TRUE(r.outV == v1);
}

TEST(Merge601, SplitPlanesAndBandSaveEqualUnsplitPlanes) {
  // 382 / 384: the split scheme's lower limit; 254 / 256 below it.
  for (int h : {254, 256, 382, 384, 512, 768}) {
    Rig601 r(136, h);
    m601::BusyGrids(r, (uint32_t)h);
    r.ctx->guardEnabled = 1;
    r.FillGrid(r.cOff0G, 25);
    r.Shift(0, 1, -2);
    r.posY[1].assign(r.posY[1].size(), 90);
    Planes16 u, s;
    m601::Attach16(r, u, false);
    ASSERT_EQ(m601::Run16(r), 0);
    m601::Attach16(r, s, true);
    ASSERT_EQ(m601::Run16(r), 0);
    EXPECT_EQ(m601::SplitVsUnsplit(r, s, u), 0) << "height " << h;
    if (h >= 384) {
      // Job 1's first 128 rows (and their chroma, one row per pair) wait in
      // the first-block buffers for the band save.
      const int split = r.ctx->iBandRowLimit;
      int fb = 0;
      for (int k = 0; k < 128; ++k)
        for (int x = 0; x < r.rect.width; ++x) fb += s.fY[(size_t)k * r.W + x] != u.yE[(size_t)(split + k) * r.W + x];
      for (int k = 0; k < 64; ++k)
        for (int x = 0; x < r.rect.width / 2; ++x) {
          fb += s.fU[(size_t)k * r.CW + x] != u.uE[(size_t)(split / 2 + k) * r.CW + x];
          fb += s.fV[(size_t)k * r.CW + x] != u.vE[(size_t)(split / 2 + k) * r.CW + x];
        }
      EXPECT_EQ(fb, 0) << "first block, height " << h;
    }
    // The whole-rectangle pass through its one ring.
    Planes16 w;
    m601::Attach16(r, w, true);
    ASSERT_EQ(m601::Whole16(r), 0);
    EXPECT_EQ(m601::SplitVsUnsplit(r, w, u), 0) << "whole, height " << h;
    // Job 0's thread failing to start: job 0 runs on the caller.
    Planes16 f;
    m601::Attach16(r, f, true);
    PoolThreadTest_FailCreate(1, 0);
    ASSERT_EQ(m601::Run16(r), 0);
    PoolThreadTest_FailCreate(0, 0);
    EXPECT_EQ(m601::SplitVsUnsplit(r, f, u), 0) << "failed start, height " << h;
  }
}

TEST(Merge601, SplitRowOnEachSideOfItsLimits) {
  struct Case { int h, split; } cases[] = {{384, 126}, {384, 127}, {384, 128}, {384, 256}, {512, 254}, {512, 256},
                                           {512, 258}, {512, 255}, {512, 257}};
  for (const auto& k : cases) {
    Rig601 r(72, k.h);
    m601::BusyGrids(r, (uint32_t)k.split);
    r.ctx->iBandRowLimit = k.split;
    Planes16 u, s;
    m601::Attach16(r, u, false);
    ASSERT_EQ(m601::Run16(r), 0);
    m601::Attach16(r, s, true);
    ASSERT_EQ(m601::Run16(r), 0);
    EXPECT_EQ(m601::SplitVsUnsplit(r, s, u), 0) << k.h << " split " << k.split;
  }
}

TEST(Merge601, WholeRectanglePassBelowOneRingKeepsEveryRow) {
  // 126 / 128 / 130 rows: the rows still in the ring at the end are copied
  // from the rectangle's top on.
  for (int h : {126, 128, 130}) {
    Rig601 r(72, h);
    m601::BusyGrids(r, 21);
    Planes16 u, s;
    m601::Attach16(r, u, false);
    ASSERT_EQ(m601::Whole16(r), 0);
    m601::Attach16(r, s, true);
    ASSERT_EQ(m601::Whole16(r), 0);
    EXPECT_EQ(m601::SplitVsUnsplit(r, s, u), 0) << "height " << h;
  }
}

TEST(Merge601, SameDataAsNv12AgreesWithTheTwoPlaneFamily) {
  // Identity maps (and an even whole shift, where both families take the
  // same chroma pair), guard off: HdrGain_Merge801 on NV12 and
  // HdrGain_Merge601 on I420 give the same bytes, and so do their 16-bit
  // passes.
  for (int shift : {0, 2}) {
    Rig601 r(264, 96);
    m601::BusyGrids(r, 11);
    r.FillGrid(r.cOff0G, 14);
    r.FillGrid(r.cOff1G, -9);
    r.Shift(0, shift, -shift);
    r.Shift(1, -shift, 0);
    for (int k = 0; k < 3; ++k)
      for (int c = 0; c < r.CH; ++c)
        for (int j = 0; j < r.CW; ++j) {
          r.frames[k].c[(size_t)c * r.W + 2 * j] = r.u[k][(size_t)c * r.CW + j];
          r.frames[k].c[(size_t)c * r.W + 2 * j + 1] = r.v[k][(size_t)c * r.CW + j];
        }
    std::vector<u8> nvC((size_t)r.W * r.CH);
    r.ctx->outChroma = nvC.data();
    ASSERT_EQ(r.MergeAll(), 0);
    const std::vector<u8> nvY = r.outY;
    r.ctx->outChroma = r.outU.data();
    r.ClearOut();
    ASSERT_EQ(r.All601(), 0);
    int bad = 0;
    for (int y = 0; y < r.rect.height; ++y)
      for (int x = 0; x < r.rect.width; ++x) bad += r.outY[(size_t)y * r.W + x] != nvY[(size_t)y * r.W + x];
    for (int c = 0; c < r.rect.height / 2; ++c)
      for (int j = 0; j < r.rect.width / 2; ++j) {
        bad += r.outU[(size_t)c * r.CW + j] != nvC[(size_t)c * r.W + 2 * j];
        bad += r.outV[(size_t)c * r.CW + j] != nvC[(size_t)c * r.W + 2 * j + 1];
      }
    EXPECT_EQ(bad, 0) << "8-bit, shift " << shift;
    // 16-bit: the two-plane pass writes interleaved chroma rows of W.
    std::vector<u16> nvY16((size_t)r.W * r.rect.height), nvC16((size_t)r.W * (r.rect.height / 2));
    HdrFrontContext* c = r.ctx;
    c->resultLumaEven = nvY16.data();
    c->resultChromaEven = nvC16.data();
    c->resultLumaOdd = c->resultChromaOdd = nullptr;
    u8 *l[3], *ch[3];
    r.Planes(l, ch);
    ASSERT_EQ(HdrMerge_Run16Bit801(c, l, 3, r.W, r.H, r.W, ch, r.W, &r.rect, nullptr, nullptr), 0);
    Planes16 p;
    m601::Attach16(r, p, false);
    ASSERT_EQ(m601::Run16(r), 0);
    bad = 0;
    for (int y = 0; y < r.rect.height; ++y)
      for (int x = 0; x < r.rect.width; ++x) bad += p.yE[(size_t)y * r.W + x] != nvY16[(size_t)y * r.W + x];
    for (int cr = 0; cr < r.rect.height / 2; ++cr)
      for (int j = 0; j < r.rect.width / 2; ++j) {
        bad += p.uE[(size_t)cr * r.CW + j] != nvC16[(size_t)cr * r.W + 2 * j];
        bad += p.vE[(size_t)cr * r.CW + j] != nvC16[(size_t)cr * r.W + 2 * j + 1];
      }
    EXPECT_EQ(bad, 0) << "16-bit, shift " << shift;
  }
}

TEST(Merge601, SwappedChromaPlanesGiveSwappedResults) {
  // 0x605 in the 16-bit pass: plane 1 takes the U role whatever it holds.
  Rig601 r(136, 64);
  m601::BusyGrids(r, 4);
  r.FillGrid(r.hlG, 256);
  r.FillGrid(r.cOff0G, 20);
  r.FillGrid(r.cOff1G, 20);
  Planes16 a, b;
  m601::Attach16(r, a, false);
  ASSERT_EQ(m601::Run16(r), 0);
  std::swap(r.u, r.v);
  m601::Attach16(r, b, false);
  ASSERT_EQ(m601::Run16(r), 0);
  EXPECT_TRUE(a.yE == b.yE);
  EXPECT_TRUE(a.uE == b.vE);
  EXPECT_TRUE(a.vE == b.uE);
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

TEST(Merge601, ProgressAndCancelStopEveryDriver) {
  Rig601 r(136, 128);
  r.ctx->uProgress = 10;
  Calls c;
  ASSERT_EQ(r.Job601(0, 0, 64, Record, &c), 0);
  EXPECT_EQ(c.seen, (std::vector<u32>{10, 10 + 75 * 32 / 64}));
  // Progress counts the job's own rows.
  c.seen.clear();
  ASSERT_EQ(r.Job601(0, 32, 96, Record, &c), 0);
  EXPECT_EQ(c.seen, (std::vector<u32>{10, 10 + 75 * 32 / 64}));
  c.seen.clear();
  ASSERT_EQ(r.Job601(1, 64, 128, Record, &c), 0);
  EXPECT_TRUE(c.seen.empty());
  r.outY.assign(r.outY.size(), 0xAB);
  c = Calls{};
  c.stopAt = 0;
  EXPECT_EQ(r.Job601(0, 0, 64, Record, &c), 6);
  EXPECT_EQ(r.outY[0], 0xAB);
  // A job stopped at row 32 keeps rows 0..31 and writes no later row.
  r.outY.assign(r.outY.size(), 0xAB);
  c = Calls{};
  c.stopAt = 1;
  EXPECT_EQ(r.Job601(0, 0, 64, Record, &c), 6);
  EXPECT_NE(r.outY[(size_t)31 * r.W + 8], 0xAB);
  EXPECT_EQ(r.outY[(size_t)32 * r.W + 8], 0xAB);
  // 16-bit pass: splitRow 0 here (128 rows), so job 1 covers every row and
  // reports progress + 0.
  Planes16 p;
  m601::Attach16(r, p, false);
  c = Calls{};
  c.stopAt = 0;
  EXPECT_EQ(m601::Run16(r, Record, &c), 6);
  // Band save reports progress unchanged.
  u8 *l[3], *pu[3], *pv[3];
  r.Planes3(l, pu, pv);
  const vlfront::HdrRowJob j{1, 0, 0, 0};
  c = Calls{};
  c.stopAt = 0;
  EXPECT_EQ(HdrGain_SaveBandRows601(&j, r.ctx, l, 3, r.W, r.H, r.W, pu, r.CW, pv, r.CW, &r.rect, nullptr, nullptr,
                                    Record, &c),
            6);
  EXPECT_EQ(c.seen, (std::vector<u32>{10}));
  EXPECT_EQ(r.ctx->uProgress, 10u);
  c = Calls{};
  EXPECT_EQ(HdrGain_SaveBandRows601(&j, r.ctx, l, 3, r.W, r.H, r.W, pu, r.CW, pv, r.CW, &r.rect, nullptr, nullptr,
                                    Record, &c),
            0);
  // Whole rectangle: progress + 50 y / height every 32 rows.
  c = Calls{};
  EXPECT_EQ(m601::Whole16(r, Record, &c), 0);
  EXPECT_EQ(c.seen, (std::vector<u32>{10, 10 + 50 * 32 / 128, 10 + 50 * 64 / 128, 10 + 50 * 96 / 128}));
  {
    Rig601 r96(136, 96);
    r96.ctx->uProgress = 10;
    Planes16 p96;
    m601::Attach16(r96, p96, false);
    c = Calls{};
    EXPECT_EQ(m601::Whole16(r96, Record, &c), 0);
    EXPECT_EQ(c.seen, (std::vector<u32>{10, 10 + 50 * 32 / 96, 10 + 50 * 64 / 96}));
  }
  c = Calls{};
  c.stopAt = 1;
  EXPECT_EQ(m601::Whole16(r, Record, &c), 6);
  EXPECT_EQ(c.seen.size(), 2u);
  // A job of the 16-bit pass called directly: every job reports,
  // progress + 50 y / splitRow.
  r.ctx->iBandRowLimit = 64;
  const vlfront::HdrRowJob j1{1, 64, 128, 64};
  c = Calls{};
  EXPECT_EQ(HdrGain_Apply601(&j1, r.ctx, l, 3, r.W, r.H, r.W, pu, r.CW, pv, r.CW, &r.rect, nullptr, nullptr, Record,
                             &c),
            0);
  EXPECT_EQ(c.seen, (std::vector<u32>{10 + 50 * 64 / 64, 10 + 50 * 96 / 64}));
}

TEST(Merge601, GainRowFollowsTheGainGridThroughItsTable) {
  Rig601 r(136, 160);
  m601::OneHot(r, 1);
  const int gw = r.W / 4 + 2, gh = r.H / 8 + 2;
  std::vector<i16> grid((size_t)gw * gh);
  cv::RNG rng(5);
  for (auto& v : grid) v = (i16)rng.uniform(0, 64);
  std::vector<u16> lut(64);
  for (int i = 0; i < 64; ++i) lut[i] = (u16)(1024 + 96 * i);
  r.ctx->gainGrid = grid.data();
  r.ctx->gainGridLut = lut.data();
  r.ctx->gainGridStride = gw;
  r.ctx->gainGridRows = gh;
  ASSERT_EQ(r.All601(), 0);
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
  r.ctx->gainGrid = nullptr;
  ASSERT_EQ(r.All601(), 0);
  EXPECT_TRUE(std::equal(r.outY.begin(), r.outY.begin() + r.W, r.frames[1].y.begin()));
}

TEST(Merge601, AbsentFrameIsNeverRead) {
  Rig601 r(136, 64);
  m601::BusyGrids(r, 3);
  r.FillGrid(r.wBG, 0);
  ASSERT_EQ(r.All601(), 0);
  const std::vector<u8> want = r.outY, wantU = r.outU;
  Planes16 p0;
  m601::Attach16(r, p0, false);
  ASSERT_EQ(m601::Run16(r), 0);
  r.FillGrid(r.wBG, 200);
  r.ctx->iFrameCount = 2;
  r.ClearOut();
  u8 *l[3], *pu[3], *pv[3];
  r.Planes3(l, pu, pv);
  l[2] = pu[2] = pv[2] = nullptr;
  for (u32 i = 0; i < 8; ++i) {
    u32 j[4];
    HdrFront_SplitRows(r.ctx, j, (i32)i, 8);
    const vlfront::HdrRowJob job{i, (i32)j[1], (i32)j[2], (i32)j[3]};
    ASSERT_EQ(HdrGain_Merge601(&job, r.ctx, l, r.W, r.H, r.W, pu, r.CW, pv, r.CW, &r.rect, nullptr, nullptr, nullptr,
                               nullptr, 0),
              0);
  }
  EXPECT_TRUE(r.outY == want);
  EXPECT_TRUE(r.outU == wantU);
  Planes16 p1;
  m601::Attach16(r, p1, false);
  ASSERT_EQ(HdrMerge_Run16Bit601(r.ctx, l, 2, r.W, r.H, r.W, pu, r.CW, pv, r.CW, &r.rect, nullptr, nullptr), 0);
  EXPECT_TRUE(p1.yE == p0.yE && p1.uE == p0.uE && p1.vE == p0.vE);
}

TEST(Merge601, GuardOffStillExpandsHighlightAndCorrectionRows) {
  // Bright reference, highlight weight 256, offsets: the recovery changes the
  // result, and rows left in the slot by an earlier pass do not.
  Rig601 r(136, 64);
  m601::OneHot(r, 1);
  r.FillGrid(r.hlG, 256);
  for (auto& v : r.frames[1].y) v = (u8)(200 + (v & 31));
  ASSERT_EQ(r.All601(), 0);
  const std::vector<u8> plain = r.outY, plainU = r.outU;
  r.FillGrid(r.hlOffG, -80);
  r.FillGrid(r.cOff0G, 40);
  std::vector<std::vector<u8>> got, gotU;
  std::vector<std::vector<u16>> got16, got16U;
  for (i16 stale : {0, 90}) {
    for (int s = 0; s < 8; ++s) {
      r.slotI16[s][0].assign(r.slotI16[s][0].size(), stale);
      r.slotI16[s][5].assign(r.slotI16[s][5].size(), stale);
    }
    ASSERT_EQ(r.All601(), 0);
    got.push_back(r.outY);
    gotU.push_back(r.outU);
    Planes16 p;
    m601::Attach16(r, p, false);
    for (int s = 0; s < 8; ++s) {
      r.slotI16[s][0].assign(r.slotI16[s][0].size(), stale);
      r.slotI16[s][5].assign(r.slotI16[s][5].size(), stale);
    }
    ASSERT_EQ(m601::Run16(r), 0);
    got16.push_back(p.yE);
    got16U.push_back(p.uE);
  }
  EXPECT_TRUE(got[0] != plain);
  EXPECT_TRUE(gotU[0] != plainU);
  EXPECT_TRUE(got[0] == got[1]);
  EXPECT_TRUE(gotU[0] == gotU[1]);
  EXPECT_TRUE(got16[0] == got16[1]);
  EXPECT_TRUE(got16U[0] == got16U[1]);
}

TEST(Merge601, GuardAttenuatesEachRowOnce) {
  // Guard on, neutral chroma everywhere (sR = sA = 0: factor 0), highlight
  // weight 256 and chroma offsets: every row's chroma offsets are scaled
  // once, so every output chroma row equals the reference's (no 4-row
  // pattern from offsets scaled again on later rows).
  Rig601 r(136, 64);
  m601::OneHot(r, 1);
  r.FillGrid(r.hlG, 256);
  for (auto& v : r.frames[1].y) v = (u8)(230 + (v & 15));
  for (int k = 0; k < 3; ++k) {
    r.u[k].assign(r.u[k].size(), 130);
    r.v[k].assign(r.v[k].size(), 131);
  }
  r.FillGrid(r.cOff0G, 64);
  r.FillGrid(r.cOff1G, 64);
  r.ctx->guardEnabled = 1;
  ASSERT_EQ(r.All601(), 0);
  // sR = 5 < 8, sA = 5: f = 5 + 1 = 6: offset (6 * 64) >> 4 = 24, then
  // (24 * 256) >> 8 = 24 on pixel luma >= 225 (full offsets).
  int bad = 0;
  for (int c = 0; c < r.rect.height / 2; ++c)
    for (int j = 0; j < r.rect.width / 2; ++j) {
      bad += r.outU[(size_t)c * r.CW + j] != 130 + 24;
      bad += r.outV[(size_t)c * r.CW + j] != 131 + 24;
    }
  EXPECT_EQ(bad, 0);
}

TEST(Merge601, StandardModeReadsNoFineRows) {
  Rig601 r(136, 64);
  m601::BusyGrids(r, 9);
  r.Shift(0, 1, 1);
  ASSERT_EQ(r.All601(), 0);
  const std::vector<u8> want = r.outY;
  // A context that claims large fine maps but has no fine grids or rows.
  r.ctx->fineMapH = 1000;
  r.ctx->fineMapW = 1000;
  for (int s = 0; s < 8; ++s) {
    r.ctx->fineRowA0[s] = r.ctx->fineRowA1[s] = r.ctx->fineRowA2[s] = nullptr;
    r.ctx->fineRowB0[s] = r.ctx->fineRowB1[s] = r.ctx->fineRowB2[s] = nullptr;
    r.ctx->fineRow0[s] = r.ctx->fineRow1[s] = r.ctx->fineRow2[s] = nullptr;
  }
  r.ClearOut();
  ASSERT_EQ(r.All601(), 0);
  EXPECT_TRUE(r.outY == want);
}

// Fine-map context: 8-pixel grids of constant value (luma offsets biased by
// 256).
struct FineGrids {
  std::vector<i16> g[9];
};
void AttachFine(Rig601& r, FineGrids& f, i16 lumaOff, i16 chromaOff) {
  HdrFrontContext* c = r.ctx;
  c->fineMapMode = 1;
  c->fineMapW = r.W / 8 + 1;
  c->fineMapH = r.H / 8 + 1;
  const size_t n = (size_t)(c->fineMapW + 2) * (c->fineMapH + 2);
  for (int k = 0; k < 9; ++k) f.g[k].assign(n, k % 3 == 0 ? (i16)(256 + lumaOff) : chromaOff);
  c->fineGrid0 = f.g[0].data(); c->fineGrid1 = f.g[1].data(); c->fineGrid2 = f.g[2].data();
  c->fineGridA0 = f.g[3].data(); c->fineGridA1 = f.g[4].data(); c->fineGridA2 = f.g[5].data();
  c->fineGridB0 = f.g[6].data(); c->fineGridB1 = f.g[7].data(); c->fineGridB2 = f.g[8].data();
  c->fineToneLut = c->toneLut;
}

TEST(Merge601, FineMapModeGivesTheFrameBackAndAppliesItsOffsets) {
  // Weights from the 32-pixel grids in 1/256, one per group: a frame with
  // weight 256 comes back from column 0; offsets add to luma and chroma
  // (chroma written by the even rows).
  for (int which : {1, 0, 2}) {
    for (int off : {0, 5}) {
      Rig601 r(136, 64);
      m601::OneHot(r, which);
      FineGrids f;
      AttachFine(r, f, (i16)off, (i16)-off);
      ASSERT_EQ(r.All601(), 0);
      int bad = 0;
      for (int y = 0; y < r.rect.height; ++y)
        for (int x = 0; x < r.rect.width; ++x) {
          const int v = r.frames[which].y[(size_t)y * r.W + x] + off;
          bad += r.outY[(size_t)y * r.W + x] != (v > 255 ? 255 : v);
        }
      for (int c = 0; c < r.rect.height / 2; ++c)
        for (int j = 0; j < r.rect.width / 2; ++j) {
          const int U = r.u[which][(size_t)c * r.CW + j] - off, V = r.v[which][(size_t)c * r.CW + j] - off;
          bad += r.outU[(size_t)c * r.CW + j] != (U < 0 ? 0 : U);
          bad += r.outV[(size_t)c * r.CW + j] != (V < 0 ? 0 : V);
        }
      EXPECT_EQ(bad, 0) << "frame " << which << " offset " << off;
    }
  }
}

TEST(Merge601, FineMapOddRowsLeaveTheChromaOfTheEvenRow) {
  // A single odd-row job over an output pre-filled with 0x5A: luma written,
  // chroma untouched.
  Rig601 r(136, 64);
  m601::OneHot(r, 0);
  FineGrids f;
  AttachFine(r, f, 0, 0);
  r.outU.assign(r.outU.size(), 0x5A);
  ASSERT_EQ(r.Job601(0, 9, 10), 0);
  EXPECT_EQ(r.outY[(size_t)9 * r.W + 20], r.frames[0].y[(size_t)9 * r.W + 20]);
  EXPECT_EQ(r.outU[(size_t)4 * r.CW + 10], 0x5A);
  ASSERT_EQ(r.Job601(0, 8, 9), 0);
  EXPECT_EQ(r.outU[(size_t)4 * r.CW + 10], r.u[0][(size_t)4 * r.CW + 10]);
}

TEST(Merge601, FineMapReferenceOffsetsFollowTheirRows) {
  // Reference alone in fine-map mode, its luma offset grid varying down the
  // rows and its chroma offset grids too: the luma offset row is made on
  // every row, the chroma offset rows on rows 4k (and the even rows write
  // the chroma).
  Rig601 r(136, 64);
  m601::OneHot(r, 1);
  FineGrids f;
  AttachFine(r, f, 0, 0);
  const int st = r.ctx->fineMapW + 2, rows = r.ctx->fineMapH + 2;
  for (int gr = 0; gr < rows; ++gr)
    for (int gc = 0; gc < st; ++gc) {
      f.g[0][(size_t)gr * st + gc] = (i16)(256 + 3 * gr - 10 + (gc & 3));
      f.g[1][(size_t)gr * st + gc] = (i16)(5 * gr - 20);
      f.g[2][(size_t)gr * st + gc] = (i16)(12 - 4 * gr + gc % 5);
    }
  for (auto& v : r.frames[1].y) v = (u8)(20 + v % 200);
  for (auto* pl : {&r.u[1], &r.v[1]})
    for (auto& v : *pl) v = (u8)(40 + v % 170);
  ASSERT_EQ(r.All601(), 0);
  std::vector<i16> row0(r.W + 8), row1(r.W + 8), row2(r.W + 8);
  int bad = 0;
  for (int y = 0; y < r.rect.height; ++y) {
    const int gy = (y + 4) >> 3, fy = (y + 4) & 7;
    HdrGain_InterpGridRow(row0.data(), 0, r.W, gy, f.g[0].data(), st, rows, fy);
    if ((y & 3) == 0) {
      HdrGain_InterpGridRow(row1.data(), 0, r.W, gy, f.g[1].data(), st, rows, fy);
      HdrGain_InterpGridRow(row2.data(), 0, r.W, gy, f.g[2].data(), st, rows, fy);
    }
    for (int x = 0; x < r.rect.width; ++x) {
      const int g = x & ~3;
      const int v = r.frames[1].y[(size_t)y * r.W + x] + row0[g] - 256;
      bad += r.outY[(size_t)y * r.W + x] != (v < 0 ? 0 : (v > 255 ? 255 : v));
    }
    if (y & 1) continue;
    for (int j = 0; j < r.rect.width / 2; ++j) {
      const int g = (2 * j) & ~3;
      const int U = r.u[1][(size_t)(y >> 1) * r.CW + j] + row1[g], V = r.v[1][(size_t)(y >> 1) * r.CW + j] + row2[g];
      bad += r.outU[(size_t)(y >> 1) * r.CW + j] != (U < 0 ? 0 : (U > 255 ? 255 : U));
      bad += r.outV[(size_t)(y >> 1) * r.CW + j] != (V < 0 ? 0 : (V > 255 ? 255 : V));
    }
  }
  EXPECT_EQ(bad, 0);
}

TEST(Merge601, TwoFrameWorkerWithOneRunBoundWritesNothing) {
  Rig601 r(64, 16);
  HdrFrontContext* c = r.ctx;
  c->runsA[0][0] = 0;
  c->runCountA[0] = 1;
  u8 *l[3], *pu[3], *pv[3];
  r.Planes3(l, pu, pv);
  const u8* cl[3] = {l[0], l[1], l[2]};
  const u8* cu[3] = {pu[0], pu[1], pu[2]};
  const u8* cv[3] = {pv[0], pv[1], pv[2]};
  std::vector<u8> y(64, 0x77), u(32, 0x77), v(32, 0x77);
  HdrGain_MergeRow2_601(c, 0, &r.rect, 0, 0, c->warpGridStride, c->warpPosX, c->warpPosY, c->warpSlopeX, c->warpSlopeY,
                        r.W, r.CW, r.CW, cl, cu, cv, c->toneLut, 2, 0, 0, 0, 0, 0, 0, c->warpRow[0], c->corrRows[0],
                        c->weightRowRef[0], c->weightRowA[0], c->weightRowB[0], c->highlightRow[0], 1, 0,
                        c->gainRow[0], c->lumaOutTable, 0, c->chromaOutTable, y.data(), u.data(), v.data());
  EXPECT_TRUE(std::all_of(y.begin(), y.end(), [](u8 b) { return b == 0x77; }));
  EXPECT_TRUE(std::all_of(u.begin(), u.end(), [](u8 b) { return b == 0x77; }));
}

TEST(Merge601, MissingBufferAnswersFourAndWritesNothing) {
  struct Case { const char* name; std::function<void(HdrFrontContext*)> drop; bool merge, split; };
  const Case cases[] = {
      {"outChromaV", [](HdrFrontContext* c) { c->outChromaV = nullptr; }, true, false},
      {"gainRow", [](HdrFrontContext* c) { c->gainRow[0] = c->gainRow[1] = nullptr; }, true, false},
      {"warpRow", [](HdrFrontContext* c) { c->warpRow[0] = c->warpRow[1] = nullptr; }, true, false},
      {"highlightGrid", [](HdrFrontContext* c) { c->highlightGrid = nullptr; }, true, false},
      {"fine rows", [](HdrFrontContext* c) { c->fineMapMode = 1; c->fineToneLut = c->toneLut; }, true, false},
      {"resultChromaVEven", [](HdrFrontContext* c) { c->resultChromaVEven = nullptr; }, false, false},
      {"ringChromaV", [](HdrFrontContext* c) { c->ringChromaV[0] = c->ringChromaV[1] = nullptr; }, false, true},
      {"firstBlockChromaV", [](HdrFrontContext* c) { c->firstBlockChromaV = nullptr; }, false, true},
  };
  for (const auto& k : cases) {
    Rig601 r(136, 512);
    Planes16 p;
    m601::Attach16(r, p, k.split);
    k.drop(r.ctx);
    r.outY.assign(r.outY.size(), 0xEE);
    if (k.merge) {
      EXPECT_EQ(r.Job601(0, 0, 64), 4) << k.name;
      EXPECT_EQ(r.outY[0], 0xEE) << k.name;
    } else {
      // Job 1 of the 16-bit pass (rows 256..511; the ring placement keeps
      // its first 128 rows for the band save).
      u8 *l[3], *pu[3], *pv[3];
      r.Planes3(l, pu, pv);
      const vlfront::HdrRowJob j1{1, 256, 512, 256};
      EXPECT_EQ(HdrGain_Apply601(&j1, r.ctx, l, 3, r.W, r.H, r.W, pu, r.CW, pv, r.CW, &r.rect, nullptr, nullptr,
                                 nullptr, nullptr),
                4)
          << k.name;
      for (const auto* v : {&p.yE, &p.uE, &p.ringY[1], &p.fY})
        EXPECT_TRUE(std::all_of(v->begin(), v->end(), [](u16 x) { return x == 0; })) << k.name;
    }
  }
}

}  // namespace
