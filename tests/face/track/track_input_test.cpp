// The tracker's input preparation against loops written from the sampling
// rules: every format, region and quadrant, detection and tracking frames,
// on random pictures in exact-size planes; the colour points, skin rules,
// mask labels and the patch samplers.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstring>
#include <string>
#include <vector>

#include "face/track/track_frames.h"

namespace {

using namespace tracktest;

bool Planar(u32 f) {
  return f == PIXFMT_I420 || f == PIXFMT_I422H || f == PIXFMT_YV12 || f == PIXFMT_NV12 || f == PIXFMT_NV21 ||
         f == PIXFMT_NV16;
}
bool Uyvy(u32 f) { return f == PIXFMT_UYVY || f == FACE_PIXFMT_UYVY_INV || f == FACE_PIXFMT_UYVY_GREY; }
bool Rgb(u32 f) { return f == PIXFMT_BGR24 || f == PIXFMT_RGB24 || f == PIXFMT_BGRA32; }

// The frame as written by MakeFrame, read pixel by pixel.
struct Reader {
  const Frame& fr;
  u32 fmt;
  int w, h;
  const u8* P(int k, int row) const { return fr.f.pu8Plane[k] + static_cast<size_t>(row) * fr.f.iPitch[k]; }
  void RgbAt(int x, int y, int* r, int* g, int* b) const {
    if (fmt == PIXFMT_RGB565_BHI || fmt == PIXFMT_RGB565_RHI) {
      const u8* q = P(0, y) + 2 * x;
      const int p = q[0] | (q[1] << 8);
      const int hi = (p >> 8) & 248, mid = (p >> 3) & 252, lo = (p & 31) << 3;
      *g = mid;
      *r = fmt == PIXFMT_RGB565_BHI ? hi : lo;
      *b = fmt == PIXFMT_RGB565_BHI ? lo : hi;
      return;
    }
    const int bpp = fmt == PIXFMT_BGRA32 ? 4 : 3;
    const u8* q = P(0, y) + bpp * x;
    if (fmt == PIXFMT_RGB24) { *r = q[0]; *g = q[1]; *b = q[2]; }
    else { *b = q[0]; *g = q[1]; *r = q[2]; }
  }
  int Luma(int x, int y) const {
    if (Planar(fmt)) return P(0, y)[x];
    if (Uyvy(fmt)) {
      const int v = P(0, y)[2 * x + 1];
      return fmt == FACE_PIXFMT_UYVY_INV ? 255 - v : v;
    }
    if (fmt == PIXFMT_YUYV) return P(0, y)[2 * x];
    int r, g, b;
    RgbAt(x, y, &r, &g, &b);
    return (306 * r + 601 * g + 117 * b) >> 10;
  }
};

struct Expected {
  cv::Mat y, cb, cr, mask;
  cv::Mat cbSet, crSet;  // chroma entries the preparation writes
};

bool RatioSkin(int cb, int cr, int bound) {
  const int u = cb - 128, v = cr - 128;
  return 1816 * u <= 1437 * v && 1437 * v + 587 * u >= bound;
}
bool LinearSkin(int cb, int cr) { return 40 * cr - 48 * cb >= -480; }

// The scan set the rules ask for, from the context's geometry and flags.
Expected Reference(const Frame& fr, const FaceTrackContext* c, const FaceTrackState* ts, const cv::Mat& oldCb,
                   const cv::Mat& oldCr) {
  const u32 fmt = c->format;
  const int w = c->width, h = c->height, W = c->Ww, H = c->Hw, Wc = W / 2, Hc = H / 2;
  const int g = c->regionIndex, q = c->fullDetect ? c->quadCur : c->trackQuad;
  const Reader rd{fr, fmt, w, h};
  int X = 0, Y = 0, S = c->rQ;
  if (g == 1) { X = c->Bx; Y = c->By; S = c->fBq; }
  if (g == 2) { X = c->Ax; Y = c->Ay; S = c->fAq; }
  if (g == 3) S = c->fAq;
  // Luma origin in pixels.
  int lx = X, ly = Y;
  const bool b0 = g == 3 && (q & 1), b1 = g == 3 && (q & 2);
  if (Uyvy(fmt)) lx = X & ~1;
  if (fmt == PIXFMT_YUYV && (g == 1 || g == 2)) lx = X & ~1;
  if (b0) ly += (h + 1) >> 1;
  if (b1) lx += Uyvy(fmt) || fmt == PIXFMT_YUYV ? (w & ~3) / 2 : (w + 1) >> 1;
  const bool copy601 = fmt == PIXFMT_I420 && (g == 2 || g == 3) && std::max(w, h) <= 320;
  if (copy601 && g == 3) {
    lx = b1 ? w - W : 0;
    ly = b0 ? h - H : 0;
  }
  Expected e;
  e.y = cv::Mat(H, W, CV_8U);
  e.cb = oldCb.clone();
  e.cr = oldCr.clone();
  e.cbSet = cv::Mat::zeros(Hc, Wc, CV_8U);
  e.crSet = e.cbSet.clone();
  auto sx = [&](int x) { return (512 + x * S) >> 10; };
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) e.y.at<u8>(y, x) = static_cast<u8>(rd.Luma(lx + sx(x), ly + sx(y)));
  auto setC = [&](int j, int i, int cb, int cr) {
    e.cb.at<u8>(j, i) = static_cast<u8>(cb);
    e.cr.at<u8>(j, i) = static_cast<u8>(cr);
    e.cbSet.at<u8>(j, i) = e.crSet.at<u8>(j, i) = 1;
  };
  // Chroma, by the format's rule.
  bool planarChroma = false;
  if (Rgb(fmt)) {
    for (int y = 1; y < H; y += 2)
      for (int x = 0; x + 1 < W; x += 2) {
        int r, gg, b;
        rd.RgbAt(lx + sx(x + 1), ly + sx(y), &r, &gg, &b);
        const int y1 = (306 * r + 601 * gg + 117 * b) >> 10;
        setC((y - 1) / 2, x / 2, (131072 + (b - y1) * 578) >> 10, (131072 + (r - y1) * 730) >> 10);
      }
  } else if (Uyvy(fmt)) {
    const int flip = fmt == FACE_PIXFMT_UYVY_INV ? 255 : 0;
    for (int y = 1; y < H; y += 2)
      for (int x = 0; x + 1 < W; x += 2) {
        const int m = (512 + (x / 2) * S) >> 10;
        const u8* row = rd.P(0, ly + sx(y)) + 2 * lx;
        setC((y - 1) / 2, x / 2, row[4 * m] ^ flip, row[4 * m + 2] ^ flip);
      }
  } else if (fmt == PIXFMT_RGB565_BHI || fmt == PIXFMT_RGB565_RHI) {
    for (int y = 0; y < H; y += 2)
      for (int x = 1; x < W; x += 2) {
        int r, gg, b;
        rd.RgbAt(lx + sx(x), ly + sx(y), &r, &gg, &b);
        const int Yv = (306 * r + 601 * gg + 117 * b) >> 10;
        int cb, cr;
        if (fmt == PIXFMT_RGB565_BHI) {
          cb = (((b - Yv) * 578) >> 10) + 128;
          cr = (((r - Yv) * 730) >> 10) + 128;
        } else {
          cb = (-172 * r - 338 * gg + 512 * b + 131072) >> 10;
          cr = (512 * r - 428 * gg - 82 * b + 131072) >> 10;
        }
        setC(y >> 1, x >> 1, cb & 255, cr & 255);
      }
  } else if (fmt == PIXFMT_YUYV) {
    for (int y = 1; y < H; y += 2)
      for (int x = 0; x + 1 < W; x += 2) {
        const int p = lx + sx(x);
        const u8* row = rd.P(0, ly + sx(y));
        setC(y >> 1, x / 2, row[4 * (p >> 1) + 1], row[4 * (p >> 1) + 3]);
      }
  } else {
    planarChroma = true;
  }
  // Mask of a detection frame.
  e.mask = cv::Mat();
  bool skinRuns = false;
  if (c->fullDetect) {
    const bool full = ts->count == c->maxFaces;
    const u8 fill = full && (c->externalList || c->mode == 0) ? 0 : 1;
    e.mask = cv::Mat(Hc, Wc, CV_8U, cv::Scalar(fill));
    skinRuns = fill == 1;
    for (int k = 0; k < ts->count; ++k) {
      const IntRect& f = ts->rect[k];
      const int s = f.right - f.left + 1;
      int mx, my, ms;
      FaceTrack_MapToRegion(f.left + (s >> 1), f.top + (s >> 1), s, c, &mx, &my, &ms);
      const int r = ms >> 1;
      for (int yy = std::max(my - r, 0) >> 1; yy <= std::min((my + r) >> 1, Hc - 1); ++yy)
        for (int xx = std::max(mx - r, 0) >> 1; xx <= std::min((mx + r) >> 1, Wc - 1); ++xx)
          e.mask.at<u8>(yy, xx) = static_cast<u8>(k + 2);
    }
  }
  // Planar chroma: written by the fused kernel or the plain resampler.
  if (planarChroma) {
    const bool nv = fmt == PIXFMT_NV12 || fmt == PIXFMT_NV21 || fmt == PIXFMT_NV16;
    int cx = X >> 1, cy;
    if (b1) cx += (w + 1) >> 2;
    switch (fmt) {
      case PIXFMT_NV16: case PIXFMT_I422H: cy = Y + (b0 ? (h + 1) >> 1 : 0); break;
      case PIXFMT_NV12: case PIXFMT_NV21: cy = (g == 2 ? (Y + 1) >> 1 : Y >> 1) + (b0 ? (h + 1) >> 2 : 0); break;
      default: cy = (Y >> 1) + (b0 ? (h + 1) >> 2 : 0); break;
    }
    if (copy601 && g == 3) {
      // Half the luma corner (W / 2, H / 2 when the frame is twice the
      // working size).
      cx = lx >> 1;
      cy = ly >> 1;
    }
    const int Sc = 2 * S;
    const bool late601 = fmt == PIXFMT_I420 && g >= 2;
    bool writes;
    if (late601) writes = c->fullDetect;
    else if (g == 0 || fmt == PIXFMT_NV16) writes = true;
    else writes = c->fullDetect && skinRuns;
    if (writes) {
      for (int j = 0; j < Hc; ++j) {
        int row;
        if (fmt == PIXFMT_NV16) row = (512 + 2 * j * Sc) >> 11;
        else if (fmt == PIXFMT_I422H) row = (512 + (2 * j + 1) * Sc) >> 11;
        else row = (512 + j * Sc) >> 11;
        if (copy601) row = j;
        for (int i = 0; i < Wc; ++i) {
          const int k = copy601 ? i : (512 + i * Sc) >> 11;
          if (nv) {
            const u8* pr = rd.P(1, cy + row) + 2 * (cx + k);
            setC(j, i, fmt == PIXFMT_NV21 ? pr[1] : pr[0], fmt == PIXFMT_NV21 ? pr[0] : pr[1]);
          } else {
            setC(j, i, rd.P(1, cy + row)[cx + k], rd.P(2, cy + row)[cx + k]);
          }
        }
      }
    }
  }
  // The whole-frame preparers of the 16-bit RGB formats test the mask on
  // every frame, whatever the list holds.
  const bool rgb16Whole = (fmt == PIXFMT_RGB565_BHI || fmt == PIXFMT_RGB565_RHI) && g == 0;
  if (rgb16Whole) {
    if (!c->fullDetect) e.mask = cv::Mat(Hc, Wc, CV_8U, cv::Scalar(5));
    skinRuns = true;
  }
  if ((c->fullDetect || rgb16Whole) && skinRuns) {
    const bool fused = Planar(fmt) && !(fmt == PIXFMT_I420 && g >= 2);
    const bool grey = fmt == FACE_PIXFMT_UYVY_GREY;
    const int groups = Wc & ~3;
    for (int j = 0; j < Hc; ++j) {
      for (int x0 = 0; x0 < groups; x0 += 4) {
        const bool block = fused || grey;
        if (block && e.mask.at<u8>(j, x0) >= 2) continue;
        for (int x = x0; x < x0 + 4; ++x) {
          u8& m = e.mask.at<u8>(j, x);
          if (!block && m >= 2) continue;
          const int cb = e.cb.at<u8>(j, x), cr = e.cr.at<u8>(j, x);
          bool skin;
          if (fused) skin = RatioSkin(cb, cr, 0);
          else if (grey) skin = RatioSkin(cb, cr, -8225);
          else skin = c->skinCycle == 0 ? LinearSkin(cb, cr) : RatioSkin(cb, cr, 4225);
          if (!skin) m = 0;
        }
      }
      for (int x = groups; x < Wc; ++x) {
        u8& m = e.mask.at<u8>(j, x);
        if (fused) {
          if (!RatioSkin(e.cb.at<u8>(j, x), e.cr.at<u8>(j, x), 0)) m = 0;
        } else {
          m = 0;
        }
      }
    }
  }
  return e;
}

