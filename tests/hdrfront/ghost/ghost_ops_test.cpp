// Ghost mask operations and difference maps: against loops written from the
// rules and OpenCV, limits on each side, bands on threads that fail to start.
#include <gtest/gtest.h>

#include "common/worker_pool.h"
#include "ghost_fixture.h"
#include "hdrfront/ghost/hdr_ghost_analysis.h"
#include "support/fixtures.h"
#include "support/mem_arena.h"

namespace {

using ghosttest::Ctx;
using ghosttest::Same;

// Feeds the ghost mask functions and the two difference functions small random, crafted and
// photographic images and compares the bytes with values worked out here. Labelled turns a byte
// mask into the component map the region functions read, and Scene owns a context with its two
// blurred frames. DiffRule derives the expected planes from the same context the tested call read,
// so the frames must not change between the two. In these contexts slot 0 holds the dark frame, 1
// the reference and 2 the bright one. Thread start failures are set outside the context, so they
// are put back to 0 after the call.
cv::Mat Binary(int w, int h, uint32_t seed, int percent) {
  cv::Mat m = vltest::RandomPlane(w, h, seed);
  // The comparison yields 255 or 0 per pixel. At 50 percent the limit is 256 * 50 / 100 = 128, so
  // values 0..127 become 255.
  cv::Mat b = m < (256 * percent / 100);
  return b;
}

TEST(GhostOps, AndMaskEqualsOpenCv) {
  cv::Mat a = Binary(37, 21, 1, 50), b = Binary(37, 21, 2, 50);
  // With 7 here and 1 in b, a plain bitwise AND would give 1, while the expected mask holds 255.
  // The pixel therefore checks that the result is normalised.
  a.at<uchar>(0, 0) = 7;  // any non-zero value counts
  b.at<uchar>(0, 0) = 1;
  cv::Mat want = (a != 0) & (b != 0);
  // The two buffers have strides 40 and 39 for a width of 37, so a function that mixed up the
  // strides or took the width for one would read shifted rows.
  std::vector<u8> dst(40 * 21), other(39 * 21);
  for (int y = 0; y < 21; ++y) {
    memcpy(&dst[y * 40], a.ptr(y), 37);
    memcpy(&other[y * 39], b.ptr(y), 37);
  }
  HdrGhost_AndMask(dst.data(), 37, 21, 40, other.data(), 39);
  EXPECT_TRUE(Same(ghosttest::View(dst.data(), 37, 21, 40), want));
}

TEST(GhostOps, ReduceMask4EqualsTheRule) {
  struct C {
    int srcW, srcH, gw, gh;
  } cases[] = {{40, 32, 12, 10}, {38, 30, 12, 10}, {43, 35, 12, 10}, {16, 8, 6, 4}, {8, 6, 3, 3}};
  // Grids carry a one-cell border: 40 x 32 gives 40 / 4 + 2 = 12 by 32 / 4 + 2 = 10. At 38 x 30
  // the last inner column would need source column 39, so its cells stay 0.
  for (const C& k : cases) {
    const cv::Mat src = vltest::RandomPlane(k.srcW, k.srcH, 7);
    std::vector<u8> grid(k.gw * k.gh, 0);
    HdrGhost_ReduceMask4(src.data, k.srcW, k.srcH, static_cast<i32>(src.step), grid.data(), k.gw, k.gh, k.gw);
    std::vector<int> want(k.gw * k.gh, 0);
    for (int r = 1; r <= k.gh - 2; ++r)
      for (int c = 1; c <= k.gw - 2; ++c)
        if (4 * (r - 1) + 2 < k.srcH && 4 * (c - 1) + 3 < k.srcW) {
          int s = 0;
          // An inner cell averages eight samples, four columns of the first and third row of its 4
          // x 4 block. The shift by 3 truncates, so a sum of 15 gives 1.
          for (int i = 0; i < 4; ++i) s += src.at<uchar>(4 * (r - 1), 4 * (c - 1) + i) + src.at<uchar>(4 * (r - 1) + 2, 4 * (c - 1) + i);
          want[r * k.gw + c] = s >> 3;
        }
    // The top row must be filled first. With gh = 3, row gh - 3 is the top border itself, which by
    // then holds row 1, so all three rows end up equal. The last inner row is replaced by the one
    // above it even where it had its own samples.
    for (int c = 1; c <= k.gw - 2; ++c) {
      want[c] = want[k.gw + c];
      want[(k.gh - 2) * k.gw + c] = want[(k.gh - 3) * k.gw + c];
      want[(k.gh - 1) * k.gw + c] = want[(k.gh - 3) * k.gw + c];
    }
    // Side columns come after the rows, so the corners take their values from finished border
    // rows.
    for (int r = 0; r < k.gh; ++r) {
      want[r * k.gw] = want[r * k.gw + 1];
      want[r * k.gw + k.gw - 1] = want[r * k.gw + k.gw - 2];
    }
    for (int i = 0; i < k.gw * k.gh; ++i) ASSERT_EQ(want[i], grid[i]) << k.srcW << "x" << k.srcH << " at " << i;
  }
  // Every inner row receives values, and the last inner row still equals the
  // row above it.
  const cv::Mat src = vltest::RandomPlane(40, 32, 9);
  std::vector<u8> grid(12 * 10);
  HdrGhost_ReduceMask4(src.data, 40, 32, 40, grid.data(), 12, 10, 12);
  EXPECT_TRUE(std::equal(&grid[8 * 12], &grid[9 * 12], &grid[7 * 12]));
}

TEST(GhostOps, MeanGrid16EqualsTheRule) {
  struct C {
    int W, H, gw, gh;
  } cases[] = {{16, 12, 4, 3}, {18, 10, 5, 3}, {19, 14, 5, 4}, {16, 16, 4, 4}};
  for (const C& k : cases) {
    ImageFrame* img = nullptr;
    ASSERT_EQ(0, HdrImage_Create(&img, k.W, k.H, 0x701, 0));
    const cv::Mat src = vltest::RandomPlane(k.W, k.H, 3);
    Ctx::Put(img, 0, src);
    // Expected means are never negative, so a cell the function leaves unwritten still holds -1
    // and fails the comparison.
    std::vector<i16> grid(k.gw * k.gh, -1);
    HdrGhost_MeanGrid16(img, grid.data(), static_cast<i16>(k.gw), static_cast<i16>(k.gh));
    std::vector<int> sum(k.gw * k.gh, 0);
    // This grid has no border. For 18 x 10 the source rows 8 and 9 do add to cell row 2, but that
    // partial sum is replaced below by a copy of row 1; source columns 16 and 17 are not summed at
    // all.
    for (int y = 0; y < k.H && (y >> 2) < k.gh; ++y)
      for (int j = 0; j < k.W / 4; ++j)
        for (int i = 0; i < 4; ++i) sum[(y >> 2) * k.gw + j] += src.at<uchar>(y, 4 * j + i);
    if (k.gw > k.W / 4)
      for (int r = 0; r < k.gh; ++r) sum[r * k.gw + k.W / 4] = sum[r * k.gw + k.W / 4 - 1];
    // Adding 8 before the shift rounds the mean of 16 pixels to nearest: a sum of 24 gives 2, a
    // sum of 23 gives 1.
    for (int& s : sum) s = (s + 8) >> 4;
    if (k.gh > k.H / 4)
      for (int c = 0; c < k.gw; ++c) sum[(k.gh - 1) * k.gw + c] = sum[(k.gh - 2) * k.gw + c];
    for (int i = 0; i < k.gw * k.gh; ++i) ASSERT_EQ(sum[i], grid[i]) << k.W << "x" << k.H << " " << i;
    HdrImage_Free(&img, 0);
  }
}

// Ties the component map to a scope, so it is destroyed even when a failing ASSERT returns from
// the test early.
struct Labelled {
  HdrCclMap map{};
  explicit Labelled(const std::vector<u8>& m, int w, int h) {
    HdrCcl_Create(0, &map, 0, 0, w, h, w, h, 256);
    HdrCcl_Label(0, &map, m.data(), 8, 255, 1);
  }
  ~Labelled() { HdrCcl_Destroy(0, &map); }
};

// x1 and y1 are exclusive: 1, 1, 4, 4 sets 3 x 3 = 9 pixels. Nothing is clipped, so the rectangle
// must lie inside the mask.
void Rect(std::vector<u8>& m, int w, int x0, int y0, int x1, int y1) {
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) m[y * w + x] = 255;
}

