// The render steps: focus levels, the defocus map, the blur table and ranges
// against brute force and the known numbers; the render sequence against a
// chain of brute-force steps, its pass-through cases and its failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "platform/mmem.h"
#include "support/fixtures.h"
#include "support/paths.h"
#include "support/video_ctx.h"
#include "support/video_refs.h"
#include "video/video_refocus.h"
#include "video/vimg_resize.h"

namespace {

using vltest::BruteBoxMean;
using vltest::BruteMid;
using vltest::BruteResize;

bool Same(const cv::Mat& a, const cv::Mat& b) { return cv::countNonZero(a.reshape(1) != b.reshape(1)) == 0; }

cv::Mat Plane(const ImageFrame* f, int p, int w, int h, int type = CV_8UC1) {
  return cv::Mat(h, w, type, f->pu8Plane[p], (size_t)f->iPitch[p]);
}

// ---- focus levels ----

// Median of the clamped 5 x 5 window around the rounded, clamped point.
int BruteFocusPoint(const cv::Mat& d, int x, int y, float scale) {
  const int px = std::min(std::max((int)std::trunc((double)((float)x / scale) + 0.5), 0), d.cols - 1);
  const int py = std::min(std::max((int)std::trunc((double)((float)y / scale) + 0.5), 0), d.rows - 1);
  std::vector<int> v;
  for (int r = std::max(py - 2, 0); r <= std::min(py + 2, d.rows - 1); ++r)
    for (int c = std::max(px - 2, 0); c <= std::min(px + 2, d.cols - 1); ++c) v.push_back(d.at<uint8_t>(r, c));
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2] + 1) >> 1;
}

TEST(VideoFocusLevel, PointIsTheWindowMedianUpToTheMapEdges) {
  cv::Mat d = vltest::RandomMat(27, 48, CV_8UC1, 5, 64, 193);
  ImageFrame f = vltest::GreyFrame(d);
  const float scale = 4.0f;
  // Corners, edges (the last column), even windows (4 x 5) and the inside.
  const int pts[][2] = {{0, 0}, {191, 0}, {191, 107}, {4, 50}, {6, 50}, {100, 8}, {100, 60}, {187, 105}, {2, 2}};
  for (const auto& p : pts)
    EXPECT_EQ(VideoRefocus_FocusLevelAtPoint(&f, p[0], p[1], scale), BruteFocusPoint(d, p[0], p[1], scale))
        << p[0] << "," << p[1];
  cv::RNG rng(3);
  for (int i = 0; i < 200; ++i) {
    const int x = rng.uniform(0, 192), y = rng.uniform(0, 108);
    ASSERT_EQ(VideoRefocus_FocusLevelAtPoint(&f, x, y, scale), BruteFocusPoint(d, x, y, scale)) << x << "," << y;
  }
  // A window of two columns by three rows on a tiny map: an even count.
  cv::Mat t = (cv::Mat_<uint8_t>(3, 2) << 10, 20, 30, 40, 51, 60);
  ImageFrame tf = vltest::GreyFrame(t);
  EXPECT_EQ(VideoRefocus_FocusLevelAtPoint(&tf, 0, 1, 1.0f), (30 + 40 + 1) >> 1);
}

int BruteFocusRect(const cv::Mat& d, int mw, int mh, const int r[4]) {
  const float sx = (float)mw / d.cols, sy = (float)mh / d.rows;
  auto map = [](int v, float s) { return (int)std::trunc((double)((float)v / s) + 0.5); };
  const int l = map(r[0], sx), t = map(r[1], sy), rr = map(r[2], sx), b = map(r[3], sy);
  int x0 = std::max(l, 0), x1 = rr < d.cols ? rr : d.cols - 1, y0 = std::max(t, 0), y1 = b < d.rows ? b : d.rows - 1;
  if (x0 == x1) {
    if (l >= 1) {
      x0 = x0 - 1, x1 = l;
    } else {
      x0 = 0, x1 = 1;
    }
  }
  if (y0 == y1) {
    if (t >= 1) {
      y0 = y0 - 1, y1 = t;
    } else {
      y0 = 0, y1 = 1;
    }
  }
  if (y0 > y1) return 255;
  int m = 255;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) m = std::min(m, (int)d.at<uint8_t>(y, x));
  return m;
}

