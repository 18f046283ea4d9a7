// Dense matrix: views, whole-block recovery and borders against cv::Mat,
// row-wise copies of views, ownership.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "night/align/dense_mat.h"
#include "support/fixtures.h"

namespace {

DenseMat ViewOf(cv::Mat& m) {
  DenseMat d;
  DenseMat_Init(&d);
  DenseMat_InitView(&d, m.rows, m.cols, static_cast<u32>(m.elemSize()), m.data, static_cast<u32>(m.step[0]));
  return d;
}

cv::Mat AsMat(const DenseMat& d, int type) {
  return cv::Mat(DenseMat_Rows(&d), DenseMat_Cols(&d), type, DenseMat_Data(&d), static_cast<size_t>(DenseMat_Step(&d)));
}

}  // namespace

TEST(DenseMat, ViewsAndCreate) {
  DenseMat m;
  DenseMat_Init(&m);
  EXPECT_EQ(m.bEmpty, 1);
  u8 buf[60];
  DenseMat_InitView(&m, 0, 4, 1, buf, 0);
  EXPECT_EQ(m.bEmpty, 1);  // rows 0: unchanged
  DenseMat_InitView(&m, 3, 4, 2, buf, 0);
  EXPECT_EQ(DenseMat_Step(&m), 8);
  EXPECT_EQ(m.pDataEnd - m.pDataStart, 24);
  EXPECT_EQ(m.bOwns, 0);
  EXPECT_EQ(DenseMat_AlignUp(13, 16), 16u);
  EXPECT_EQ(DenseMat_AlignUp(32, 16), 32u);
  // A second create on an owner gives the first block back (the leak check
  // of the sanitizer build sees it otherwise).
  DenseMat o;
  DenseMat_Init(&o);
  DenseMat_Create(&o, 0, 5, 7, 1, 0);
  ASSERT_EQ(o.bOwns, 1);
  DenseMat_Create(&o, 0, 6, 3, 8, 32);
  EXPECT_EQ(DenseMat_Step(&o), 32);
  EXPECT_EQ(o.pDataEnd - o.pDataStart, 6 * 32);
  {
    vltest::AllocFailure fail(1);
    DenseMat_Create(&o, 0, 2, 2, 1, 0);
  }
  EXPECT_EQ(DenseMat_Data(&o), nullptr);
  EXPECT_EQ(o.bEmpty, 1);
  // Assignment makes a view; releasing the view leaves the owner intact.
  DenseMat_Create(&o, 0, 4, 4, 1, 0);
  DenseMat v;
  DenseMat_Init(&v);
  DenseMat_Assign(&v, &o);
  EXPECT_EQ(v.bOwns, 0);
  EXPECT_EQ(DenseMat_Data(&v), DenseMat_Data(&o));
  DenseMat_Release(&v);
  DenseMat_Release(&o);
  DenseMat e;
  DenseMat_Init(&e);
  DenseMat_Assign(&v, &e);
  EXPECT_EQ(v.bEmpty, 1);
  EXPECT_EQ(v.elemSize, 0u);
}