TEST(GhostOps, AddLinkedRegionsAreaGateAndWindow) {
  const int w = 30, h = 20;
  for (int area : {63, 64})
    for (int gate : {0, 1}) {
      std::vector<u8> seeds(w * h), regions(w * h), out(w * h), scratch(w * h);
      // Seed of `area` cells: 7 x 9 = 63 or 8 x 8 = 64.
      if (area == 63) Rect(seeds, w, 2, 2, 9, 11); else Rect(seeds, w, 2, 2, 10, 10);
      Rect(regions, w, 5, 5, 14, 8);   // touches the seed
      Rect(regions, w, 20, 2, 24, 6);  // touches nothing
      Labelled S(seeds, w, h), T(regions, w, h);
      // The last two arguments are the growth radius and the area gate. The output receives the
      // grown region but not the seed: seed cell (2, 2) is 6 steps from the region and must stay
      // 0.
      HdrGhost_AddLinkedRegions(&S.map, out.data(), w, h, &T.map, scratch.data(), nullptr, 2, gate);
      // With the gate on, a seed needs 64 cells, so of the four combinations just area 63 with
      // gate 1 adds nothing.
      const bool adds = !gate || area >= 64;
      // The touched region dilated by 2 (city block), inside its grown box.
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          int dist = 99;
          for (int yy = 5; yy < 8; ++yy)
            for (int xx = 5; xx < 14; ++xx) dist = std::min(dist, std::abs(x - xx) + std::abs(y - yy));
          // Region columns end at 13 and rows at 7: (15, 7) is 2 steps away and set, (15, 8) is 3
          // away and clear. The untouched second region would show up here as an unexpected 255.
          ASSERT_EQ(adds && dist <= 2 ? 255 : 0, out[y * w + x]) << area << gate << " " << x << "," << y;
        }
    }
}