TEST(VideoFocusLevel, RectangleMinimumWithItsOneColumnAndRowRules) {
  cv::Mat d = vltest::RandomMat(20, 30, CV_8UC1, 9);
  ImageFrame f = vltest::GreyFrame(d);
  // Main frame 120 x 80: scale 4 each way.
  const int rects[][4] = {{8, 8, 40, 40}, {0, 0, 119, 79},   {40, 20, 40, 60},  {0, 20, 2, 60},     {40, 20, 80, 20},
                          {40, 0, 80, 1}, {60, 70, 100, 10}, {116, 0, 119, 79}, {200, 10, 300, 20}, {4, 4, 4, 4}};
  for (const auto& r : rects) {
    SCOPED_TRACE(::testing::Message() << r[0] << "," << r[1] << "," << r[2] << "," << r[3]);
    EXPECT_EQ(VideoRefocus_FocusLevelInRect(&f, 120, 80, r), BruteFocusRect(d, 120, 80, r));
  }
  // A zero-width rectangle at column 10 of the map reads column 9.
  d.setTo(200);
  d.col(9).setTo(70);
  const int r[4] = {40, 8, 40, 40};
  EXPECT_EQ(VideoRefocus_FocusLevelInRect(&f, 120, 80, r), 70);
  const int below[4] = {40, 60, 80, 10};  // rows 15 .. 2: empty
  EXPECT_EQ(VideoRefocus_FocusLevelInRect(&f, 120, 80, below), 255);
  // A zero-width rectangle at column 0 reads column 0 (there is none left of it).
  d.setTo(200);
  d.col(0).setTo(60);
  const int left[4] = {0, 8, 1, 40};
  EXPECT_EQ(VideoRefocus_FocusLevelInRect(&f, 120, 80, left), 60);
}

// ---- defocus map, ranges, blur table ----

cv::Mat BruteDefocus(const cv::Mat& d, int c, int a, int b, int k) {
  const int t = (std::max(a, b) * k) >> 4, a1 = std::max(a, 1);
  cv::Mat o(d.size(), CV_8UC1);
  for (int i = 0; i < (int)d.total(); ++i) {
    const int v = d.data[i];
    int r;
    if (v <= c) {
      r = std::min(c - v, t);
    } else if (a1 >= b) {
      r = v - c;
    } else {
      const int s = std::min(255, b * 128 / a1);
      r = std::min(255, ((v - c) * s + 64) >> 7);
    }
    o.data[i] = (uint8_t)r;
  }
  return o;
}

TEST(VideoDefocusMap, BothSidesAroundTheirLimits) {
  cv::Mat d(1, 256, CV_8UC1);
  for (int i = 0; i < 256; ++i) d.at<uint8_t>(0, i) = (uint8_t)i;
  ImageFrame df = vltest::GreyFrame(d);
  // A = B and A = B - 1 (the stretch starts), s = 255 and 256 (capped), the
  // zero range, the near cap.
  const int cases[][3] = {{10, 40, 100},  {40, 40, 100}, {39, 40, 100}, {1, 2, 100}, {128, 255, 60},
                          {127, 255, 60}, {0, 0, 128},   {60, 20, 128}, {0, 30, 64}};
  for (const auto& cs : cases) {
    cv::Mat o(1, 256, CV_8UC1, cv::Scalar(1));
    ImageFrame of = vltest::GreyFrame(o);
    VideoRefocus_DefocusMap(&df, &of, cs[2], cs[0], cs[1], 12);
    EXPECT_TRUE(Same(o, BruteDefocus(d, cs[2], cs[0], cs[1], 12))) << cs[0] << " " << cs[1];
  }
  // A = 10, B = 40: above c scaled by 255 / 128 and saturating.
  cv::Mat o(1, 256, CV_8UC1);
  ImageFrame of = vltest::GreyFrame(o);
  VideoRefocus_DefocusMap(&df, &of, 100, 10, 40, 12);
  EXPECT_EQ(o.at<uint8_t>(0, 110), (10 * 255 + 64) >> 7);
  EXPECT_EQ(o.at<uint8_t>(0, 250), 255);
  EXPECT_EQ(o.at<uint8_t>(0, 50), (40 * 12) >> 4);  // the near side capped at 30
  EXPECT_EQ(o.at<uint8_t>(0, 80), 20);
  // With s = 256 the cap to 255 shows at 100 levels above c.
  VideoRefocus_DefocusMap(&df, &of, 100, 1, 2, 12);
  EXPECT_EQ(o.at<uint8_t>(0, 200), (100 * 255 + 64) >> 7);
}

