// Hits to faces: pairing, clustering against a breadth-first search of the
// same relation, nesting, priority, the face-list updates and the upkeep
// operations, on each side of their thresholds and ties.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <cstring>
#include <vector>

#include "face/track/track_frames.h"

namespace {

using namespace tracktest;

FaceCand Hit(i32 x, i32 y, i32 w, i32 score = 100, i32 view = 0, i32 support = 1) {
  return FaceCand{score, view, x, y, w, 0, support};
}

// A tracker context (1280 x 720, whole-frame region) with the detection
// step's sequences.
class Cands : public ::testing::Test {
 protected:
  Cands() : tr_(1280, 720, PIXFMT_NV21, false, 1, 16, 3) {}
  void SetUp() override {
    ASSERT_EQ(tr_.status(), FACE_OK);
    c = tr_.ctx();
    ts = tr_.ts();
    st_ = FaceStorage_Create(0, 0);
    raw = FaceSeq_Create(0, 96, sizeof(FaceCand), st_, 0);
    paired = FaceSeq_Create(0, 96, sizeof(FaceCand), st_, 0);
    work = FaceSeq_Create(0, 96, sizeof(FaceCand), st_, 0);
    c->rawCands = raw;
    c->pairedCands = paired;
    c->workCands = work;
    c->nextCandId = 1;
    c->regionIndex = 0;
    c->fullDetect = 1;
    c->orient = 1;
    c->mode = 2;
    std::memset(c->mask->data, 1, static_cast<size_t>(c->mask->pitch) * c->mask->height);
  }
  void TearDown() override {
    c->rawCands = c->pairedCands = c->workCands = nullptr;
    FaceStorage_Release(&st_, 0);
  }
  static FaceCand* At(FaceSeq* s, int i) { return static_cast<FaceCand*>(FaceSeq_GetElem(s, i, nullptr)); }
  i32 Add(const FaceCand& h) {
    FaceSeq_Push(raw, &h, 0);
    return FaceTrack_AddCandidate(0, raw, paired, work, c, ts, nullptr, nullptr, nullptr);
  }
  void SetFace(int i, IntRect r, i32 hits = 3, i32 confirmed = 1, i32 updated = 0) {
    ts->rect[i] = r;
    ts->hits[i] = hits;
    ts->confirmed[i] = confirmed;
    ts->updated[i] = updated;
    ts->slot[i] = 0;
    ts->tracked[i] = 0;
    if (i >= ts->count) ts->count = i + 1;
  }
  Tracker tr_;
  FaceTrackContext* c = nullptr;
  FaceTrackState* ts = nullptr;
  FaceStorage* st_ = nullptr;
  FaceSeq* raw = nullptr;
  FaceSeq* paired = nullptr;
  FaceSeq* work = nullptr;
};

TEST(TrackCands, SimilarHitsOnEachSideOfTheLimits) {
  // Centres within a quarter of the larger width (inclusive), widths within 2:3.
  const FaceCand a = Hit(100, 100, 20);
  EXPECT_TRUE(FaceTrack_SimilarHits(&a, &(const FaceCand&)Hit(105, 100, 20)));
  EXPECT_FALSE(FaceTrack_SimilarHits(&a, &(const FaceCand&)Hit(106, 100, 20)));
  EXPECT_TRUE(FaceTrack_SimilarHits(&a, &(const FaceCand&)Hit(100, 95, 20)));
  EXPECT_FALSE(FaceTrack_SimilarHits(&a, &(const FaceCand&)Hit(100, 94, 20)));
  // 20 and 30: trunc(3 x 20 / 2) = 30 is not above 30; 20 and 29 pair.
  EXPECT_FALSE(FaceTrack_SimilarHits(&a, &(const FaceCand&)Hit(95, 95, 30)));
  EXPECT_TRUE(FaceTrack_SimilarHits(&a, &(const FaceCand&)Hit(96, 96, 29)));
}

TEST_F(Cands, PairingLinksAndConsumes) {
  EXPECT_EQ(Add(Hit(400, 200, 160, 90)), 0);
  EXPECT_EQ(At(raw, 0)->height, 1);
  EXPECT_EQ(Add(Hit(800, 300, 160, 90)), 0);  // not similar: a new link
  EXPECT_EQ(At(raw, 1)->height, 2);
  EXPECT_EQ(paired->total, 0);
  Add(Hit(403, 201, 161, 120));
  EXPECT_EQ(At(raw, 0)->height, -1);
  EXPECT_EQ(At(raw, 2)->height, -1);
  // The pair was matched to no face and, with room in the list, became one.
  ASSERT_EQ(ts->count, 1);
  EXPECT_EQ(ts->rect[0].left, ((400 + 403) * 2 + 2) >> 2);
  EXPECT_EQ(ts->rect[0].top, ((200 + 201) * 2 + 2) >> 2);
  EXPECT_EQ(ts->rect[0].right - ts->rect[0].left + 1, ((160 + 161) * 2 + 2) >> 2);
  // A third hit on the spot is consumed without effect.
  const int before = ts->count;
  Add(Hit(401, 200, 160, 200));
  EXPECT_EQ(At(raw, 3)->height, -1);
  EXPECT_EQ(ts->count, before);
  // The pair blanked its box widened by 0.15 of its size in the search mask
  // (working pixels of 8 frame pixels, mask pixels of two of those).
  i32 cx, cy, s;
  FaceTrack_MapToRegion(402 + 80, 201 + 80, 161, c, &cx, &cy, &s);
  const int m = (307 * s) >> 11, x0 = (cx - (s >> 1) - m) >> 1, y0 = (cy - (s >> 1) - m) >> 1, n = (s + 2 * m) >> 1;
  const u8* mk = c->mask->data;
  const int mp = c->mask->pitch;
  EXPECT_EQ(mk[y0 * mp + x0], 0);
  EXPECT_EQ(mk[(y0 + n - 1) * mp + x0 + n - 1], 0);
  EXPECT_EQ(mk[(y0 + n) * mp + x0 + n], 1);
  EXPECT_EQ(mk[(y0 - 1) * mp + x0 - 1], 1);
}

TEST_F(Cands, ViewOfAPair) {
  struct Case {
    i32 va, sa, vb, sb, want;
  };
  // A frontal hit keeps view 0 while the other scores less than 30 more.
  const Case cases[] = {{0, 100, 3, 125, 0}, {0, 100, 3, 130, 3}, {0, 100, 3, 131, 3}, {3, 100, 0, 125, 0},
                        {3, 125, 0, 94, 3},  {1, 100, 2, 100, 1}, {1, 99, 2, 100, 2},  {2, 50, 2, 90, 2}};
  for (const Case& k : cases) {
    FaceSeq_Clear(raw);
    FaceSeq_Clear(paired);
    ts->count = 0;
    Add(Hit(100, 100, 20, k.sa, k.va));
    Add(Hit(101, 100, 20, k.sb, k.vb));
    ASSERT_EQ(ts->count, 1);
    EXPECT_EQ(ts->view[0], k.want) << k.va << "/" << k.sa << " " << k.vb << "/" << k.sb;
    // The local re-detection keeps the earlier hit's view.
    FaceSeq_Clear(raw);
    FaceCand h1 = Hit(10, 10, 20, k.sa, k.va), h2 = Hit(11, 10, 20, k.sb, k.vb), pair{};
    FaceSeq_Push(raw, &h1, 0);
    EXPECT_EQ(FaceTrack_PairCandidate(0, raw, c, &pair), 0);
    FaceSeq_Push(raw, &h2, 0);
    ASSERT_EQ(FaceTrack_PairCandidate(0, raw, c, &pair), 1);
    EXPECT_EQ(pair.viewCode, k.va);
    EXPECT_EQ(pair.score, std::max(k.sa, k.sb));
    EXPECT_EQ(pair.neighbours, 2);
  }
}

// Components of the clustering relation found by a breadth-first search.
std::vector<int> BfsLabels(const std::vector<FaceCand>& v) {
  auto rel = [](const FaceCand& a, const FaceCand& b) {
    const long aa = static_cast<long>(a.width) * a.height, ab = static_cast<long>(b.width) * b.height;
    if (std::max(aa, ab) / std::min(aa, ab) > 4) return false;
    const long iw = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
    const long ih = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
    const long in = iw > 0 && ih > 0 ? iw * ih : 0;
    return 2 * in > aa || 2 * in > ab;
  };
  std::vector<int> lab(v.size(), 0);
  int next = 1;
  for (size_t s = 0; s < v.size(); ++s) {
    if (lab[s]) continue;
    std::vector<size_t> q{s};
    lab[s] = next;
    for (size_t h = 0; h < q.size(); ++h)
      for (size_t m = 0; m < v.size(); ++m)
        if (!lab[m] && rel(v[q[h]], v[m])) {
          lab[m] = next;
          q.push_back(m);
        }
    ++next;
  }
  return lab;
}

TEST_F(Cands, ClustersAreTheComponentsOfTheRelation) {
  cv::RNG rng(8);
  for (int trial = 0; trial < 200; ++trial) {
    FaceSeq_Clear(work);
    std::vector<FaceCand> v;
    const int n = rng.uniform(1, 14);
    for (int k = 0; k < n; ++k) {
      const int w = rng.uniform(10, 70);
      FaceCand h = Hit(rng.uniform(0, 120), rng.uniform(0, 120), w, rng.uniform(0, 300), 0, rng.uniform(1, 3));
      h.height = w;
      v.push_back(h);
      FaceSeq_Push(work, &h, 0);
    }
    std::vector<i32> got(n);
    FaceTrack_Cluster(work, got.data());
    const std::vector<int> want = BfsLabels(v);
    for (int k = 0; k < n; ++k) ASSERT_EQ(got[k], want[k]) << "trial " << trial << " item " << k;
    // Representatives: highest support, then (g = 1) narrower than 25 or a
    // strictly higher score.
    for (int L = 1; L <= *std::max_element(want.begin(), want.end()); ++L) {
      for (int g : {1, 2}) {
        int best = -1;
        for (int k = 0; k < n; ++k) {
          if (want[k] != L) continue;
          if (best < 0 || v[k].neighbours > v[best].neighbours) best = k;
          else if (v[k].neighbours == v[best].neighbours && ((g == 1 && v[k].width < 25) || v[k].score > v[best].score))
            best = k;
        }
        ASSERT_EQ(FaceTrack_ClusterRep(work, got.data(), L, g), best);
      }
    }
  }
}

TEST(TrackCands, NestingAndRectRelation) {
  FaceCand big = Hit(0, 0, 100), small = Hit(10, 10, 40), edge = Hit(0, 10, 40), half = Hit(10, 10, 50);
  big.height = 100;
  small.height = 40;
  edge.height = 40;
  half.height = 50;
  EXPECT_TRUE(FaceTrack_Nested(&small, &big));   // 4 x 1600 < 10000, strictly inside
  EXPECT_FALSE(FaceTrack_Nested(&edge, &big));   // touches the left edge
  EXPECT_FALSE(FaceTrack_Nested(&half, &big));   // 4 x 2500 is not below 10000
  EXPECT_FALSE(FaceTrack_Nested(&big, &small));
  struct R {
    IntRect a, b;
    i32 want;
  };
  const R cases[] = {
      {{0, 0, 39, 39}, {10, 10, 49, 49}, 2},   // I2 = 1800 > 1600, ratio 1
      {{0, 0, 99, 99}, {10, 10, 29, 29}, 3},   // I2 = 800 > 400 but ratio 25
      {{0, 0, 39, 39}, {20, 20, 59, 59}, 0},   // I2 = 800, not above 1600
      {{0, 0, 99, 99}, {200, 200, 219, 219}, 1},  // apart, ratio 25
      {{0, 0, 43, 43}, {0, 0, 19, 19}, 2},     // ratio 4 (1936 / 400)
      {{0, 0, 44, 44}, {0, 0, 19, 19}, 3},     // ratio 5
      {{0, 0, 9, 9}, {10, 10, 19, 19}, 0},     // corners touch: no overlap counted
  };
  for (const R& k : cases) EXPECT_EQ(FaceTrack_RectRelation(k.a, k.b), k.want);
}

TEST_F(Cands, PriorityRules) {
  FaceSeq_Clear(work);
  // Frame 1280 x 720: centre (640, 360).
  const FaceCand v[] = {Hit(600, 320, 40, 100), Hit(500, 300, 90, 300), Hit(620, 340, 40, 100), Hit(100, 100, 90, 300)};
  for (const FaceCand& h : v) FaceSeq_Push(work, &h, 0);
  i32 state[4] = {2, 2, 2, 2};
  EXPECT_EQ(FaceTrack_PickPriority(work, state, 1, 1280, 720), 2);  // nearest the centre
  EXPECT_EQ(FaceTrack_PickPriority(work, state, 2, 1280, 720), 1);  // widest, first of equals
  EXPECT_EQ(FaceTrack_PickPriority(work, state, 0, 1280, 720), 1);  // best score, first of equals
  state[1] = 1;
  EXPECT_EQ(FaceTrack_PickPriority(work, state, 2, 1280, 720), 3);
  state[0] = state[2] = state[3] = 0;
  EXPECT_EQ(FaceTrack_PickPriority(work, state, 2, 1280, 720), -1);
}

TEST(TrackCands, MatchValue) {
  for (int w : {10, 20, 29, 30, 40, 55})
    for (int W : {20, 30, 40}) {
      const FaceCand k = Hit(0, 0, w, 200);
      const float r = static_cast<float>(w) * w / (static_cast<float>(W) * W) - 1.0f;
      EXPECT_EQ(FaceTrack_MatchValue(&k, W), static_cast<int>((1.0f - r * r / 5.0f) * 200.0f));
    }
}

TEST_F(Cands, UpdateOfTrackedFacesFromPairs) {
  // Two faces; pairs inside the first update it (the better match wins,
  // ties keep the first), the second finds none.
  SetFace(0, IntRect{100, 100, 139, 139}, 1, 0);
  SetFace(1, IntRect{400, 400, 439, 439}, 3, 1);
  c->orient = 2;
  FaceSeq_Clear(paired);
  Add(Hit(110, 110, 40, 150));
  const i32 done = Add(Hit(111, 110, 40, 150));
  EXPECT_EQ(done, 0);  // face 1 found no pair
  EXPECT_EQ(ts->updated[0], 1);
  EXPECT_EQ(ts->hits[0], 2);
  EXPECT_EQ(ts->confirmed[0], 1);  // support 2
  EXPECT_EQ(ts->rect[0].left, ((110 + 111) * 2 + 2) >> 2);
  EXPECT_EQ(ts->history[6 * 0 + FACE_HIST_CX], (100 + 139 + 1) >> 1);
  EXPECT_EQ(ts->history[6 * 0 + FACE_HIST_SIZE], 40);
  EXPECT_EQ(ts->updated[1], 0);
  EXPECT_EQ(ts->count, 2);
}

TEST_F(Cands, BestMatchingPairTakesTheFaceAndTiesKeepTheFirst) {
  // Two pairs of equal match value inside a face: the first one found
  // updates it. A pair of value 0 (far too wide) cannot.
  for (int order = 0; order < 2; ++order) {
    ts->count = 0;
    SetFace(0, IntRect{300, 300, 359, 359}, 3, 1);
    SetFace(1, IntRect{900, 300, 959, 359}, 3, 1);
    FaceSeq_Clear(raw);
    FaceSeq_Clear(paired);
    const int xa = order == 0 ? 305 : 312, xb = order == 0 ? 312 : 305;
    FaceCand a = Hit(xa, 305, 40, 120, 0, 2), b = Hit(xb, 306, 40, 120, 0, 2);
    a.height = b.height = 40;
    FaceSeq_Push(paired, &a, 0);
    FaceSeq_Push(paired, &b, 0);
    // The third pair completes the call (its own pairing adds it last).
    Add(Hit(830, 230, 200, 120));
    Add(Hit(831, 230, 200, 120));
    EXPECT_EQ(ts->rect[0].left, xa) << order;
    // 200 wide, centred on a face of 60: (1 - (11.1 - 1)^2 / 5) < 0, so face 1 is not updated.
    EXPECT_EQ(ts->updated[1], 0);
  }
}

TEST(TrackCands, CarryListOfTheBestCandidate) {
  // Best scores 50, 80 and 80 in the lists of codes 1, 2 and 3: code 2; all
  // empty: code 1.
  Tracker tr(640, 360, PIXFMT_NV21, false);
  FaceTrackContext* c = tr.ctx();
  EXPECT_EQ(FaceTrack_BestCarryCode(c), 1);
  const int scores[3] = {50, 80, 80};
  for (int k = 0; k < 3; ++k) {
    c->carryCounts[k] = 2;
    c->carryLists[k][0] = Hit(0, 0, 20, scores[k] - 10);
    c->carryLists[k][1] = Hit(0, 0, 20, scores[k]);
  }
  EXPECT_EQ(FaceTrack_BestCarryCode(c), 2);
  c->carryLists[3][0] = Hit(0, 0, 20, 81);
  c->carryCounts[3] = 1;
  EXPECT_EQ(FaceTrack_BestCarryCode(c), 4);
}

TEST_F(Cands, SecondHitConfirmsAndKeepsConfirmation) {
  // A pair (support 2) confirms a face on its second hit for every
  // orientation; a confirmed face taking a single hit at the end of the step
  // stays confirmed with two hits.
  for (i32 g : {1, 2, 3, 4}) {
    ts->count = 0;
    FaceSeq_Clear(raw);
    FaceSeq_Clear(paired);
    SetFace(0, IntRect{300, 300, 339, 339}, 1, 0);
    c->orient = g;
    Add(Hit(302, 301, 40));
    Add(Hit(303, 301, 40));
    EXPECT_EQ(ts->confirmed[0], 1) << g;
    EXPECT_EQ(ts->hits[0], 2);
    EXPECT_EQ(ts->sizeVel[0], 0);
    ts->count = 0;
    SetFace(0, IntRect{300, 300, 339, 339}, 1, 1);
    FaceSeq_Clear(raw);
    FaceCand single = Hit(305, 305, 40, 80, 0, 1);
    single.height = 40;
    FaceSeq_Push(raw, &single, 0);
    c->sinceFull = 1;
    FaceTrack_ApplyCandidates(0, raw, work, ts, c);
    EXPECT_EQ(ts->confirmed[0], 1);
    EXPECT_EQ(ts->hits[0], 2);
    EXPECT_EQ(ts->rect[0].left, 305);
  }
  // A candidate much larger than the face is resized to the face around its
  // centre.
  ts->count = 0;
  SetFace(0, IntRect{300, 300, 339, 339}, 3, 1);
  FaceSeq_Clear(raw);
  FaceCand big = Hit(290, 290, 60, 80);
  big.height = 60;
  FaceSeq_Push(raw, &big, 0);
  FaceTrack_ApplyCandidates(0, raw, work, ts, c);
  EXPECT_EQ(ts->rect[0].left, 290 + 30 - 20);
  EXPECT_EQ(ts->rect[0].right - ts->rect[0].left + 1, 40);
}

TEST_F(Cands, ApplyAddsSingleHitsFromScore116) {
  for (i32 score : {115, 116}) {
    ts->count = 0;
    FaceSeq_Clear(raw);
    FaceCand h = Hit(500, 300, 60, score);
    h.height = 60;
    FaceSeq_Push(raw, &h, 0);
    c->sinceFull = 0;
    FaceTrack_ApplyCandidates(0, raw, work, ts, c);
    EXPECT_EQ(ts->count, score >= 116 ? 1 : 0) << score;
    // Not taken: it stays for the carry list.
    EXPECT_EQ(raw->total, score >= 116 ? 0 : 1);
  }
  // A pair whose centre lies off a followed face but whose box covers more
  // than half of it moves that face instead of adding one; an untracked one
  // keeps its place.
  for (i32 tracked : {0, 2}) {
    ts->count = 0;
    SetFace(0, IntRect{500, 300, 519, 319}, 3, 1, 1);
    ts->tracked[0] = tracked;
    FaceSeq_Clear(raw);
    FaceCand p = Hit(505, 290, 100, 300, 0, 2);
    p.height = 100;
    FaceSeq_Push(raw, &p, 0);
    c->sinceFull = 0;
    FaceTrack_ApplyCandidates(0, raw, work, ts, c);
    EXPECT_EQ(ts->count, 1);
    EXPECT_EQ(ts->rect[0].left, tracked ? 505 : 500);
  }
}

TEST_F(Cands, ConfirmedFaceWithoutTemplateOrCandidateIsDropped) {
  SetFace(0, IntRect{100, 100, 159, 159}, 3, 1, 0);
  SetFace(1, IntRect{600, 300, 659, 359}, 3, 1, 0);
  FaceSeq_Clear(raw);
  FaceCand h = Hit(610, 310, 60, 50);
  h.height = 60;
  FaceSeq_Push(raw, &h, 0);
  c->sinceFull = 1;
  FaceTrack_ApplyCandidates(0, raw, work, ts, c);
  ASSERT_EQ(ts->count, 1);
  EXPECT_EQ(ts->rect[0].left, 610);  // the face with a candidate stays and takes it
}

TEST_F(Cands, AddConfirmedReplacesByMode) {
  ts->count = 0;
  for (int i = 0; i < 3; ++i) SetFace(i, IntRect{100 * i, 0, 100 * i + 29 + 10 * i, 29 + 10 * i});
  FaceSeq_Clear(paired);
  // Mode 2: the narrowest face (30) is replaced only by a wider pair.
  c->mode = 2;
  FaceCand narrow = Hit(900, 500, 30, 10, 0, 2), wide = Hit(900, 500, 31, 10, 1, 2);
  narrow.height = 30;
  wide.height = 31;
  FaceSeq_Push(paired, &narrow, 0);
  FaceTrack_AddConfirmed(paired, ts, c);
  EXPECT_EQ(ts->rect[0].left, 0);
  FaceSeq_Clear(paired);
  FaceSeq_Push(paired, &wide, 0);
  FaceTrack_AddConfirmed(paired, ts, c);
  EXPECT_EQ(ts->rect[0].left, 900);
  EXPECT_EQ(ts->view[0], 1);
  EXPECT_EQ(ts->hits[0], 1);
  // Mode 1: the face farther from the centre than the pair is replaced.
  c->mode = 1;
  FaceSeq_Clear(paired);
  FaceCand central = Hit(620, 340, 40, 10, 0, 2);
  central.height = 40;
  FaceSeq_Push(paired, &central, 0);
  FaceTrack_AddConfirmed(paired, ts, c);
  EXPECT_EQ(ts->rect[1].left, 620);  // face 1 at (115, 20) was the farthest
  // With room in the list a pair is simply added.
  ts->count = 2;
  FaceTrack_AddConfirmed(paired, ts, c);
  EXPECT_EQ(ts->count, 3);
}

TEST(TrackUpkeep, CompactionFillsGapsFromTheEnd) {
  Tracker tr(640, 360, PIXFMT_NV21, false, 1, 16, 5);
  FaceTrackState* ts = tr.ts();
  ts->count = 5;
  for (int i = 0; i < 5; ++i) {
    ts->rect[i] = IntRect{i, i, i + 10, i + 10};
    ts->hits[i] = 10 + i;
    ts->updated[i] = i % 2 == 0 ? 1 : 0;
  }
  FaceTrack_CompactFaces(ts, tr.ctx());
  ASSERT_EQ(ts->count, 3);
  EXPECT_EQ(ts->rect[0].left, 0);
  EXPECT_EQ(ts->rect[1].left, 4);  // entry 1 received entry 4
  EXPECT_EQ(ts->hits[1], 14);
  EXPECT_EQ(ts->rect[2].left, 2);
  EXPECT_EQ(ts->updated[3], 0);
  EXPECT_EQ(ts->updated[4], 0);
  EXPECT_EQ(ts->hits[4], 0);
}

TEST(TrackUpkeep, EdgeFacesAreDroppedAfter21FramesInTheDark) {
  for (int enh : {0, 1})
    for (int tracked : {20, 21}) {
      Tracker tr(640, 360, PIXFMT_NV21, false);
      FaceTrackState* ts = tr.ts();
      FaceTrackContext* c = tr.ctx();
      ts->count = 2;
      ts->rect[0] = IntRect{2, 100, 50, 148};
      ts->rect[1] = IntRect{300, 100, 348, 148};
      ts->tracked[0] = ts->tracked[1] = tracked;
      ts->hits[0] = ts->hits[1] = 5;
      c->enhApplied = enh;
      FaceTrack_DropEdgeFaces(ts, c);
      const bool dropped = enh && tracked >= 21;
      EXPECT_EQ(ts->count, dropped ? 1 : 2) << enh << " " << tracked;
      if (dropped) {
        EXPECT_EQ(ts->rect[0].left, 300);
      }
    }
}

}  // namespace
