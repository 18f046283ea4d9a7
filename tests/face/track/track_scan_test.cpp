// The multi-scale scan: the scale ladder with and without carried windows,
// window collection against the mask and the pre-filter written out on an
// integral image, the evaluation's suppression, carrying, costs and work
// limit, and the hit box of a window in the scan border. The cascades are
// small tables that pass a number of stages and then reject every window.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstring>
#include <vector>

#include "face/track/track_frames.h"

namespace {

using namespace tracktest;


struct Tables {
  std::vector<std::vector<uint8_t>> t;
  FaceTableBlob b[FACE_TRACK_TAB_COUNT];
  // Frontal result -k (k = frontalPass) after the tracker's 3-stage cut, or
  // every window accepted for a negative frontalPass; side views reject at
  // stage sidePass.
  Tables(int frontalPass, int sidePass) {
    const facetab::PairModel f = frontalPass < 0 ? PassThen(8, 8) : PassThen(frontalPass, frontalPass + 1 + 3);
    const facetab::PairModel v = PassThen(sidePass, sidePass + 2);
    t = {facetab::WritePair(f, false), facetab::WritePair(PassThen(0, 2), false), facetab::WritePair(v, false),
         facetab::WritePair(facetab::MirrorPair(v), true), facetab::WritePair(v, false),
         facetab::WritePair(facetab::MirrorPair(v), true)};
    for (int k = 0; k < FACE_TRACK_TAB_COUNT; ++k) b[k] = Blob(t[k]);
  }
};

// A tracker on those tables with a noise region image, a search mask of 1
// and the detection step's sequences.
struct ScanRig {
  Tables tabs;
  FaceTrackHandle h = nullptr;
  FaceTrackResult out{};
  FaceStorage* st = nullptr;
  FaceTrackContext* c = nullptr;
  FaceTrackState* ts = nullptr;
  std::vector<f64> log = std::vector<f64>(64);
  ScanRig(int frontalPass, int sidePass, int width = 1920, int height = 1080) : tabs(frontalPass, sidePass) {
    FaceTrackFrameDesc d{width, height, PIXFMT_NV21, width};
    EXPECT_EQ(FaceTrack_CreateWithTables(0, &d, &out, &h, 1, 16, 5, tabs.b), FACE_OK);
    c = h->ctx;
    ts = h->ts;
    st = FaceStorage_Create(0, 0);
    c->rawCands = FaceSeq_Create(0, 96, sizeof(FaceCand), st, 0);
    c->pairedCands = FaceSeq_Create(0, 96, sizeof(FaceCand), st, 0);
    c->workCands = FaceSeq_Create(0, 96, sizeof(FaceCand), st, 0);
    c->skipRects = FaceSeq_Create(0, 96, sizeof(FaceCand), st, 0);
    c->nextCandId = 1;
    c->regionIndex = 0;
    c->fullDetect = 1;
    c->scaleLog = log.data();
    c->scaleLogCap = 64;
    cv::Mat noise(c->Hw, c->Ww, CV_8U);
    cv::RNG(5).fill(noise, cv::RNG::UNIFORM, 0, 256);
    for (int y = 0; y < c->Hw; ++y) std::memcpy(c->region->data + y * c->region->pitch, noise.ptr(y), c->Ww);
    std::memset(c->mask->data, 1, static_cast<size_t>(c->mask->pitch) * c->mask->height);
  }
  ~ScanRig() {
    c->rawCands = c->pairedCands = c->workCands = c->skipRects = nullptr;
    FaceStorage_Release(&st, 0);
    FaceTrack_Uninit(0, &h, &out);
  }
  std::vector<f64> Scan(f64 first, int inside = 1) {
    c->scaleLogCount = 0;
    FaceTrack_ScanScales(c, 0, inside, ts, &out, nullptr, nullptr, first);
    return std::vector<f64>(log.begin(), log.begin() + c->scaleLogCount);
  }
};

void ExpectScales(const std::vector<f64>& got, const std::vector<f64>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], 0.002) << "step " << i;
}

TEST(TrackScan, FirstScaleOfAWholeFrame) {
  // 160 x 90: m = 89 / 20 = 4.45; 1.2^9 = 5.16 is the first power not below
  // it, so the scan starts at 1.2^8 = 4.30.
  EXPECT_NEAR(FaceTrack_WholeFirstScale(160, 90), 4.29981696, 1e-8);
  EXPECT_LT(FaceTrack_WholeFirstScale(160, 21), 0.9);
  EXPECT_GT(FaceTrack_WholeFirstScale(160, 22), 0.9);
}

