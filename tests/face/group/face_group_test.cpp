#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <cstring>
#include <vector>

#include "face/face_det.h"
#include "support/detectors/detector_fixtures.h"

namespace {

FaceCand Cand(i32 x, i32 y, i32 size, i32 code, i32 score = 50, i32 nb = 1) {
  return FaceCand{score, code, x, y, size, size, nb};
}

// A detector with its per-call storage and sequences, as a detect call has
// them while it scans.
class Scanning : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(vltest::CreateFixtureFace(0, &h_, 2, 16, 5), FACE_OK);
    d_ = h_->core;
    d_->Ww = 320;
    d_->Hw = 240;
    d_->workScale = 1.0f;
    d_->storage = FaceStorage_Create(0, 0);
    d_->all = Seq();
    for (FaceSeq*& g : d_->grouped) g = Seq();
    d_->work1 = Seq();
    d_->work2 = Seq();
    d_->setAside = Seq();
    d_->curPass = 1;
    d_->lockState = 0;
  }
  void TearDown() override {
    FaceStorage_Release(&d_->storage, 0);
    FaceDet_Destroy(0, h_);
  }
  FaceSeq* Seq() { return FaceSeq_Create(0, 96, sizeof(FaceCand), d_->storage, 0); }
  FaceCand* At(FaceSeq* s, int i) { return static_cast<FaceCand*>(FaceSeq_GetElem(s, i, nullptr)); }
  FaceDetHandle h_ = nullptr;
  FaceDetCore* d_ = nullptr;
};

TEST(FaceGroup, SimilarityLimits) {
  FaceCand a = Cand(100, 100, 20, 16), b30 = Cand(95, 95, 30, 16), b29 = Cand(96, 96, 29, 16);
  // Same centre (integer halves): 30 is not below 1.5 x 20, 29 is.
  EXPECT_FALSE(FaceCand_Similar(&a, &b30));
  EXPECT_TRUE(FaceCand_Similar(&a, &b29));
  FaceCand off = Cand(106, 100, 20, 16);
  EXPECT_FALSE(FaceCand_Similar(&a, &off));  // |dx| 6 > 20 / 4
  off.x = 105;
  EXPECT_TRUE(FaceCand_Similar(&a, &off));
}

TEST_F(Scanning, GroupsTakeMeansAndThePoseZeroCode) {
  // Pass 2: three windows with codes 33, 32, 33 give code 31; without the
  // pose-0 window the group keeps the last code met.
  for (FaceCand c : {Cand(100, 100, 24, 33, 10), Cand(101, 102, 24, 32, 30), Cand(103, 101, 25, 33, 20),
                     Cand(10, 10, 24, 17)})
    FaceSeq_Push(d_->all, &c, 0);
  FaceDet_GroupPass(0, d_->all, d_->grouped[1], 2, d_->setAside);
  ASSERT_EQ(d_->grouped[1]->total, 1);
  const FaceCand g = *At(d_->grouped[1], 0);
  EXPECT_EQ(g.viewCode, 31);
  EXPECT_EQ(g.neighbours, 3);
  EXPECT_EQ(g.score, 30);
  EXPECT_EQ(g.x, (2 * 304 + 3) / 6);
  EXPECT_EQ(g.y, (2 * 303 + 3) / 6);
  EXPECT_EQ(g.width, (2 * 73 + 3) / 6);
  ASSERT_EQ(d_->all->total, 1);  // the pass-1 candidate was set aside and came back
  EXPECT_EQ(At(d_->all, 0)->viewCode, 17);
  FaceSeq_Clear(d_->all);
  for (FaceCand c : {Cand(100, 100, 24, 33), Cand(102, 101, 24, 34), Cand(101, 101, 24, 33)})
    FaceSeq_Push(d_->all, &c, 0);
  FaceDet_GroupPass(0, d_->all, d_->grouped[1], 2, d_->setAside);
  EXPECT_EQ(At(d_->grouped[1], 1)->viewCode, 33);
}

