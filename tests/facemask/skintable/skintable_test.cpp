// The face-free skin-table mask and its smoothing over frames: the table's
// fixed anchor entries and shares, the reduction factor, the mask checks, the
// per-pixel lookups on flat and split frames, and the low-biased blend
// against its rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "facemask/facemask.h"
#include "facemask/fm_image.h"
#include "support/fixtures.h"

namespace {

struct Ctx {
  FaceMaskCtx* c = nullptr;
  Ctx() { EXPECT_EQ(FaceMask_Create(0, &c), FM_OK); }
  ~Ctx() { FaceMask_Destroy(c); }
};

// A frame of `format` whose left part (columns below `split`) has colour a
// and the rest colour b (Y, U, V), planes in buffers of exactly their rows.
struct Frame {
  FaceMaskImage img{};
  Frame(i64 format, int w, int h, const uint8_t a[3], const uint8_t b[3], int split) {
    EXPECT_EQ(FaceMaskImage_Alloc(0, &img, format, w, h), FM_OK);
    auto colour = [&](int x, int c) { return x < split ? a[c] : b[c]; };
    if (format == FM_FMT_YUYV) {
      for (int y = 0; y < h; ++y)
        for (int x = 0; x + 1 < w; x += 2) {
          u8* p = img.pu8Plane[0] + y * img.iPitch[0] + 2 * x;
          p[0] = colour(x, 0), p[1] = colour(x, 1), p[2] = colour(x + 1, 0), p[3] = colour(x, 2);
        }
      return;
    }
    const bool half = format == FM_FMT_NV21 || format == FM_FMT_NV12 || format == FM_FMT_I420;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) img.pu8Plane[0][y * img.iPitch[0] + x] = colour(x, 0);
    for (int y = 0; y < (half ? h / 2 : h); ++y)
      for (int x = 0; x < w / 2; ++x) {
        if (format == FM_FMT_I420 || format == FM_FMT_I422) {
          img.pu8Plane[1][y * img.iPitch[1] + x] = colour(2 * x, 1);
          img.pu8Plane[2][y * img.iPitch[2] + x] = colour(2 * x, 2);
        } else {
          const bool vu = format == FM_FMT_NV21;
          img.pu8Plane[1][y * img.iPitch[1] + 2 * x] = colour(2 * x, vu ? 2 : 1);
          img.pu8Plane[1][y * img.iPitch[1] + 2 * x + 1] = colour(2 * x, vu ? 1 : 2);
        }
      }
  }
  ~Frame() { FaceMaskImage_Free(0, &img); }
};

struct Plane {
  std::vector<uint8_t> data;
  FaceMaskPlane p{};
  Plane(int w, int h, int pitch = 0) {
    pitch = pitch ? pitch : (w + 3) & ~3;
    data.assign(static_cast<size_t>(pitch) * h, 77);
    p = FaceMaskPlane{data.data(), pitch, w, h};
  }
  uint8_t At(int x, int y) const { return data[y * p.iPitch + x]; }
};

// The fixed anchor entries of the likelihood table and its shares of 0 and 255.
TEST(FmSkinTable, AnchorEntriesAndShares) {
  struct Entry {
    int y, u, v, want;
  } entries[] = {{128, 128, 128, 12}, {128, 110, 150, 255}, {128, 100, 160, 255}, {128, 100, 200, 5},
                 {128, 80, 160, 255}, {128, 140, 120, 1},   {128, 60, 230, 0},    {128, 150, 140, 56},
                 {128, 16, 220, 255}, {16, 110, 150, 255},  {16, 100, 160, 75},   {16, 90, 170, 169}};
  for (const Entry& e : entries) EXPECT_EQ(FmSkinTable_At(e.y, e.u, e.v), e.want) << e.y << "," << e.u << "," << e.v;
  // Neighbours in the same cell (Y >> 4, U >> 1, V >> 1) read the same entry.
  EXPECT_EQ(FmSkinTable_At(143, 111, 151), 255);
  EXPECT_EQ(FmSkinTable_At(129, 129, 129), 12);
  long zeros = 0, full = 0;
  for (u32 y = 0; y < 256; y += 16)
    for (u32 u = 0; u < 256; u += 2)
      for (u32 v = 0; v < 256; v += 2) {
        const u8 s = FmSkinTable_At(y, u, v);
        zeros += s == 0;
        full += s == 255;
      }
  EXPECT_NEAR(zeros / 262144.0, 0.82, 0.015);
  EXPECT_NEAR(full / 262144.0, 0.067, 0.005);
  // The band of 128 and more at mid brightness: U about 74..130 at V 160.
  EXPECT_GE(FmSkinTable_At(128, 80, 160), 128);
  EXPECT_GE(FmSkinTable_At(128, 126, 160), 128);
  EXPECT_LT(FmSkinTable_At(128, 60, 160), 128);
  EXPECT_LT(FmSkinTable_At(128, 150, 160), 128);
}