// Rows whose width is no multiple of 4, inside wider rows: every pixel of the
// map as the rule gives it, nothing beyond the width written.
TEST(VideoDefocusMap, OddWidthsInsidePaddedRows) {
  for (int w : {1, 3, 37, 64}) {
    cv::Mat dBig = vltest::RandomMat(5, w + 9, CV_8UC1, w), oBig(5, w + 11, CV_8UC1, cv::Scalar(7));
    cv::Mat d = dBig(cv::Rect(0, 0, w, 5)), o = oBig(cv::Rect(0, 0, w, 5));
    ImageFrame df = vltest::GreyFrame(d), of = vltest::GreyFrame(o);
    VideoRefocus_DefocusMap(&df, &of, 120, 20, 50, 12);
    EXPECT_TRUE(Same(o, BruteDefocus(d.clone(), 120, 20, 50, 12))) << w;
    EXPECT_EQ(cv::countNonZero(oBig(cv::Rect(w, 0, 11, 5)) != 7), 0) << w;
  }
}

TEST(VideoBlurRanges, StretchedBySpreadAndEmptyAtZero) {
  struct Case {
    int c0, L, U, s;
    int c, A, B, M, m;
  } cases[] = {
      {120, 64, 192, 0, 120, 72, 56, 72, 72},     // spread below the range: plain distances
      {120, 100, 130, 60, 120, 20, 40, 40, 20},   // spread 60 over a range of 30 doubles both sides
      {30, 64, 192, 10, 64, 128, 0, 128, 128},    // clamped to the low end
      {250, 64, 192, 10, 192, 0, 128, 128, 128},  // clamped to the high end
      {80, 80, 80, 10, 80, 0, 0, 0, 0},           // one level: nothing to blur
      {81, 80, 81, 4, 81, 0, 4, 4, 1},            // one level apart: stretched to the spread
  };
  for (const Case& k : cases) {
    int c, A, B, M;
    EXPECT_EQ(VideoRefocus_BlurRanges(k.c0, k.L, k.U, k.s, &c, &A, &B, &M), k.m) << k.c0;
    EXPECT_EQ(c, k.c);
    EXPECT_EQ(A, k.A) << k.c0;
    EXPECT_EQ(B, k.B) << k.c0;
    EXPECT_EQ(M, k.M) << k.c0;
  }
  // The restore threshold M / 8 stops at 50.
  EXPECT_EQ(VideoRefocus_RestoreThreshold(400), 50);
  EXPECT_EQ(VideoRefocus_RestoreThreshold(408), 50);
  EXPECT_EQ(VideoRefocus_RestoreThreshold(399), 49);
  EXPECT_EQ(VideoRefocus_RestoreThreshold(7), 0);
}

// The table's rule, transcribed step by step.
std::vector<int> BruteBlurTable(int p, int m, float a, float b) {
  std::vector<int> t(256, -1);
  const int start = (int)((float)m * b), z = std::min(start, 254);
  const int end = std::min(m - (int)((float)m * a), 256), peak = p * 191 / 100 + 64;
  int next = 0;
  if (start >= 1) {
    for (int i = 0; i < std::max(z, 1); ++i) t[i] = 0;
    next = std::max(z, 1);
  }
  for (int i = next; i < end; ++i) t[i] = (i - z) * peak / (end - z);
  next = end;
  for (int i = next; i <= 255; ++i) t[i] = peak;
  if (z >= 0) {
    const int e = t[z + 1];
    for (int i = 0; i <= z; ++i) t[i] = i * e / (z + 1);
  }
  return t;
}

