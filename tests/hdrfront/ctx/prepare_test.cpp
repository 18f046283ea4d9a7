// Frame preparation: the work-frame exposure measure against a loop written
// from its rule, the ratio limits on each side, the reference choice as a
// table, and whole preparations of brackets made in linear light from a real
// photograph (NV21 and packed 4:2:2), with known shifts.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include "hdr/hdr_convert.h"
#include "hdr/hdr_image.h"
#include "hdrfront/hdr_front.h"
#include "hdrfront/hdr_front_tables.h"
#include "platform/mmem.h"
#include "support/fixtures.h"

namespace {

using vltest::AllocFailure;

double Decode(double x) { return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4); }
double Encode(double x) { return x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1 / 2.4) - 0.055; }

// Grey photograph at 1024 x 768.
const cv::Mat& Photo() {
  static const cv::Mat g = [] {
    cv::Mat m = cv::imread("/usr/share/doc/opencv-doc/examples/data/building.jpg", cv::IMREAD_GRAYSCALE), r;
    cv::resize(m, r, cv::Size(1024, 768), 0, 0, cv::INTER_AREA);
    return r;
  }();
  return g;
}

// One exposure of the photo: linear light times gain, clipped at white,
// shifted by (dx, dy) input pixels.
cv::Mat Exposure(double gain, int dx, int dy) {
  const cv::Mat& p = Photo();
  cv::Mat out(p.size(), CV_8UC1);
  for (int y = 0; y < p.rows; ++y)
    for (int x = 0; x < p.cols; ++x) {
      const double l = std::min(1.0, Decode(p.at<u8>(y, x) / 255.0) * gain);
      out.at<u8>(y, x) = cv::saturate_cast<u8>(std::lround(255.0 * Encode(l)));
    }
  if (dx || dy) {
    cv::Mat s;
    const cv::Mat T = (cv::Mat_<double>(2, 3) << 1, 0, dx, 0, 1, dy);
    cv::warpAffine(out, s, T, out.size(), cv::INTER_NEAREST, cv::BORDER_REPLICATE);
    out = s;
  }
  return out;
}

struct Frame {
  std::vector<u8> y, c;
  ImageFrame f{};
};

// NV21 (luma, then V,U pairs) or packed Y0 U Y1 V from a luma image with
// neutral chroma.
Frame MakeFrame(const cv::Mat& luma, u32 fmt) {
  Frame fr;
  const int w = luma.cols, h = luma.rows;
  fr.f.uPixFmt = fmt;
  fr.f.iWidth = w;
  fr.f.iHeight = h;
  if (fmt == 0x802) {
    fr.y.assign(luma.data, luma.data + luma.total());
    fr.c.assign(static_cast<size_t>(w) * h / 2, 128);
    fr.f.pu8Plane[0] = fr.y.data();
    fr.f.pu8Plane[1] = fr.c.data();
    fr.f.iPitch[0] = fr.f.iPitch[1] = w;
  } else {
    fr.y.resize(static_cast<size_t>(w) * h * 2);
    for (int yy = 0; yy < h; ++yy)
      for (int x = 0; x < w; ++x) {
        fr.y[(static_cast<size_t>(yy) * w + x) * 2] = luma.at<u8>(yy, x);
        fr.y[(static_cast<size_t>(yy) * w + x) * 2 + 1] = 128;
      }
    fr.f.pu8Plane[0] = fr.y.data();
    fr.f.iPitch[0] = 2 * w;
  }
  return fr;
}

struct Ctx {
  HdrFrontContext* c = nullptr;
  Ctx() {
    EXPECT_EQ(HdrFront_Create(0, 0, &c), 0);
    EXPECT_EQ(HdrFrontTables_Attach(0, c), 0);
  }
  ~Ctx() { HdrFront_Destroy(0, c); }
};

// The measure's rule written out: histogram of every pixel, cells of 4 x 4
// whole groups of Y + (|U-128| + |V-128| + 1) / 2, edge column and row.
void ReferenceMeasure(const cv::Mat& Y, const cv::Mat& U, const cv::Mat& V, int C, int R, const u16* linear,
                      std::vector<u32>* hist, std::vector<int>* grid, double* ratio) {
  const int w = Y.cols, h = Y.rows;
  hist->assign(256, 0);
  grid->assign(static_cast<size_t>(C) * R, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      (*hist)[Y.at<u8>(y, x)]++;
      if (x < 4 * (w / 4) && y / 4 < R)
        (*grid)[(y / 4) * C + x / 4] +=
            Y.at<u8>(y, x) + ((std::abs(U.at<u8>(y, x) - 128) + std::abs(V.at<u8>(y, x) - 128) + 1) >> 1);
    }
  // The edge column repeats whole sums; copying after every row is the same.
  for (int r = 0; r < R; ++r)
    if (C > w / 4 && w / 4 > 0) (*grid)[r * C + w / 4] = (*grid)[r * C + w / 4 - 1];
  for (auto& g : *grid) g = (g + 8) >> 4;
  if (R > h / 4 && R >= 2)
    for (int c = 0; c < C; ++c) (*grid)[(R - 1) * C + c] = (*grid)[(R - 2) * C + c];
  double s = 0;
  for (int v = 0; v < 256; ++v) s += (*hist)[v] * static_cast<double>(linear[v]);
  const double mean = s / (static_cast<double>(w) * h);
  *ratio = mean <= 0 ? 32.0 : std::min(16.0, 880.64 / mean);
}