cv::Mat View(const FaceImage* im) {
  return cv::Mat(im->height, im->width, CV_8U, im->data, static_cast<size_t>(im->pitch)).clone();
}

// A picture whose chroma spans skin and non-skin colours, with smooth parts
// and noise.
cv::Mat Picture(int w, int h, uint64_t seed) {
  cv::Mat m(h, w, CV_8UC3);
  cv::RNG rng(seed);
  rng.fill(m, cv::RNG::UNIFORM, 0, 256);
  cv::Mat blobs(h / 8 + 1, w / 8 + 1, CV_8UC3);
  rng.fill(blobs, cv::RNG::UNIFORM, 0, 256);
  cv::resize(blobs, blobs, m.size(), 0, 0, cv::INTER_NEAREST);
  cv::addWeighted(m, 0.3, blobs, 0.7, 0, m);
  return m;
}

struct Geometry {
  int w, h;
};

class PrepareScan : public ::testing::TestWithParam<u32> {};

TEST_P(PrepareScan, EveryRegionMatchesTheSamplingRules) {
  const u32 fmt = GetParam();
  // Landscape and portrait frames above 320, one of 320 (regions at scale
  // 1) and odd sizes.
  // 646 x 366 puts region A at an odd row (91).
  const Geometry sizes[] = {{642, 362}, {362, 642}, {320, 240}, {1281, 721}, {646, 366}};
  int compared = 0;
  for (const Geometry& gm : sizes) {
    cv::Mat pic = Picture(gm.w, gm.h, fmt * 31 + gm.w);
    Frame fr = MakeFrame(pic, fmt);
    Tracker tr(gm.w, gm.h, fmt, false);
    ASSERT_EQ(tr.status(), FACE_OK);
    FaceTrackContext* c = tr.ctx();
    FaceTrackState* ts = tr.ts();
    FaceEngineImage im = FaceTrack_FrameRecord(&fr.f);
    ASSERT_TRUE(FaceTrack_BindFrame(c, &im));
    // Two faces, one across the frame's centre.
    ts->count = 2;
    ts->rect[0] = IntRect{gm.w / 3, gm.h / 3, gm.w / 3 + gm.w / 8, gm.h / 3 + gm.w / 8};
    ts->rect[1] = IntRect{gm.w / 2 - 20, gm.h / 2 - 30, gm.w / 2 + 40, gm.h / 2 + 30};
    for (int g = 0; g < 4; ++g)
      for (int quad = 0; quad < (g == 3 ? 4 : 1); ++quad)
        for (int full = 0; full < 2; ++full)
          for (int variant = 0; variant < 3; ++variant) {
            c->regionIndex = g;
            c->quadCur = c->trackQuad = quad;
            c->fullDetect = full;
            // Variants: skin cycle 0 with mode 2; cycle 1; a full list in mode 0 (mask 0, no test).
            c->skinCycle = variant == 0 ? 0 : 1;
            c->mode = variant == 2 ? 0 : 2;
            c->maxFaces = variant == 2 ? 2 : 5;
            c->externalList = 0;
            if (!c->regionFits[g]) continue;
            SCOPED_TRACE(std::to_string(gm.w) + "x" + std::to_string(gm.h) + " region " + std::to_string(g) +
                         " quadrant " + std::to_string(quad) + " full " + std::to_string(full) + " variant " +
                         std::to_string(variant));
            // Chroma and mask keep markers where nothing writes them.
            std::memset(c->regionCb->data, 7, static_cast<size_t>(c->regionCb->pitch) * c->regionCb->height);
            std::memset(c->regionCr->data, 9, static_cast<size_t>(c->regionCr->pitch) * c->regionCr->height);
            std::memset(c->mask->data, 5, static_cast<size_t>(c->mask->pitch) * c->mask->height);
            const cv::Mat oldCb = View(c->regionCb), oldCr = View(c->regionCr);
            // 0x605 is read as 0x601 with its chroma planes exchanged.
            Frame asRead = fr;
            if (fmt == PIXFMT_YV12) {
              std::swap(asRead.f.pu8Plane[1], asRead.f.pu8Plane[2]);
              asRead.f.uPixFmt = PIXFMT_I420;
            }
            const Expected e = Reference(asRead, c, ts, oldCb, oldCr);
            FaceTrack_Prepare(c, ts);
            ASSERT_EQ(cv::norm(View(c->region), e.y, cv::NORM_INF), 0.0);
            ASSERT_EQ(cv::norm(View(c->regionCb), e.cb, cv::NORM_INF), 0.0);
            ASSERT_EQ(cv::norm(View(c->regionCr), e.cr, cv::NORM_INF), 0.0);
            if (!e.mask.empty()) {
              const cv::Mat got = View(c->mask);
              ASSERT_EQ(cv::norm(got, e.mask, cv::NORM_INF), 0.0);
            } else {
              ASSERT_EQ(cv::countNonZero(View(c->mask) != 5), 0) << "a tracking frame leaves the mask alone";
            }
            ++compared;
          }
  }
  EXPECT_GT(compared, 40);
}