TEST(VideoBlurTable, KnownRampAndTheRuleAtItsLimits) {
  u8 t[256];
  VideoRefocus_BuildBlurTable(t, 100, 100, 0.4f, 0.2f);
  for (int i = 0; i <= 20; ++i) ASSERT_EQ(t[i], i * 6 / 21) << i;
  for (int i = 21; i <= 59; ++i) ASSERT_EQ(t[i], (i - 20) * 255 / 40) << i;
  for (int i = 60; i < 256; ++i) ASSERT_EQ(t[i], 255) << i;
  EXPECT_EQ(t[5], 1);
  EXPECT_EQ(t[59], 248);
  // start 0 and 1, the end capped at 256, z capped at 254, the percentage 0.
  struct Case {
    int p, m;
    float a, b;
  } cases[] = {{100, 4, 0.4f, 0.2f},   {100, 5, 0.4f, 0.2f},       {70, 400, 0.0f, 0.1f},
               {70, 600, 0.1f, 0.5f},  {0, 100, 0.4f, 0.2f},       {55, 1, 0.0f, 0.0f},
               {100, 300, 0.5f, 0.5f}, {33, 77, 1.0f / 6, 0.125f}, {100, 9, 0.5f, 0.0f}};
  for (const Case& c : cases) {
    VideoRefocus_BuildBlurTable(t, c.p, c.m, c.a, c.b);
    const std::vector<int> want = BruteBlurTable(c.p, c.m, c.a, c.b);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(t[i], want[i]) << "p " << c.p << " m " << c.m << " entry " << i;
  }
  VideoRefocus_BuildBlurTable(t, 0, 100, 0.4f, 0.2f);
  EXPECT_EQ(t[255], 64);
}

// ---- the render sequence ----

// A context set up as after the first result: main W x H of `fmt`, depth
// map dw x dh (left half far at 64, a right band near at 192, a ramp
// between), range 64..192.
struct Scene {
  vltest::VideoCtx vc;
  int W, H, dw, dh;
  explicit Scene(int w, int h, u32 fmt, int dW, int dH, uint32_t seed = 1) : vc(w), W(w), H(h), dw(dW), dh(dH) {
    VideoRefocusCtx* c = vc.get();
    EXPECT_EQ(VideoRefocus_AllocFrameImages(c, w, h, fmt, w, h, false), VL_OK);
    EXPECT_EQ(VideoRefocus_AllocDepthImages(c, dw, dh), VL_OK);
    cv::Mat tex = vltest::RandomMat(h, w, CV_8UC1, seed);
    cv::GaussianBlur(tex, tex, cv::Size(0, 0), 0.7);
    Plane(c->pstStored, 0, w, h).setTo(0);
    tex.copyTo(Plane(c->pstStored, 0, w, h));
    if (fmt == PIXFMT_YV12) {
      vltest::RandomMat(h / 2, w / 2, CV_8UC1, seed + 1).copyTo(Plane(c->pstStored, 1, w / 2, h / 2));
      vltest::RandomMat(h / 2, w / 2, CV_8UC1, seed + 2).copyTo(Plane(c->pstStored, 2, w / 2, h / 2));
    } else {
      vltest::RandomMat(h / 2, w / 2, CV_8UC2, seed + 1).copyTo(Plane(c->pstStored, 1, w / 2, h / 2, CV_8UC2));
    }
    cv::Mat d = Plane(c->pstFrontDepth, 0, dw, dh);
    for (int y = 0; y < dh; ++y)
      for (int x = 0; x < dw; ++x)
        d.at<uint8_t>(y, x) = (uint8_t)(x < dw / 2 ? 64 : x > 3 * dw / 4 ? 192 : 64 + 128 * (x - dw / 2) / (dw / 4));
    c->iFrontLow = 64;
    c->iFrontHigh = 192;
    c->fFrontStep = 16.0f;
    c->iFrontSpread = 32;
    c->fScale = (float)w / dw;
    c->iFrontValid = 1;
    if (!(w / 2 == 2 * dw && h / 2 == 2 * dh)) {
      EXPECT_EQ(VideoImg_ResizeTableBuild(0, dw, dh, 1, w / 2, h / 2, 8, &c->stResizeTable), VL_OK);
    }
  }
  VideoRefocusCtx* ctx() { return vc.get(); }
};