// Offsets and whole sizes recovered from a view, growth and shrinking
// clipped to the block: the same as cv::Mat's locateROI and adjustROI.
TEST(DenseMat, LocateAndAdjustMatchOpenCV) {
  const struct {
    int rows, cols, type, x, y, w, h;
  } cases[] = {{10, 12, CV_8UC1, 3, 2, 5, 4},  {10, 12, CV_8UC1, 0, 0, 12, 10}, {9, 7, CV_64FC1, 2, 3, 4, 5},
               {9, 7, CV_64FC1, 0, 4, 7, 1},   {40, 50, CV_8UC1, 21, 21, 8, 6}, {6, 6, CV_8UC1, 5, 5, 1, 1}};
  const int adj[][4] = {{1, 1, 1, 1}, {-1, -1, -1, -1}, {5, 0, 0, 7}, {-21, -21, -21, -21}, {100, 100, 100, 100}};
  for (const auto& c : cases) {
    cv::Mat full = vltest::RandomMat(c.rows, c.cols, c.type, 3);
    DenseMat whole = ViewOf(full);
    DenseMat v;
    DenseMat_Init(&v);
    DenseMat_SubView(&v, &whole, DensePoint{c.x, c.y}, DenseSize{c.w, c.h});
    cv::Mat roi = full(cv::Rect(c.x, c.y, c.w, c.h));
    ASSERT_EQ(DenseMat_Data(&v), roi.data);
    DenseSize ws{0, 0};
    DensePoint ofs{0, 0};
    DenseMat_LocateROI(&v, &ws, &ofs);
    cv::Size cs;
    cv::Point co;
    roi.locateROI(cs, co);
    EXPECT_EQ(ws.width, cs.width);
    EXPECT_EQ(ws.height, cs.height);
    EXPECT_EQ(ofs.x, co.x);
    EXPECT_EQ(ofs.y, co.y);
    for (const auto& a : adj) {
      if (c.w + a[2] + a[3] < 1 || c.h + a[0] + a[1] < 1) continue;  // OpenCV refuses an empty result
      DenseMat g = v;
      cv::Mat r2 = roi;
      DenseMat_AdjustROI(&g, a[0], a[1], a[2], a[3]);
      r2.adjustROI(a[0], a[1], a[2], a[3]);
      EXPECT_EQ(DenseMat_Data(&g), r2.data);
      EXPECT_EQ(DenseMat_Rows(&g), r2.rows);
      EXPECT_EQ(DenseMat_Cols(&g), r2.cols);
    }
  }
  // A level made with a border b: -b on every side gives the inner view, +b
  // the whole block again.
  DenseMat lvl;
  DenseMat_Init(&lvl);
  DenseMat_Create(&lvl, 0, 30 + 42, 20 + 42, 1, 0);
  DenseMat inner = lvl;
  inner.bOwns = 0;
  DenseMat_AdjustROI(&inner, -21, -21, -21, -21);
  EXPECT_EQ(DenseMat_Rows(&inner), 30);
  EXPECT_EQ(DenseMat_Cols(&inner), 20);
  EXPECT_EQ(DenseMat_Data(&inner), DenseMat_Data(&lvl) + 21 * 62 + 21);
  DenseMat_AdjustROI(&inner, 21, 21, 21, 21);
  EXPECT_EQ(DenseMat_Data(&inner), DenseMat_Data(&lvl));
  EXPECT_EQ(DenseMat_Rows(&inner), 72);
  DenseMat_Release(&lvl);
}

TEST(DenseMat, BordersMatchCopyMakeBorder) {
  const struct {
    int rows, cols, type, top, bottom, left, right;
  } cases[] = {{1, 1, CV_8UC1, 3, 2, 4, 1},  {5, 7, CV_8UC1, 2, 3, 1, 4},   {5, 7, CV_64FC1, 2, 1, 3, 2},
               {3, 2, CV_8UC1, 5, 6, 7, 5},  {40, 30, CV_8UC1, 21, 21, 21, 21}, {4, 4, CV_16SC2, 2, 2, 2, 2},
               {6, 9, CV_8UC1, 0, 0, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rows << "x" << c.cols << " t" << c.type);
    cv::Mat src = vltest::RandomMat(c.rows, c.cols, c.type, 5, 0, 200, 3);
    DenseMat s = ViewOf(src);
    for (int kind : {DENSE_BORDER_ZERO, DENSE_BORDER_REFLECT101}) {
      cv::Mat out(c.rows + c.top + c.bottom, c.cols + c.left + c.right, c.type, cv::Scalar::all(99));
      DenseMat d = ViewOf(out);
      ASSERT_EQ(DenseMat_CopyMakeBorder(&s, &d, c.top, c.bottom, c.left, c.right, kind), VL_OK);
      cv::Mat ref;
      cv::copyMakeBorder(src.clone(), ref, c.top, c.bottom, c.left, c.right,
                         kind == DENSE_BORDER_ZERO ? cv::BORDER_CONSTANT : cv::BORDER_REFLECT_101, cv::Scalar::all(0));
      cv::Mat diff = out != ref;
      EXPECT_EQ(cv::countNonZero(diff.reshape(1)), 0) << kind;
    }
  }
  cv::Mat a(4, 4, CV_8UC1), b(5, 5, CV_8UC1);
  DenseMat da = ViewOf(a), db = ViewOf(b);
  EXPECT_EQ(DenseMat_CopyMakeBorder(&da, &db, 0, 0, 0, 0, 2), VL_UNSUPPORTED);
  EXPECT_EQ(DenseMat_CopyMakeBorder(&da, &db, 2, 0, 0, 0, DENSE_BORDER_ZERO), VL_BAD_ARG);
  vltest::AllocFailure fail(1);
  EXPECT_EQ(DenseMat_CopyMakeBorder(&da, &db, 1, 0, 1, 0, DENSE_BORDER_REFLECT101), VL_NO_MEMORY);
}