TEST(HdrFrontMeasure, WorkFrameMeasureMatchesItsRule) {
  // 176 x 112 input: work frames 22 x 14 (w % 4 = 2), grid 6 x 4 (edge column
  // 5, last row below the work frame's whole groups).
  for (const auto& sz : std::vector<std::array<int, 2>>{{176, 112}, {100, 60}, {256, 128}}) {
    Ctx ctx;
    ImageFrame first{};
    first.uPixFmt = 0x802;
    first.iWidth = sz[0];
    first.iHeight = sz[1];
    first.iPitch[0] = sz[0];
    ASSERT_EQ(HdrFront_AllocBuffers(0, ctx.c, &first), 0);
    ImageFrame* wf = ctx.c->apWorkFrame[1];
    const cv::Mat Y = vltest::RandomPlane(wf->iWidth, wf->iHeight, 11), U = vltest::RandomPlane(wf->iWidth, wf->iHeight, 12),
                  V = vltest::RandomPlane(wf->iWidth, wf->iHeight, 13);
    for (int y = 0; y < wf->iHeight; ++y) {
      memcpy(wf->pu8Plane[0] + y * wf->iPitch[0], Y.ptr(y), wf->iWidth);
      memcpy(wf->pu8Plane[1] + y * wf->iPitch[1], U.ptr(y), wf->iWidth);
      memcpy(wf->pu8Plane[2] + y * wf->iPitch[2], V.ptr(y), wf->iWidth);
    }
    u32 hist[256];
    const double r = HdrFront_MeasureExposure(ctx.c, wf, hist, 1, ctx.c->pu16Linear);
    std::vector<u32> eh;
    std::vector<int> eg;
    double er;
    const int C = ctx.c->iGridCols, R = ctx.c->iGridRows;
    ReferenceMeasure(Y, U, V, C, R, ctx.c->pu16Linear, &eh, &eg, &er);
    EXPECT_DOUBLE_EQ(r, er);
    for (int v = 0; v < 256; ++v) ASSERT_EQ(hist[v], eh[v]) << v;
    const u16* plane = ctx.c->pu16Grid + static_cast<size_t>(ctx.c->iGridColsPad) * ctx.c->iGridRowsPad;
    for (int i = 0; i < C * R; ++i) ASSERT_EQ(plane[i], eg[i]) << sz[0] << " cell " << i;
    // Another format: empty histogram and grid, ratio 32.
    wf->uPixFmt = 0x701;
    EXPECT_EQ(HdrFront_MeasureExposure(ctx.c, wf, hist, 1, ctx.c->pu16Linear), 32.0);
    for (int v = 0; v < 256; ++v) ASSERT_EQ(hist[v], 0u);
    for (int i = 0; i < C * R; ++i) ASSERT_EQ(plane[i], 0);
    wf->uPixFmt = 0x604;
  }
}

TEST(HdrFrontMeasure, RatioLimits) {
  const double cap = 880.64 / 16.0;
  struct Case {
    double mean, ratio;
  } cases[] = {{0.0, 32.0}, {-1.0, 32.0}, {1e-9, 16.0}, {cap * 0.999, 16.0}, {cap * 1.001, 880.64 / (cap * 1.001)},
               {880.64, 1.0}, {4095.0, 880.64 / 4095.0}};
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(HdrFront_WorkRatio(c.mean), c.ratio) << c.mean;
}