// An output frame of the stored frame's layout with its own padded pitches.
struct Output {
  std::vector<uint8_t> p[3];
  ImageFrame f{};
  Output(const ImageFrame* like, uint8_t fill) {
    f = *like;
    const int w = like->iWidth, h = like->iHeight;
    const bool three = like->uPixFmt == PIXFMT_YV12;
    const int rows[3] = {h, h / 2, three ? h / 2 : 0}, bytes[3] = {w, three ? w / 2 : w, three ? w / 2 : 0};
    for (int i = 0; i < 3; ++i) {
      f.pu8Plane[i] = nullptr;
      if (!rows[i]) continue;
      f.iPitch[i] = bytes[i] + 4;
      p[i].assign((size_t)f.iPitch[i] * rows[i], fill);
      f.pu8Plane[i] = p[i].data();
    }
  }
};

// The half weight map the sequence should leave, from brute-force steps.
cv::Mat ExpectedHalfWeight(VideoRefocusCtx* c, int W, int H, int dw, int dh, int p, int x, int y, const cv::Mat* prev) {
  const cv::Mat depth = Plane(c->pstFrontDepth, 0, dw, dh).clone();
  ImageFrame df = vltest::GreyFrame(const_cast<cv::Mat&>(depth));
  const int c0 = VideoRefocus_FocusLevelAtPoint(&df, x, y, c->fScale);
  int cl, A, B, M;
  VideoRefocus_BlurRanges(c0, c->iFrontLow, c->iFrontHigh, c->iFrontSpread, &cl, &A, &B, &M);
  const cv::Mat small = BruteBoxMean(BruteDefocus(depth, cl, A, B, 12), 1);
  u8 table[256];
  VideoRefocus_BuildBlurTable(table, p, M, c->fRampA, c->fRampB);
  cv::Mat lut(1, 256, CV_8UC1);
  for (int i = 0; i < 256; ++i) lut.at<uint8_t>(0, i) = c->pu8GammaTable[table[i]];
  cv::Mat mapped;
  cv::LUT(small, lut, mapped);
  cv::Mat cur = BruteBoxMean(mapped, c->iBlurLevel);
  if (prev) {
    const int a = (int)(c->fStrength * 128);
    for (int i = 0; i < (int)cur.total(); ++i)
      cur.data[i] = (uint8_t)((cur.data[i] * a + prev->data[i] * (128 - a) + 64) >> 7);
  }
  if (W / 2 == 2 * dw && H / 2 == 2 * dh) return BruteMid(cur);
  return BruteResize(cur, cv::Size(W / 2, H / 2));
}

struct RenderCase {
  int W, H, dw, dh;
  u32 fmt;
};

TEST(VideoRender, WeightMapFollowsTheStepsAndTheOutputKeepsTheFocusLuma) {
  const RenderCase cases[] = {{128, 96, 32, 24, PIXFMT_NV21},
                              {130, 74, 40, 24, PIXFMT_NV21},
                              {128, 96, 32, 24, PIXFMT_YV12},
                              {134, 78, 32, 24, PIXFMT_NV12}};
  for (const RenderCase& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.W << "x" << k.H << " fmt " << std::hex << k.fmt);
    Scene s(k.W, k.H, k.fmt, k.dw, k.dh);
    VideoRefocusCtx* c = s.ctx();
    const int fx = k.W / 8, fy = k.H / 2;  // in the far half
    const cv::Mat want1 = ExpectedHalfWeight(c, k.W, k.H, k.dw, k.dh, 100, fx, fy, nullptr);
    Output out(c->pstStored, 0);
    ASSERT_EQ(VideoRefocus_RenderFrame(c, &out.f, 100, fx, fy), VL_OK);
    const cv::Mat hw = Plane(c->pstHalfWeight, 0, k.W / 2, k.H / 2);
    EXPECT_TRUE(Same(hw, want1));
    EXPECT_EQ(c->u64BlurHistory, 1u);
    // Where the weight is at or below the restore threshold the stored luma
    // comes back exactly; the sharp half is near zero weight.
    int cl, A, B, M;
    VideoRefocus_BlurRanges(VideoRefocus_FocusLevelAtPoint(c->pstFrontDepth, fx, fy, c->fScale), 64, 192, 32, &cl, &A,
                            &B, &M);
    const int t = std::max(VideoRefocus_RestoreThreshold(M), 1);
    const cv::Mat stored = Plane(c->pstStored, 0, k.W, k.H), outY = Plane(&out.f, 0, k.W, k.H);
    int restored = 0;
    for (int y = 0; y + 1 < k.H; y += 2)
      for (int x = 0; x + 1 < k.W; x += 2)
        if (hw.at<uint8_t>(y / 2, x / 2) <= t) {
          ++restored;
          ASSERT_TRUE(Same(outY(cv::Rect(x, y, 2, 2)), stored(cv::Rect(x, y, 2, 2)))) << x << "," << y;
        }
    EXPECT_GT(restored, k.W * k.H / 16);
    // The near band is blurred: its detail drops well below the stored one's.
    const cv::Rect nearBand(k.W * 7 / 8, 4, k.W / 8 - 4, k.H - 8);
    cv::Mat lapIn, lapOut;
    cv::Laplacian(stored(nearBand), lapIn, CV_32F);
    cv::Laplacian(outY(nearBand), lapOut, CV_32F);
    EXPECT_LT(cv::norm(lapOut), 0.5 * cv::norm(lapIn));
    // The second frame blends the new map with the first.
    const cv::Mat prev = Plane(c->pstBlurPrev, 0, k.dw, k.dh).clone();
    const cv::Mat want2 = ExpectedHalfWeight(c, k.W, k.H, k.dw, k.dh, 60, fx, fy, &prev);
    ASSERT_EQ(VideoRefocus_RenderFrame(c, &out.f, 60, fx, fy), VL_OK);
    EXPECT_TRUE(Same(hw, want2));
  }
}