// Each pixel is its colour's entry; the odd last column stays 0.
TEST(FaceMask, SkinTableMaskLooksUpEveryPixel) {
  const uint8_t skin[3] = {128, 110, 150}, grey[3] = {128, 128, 128}, dark[3] = {16, 90, 170};
  Ctx ctx;
  for (i64 format : {FM_FMT_NV21, FM_FMT_NV12, FM_FMT_NV16, FM_FMT_I422, FM_FMT_YUYV}) {
    Frame f(format, 64, 48, skin, grey, 32);
    Plane m(64, 48);
    ASSERT_EQ(FaceMask_SkinTableMask(ctx.c, &f.img, &m.p), FM_OK) << format;
    int bad = 0;
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x) bad += m.At(x, y) != (x < 32 ? 255 : 12);
    EXPECT_EQ(bad, 0) << format;
    // Same chroma, luma changing inside a pair (split at column 33): each
    // pixel of the pair reads its own luma.
    const uint8_t bright[3] = {128, 100, 160}, dim[3] = {16, 100, 160};
    Frame o(format, 64, 48, bright, dim, 33);
    Plane mo(64, 48);
    ASSERT_EQ(FaceMask_SkinTableMask(ctx.c, &o.img, &mo.p), FM_OK) << format;
    bad = 0;
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x) bad += mo.At(x, y) != (x < 33 ? 255 : 75);
    EXPECT_EQ(bad, 0) << format;
    // Reduced by 2 (a caller's mask of half the size), odd width: 31 x 24.
    Frame g(format, 62, 48, dark, skin, 62);
    Plane h(31, 24);
    ASSERT_EQ(FaceMask_SkinTableMask(ctx.c, &g.img, &h.p), FM_OK) << format;
    bad = 0;
    for (int y = 0; y < 24; ++y)
      for (int x = 0; x < 32; ++x) bad += h.At(x, y) != (x < 30 ? 169 : 0);
    EXPECT_EQ(bad, 0) << format;
  }
}

// Without a caller's mask the reduction is the smallest f with at most
// 262144 pixels: 4000 x 3000 gives 7 (244897 pixels), 571 x 428.
TEST(FaceMask, SkinTableMaskEngineSize) {
  const uint8_t grey[3] = {128, 128, 128};
  Ctx ctx;
  struct Case {
    int w, h, wantW, wantH;
    i64 format;
  } cases[] = {{4000, 3000, 571, 428, FM_FMT_NV21}, {512, 512, 512, 512, FM_FMT_NV21}, {513, 512, 256, 256, FM_FMT_NV21},
               {1024, 512, 512, 256, FM_FMT_NV21}, {545, 481, 272, 240, FM_FMT_YUYV}};  // 545 x 481 = 262145
  for (const Case& c : cases) {
    Frame f(c.format, c.w, c.h, grey, grey, 0);
    FaceMaskPlane m{};
    ASSERT_EQ(FaceMask_SkinTableMask(ctx.c, &f.img, &m), FM_OK);
    EXPECT_EQ(m.iWidth, c.wantW) << c.w << "x" << c.h;
    EXPECT_EQ(m.iHeight, c.wantH) << c.w << "x" << c.h;
    EXPECT_EQ(m.pu8Data, ctx.c->pstOwnMask->pu8Data);
    EXPECT_EQ(m.pu8Data[m.iPitch + 4], 12);
  }
}

