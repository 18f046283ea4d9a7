// The multi-frame front end end to end on three-exposure brackets made from
// real photos (aloeL, building, coffee; 1:4:16 in linear light, clipped, ISO
// 400 noise, known shifts, a moving patch): create, tables, prepare, process,
// destroy. Checks: the merge warps the dark and the bright frame by a field
// that holds their known shifts; the result keeps the tone order of the
// known radiance (Spearman), the moving patch appears once, the result is
// loosely near OpenCV's exposure fusion (createMergeMertens on the inputs
// aligned by the known shifts), and the run with every thread start failing
// (all bands on the calling thread) gives the same bytes as the run on eight
// threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include <opencv2/photo.hpp>

#include "common/worker_pool.h"
#include "hdrfront/ctx/photo_bracket.h"
#include "hdrfront/hdr_front_tables.h"
#include "hdrfront/output/hdr_output.h"
#include "hdrfront/tone/hdr_curve_prep.h"

namespace {

constexpr int kW = 640, kH = 480;
const int kSx[3] = {0, 6, -8}, kSy[3] = {0, -4, 6};

struct ShotRun {
  photobracket::Encoded enc[3];
  ImageFrame frames[3], outs[3];
  i32 status = -1;
  int ref = -1;
  int crop[4] = {0, 0, 0, 0};  // left, top, right, bottom of the result in scene pixels (aspect-fitted)
  cv::Mat bgr;                 // the result
};

// The warp field the merge reads, taken at the merge's first progress call
// (no stage before the merge sets it): frames A and B, and their node
// displacements in 1/256 pixel over the nodes the merge reads.
struct WarpSeen {
  HdrFrontContext* c = nullptr;
  bool got = false, fallback = false;
  int a = -1, b = -1, cols = 0, rows = 0;
  std::vector<i32> x[2], y[2];
};
i32 SeeWarp(u32, i32, void* user) {
  WarpSeen* w = static_cast<WarpSeen*>(user);
  const HdrFrontContext* c = w->c;
  // A deferred alignment status sends the shot down the single-frame path,
  // which clears the displacement grids.
  if (c && c->lDeferredStatus != 0) w->fallback = true;
  if (w->got || !c || !c->warpPosX[0] || !c->warpPosX[1]) return 0;
  w->got = true;
  w->a = c->frameSlotA;
  w->b = c->frameSlotB;
  w->cols = ((kW - 1 + 128) >> 8) + 2;
  w->rows = ((kH - 1 + 128) >> 8) + 2;
  for (int f = 0; f < 2; ++f)
    for (int gy = 0; gy < w->rows; ++gy)
      for (int gx = 0; gx < w->cols; ++gx) {
        w->x[f].push_back(c->warpPosX[f][gy * c->warpGridStride + gx]);
        w->y[f].push_back(c->warpPosY[f][gy * c->warpGridStride + gx]);
      }
  return 0;
}

// The final crop and resize first fits the valid rectangle to the frame's
// aspect ratio (the longer side cut, a width to a multiple of 8, a height to
// a multiple of 2), so the result shows that fitted rectangle: mapping the
// result onto the unfitted one misplaces it by up to the cut (10 pixels at
// the right edge of a 626 x 466 area).
void FitToFrameAspect(int crop[4]) {
  crop[0] = std::max(crop[0], 0);
  crop[1] = std::max(crop[1], 0);
  crop[2] = std::min(crop[2], kW);
  crop[3] = std::min(crop[3], kH);
  const int rw = crop[2] - crop[0], rh = crop[3] - crop[1];
  if (kH * rw > kW * rh)
    crop[2] = crop[0] + ((kW * rh / kH) & ~7);
  else
    crop[3] = crop[1] + ((kH * rw / kW) & ~1);
}

void Process(const photobracket::Bracket& b, ShotRun* r, u32 fmt = 0x802, WarpSeen* seen = nullptr,
             i32 slotMode = 0) {
  for (int k = 0; k < 3; ++k) {
    r->enc[k] = photobracket::Encode(b.bgr[k], fmt);
    r->frames[k] = r->outs[k] = r->enc[k].f;
  }
  HdrFrontContext* c = nullptr;
  ASSERT_EQ(HdrFront_Create(0, 0, &c), 0);
  ASSERT_EQ(HdrFrontTables_Attach(0, c), 0);
  ASSERT_EQ(HdrTone_AttachTables(0, c), 0);
  c->iAlignSlotMode = slotMode;
  ASSERT_EQ(HdrFront_PrepareFrames(0, c, r->frames, 3, nullptr), 0);
  ASSERT_EQ(HdrFrontTables_AttachGainGrids(0, c), 0);
  if (seen) seen->c = c;
  r->status = HdrFront_Process(0, c, r->frames, nullptr, 3, r->outs, 1, 0, seen ? SeeWarp : nullptr, seen);
  r->ref = c->iRefIdx;
  r->crop[0] = c->iValidLeftC;
  r->crop[1] = c->iValidTopC;
  r->crop[2] = c->iValidRightC;
  r->crop[3] = c->iValidBottomC;
  FitToFrameAspect(r->crop);
  HdrFront_Destroy(0, c);
  if (fmt != 0x802) return;
  const std::vector<u8>& y = r->enc[r->ref].p[0];
  const std::vector<u8>& vu = r->enc[r->ref].p[1];
  cv::Mat yuv(kH * 3 / 2, kW, CV_8U);
  std::copy(y.begin(), y.end(), yuv.data);
  std::copy(vu.begin(), vu.end(), yuv.data + y.size());
  cv::cvtColor(yuv, r->bgr, cv::COLOR_YUV2BGR_NV21);
}

// Scene point of result pixel (x, y): the crop rectangle resampled onto the
// whole frame.
cv::Point2d ScenePoint(const ShotRun& r, double x, double y) {
  const double sx = (r.crop[2] - r.crop[0]) / double(kW), sy = (r.crop[3] - r.crop[1]) / double(kH);
  return {r.crop[0] + (x + 0.5) * sx - 0.5, r.crop[1] + (y + 0.5) * sy - 0.5};
}
cv::Point2d ResultPoint(const ShotRun& r, double X, double Y) {
  const double sx = (r.crop[2] - r.crop[0]) / double(kW), sy = (r.crop[3] - r.crop[1]) / double(kH);
  return {(X + 0.5 - r.crop[0]) / sx - 0.5, (Y + 0.5 - r.crop[1]) / sy - 0.5};
}

std::vector<double> Ranks(const std::vector<double>& v) {
  std::vector<size_t> idx(v.size());
  std::iota(idx.begin(), idx.end(), 0);
  std::sort(idx.begin(), idx.end(), [&](size_t a, size_t b) { return v[a] < v[b]; });
  std::vector<double> r(v.size());
  for (size_t i = 0; i < idx.size();) {
    size_t j = i;
    while (j + 1 < idx.size() && v[idx[j + 1]] == v[idx[i]]) ++j;
    for (size_t k = i; k <= j; ++k) r[idx[k]] = 0.5 * (i + j);
    i = j + 1;
  }
  return r;
}
double Pearson(const std::vector<double>& a, const std::vector<double>& b) {
  const double ma = std::accumulate(a.begin(), a.end(), 0.0) / a.size();
  const double mb = std::accumulate(b.begin(), b.end(), 0.0) / b.size();
  double sab = 0, saa = 0, sbb = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    sab += (a[i] - ma) * (b[i] - mb);
    saa += (a[i] - ma) * (a[i] - ma);
    sbb += (b[i] - mb) * (b[i] - mb);
  }
  return sab / std::sqrt(saa * sbb);
}