TEST(TrackScan, LadderWithAndWithoutCarriedWindows) {
  // Frontal windows rejected at stage 10 are carried to a half step; at
  // stage 0 they are not, and half steps are skipped.
  ScanRig carry(10, 3), none(0, 3);
  const f64 first = FaceTrack_WholeFirstScale(160, 90);
  // A few windows only, so that the work limit is not reached.
  for (ScanRig* r : {&carry, &none}) {
    std::memset(r->c->mask->data, 0, static_cast<size_t>(r->c->mask->pitch) * r->c->mask->height);
    for (int y = 20; y < 26; ++y) std::memset(r->c->mask->data + y * r->c->mask->pitch + 30, 1, 6);
  }
  ExpectScales(carry.Scan(first), {1.728, -1.44, 2.4883, -2.0736, 3.583, -2.9858, first, 1.2, -1.0});
  ExpectScales(none.Scan(first), {1.728, 2.4883, 3.583, first, 1.2});
  // 8.0 reaches every ladder point, then 1.2 and 1.0.
  ExpectScales(carry.Scan(8.0), {1.728, -1.44, 2.4883, -2.0736, 3.583, -2.9858, 5.15978, -4.2998, 7.43, -6.1917,
                                 1.2, -1.0});
  // First scales at or below 1.728 do not use the ladder.
  ExpectScales(carry.Scan(1.44), {1.44, -1.2, 1.0});
  ExpectScales(none.Scan(1.44), {1.44, 1.0});
  ExpectScales(carry.Scan(1.728), {1.728, -1.44, 1.2, -1.0});
  ExpectScales(carry.Scan(1.2), {1.2, -1.0});
  // 2.4883 lies between 1.1 and 1.21 times 2.0736: that step scans 2.0736.
  ExpectScales(carry.Scan(2.0736), {1.728, -1.44, 2.0736, 1.2, -1.0});
  // Nothing below 1.
  carry.c->carryCounts[0] = 3;
  ExpectScales(carry.Scan(0.95), {});
  EXPECT_EQ(carry.c->carryCounts[0], 3);
}

TEST(TrackScan, BorderOfTheScanImageIsZero) {
  // A 40 x 30 frame: one step at 1.1 with the border (its scan images hold
  // the bordered image of a whole-frame scan).
  ScanRig r(0, 3, 40, 30);
  std::memset(r.c->scan[0]->data, 0xAB, static_cast<size_t>(r.c->scan[0]->pitch) * r.c->scan[0]->height);
  ExpectScales(r.Scan(1.1), {1.1});
  ASSERT_EQ(r.c->scanBorder, 1);
  const FaceImage* sc = r.c->scan[0];
  for (int y = 0; y < r.c->scanHeight; ++y)
    for (int x = 0; x < r.c->scanWidth; ++x) {
      const bool border = x < 10 || y < 10 || x >= r.c->scanWidth - 10 || y >= r.c->scanHeight - 10;
      if (border) {
        ASSERT_EQ(sc->data[y * sc->pitch + x], 0) << x << "," << y;
      }
    }
}