TEST(PrepareScanCorner, SmallI420FramesTakeTheirQuadrantsFromTheCorners) {
  // 0x601 frames of at most 320 pixels copy quadrants 1:1 from the frame's
  // corners, where the quadrant origin of the other formats would leave
  // the frame (300 x 200: working size 160 x 106).
  cv::Mat pic = Picture(300, 200, 17);
  Frame fr = MakeFrame(pic, PIXFMT_I420);
  Tracker tr(300, 200, PIXFMT_I420, false);
  FaceTrackContext* c = tr.ctx();
  FaceEngineImage im = FaceTrack_FrameRecord(&fr.f);
  ASSERT_TRUE(FaceTrack_BindFrame(c, &im));
  ASSERT_EQ(c->fAq, 1024);
  for (int quad = 0; quad < 4; ++quad) {
    c->regionIndex = 3;
    c->fullDetect = 1;
    c->quadCur = quad;
    c->maxFaces = 5;
    c->mode = 2;
    std::memset(c->regionCb->data, 7, static_cast<size_t>(c->regionCb->pitch) * c->regionCb->height);
    std::memset(c->regionCr->data, 9, static_cast<size_t>(c->regionCr->pitch) * c->regionCr->height);
    const Expected e = Reference(fr, c, tr.ts(), View(c->regionCb), View(c->regionCr));
    FaceTrack_Prepare(c, tr.ts());
    ASSERT_EQ(cv::norm(View(c->region), e.y, cv::NORM_INF), 0.0) << quad;
    ASSERT_EQ(cv::norm(View(c->regionCb), e.cb, cv::NORM_INF), 0.0) << quad;
    ASSERT_EQ(cv::norm(View(c->regionCr), e.cr, cv::NORM_INF), 0.0) << quad;
    // The corner window: luma column w - W and row h - H for bit 1 and bit 0.
    const int lx = (quad & 2) ? 300 - c->Ww : 0, ly = (quad & 1) ? 200 - c->Hw : 0;
    EXPECT_EQ(c->region->data[0], fr.planes[0][static_cast<size_t>(ly) * fr.f.iPitch[0] + lx]);
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, PrepareScan, ::testing::ValuesIn(AllFormats()),
                         [](const ::testing::TestParamInfo<u32>& i) {
                           char b[16];
                           std::snprintf(b, sizeof(b), "f%04x", i.param);
                           return std::string(b);
                         });

}  // namespace