TEST_F(Scanning, GroupingMatchesABruteForceGrouping) {
  cv::RNG rng(21);
  for (int round = 0; round < 10; ++round) {
    FaceSeq_Clear(d_->all);
    FaceSeq_Clear(d_->grouped[0]);
    std::vector<FaceCand> in;
    for (int i = 0; i < 60; ++i) {
      const int cx = rng.uniform(0, 4) * 70 + 30, cy = rng.uniform(0, 3) * 70 + 30;
      FaceCand c = Cand(cx + rng.uniform(-4, 5), cy + rng.uniform(-4, 5), rng.uniform(20, 30), 16 + rng.uniform(0, 5),
                        rng.uniform(0, 200));
      in.push_back(c);
      FaceSeq_Push(d_->all, &c, 0);
    }
    FaceDet_GroupPass(0, d_->all, d_->grouped[0], 1, d_->setAside);
    // Brute force: connected components of the similarity, numbered by
    // first member; classes of two or more become means.
    const int n = static_cast<int>(in.size());
    std::vector<int> lab(n, -1);
    int k = 0;
    for (int i = 0; i < n; ++i) {
      if (lab[i] >= 0) continue;
      std::vector<int> st{i};
      lab[i] = k;
      while (!st.empty()) {
        const int a = st.back();
        st.pop_back();
        for (int b = 0; b < n; ++b)
          if (lab[b] < 0 && FaceCand_Similar(&in[a], &in[b])) {
            lab[b] = k;
            st.push_back(b);
          }
      }
      ++k;
    }
    std::vector<FaceCand> groups;
    int singles = 0;
    for (int c = 0; c < k; ++c) {
      long sx = 0, sy = 0, ss = 0, m = 0;
      int best = -1;
      for (int i = 0; i < n; ++i)
        if (lab[i] == c) {
          sx += in[i].x;
          sy += in[i].y;
          ss += in[i].width;
          ++m;
          best = std::max(best, in[i].score);
        }
      if (m == 1) ++singles;
      else groups.push_back(Cand((2 * sx + m) / (2 * m), (2 * sy + m) / (2 * m), (2 * ss + m) / (2 * m), 0, best, m));
    }
    ASSERT_EQ(d_->grouped[0]->total, static_cast<int>(groups.size()));
    EXPECT_EQ(d_->all->total, singles);
    for (size_t i = 0; i < groups.size(); ++i) {
      const FaceCand* g = At(d_->grouped[0], static_cast<int>(i));
      EXPECT_EQ(g->x, groups[i].x);
      EXPECT_EQ(g->y, groups[i].y);
      EXPECT_EQ(g->width, groups[i].width);
      EXPECT_EQ(g->score, groups[i].score);
      EXPECT_EQ(g->neighbours, groups[i].neighbours);
    }
  }
}

TEST_F(Scanning, FinalGroupingKeepsFacesOfTheLaterPasses) {
  // Candidates that only the 90-degree pass produced, never grouped during
  // the scan: the final grouping takes them as pass-2 faces.
  // Their scores are too low for the last-chance clusters, so only grouping
  // them as pass 2 brings the face in.
  for (FaceCand c : {Cand(150, 100, 40, 33, 60), Cand(152, 101, 41, 33, 70), Cand(151, 99, 40, 34, 80)})
    FaceSeq_Push(d_->all, &c, 0);
  FaceDet_FinalGrouping(0, h_);
  FaceCandList* acc = h_->accepted;
  ASSERT_EQ(acc->count, 1);
  EXPECT_EQ(acc->verified[0], 1);  // a group of three windows
  EXPECT_EQ(acc->rect[0].left, (2 * 453 + 3) / 6);
  FaceDet_ConvertResult(&d_->result, acc, d_);
  ASSERT_EQ(d_->result.count, 1);
  EXPECT_EQ(d_->result.orients[0], 2);
}

TEST_F(Scanning, ResultCodesAndBoxes) {
  FaceCandList* acc = h_->accepted;
  const IntRect box{100, 80, 139, 131};
  const struct {
    i32 view, code;
    bool square;
  } cases[] = {{15, 1, true}, {16, 1, true}, {35, 7, false}, {19, 5, false}, {20, 12, false}, {65, 4, true},
               {67, 9, false}, {68, 8, false}, {36, 6, false}, {14, 0, true}, {73, 0, true}};
  acc->count = 0;
  for (const auto& c : cases) {
    const i32 i = acc->count++;
    acc->state[i] = 1;
    acc->rect[i] = box;
    acc->viewCode[i] = c.view;
  }
  FaceDet_ConvertResult(&d_->result, acc, d_);
  ASSERT_EQ(d_->result.count, acc->count);
  const IntRect sq = FaceDet_SquareBox(box);
  EXPECT_EQ(sq.left, 120 - 20);
  EXPECT_EQ(sq.top, 106 - 20);
  EXPECT_EQ(sq.right, 140);
  EXPECT_EQ(sq.bottom, 126);
  for (i32 i = 0; i < acc->count; ++i) {
    EXPECT_EQ(d_->result.orients[i], cases[i].code) << cases[i].view;
    const IntRect& r = d_->result.rects[i];
    const IntRect& want = cases[i].square ? sq : box;
    EXPECT_TRUE(r.left == want.left && r.top == want.top && r.right == want.right && r.bottom == want.bottom)
        << cases[i].view;
    EXPECT_EQ(acc->state[i], 2);
  }
}