// Pool and no pool, scalar and vector paths: the same output bytes.
TEST(VideoRender, SameBytesOnEveryPathAndPool) {
  for (u32 fmt : {(u32)PIXFMT_NV21, (u32)PIXFMT_YV12}) {
    std::vector<std::vector<uint8_t>> results;
    vltest::ForEachPath([&](VlPath) {
      for (bool pool : {true, false}) {
        Scene s(132, 100, fmt, 40, 30);
        if (!pool) s.vc.UsePool(nullptr);
        Output out(s.ctx()->pstStored, 0);
        ASSERT_EQ(VideoRefocus_RenderFrame(s.ctx(), &out.f, 100, 10, 50), VL_OK);
        ASSERT_EQ(VideoRefocus_RenderFrame(s.ctx(), &out.f, 80, 120, 50), VL_OK);
        std::vector<uint8_t> all;
        for (auto& p : out.p) all.insert(all.end(), p.begin(), p.end());
        results.push_back(all);
      }
    });
    for (size_t i = 1; i < results.size(); ++i) EXPECT_EQ(results[i], results[0]) << "run " << i;
  }
}

// The luma of a 0x605 frame renders as that of the same NV21 frame.
TEST(VideoRender, ThreePlaneLumaMatchesTwoPlane) {
  Scene a(128, 96, PIXFMT_NV21, 32, 24), b(128, 96, PIXFMT_YV12, 32, 24);
  Output oa(a.ctx()->pstStored, 0), ob(b.ctx()->pstStored, 0);
  ASSERT_EQ(VideoRefocus_RenderFrame(a.ctx(), &oa.f, 100, 10, 40), VL_OK);
  ASSERT_EQ(VideoRefocus_RenderFrame(b.ctx(), &ob.f, 100, 10, 40), VL_OK);
  EXPECT_TRUE(Same(Plane(&oa.f, 0, 128, 96), Plane(&ob.f, 0, 128, 96)));
}