namespace {

// One-row frames of one pixel value, resampled at step 1024.
struct Px16 {
  u16 v;
  int Y, Cb, Cr;
};

TEST(TrackInput, ColourPointsOfTheRgbFormats) {
  // 16-bit RGB: red and blue words of both layouts.
  const Px16 cases[2][2] = {{{0xF800, 74, 86, 252}, {0x001F, 28, 252, 108}}, {{0x001F, 74, -1, -1}, {0xF800, 28, -1, -1}}};
  for (int f = 0; f < 2; ++f)
    for (const Px16& pc : cases[f]) {
      std::vector<u8> src(4 * 2 * 2);
      for (int i = 0; i < 8; ++i) {
        src[2 * i] = static_cast<u8>(pc.v);
        src[2 * i + 1] = static_cast<u8>(pc.v >> 8);
      }
      u8 y[8] = {}, cb[4] = {}, cr[4] = {};
      (f == 0 ? FacePrep_Frame0101 : FacePrep_Frame0105)(y, cb, cr, 8, 1024, 4, src.data(), 4, 2);
      EXPECT_EQ(y[0], pc.Y) << std::hex << pc.v;
      if (pc.Cb >= 0) {
        EXPECT_EQ(cb[0], pc.Cb);
        EXPECT_EQ(cr[0], pc.Cr);
      }
    }
  // 24- and 32-bit RGB: white, blue, red, green and a grey.
  struct Rgb3 {
    u8 r, g, b;
    int Y, Cb, Cr;
  };
  const Rgb3 rgb[] = {{255, 255, 255, 255, 128, 128}, {0, 0, 255, 29, 255, 107}, {255, 0, 0, 76, 85, 255},
                      {0, 255, 0, 149, 43, 21},       {90, 90, 90, 90, 128, 128}};
  for (const Rgb3& p : rgb)
    for (u32 fmt : {static_cast<u32>(PIXFMT_BGR24), static_cast<u32>(PIXFMT_RGB24), static_cast<u32>(PIXFMT_BGRA32)}) {
      const int bpp = fmt == PIXFMT_BGRA32 ? 4 : 3;
      std::vector<u8> src(2 * 2 * bpp);
      for (int i = 0; i < 4; ++i) {
        u8* o = &src[i * bpp];
        if (fmt == PIXFMT_RGB24) { o[0] = p.r; o[1] = p.g; o[2] = p.b; }
        else { o[0] = p.b; o[1] = p.g; o[2] = p.r; }
      }
      u8 y[4] = {}, cbv[1] = {}, crv[1] = {};
      FaceImage cb{32, 1, 1, 8, 1, 4, cbv}, cr{32, 1, 1, 8, 1, 4, crv};
      auto fn = fmt == PIXFMT_BGR24 ? FaceIn_ResampleBgr24 : (fmt == PIXFMT_RGB24 ? FaceIn_ResampleRgb24 : FaceIn_ResampleBgrx32);
      fn(y, &cb, &cr, 2 * bpp, 1024, 2, src.data(), 2, 2);
      EXPECT_EQ(y[0], p.Y);
      EXPECT_EQ(y[3], p.Y);
      EXPECT_EQ(cbv[0], p.Cb) << int(p.r) << "," << int(p.g) << "," << int(p.b);
      EXPECT_EQ(crv[0], p.Cr);
    }
}

TEST(TrackInput, ResampleStepsAndFormatTwins) {
  // Steps 1024, 2048 and 1536 pick the samples 0 1 2 ..., 0 2 4 ... and 0 2 3 5 6 8.
  std::vector<u8> src(64);
  for (int i = 0; i < 64; ++i) src[i] = static_cast<u8>(i);
  const std::pair<u32, std::vector<int>> steps[] = {
      {1024, {0, 1, 2, 3, 4, 5}}, {2048, {0, 2, 4, 6, 8, 10}}, {1536, {0, 2, 3, 5, 6, 8}}};
  for (const auto& st : steps) {
    u8 out[6];
    FaceIn_ResampleLuma(out, 64, st.first, 6, src.data(), 6, 1);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(out[i], st.second[i]) << st.first;
  }
  // The same pair bytes read as NV12 and NV21 give Cb and Cr exchanged.
  cv::Mat pairs(8, 16, CV_8U);
  cv::randu(pairs, 0, 256);
  u8 a[16], b[16], c2[16], d[16];
  FaceIn_ResampleChromaNv12(a, b, 2048, 4, pairs.data, 4, 4, 16);
  FaceIn_ResampleChromaNv21(c2, d, 2048, 4, pairs.data, 4, 4, 16);
  EXPECT_EQ(0, std::memcmp(a, d, 16));
  EXPECT_EQ(0, std::memcmp(b, c2, 16));
  // 0x901: a frame of zero bytes reads as 255 in luma and chroma.
  std::vector<u8> zeros(4 * 4 * 4, 0);
  u8 y[16], cbv[4], crv[4];
  FaceImage cb{32, 2, 2, 8, 1, 2, cbv}, cr{32, 2, 2, 8, 1, 2, crv};
  FaceIn_ResampleUyvyInv(y, &cb, &cr, 16, 1024, 4, zeros.data(), 4, 4);
  for (u8 v : y) EXPECT_EQ(v, 255);
  for (u8 v : cbv) EXPECT_EQ(v, 255);
  for (u8 v : crv) EXPECT_EQ(v, 255);
  // An odd height leaves the last (even) luma row without a chroma row.
  std::memset(cbv, 3, 4);
  FaceIn_ResampleUyvy(y, &cb, &cr, 16, 1024, 4, zeros.data(), 4, 3);
  EXPECT_EQ(cbv[0], 0);
  EXPECT_EQ(cbv[2], 3);
}

TEST(TrackInput, Yuyv422MembersAndTheirEdges) {
  // fQ = 1024: luma is byte 2x of the row; row 1 takes Cb(0), Cr(0) from
  // bytes 1 and 3 of source row 1; row 0 writes no chroma. A width of 90
  // (not a multiple of 4) is written to its last column.
  const int w = 90, h = 4;
  cv::Mat src(h, 2 * w, CV_8U);
  cv::randu(src, 0, 256);
  std::vector<u8> y(92 * h, 0), cb(46 * 2, 0xEE), cr(46 * 2, 0xEE);
  FacePrep_Frame0501(y.data(), cb.data(), cr.data(), 2 * w, 1024, 92, src.data, w, h);
  for (int r = 0; r < h; ++r)
    for (int x = 0; x < w; ++x) ASSERT_EQ(y[r * 92 + x], src.at<u8>(r, 2 * x)) << r << "," << x;
  EXPECT_EQ(cb[0], src.at<u8>(1, 1));
  EXPECT_EQ(cr[0], src.at<u8>(1, 3));
  EXPECT_EQ(cb[44], src.at<u8>(1, 4 * 44 + 1));
  EXPECT_EQ(cb[46], src.at<u8>(3, 1));
  // Quadrant with bit 1 set on a 1918-pixel-wide frame starts at pixel 958.
  Tracker tr(1918, 1080, PIXFMT_YUYV, false);
  ASSERT_EQ(tr.status(), FACE_OK);
  cv::Mat pic = Picture(1918, 1080, 5);
  Frame fr = MakeFrame(pic, PIXFMT_YUYV);
  FaceEngineImage im = FaceTrack_FrameRecord(&fr.f);
  ASSERT_TRUE(FaceTrack_BindFrame(tr.ctx(), &im));
  tr.ctx()->regionIndex = 3;
  tr.ctx()->fullDetect = 0;
  tr.ctx()->trackQuad = 2;
  FacePrep_Quadrant0501(tr.ctx(), tr.ts());
  EXPECT_EQ(tr.ctx()->region->data[0], fr.planes[0][2 * 958]);
  // A patch centred at cx = 5 with half width 12 at scale 1 leaves its first
  // 12 columns untouched, though columns 7 to 11 lie inside the frame.
  std::vector<u8> patch(24 * 24, 0);
  FacePatch_Read0501(patch.data(), 24, fr.planes[0].data(), fr.f.iPitch[0], 1918, 1080, 24, 24, 5, 100, 1.0f);
  for (int r = 0; r < 24; ++r) {
    for (int x = 0; x < 12; ++x) ASSERT_EQ(patch[r * 24 + x], 0);
    ASSERT_EQ(patch[r * 24 + 12], fr.planes[0][static_cast<size_t>(100 - 12 + r) * fr.f.iPitch[0] + 2 * (5 - 12 + 12)]);
  }
}

TEST(TrackInput, SkinRulesOnTheirChromaPairs) {
  struct Pair {
    u8 cb, cr;
    bool strict, loose, uyvy, fused;
  };
  // (110, 150) is skin for all; (100, 120) passes the linear rule only; the
  // neutral pair passes the ratio rule with bounds 0 and -8225 only.
  const Pair pairs[] = {{110, 150, true, true, true, true}, {100, 120, false, true, false, false},
                        {128, 128, false, false, true, true}};
  for (const Pair& p : pairs) {
    u8 cbv[8], crv[8];
    std::memset(cbv, p.cb, 8);
    std::memset(crv, p.cr, 8);
    FaceImage cb{32, 8, 1, 8, 1, 8, cbv}, cr{32, 8, 1, 8, 1, 8, crv};
    auto run = [&](int which) {
      u8 m[8] = {1, 1, 1, 1, 1, 1, 1, 1};
      FaceImage mk{32, 8, 1, 8, 1, 8, m};
      u8 ob[8], orr[8];
      switch (which) {
        case 0: FaceSkin_MaskStrict(&cb, &cr, &mk); break;
        case 1: FaceSkin_MaskLoose(&cb, &cr, &mk); break;
        case 2: FaceIn_SkinTestUyvy(&cb, &cr, &mk); break;
        default: {
          u8 u[8], v[8];
          std::memset(u, p.cb, 8);
          std::memset(v, p.cr, 8);
          FaceIn_ChromaSkin420(ob, orr, 2048, m, u, v, 8, 1, 8, 8, 8);
        }
      }
      return m[0] == 1;
    };
    EXPECT_EQ(run(0), p.strict) << int(p.cb) << "," << int(p.cr);
    EXPECT_EQ(run(1), p.loose) << int(p.cb) << "," << int(p.cr);
    EXPECT_EQ(run(2), p.uyvy) << int(p.cb) << "," << int(p.cr);
    EXPECT_EQ(run(3), p.fused) << int(p.cb) << "," << int(p.cr);
  }
  // Block rule: a group led by a face label keeps its other entries; a group
  // led by 1 loses its labels; the per-entry tests keep labels anywhere.
  // Columns after the last group of four: 0 in the stand-alone tests, tested
  // one by one in the fused ones.
  u8 cbv[7], crv[7];
  std::memset(cbv, 128, 7);
  std::memset(crv, 128, 7);  // not skin under the bound 4225 nor the linear rule
  FaceImage cb{32, 7, 1, 8, 1, 8, cbv}, cr{32, 7, 1, 8, 1, 8, crv};
  const u8 start[7] = {2, 1, 1, 1, 1, 3, 1};
  u8 m[7];
  FaceImage mk{32, 7, 1, 8, 1, 8, m};
  std::memcpy(m, start, 7);
  FaceSkin_MaskStrict(&cb, &cr, &mk);
  const u8 strict[7] = {2, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(m, strict, 7));
  // Ratio rule with bound -8225 passes the neutral pair: only the tail goes.
  const u8 colour[7] = {2, 1, 1, 1, 1, 3, 1};
  std::memcpy(m, colour, 7);
  std::memset(crv, 60, 7);  // fails every rule
  FaceIn_SkinTestUyvy(&cb, &cr, &mk);
  const u8 block[7] = {2, 1, 1, 1, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(m, block, 7));
  u8 u[7], v[7], ob[7], orr[7];
  std::memset(u, 128, 7);
  std::memset(v, 128, 7);
  v[6] = 60;
  const u8 fstart[7] = {1, 2, 1, 1, 1, 1, 1};
  std::memcpy(m, fstart, 7);
  v[1] = 60;
  FaceIn_ChromaSkin420(ob, orr, 2048, m, u, v, 7, 1, 7, 7, 7);
  const u8 fused[7] = {1, 0, 1, 1, 1, 1, 0};
  EXPECT_EQ(0, std::memcmp(m, fused, 7));
}

TEST(TrackInput, MaskOfAFullListDependsOnTheMode) {
  // A full list with mode 0: 0 everywhere but the face labels, no skin test;
  // with mode 2 and no external list: cleared to 1 and tested.
  Tracker tr(640, 360, PIXFMT_NV21, false, 1, 16, 2);
  cv::Mat pic(360, 640, CV_8UC3, cv::Scalar(120, 150, 200));
  Frame fr = MakeFrame(pic, PIXFMT_NV21);
  FaceEngineImage im = FaceTrack_FrameRecord(&fr.f);
  ASSERT_TRUE(FaceTrack_BindFrame(tr.ctx(), &im));
  FaceTrackContext* c = tr.ctx();
  FaceTrackState* ts = tr.ts();
  ts->count = 2;
  ts->rect[0] = IntRect{100, 100, 159, 159};
  ts->rect[1] = IntRect{130, 110, 189, 169};  // overlaps the first: its label wins there
  c->fullDetect = 1;
  c->regionIndex = 0;
  for (int mode : {0, 2}) {
    c->mode = mode;
    FaceTrack_Prepare(c, ts);
    const cv::Mat m = View(c->mask);
    i32 mx, my, ms;
    FaceTrack_MapToRegion(160, 140, 60, c, &mx, &my, &ms);
    EXPECT_EQ(m.at<u8>(my >> 1, mx >> 1), 3);
    FaceTrack_MapToRegion(110, 110, 60, c, &mx, &my, &ms);
    EXPECT_EQ(m.at<u8>(my >> 1, mx >> 1), 2);
    const int zeros = cv::countNonZero(m == 0), ones = cv::countNonZero(m == 1);
    if (mode == 0) {
      EXPECT_EQ(ones, 0);
    }
    else EXPECT_GT(ones, 0);
    EXPECT_GT(zeros + ones, m.total() / 2);
  }
  // A face wholly outside a region's window marks nothing.
  c->regionIndex = 2;
  ts->rect[0] = IntRect{0, 0, 39, 39};
  ts->count = 1;
  c->mode = 2;
  FaceTrack_Prepare(c, ts);
  EXPECT_EQ(cv::countNonZero(View(c->mask) >= 2), 0);
}

// Nearest-sample patch reference: pixel (c, r) from the rule, written only
// inside the span.
TEST(TrackInput, PatchSamplersFollowTheirRule) {
  const int sw = 97, sh = 71;
  cv::Mat pic = Picture(sw, sh, 77);
  cv::RNG rng(3);
  const u32 fmts[] = {PIXFMT_UYVY,  FACE_PIXFMT_UYVY_INV, PIXFMT_RGB24,      PIXFMT_BGR24, PIXFMT_BGRA32,
                      PIXFMT_NV21, PIXFMT_RGB565_BHI,    PIXFMT_RGB565_RHI, PIXFMT_YUYV};
  for (u32 fmt : fmts) {
    Frame fr = MakeFrame(pic, fmt);
    const Reader rd{fr, fmt, sw, sh};
    FaceEngineImage im = FaceTrack_FrameRecord(&fr.f);
    for (int k = 0; k < 300; ++k) {
      const int cx = rng.uniform(-10, sw + 10), cy = rng.uniform(-10, sh + 10);
      const f32 scale = k < 30 ? 1.0f : static_cast<f32>(rng.uniform(1.0, 3.5));
      std::vector<u8> got(44 * 41, 0);
      const int n = 41;
      const u8* src = fr.f.pu8Plane[0];
      const i32 sp = fr.f.iPitch[0];
      switch (fmt) {
        case PIXFMT_UYVY: FaceIn_PatchUyvy(got.data(), 44, src, sp, sw, sh, n, n, cx, cy, scale); break;
        case FACE_PIXFMT_UYVY_INV: FaceIn_PatchUyvyInv(got.data(), 44, src, sp, sw, sh, n, n, cx, cy, scale); break;
        case PIXFMT_RGB24: FaceIn_PatchRgb24(got.data(), 44, src, sp, sw, sh, n, n, cx, cy, scale); break;
        case PIXFMT_BGR24: FaceIn_PatchBgr24(got.data(), 44, src, sp, sw, sh, n, n, cx, cy, scale); break;
        case PIXFMT_BGRA32: FaceIn_PatchBgrx32(got.data(), 44, src, sp, sw, sh, n, n, cx, cy, scale); break;
        case PIXFMT_NV21: FaceIn_PatchLumaPlane(got.data(), 44, &im, sp, sw, sh, n, n, cx, cy, scale); break;
        case PIXFMT_RGB565_BHI: FacePatch_Read0101(got.data(), 44, src, sp, sw, sh, n, n, cx, cy, scale); break;
        case PIXFMT_RGB565_RHI: FacePatch_Read0105(got.data(), 44, src, sp, sw, sh, n, n, cx, cy, scale); break;
        default: FacePatch_Read0501(got.data(), 44, src, sp, sw, sh, n, n, cx, cy, scale); break;
      }
      const int S = static_cast<int>(static_cast<double>(scale) * 1024.0), inv = static_cast<int>(1024.0 / scale);
      const int half = (S * n + 512) >> 11;
      const int ox = cx - (((n >> 1) * S + 512) >> 10), oy = cy - (((n >> 1) * S + 512) >> 10);
      const int c0 = half <= cx ? 0 : ((((1 - cx + half) * inv + 512) >> 10) + 4) & ~3;
      const int r0 = half <= cy ? 0 : (((1 - cy + half) * inv + 512) >> 10) + 1;
      const int c1 = half + cx < sw ? n : n - 1 - (((half + cx - sw + 1) * inv + 512) >> 10);
      const int r1 = half + cy < sh ? n : n - 1 - (((half + cy - sh + 1) * inv + 512) >> 10);
      for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) {
          int want = 0;
          if (r >= r0 && r < r1 && c >= c0 && c < c1) {
            const int x = ox + ((512 + c * S) >> 10), y = oy + ((512 + r * S) >> 10);
            ASSERT_TRUE(x >= 0 && x < sw && y >= 0 && y < sh) << "read outside at " << c << "," << r;
            want = rd.Luma(x, y);
          }
          ASSERT_EQ(got[r * 44 + c], want) << std::hex << fmt << std::dec << " c" << c << " r" << r << " cx " << cx
                                           << " cy " << cy << " f " << scale;
        }
      EXPECT_EQ(c0 % 4, 0);
    }
  }
}