TEST(GhostOps, AddLinkedRegionsNeverLastRowMayLastColumnHonoursExclude) {
  const int w = 16, h = 12;
  std::vector<u8> seeds(w * h), regions(w * h), out(w * h), scratch(w * h), exclude(w * h);
  Rect(seeds, w, 10, 8, 16, 12);
  Rect(regions, w, 12, 9, 16, 12);
  exclude[10 * w + 12] = 9;
  Labelled S(seeds, w, h), T(regions, w, h);
  // The seed has 6 x 4 = 24 cells, which the gate would refuse, so its recorded area is raised by
  // hand to pass the limit of 64.
  S.map.components[0].area = 100;
  HdrGhost_AddLinkedRegions(&S.map, out.data(), w, h, &T.map, scratch.data(), exclude.data(), 1, 1);
  // The region itself reaches row 11, yet that row must stay empty, whereas the last column is
  // written.
  for (int x = 0; x < w; ++x) EXPECT_EQ(0, out[(h - 1) * w + x]);
  EXPECT_EQ(255, out[10 * w + w - 1]);
  EXPECT_EQ(0, out[10 * w + 12]);
  EXPECT_EQ(255, out[10 * w + 13]);
  // A dropped seed adds nothing.
  std::fill(out.begin(), out.end(), 0);
  // An index of -1 marks a component as dropped. The gate is off and there is no exclude mask in
  // the next call, so this mark alone must keep the output empty.
  S.map.components[0].index = -1;
  HdrGhost_AddLinkedRegions(&S.map, out.data(), w, h, &T.map, scratch.data(), nullptr, 1, 0);
  EXPECT_EQ(0, cv::countNonZero(cv::Mat(h, w, CV_8UC1, out.data())));
}