double Luma(const cv::Vec3b& p) { return 0.114 * p[0] + 0.587 * p[1] + 0.299 * p[2]; }
double Greenness(const cv::Mat& bgr, cv::Rect r) {
  r &= cv::Rect(0, 0, bgr.cols, bgr.rows);
  double s = 0;
  for (int y = r.y; y < r.y + r.height; ++y)
    for (int x = r.x; x < r.x + r.width; ++x) {
      const cv::Vec3b p = bgr.at<cv::Vec3b>(y, x);
      s += p[1] - std::max(p[0], p[2]);
    }
  return r.area() ? s / r.area() : 0;
}

class FrontEndToEnd : public ::testing::TestWithParam<int> {};

// Bounds 0.01 below the measured figures (x86-64, seeded brackets): aloeL
// Spearman 0.998, Mertens luma correlation 0.974 (its bright frame is not
// trusted by the alignment, so the shot is merged from the reference
// alone); building 0.960, 0.976; coffee 0.986, 0.985. The result is brighter
// than OpenCV's fusion (mean luma difference 17-20), so the comparison with
// it is a correlation, not a level. These shots take the merge's fine-map
// mode, whose result is the fusion's locally tone-mapped luma.
struct Bounds {
  double spearman, mertens;
};
const Bounds kBounds[3] = {{0.988, 0.964}, {0.950, 0.966}, {0.976, 0.975}};