TEST(TrackInput, BilinearPatchAndReduction) {
  const int sw = 83, sh = 61;
  cv::Mat src = Picture(sw, sh, 9);
  cv::cvtColor(src, src, cv::COLOR_BGR2GRAY);
  cv::RNG rng(4);
  for (int k = 0; k < 300; ++k) {
    const int cx = rng.uniform(-5, sw + 5), cy = rng.uniform(-5, sh + 5);
    const f32 scale = k < 20 ? 1.0f : static_cast<f32>(rng.uniform(1.0, 3.0));
    std::vector<u8> got(44 * 41, 0);
    FaceIn_PatchBilinear(got.data(), 44, src.data, static_cast<i32>(src.step), sw, sh, 41, 41, cx, cy, scale);
    const int S = static_cast<int>(static_cast<double>(scale) * 1024.0), inv = static_cast<int>(1024.0 / scale);
    const int half = (S * 41 + 512) >> 11;
    const int ox = cx - ((20 * S + 512) >> 10), oy = cy - ((20 * S + 512) >> 10);
    const int c0 = half <= cx ? 0 : ((((1 - cx + half) * inv + 512) >> 10) + 3) & ~3;
    const int r0 = half <= cy ? 0 : ((1 - cy + half) * inv + 512) >> 10;
    const int c1 = half + cx < sw ? 41 : 41 - (((half + cx - sw + 1) * inv + 512) >> 10);
    const int r1 = half + cy < sh ? 41 : 41 - (((half + cy - sh + 1) * inv + 512) >> 10);
    // Inside the rule's limits, a pixel is written when both samples of
    // non-zero weight lie in the plane (the rule alone reaches one row or
    // column beyond it above scale 1).
    auto inside = [&](int k, int o, int n) {
      const int pos = (S >> 1) - 512 + k * S, i = o + (pos >> 10);
      return i >= 0 && i + ((pos & 1023) ? 1 : 0) < n;
    };
    bool rowsOk[41], colsOk[41];
    for (int k = 0; k < 41; ++k) {
      rowsOk[k] = inside(k, oy, sh);
      colsOk[k] = inside(k, ox, sw);
    }
    int cFirst = c0;
    while (cFirst < c1 && !colsOk[cFirst]) cFirst += 4;
    for (int r = 0; r < 41; ++r)
      for (int c = 0; c < 41; ++c) {
        int want = 0;
        // Rows and columns of the rule's range cut where the plane ends.
        bool rowIn = r >= r0 && r < r1, colIn = c >= cFirst && c < c1;
        if (rowIn) {
          int lastRow = r1 - 1;
          while (lastRow >= r0 && !rowsOk[lastRow]) --lastRow;
          int firstRow = r0;
          while (firstRow <= lastRow && !rowsOk[firstRow]) ++firstRow;
          rowIn = r >= firstRow && r <= lastRow;
        }
        if (colIn) {
          int lastCol = c1 - 1;
          while (lastCol >= cFirst && !colsOk[lastCol]) --lastCol;
          colIn = c <= lastCol;
        }
        if (rowIn && colIn) {
          const int q = (S >> 1) - 512 + c * S, p = (S >> 1) - 512 + r * S;
          const int x = ox + (q >> 10), y = oy + (p >> 10), fx = q & 1023, fy = p & 1023;
          ASSERT_TRUE(rowsOk[r] && colsOk[c]) << "read outside: c " << c << " r " << r << " cx " << cx << " cy " << cy
                                              << " f " << scale;
          const int xb = fx ? x + 1 : x, yb = fy ? y + 1 : y;
          const int a = src.at<u8>(y, x), b = src.at<u8>(y, xb), d = src.at<u8>(yb, x), e = src.at<u8>(yb, xb);
          const int T = a * 1024 + (b - a) * fx, U = d * 1024 + (e - d) * fx;
          want = (T * 1024 + (U - T) * fy) >> 20;
        }
        ASSERT_EQ(got[r * 44 + c], want) << c << "," << r << " cx " << cx << " cy " << cy << " f " << scale;
      }
  }
  // Well inside at scale 1 the patch is the 41 x 41 block at (cx - 20, cy - 20).
  std::vector<u8> p(44 * 41, 0);
  FaceIn_PatchBilinear(p.data(), 44, src.data, static_cast<i32>(src.step), sw, sh, 41, 41, 30, 25, 1.0f);
  for (int r = 0; r < 41; ++r)
    for (int c = 0; c < 41; ++c) ASSERT_EQ(p[r * 44 + c], src.at<u8>(5 + r, 10 + c));
  // S = 2048: each output is the mean of a 2 x 2 block (truncated).
  std::vector<u8> half(20 * 15);
  FaceIn_ResizeBilinear(half.data(), static_cast<i32>(src.step), 2048, 20, src.data, 20, 15);
  for (int y = 0; y < 15; ++y)
    for (int x = 0; x < 20; ++x) {
      const int s = src.at<u8>(2 * y, 2 * x) + src.at<u8>(2 * y, 2 * x + 1) + src.at<u8>(2 * y + 1, 2 * x) +
                    src.at<u8>(2 * y + 1, 2 * x + 1);
      ASSERT_EQ(half[y * 20 + x], s >> 2);
    }
}