TEST(VideoRender, PassThroughCases) {
  struct Case {
    const char* name;
    int p, x, y;
    bool frontValid, rect, flatRange;
    bool cleared;  // the current blur map is zeroed and becomes the previous one
  } cases[] = {
      {"percentage 0", 0, 10, 40, true, false, false, true},
      {"no depth yet", 100, 10, 40, false, false, false, false},
      {"no focus", 100, -1, -1, true, false, false, true},
      {"one level", 100, 10, 40, true, false, true, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Scene s(128, 96, PIXFMT_NV21, 32, 24);
    VideoRefocusCtx* c = s.ctx();
    c->iFrontValid = k.frontValid ? 1 : 0;
    if (k.flatRange) c->iFrontLow = c->iFrontHigh = 120;
    Plane(c->pstBlurCur, 0, 32, 24).setTo(9);
    Plane(c->pstBlurPrev, 0, 32, 24).setTo(5);
    ImageFrame* cur = c->pstBlurCur;
    Output out(c->pstStored, 3);
    ASSERT_EQ(VideoRefocus_RenderFrame(c, &out.f, k.p, k.x, k.y), VL_OK);
    EXPECT_TRUE(Same(Plane(&out.f, 0, 128, 96), Plane(c->pstStored, 0, 128, 96)));
    EXPECT_TRUE(Same(Plane(&out.f, 1, 128, 48), Plane(c->pstStored, 1, 128, 48)));
    if (k.cleared) {
      EXPECT_EQ(c->pstBlurPrev, cur);
      EXPECT_EQ(cv::countNonZero(Plane(c->pstBlurPrev, 0, 32, 24)), 0);
      EXPECT_EQ(c->u64BlurHistory, 1u);
    } else {
      EXPECT_EQ(c->pstBlurCur, cur);
      EXPECT_EQ(cv::countNonZero(Plane(cur, 0, 32, 24) != 9), 0);
      EXPECT_EQ(c->u64BlurHistory, 0u);
    }
  }
  // The focus rectangle (no setter; the field itself) stands in for a point.
  Scene s(128, 96, PIXFMT_NV21, 32, 24);
  VideoRefocusCtx* c = s.ctx();
  const int r[4] = {0, 0, 40, 90};
  for (int i = 0; i < 4; ++i) c->aiFocusRect[i] = r[i];
  Output out(c->pstStored, 0);
  ASSERT_EQ(VideoRefocus_RenderFrame(c, &out.f, 100, -1, -1), VL_OK);
  EXPECT_FALSE(Same(Plane(&out.f, 0, 128, 96), Plane(c->pstStored, 0, 128, 96)));
  for (int unset = 0; unset < 4; ++unset) {  // one value unset: no focus
    for (int i = 0; i < 4; ++i) c->aiFocusRect[i] = i == unset ? -1 : r[i];
    ASSERT_EQ(VideoRefocus_RenderFrame(c, &out.f, 100, -1, -1), VL_OK);
    EXPECT_TRUE(Same(Plane(&out.f, 0, 128, 96), Plane(c->pstStored, 0, 128, 96))) << unset;
  }
}

// A kernel that cannot get its memory: 4, and the stored frame goes out.
TEST(VideoRender, FailuresPutTheStoredFrameOut) {
  Scene s(128, 96, PIXFMT_NV21, 32, 24);
  VideoRefocusCtx* c = s.ctx();
  MMemFree(0, c->pu32JobBuffer);
  c->pu32JobBuffer = nullptr;
  c->iJobBufferSize = 0;
  Output out(c->pstStored, 0);
  {
    vltest::AllocFailure fail(1, true);
    EXPECT_EQ(VideoRefocus_RenderFrame(c, &out.f, 100, 10, 40), VL_NO_MEMORY);
  }
  EXPECT_TRUE(Same(Plane(&out.f, 0, 128, 96), Plane(c->pstStored, 0, 128, 96)));
  EXPECT_TRUE(Same(Plane(&out.f, 1, 128, 48), Plane(c->pstStored, 1, 128, 48)));
  // A depth image that was never allocated.
  VideoImg_ResizeTableFree(0, &c->stResizeTable);
  ImageFrame keep = *c->pstSmallWeight;
  c->pstSmallWeight->pu8Plane[0] = nullptr;
  Output out2(c->pstStored, 0);
  EXPECT_EQ(VideoRefocus_RenderFrame(c, &out2.f, 100, 10, 40), VL_NO_MEMORY);
  EXPECT_TRUE(Same(Plane(&out2.f, 0, 128, 96), Plane(c->pstStored, 0, 128, 96)));
  *c->pstSmallWeight = keep;
  // An output unlike the stored frame is refused untouched.
  Output small(c->pstStored, 7);
  small.f.iWidth = 126;
  EXPECT_EQ(VideoRefocus_RenderFrame(c, &small.f, 100, 10, 40), VL_BAD_ARG);
  EXPECT_EQ(small.p[0][0], 7);
}

}  // namespace
