// HDR image descriptor operations: layouts against the per-format rule, block
// layout, copies against OpenCV ROI copies of each plane, the parity-keeping
// copy against a byte-by-byte loop written from its rule, crops, and every
// allocation failing in turn.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/mem_arena.h"
#include <opencv2/core.hpp>

#include "hdr/hdr_image.h"
#include "platform/mmem.h"
#include "support/fixtures.h"

namespace {

// Runs the image descriptor functions and compares layouts, copies and crops with values worked
// out here. Img joins a descriptor to heap planes filled from a seed, so two built with the same
// arguments start equal. A copy test lets the library write to one and a reference loop to the
// other, and SamePlanes then compares whole planes, which also exposes bytes written outside the
// rectangle. Creation tests allocate from an Arena whose Used() has to be back at zero after frees
// and failures. AllocFailure makes the nth allocation in its scope fail; built with 0 it serves as
// a counter.
struct LayoutCase {
  u32 fmt;
  int w, h;
  int p0, p1, p2, h0, h1, h2;
};

TEST(HdrImageLayout, PitchesAndHeightsByFormat) {
  // Each row lists format, width and height, then three pitches and three plane heights. Row bytes
  // round up to a multiple of 4 and halved heights round down: 0x802 at 7 x 5 has pitches of 8 and
  // 5 / 2 = 2 chroma rows, and 0x401 at width 5 needs 15 bytes and gets 16. Zeros stand for planes
  // the format does not have.
  const LayoutCase cases[] = {
      {0x802, 7, 5, 8, 8, 0, 5, 2, 0},        {0x801, 9, 7, 12, 12, 0, 7, 3, 0},
      {0x803, 9, 7, 12, 12, 0, 7, 7, 0},      {0x601, 10, 6, 12, 8, 8, 6, 3, 3},
      {0x605, 11, 7, 12, 8, 8, 7, 3, 3},      {0x602, 10, 6, 12, 12, 12, 6, 3, 3},
      {0x606, 9, 5, 12, 12, 12, 5, 2, 2},     {0x603, 10, 6, 12, 8, 8, 6, 6, 6},
      {0x607, 6, 3, 8, 4, 4, 3, 3, 3},        {0x604, 5, 3, 8, 8, 8, 3, 3, 3},
      {0x608, 4, 2, 4, 4, 4, 2, 2, 2},        {0x302, 5, 2, 20, 0, 0, 2, 0, 0},
      {0x304, 3, 2, 12, 0, 0, 2, 0, 0},       {0x301, 5, 2, 16, 0, 0, 2, 0, 0},
      {0x303, 4, 2, 12, 0, 0, 2, 0, 0},       {0x401, 5, 1, 16, 0, 0, 1, 0, 0},
      {0x404, 2, 1, 8, 0, 0, 1, 0, 0},        {0x501, 5, 2, 12, 0, 0, 2, 0, 0},
      {0x508, 6, 2, 12, 0, 0, 2, 0, 0},       {0x701, 5, 4, 8, 0, 0, 4, 0, 0},
      {0xC01, 5, 4, 12, 0, 0, 4, 0, 0},       {0xCFF, 3, 1, 8, 0, 0, 1, 0, 0},
      {0xD0C, 3, 1, 8, 0, 0, 1, 0, 0},        {0xE01, 3, 1, 20, 0, 0, 1, 0, 0},
      {0xE81, 1, 1, 8, 0, 0, 1, 0, 0},
  };
  for (const LayoutCase& c : cases) {
    ImageFrame d;
    // A non-zero pattern makes any field that InitDesc forgets to set show up, unused pitches
    // included.
    std::memset(&d, 0x5A, sizeof(d));
    // Only the pointer's value is kept for comparison; it is never dereferenced.
    u8* const marker = d.pu8Plane[0];
    i32 ph[3] = {-1, -1, -1};
    ASSERT_EQ(HdrImage_InitDesc(&d, c.w, c.h, c.fmt, ph), HDRIMG_OK) << std::hex << c.fmt;
    EXPECT_EQ(d.uPixFmt, c.fmt);
    EXPECT_EQ(d.iWidth, c.w);
    EXPECT_EQ(d.iHeight, c.h);
    EXPECT_EQ(d.iPitch[0], c.p0) << std::hex << c.fmt;
    EXPECT_EQ(d.iPitch[1], c.p1) << std::hex << c.fmt;
    EXPECT_EQ(d.iPitch[2], c.p2) << std::hex << c.fmt;
    EXPECT_EQ(ph[0], c.h0) << std::hex << c.fmt;
    EXPECT_EQ(ph[1], c.h1) << std::hex << c.fmt;
    EXPECT_EQ(ph[2], c.h2) << std::hex << c.fmt;
    EXPECT_EQ(d.pu8Plane[0], marker) << "plane pointers are not touched";
  }
}

TEST(HdrImageLayout, CodesOutsideTheTable) {
  // Many of these lie right beside accepted codes, such as 0x305 after 0x304 or 0x702 after 0x701,
  // so they pin the ends of each range.
  for (u32 f : {0x101u, 0x201u, 0x204u, 0x300u, 0x305u, 0x400u, 0x405u, 0x500u, 0x509u, 0x600u, 0x609u, 0x700u,
                0x702u, 0x800u, 0x804u, 0x901u, 0xB01u, 0xF01u, 0x0u}) {
    ImageFrame d;
    std::memset(&d, 0x5A, sizeof(d));
    i32 ph[3] = {7, 7, 7};
    EXPECT_EQ(HdrImage_InitDesc(&d, 8, 4, f, ph), HDRIMG_ERR_FORMAT) << std::hex << f;
    // An unknown code still gets its format and size recorded. Only the pitches and heights are
    // zeroed.
    EXPECT_EQ(d.uPixFmt, f);
    EXPECT_EQ(d.iWidth, 8);
    EXPECT_EQ(d.iHeight, 4);
    // The OR of the three is 0 only when each one is 0.
    EXPECT_EQ(d.iPitch[0] | d.iPitch[1] | d.iPitch[2], 0);
    EXPECT_EQ(ph[0] | ph[1] | ph[2], 0);
  }
  EXPECT_EQ(HdrImage_InitDesc(nullptr, 8, 4, 0x701, nullptr), HDRIMG_ERR_ARG);
}

TEST(HdrImageLayout, PlaneLayoutKnowsTheEightBitCodesOnly) {
  // Fields are the format, the plane count, the height of plane 1 and the return code. At height
  // 7, halved chroma has 3 rows and full chroma 7. 0xC01, 0xD01 and 0xE01 have a layout in
  // InitDesc and still answer 3 here.
  struct {
    u32 f;
    int n, h1;
    i32 rc;
  } cases[] = {{0x301, 1, 0, 0}, {0x304, 1, 0, 0}, {0x401, 1, 0, 0}, {0x508, 1, 0, 0}, {0x601, 3, 3, 0},
               {0x606, 3, 3, 0}, {0x603, 3, 7, 0}, {0x608, 3, 7, 0}, {0x701, 1, 0, 0}, {0x801, 2, 3, 0},
               {0x802, 2, 3, 0}, {0x803, 2, 7, 0}, {0xC01, 1, 0, 3}, {0xD01, 1, 0, 3}, {0xE01, 1, 0, 3},
               {0x305, 1, 0, 3}, {0x804, 1, 0, 3}};
  for (const auto& c : cases) {
    ImageFrame img{};
    img.uPixFmt = c.f;
    img.iWidth = 9;
    img.iHeight = 7;
    // Starting at -1 shows that the outputs are written even when the call answers 3: one plane of
    // the full height.
    i32 ph[3] = {-1, -1, -1}, n = -1;
    EXPECT_EQ(HdrImage_PlaneLayout(&img, ph, &n), c.rc) << std::hex << c.f;
    EXPECT_EQ(n, c.n) << std::hex << c.f;
    EXPECT_EQ(ph[0], 7);
    EXPECT_EQ(ph[1], c.h1) << std::hex << c.f;
    // Plane 2 has rows only in three-plane formats, and then as many as plane 1.
    EXPECT_EQ(ph[2], c.n == 3 ? c.h1 : 0) << std::hex << c.f;
  }
}

TEST(HdrImageLayout, WrapTakesAsManyPlanesAsTheFormatHas) {
  u8 a[4], b[4], c[4], d[4];
  u8* const planes[4] = {a, b, c, d};
  // Pitches that are not multiples of 4 show that Wrap takes the caller's values without rounding
  // them.
  const i32 pitches[4] = {11, 12, 13, 14};
  // The second value is the expected plane count. 0x201 has no layout, yet Wrap accepts it as a
  // single plane.
  for (const auto& k : {std::pair<u32, int>{0x801, 2}, {0x601, 3}, {0x701, 1}, {0xC01, 1}, {0x201, 1}}) {
    ImageFrame img;
    std::memset(&img, 0, sizeof(img));
    ASSERT_EQ(HdrImage_Wrap(&img, 6, 4, k.first, planes, pitches), HDRIMG_OK);
    EXPECT_EQ(img.iWidth, 6);
    EXPECT_EQ(img.iHeight, 4);
    EXPECT_EQ(img.uPixFmt, k.first);
    for (int i = 0; i < 4; ++i) {
      // Entries beyond the format's planes must be null with pitch 0, although the caller passed
      // four valid ones.
      EXPECT_EQ(img.pu8Plane[i], i < k.second ? planes[i] : nullptr) << std::hex << k.first << " " << i;
      EXPECT_EQ(img.iPitch[i], i < k.second ? pitches[i] : 0);
    }
  }
  EXPECT_EQ(HdrImage_Wrap(nullptr, 6, 4, 0x701, planes, pitches), HDRIMG_ERR_ARG);
}

using Arena = vltest::MemArena;

TEST(HdrImageCreate, PlanesFollowEachOtherInOneBlock) {
  Arena arena;
  // The last field is the sum of pitch times rows over the planes. For 0x601 at 10 x 6 that is 12
  // * 6 + 8 * 3 + 8 * 3 = 120.
  struct {
    u32 f;
    int w, h;
    size_t block;
  } cases[] = {{0x802, 7, 5, 56}, {0x601, 10, 6, 120}, {0x604, 6, 4, 96}, {0x701, 3, 3, 12}, {0xC01, 5, 2, 24}};
  for (const auto& c : cases) {
    // A junk value in the slot proves that Create overwrites it and does not read it as an
    // existing image.
    ImageFrame* img = reinterpret_cast<ImageFrame*>(1);
    ASSERT_EQ(HdrImage_Create(&img, c.w, c.h, c.f, arena.h()), HDRIMG_OK);
    ASSERT_NE(img, nullptr);
    i32 ph[3];
    ImageFrame ref;
    // A second descriptor is laid out only to obtain the plane heights, which Create does not
    // return.
    HdrImage_InitDesc(&ref, c.w, c.h, c.f, ph);
    const size_t size = size_t(img->iPitch[0]) * ph[0] + size_t(img->iPitch[1]) * ph[1] + size_t(img->iPitch[2]) * ph[2];
    EXPECT_EQ(size, c.block) << std::hex << c.f;
    u8* base = img->pu8Plane[0];
    // An absent plane has to be null and not a pointer to the end of the block.
    EXPECT_EQ(img->pu8Plane[1], img->iPitch[1] ? base + img->iPitch[0] * ph[0] : nullptr);
    EXPECT_EQ(img->pu8Plane[2], img->iPitch[2] ? base + img->iPitch[0] * ph[0] + img->iPitch[1] * ph[1] : nullptr);
    // The whole block is writable (ASan sees a short block).
    std::memset(base, 0xAB, size);
    // Releases both the descriptor and the pixel block, and clears the caller's pointer through
    // the slot.
    HdrImage_Free(&img, arena.h());
    EXPECT_EQ(img, nullptr);
    EXPECT_EQ(arena.Used(), 0u);
  }
  // The 0x802 7 x 5 case: chroma at byte 40.
  ImageFrame* img = nullptr;
  ASSERT_EQ(HdrImage_Create(&img, 7, 5, 0x802, arena.h()), HDRIMG_OK);
  EXPECT_EQ(img->pu8Plane[1] - img->pu8Plane[0], 40);
  HdrImage_Free(&img, arena.h());
  HdrImage_Free(&img, arena.h());  // a null slot is ignored
  HdrImage_Free(nullptr, arena.h());
}

TEST(HdrImageCreate, UnknownFormatAndFailuresLeaveNothing) {
  Arena arena;
  ImageFrame* img = reinterpret_cast<ImageFrame*>(1);
  EXPECT_EQ(HdrImage_Create(&img, 8, 8, 0x201, arena.h()), HDRIMG_ERR_FORMAT);
  EXPECT_EQ(img, nullptr);
  EXPECT_EQ(arena.Used(), 0u);
  // Create allocates twice, first the descriptor and then the pixel block. When the second fails,
  // the first has to be given back, which the zero usage confirms.
  for (long nth = 1; nth <= 2; ++nth) {
    img = reinterpret_cast<ImageFrame*>(1);
    {
      vltest::AllocFailure fail(nth);
      EXPECT_EQ(HdrImage_Create(&img, 8, 8, 0x802, arena.h()), HDRIMG_ERR_NOMEM) << nth;
    }
    EXPECT_EQ(img, nullptr);
    EXPECT_EQ(arena.Used(), 0u) << nth;
  }
  // A block beyond 31 bits is refused before it is asked for, not wrapped
  // into a short one (65537 x 65536 wraps to 256 KiB in 32 bits).
  {
    vltest::AllocFailure counter(0);
    EXPECT_EQ(HdrImage_Create(&img, 65537, 65536, 0x701, 0), HDRIMG_ERR_NOMEM);
    EXPECT_EQ(counter.Count(), 1) << "only the descriptor was asked for";
  }
  EXPECT_EQ(img, nullptr);
  {
    // Just inside the limit the block is asked for (and the arena refuses it).
    vltest::AllocFailure counter(0);
    // 65536 * 32767 is 2147418112, just under 2^31. The count of 2 shows that the size check let
    // it through to the allocator.
    EXPECT_EQ(HdrImage_Create(&img, 65536, 32767, 0x701, arena.h()), HDRIMG_ERR_NOMEM);
    EXPECT_EQ(counter.Count(), 2);
  }
  // A negative width is answered as an allocation failure, not as a bad argument.
  EXPECT_EQ(HdrImage_Create(&img, -4, 8, 0x701, arena.h()), HDRIMG_ERR_NOMEM);
  EXPECT_EQ(arena.Used(), 0u);
}

TEST(HdrImageCreate, AllocPlanesOnTheCallersDescriptor) {
  Arena arena;
  ImageFrame d;
  std::memset(&d, 0, sizeof(d));
  ASSERT_EQ(HdrImage_AllocPlanes(&d, 10, 6, 0x601, arena.h()), HDRIMG_OK);
  // Luma takes 12 * 6 = 72 bytes and the first chroma plane 8 * 3 = 24, so the second begins at
  // 96.
  EXPECT_EQ(d.pu8Plane[1], d.pu8Plane[0] + 72);
  EXPECT_EQ(d.pu8Plane[2], d.pu8Plane[0] + 96);
  EXPECT_GE(arena.Used(), 120u);
  HdrImage_FreePlanes(&d, arena.h());
  EXPECT_EQ(d.pu8Plane[0], nullptr);
  EXPECT_EQ(arena.Used(), 0u);
  // The first call cleared the plane pointer, so a repeated free has nothing to release. A null
  // descriptor is accepted too.
  HdrImage_FreePlanes(&d, arena.h());
  HdrImage_FreePlanes(nullptr, arena.h());
  {
    vltest::AllocFailure fail(1);
    // A stale pointer stands in the descriptor before the failing call. It must come back null,
    // otherwise a later FreePlanes would release an address that was never allocated.
    d.pu8Plane[0] = reinterpret_cast<u8*>(8);
    EXPECT_EQ(HdrImage_AllocPlanes(&d, 10, 6, 0x601, arena.h()), HDRIMG_ERR_NOMEM);
  }
  EXPECT_EQ(d.pu8Plane[0], nullptr);
  // The format is refused with nothing left allocated.
  EXPECT_EQ(HdrImage_AllocPlanes(&d, 10, 6, 0x209, arena.h()), HDRIMG_ERR_FORMAT);
  EXPECT_EQ(arena.Used(), 0u);
}

// An image of the library's layout over heap planes of exact size, random.
struct Img {
  ImageFrame f{};
  std::vector<std::vector<u8>> planes;
  i32 ph[3]{};
  Img(u32 fmt, int w, int h, uint32_t seed) {
    HdrImage_InitDesc(&f, w, h, fmt, ph);
    // There are always three vectors, empty for absent planes, so that SamePlanes can index 0 to 2
    // for any format.
    planes.resize(3);
    for (int i = 0; i < 3; ++i) {
      if (!f.iPitch[i]) continue;
      // The seed differs per plane, so bytes taken from the wrong plane are unlikely to match.
      planes[i] = vltest::RandomBytes(size_t(f.iPitch[i]) * ph[i], seed + i);
      f.pu8Plane[i] = planes[i].data();
    }
  }
  // Spans the full pitch, so columns are counted in bytes and padding is part of the view. Callers
  // cut out the bytes they mean.
  cv::Mat Plane(int i) { return cv::Mat(ph[i], f.iPitch[i], CV_8UC1, f.pu8Plane[i]); }
};

// CopyRect's reference: OpenCV ROI copies plane by plane, with the byte
// ranges a pixel rectangle covers in each plane.
struct PlaneGeom {
  int plane;
  int bx, bw;  // bytes per pixel column: start multiplier / divisor
};
// A format with a non-zero bpp is one packed plane, copied with x scaled to bytes. The others copy
// luma first and then chroma according to their subsampling. The rectangles must already lie
// inside both images, since cv::Mat rejects an ROI that goes outside.
void RefCopy(Img& dst, const IntRect& d, Img& src, const IntRect& s) {
  const u32 f = dst.f.uPixFmt;
  const int w = d.right - d.left, h = d.bottom - d.top;
  auto roi = [](Img& im, int plane, int bx, int by, int bw, int bh) {
    return im.Plane(plane)(cv::Rect(bx, by, bw, bh));
  };
  auto copy = [&](int plane, int dx, int dy, int sx, int sy, int bw, int bh) {
    // Halving can leave nothing to copy: a rectangle one pixel wide has 1 >> 1 = 0 chroma bytes.
    if (bw <= 0 || bh <= 0) return;
    roi(src, plane, sx, sy, bw, bh).copyTo(roi(dst, plane, dx, dy, bw, bh));
  };
  int bpp = 0;
  if (f >= 0x501 && f <= 0x508) bpp = 2;
  if ((f >= 0x401 && f <= 0x404) || f == 0x301 || f == 0x303) bpp = 3;
  if (f == 0x302 || f == 0x304) bpp = 4;
  if (f == 0x701) bpp = 1;
  if (f >= 0xD00 && f <= 0xDFF) bpp = 2;
  if (bpp) {
    copy(0, bpp * d.left, d.top, bpp * s.left, s.top, bpp * w, h);
    return;
  }
  copy(0, d.left, d.top, s.left, s.top, w, h);
  // hc marks chroma with halved columns and hr chroma with halved rows. 0x604 and 0x608 have
  // neither and copy chroma at full size.
  const bool hc = f == 0x601 || f == 0x605 || f == 0x603 || f == 0x607;
  const bool hr = f == 0x601 || f == 0x605 || f == 0x602 || f == 0x606;
  if (f >= 0x601 && f <= 0x608) {
    // Starts and sizes are halved separately and both round down: left 3 with width 5 copies 2
    // bytes from byte 1.
    for (int p = 1; p <= 2; ++p)
      copy(p, hc ? d.left / 2 : d.left, hr ? d.top / 2 : d.top, hc ? s.left / 2 : s.left, hr ? s.top / 2 : s.top,
           hc ? w >> 1 : w, hr ? h >> 1 : h);
  } else if (f == 0x803) {
    copy(1, d.left, d.top, s.left, s.top, w, h);
  } else {
    // Interleaved chroma stores two components for every two pixels, so a row has as many bytes as
    // pixels. x and width stay unscaled and only the rows are halved.
    copy(1, d.left, d.top / 2, s.left, s.top / 2, w, h >> 1);
  }
}

// Compares complete planes, padding included, so a write outside the target rectangle fails as
// surely as a wrong byte inside it.
bool SamePlanes(Img& a, Img& b) {
  for (int i = 0; i < 3; ++i)
    if (a.planes[i] != b.planes[i]) return false;
  return true;
}

const u32 kCopyFormats[] = {0x301, 0x302, 0x303, 0x304, 0x401, 0x404, 0x501, 0x503, 0x508, 0x601, 0x602,
                            0x603, 0x604, 0x605, 0x606, 0x607, 0x608, 0x701, 0x801, 0x802, 0x803, 0xD01};

TEST(HdrImageCopy, RectCopyMatchesPlaneRoiCopies) {
  cv::RNG rng(42);
  for (u32 f : kCopyFormats) {
    for (int trial = 0; trial < 12; ++trial) {
      const int sw = 5 + rng.uniform(0, 20), sh = 5 + rng.uniform(0, 16);
      const int dw = 5 + rng.uniform(0, 20), dh = 5 + rng.uniform(0, 16);
      // The bound is exclusive, hence the + 1: sizes run from 0, an empty copy, to the largest
      // that fits both images.
      const int w = rng.uniform(0, std::min(sw, dw) + 1), h = rng.uniform(0, std::min(sh, dh) + 1);
      // Only left and top are drawn here. The full rectangles follow on the next lines, and both
      // have the same size.
      const IntRect s{rng.uniform(0, sw - w + 1), rng.uniform(0, sh - h + 1), 0, 0};
      const IntRect d{rng.uniform(0, dw - w + 1), rng.uniform(0, dh - h + 1), 0, 0};
      const IntRect sr{s.left, s.top, s.left + w, s.top + h}, dr{d.left, d.top, d.left + w, d.top + h};
      // dst and want share a seed, so they differ afterwards only if the two copies differ.
      Img src(f, sw, sh, 100 + trial), dst(f, dw, dh, 200 + trial), want(f, dw, dh, 200 + trial);
      ASSERT_EQ(HdrImage_CopyRect(&dst.f, &dr, &src.f, &sr), HDRIMG_OK) << std::hex << f;
      RefCopy(want, dr, src, sr);
      EXPECT_TRUE(SamePlanes(dst, want)) << std::hex << f << std::dec << " trial " << trial;
    }
  }
}

TEST(HdrImageCopy, OddTopOf420TakesChromaFromHalfTheTop) {
  Img src(0x601, 10, 9, 1), dst(0x601, 10, 9, 2);
  // In chroma terms, top 3 becomes row 3 / 2 = 1 and left 2 becomes byte 1. The 5 rows give 2 and
  // the 6 columns give 3 bytes.
  const IntRect r{2, 3, 8, 8};
  ASSERT_EQ(HdrImage_CopyRect(&dst.f, &r, &src.f, &r), HDRIMG_OK);
  // 5 rows: 2 chroma rows from chroma row 1 in both images, bytes 1..3.
  for (int p = 1; p <= 2; ++p)
    for (int row = 0; row < dst.ph[p]; ++row)
      for (int b = 0; b < dst.f.iPitch[p]; ++b) {
        const bool in = row >= 1 && row < 3 && b >= 1 && b < 4;
        const u8 got = dst.planes[p][row * dst.f.iPitch[p] + b];
        const u8 from = (in ? src : dst).planes[p][row * dst.f.iPitch[p] + b];
        if (in) {
          EXPECT_EQ(got, from) << p << " " << row << " " << b;
        }
      }
}

TEST(HdrImageCopy, WholeImageCopyAndRefusals) {
  Img a(0x802, 12, 8, 1), b(0x802, 12, 8, 2), c(0x802, 12, 6, 3), g(0x801, 12, 8, 4);
  ASSERT_EQ(HdrImage_Copy(&b.f, &a.f), HDRIMG_OK);
  EXPECT_EQ(cv::norm(a.Plane(0)(cv::Rect(0, 0, 12, 8)), b.Plane(0)(cv::Rect(0, 0, 12, 8)), cv::NORM_INF), 0);
  EXPECT_EQ(cv::norm(a.Plane(1)(cv::Rect(0, 0, 12, 4)), b.Plane(1)(cv::Rect(0, 0, 12, 4)), cv::NORM_INF), 0);
  // A snapshot for the refusals below; it also restores c after the one copy into it that
  // succeeds.
  const auto before = c.planes;
  EXPECT_EQ(HdrImage_Copy(&c.f, &a.f), HDRIMG_ERR_ARG);  // sizes differ
  EXPECT_EQ(HdrImage_Copy(&g.f, &a.f), HDRIMG_ERR_ARG);  // formats differ
  EXPECT_EQ(HdrImage_Copy(nullptr, &a.f), HDRIMG_ERR_ARG);
  EXPECT_EQ(HdrImage_Copy(&a.f, nullptr), HDRIMG_ERR_ARG);
  // Rectangles on each side of the image edge; sizes that differ.
  const IntRect inside{4, 2, 12, 6}, past{5, 2, 13, 6}, wide{0, 0, 9, 4}, neg{-1, 0, 3, 4}, flip{3, 0, 2, 4};
  const IntRect low{0, 2, 8, 6}, below{0, 3, 8, 7};
  EXPECT_EQ(HdrImage_CopyRect(&c.f, &low, &a.f, &inside), HDRIMG_OK);
  EXPECT_EQ(HdrImage_CopyRect(&c.f, &below, &a.f, &inside), HDRIMG_ERR_ARG);  // bottom 7 > 6
  // Undoes the successful copy so that the later comparison covers refused calls only. The plane
  // pointers are set again because assigning a vector may move its storage.
  c.planes = before;
  c.f.pu8Plane[0] = c.planes[0].data();
  c.f.pu8Plane[1] = c.planes[1].data();
  EXPECT_EQ(HdrImage_CopyRect(&c.f, &low, &a.f, &past), HDRIMG_ERR_ARG);  // right 13 > 12, width fits
  EXPECT_EQ(HdrImage_CopyRect(&c.f, &low, &a.f, &wide), HDRIMG_ERR_ARG);
  EXPECT_EQ(HdrImage_CopyRect(&c.f, &low, &a.f, &neg), HDRIMG_ERR_ARG);
  EXPECT_EQ(HdrImage_CopyRect(&c.f, &flip, &a.f, &flip), HDRIMG_ERR_ARG);
  EXPECT_TRUE(c.planes == before) << "a refused copy writes nothing";
  // Formats the copy does not handle, though laid out.
  Img x(0xC01, 6, 4, 5), y(0xC01, 6, 4, 6), e1(0xE01, 3, 2, 7), e2(0xE01, 3, 2, 8);
  EXPECT_EQ(HdrImage_Copy(&y.f, &x.f), HDRIMG_ERR_FORMAT);
  EXPECT_EQ(HdrImage_Copy(&e2.f, &e1.f), HDRIMG_ERR_FORMAT);
  EXPECT_EQ(HdrImage_CopyRectAligned(&y.f, nullptr, &x.f, nullptr), HDRIMG_ERR_FORMAT);
}

// The parity-keeping copy of one interleaved chroma row, written from its rule.
void RefInterleaved(u8* d, int x, const u8* s, int sx, int w) {
  // Byte parity tells the components apart. Equal parity copies straight. An even x with an odd sx
  // starts one byte earlier: x 2 and sx 3 read from byte 2. An odd x with an even sx swaps each
  // pair: x 3 and sx 2 read 3, 2, 5, 4. In that last case an odd width reads one byte past the
  // source rectangle, at sx + w.
  for (int i = 0; i < w; ++i) {
    int from;
    if ((x & 1) == (sx & 1)) from = sx + i;
    else if ((x & 1) == 0) from = sx - 1 + i;
    else from = (i & 1) ? sx + i - 1 : sx + i + 1;
    d[x + i] = s[from];
  }
}

TEST(HdrImageCopyAligned, InterleavedChromaKeepsItsComponent) {
  for (u32 f : {0x801u, 0x802u, 0x803u}) {
    for (int x = 0; x < 4; ++x)
      for (int sx = 0; sx < 4; ++sx)
        for (int y = 0; y < 2; ++y)
          for (int w : {1, 2, 5, 6}) {
            // An odd source top: its chroma begins at row 1 / 2 = 0, whatever the target's parity.
            const int h = 5, sy = 1;
            Img src(f, 12, 8, 10 + x + sx), dst(f, 12, 8, 20 + x), want(f, 12, 8, 20 + x);
            const IntRect dr{x, y, x + w, y + h}, sr{sx, sy, sx + w, sy + h};
            ASSERT_EQ(HdrImage_CopyRectAligned(&dst.f, &dr, &src.f, &sr), HDRIMG_OK);
            want.Plane(0)(cv::Rect(x, y, w, h)) += 0;
            src.Plane(0)(cv::Rect(sx, sy, w, h)).copyTo(want.Plane(0)(cv::Rect(x, y, w, h)));
            int rows, dRow, sRow;
            if (f == 0x803) {
              rows = h; dRow = y; sRow = sy;
            } else {
              // With an odd top, target chroma starts at the next even row and loses one luma row.
              // For y 1 and h 5 that leaves 4 rows, so 2 chroma rows from row 1; for y 0 it is 2
              // rows from row 0.
              const int cy = (y & 1) ? y + 1 : y, ch = (y & 1) ? h - 1 : h;
              rows = ch / 2; dRow = cy / 2; sRow = sy / 2;
            }
            const int p = want.f.iPitch[1];
            for (int r = 0; r < rows; ++r)
              RefInterleaved(want.planes[1].data() + (dRow + r) * p, x, src.planes[1].data() + (sRow + r) * p, sx, w);
            EXPECT_TRUE(SamePlanes(dst, want)) << std::hex << f << std::dec << " x " << x << " sx " << sx << " y " << y
                                               << " w " << w;
            // Every written chroma byte holds a byte of its own component.
            for (int r = 0; r < rows; ++r)
              for (int i = 0; i < w; ++i) {
                // This check does not depend on RefInterleaved: the value must occur in the
                // matching source row at a position of the same parity.
                const u8 v = dst.planes[1][(dRow + r) * p + x + i];
                const u8* srow = src.planes[1].data() + (sRow + r) * p;
                bool found = false;
                for (int b = 0; b < 12; ++b) found |= ((b & 1) == ((x + i) & 1)) && srow[b] == v;
                EXPECT_TRUE(found);
              }
          }
  }
}

TEST(HdrImageCopyAligned, NamedShiftsOf803) {
  Img src(0x803, 8, 2, 1);
  // Each chroma byte holds its own index, so a copied value directly names the source position it
  // came from.
  for (int i = 0; i < 16; ++i) src.planes[1][i] = u8(i);
  {
    Img dst(0x803, 8, 2, 2);
    const IntRect dr{2, 0, 6, 1}, sr{3, 0, 7, 1};
    ASSERT_EQ(HdrImage_CopyRectAligned(&dst.f, &dr, &src.f, &sr), HDRIMG_OK);
    EXPECT_EQ(dst.planes[1][2], 2);  // from source byte 2
    EXPECT_EQ(dst.planes[1][5], 5);
  }
  {
    Img dst(0x803, 8, 2, 2);
    const IntRect dr{3, 0, 7, 1}, sr{2, 0, 6, 1};
    ASSERT_EQ(HdrImage_CopyRectAligned(&dst.f, &dr, &src.f, &sr), HDRIMG_OK);
    const u8 want[4] = {3, 2, 5, 4};  // swapped pairs
    for (int i = 0; i < 4; ++i) EXPECT_EQ(dst.planes[1][3 + i], want[i]) << i;
  }
  {
    Img dst(0x803, 8, 2, 2);
    const IntRect dr{3, 0, 6, 1}, sr{2, 0, 5, 1};  // odd width: the last byte is source byte w
    ASSERT_EQ(HdrImage_CopyRectAligned(&dst.f, &dr, &src.f, &sr), HDRIMG_OK);
    const u8 want[3] = {3, 2, 5};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(dst.planes[1][3 + i], want[i]) << i;
  }
}

TEST(HdrImageCopyAligned, PlanarChromaMovesOnAtOddStarts) {
  // These eight codes keep the two chroma components in planes of their own, so parity shifts
  // positions but cannot mix components.
  for (u32 f : {0x601u, 0x602u, 0x603u, 0x604u, 0x605u, 0x606u, 0x607u, 0x608u}) {
    const bool hc = f == 0x601 || f == 0x605 || f == 0x603 || f == 0x607;
    const bool hr = f == 0x601 || f == 0x605 || f == 0x602 || f == 0x606;
    for (int x : {2, 3})
      for (int y : {2, 3})
        for (int w : {4, 5}) {
          // The source starts are even, so only the target's parity varies.
          const int h = 5, sx = 4, sy = 2;
          Img src(f, 12, 10, 3), dst(f, 12, 10, 4), want(f, 12, 10, 4);
          const IntRect dr{x, y, x + w, y + h}, sr{sx, sy, sx + w, sy + h};
          ASSERT_EQ(HdrImage_CopyRectAligned(&dst.f, &dr, &src.f, &sr), HDRIMG_OK);
          src.Plane(0)(cv::Rect(sx, sy, w, h)).copyTo(want.Plane(0)(cv::Rect(x, y, w, h)));
          // An odd left on halved columns moves the chroma start to the next even pixel and drops
          // one column: x 3 and w 4 give cx0 4 and cw 3, which is 1 byte at byte 2. The source
          // start stays at sx / 2.
          const int cx0 = (hc && (x & 1)) ? x + 1 : x, cw = (hc && (x & 1)) ? w - 1 : w;
          // The same rule for rows: y 3 and h 5 give 4 rows from 4, hence 2 chroma rows from row
          // 2.
          const int cy0 = (hr && (y & 1)) ? y + 1 : y, ch = (hr && (y & 1)) ? h - 1 : h;
          const int bytes = hc ? cw / 2 : cw, rows = hr ? ch / 2 : ch;
          for (int p = 1; p <= 2; ++p)
            if (bytes > 0 && rows > 0)
              src.Plane(p)(cv::Rect(hc ? sx / 2 : sx, hr ? sy / 2 : sy, bytes, rows))
                  .copyTo(want.Plane(p)(cv::Rect(hc ? cx0 / 2 : cx0, hr ? cy0 / 2 : cy0, bytes, rows)));
          EXPECT_TRUE(SamePlanes(dst, want)) << std::hex << f << std::dec << " " << x << "," << y << " w " << w;
        }
  }
  // 0x601, odd left 3 and width 5: (5 - 1) / 2 = 2 bytes per row from byte 2.
  Img src(0x601, 12, 4, 7), dst(0x601, 12, 4, 8);
  const auto before = dst.planes[1];
  const IntRect dr{3, 0, 8, 4}, sr{0, 0, 5, 4};
  ASSERT_EQ(HdrImage_CopyRectAligned(&dst.f, &dr, &src.f, &sr), HDRIMG_OK);
  const int p = dst.f.iPitch[1];
  // Bytes 2 and 3 come from source bytes 0 and 1. All others in these two rows must keep their
  // earlier values.
  for (int r = 0; r < 2; ++r)
    for (int b = 0; b < p; ++b)
      EXPECT_EQ(dst.planes[1][r * p + b], (b == 2 || b == 3) ? src.planes[1][r * p + b - 2] : before[r * p + b]);
}

// Packed 4:2:2 at different parities: each pixel keeps its luma, each chroma
// byte lands on a byte of its own component.
TEST(HdrImageCopyAligned, Packed422KeepsLumaAndChromaApart) {
  for (u32 f : {0x501u, 0x502u, 0x503u, 0x504u}) {
    // Among the four codes tested, 0x501 and 0x502 store luma in even bytes, 0x503 and 0x504 in
    // odd ones.
    const bool lumaFirst = f <= 0x502;
    for (int x = 0; x < 4; ++x)
      for (int sx = 1; sx < 5; ++sx)
        for (int w : {1, 2, 3, 4, 6}) {
          Img src(f, 12, 3, 30 + sx), dst(f, 12, 3, 40 + x), want(f, 12, 3, 40 + x);
          const IntRect dr{x, 0, x + w, 2}, sr{sx, 1, sx + w, 3};
          ASSERT_EQ(HdrImage_CopyRectAligned(&dst.f, &dr, &src.f, &sr), HDRIMG_OK);
          const int pitch = dst.f.iPitch[0];
          for (int r = 0; r < 2; ++r) {
            // Two bytes per pixel. The source starts one row lower because its rectangle has top 1
            // and the target's has top 0.
            u8* d = want.planes[0].data() + r * pitch + 2 * x;
            const u8* s = src.planes[0].data() + (r + 1) * pitch + 2 * sx;
            // With equal parity the chroma order already fits, so whole rows can be copied as
            // bytes.
            if ((x & 1) == (sx & 1)) {
              std::memcpy(d, s, 2 * w);
              continue;
            }
            // Works on two pixels, or four bytes, at a time. Both lumas come from their own source
            // pixels; only the chroma bytes are rearranged.
            for (int j = 0; j < w; j += 2) {
              const u8* q = s + 2 * j;
              u8 v[4];
              if (lumaFirst) {
                // With an odd x, q is at the start of a source pair and the target begins with the
                // second component, so q[3] and q[1] change places. With an even x, q is at the
                // second pixel of a pair, and the first component is taken from the pixel before
                // it, q[-1].
                if (x & 1) { v[0] = q[0]; v[1] = q[3]; v[2] = q[2]; v[3] = q[1]; }
                else { v[0] = q[0]; v[1] = q[-1]; v[2] = q[2]; v[3] = q[1]; }
              } else {
                // The same rearrangement with chroma in the even bytes. q[-2] stays inside the row
                // because it is used only when sx is odd, so at least 1.
                if (x & 1) { v[0] = q[2]; v[1] = q[1]; v[2] = q[0]; v[3] = q[3]; }
                else { v[0] = q[-2]; v[1] = q[1]; v[2] = q[0]; v[3] = q[3]; }
              }
              // An odd width leaves a last lone pixel: with w 3, the step at j 2 writes 2 bytes
              // and leaves the next pixel alone.
              std::memcpy(d + 2 * j, v, j + 1 < w ? 4 : 2);
            }
          }
          EXPECT_TRUE(SamePlanes(dst, want)) << std::hex << f << std::dec << " x " << x << " sx " << sx << " w " << w;
          // Luma of every pixel of the rectangle is its source pixel's luma.
          for (int r = 0; r < 2; ++r)
            for (int i = 0; i < w; ++i) {
              // Luma positions are worked out again here, without using the pair table above.
              const int dl = lumaFirst ? 2 * (x + i) : 2 * (x + i) + 1;
              const int sl = lumaFirst ? 2 * (sx + i) : 2 * (sx + i) + 1;
              // For chroma-first codes a pair's bytes are U Y0 V Y1: luma sits in odd bytes.
              EXPECT_EQ(dst.planes[0][r * pitch + dl], src.planes[0][(r + 1) * pitch + sl]);
            }
        }
  }
}

TEST(HdrImageCopyAligned, SameParityIsThePlainCopyAndRefusals) {
  for (u32 f : {0x301u, 0x304u, 0x401u, 0x501u, 0x601u, 0x604u, 0x701u, 0x802u, 0x803u}) {
    Img src(f, 14, 8, 1), a(f, 14, 8, 2), b(f, 14, 8, 2);
    // All the starts are even, in x and in y, so there is no parity to correct and both functions
    // must agree byte for byte.
    const IntRect dr{2, 2, 10, 8}, sr{4, 0, 12, 6};
    ASSERT_EQ(HdrImage_CopyRectAligned(&a.f, &dr, &src.f, &sr), HDRIMG_OK);
    ASSERT_EQ(HdrImage_CopyRect(&b.f, &dr, &src.f, &sr), HDRIMG_OK);
    EXPECT_TRUE(SamePlanes(a, b)) << std::hex << f;
  }
  // Codes that the aligned copy refuses. 0x508 and 0xD01 are among those that CopyRect accepts, so
  // the two functions support different sets.
  for (u32 f : {0x505u, 0x508u, 0xC01u, 0xD01u}) {
    Img src(f, 6, 4, 1), dst(f, 6, 4, 2);
    EXPECT_EQ(HdrImage_CopyRectAligned(&dst.f, nullptr, &src.f, nullptr), HDRIMG_ERR_FORMAT) << std::hex << f;
  }
  Img a(0x802, 6, 4, 1), b(0x802, 6, 4, 2);
  // Right 7 exceeds the width of 6, though the rectangle's own size would fit.
  const IntRect past{1, 0, 7, 4};
  EXPECT_EQ(HdrImage_CopyRectAligned(&b.f, &past, &a.f, &past), HDRIMG_ERR_ARG);
}

TEST(HdrImageCrop, CropInPlaceMovesTheRectangleToTheBlockStart) {
  Img img(0x701, 100, 100, 5);
  // The crop overwrites its own input, so the expected pixels have to come from a saved copy.
  const std::vector<u8> orig = img.planes[0];
  u8* const block = img.f.pu8Plane[0];
  const IntRect r{10, 10, 50, 30};
  ASSERT_EQ(HdrImage_CropInPlace(&img.f, &r), HDRIMG_OK);
  EXPECT_EQ(img.f.iWidth, 40);
  EXPECT_EQ(img.f.iHeight, 20);
  // The pitch shrinks from 100 to that of the 40-pixel width, so the rows lie close together at
  // the start of the same block.
  EXPECT_EQ(img.f.iPitch[0], 40);
  EXPECT_EQ(img.f.pu8Plane[0], block);
  const cv::Mat want = cv::Mat(100, 100, CV_8UC1, const_cast<u8*>(orig.data()))(cv::Rect(10, 10, 40, 20)).clone();
  EXPECT_EQ(cv::norm(cv::Mat(20, 40, CV_8UC1, block), want, cv::NORM_INF), 0);

  // NV21: luma and chroma both move with tight pitches.
  Img nv(0x802, 30, 20, 6);
  const std::vector<u8> y0 = nv.planes[0], c0 = nv.planes[1];
  // 18 x 12 pixels. The pitch becomes 18 rounded up to 20, against 32 before the crop. Chroma
  // comes from row 4 / 2 = 2 and has 6 rows.
  const IntRect r2{3, 4, 21, 16};
  ASSERT_EQ(HdrImage_CropInPlace(&nv.f, &r2), HDRIMG_OK);
  EXPECT_EQ(nv.f.iPitch[0], 20);
  EXPECT_EQ(nv.f.iPitch[1], 20);
  const cv::Mat wy = cv::Mat(20, 32, CV_8UC1, const_cast<u8*>(y0.data()))(cv::Rect(3, 4, 18, 12)).clone();
  const cv::Mat wc = cv::Mat(10, 32, CV_8UC1, const_cast<u8*>(c0.data()))(cv::Rect(3, 2, 18, 6)).clone();
  EXPECT_EQ(cv::norm(cv::Mat(12, 20, CV_8UC1, nv.f.pu8Plane[0])(cv::Rect(0, 0, 18, 12)), wy, cv::NORM_INF), 0);
  EXPECT_EQ(cv::norm(cv::Mat(6, 20, CV_8UC1, nv.f.pu8Plane[1])(cv::Rect(0, 0, 18, 6)), wc, cv::NORM_INF), 0);

  Img g(0x701, 10, 10, 1);
  // Right 11 goes one column past the image. The width check below shows that a refused crop
  // leaves the descriptor as it was.
  const IntRect out{0, 0, 11, 10};
  EXPECT_EQ(HdrImage_CropInPlace(&g.f, &out), HDRIMG_ERR_ARG);
  EXPECT_EQ(HdrImage_CropInPlace(&g.f, nullptr), HDRIMG_ERR_ARG);
  EXPECT_EQ(g.f.iWidth, 10);
  // A plane smaller than its layout cannot take the tight rows.
  Img s(0x701, 10, 10, 1);
  // Tight rows for 10 pixels need a pitch of 12, more than the 2 bytes per row claimed here, so
  // even a crop to the whole image is refused.
  s.f.iPitch[0] = 2;
  const IntRect whole{0, 0, 10, 10};
  EXPECT_EQ(HdrImage_CropInPlace(&s.f, &whole), HDRIMG_ERR_ARG);
}

TEST(HdrImageCrop, CloneAndCreateFromRect) {
  Arena arena;
  Img src(0x802, 26, 14, 9);
  // This pointer is reused for each result, so every successful call needs its Free before the
  // next one, or the final usage check fails.
  ImageFrame* c = nullptr;
  ASSERT_EQ(HdrImage_Clone(&c, &src.f, arena.h()), HDRIMG_OK);
  EXPECT_EQ(cv::norm(cv::Mat(14, 26, CV_8UC1, c->pu8Plane[0], c->iPitch[0]), src.Plane(0)(cv::Rect(0, 0, 26, 14)),
                     cv::NORM_INF),
            0);
  HdrImage_Free(&c, arena.h());
  // 12 x 8 pixels from an odd top: chroma starts at source row 3 / 2 = 1 and has 4 rows, with
  // columns taken unscaled from 5.
  const IntRect r{5, 3, 17, 11};
  ASSERT_EQ(HdrImage_CreateFromRect(&c, &src.f, &r, arena.h()), HDRIMG_OK);
  EXPECT_EQ(c->iWidth, 12);
  EXPECT_EQ(c->iHeight, 8);
  EXPECT_EQ(cv::norm(cv::Mat(8, 12, CV_8UC1, c->pu8Plane[0], c->iPitch[0]), src.Plane(0)(cv::Rect(5, 3, 12, 8)),
                     cv::NORM_INF),
            0);
  EXPECT_EQ(cv::norm(cv::Mat(4, 12, CV_8UC1, c->pu8Plane[1], c->iPitch[1]), src.Plane(1)(cv::Rect(5, 1, 12, 4)),
                     cv::NORM_INF),
            0);
  HdrImage_Free(&c, arena.h());
  EXPECT_EQ(HdrImage_CreateFromRect(&c, &src.f, nullptr, arena.h()), HDRIMG_ERR_ARG);
  EXPECT_EQ(HdrImage_Clone(&c, nullptr, arena.h()), HDRIMG_ERR_ARG);
  // Failing the first and then the second allocation must leave the slot null and, as checked
  // after the loop, nothing in the arena.
  for (long nth = 1; nth <= 2; ++nth) {
    vltest::AllocFailure fail(nth);
    EXPECT_EQ(HdrImage_Clone(&c, &src.f, arena.h()), HDRIMG_ERR_NOMEM);
    EXPECT_EQ(c, nullptr);
  }
  EXPECT_EQ(arena.Used(), 0u);
}

}  // namespace