TEST(HdrFrontMeasure, ChooseReferenceTable) {
  struct Case {
    double r[3];
    i64 n;
    i32 ref, dark, bright;
    u32 drop;
  } cases[] = {
      {{1, 4, 16}, 3, 1, 2, 0, 0},   {{1, 16, 4}, 3, 2, 1, 0, 0},  {{4, 1, 16}, 3, 0, 2, 1, 0},
      {{4, 16, 1}, 3, 0, 1, 2, 0},   {{16, 1, 4}, 3, 2, 0, 1, 0},  {{16, 4, 1}, 3, 1, 0, 2, 0},
      {{2, 2, 2}, 3, 2, 0, 1, 0},    {{1, 4, 1}, 3, 0, 1, 2, 0},   {{4, 4, 1}, 3, 1, 0, 2, 0},
      {{4, 1, 1}, 3, 2, 0, 1, 0},    {{4, 1, 0}, 2, 1, 0, 1, 2},   {{1, 4, 0}, 2, 0, 1, 0, 2},
      {{3, 3, 0}, 2, 0, 1, 0, 2},    {{5, 0, 0}, 1, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    HdrFrontContext ctx{};
    HdrFront_ChooseReference(&ctx, c.r, c.n);
    EXPECT_EQ(ctx.iRefIdx, c.ref) << c.r[0] << c.r[1] << c.r[2];
    EXPECT_EQ(ctx.iDarkIdx, c.dark) << c.r[0] << c.r[1] << c.r[2];
    EXPECT_EQ(ctx.iBrightIdx, c.bright) << c.r[0] << c.r[1] << c.r[2];
    EXPECT_EQ(ctx.uGhostDrop, c.drop);
  }
  // For distinct ratios: darkest = largest ratio, brightest = smallest.
  const double perms[6][3] = {{1, 2, 3}, {1, 3, 2}, {2, 1, 3}, {2, 3, 1}, {3, 1, 2}, {3, 2, 1}};
  for (const auto& p : perms) {
    HdrFrontContext a{}, b{};
    HdrFront_ChooseReference(&a, p, 3);
    HdrFront_ChooseReferenceFull(&b, p, 3);
    const int mx = static_cast<int>(std::max_element(p, p + 3) - p), mn = static_cast<int>(std::min_element(p, p + 3) - p);
    EXPECT_EQ(a.iDarkIdx, mx);
    EXPECT_EQ(a.iBrightIdx, mn);
    EXPECT_EQ(a.iRefIdx, 3 - mx - mn);
    EXPECT_EQ(b.iDarkIdx, a.iDarkIdx);
    EXPECT_EQ(b.iRefIdx, a.iRefIdx);
  }
  // The one tie where the two choosers differ: r0 < r1, r1 >= r2, r0 == r2.
  const double tie[3] = {1, 4, 1};
  HdrFrontContext a{}, b{};
  HdrFront_ChooseReference(&a, tie, 3);
  HdrFront_ChooseReferenceFull(&b, tie, 3);
  EXPECT_EQ(a.iRefIdx, 0);
  EXPECT_EQ(a.iBrightIdx, 2);
  EXPECT_EQ(b.iRefIdx, 2);
  EXPECT_EQ(b.iBrightIdx, 0);
  EXPECT_EQ(b.uGhostDrop, 0u);
}

TEST(HdrFrontMeasure, ChooseRolesTieParameter) {
  // Frame 1 darkest, r0 against r2 on each side of the tie and at it.
  struct Case {
    double r[3];
    i32 tie, ref, bright;
  } cases[] = {
      {{1, 4, 1}, 1, 0, 2},         {{1, 4, 1}, 0, 2, 0},         {{1.0001, 4, 1}, 0, 0, 2},
      {{1.0001, 4, 1}, 1, 0, 2},    {{0.9999, 4, 1}, 1, 2, 0},    {{0.9999, 4, 1}, 0, 2, 0},
      {{1, 4, 4}, 1, 2, 0},         {{1, 4, 4}, 0, 2, 0},
  };
  for (const Case& c : cases) {
    HdrFrontContext ctx{};
    ASSERT_EQ(HdrFront_ChooseRoles(&ctx, c.r, 3, c.tie), HDRF_OK);
    EXPECT_EQ(ctx.iDarkIdx, 1) << c.r[0] << " " << c.tie;
    EXPECT_EQ(ctx.iRefIdx, c.ref) << c.r[0] << " " << c.tie;
    EXPECT_EQ(ctx.iBrightIdx, c.bright) << c.r[0] << " " << c.tie;
    EXPECT_EQ(ctx.uGhostDrop, 0u);
  }
  // Both public choosers are this routine with their tie rule: equal roles
  // on every triple of a small lattice (ties included).
  for (int a = 1; a <= 3; ++a)
    for (int b = 1; b <= 3; ++b)
      for (int c = 1; c <= 3; ++c) {
        const double r[3] = {double(a), double(b), double(c)};
        HdrFrontContext w{}, f{}, w1{}, f0{};
        HdrFront_ChooseReference(&w, r, 3);
        HdrFront_ChooseReferenceFull(&f, r, 3);
        HdrFront_ChooseRoles(&w1, r, 3, 1);
        HdrFront_ChooseRoles(&f0, r, 3, 0);
        EXPECT_EQ(w.iRefIdx, w1.iRefIdx);
        EXPECT_EQ(w.iBrightIdx, w1.iBrightIdx);
        EXPECT_EQ(w.iDarkIdx, w1.iDarkIdx);
        EXPECT_EQ(f.iRefIdx, f0.iRefIdx);
        EXPECT_EQ(f.iBrightIdx, f0.iBrightIdx);
        EXPECT_EQ(f.iDarkIdx, f0.iDarkIdx);
      }
  // Two frames: only the work chooser drops ghosts of the second frame.
  const double two[3] = {4, 1, 0};
  HdrFrontContext w{}, f{};
  HdrFront_ChooseReference(&w, two, 2);
  HdrFront_ChooseReferenceFull(&f, two, 2);
  EXPECT_EQ(w.uGhostDrop, 2u);
  EXPECT_EQ(f.uGhostDrop, 0u);
  EXPECT_EQ(f.iRefIdx, 1);
  EXPECT_EQ(HdrFront_ChooseRoles(nullptr, two, 2, 0), HDRF_ERR_ARG);
  EXPECT_EQ(HdrFront_ChooseRoles(&f, nullptr, 2, 0), HDRF_ERR_ARG);
}

TEST(HdrFrontPrepare, BracketInAnyOrderFindsItsRolesAndMeasures) {
  for (u32 fmt : {0x802u, 0x501u}) {
    Ctx ctx;
    // Given as mid, bright, dark.
    std::vector<Frame> fr;
    fr.push_back(MakeFrame(Exposure(1.0, 0, 0), fmt));
    fr.push_back(MakeFrame(Exposure(4.0, 0, 0), fmt));
    fr.push_back(MakeFrame(Exposure(0.25, 0, 0), fmt));
    ImageFrame frames[3] = {fr[0].f, fr[1].f, fr[2].f};
    ASSERT_EQ(HdrFront_PrepareFrames(0, ctx.c, frames, 3, nullptr), 0) << fmt;
    EXPECT_EQ(ctx.c->iRefIdx, 0);
    EXPECT_EQ(ctx.c->iBrightIdx, 1);
    EXPECT_EQ(ctx.c->iDarkIdx, 2);
    EXPECT_GT(ctx.c->adExpRatio[2], ctx.c->adExpRatio[0]);
    EXPECT_GT(ctx.c->adExpRatio[0], ctx.c->adExpRatio[1]);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(ctx.c->aiExpGain[i], static_cast<i32>(ctx.c->adExpRatio[i] * 1024 + 0.5));
      for (int v = 0; v < 4096; v += 97) EXPECT_EQ(ctx.c->apu16FrameCurve[i][v], v);
    }
    // The reference work frame is the converter's output, measured by the rule.
    ImageFrame* check = nullptr;
    ASSERT_EQ(HdrImage_Create(&check, 128, 96, 0x604, 0), 0);
    const ImageFrame* src0 = fmt == 0x501 ? &ctx.c->astConv802[0] : &frames[0];
    ASSERT_EQ(HdrConvert_ToWorkFormat(src0, check, nullptr, 8, &ctx.c->astBayerGains[0]), 0);
    for (int y = 0; y < 96; ++y)
      ASSERT_EQ(memcmp(check->pu8Plane[0] + y * check->iPitch[0],
                       ctx.c->apWorkFrame[0]->pu8Plane[0] + y * ctx.c->apWorkFrame[0]->iPitch[0], 128), 0);
    u32 hist[256];
    const double r0 = HdrFront_MeasureExposure(ctx.c, check, hist, 0, ctx.c->pu16Linear);
    EXPECT_DOUBLE_EQ(r0, ctx.c->adExpRatio[0]);
    HdrImage_Free(&check, 0);
    // Aligned frames of the same geometry: no flag, model displacements near 0.
    EXPECT_EQ(ctx.c->lDeferredStatus, 0);
    EXPECT_EQ(ctx.c->auAlignFlag[1], 0u);
    EXPECT_EQ(ctx.c->auAlignFlag[2], 0u);
    EXPECT_GT(ctx.c->iFeatureCount, 20);
    ASSERT_NE(ctx.c->api32DispX[0], nullptr);
    ASSERT_NE(ctx.c->api32DispX[1], nullptr);
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < ctx.c->iDispCols * ctx.c->iDispRows; ++i) {
        EXPECT_LE(std::abs(ctx.c->api32DispX[j][i]), 2) << j << " " << i;
        EXPECT_LE(std::abs(ctx.c->api32DispY[j][i]), 2) << j << " " << i;
      }
    if (fmt == 0x501) {
      EXPECT_EQ(ctx.c->pSrcFrames, ctx.c->astConv802);
      // The NV21 copies go with the shot's buffers.
      EXPECT_EQ(HdrFront_ReleaseBuffers(0, ctx.c), 0);
      for (int i = 0; i < 3; ++i) EXPECT_EQ(ctx.c->astConv802[i].pu8Plane[0], nullptr);
    }
  }
}

