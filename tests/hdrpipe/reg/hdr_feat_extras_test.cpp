// Keypoint family extras: reloading the reference (given points rounded,
// capped at maxPoints; reselection equal to a fresh detection of the new
// frame), the stand-alone pair tracker against a known shift and against
// itself, with every allocation failing in turn, and the 32-bit planes
// (product, decimation and gradients against brute-force loops written from
// the rules).
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "hdrpipe/reg/hdr_desc.h"
#include "hdrpipe/reg/hdr_feat_extras.h"
#include "platform/mmem.h"
#include "support/fixtures.h"

namespace {

// Wraps the matrix without copying, so the matrix must outlive the frame and later writes to its
// pixels show through. Fields not set here stay zero.
ImageFrame Grey(const cv::Mat& m) {
  ImageFrame f{};
  f.uPixFmt = PIXFMT_GRAY8;
  f.iWidth = m.cols;
  f.iHeight = m.rows;
  f.pu8Plane[0] = m.data;
  f.iPitch[0] = static_cast<i32>(m.step);
  return f;
}

// Depends on the OpenCV sample images being installed at this path. For a file it can't read,
// imread returns an empty matrix and cv::resize then throws, which fails the test. The photo is
// stretched to exactly w x h, whatever its own proportions.
cv::Mat Photo(const char* name, int w, int h) {
  cv::Mat g = cv::imread(std::string("/usr/share/doc/opencv-doc/examples/data/") + name, cv::IMREAD_GRAYSCALE);
  cv::resize(g, g, cv::Size(w, h), 0, 0, cv::INTER_AREA);
  return g;
}

// A private 16 MiB heap for leak checks. Member order matters: block must be built before mem,
// which is created on top of it, and the destructor closes the manager while block still exists.
struct Manager {
  std::vector<unsigned char> block = std::vector<unsigned char>(16u << 20);
  MemHandle mem = MMemMgrCreate(block.data(), block.size());
  ~Manager() { MMemMgrDestroy(mem); }
  size_t Used() const {
    size_t used = 0, largest = 0;
    MMemMgrGetInfo(mem, &used, &largest);
    return used;
  }
};

TEST(HdrFeatExtras, SetReferenceWithGivenPoints) {
  const cv::Mat a = Photo("aloeL.jpg", 200, 150), b = Photo("building.jpg", 200, 150);
  const ImageFrame fa = Grey(a), fb = Grey(b);
  HdrFeatureSet* set = HdrFeat_Detect(0, &fa, 5, 4, 5, 4, nullptr, nullptr);
  ASSERT_NE(set, nullptr);
  // The values probe the rounding: 30.5 must become 31, which rounding halves to even would turn
  // into 30, and -0.2 must become 0. The last two points serve the cap check further down.
  const float x[5] = {10.4f, 30.5f, -0.2f, 50.0f, 60.0f}, y[5] = {20.6f, 40.0f, 5.5f, 50.0f, 60.0f};
  ASSERT_EQ(HdrFeat_SetReference(0, set, &fb, x, y, 3), 3);
  const int ex[3] = {10, 31, 0}, ey[3] = {21, 40, 6};
  float gx[4], gy[4];
  ASSERT_EQ(HdrFeat_GetPoints(set, gx, gy), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(gx[i], ex[i]);
    EXPECT_EQ(gy[i], ey[i]);
    u8 d[32];
    // Descriptors are recomputed from b at the rounded positions, so a set that kept a's
    // descriptors, or sampled at truncated positions, would show a distance above 0.
    HdrDesc_Compute(b.data, static_cast<i32>(b.step), 200, 150, ex[i], ey[i], d);
    EXPECT_EQ(HdrDesc_Distance(d, set->refDesc + 32 * i), 0) << i;
  }
  // Level 0 is the new frame.
  for (int yy = 0; yy < 150; ++yy)
    ASSERT_EQ(0, std::memcmp(set->referenceLevels[0]->data + yy * set->referenceLevels[0]->pitch, b.ptr(yy), 200));
  // More points than the set holds: the first maxPoints (4).
  EXPECT_EQ(HdrFeat_SetReference(0, set, &fb, x, y, 5), 4);
  EXPECT_EQ(HdrFeat_GetPoints(set, gx, gy), 4);
  EXPECT_EQ(gx[3], 50.0f);
  // Arguments.
  EXPECT_EQ(HdrFeat_GetPoints(set, nullptr, gy), 0);
  EXPECT_EQ(HdrFeat_GetPoints(nullptr, gx, gy), 0);
  const cv::Mat small = Photo("building.jpg", 100, 150);
  const ImageFrame fs = Grey(small);
  EXPECT_EQ(HdrFeat_SetReference(0, set, &fs, x, y, 3), 0);
  // A frame of another width is refused before the set changes: the four points from the previous
  // call are still there.
  EXPECT_EQ(set->count, 4);
  EXPECT_EQ(HdrFeat_SetReference(0, nullptr, &fb, x, y, 3), 0);
  HdrFeat_Free(0, set);
}

TEST(HdrFeatExtras, SetReferenceReselectsLikeAFreshDetection) {
  const cv::Mat a = Photo("aloeL.jpg", 320, 240), b = Photo("building.jpg", 320, 240);
  const ImageFrame fa = Grey(a), fb = Grey(b);
  HdrFeatureSet* set = HdrFeat_Detect(0, &fa, 5, 4, 5, 128, nullptr, nullptr);
  HdrFeatureSet* fresh = HdrFeat_Detect(0, &fb, 5, 4, 5, 128, nullptr, nullptr);
  ASSERT_NE(set, nullptr);
  ASSERT_NE(fresh, nullptr);
  const float px[1] = {3.0f};
  // The same set is reloaded three times, so anything left over from an earlier selection would
  // also show up as a difference from the fresh one.
  for (int mode = 0; mode < 3; ++mode) {
    // Null x, null y, n < 1: select anew.
    const i32 n = HdrFeat_SetReference(0, set, &fb, mode == 0 ? nullptr : px, mode == 1 ? nullptr : px,
                                       mode == 2 ? 0 : 1);
    ASSERT_EQ(n, fresh->count) << mode;
    ASSERT_GT(n, 20);
    for (int i = 0; i < n; ++i) {
      ASSERT_EQ(set->refX[i], fresh->refX[i]);
      ASSERT_EQ(set->refY[i], fresh->refY[i]);
      ASSERT_EQ(0, std::memcmp(set->refDesc + 32 * i, fresh->refDesc + 32 * i, 32));
    }
    for (int l = 0; l < set->levels; ++l) {
      const HdrPlane8 *p = set->referenceLevels[l], *q = fresh->referenceLevels[l];
      // Whole rows are compared, padding included. The gradient planes are measured with the
      // level's pitch, which relies on both kinds of plane having the same pitch at a given level.
      ASSERT_EQ(0, std::memcmp(p->data, q->data, static_cast<size_t>(p->pitch) * p->height)) << l;
      ASSERT_EQ(0, std::memcmp(set->gradX[l]->data, fresh->gradX[l]->data, static_cast<size_t>(p->pitch) * p->height));
      ASSERT_EQ(0, std::memcmp(set->gradY[l]->data, fresh->gradY[l]->data, static_cast<size_t>(p->pitch) * p->height));
    }
    // Tracking the new reference into itself keeps every point.
    EXPECT_EQ(HdrFeat_Track(set, &fb, nullptr, nullptr, 0), HdrFeat_Track(fresh, &fb, nullptr, nullptr, 0));
  }
  // No memory for the selection: nothing found.
  {
    // The inner scope limits the forced failure to this one call. The set must come out with a
    // count of 0 and still be usable, as the next reload shows.
    vltest::AllocFailure af(1);
    EXPECT_EQ(HdrFeat_SetReference(0, set, &fa, nullptr, nullptr, 0), 0);
  }
  EXPECT_EQ(set->count, 0);
  // A flat frame has no keypoints.
  const cv::Mat flat(240, 320, CV_8U, cv::Scalar(90));
  const ImageFrame ff = Grey(flat);
  EXPECT_EQ(HdrFeat_SetReference(0, set, &ff, nullptr, nullptr, 0), 0);
  HdrFeat_Free(0, set);
  HdrFeat_Free(0, fresh);
}

TEST(HdrFeatExtras, TrackPairItselfAndAKnownShift) {
  const cv::Mat a = Photo("aloeL.jpg", 320, 240);
  const ImageFrame fa = Grey(a);
  HdrFeatureSet* set = HdrFeat_Detect(0, &fa, 5, 4, 5, 128, nullptr, nullptr);
  ASSERT_NE(set, nullptr);
  const int n = set->count;
  ASSERT_GT(n, 30);
  std::vector<float> x2(n), y2(n);
  std::vector<i32> st(n), det(n);
  const i32 self = HdrFeat_TrackPair(0, &fa, &fa, set->refX, set->refY, x2.data(), y2.data(), st.data(), det.data(), n);
  // Even an unchanged frame may lose some points, so the test asks for more than nine tenths, not
  // all. The loop below then demands exact positions and distance 0 from those kept.
  EXPECT_GT(self, n * 9 / 10);
  int kept = 0;
  for (int i = 0; i < n; ++i) {
    if (st[i] < 0) continue;
    ++kept;
    EXPECT_EQ(x2[i], set->refX[i]);
    EXPECT_EQ(y2[i], set->refY[i]);
    EXPECT_EQ(st[i], 0);
    EXPECT_GE(det[i], 108);
  }
  EXPECT_EQ(kept, self);
  // The determinant output is that of level 0's mean structure tensor over
  // the radius-8 window (clipped to the plane), from a's own gradients.
  const HdrPlane8* gX = set->gradX[0];
  const HdrPlane8* gY = set->gradY[0];
  for (int i = 0; i < n; ++i) {
    if (st[i] < 0) continue;
    const int xi = static_cast<int>(set->refX[i]), yi = static_cast<int>(set->refY[i]);
    double sxx = 0, sxy = 0, syy = 0, cnt = 0;
    // Clipping shrinks the window near a border, hence the running sample count: 17 x 17 = 289
    // samples inside, but 14 columns when xi is 5 (0 to 13).
    for (int yy = std::max(yi - 8, 0); yy <= std::min(yi + 8, 239); ++yy)
      for (int xx = std::max(xi - 8, 0); xx <= std::min(xi + 8, 319); ++xx) {
        // Gradient planes keep signed values in unsigned bytes; without the cast a gradient of -1
        // would count as 255.
        const double u = static_cast<i8>(gX->data[yy * gX->pitch + xx]), v = static_cast<i8>(gY->data[yy * gY->pitch + xx]);
        sxx += u * u;
        sxy += u * v;
        syy += v * v;
        ++cnt;
      }
    const double d = (sxx / cnt) * (syy / cnt) - (sxy / cnt) * (sxy / cnt);
    // The expected value drops the fraction as the integer output does; the tolerance of 1 absorbs
    // small differences in how the means are rounded.
    EXPECT_NEAR(det[i], std::trunc(std::fabs(d)), 1.0) << i;
  }
  // b shows a's (x - 5, y + 3) at (x, y): points move by (+5, -3).
  cv::Mat b(a.size(), CV_8U);
  // Without WARP_INVERSE_MAP, warpAffine takes this as the source-to-destination map: what lies at
  // (100, 100) in a appears at (105, 97) in b.
  const cv::Mat M = (cv::Mat_<double>(2, 3) << 1, 0, 5, 0, 1, -3);
  cv::warpAffine(a, b, M, a.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
  const ImageFrame fb = Grey(b);
  std::vector<i32> st2(n);
  const i32 moved = HdrFeat_TrackPair(0, &fa, &fb, set->refX, set->refY, x2.data(), y2.data(), st2.data(), nullptr, n);
  EXPECT_GT(moved, n * 8 / 10);
  int close = 0;
  for (int i = 0; i < n; ++i) {
    if (st2[i] < 0) {
      EXPECT_EQ(x2[i], set->refX[i]);  // a lost point keeps its start
      continue;
    }
    if (std::fabs(x2[i] - set->refX[i] - 5) <= 0.25 && std::fabs(y2[i] - set->refY[i] + 3) <= 0.25) ++close;
    // Rounds halves away from zero, 2.5 to 3 and -2.5 to -3. The status must equal the descriptor
    // distance between the rounded start and the rounded end, so another rounding rule here would
    // compare different pixels.
    const auto r = [](float v) { return static_cast<i32>(v >= 0 ? std::trunc(v + 0.5) : std::trunc(v - 0.5)); };
    EXPECT_EQ(st2[i], HdrDesc_PairDistance(a.data, static_cast<i32>(a.step), 320, 240, b.data, static_cast<i32>(b.step),
                                           320, 240, r(set->refX[i]), r(set->refY[i]), r(x2[i]), r(y2[i])));
  }
  EXPECT_GE(close, moved * 9 / 10);
  // Points at x = 1 and y = h - 1 are lost at once: status -1, start kept;
  // a point in the middle is tracked.
  {
    const float px[3] = {1.0f, 100.0f, set->refX[0]}, py[3] = {50.0f, 239.0f, set->refY[0]};
    float qx[3], qy[3];
    // The statuses start at 7 so that a lost point is seen to be written as -1, not merely
    // skipped.
    i32 qs[3] = {7, 7, 7}, qd[3];
    // The return value counts kept points alone, so it depends on whether the set's first point
    // survived the self-tracking above.
    EXPECT_EQ(HdrFeat_TrackPair(0, &fa, &fa, px, py, qx, qy, qs, qd, 3), st[0] >= 0 ? 1 : 0);
    EXPECT_EQ(qs[0], -1);
    EXPECT_EQ(qs[1], -1);
    EXPECT_EQ(qx[0], 1.0f);
    EXPECT_EQ(qy[1], 239.0f);
    EXPECT_EQ(qs[2], st[0]);
  }
  // Sizes that differ, null arguments.
  const cv::Mat c = Photo("aloeL.jpg", 300, 240);
  const ImageFrame fc = Grey(c);
  EXPECT_EQ(HdrFeat_TrackPair(0, &fa, &fc, set->refX, set->refY, x2.data(), y2.data(), nullptr, nullptr, n), 0);
  EXPECT_EQ(HdrFeat_TrackPair(0, &fa, nullptr, set->refX, set->refY, x2.data(), y2.data(), nullptr, nullptr, n), 0);
  // Every allocation failing in turn: 0, nothing left behind.
  Manager m;
  const size_t before = m.Used();
  for (long k = 1; k <= 25; ++k) {  // row buffer, then 12 planes of two blocks
    i32 r;
    {
      // The failure is lifted at the end of this scope, before the heap is measured. Failing
      // allocation k for each k from 1 to 1 + 12 * 2 = 25 exercises every stage of the cleanup.
      vltest::AllocFailure af(k);
      r = HdrFeat_TrackPair(m.mem, &fa, &fb, set->refX, set->refY, x2.data(), y2.data(), nullptr, nullptr, n);
    }
    EXPECT_EQ(r, 0) << k;
    EXPECT_EQ(m.Used(), before) << k;
  }
  // After all the failed runs the same heap must still give the full result, and a successful run
  // must return its working memory too.
  EXPECT_EQ(HdrFeat_TrackPair(m.mem, &fa, &fb, set->refX, set->refY, x2.data(), y2.data(), nullptr, nullptr, n), moved);
  EXPECT_EQ(m.Used(), before);
  HdrFeat_Free(0, set);
}

TEST(HdrFeatExtras, Planes32ProductDecimationAndGradients) {
  HdrPlane8* a = HdrPlane8_Create(0, 9, 7);
  HdrPlane8* b = HdrPlane8_Create(0, 9, 7);
  std::memset(a->data, 255, static_cast<size_t>(a->pitch) * 7);
  std::memset(b->data, 255, static_cast<size_t>(b->pitch) * 7);
  HdrPlane32* p = HdrPlane32_Product(0, a, b);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(p->width, 9);
  // A flat index works because 32-bit rows follow each other without padding: 9 * 7 = 63 values.
  // The 8-bit planes need their pitch.
  for (int i = 0; i < 63; ++i) ASSERT_EQ(p->data[i], 255u * 255u);
  std::vector<u32> half(4 * 3);
  HdrFeat_Downsample2x32(nullptr, p->data, 9, half.data(), 4, 3);
  // Inside: 16 x 65025 >> 4 = 65025, & 255 = 1; row or column 0 loses the
  // weights of row or column -1.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) {
      // The 1-2-1 weights add up to 4 per axis, or 3 where index -1 is missing. At the corner 9 *
      // 65025 >> 4 = 36576, whose low byte is 224; along an edge 12 * 65025 >> 4 = 48768 gives
      // 128. The result keeps the low byte and does not saturate.
      const u32 w = (x == 0 ? 3u : 4u) * (y == 0 ? 3u : 4u);
      EXPECT_EQ(half[y * 4 + x], ((w * 65025u) >> 4) & 255u) << x << "," << y;
      if (x > 0 && y > 0) EXPECT_EQ(half[y * 4 + x], 1u);
    }
  // Random planes against loops written from the rules.
  std::mt19937 rng(11);
  for (int i = 0; i < 63; ++i) {
    a->data[(i / 9) * a->pitch + i % 9] = static_cast<u8>(rng());
    b->data[(i / 9) * b->pitch + i % 9] = static_cast<u8>(rng());
  }
  HdrPlane32_Free(0, p);
  p = HdrPlane32_Product(0, a, b);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 9; ++x) ASSERT_EQ(p->data[y * 9 + x], u32(a->data[y * a->pitch + x]) * b->data[y * b->pitch + x]);
  HdrPlane32* gx = HdrPlane32_Create(0, 9, 7);
  HdrPlane32* gy = HdrPlane32_Create(0, 9, 7);
  HdrPlane32* t = HdrPlane32_Create(0, 4, 3);
  std::vector<u32> row(3 * 9);
  ASSERT_EQ(HdrFeat_Gradients32(row.data(), p, gx, gy, t), 0);
  // Reads the product with coordinates clamped to the plane, in a signed type so that the
  // differences below can go negative.
  auto I = [&](int x, int y) -> long long {
    return p->data[std::min(std::max(y, 0), 6) * 9 + std::min(std::max(x, 0), 8)];
  };
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 9; ++x) {
      auto s = [&](int xx) { return I(xx, y - 1) + 2 * I(xx, y) + I(xx, y + 1); };
      auto tt = [&](int yy) { return I(x - 1, yy) + 2 * I(x, yy) + I(x + 1, yy); };
      // At a border the missing neighbour is the border column itself, so x = 0 uses s(1) - s(0).
      // The shift rounds down, not towards zero: -9 >> 3 is -2, where -9 / 8 would be -1. The
      // planes hold such negatives as unsigned bit patterns, hence the i32 cast.
      const long long ex = (s(std::min(x + 1, 8)) - s(std::max(x - 1, 0))) >> 3;
      const long long ey = (tt(std::min(y + 1, 6)) - tt(std::max(y - 1, 0))) >> 3;
      ASSERT_EQ(static_cast<i32>(gx->data[y * 9 + x]), ex) << x << "," << y;
      ASSERT_EQ(static_cast<i32>(gy->data[y * 9 + x]), ey) << x << "," << y;
    }
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) {
      // Unlike the gradients, decimation doesn't replicate the border: samples at index -1 are
      // left out and the divisor stays 16, so the first row and column come out weaker.
      u32 sum = 0;
      for (int j = -1; j <= 1; ++j)
        for (int i = -1; i <= 1; ++i)
          if (2 * x + i >= 0 && 2 * y + j >= 0)
            sum += (i == 0 ? 2u : 1u) * (j == 0 ? 2u : 1u) * p->data[(2 * y + j) * 9 + 2 * x + i];
      ASSERT_EQ(t->data[y * 4 + x], (sum >> 4) & 255u);
    }
  // Checks: missing planes 2, small gradient plane 2, no row buffer 0 and
  // nothing done.
  HdrPlane32* small = HdrPlane32_Create(0, 8, 7);
  EXPECT_EQ(HdrFeat_Gradients32(row.data(), nullptr, gx, gy, nullptr), 2);
  EXPECT_EQ(HdrFeat_Gradients32(row.data(), p, nullptr, gy, nullptr), 2);
  EXPECT_EQ(HdrFeat_Gradients32(row.data(), p, small, gy, nullptr), 2);
  const u32 keep = gx->data[5];
  // A missing row buffer returns 0, the same as success, so the return value can't show that
  // nothing ran. This marker can: a gradient pass would overwrite it.
  gx->data[5] = 12345;
  EXPECT_EQ(HdrFeat_Gradients32(nullptr, p, gx, gy, nullptr), 0);
  EXPECT_EQ(gx->data[5], 12345u);
  gx->data[5] = keep;
  EXPECT_EQ(HdrPlane32_Product(0, a, nullptr), nullptr);
  HdrPlane8* big = HdrPlane8_Create(0, 10, 7);
  EXPECT_EQ(HdrPlane32_Product(0, a, big), nullptr);  // a smaller than b
  {
    vltest::AllocFailure af(1);
    EXPECT_EQ(HdrPlane32_Create(0, 4, 4), nullptr);
  }
  {
    // Here the first allocation succeeds and the second fails, so the product has to give up
    // part-way and still return null.
    vltest::AllocFailure af(2);
    EXPECT_EQ(HdrPlane32_Product(0, a, b), nullptr);
  }
  EXPECT_EQ(HdrPlane32_Create(0, 0, 4), nullptr);
  HdrPlane32_Free(0, nullptr);
  for (HdrPlane32* q : {p, gx, gy, t, small}) HdrPlane32_Free(0, q);
  HdrPlane8_Free(0, a);
  HdrPlane8_Free(0, b);
  HdrPlane8_Free(0, big);
}

}  // namespace