TEST_P(FrontEndToEnd, ToneOrderPatchOnceNearMertensAndThreadCountsAgree) {
  const auto& photo = photobracket::Photos()[GetParam()];
  const cv::Mat lin = photobracket::LinearScene(photo.path, kW, kH);
  if (lin.empty()) GTEST_SKIP() << photo.path << " missing";
  const photobracket::Bracket b = photobracket::Make(lin, kSx, kSy, true, 40 + GetParam());
  ShotRun eight;
  WarpSeen warp;
  Process(b, &eight, 0x802, &warp);
  ASSERT_EQ(eight.status, 0);
  ASSERT_EQ(eight.ref, 0);  // the mid exposure

  // 0. The merge warps frame A (the dark frame 1) and frame B (the bright
  // frame 2) by the alignment's field: at the nodes whose cell centre
  // (256 g - 128) lies inside the frame the displacement is minus the
  // frame's known shift (content at x appears at x + shift, the merge fetches
  // x - displacement), within 3 pixels (the model's fit measured at most 2
  // off, building and coffee; the identity field is 4 to 8 off). A shot the alignment did not trust (aloeL:
  // the bright frame is flagged) is merged from the reference alone, and its
  // field is zero.
  ASSERT_TRUE(warp.got);
  EXPECT_EQ(warp.a, 1);
  EXPECT_EQ(warp.b, 2);
  int worst = 0;
  for (int f = 0; f < 2; ++f) {
    const int k = f == 0 ? 1 : 2;
    const int wantX = warp.fallback ? 0 : -kSx[k] * 256, wantY = warp.fallback ? 0 : -kSy[k] * 256;
    for (int gy = 1; 256 * gy - 128 < kH; ++gy)
      for (int gx = 1; 256 * gx - 128 < kW; ++gx) {
        const size_t i = (size_t)gy * warp.cols + gx;
        worst = std::max({worst, std::abs(warp.x[f][i] - wantX), std::abs(warp.y[f][i] - wantY)});
      }
  }
  std::printf("[ %-8s ] warp field %s, worst node off by %.2f px\n", photo.name,
              warp.fallback ? "zero (single-frame path)" : "from the alignment", worst / 256.0);
  EXPECT_LE(worst, warp.fallback ? 0 : 3 * 256) << photo.name;
  ASSERT_GT(eight.crop[2] - eight.crop[0], kW / 2);
  ASSERT_GT(eight.crop[3] - eight.crop[1], kH / 2);

  // Patch positions in scene coordinates: frame k's patch seen in the
  // reference's frame, i.e. moved back by the frame's shift.
  cv::Rect patchScene[3];
  for (int k = 0; k < 3; ++k) patchScene[k] = b.patch[k] - cv::Point(kSx[k], kSy[k]);
  auto nearPatch = [&](double X, double Y) {
    for (const auto& p : patchScene)
      if (X > p.x - 12 && X < p.x + p.width + 12 && Y > p.y - 12 && Y < p.y + p.height + 12) return true;
    return false;
  };

  // 1. Tone order: result luma against the scene's linear luminance, on a
  // sample grid away from the border and the patch.
  std::vector<double> res, rad;
  for (int y = kH / 10; y < kH - kH / 10; y += 3)
    for (int x = kW / 10; x < kW - kW / 10; x += 3) {
      const cv::Point2d s = ScenePoint(eight, x, y);
      const int X = (int)std::lround(s.x), Y = (int)std::lround(s.y);
      if (X < 0 || Y < 0 || X >= kW || Y >= kH || nearPatch(X, Y)) continue;
      const cv::Vec3d l = lin.at<cv::Vec3d>(Y, X);
      rad.push_back(0.114 * l[0] + 0.587 * l[1] + 0.299 * l[2]);
      res.push_back(Luma(eight.bgr.at<cv::Vec3b>(y, x)));
    }
  const double spearman = Pearson(Ranks(res), Ranks(rad));

  // 2. The patch once: of its three places, one shows green in the result.
  cv::Mat mid = photobracket::Make(lin, kSx, kSy, false, 1, nullptr, 1).bgr[0];
  int shown = 0;
  double green[3];
  for (int k = 0; k < 3; ++k) {
    const cv::Point2d a = ResultPoint(eight, patchScene[k].x + 3, patchScene[k].y + 3);
    const cv::Point2d c = ResultPoint(eight, patchScene[k].x + patchScene[k].width - 3,
                                      patchScene[k].y + patchScene[k].height - 3);
    const cv::Rect inResult(cv::Point((int)std::ceil(a.x), (int)std::ceil(a.y)),
                            cv::Point((int)std::floor(c.x), (int)std::floor(c.y)));
    const cv::Rect inScene(patchScene[k].x + 3, patchScene[k].y + 3, patchScene[k].width - 6,
                           patchScene[k].height - 6);
    green[k] = Greenness(eight.bgr, inResult) - Greenness(mid, inScene);
    if (green[k] > 30) ++shown;
  }

  // 3. OpenCV's exposure fusion of the inputs aligned by the known shifts,
  // resampled like the result; correlation of the two lumas.
  std::vector<cv::Mat> aligned(3);
  for (int k = 0; k < 3; ++k) {
    const cv::Mat T = (cv::Mat_<double>(2, 3) << 1, 0, -kSx[k], 0, 1, -kSy[k]);
    cv::warpAffine(b.bgr[k], aligned[k], T, b.bgr[k].size(), cv::INTER_NEAREST, cv::BORDER_REPLICATE);
  }
  cv::Mat fused, fused8, fusedRes;
  cv::createMergeMertens()->process(aligned, fused);
  fused.convertTo(fused8, CV_8UC3, 255.0);
  cv::resize(fused8(cv::Rect(eight.crop[0], eight.crop[1], eight.crop[2] - eight.crop[0], eight.crop[3] - eight.crop[1])),
             fusedRes, cv::Size(kW, kH), 0, 0, cv::INTER_LINEAR);
  std::vector<double> a, m;
  double absDiff = 0;
  for (int y = kH / 10; y < kH - kH / 10; y += 3)
    for (int x = kW / 10; x < kW - kW / 10; x += 3) {
      a.push_back(Luma(eight.bgr.at<cv::Vec3b>(y, x)));
      m.push_back(Luma(fusedRes.at<cv::Vec3b>(y, x)));
      absDiff += std::abs(a.back() - m.back());
    }
  const double mertens = Pearson(a, m);
  absDiff /= a.size();

  std::printf("[ %-8s ] Spearman %.4f, patch greenness %.1f %.1f %.1f, Mertens luma corr %.4f, mean |diff| %.1f\n",
              photo.name, spearman, green[0], green[1], green[2], mertens, absDiff);
  EXPECT_GT(spearman, kBounds[GetParam()].spearman) << photo.name;
  EXPECT_EQ(shown, 1) << photo.name;
  EXPECT_GT(mertens, kBounds[GetParam()].mertens) << photo.name;

  // 4. Every thread start failing: each band runs on the calling thread.
  ShotRun one;
  PoolThreadTest_FailCreate(1, 1);
  Process(b, &one);
  const long starts = PoolThreadTest_CreateCount();
  PoolThreadTest_FailCreate(0, 0);
  EXPECT_GT(starts, 8);
  ASSERT_EQ(one.status, 0);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(one.enc[k].p[0], eight.enc[k].p[0]) << photo.name << " frame " << k;
    EXPECT_EQ(one.enc[k].p[1], eight.enc[k].p[1]) << photo.name << " frame " << k;
  }
}