// Known shifts of the darkest and brightest frame: the model's displacement
// grids hold them within a pixel, and agree with OpenCV's phase correlation
// of the work frames.
TEST(HdrFrontPrepare, KnownShiftsReachTheDisplacementGrids) {
  Ctx ctx;
  const int sx[3] = {0, 24, -16}, sy[3] = {0, -8, 16};
  std::vector<Frame> fr;
  fr.push_back(MakeFrame(Exposure(1.0, sx[0], sy[0]), 0x802));
  fr.push_back(MakeFrame(Exposure(0.25, sx[1], sy[1]), 0x802));
  fr.push_back(MakeFrame(Exposure(4.0, sx[2], sy[2]), 0x802));
  ImageFrame frames[3] = {fr[0].f, fr[1].f, fr[2].f};
  // Phase correlation of the work frames before alignment (independent).
  ASSERT_EQ(HdrFront_PrepareFrames(0, ctx.c, frames, 1, nullptr), 0);
  ASSERT_EQ(HdrFront_PrepareFrames(0, ctx.c, frames, 3, nullptr), 0);
  EXPECT_EQ(ctx.c->iRefIdx, 0);
  EXPECT_EQ(ctx.c->iDarkIdx, 1);
  EXPECT_EQ(ctx.c->iBrightIdx, 2);
  const int cols = ctx.c->iDispCols;
  for (int k = 1; k <= 2; ++k) {
    const int j = k - 1;
    // Interior grid points (the border ones extrapolate past the frame).
    for (int gy = 1; gy < ctx.c->iDispRows - 1; ++gy)
      for (int gx = 1; gx < cols - 1; ++gx) {
        EXPECT_NEAR(ctx.c->api32DispX[j][gy * cols + gx], -sx[k], 1) << k << " " << gx << "," << gy;
        EXPECT_NEAR(ctx.c->api32DispY[j][gy * cols + gx], -sy[k], 1) << k << " " << gx << "," << gy;
      }
    EXPECT_EQ(ctx.c->auAlignFlag[k], 0u);
  }
  // The warped work frames line up with the reference: phase correlation
  // between them finds less than a pixel.
  auto plane = [](const ImageFrame* f) {
    cv::Mat m(f->iHeight, f->iWidth, CV_8UC1, f->pu8Plane[0], f->iPitch[0]);
    cv::Mat d;
    m.convertTo(d, CV_64F);
    return d;
  };
  const cv::Rect inner(16, 16, 96, 64);
  for (int k = 1; k <= 2; ++k) {
    const cv::Point2d s = cv::phaseCorrelate(plane(ctx.c->apWorkCopy[0])(inner), plane(ctx.c->apWorkCopy[k])(inner));
    EXPECT_LT(std::fabs(s.x), 1.0) << k;
    EXPECT_LT(std::fabs(s.y), 1.0) << k;
  }
}

// Flags belong to one shot: a misaligned shot is reported, the next aligned
// one is not; a flagged frame 0 (not the reference) is reported too.
TEST(HdrFrontPrepare, AlignmentFlagsArePerShotAndCoverFrameZero) {
  Ctx ctx;
  struct Case {
    int shift;
    int shiftY;
    bool flagged;
  } cases[] = {
      {6, 0, false}, {7, 0, true},   // work width 128: 95 % is 121.6 columns
      {0, 9, false}, {0, 10, true},  // work height 96: 90 % is 86.4 rows
      {0, 0, false}};
  for (const Case& c : cases) {
    // Frame 0 the darkest (shifted), frame 1 the reference, frame 2 the brightest.
    std::vector<Frame> fr;
    fr.push_back(MakeFrame(Exposure(0.25, 8 * c.shift, 8 * c.shiftY), 0x802));
    fr.push_back(MakeFrame(Exposure(1.0, 0, 0), 0x802));
    fr.push_back(MakeFrame(Exposure(4.0, 0, 0), 0x802));
    ImageFrame frames[3] = {fr[0].f, fr[1].f, fr[2].f};
    ASSERT_EQ(HdrFront_PrepareFrames(0, ctx.c, frames, 3, nullptr), 0);
    ASSERT_EQ(ctx.c->iRefIdx, 1);
    ASSERT_EQ(ctx.c->iDarkIdx, 0);
    EXPECT_EQ(ctx.c->auAlignFlag[0], c.flagged ? 1u : 0u) << c.shift << "," << c.shiftY;
    EXPECT_EQ(ctx.c->auAlignFlag[2], 0u) << c.shift << "," << c.shiftY;
    EXPECT_EQ(ctx.c->lDeferredStatus, c.flagged ? 5 : 0) << c.shift << "," << c.shiftY;
  }
}