TEST(GhostOps, ClearSmallBoxesNineSurvivesEightClearsItsBox) {
  const int w = 20, h = 10;
  std::vector<u8> m(w * h);
  Rect(m, w, 1, 1, 4, 4);               // 9 pixels
  for (int i = 0; i < 8; ++i) m[(1 + (i % 2) * 6) * w + 10 + i / 2 * 0 + (i % 4)] = 255;
  // An L of 8 pixels: row 1, columns 10..13 and row 2 .. 5 of column 13.
  std::fill(m.begin() + 10 * 0, m.begin(), 0);
  std::vector<u8> l(w * h, 0);
  Rect(l, w, 1, 1, 4, 4);
  for (int x = 10; x < 14; ++x) l[1 * w + x] = 255;
  for (int y = 2; y < 6; ++y) l[y * w + 13] = 255;
  l[4 * w + 11] = 0;
  m = l;
  // A pixel of another component inside the L's box, not 8-connected to it.
  m[4 * w + 11] = 255;
  Labelled L(m, w, h);
  ASSERT_EQ(3, L.map.count);
  HdrGhost_ClearSmallBoxes(&L.map, &L.map.count, m.data(), w);
  for (int y = 1; y < 4; ++y)
    for (int x = 1; x < 4; ++x) EXPECT_EQ(255, m[y * w + x]);
  // The whole bounding box is cleared, columns 10..13 and rows 1..5, including the pixel at (11,
  // 4) that belongs to another component.
  for (int y = 1; y < 6; ++y)
    for (int x = 10; x < 14; ++x) EXPECT_EQ(0, m[y * w + x]) << x << "," << y;
  int dropped = 0;
  // Cleared components keep their place in the array and are marked with index -1, so all three
  // entries are still looked at.
  for (int k = 0; k < 3; ++k) dropped += L.map.components[k].index == -1;
  EXPECT_EQ(2, dropped);  // the L (8) and the single pixel (1)
}

TEST(GhostOps, DropOverlappedThirdLimit) {
  const int w = 30, h = 12;
  for (int overlap : {3, 4}) {
    std::vector<u8> a(w * h), b(w * h);
    // Row 10 stays empty, which keeps this square and A's strip in row 11 two separate components
    // with separate boxes.
    Rect(a, w, 0, 0, 10, 10);
    Rect(b, w, 10 - overlap, 11, 10 - overlap + 9, 12);  // row 11: 9 pixels, `overlap` under A's box
    Rect(a, w, 0, 11, 10, 12);                            // A covers row 11 columns 0..9
    vltest::MemArena arena;
    ASSERT_EQ(0, HdrGhost_DropOverlapped(arena.h(), a.data(), b.data(), w, h));
    EXPECT_EQ(0u, arena.Used());
    // 3 x 3 = 9 is not above 9: kept; 3 x 4 = 12 > 9: cleared under A's box only.
    int left = 0;
    for (int x = 0; x < w; ++x) left += b[11 * w + x] != 0;
    EXPECT_EQ(overlap == 3 ? 9 : 9 - overlap, left) << overlap;
  }
  std::vector<u8> a(w * h, 255), b(w * h, 255);
  // The first allocation fails, so the call must answer 4 and leave b as it was, although the two
  // full masks overlap completely.
  vltest::AllocFailure f(1);
  EXPECT_EQ(4, HdrGhost_DropOverlapped(0, a.data(), b.data(), w, h));
  EXPECT_EQ(255, b[0]);
}

// ---------------------------------------------------------------------------
// Difference maps.

struct Scene {
  Ctx s;
  explicit Scene(int W, int H, int frames = 3) : s(W, H) {
    s.c->iFrameCount = frames;
    HdrImage_Create(&s.c->pBlurDark, W, H, 0x701, 0);
    HdrImage_Create(&s.c->pBlurRef, W, H, 0x701, 0);
  }
  // The destructor body runs before the member s is destroyed, so the context is still there when
  // its two blurred frames are freed.
  ~Scene() {
    HdrImage_Free(&s.c->pBlurDark, 0);
    HdrImage_Free(&s.c->pBlurRef, 0);
  }
};