TEST(FaceMask, SkinTableMaskStatuses) {
  const uint8_t grey[3] = {128, 128, 128};
  Ctx ctx;
  Frame f(FM_FMT_NV21, 64, 48, grey, grey, 0), i420(FM_FMT_I420, 64, 48, grey, grey, 0);
  Plane ok(32, 24), wide(32, 24, 36), narrow(32, 24, 28), ratio(32, 16), none(0, 24);
  FaceMaskImage bgr = f.img;
  bgr.lFormat = FM_FMT_BGR;
  EXPECT_EQ(FaceMask_SkinTableMask(ctx.c, &f.img, &ok.p), FM_OK);
  EXPECT_EQ(FaceMask_SkinTableMask(ctx.c, &f.img, &wide.p), FM_ERR_MASK_FIT);  // pitch beyond (w + 3) & ~3
  EXPECT_EQ(FaceMask_SkinTableMask(ctx.c, &f.img, &narrow.p), FM_ERR_MASK_FIT);
  EXPECT_EQ(FaceMask_SkinTableMask(ctx.c, &f.img, &ratio.p), FM_ERR_MASK_FIT);
  none.p.pu8Data = ok.data.data();
  EXPECT_EQ(FaceMask_SkinTableMask(ctx.c, &f.img, &none.p), FM_ERR_MASK_FIT);
  EXPECT_EQ(FaceMask_SkinTableMask(ctx.c, nullptr, &ok.p), FM_ERR_NULL);
  EXPECT_EQ(FaceMask_SkinTableMask(ctx.c, &f.img, nullptr), FM_ERR_NULL);
  EXPECT_EQ(FaceMask_SkinTableMask(ctx.c, &bgr, &ok.p), FM_ERR_FORMAT);
  EXPECT_EQ(FaceMask_SkinTableMaskSmoothed(ctx.c, &bgr, &ok.p), FM_ERR_FORMAT);
  // Three-plane 4:2:0 passes the format check but cannot be resampled: the
  // mask is cleared and the call refused.
  EXPECT_EQ(FaceMask_SkinTableMask(ctx.c, &i420.img, &ok.p), FM_ERR_FORMAT);
  EXPECT_EQ(std::count(ok.data.begin(), ok.data.end(), 0), static_cast<long>(ok.data.size()));
  for (long nth = 1; nth <= 8; ++nth) {
    Plane m(32, 24);
    vltest::AllocFailure fail(nth);
    const i64 st = FaceMask_SkinTableMask(ctx.c, &f.img, &m.p);
    if (fail.Count() < nth) break;
    EXPECT_EQ(st, FM_ERR_NO_MEMORY) << nth;
    EXPECT_EQ(std::count(m.data.begin(), m.data.end(), 0), static_cast<long>(m.data.size())) << nth;
  }
}

// v = (3 min + max) >> 2 into both planes.
TEST(FmPlane, BlendLowMatchesRule) {
  const cv::Mat a = vltest::RandomPlane(23, 9, 1, 5), b = vltest::RandomPlane(23, 9, 2, 5);
  std::vector<uint8_t> prev(a.data, a.data + a.step * a.rows), cur(b.data, b.data + b.step * b.rows);
  FaceMaskPlane cp{cur.data(), static_cast<i32>(b.step), 23, 9};
  FmPlane_BlendLow(prev.data(), &cp);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 23; ++x) {
      const int p = a.at<uint8_t>(y, x), c = b.at<uint8_t>(y, x);
      const int want = (3 * std::min(p, c) + std::max(p, c)) >> 2;
      ASSERT_EQ(cur[y * b.step + x], want);
      ASSERT_EQ(prev[y * a.step + x], want);
    }
  EXPECT_EQ(prev[23], a.data[23]);  // padding untouched
}

// Over frames: a pixel falling from 255 to 0 only drops to 63, one rising
// from 0 to 255 only reaches 63; a size change starts again.
TEST(FaceMask, SkinTableMaskSmoothedOverFrames) {
  const uint8_t skin[3] = {128, 110, 150}, none[3] = {128, 60, 230};
  Frame first(FM_FMT_NV21, 64, 48, skin, none, 32), second(FM_FMT_NV21, 64, 48, none, skin, 32);
  Frame small(FM_FMT_NV21, 32, 24, skin, none, 32);
  Ctx ctx;
  Plane m(64, 48);
  ASSERT_EQ(FaceMask_SkinTableMaskSmoothed(ctx.c, &first.img, &m.p), FM_OK);
  EXPECT_EQ(m.At(10, 10), 255);
  EXPECT_EQ(m.At(50, 10), 0);
  ASSERT_EQ(FaceMask_SkinTableMaskSmoothed(ctx.c, &second.img, &m.p), FM_OK);
  EXPECT_EQ(m.At(10, 10), 63);
  EXPECT_EQ(m.At(50, 10), 63);
  ASSERT_EQ(FaceMask_SkinTableMaskSmoothed(ctx.c, &second.img, &m.p), FM_OK);
  EXPECT_EQ(m.At(10, 10), (3 * 0 + 63) >> 2);
  EXPECT_EQ(m.At(50, 10), (3 * 63 + 255) >> 2);
  // A new size drops the previous result; the call after it starts afresh.
  Plane s(32, 24);
  ASSERT_EQ(FaceMask_SkinTableMaskSmoothed(ctx.c, &small.img, &s.p), FM_OK);
  EXPECT_EQ(s.At(4, 4), 255);
  ASSERT_EQ(FaceMask_SkinTableMaskSmoothed(ctx.c, &small.img, &s.p), FM_OK);
  EXPECT_EQ(s.At(4, 4), 255);
  ASSERT_EQ(FaceMask_SkinTableMaskSmoothed(ctx.c, &second.img, &m.p), FM_OK);
  EXPECT_EQ(m.At(10, 10), 0);
}

}  // namespace