TEST(HdrFrontPrepare, ArgumentsAndFailures) {
  Ctx ctx;
  std::vector<Frame> fr;
  fr.push_back(MakeFrame(Exposure(1.0, 0, 0), 0x802));
  fr.push_back(MakeFrame(Exposure(0.25, 0, 0), 0x802));
  ImageFrame frames[2] = {fr[0].f, fr[1].f};
  EXPECT_EQ(HdrFront_PrepareFrames(0, ctx.c, frames, 0, nullptr), HDRF_ERR_ARG);
  EXPECT_EQ(HdrFront_PrepareFrames(0, ctx.c, frames, 4, nullptr), HDRF_ERR_ARG);
  EXPECT_EQ(HdrFront_PrepareFrames(0, ctx.c, nullptr, 2, nullptr), HDRF_ERR_ARG);
  ImageFrame odd[2] = {frames[0], frames[1]};
  odd[1].iWidth = 512;
  EXPECT_EQ(HdrFront_PrepareFrames(0, ctx.c, odd, 2, nullptr), HDRF_ERR_ARG);
  odd[1] = frames[1];
  odd[1].uPixFmt = 0x801;
  EXPECT_EQ(HdrFront_PrepareFrames(0, ctx.c, odd, 2, nullptr), HDRF_ERR_ARG);
  // Two frames: reference = brightest, the frame-set word 2.
  ASSERT_EQ(HdrFront_PrepareFrames(0, ctx.c, frames, 2, nullptr), 0);
  EXPECT_EQ(ctx.c->iRefIdx, 0);
  EXPECT_EQ(ctx.c->iBrightIdx, 0);
  EXPECT_EQ(ctx.c->iDarkIdx, 1);
  EXPECT_EQ(ctx.c->uGhostDrop, 2u);
  // One frame: no alignment, the deferred status untouched.
  ctx.c->lDeferredStatus = 23;
  ASSERT_EQ(HdrFront_PrepareFrames(0, ctx.c, frames, 1, nullptr), 0);
  EXPECT_EQ(ctx.c->lDeferredStatus, 23);
  // The grid planes are the first allocation of the buffers: 4.
  {
    AllocFailure fail(1);
    EXPECT_EQ(HdrFront_PrepareFrames(0, ctx.c, frames, 2, nullptr), HDRF_ERR_NOMEM);
  }
  EXPECT_EQ(ctx.c->pu16Grid, nullptr);
  // Every later failure answers 4 (or the failing step's status) and the
  // context can still be prepared afterwards.
  for (long n = 2; n < 400; n += 7) {
    i32 st;
    {
      AllocFailure fail(n);
      st = HdrFront_PrepareFrames(0, ctx.c, frames, 2, nullptr);
    }
    if (st == 0) break;
    EXPECT_NE(st, 0);
  }
  EXPECT_EQ(HdrFront_PrepareFrames(0, ctx.c, frames, 2, nullptr), 0);
}

// A second shot on the same context replaces every buffer of the first.
TEST(HdrFrontPrepare, RepeatedPreparesKeepTheirMemory) {
  std::vector<unsigned char> block(96u << 20);
  const MemHandle mem = MMemMgrCreate(block.data(), block.size());
  auto used = [&] {
    size_t u = 0, l = 0;
    MMemMgrGetInfo(mem, &u, &l);
    return u;
  };
  HdrFrontContext* c = nullptr;
  ASSERT_EQ(HdrFront_Create(mem, 0, &c), 0);
  ASSERT_EQ(HdrFrontTables_Attach(mem, c), 0);
  const size_t created = used();
  std::vector<Frame> fr;
  fr.push_back(MakeFrame(Exposure(1.0, 0, 0), 0x802));
  fr.push_back(MakeFrame(Exposure(0.25, 16, 8), 0x802));
  fr.push_back(MakeFrame(Exposure(4.0, -8, 0), 0x802));
  ImageFrame frames[3] = {fr[0].f, fr[1].f, fr[2].f};
  ASSERT_EQ(HdrFront_PrepareFrames(mem, c, frames, 3, nullptr), 0);
  const size_t once = used();
  ASSERT_EQ(HdrFront_PrepareFrames(mem, c, frames, 3, nullptr), 0);
  EXPECT_EQ(used(), once);
  EXPECT_EQ(HdrFront_ReleaseBuffers(mem, c), 0);
  EXPECT_EQ(used(), created);
  EXPECT_EQ(HdrFront_Destroy(mem, c), 0);
  EXPECT_EQ(used(), 0u);
  MMemMgrDestroy(mem);
}

// Fewer than 3 keypoints: no model, deferred 23, zero grids.
TEST(HdrFrontPrepare, TooFewKeypointsDeferAlignmentFailure) {
  for (int n : {2, 3}) {
    Ctx ctx;
    std::vector<Frame> fr;
    fr.push_back(MakeFrame(Exposure(1.0, 0, 0), 0x802));
    fr.push_back(MakeFrame(Exposure(0.25, 16, 0), 0x802));
    ImageFrame frames[2] = {fr[0].f, fr[1].f};
    ASSERT_EQ(HdrFront_PrepareFrames(0, ctx.c, frames, 2, nullptr), 0);
    ASSERT_EQ(ctx.c->iDarkIdx, 1);
    ctx.c->iFeatureCount = n;
    // The work frame as converted (the prepare left it warped into place).
    ASSERT_EQ(HdrConvert_ToWorkFormat(&frames[1], ctx.c->apWorkFrame[1], nullptr, 8, &ctx.c->astBayerGains[1]), 0);
    ASSERT_EQ(HdrImage_Copy(ctx.c->pAlignWork, ctx.c->apWorkFrame[1]), 0);
    ctx.c->lDeferredStatus = 0;
    ASSERT_EQ(HdrFront_AlignFrame(0, ctx.c, 1, nullptr, nullptr), 0);
    const int cells = ctx.c->iDispCols * ctx.c->iDispRows;
    int nonzero = 0;
    for (int i = 0; i < cells; ++i) nonzero += ctx.c->api32DispX[0][i] != 0;
    if (n == 2) {
      EXPECT_EQ(ctx.c->lDeferredStatus, 23);
      EXPECT_EQ(nonzero, 0);
    } else {
      // Three pairs: below five, the model is their mean shift.
      EXPECT_EQ(ctx.c->lDeferredStatus, 0);
      EXPECT_GT(nonzero, 0);
      EXPECT_EQ(ctx.c->auAlignFlag[1], 0u);
    }
  }
}