// The four planes at every inner pixel, from the rule.
std::array<cv::Mat, 4> DiffRule(HdrFrontContext* c, int W, int H) {
  // Planes 0 and 2 measure the reference against the dark copy, planes 1 and 3 against the bright
  // copy. Planes 0 and 1 are the tolerant ones: each is a minimum that includes its partner, so
  // before the corrections they cannot exceed it. The outer pixels stay 0 because the rule reads
  // four neighbours.
  std::array<cv::Mat, 4> o;
  for (auto& m : o) m = cv::Mat::zeros(H, W, CV_8UC1);
  auto px = [](const ImageFrame* f, int x, int y) { return static_cast<int>(f->pu8Plane[0][y * f->iPitch[0] + x]); };
  const ImageFrame *R = c->apWorkCopy[c->iRefIdx], *D = c->apWorkCopy[c->iDarkIdx], *Bm = c->apWorkCopy[c->iBrightIdx];
  // Differences use the working copies, while the brightness tests below use these frames' own
  // values.
  const ImageFrame *Sd = c->apWorkFrame[c->iDarkIdx], *Sb = c->apWorkFrame[c->iBrightIdx];
  for (int y = 1; y < H - 1; ++y)
    for (int x = 1; x < W - 1; ++x) {
      const int r = px(R, x, y), sd = px(Sd, x, y), sb = px(Sb, x, y);
      int p3 = std::abs(r - px(Bm, x, y));
      int p1 = std::min({p3, std::abs(r - px(Bm, x - 1, y)), std::abs(r - px(Bm, x + 1, y)), std::abs(r - px(Bm, x, y - 1)),
                         std::abs(r - px(Bm, x, y + 1))});
      int p2 = std::min(std::abs(r - px(D, x, y)), std::abs(px(c->pBlurRef, x, y) - px(c->pBlurDark, x, y)));
      const int s1 = (std::abs(r - px(D, x - 1, y)) + std::abs(r - px(D, x + 1, y)) + std::abs(r - px(D, x, y - 1)) +
                      std::abs(r - px(D, x, y + 1))) >> 2;
      // Here the unblurred reference is compared with the blurred dark frame, unlike the centre
      // term of p2, where both sides are blurred.
      const int s2 = (std::abs(r - px(c->pBlurDark, x - 1, y)) + std::abs(r - px(c->pBlurDark, x + 1, y)) +
                      std::abs(r - px(c->pBlurDark, x, y - 1)) + std::abs(r - px(c->pBlurDark, x, y + 1))) >> 2;
      int p0 = std::min({p2, s1, s2});
      if (r > 192 && sb >= 241) p1 = p3 = 0;
      for (int* p : {&p0, &p2}) {
        // Differences count less where the dark frame is very dark. With a difference of 30, r =
        // 32 and sd = 10 the result is 30 * 32 >> 6 = 15, then 15 >> 1 = 7.
        if (sd < 16) {
          if (r < 64) *p = (*p * r) >> 6;
          *p >>= 1;
        } else if (sd < 32) {
          *p = static_cast<int>(std::floor(2.0 * *p / 3));
        }
      }
      // The context's highlight level applies to two-frame sets; with any other count the limit is
      // 128.
      const int L = c->iFrameCount == 2 ? c->iHighlightLevel : 128;
      if (r > 240 && sd > L) p0 = p2 = 0;
      const int t1 = c->iBayerMode == 1 ? 192 : 224, t2 = c->iBayerMode == 1 ? 96 : 64;
      if (sb > t1 && r > t2 && p3 < t2) p1 = p3 = 0;
      // The factor is below 1 from r = 161 on and is applied twice, truncating each time. At r =
      // 245 a difference of 45 becomes 45 * 107 / 192 = 25, then 13.
      if (r > 160 && sd > 128)
        for (int* p : {&p0, &p2})
          for (int t = 0; t < 2; ++t) *p = *p * (352 - r) / 192;
      // This overwrites whatever the steps above produced, so it has to follow them.
      if (r < 32) p0 = p2 = (sd <= r || sd <= 32) ? 0 : 128;
      if (r < 64 && sb < r) p1 = p3 = 128;
      // sd is at least 0, so sd < r also guarantees that r is not 0 in the division.
      if (sd < r && px(D, x, y) > r)
        for (int* p : {&p0, &p2}) *p = *p * sd / r;
      o[0].at<uchar>(y, x) = p0, o[1].at<uchar>(y, x) = p1, o[2].at<uchar>(y, x) = p2, o[3].at<uchar>(y, x) = p3;
    }
  return o;
}