TEST(TrackScan, CollectionFollowsMaskAndPrefilter) {
  ScanRig r(0, 3);
  FaceTrackContext* c = r.c;
  // A scan image without border at scale 1.2.
  c->scanScale = 1.2;
  c->scanScaleQ10 = 1228;
  c->scanBorder = 0;
  const int sw = static_cast<int>(c->Ww / 1.2), sh = static_cast<int>(c->Hw / 1.2);
  c->scanWidth = sw;
  c->scanHeight = sh;
  FaceIn_ResizeBilinear(c->scan[0]->data, c->region->pitch, 1228, c->scan[0]->pitch, c->region->data, sw, sh);
  FaceImg_Integral16(c->scan[0]->data, c->scan[0]->pitch, reinterpret_cast<u16*>(c->integral->data),
                     c->integral->pitch, nullptr, 0, FaceSize{sw, sh});
  cv::Mat scan(sh, sw, CV_8U, c->scan[0]->data, c->scan[0]->pitch), I;
  cv::integral(scan, I, CV_32S);
  // Mask: 1, 0 and 2 in bands.
  cv::Mat mk(c->mask->height, c->mask->width, CV_8U, c->mask->data, c->mask->pitch);
  for (int y = 0; y < mk.rows; ++y)
    for (int x = 0; x < mk.cols; ++x) mk.at<u8>(y, x) = static_cast<u8>((x / 7) % 3 == 0 ? 1 : ((x / 7) % 3 == 1 ? 0 : 2));
  for (int g = 1; g <= 4; ++g)
    for (int skip : {0, 1}) {
      const u16* pts[12];
      FaceTrack_PrefilterPoints(pts, reinterpret_cast<u16*>(c->integral->data), g);
      std::vector<FaceCandidate> list(4000);
      i32 n = 0;
      c->collectRoom = 4000;
      FaceTrack_CollectWindows(c, list.data(), &n, pts, 0, (sh - 21) << 10, 1024, 0, (sw - 21) << 10, skip);
      // Brute force from the rules.
      static const int P[4][12][2] = {
          {{4, 4}, {8, 4}, {12, 4}, {16, 4}, {4, 8}, {8, 8}, {12, 8}, {16, 8}, {4, 12}, {8, 12}, {12, 12}, {16, 12}},
          {{4, 4}, {4, 8}, {4, 12}, {4, 16}, {8, 4}, {8, 8}, {8, 12}, {8, 16}, {12, 4}, {12, 8}, {12, 12}, {12, 16}},
          {{16, 16}, {16, 12}, {16, 8}, {16, 4}, {12, 16}, {12, 12}, {12, 8}, {12, 4}, {8, 16}, {8, 12}, {8, 8}, {8, 4}},
          {{16, 16}, {12, 16}, {8, 16}, {4, 16}, {16, 12}, {12, 12}, {8, 12}, {4, 12}, {16, 8}, {12, 8}, {8, 8}, {4, 8}}};
      std::vector<u32> want;
      for (int Y = 0; Y < sh - 21; ++Y)
        for (int X = 0; X < sw - 21; ++X) {
          const int mr = ((Y + 10) * 1228) >> 11, mc = ((10 * 1228) >> 11) + ((X * 1228) >> 11);
          if (mk.at<u8>(mr, mc) != 1) continue;
          auto v = [&](int k) { return I.at<int>(Y + P[g - 1][k][1], X + P[g - 1][k][0]); };
          const int S1 = v(0) - v(1) - v(4) + v(5), S2 = v(4) - v(5) - v(8) + v(9), S3 = v(2) - v(3) - v(6) + v(7);
          const int S4 = v(6) - v(7) - v(10) + v(11), S5 = v(1) - v(9) - v(2) + v(10), S6 = v(0) - v(8) - v(3) + v(11);
          if (S1 - S2 + S3 > S4) continue;
          if (!skip && 3 * S5 < S6) continue;
          want.push_back(static_cast<u32>((Y << 8) + X));
        }
      ASSERT_EQ(static_cast<size_t>(n), want.size()) << "g " << g << " skip " << skip;
      for (int k = 0; k < n; ++k) ASSERT_EQ(list[k].position, want[k]);
      EXPECT_GT(n, 50);
      // The collection stops at the room it is given.
      i32 m = 0;
      c->collectRoom = 17;
      FaceTrack_CollectWindows(c, list.data(), &m, pts, 0, (sh - 21) << 10, 1024, 0, (sw - 21) << 10, skip);
      EXPECT_EQ(m, 17);
    }
}

// A grid list of rows of positions at the given columns.
std::vector<FaceCandidate> Grid(const std::vector<int>& rows, const std::vector<int>& cols, u32 norm = 5000) {
  std::vector<FaceCandidate> v;
  for (int y : rows)
    for (int x : cols) v.push_back(FaceCandidate{static_cast<u32>((y << 8) + x), norm});
  return v;
}

i32 Evaluate(ScanRig& r, std::vector<FaceCandidate>& list, int gridCount, int view, int stepArg, int g = 1) {
  FaceTrackContext* c = r.c;
  c->halfStep = 0;
  c->scanBorder = 0;
  c->scanScale = 2.0;
  c->scanScaleQ10 = 2048;
  c->scanWidth = 80;
  c->scanHeight = 45;
  c->gridCapacity = static_cast<i32>(list.size());
  FacePairCascade* m = c->models[view <= 4 ? view : 0];
  FaceCas_PairSetScale(m, 1.0);
  return FaceTrack_EvaluateWindows(0, m, list.data(), gridCount, view, stepArg, c, r.ts, g, &r.out, nullptr, nullptr);
}