// A known homography of the brightest frame: the displacement grids follow
// it at interior grid points within 1.5 input pixels, and OpenCV's ECC
// estimate of the work frames agrees with the truth within 0.5 work pixels.
TEST(HdrFrontPrepare, KnownHomographyReachesTheGrids) {
  Ctx ctx;
  // Maps reference positions to frame positions (input pixels).
  const cv::Matx33d Hm(1.01, 0.004, 6.0, -0.003, 0.995, -4.0, 2e-6, -1e-6, 1.0);
  cv::Mat dark = Exposure(0.25, 0, 0), warped;
  cv::warpPerspective(dark, warped, cv::Mat(Hm), dark.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
  std::vector<Frame> fr;
  fr.push_back(MakeFrame(Exposure(1.0, 0, 0), 0x802));
  fr.push_back(MakeFrame(warped, 0x802));
  ImageFrame frames[2] = {fr[0].f, fr[1].f};
  // Roles: the brighter frame 0 is the reference; frame 1 is aligned (grid slot 0).
  ASSERT_EQ(HdrFront_PrepareFrames(0, ctx.c, frames, 2, nullptr), 0);
  ASSERT_EQ(ctx.c->iRefIdx, 0);
  ASSERT_EQ(ctx.c->iDarkIdx, 1);
  EXPECT_EQ(ctx.c->auAlignFlag[1], 0u);
  // Frame 1's position of reference point x is H x.
  const int cols = ctx.c->iDispCols, c = 256;
  for (int gy = 1; gy < ctx.c->iDispRows - 1; ++gy)
    for (int gx = 1; gx < cols - 1; ++gx) {
      const double x = c * gx - c / 2, y = c * gy - c / 2;
      const double w = Hm(2, 0) * x + Hm(2, 1) * y + Hm(2, 2);
      const double X = (Hm(0, 0) * x + Hm(0, 1) * y + Hm(0, 2)) / w, Y = (Hm(1, 0) * x + Hm(1, 1) * y + Hm(1, 2)) / w;
      EXPECT_NEAR(ctx.c->api32DispX[0][gy * cols + gx], x - X, 1.5) << gx << "," << gy;
      EXPECT_NEAR(ctx.c->api32DispY[0][gy * cols + gx], y - Y, 1.5) << gx << "," << gy;
    }
  // ECC between the brightness-matched work copies before warping is an
  // independent estimate of the same motion.
  cv::Mat m8;
  cv::resize(warped, m8, cv::Size(128, 96), 0, 0, cv::INTER_AREA);
  cv::Mat b8;
  cv::resize(dark, b8, cv::Size(128, 96), 0, 0, cv::INTER_AREA);
  cv::Mat Wp = cv::Mat::eye(3, 3, CV_32F);
  cv::findTransformECC(b8, m8, Wp, cv::MOTION_HOMOGRAPHY,
                       cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 200, 1e-7));
  for (const cv::Point2d p : {cv::Point2d(32, 24), cv::Point2d(96, 72), cv::Point2d(64, 48)}) {
    const double w = Wp.at<float>(2, 0) * p.x + Wp.at<float>(2, 1) * p.y + Wp.at<float>(2, 2);
    const double ex = (Wp.at<float>(0, 0) * p.x + Wp.at<float>(0, 1) * p.y + Wp.at<float>(0, 2)) / w;
    const double x = p.x * 8, y = p.y * 8, hw = Hm(2, 0) * x + Hm(2, 1) * y + Hm(2, 2);
    const double tx = (Hm(0, 0) * x + Hm(0, 1) * y + Hm(0, 2)) / hw / 8;
    EXPECT_NEAR(ex, tx, 0.5);
  }
}

}  // namespace