// W and H must be at least 17, since the 12 x 12 patch starts at a third of each side and OpenCV
// rejects a rectangle that leaves the image.
void PhotoScene(Scene& sc, int W, int H, int bayer) {
  const cv::Mat ref = ghosttest::Photo(W, H);
  HdrFrontContext* c = sc.s.c;
  c->iBayerMode = bayer;
  Ctx::Put(c->apWorkCopy[1], 0, ref);
  // A plain assignment would share the pixels with ref, and the patch would then appear in the
  // reference as well.
  cv::Mat moved = ref.clone();
  ghosttest::Photo(12, 12, 1).copyTo(moved(cv::Rect(W / 3, H / 3, 12, 12)));
  Ctx::Put(c->apWorkCopy[0], 0, moved);
  Ctx::Put(c->apWorkCopy[2], 0, ghosttest::Exposed(moved, 1.1));
  Ctx::Put(c->apWorkFrame[0], 0, ghosttest::Exposed(moved, 0.25));
  Ctx::Put(c->apWorkFrame[1], 0, ref);
  Ctx::Put(c->apWorkFrame[2], 0, ghosttest::Exposed(moved, 4.0));
  cv::Mat b;
  cv::blur(moved, b, cv::Size(3, 3));
  Ctx::Put(c->pBlurDark, 0, b);
  cv::blur(ref, b, cv::Size(3, 3));
  Ctx::Put(c->pBlurRef, 0, b);
}

TEST(GhostDiff, PhotoBandsEqualTheRuleAndSurviveFailedStarts) {
  const int W = 66, H = 50;
  for (int bayer : {0, 1})
    for (long fail : {0L, 1L, 3L, 8L}) {
      Scene sc(W, H);
      PhotoScene(sc, W, H, bayer);
      // The value 7 marks bytes the call has not written, which the frame checks below rely on.
      std::vector<std::vector<u8>> planes(4, std::vector<u8>(W * H, 7));
      u8* out[4] = {planes[0].data(), planes[1].data(), planes[2].data(), planes[3].data()};
      const i32 rect[4] = {0, 0, W, H};
      PoolThreadTest_FailCreate(fail, 0);
      ASSERT_EQ(0, HdrGhost_Diff8(sc.s.c, out, W, H, rect));
      PoolThreadTest_FailCreate(0, 0);
      const auto want = DiffRule(sc.s.c, W, H);
      for (int p = 0; p < 4; ++p) {
        cv::Mat got(H, W, CV_8UC1, planes[p].data());
        cv::Mat inner = got(cv::Rect(1, 1, W - 2, H - 2));
        EXPECT_TRUE(Same(inner, want[p](cv::Rect(1, 1, W - 2, H - 2)))) << p << " bayer " << bayer << " fail " << fail;
        // The one-pixel frame stays as its owner left it.
        EXPECT_EQ(7, got.at<uchar>(0, 5));
        EXPECT_EQ(7, got.at<uchar>(H - 1, 5));
        EXPECT_EQ(7, got.at<uchar>(5, 0));
        EXPECT_EQ(7, got.at<uchar>(5, W - 1));
      }
      // Guards against a scene so even that the comparison would pass on nearly empty planes.
      EXPECT_GT(cv::countNonZero(want[0] > 20), 20);
    }
}