TEST(TrackInput, ToneMapCurvesAndStretch) {
  u8 v[256];
  for (int i = 0; i < 256; ++i) v[i] = static_cast<u8>(i);
  FaceImage im{32, 256, 1, 8, 1, 256, v};
  i32 lut[256];
  FaceTrack_ToneMap(&im, &im, lut, 1);
  EXPECT_EQ(v[0], 0);
  EXPECT_EQ(v[16], 92);
  EXPECT_EQ(v[255], 194);
  for (int i = 1; i < 256; ++i) EXPECT_GE(v[i], v[i - 1]);
  // Uniform image: d = 0 maps its value to 0.
  u8 u[16];
  std::memset(u, 77, 16);
  FaceImage ui{32, 4, 4, 8, 1, 4, u};
  FaceTrack_ToneMap(&ui, &ui, lut, 2);
  for (u8 x : u) EXPECT_EQ(x, 0);
  // Stretch against the rule in doubles: T = 2^20 ln(1 + v) between the
  // extremes of the picture.
  cv::Mat pic(9, 13, CV_8U);
  cv::randu(pic, 20, 140);
  cv::Mat out(9, 13, CV_8U);
  FaceImage src{32, 13, 9, 8, 1, static_cast<i32>(pic.step), pic.data}, dst{32, 13, 9, 8, 1, static_cast<i32>(out.step), out.data};
  FaceTrack_ToneMap(&src, &dst, lut, 0);
  double mn, mx;
  cv::minMaxLoc(pic, &mn, &mx);
  const double tmin = std::floor(1048576.0 * std::log(1 + mn)), tmax = std::floor(1048576.0 * std::log(1 + mx));
  const u32 k = static_cast<u32>((255.0 * 1048576.0) / (tmax - tmin));
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 13; ++x) {
      const double t = std::floor(1048576.0 * std::log(1 + pic.at<u8>(y, x))) - tmin;
      ASSERT_EQ(out.at<u8>(y, x), (static_cast<u32>(t) * k) >> 20);
    }
}