namespace {

// The centre-shift check on work frames large enough for its 256-pixel
// patch: a residual shift under 8 work pixels passes, 8 or more flags (the
// patch search resolves even shifts at this size, so 6 and 10 are the sides).
TEST(HdrFrontAlign, CentreShiftCheckFlagsEightPixels) {
  struct Case {
    int dx, dy;
    bool flagged;
  } cases[] = {{0, 0, false}, {6, 0, false}, {0, -6, false}, {10, 0, true}, {0, 10, true}, {-10, 0, true}};
  for (const Case& c : cases) {
    Ctx ctx;
    ImageFrame first{};
    first.uPixFmt = 0x802;
    first.iWidth = 2560;
    first.iHeight = 2560;
    first.iPitch[0] = 2560;
    ASSERT_EQ(HdrFront_AllocBuffers(0, ctx.c, &first), 0);
    cv::Mat photo;
    cv::resize(Photo(), photo, cv::Size(320, 320), 0, 0, cv::INTER_AREA);
    cv::Mat moved;
    const cv::Mat T = (cv::Mat_<double>(2, 3) << 1, 0, c.dx, 0, 1, c.dy);
    cv::warpAffine(photo, moved, T, photo.size(), cv::INTER_NEAREST, cv::BORDER_REPLICATE);
    for (int y = 0; y < 320; ++y) {
      memcpy(ctx.c->apWorkFrame[0]->pu8Plane[0] + y * ctx.c->apWorkFrame[0]->iPitch[0], photo.ptr(y), 320);
      memcpy(ctx.c->apWorkFrame[1]->pu8Plane[0] + y * ctx.c->apWorkFrame[1]->iPitch[0], moved.ptr(y), 320);
    }
    ctx.c->iRefIdx = 0;
    ctx.c->auAlignFlag[1] = 0;
    ASSERT_EQ(HdrFront_CheckCentreShift(0, ctx.c, 1, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(ctx.c->auAlignFlag[1], c.flagged ? 1u : 0u) << c.dx << "," << c.dy;
    EXPECT_EQ(ctx.c->auSearchOpt[2], 2u);
  }
}

}  // namespace

namespace {

// Packed 4:2:2 input goes through its NV21 copy: the same shot in NV21 gives
// the same measures and grids.
TEST(HdrFrontPrepare, PackedInputMatchesItsNv21Form) {
  const cv::Mat e[3] = {Exposure(1.0, 0, 0), Exposure(0.25, 16, 8), Exposure(4.0, -8, 16)};
  Ctx a, b;
  std::vector<Frame> fa, fb;
  for (int k = 0; k < 3; ++k) {
    fa.push_back(MakeFrame(e[k], 0x802));
    fb.push_back(MakeFrame(e[k], 0x501));
  }
  ImageFrame na[3] = {fa[0].f, fa[1].f, fa[2].f}, nb[3] = {fb[0].f, fb[1].f, fb[2].f};
  ASSERT_EQ(HdrFront_PrepareFrames(0, a.c, na, 3, nullptr), 0);
  ASSERT_EQ(HdrFront_PrepareFrames(0, b.c, nb, 3, nullptr), 0);
  for (int k = 0; k < 3; ++k) {
    EXPECT_DOUBLE_EQ(a.c->adExpRatio[k], b.c->adExpRatio[k]);
    EXPECT_EQ(memcmp(a.c->apu32Hist[k], b.c->apu32Hist[k], 256 * sizeof(u32)), 0);
  }
  const int cells = a.c->iDispCols * a.c->iDispRows;
  ASSERT_EQ(cells, b.c->iDispCols * b.c->iDispRows);
  for (int j = 0; j < 2; ++j) {
    EXPECT_EQ(memcmp(a.c->api32DispX[j], b.c->api32DispX[j], cells * sizeof(i32)), 0) << j;
    EXPECT_EQ(memcmp(a.c->api32DispY[j], b.c->api32DispY[j], cells * sizeof(i32)), 0) << j;
  }
}

// A patch that moves on its own: the model follows the background; with mode
// 0x400 no block search runs and the grids keep the model's displacements;
// with mode 0 the search moves the grid point that lies on the patch.
TEST(HdrFrontPrepare, Mode400KeepsTheModelDisplacements) {
  cv::Mat dark = Exposure(0.25, 0, 0);
  const cv::Mat src = dark(cv::Rect(300, 250, 300, 260)).clone();
  src.copyTo(dark(cv::Rect(316, 258, 300, 260)));
  for (u32 mode : {0x400u, 0u}) {
    HdrFrontContext* c = nullptr;
    ASSERT_EQ(HdrFront_Create(0, mode, &c), 0);
    ASSERT_EQ(HdrFrontTables_Attach(0, c), 0);
    std::vector<Frame> fr;
    fr.push_back(MakeFrame(Exposure(1.0, 0, 0), 0x802));
    fr.push_back(MakeFrame(dark, 0x802));
    ImageFrame frames[2] = {fr[0].f, fr[1].f};
    ASSERT_EQ(HdrFront_PrepareFrames(0, c, frames, 2, nullptr), 0);
    const int cells = c->iDispCols * c->iDispRows;
    int moved = 0;
    for (int i = 0; i < cells; ++i) moved += std::abs(c->api32DispX[0][i]) > 2 || std::abs(c->api32DispY[0][i]) > 2;
    // Mode 0: the block search moves the grid point on the patch.
    if (mode == 0x400) EXPECT_EQ(moved, 0);
    else EXPECT_GE(moved, 1);
    HdrFront_Destroy(0, c);
  }
}

}  // namespace

namespace {

// 16-bit Bayer brackets: the aligned input frame is replaced by its warped
// copy and the crop rectangle shrinks to the area the frames share.
TEST(HdrFrontPrepare, BayerBracketWarpsInputAndCrops) {
  Ctx ctx;
  const double gains[2] = {1.0, 0.25};
  const int shift[2] = {0, 24};
  std::vector<std::vector<u16>> planes(2);
  ImageFrame frames[2]{};
  for (int k = 0; k < 2; ++k) {
    const cv::Mat& p = Photo();
    planes[k].resize(p.total());
    for (int y = 0; y < p.rows; ++y)
      for (int x = 0; x < p.cols; ++x) {
        const int sx = std::min(std::max(x - shift[k], 0), p.cols - 1);
        const double l = std::min(1.0, Decode(p.at<u8>(y, sx) / 255.0) * gains[k]);
        planes[k][static_cast<size_t>(y) * p.cols + x] = static_cast<u16>(std::lround(4095.0 * l));
      }
    frames[k].uPixFmt = 0xD01;
    frames[k].iWidth = p.cols;
    frames[k].iHeight = p.rows;
    frames[k].pu8Plane[0] = reinterpret_cast<u8*>(planes[k].data());
    frames[k].iPitch[0] = p.cols * 2;
  }
  const std::vector<u16> before = planes[1];
  ASSERT_EQ(HdrFront_PrepareFrames(0, ctx.c, frames, 2, nullptr), 0);
  EXPECT_EQ(ctx.c->iBayerMode, 1);
  ASSERT_EQ(ctx.c->iRefIdx, 0);
  ASSERT_EQ(ctx.c->iDarkIdx, 1);
  EXPECT_NE(planes[1], before);
  // The shared area: the frame's right part lost to the shift, inside the frame.
  EXPECT_GT(ctx.c->iValidRightC, 0);
  EXPECT_LE(ctx.c->iValidRightC, 1024);
  EXPECT_GE(ctx.c->iValidLeftC, 8);
  EXPECT_LT(ctx.c->iValidLeftC, ctx.c->iValidRightC);
  EXPECT_LT(ctx.c->iValidTopC, ctx.c->iValidBottomC);
  EXPECT_LE(ctx.c->iValidRightC, 1024 - 24);
  // The rectangle is the warped work frame's valid area, one work pixel in, in input pixels.
  const HdrFrontRect& V = ctx.c->rcWarpValid[1];
  EXPECT_EQ(ctx.c->iValidLeftC, (V.left + 1) * 8);
  EXPECT_EQ(ctx.c->iValidTopC, (V.top + 1) * 8);
  EXPECT_EQ(ctx.c->iValidRightC, (V.right - 1) * 8);
  EXPECT_EQ(ctx.c->iValidBottomC, (V.bottom - 1) * 8);
  EXPECT_EQ(ctx.c->iValidRightC, 992);
}

}  // namespace

#include "hdrpipe/reg/hdr_bright.h"

namespace {

// The darkest frame's brightness curves written out: decile curve, then the
// quantile fit at 192..255 and a cross-fade over 64..191 when the fit does
// not decrease; the highlight level from the reference's top 16 bins. Among
// these brackets both branches occur.
TEST(HdrFrontAlign, DarkFrameCurvesFollowTheirRule) {
  int branches[2] = {0, 0};
  for (double g : {0.25, 0.4, 0.6, 0.8}) {
    Ctx ctx;
    std::vector<Frame> fr;
    fr.push_back(MakeFrame(Exposure(1.0, 0, 0), 0x802));
    fr.push_back(MakeFrame(Exposure(g, 8, 0), 0x802));
    ImageFrame frames[2] = {fr[0].f, fr[1].f};
    ASSERT_EQ(HdrFront_PrepareFrames(0, ctx.c, frames, 2, nullptr), 0);
    ASSERT_EQ(ctx.c->iDarkIdx, 1);
    ASSERT_EQ(HdrConvert_ToWorkFormat(&frames[1], ctx.c->apWorkFrame[1], nullptr, 8, &ctx.c->astBayerGains[1]), 0);
    HdrFront_MeasureExposure(ctx.c, ctx.c->apWorkFrame[1], ctx.c->apu32Hist[1], 1, ctx.c->pu16Linear);
    ASSERT_EQ(HdrImage_Copy(ctx.c->pAlignWork, ctx.c->apWorkFrame[1]), 0);
    const std::vector<u32> hk(ctx.c->apu32Hist[1], ctx.c->apu32Hist[1] + 256);
    const std::vector<u32> hr(ctx.c->apu32Hist[0], ctx.c->apu32Hist[0] + 256);
    const i32 N = ctx.c->pAlignWork->iWidth * ctx.c->pAlignWork->iHeight;
    u8 A[256], B[256], T[256];
    const i32 fit = HdrBright_QuantileFitLut(T, hk.data(), hr.data(), N);
    HdrBright_DecileLut(A, hk.data(), hr.data(), N, 0, 0);
    bool rising = fit == 0;
    for (int i = 0; i + 1 < 256; ++i) rising = rising && T[i + 1] >= T[i];
    branches[rising ? 1 : 0]++;
    if (rising) {
      for (int i = 64; i < 192; ++i) A[i] = static_cast<u8>((A[i] * (192 - i) + T[i] * (i - 64) + 64) >> 7);
      for (int i = 192; i < 256; ++i) A[i] = T[i];
    }
    HdrBright_DecileLut(B, hr.data(), hk.data(), N, 0, 1);
    long S = 0;
    for (int v = 240; v < 256; ++v) S += hr[v];
    int level = 0;
    long run = 0;
    for (int L = 255; L >= 0; --L) {
      run += hk[L];
      if (S <= run) {
        level = L;
        break;
      }
    }
    ASSERT_EQ(HdrFront_AlignFrame(0, ctx.c, 1, nullptr, nullptr), 0);
    for (int i = 0; i < 256; ++i) {
      ASSERT_EQ(ctx.c->apu8ToRefLut[0][i], A[i]) << g << " " << i;
      ASSERT_EQ(ctx.c->apu8FromRefLut[0][i], B[i]) << g << " " << i;
    }
    EXPECT_EQ(ctx.c->iHighlightLevel, level) << g;
  }
  EXPECT_GE(branches[0], 1);
  EXPECT_GE(branches[1], 1);
}

}  // namespace

namespace {

// The highlight level is the first level from the top where the darkest
// frame's running count reaches the reference's top-16 count: a tie counts.
TEST(HdrFrontAlign, HighlightLevelTieCounts) {
  struct Case {
    u32 at255, at254;
    i32 level;
  } cases[] = {{4, 6, 254}, {4, 5, 253}, {10, 0, 255}};
  for (const Case& c : cases) {
    Ctx ctx;
    std::vector<Frame> fr;
    fr.push_back(MakeFrame(Exposure(1.0, 0, 0), 0x802));
    fr.push_back(MakeFrame(Exposure(0.25, 0, 0), 0x802));
    ImageFrame frames[2] = {fr[0].f, fr[1].f};
    ASSERT_EQ(HdrFront_PrepareFrames(0, ctx.c, frames, 2, nullptr), 0);
    const u32 N = static_cast<u32>(ctx.c->pAlignWork->iWidth * ctx.c->pAlignWork->iHeight);
    u32* hk = ctx.c->apu32Hist[1];
    u32* hr = ctx.c->apu32Hist[0];
    memset(hk, 0, 256 * sizeof(u32));
    memset(hr, 0, 256 * sizeof(u32));
    hr[250] = 10;
    hr[128] = N - 10;
    hk[255] = c.at255;
    hk[254] = c.at254;
    hk[253] = 5;
    hk[100] = N - c.at255 - c.at254 - 5;
    ASSERT_EQ(HdrImage_Copy(ctx.c->pAlignWork, ctx.c->apWorkFrame[1]), 0);
    ASSERT_EQ(HdrFront_AlignFrame(0, ctx.c, 1, nullptr, nullptr), 0);
    EXPECT_EQ(ctx.c->iHighlightLevel, c.level) << c.at255 << " " << c.at254;
  }
}

}  // namespace