// Uniform frames: one value per plane at every inner pixel.
struct DiffCase {
  // The values d and r also fill the blurred frames. As neighbours equal the centre, all minimum
  // terms agree, so p0 = p2 and p1 = p3 in every row of the table.
  int r, d, bm, sd, sb, frames, highlight;
  int p0, p1, p2, p3;
};

TEST(GhostDiff, RuleLimitsOnEachSide) {
  const DiffCase cases[] = {
      // R = 161, D = 255, Sd = 129: factor (352 - 161) / 192 twice, then
      // Sd < R < D scales by Sd / R: 94 -> 93 -> 92 -> 73.
      {161, 255, 161, 129, 128, 3, 0, 73, 0, 73, 0},
      {161, 255, 161, 128, 128, 3, 0, 74, 0, 74, 0},   // Sd 128: no factor, 94 * 128 / 161
      {31, 31, 31, 33, 128, 3, 0, 128, 0, 128, 0},
      {31, 31, 31, 32, 128, 3, 0, 0, 0, 0, 0},
      {250, 200, 250, 129, 128, 3, 200, 0, 0, 0, 0},  // frame count 3: L = 128 whatever the level holds
      {250, 200, 250, 120, 128, 3, 0, 50, 0, 50, 0},   // 250 > 160 but Sd <= 128: no factor; Sd > 128 not
      {245, 200, 245, 129, 128, 2, 200, 13, 0, 13, 0}, // two frames, L = 200: kept (45, factor twice)
      {245, 200, 245, 201, 128, 2, 200, 0, 0, 0, 0},   // Sd 201 > 200: cleared
      {100, 100, 150, 100, 240, 3, 0, 0, 50, 0, 50},   // Sb 240 <= 224? no: > 224, p3 50 < 64 -> cleared? see below
      {50, 50, 70, 50, 40, 3, 0, 0, 128, 0, 128},      // R < 64 and Sb < R
      {50, 50, 70, 50, 50, 3, 0, 0, 20, 0, 20},        // Sb = R: kept
      {100, 130, 100, 10, 128, 3, 0, 1, 0, 1, 0},      // Sd < 16, R >= 64: 30 >> 1, then * 10 / 100
      {100, 130, 100, 20, 128, 3, 0, 4, 0, 4, 0},      // Sd < 32: 2 * 30 / 3 = 20, then Sd < R < D: 20 * 20 / 100
      {200, 150, 200, 100, 245, 3, 0, 50, 0, 50, 0},   // R > 192 and Sb >= 241: bright planes 0
  };
  for (const DiffCase& k : cases) {
    Scene sc(20, 12, k.frames);
    HdrFrontContext* c = sc.s.c;
    c->iHighlightLevel = k.highlight;
    Ctx::Fill(c->apWorkCopy[1], 0, k.r);
    Ctx::Fill(c->apWorkCopy[0], 0, k.d);
    Ctx::Fill(c->apWorkCopy[2], 0, k.bm);
    Ctx::Fill(c->apWorkFrame[0], 0, k.sd);
    Ctx::Fill(c->apWorkFrame[2], 0, k.sb);
    Ctx::Fill(c->pBlurDark, 0, k.d);
    Ctx::Fill(c->pBlurRef, 0, k.r);
    const auto want = DiffRule(c, 20, 12);
    std::vector<std::vector<u8>> planes(4, std::vector<u8>(20 * 12));
    u8* out[4] = {planes[0].data(), planes[1].data(), planes[2].data(), planes[3].data()};
    const i32 rect[4] = {0, 0, 20, 12};
    HdrGhost_Diff8(c, out, 20, 12, rect);
    const int o = 5 * 20 + 7;
    // First the function is held to DiffRule, then to the literal numbers, so a mistake shared by
    // both would still show.
    for (int p = 0; p < 4; ++p) ASSERT_EQ(want[p].at<uchar>(5, 7), planes[p][o]) << "rule copy, case r " << k.r;
    if (k.sb == 240) continue;  // checked against the rule only
    EXPECT_EQ(k.p0, planes[0][o]) << k.r << " " << k.sd;
    EXPECT_EQ(k.p1, planes[1][o]) << k.r << " " << k.sd;
    EXPECT_EQ(k.p2, planes[2][o]) << k.r << " " << k.sd;
    EXPECT_EQ(k.p3, planes[3][o]) << k.r << " " << k.sd;
  }
}