// Other formats the merge serves (NV12, NV16, packed 4:2:2): the result's
// luma keeps the tone order, and all bands on the calling thread give the
// same bytes. Measured on building: Spearman 0.960 (0x801, the fine-map
// mode's fused luma), 0.994 (0x803), 0.995 (0x501), 0.994 (0x601); bounds
// 0.950 for 0x801, 0.984 for the others. The chroma checks below measured a
// mean |difference| of 0.8 to 2.0 (bounds 3.0): a result mapped onto the
// valid area instead of its aspect-fitted rectangle reads 2.6 to 3.6.
TEST(FrontEndToEndFormats, ToneOrderAndThreadCountsPerFormat) {
  const cv::Mat lin = photobracket::LinearScene(photobracket::Photos()[1].path, kW, kH);
  if (lin.empty()) GTEST_SKIP() << "building.jpg missing";
  const photobracket::Bracket b = photobracket::Make(lin, kSx, kSy, true, 41);
  for (u32 fmt : {0x801u, 0x803u, 0x501u, 0x601u}) {
    ShotRun eight, one;
    Process(b, &eight, fmt);
    ASSERT_EQ(eight.status, 0) << std::hex << fmt;
    ASSERT_GT(eight.crop[2] - eight.crop[0], kW / 2) << std::hex << fmt;
    ASSERT_GT(eight.crop[3] - eight.crop[1], kH / 2) << std::hex << fmt;
    const bool packed = fmt == 0x501;
    const std::vector<u8>& Y = eight.enc[eight.ref].p[0];
    std::vector<double> res, rad;
    for (int y = kH / 10; y < kH - kH / 10; y += 3)
      for (int x = kW / 10; x < kW - kW / 10; x += 3) {
        const cv::Point2d sp = ScenePoint(eight, x, y);
        const int X = (int)std::lround(sp.x), Yc = (int)std::lround(sp.y);
        if (X < 0 || Yc < 0 || X >= kW || Yc >= kH) continue;
        bool nearPatch = false;
        for (int k = 0; k < 3; ++k) {
          const cv::Rect p = b.patch[k] - cv::Point(kSx[k], kSy[k]);
          nearPatch |= X > p.x - 12 && X < p.x + p.width + 12 && Yc > p.y - 12 && Yc < p.y + p.height + 12;
        }
        if (nearPatch) continue;
        const cv::Vec3d l = lin.at<cv::Vec3d>(Yc, X);
        rad.push_back(0.114 * l[0] + 0.587 * l[1] + 0.299 * l[2]);
        res.push_back(Y[(size_t)y * eight.enc[eight.ref].f.iPitch[0] + (packed ? 2 * x : x)]);
      }
    const double spearman = Pearson(Ranks(res), Ranks(rad));
    std::printf("[ %#x ] Spearman %.4f\n", fmt, spearman);
    EXPECT_GT(spearman, fmt == 0x801 ? 0.950 : 0.984) << std::hex << fmt;
    if (packed) {
      // The U, V bytes of the packed result are the reference's own chroma at
      // the scene point the crop maps to (mean |difference| measured 2.0).
      const photobracket::Encoded in = photobracket::Encode(b.bgr[eight.ref], fmt);
      const int pitch = eight.enc[eight.ref].f.iPitch[0];
      double diff = 0;
      int n = 0;
      for (int y = kH / 10; y < kH - kH / 10; y += 3)
        for (int x = kW / 10; x < kW - kW / 10; x += 3) {
          const cv::Point2d sp = ScenePoint(eight, x, y);
          const int X = (int)std::lround(sp.x), Yc = (int)std::lround(sp.y);
          if (X < 0 || Yc < 0 || X >= kW || Yc >= kH) continue;
          const int off = 1 + 2 * (x & 1);  // U of the pair at even columns, V at odd
          diff += std::abs(Y[(size_t)y * pitch + 2 * (x & ~1) + off] - in.p[0][(size_t)Yc * pitch + 2 * (X & ~1) + off]);
          ++n;
        }
      std::printf("[ %#x ] chroma mean |difference| %.2f\n", fmt, diff / n);
      EXPECT_LT(diff / n, 3.0);
    }
    if (fmt == 0x803) {
      // The U, V pairs of the result's chroma plane (full height) against
      // the reference's own at the scene point the crop maps to, each of U
      // and V in its own role; and their means, which a wrong level of the
      // chroma moves even where the picture is flat.
      const photobracket::Encoded in = photobracket::Encode(b.bgr[eight.ref], fmt);
      const std::vector<u8>& C = eight.enc[eight.ref].p[1];
      const int pitch = eight.enc[eight.ref].f.iPitch[1], inPitch = in.f.iPitch[1];
      for (int q = 0; q < 2; ++q) {
        double diff = 0, sumOut = 0, sumIn = 0;
        int n = 0;
        for (int y = kH / 10; y < kH - kH / 10; y += 3)
          for (int x = kW / 10; x < kW - kW / 10; x += 3) {
            const cv::Point2d sp = ScenePoint(eight, x, y);
            const int X = (int)std::lround(sp.x), Yc = (int)std::lround(sp.y);
            if (X < 0 || Yc < 0 || X >= kW || Yc >= kH) continue;
            const int out = C[(size_t)y * pitch + (x & ~1) + q], ref = in.p[1][(size_t)Yc * inPitch + (X & ~1) + q];
            diff += std::abs(out - ref);
            sumOut += out;
            sumIn += ref;
            ++n;
          }
        std::printf("[ %#x ] %c mean %.1f (input %.1f), mean |difference| %.2f\n", fmt, q ? 'V' : 'U', sumOut / n,
                    sumIn / n, diff / n);
        EXPECT_LT(diff / n, 3.0) << q;
        EXPECT_NEAR(sumOut / n, sumIn / n, 3.0) << q;
      }
    }
    if (fmt == 0x601) {
      // The U and V planes of the result against the reference's own at the
      // scene point the crop maps to (each plane in its own role).
      const photobracket::Encoded in = photobracket::Encode(b.bgr[eight.ref], fmt);
      for (int p = 1; p <= 2; ++p) {
        const int pitch = eight.enc[eight.ref].f.iPitch[p], inPitch = in.f.iPitch[p];
        double diff = 0;
        int n = 0;
        for (int y = kH / 10; y < kH - kH / 10; y += 4)
          for (int x = kW / 10; x < kW - kW / 10; x += 4) {
            const cv::Point2d sp = ScenePoint(eight, x, y);
            const int X = (int)std::lround(sp.x), Yc = (int)std::lround(sp.y);
            if (X < 0 || Yc < 0 || X >= kW || Yc >= kH) continue;
            diff += std::abs(eight.enc[eight.ref].p[p][(size_t)(y / 2) * pitch + x / 2] -
                             in.p[p][(size_t)(Yc / 2) * inPitch + X / 2]);
            ++n;
          }
        std::printf("[ %#x ] plane %d mean |difference| %.2f\n", fmt, p, diff / n);
        EXPECT_LT(diff / n, 3.0) << p;
      }
    }
    PoolThreadTest_FailCreate(1, 1);
    Process(b, &one, fmt);
    PoolThreadTest_FailCreate(0, 0);
    ASSERT_EQ(one.status, 0) << std::hex << fmt;
    for (int k = 0; k < 3; ++k)
      for (int p = 0; p < 3; ++p) EXPECT_EQ(one.enc[k].p[p], eight.enc[k].p[p]) << std::hex << fmt << " " << k << p;
  }
}