// Copies between views of blocks with other steps go row by row: the bytes
// around the destination view stay as they were.
TEST(DenseMat, CopyOfViewsKeepsTheirNeighbours) {
  cv::Mat big = vltest::RandomMat(12, 16, CV_8UC1, 7);
  cv::Mat other = vltest::RandomMat(9, 11, CV_8UC1, 8);
  const cv::Mat bigBefore = big.clone();
  DenseMat B = ViewOf(big), O = ViewOf(other);
  DenseMat vs, vd;
  DenseMat_Init(&vs);
  DenseMat_Init(&vd);
  DenseMat_SubView(&vs, &O, DensePoint{2, 1}, DenseSize{5, 6});
  DenseMat_SubView(&vd, &B, DensePoint{7, 3}, DenseSize{5, 6});
  DenseMat_CopyTo(&vs, &vd);
  cv::Mat expect = bigBefore.clone();
  other(cv::Rect(2, 1, 5, 6)).copyTo(expect(cv::Rect(7, 3, 5, 6)));
  EXPECT_EQ(cv::norm(big, expect, cv::NORM_INF), 0.0);
  DenseMat wrong;
  DenseMat_Init(&wrong);
  DenseMat_SubView(&wrong, &O, DensePoint{0, 0}, DenseSize{4, 6});
  DenseMat_CopyTo(&wrong, &vd);  // shapes differ: nothing
  EXPECT_EQ(cv::norm(big, expect, cv::NORM_INF), 0.0);
  // A view larger than its source is refused.
  DenseMat_SubView(&wrong, &O, DensePoint{0, 0}, DenseSize{12, 2});
  EXPECT_EQ(DenseMat_Cols(&wrong), 4);
}

TEST(DenseMat, Transpose) {
  cv::Mat a = vltest::RandomMat(2, 3, CV_8UC1, 1), t(3, 2, CV_8UC1, cv::Scalar(0));
  DenseMat da = ViewOf(a), dt = ViewOf(t);
  DenseMat_Transpose(&da, &dt);
  EXPECT_EQ(cv::norm(t, a.t(), cv::NORM_INF), 0.0);
  cv::Mat d = vltest::RandomMat(4, 3, CV_64FC1, 2, -5, 5), dtm(3, 4, CV_64FC1, cv::Scalar(0));
  DenseMat dd = ViewOf(d), ddt = ViewOf(dtm);
  DenseMat_Transpose(&dd, &ddt);
  EXPECT_EQ(cv::norm(dtm, d.t(), cv::NORM_INF), 0.0);
  cv::Mat f = vltest::RandomMat(2, 3, CV_32FC1, 3), ft(3, 2, CV_32FC1, cv::Scalar(7));
  DenseMat df = ViewOf(f), dft = ViewOf(ft);
  DenseMat_Transpose(&df, &dft);  // 4-byte elements: untouched
  EXPECT_EQ(cv::countNonZero(ft != 7), 0);
  (void)AsMat;
}

// Pyramid vectors: levels owned by the vector's block are released once,
// by the last reference, also after a reserve moved them.
TEST(DenseMat, MatrixVectorsReleaseOwnedLevels) {
  NightArray<DenseMat> v = NightArray_Empty<DenseMat>();
  ASSERT_TRUE(ShareVec_ReserveMat(&v, 3));
  ASSERT_TRUE(NightArray_Resize(&v, 3));
  for (int i = 0; i < 3; ++i) DenseMat_Create(&v.pData[i], 0, 8 + i, 8, 1, 0);
  ASSERT_TRUE(ShareVec_ReserveMat(&v, 9));  // private: moved, still owned
  EXPECT_EQ(v.pData[2].bOwns, 1);
  NightArray<DenseMat> w = NightArray_Empty<DenseMat>();
  ASSERT_TRUE(NightArray_Assign(&w, &v));
  EXPECT_EQ(*v.pRefCount, 2u);
  ASSERT_TRUE(ShareVec_ReserveMat(&w, 9));  // shared: w now holds views
  EXPECT_EQ(*v.pRefCount, 1u);
  EXPECT_EQ(w.pData[1].bOwns, 0);
  EXPECT_EQ(DenseMat_Data(&w.pData[1]), DenseMat_Data(&v.pData[1]));
  NightArray_Release(&w);
  NightArray_Release(&v);  // frees the three levels (the leak check sees it otherwise)
  NightArray<MatchRec> m = NightArray_Empty<MatchRec>();
  ASSERT_TRUE(ShareVec_ReserveMatch(&m, 2));
  ASSERT_TRUE(NightArray_Resize(&m, 2));
  EXPECT_EQ(m.pData[1].queryIdx, -1);
  EXPECT_EQ(m.pData[1].distance, 3.4028235e38f);
  NightArray_Release(&m);
}