TEST(TrackInput, RegionMappingRoundTrip) {
  for (const Geometry& gm : {Geometry{1920, 1080}, Geometry{320, 240}, Geometry{641, 481}}) {
    Tracker tr(gm.w, gm.h, PIXFMT_NV12, false);
    FaceTrackContext* c = tr.ctx();
    for (int g = 0; g < 4; ++g)
      for (int q = 0; q < 4; ++q) {
        c->regionIndex = g;
        c->fullDetect = q & 1;
        c->quadCur = c->trackQuad = q;
        i32 x0, y0, fQ, inv;
        FaceTrack_RegionGeometry(c, g, q, &x0, &y0, &fQ, &inv);
        for (int y = 0; y < gm.h; y += 37)
          for (int x = 0; x < gm.w; x += 41) {
            i32 rx, ry, rs, fx, fy, fs;
            FaceTrack_MapToRegion(x, y, 60, c, &rx, &ry, &rs);
            FaceTrack_MapToFrame(rx, ry, rs, c, &fx, &fy, &fs);
            const int tol = (fQ + 1023) / 1024;
            ASSERT_LE(std::abs(fx - x), tol) << g << " " << x;
            ASSERT_LE(std::abs(fy - y), tol) << g << " " << y;
            ASSERT_LE(std::abs(fs - 60), tol);
          }
      }
  }
}

}  // namespace