TEST_F(Scanning, CompactionFillsHolesFromTheEnd) {
  FaceCandList* acc = h_->accepted;
  acc->count = 5;
  const i32 st[5] = {1, 0, 1, 0, 2};
  for (i32 i = 0; i < 5; ++i) {
    acc->state[i] = st[i];
    acc->viewCode[i] = 100 + i;
  }
  FaceDet_CompactList(acc, d_);
  EXPECT_EQ(acc->count, 3);
  EXPECT_EQ(acc->viewCode[0], 100);
  EXPECT_EQ(acc->viewCode[1], 104);
  EXPECT_EQ(acc->viewCode[2], 102);
}

}  // namespace

namespace {

// The merge variant: one hit waits for a partner; a similar second hit
// forms the pair, the mask is cleared over the merged box widened by 0.15 of
// its size, and the merged hit goes through the choice of faces (an
// unverified face around it takes its box; without one it becomes a face).
TEST_F(Scanning, MergeVariantClearsTheWidenedMaskAndSelectsThePair) {
  for (bool withFace : {true, false}) {
    FaceCandList* acc = h_->accepted;
    acc->count = 0;
    if (withFace) {
      acc->count = 1;
      acc->state[0] = 1;
      acc->verified[0] = 0;
      acc->rect[0] = {90, 90, 129, 129};
      acc->viewCode[0] = 18;
    }
    std::memset(d_->mask->data, 1, static_cast<size_t>(d_->mask->pitch) * d_->mask->height);
    FaceSeq* hits = d_->work2;
    FaceSeq_Clear(hits);
    i32 nextId = 1;
    FaceCand a{40, 17, 100, 100, 30, 0, 1}, b{60, 16, 102, 101, 30, 0, 1};
    FaceSeq_Push(hits, &a, 0);
    EXPECT_FALSE(FaceDet_PatchMergeSelect(d_, acc, hits, &nextId, 1, 0));
    EXPECT_EQ(At(hits, 0)->height, 1);  // linked, waiting
    FaceSeq_Push(hits, &b, 0);
    ASSERT_TRUE(FaceDet_PatchMergeSelect(d_, acc, hits, &nextId, 1, 0));
    EXPECT_EQ(At(hits, 0)->height, -1);
    EXPECT_EQ(At(hits, 1)->height, -1);
    // Merged: x = ((100 + 102) x 2 + 2) >> 2 = 101, y = 101, size 30; the
    // mask is cleared over (101 - 4, 101 - 4) with size 38, at half scale.
    for (int r = 0; r < d_->mask->height; ++r)
      for (int c = 0; c < d_->mask->width; ++c) {
        const bool inside = c >= 97 / 2 && c <= 97 / 2 + 38 / 2 - 1 && r >= 97 / 2 && r <= 97 / 2 + 38 / 2 - 2;
        ASSERT_EQ(d_->mask->data[r * d_->mask->pitch + c], inside ? 0 : 1) << c << "," << r;
      }
    ASSERT_EQ(acc->count, 1);
    EXPECT_EQ(acc->state[0], 1);
    EXPECT_EQ(acc->rect[0].left, 101);
    EXPECT_EQ(acc->rect[0].top, 101);
    EXPECT_EQ(acc->rect[0].right, 130);
    EXPECT_EQ(acc->rect[0].bottom, 130);
    EXPECT_EQ(acc->viewCode[0], withFace ? 18 : 17);  // the face keeps its code; a new one takes the first hit's
  }
}

}  // namespace

// The last-chance faces of the final grouping need a score of 101: a lone
// candidate of 100 is not added, one of 101 is.
TEST_F(Scanning, FinalGroupingScoreLimit) {
  for (i32 score : {100, 101}) {
    SCOPED_TRACE(score);
    FaceSeq_Clear(d_->all);
    for (FaceSeq* g : d_->grouped) FaceSeq_Clear(g);
    FaceSeq_Clear(d_->setAside);
    d_->curPass = 1;
    d_->lockState = 0;
    h_->accepted->count = 0;
    FaceCand c = Cand(100, 100, 24, 17, score);
    FaceSeq_Push(d_->all, &c, 0);
    FaceDet_FinalGrouping(0, h_);
    ASSERT_EQ(h_->accepted->count, score >= 101 ? 1 : 0);
    if (score >= 101) {
      EXPECT_EQ(h_->accepted->rect[0].left, 100);
      EXPECT_EQ(h_->accepted->rect[0].right, 123);
    }
  }
}