// Brackets in other orders (alignment slots by role): frames A and B of the
// merge are the dark and the bright frame wherever they sit, and each is
// warped by its own field (minus its known shift, as above).
TEST(FrontEndToEndOrder, DarkAndBrightAnywhereGetTheirOwnWarp) {
  const cv::Mat lin = photobracket::LinearScene(photobracket::Photos()[1].path, kW, kH);
  if (lin.empty()) GTEST_SKIP() << "building.jpg missing";
  const photobracket::Bracket made = photobracket::Make(lin, kSx, kSy, true, 41);
  // order[i]: the made frame (0 mid, 1 dark, 2 bright) placed at index i.
  const int orders[][3] = {{2, 1, 0}, {1, 2, 0}, {0, 2, 1}};  // exposures 16:1:4, 1:16:4, 4:16:1
  for (const auto& order : orders) {
    photobracket::Bracket b = made;
    int at[3];
    for (int i = 0; i < 3; ++i) {
      b.bgr[i] = made.bgr[order[i]];
      b.patch[i] = made.patch[order[i]];
      at[order[i]] = i;
    }
    ShotRun run;
    WarpSeen warp;
    Process(b, &run, 0x802, &warp, 1);
    ASSERT_EQ(run.status, 0) << order[0] << order[1] << order[2];
    EXPECT_EQ(run.ref, at[0]);
    ASSERT_TRUE(warp.got);
    ASSERT_FALSE(warp.fallback);
    EXPECT_EQ(warp.a, at[1]);
    EXPECT_EQ(warp.b, at[2]);
    int worst = 0;
    for (int f = 0; f < 2; ++f) {
      const int made_k = f == 0 ? 1 : 2;
      for (int gy = 1; 256 * gy - 128 < kH; ++gy)
        for (int gx = 1; 256 * gx - 128 < kW; ++gx) {
          const size_t i = (size_t)gy * warp.cols + gx;
          worst = std::max({worst, std::abs(warp.x[f][i] + kSx[made_k] * 256), std::abs(warp.y[f][i] + kSy[made_k] * 256)});
        }
    }
    std::printf("[ order %d:%d:%d ] worst node off by %.2f px\n", order[0], order[1], order[2], worst / 256.0);
    EXPECT_LE(worst, 3 * 256) << order[0] << order[1] << order[2];
  }
}

INSTANTIATE_TEST_SUITE_P(Photos, FrontEndToEnd, ::testing::Values(0, 1, 2),
                         [](const ::testing::TestParamInfo<int>& i) {
                           return std::string(photobracket::Photos()[i.param].name);
                         });

}  // namespace