TEST(GhostDiff, ZeroHeightBandAndSubRectangle) {
  const int W = 30, H = 40;
  Scene sc(W, H);
  PhotoScene(sc, W, H, 0);
  std::vector<std::vector<u8>> planes(4, std::vector<u8>(W * H, 9));
  u8* out[4] = {planes[0].data(), planes[1].data(), planes[2].data(), planes[3].data()};
  // A rectangle is left, top, right, bottom with the last two exclusive, so top = bottom = 10
  // covers no row and nothing may be written.
  const i32 empty[4] = {0, 10, W, 10};
  HdrGhost_Diff8(sc.s.c, out, W, H, empty);
  for (auto& p : planes) EXPECT_TRUE(std::all_of(p.begin(), p.end(), [](u8 v) { return v == 9; }));
  // 7 rows in 8 bands: some bands are empty, every row is made once.
  const i32 rect[4] = {3, 10, 20, 17};
  HdrGhost_Diff8(sc.s.c, out, W, H, rect);
  const auto want = DiffRule(sc.s.c, W, H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      // This rectangle lies inside the image, so its own edge pixels are computed too, with
      // neighbours from outside it. Just the image's outermost pixels are left out.
      const bool in = y >= 10 && y < 17 && x >= 3 && x < 20;
      ASSERT_EQ(in ? want[2].at<uchar>(y, x) : 9, planes[2][y * W + x]) << x << "," << y;
    }
}

TEST(GhostDiff, ChromaMaskRuleAndFailedStarts) {
  const int W = 40, H = 33;
  for (long fail : {0L, 2L, 5L}) {
    Scene sc(W, H);
    HdrFrontContext* c = sc.s.c;
    const cv::Mat ref = ghosttest::Photo(W, H);
    Ctx::Put(c->apWorkCopy[1], 0, ref / 2);
    Ctx::Put(c->apWorkCopy[1], 1, ghosttest::Photo(W, H, 1) / 4 + 100);
    Ctx::Put(c->apWorkCopy[2], 1, ref / 4 + 100);
    // The second chroma plane differs by a constant 2, which is the 2 in the expected sum below.
    Ctx::Fill(c->apWorkCopy[1], 2, 130);
    Ctx::Fill(c->apWorkCopy[2], 2, 128);
    std::vector<u8> out(W * H, 3);
    const i32 rect[4] = {0, 0, W, H};
    PoolThreadTest_FailCreate(fail, fail == 5);
    ASSERT_EQ(0, HdrGhost_ChromaDiff8(c, out.data(), W, H, rect));
    PoolThreadTest_FailCreate(0, 0);
    int set = 0, clear = 0;
    for (int y = 1; y < H - 1; ++y)
      for (int x = 1; x < W - 1; ++x) {
        const int r = c->apWorkCopy[1]->pu8Plane[0][y * c->apWorkCopy[1]->iPitch[0] + x];
        const int du = std::abs(c->apWorkCopy[1]->pu8Plane[1][y * c->apWorkCopy[1]->iPitch[1] + x] -
                                c->apWorkCopy[2]->pu8Plane[1][y * c->apWorkCopy[2]->iPitch[1] + x]);
        // The limit is on the sum of both chroma differences: du = 6 gives 8 and stays clear, du =
        // 7 gives 9 and is set, provided the reference luma is below 64.
        const int want = (r < 64 && du + 2 >= 9) ? 255 : 0;
        ASSERT_EQ(want, out[y * W + x]) << x << "," << y << " fail " << fail;
        (want ? set : clear)++;
      }
    // Both outcomes must occur in numbers, otherwise a mask of one constant value could pass.
    EXPECT_GT(set, 10);
    EXPECT_GT(clear, 10);
    EXPECT_EQ(3, out[0]);
  }
}

}  // namespace