TEST(TrackScan, FrontalRejectionAtTheFirstStageSparesItsNeighbours) {
  // stepArg 2 (a 1-pixel grid): the right neighbour (1 pixel) and the
  // window below lose their normaliser; the window keeps its own.
  ScanRig r(0, 3);
  r.c->casSet1 = r.c->casSet2 = 0;
  std::vector<FaceCandidate> list = Grid({10, 11}, {20, 21, 23});
  list.resize(list.size() + 16);
  Evaluate(r, list, 6, 0, 2);
  // The two rows are walked by column: (20, 10) spares (21, 10) and (20, 11);
  // (21, 11) is evaluated and spares nothing (23 is 2 pixels away); (23, 10)
  // spares (23, 11) below it.
  const u32 want[6] = {5000, 0, 5000, 0, 5000, 0};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(list[k].norm, want[k]) << k;
  EXPECT_EQ(r.c->scanCost, 3 * 3);  // three windows evaluated at cost 3
  // With a burst at scale 16 nothing is suppressed.
  ScanRig b(0, 3);
  b.c->burst = 1;
  ASSERT_EQ(b.c->adjScale, 16);
  std::vector<FaceCandidate> l2 = Grid({10, 11}, {20, 21, 23});
  l2.resize(l2.size() + 16);
  Evaluate(b, l2, 6, 0, 2);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(l2[k].norm, 5000u) << k;
  EXPECT_EQ(b.c->scanCost, 6 * 3);
}

TEST(TrackScan, SideViewRejectionSkipsItsNeighbourOnce) {
  ScanRig r(0, 0);
  r.c->casSet1 = 1;
  std::vector<FaceCandidate> list = Grid({10}, {20, 21, 22, 23});
  list.resize(list.size() + 8);
  Evaluate(r, list, 4, 1, 2);
  // (20) evaluated and rejected at stage 0: (21) negated, then restored and
  // skipped by the walk; (22) evaluated; (23) negated and restored.
  for (int k = 0; k < 4; ++k) EXPECT_EQ(list[k].norm, 5000u) << k;
  EXPECT_EQ(r.c->scanCost, 2 * 3);
  // With stepArg 3 (a 2-pixel grid) a neighbour 2 pixels away counts too.
  std::vector<FaceCandidate> l3 = Grid({10}, {20, 22, 25});
  l3.resize(l3.size() + 8);
  r.c->scanCost = 0;
  Evaluate(r, l3, 3, 1, 3);
  EXPECT_EQ(r.c->scanCost, 2 * 3);  // 20 and 25
}

TEST(TrackScan, AcceptedFrontalWindowIsLeftToNoSideView) {
  // All frontal stages pass: each window is a hit; with the first
  // cascade-set flag its normaliser becomes 0 so that views 1 and 2 skip it.
  ScanRig r(-1, 0);
  std::vector<FaceCandidate> list = Grid({10}, {20, 30, 40});
  list.resize(list.size() + 8);
  for (int set = 0; set < 2; ++set) {
    std::vector<FaceCandidate> l = list;
    r.c->casSet1 = set;
    r.c->casSet2 = 0;
    r.ts->count = 0;
    FaceSeq_Clear(r.c->rawCands);
    Evaluate(r, l, 3, 0, 2);
    EXPECT_GE(r.c->rawCands->total, 3);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(l[k].norm, set ? 0u : 5000u);
  }
}