namespace {

// Pairs next to each limit of the skin rules: the ratio rule's bounds 4225
// (strict), 0 (fused) and -8225 (0xA01), its slope (1816 u <= 1437 v) and
// the linear rule's -480.
TEST(TrackInput, SkinRulesOnEachSideOfTheirLimits) {
  struct P {
    u8 cb, cr;
    int rule;  // 0 strict, 1 loose, 2 uyvy, 3 fused
    bool skin;
  };
  const P pairs[] = {
      {74, 153, 0, true},  {3, 182, 0, false},   // 1437 v + 587 u = 4227 / 4223
      {128, 128, 3, true}, {57, 157, 3, false},  // 0 / -4
      {43, 157, 2, true},  {65, 148, 2, false},  // -8222 / -8241
      {146, 151, 3, true}, {129, 129, 3, false}, // slope: 1437 v - 1816 u = 363 / -379
      {146, 151, 2, true}, {129, 129, 2, false},
      {10, 0, 1, true},    {11, 1, 1, false},    // 40 cr - 48 cb = -480 / -488
  };
  for (const P& p : pairs) {
    u8 m[4] = {1, 1, 1, 1}, cbv[4], crv[4], ob[4], orr[4];
    std::memset(cbv, p.cb, 4);
    std::memset(crv, p.cr, 4);
    FaceImage cb{32, 4, 1, 8, 1, 4, cbv}, cr{32, 4, 1, 8, 1, 4, crv}, mk{32, 4, 1, 8, 1, 4, m};
    switch (p.rule) {
      case 0: FaceSkin_MaskStrict(&cb, &cr, &mk); break;
      case 1: FaceSkin_MaskLoose(&cb, &cr, &mk); break;
      case 2: FaceIn_SkinTestUyvy(&cb, &cr, &mk); break;
      default: FaceIn_ChromaSkin420(ob, orr, 2048, m, cbv, crv, 4, 1, 4, 4, 4); break;
    }
    EXPECT_EQ(m[3] == 1, p.skin) << "rule " << p.rule << " (" << int(p.cb) << ", " << int(p.cr) << ")";
  }
}

}  // namespace