TEST(TrackScan, CostsLimitAndCarryRoom) {
  // A frontal rejection at stage 14 (past the 15-entry table) costs a full
  // pass, 793; at stage 13 also 793, at stage 12 693.
  for (int k : {12, 13, 14}) {
    ScanRig r(k, 3);
    std::vector<FaceCandidate> list = Grid({10}, {20, 30});
    list.resize(list.size() + 8);
    Evaluate(r, list, 2, 0, 2);
    EXPECT_EQ(r.c->scanCost, 2 * (k == 12 ? 693 : 793)) << k;
    EXPECT_EQ(FaceTrack_WindowCost(-k), k == 12 ? 693 : 793);
  }
  EXPECT_EQ(FaceTrack_WindowCost(1), 793);
  EXPECT_EQ(FaceTrack_WindowCost(0), 3);
  EXPECT_EQ(FaceTrack_WindowCost(-20), 793);
  // The work limit stops a scan of a frame without faces once reached.
  for (int start : {FACE_TRACK_COST_LIMIT - 4, FACE_TRACK_COST_LIMIT - 3}) {
    ScanRig r(0, 3);
    std::vector<FaceCandidate> list = Grid({10}, {20});
    list.resize(8);
    r.c->scanCost = start;
    r.c->halfStep = 0;
    r.c->scanWidth = 80;
    r.c->scanHeight = 45;
    r.c->scanScale = 2.0;
    r.c->gridCapacity = 8;
    const i32 stop = FaceTrack_EvaluateWindows(0, r.c->models[0], list.data(), 1, 0, 2, r.c, r.ts, 1, &r.out, nullptr, nullptr);
    EXPECT_EQ(stop, start + 3 >= FACE_TRACK_COST_LIMIT ? 1 : 0) << start;
    r.ts->count = 1;
    r.ts->rect[0] = IntRect{0, 0, 9, 9};
    r.c->scanCost = start;
    EXPECT_EQ(FaceTrack_EvaluateWindows(0, r.c->models[0], list.data(), 1, 0, 2, r.c, r.ts, 1, &r.out, nullptr, nullptr), 0);
  }
  // Carrying: rejections past stage 9 (no cascade-set flag) are carried at
  // 1.2 times the position plus 2, into the room the earlier views left.
  ScanRig r(10, 10);
  r.c->casSet1 = 1;  // views 1 and 2 run; carry bound -8
  std::vector<FaceCandidate> list = Grid({10, 12}, {20, 30, 40});
  list.resize(6 + 8);  // room for 8 carried entries in all
  Evaluate(r, list, 6, 0, 2);
  EXPECT_EQ(r.c->carriedCounts[0][0], 6);
  // The first carried entry is the first window walked, (20, 10): (26, 14).
  EXPECT_EQ(list[6].position, static_cast<u32>(((((10 * 78643 + 32768) >> 16) + 2) << 8) + ((20 * 78643 + 32768) >> 16) + 2));
  EXPECT_EQ(list[6].position, static_cast<u32>((14 << 8) + 26));
  Evaluate(r, list, 6, 1, 2);
  EXPECT_EQ(r.c->carriedCounts[0][1], 2);  // only two entries of room were left
}

TEST(TrackScan, WindowsRejectedPastTheCarryBoundAreCarried) {
  // Without a cascade-set flag the bound is -9: a rejection at stage 9 is
  // not carried, one at stage 10 is; with a flag the bound is -8.
  for (int stage : {8, 9, 10})
    for (int flag : {0, 1}) {
      ScanRig r(stage, 3);
      r.c->casSet1 = flag;
      r.c->casSet2 = 0;
      std::vector<FaceCandidate> list = Grid({10}, {20, 30});
      list.resize(list.size() + 4);
      Evaluate(r, list, 2, 0, 2);
      const int bound = flag ? -8 : -9;
      EXPECT_EQ(r.c->carriedCounts[0][0], -stage < bound ? 2 : 0) << "stage " << stage << " flag " << flag;
    }
}

TEST(TrackScan, HitBoxOfAWindowInTheBorder) {
  // X = 4, Y = 30 with the border: a = 6, so the box in scan pixels starts at
  // (0, 26) with side 20.
  ScanRig r(0, 3);
  FaceTrackContext* c = r.c;
  c->scanBorder = 1;
  c->scanScaleQ10 = 1024;
  c->scanScale = 1.0;
  c->scanWidth = c->Ww + 20;
  c->scanHeight = c->Hw + 20;
  FaceCandidate p{static_cast<u32>((30 << 8) + 4), 5000};
  FaceSeq_Clear(c->rawCands);
  FaceTrack_EmitHit(0, &p, (30 << 8) + 5, c->models[0], 77, 0, 1, c, r.ts, &r.out, nullptr, nullptr);
  ASSERT_GE(c->rawCands->total, 1);
  const FaceCand* h = static_cast<const FaceCand*>(FaceSeq_GetElem(c->rawCands, 0, nullptr));
  i32 fx, fy, fs;
  FaceTrack_MapToFrame(10, 36, 20, c, &fx, &fy, &fs);
  EXPECT_EQ(h->x, fx - (fs >> 1));
  EXPECT_EQ(h->y, fy - (fs >> 1));
  EXPECT_EQ(h->width, fs);
  EXPECT_EQ(h->score, 77);
  EXPECT_EQ(c->facesSteady, 0);
}

}  // namespace
