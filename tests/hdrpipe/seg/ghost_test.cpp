// Ghost detection: the difference map against the per-pixel rules written
// out here (blur from the box filter service), each special rule on both
// sides of its limits on uniform frames, the lenient ghost mask against
// OpenCV's threshold and diamond opening, moving-point boxes (one vs two
// points, 1.5 px residual, rounding), hysteresis growth (63 vs 64 cells), a
// moving patch, and every allocation failing in turn.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "hdr/hdr_boxblur.h"
#include "hdr/hdr_image.h"
#include "hdrpipe/seg/hdr_ghost.h"
#include "platform/mmem.h"

namespace {

// The three input frames of one run, b, d and g, with the size W x H of the cell grid that goes
// with them: 4 x 4 pixel cells plus one margin cell on either side, so 64 x 48 pixels give 18 x 14
// cells and pixel (x, y) falls in cell (x / 4 + 1, y / 4 + 1). Tests write the planes directly;
// Detect turns them into ImageFrame views.
struct Frames {
  int w, h, W, H;
  cv::Mat b, d, g;  // luma planes
  ImageFrame fb{}, fd{}, fg{};
  Frames(int w_, int h_) : w(w_), h(h_), W(w_ / 4 + 2), H(h_ / 4 + 2) {
    // Four spare columns make the row step differ from the width, so mixing up the two shows as
    // wrong pixels.
    b = cv::Mat(h, w + 4, CV_8UC1, cv::Scalar(0));
    d = b.clone();
    g = b.clone();
  }
  // Takes the data pointers afresh, so it has to run after the last assignment to a plane: f.g =
  // f.b.clone() gives the Mat a new buffer, and a view made earlier would still point to the old
  // one.
  void Wrap() {
    for (auto [f, m] : {std::make_pair(&fb, &b), std::make_pair(&fd, &d), std::make_pair(&fg, &g)}) {
      f->uPixFmt = 0x604;
      f->iWidth = w;
      f->iHeight = h;
      f->pu8Plane[0] = m->data;
      f->iPitch[0] = static_cast<int32_t>(m->step);
    }
  }
};

// Rounds a row up to a multiple of 4: 61 becomes 64, and 64 stays 64.
int Pitch(int w) { return (w + 3) & ~3; }

// Output buffers preset with recognisable values: an entry still holding 0xAB, 0xCD or 0x77 shows
// that nothing was stored there. ghostFrame points into ghost, so a copied Outputs has vectors of
// its own while its frame still refers to the source object.
struct Outputs {
  std::vector<uint8_t> diff, ghost, S, K, G;
  ImageFrame ghostFrame{};
  Outputs(const Frames& f) {
    diff.assign(static_cast<size_t>(Pitch(f.w)) * f.h, 0xAB);
    ghost.assign(diff.size(), 0xCD);
    S.assign(f.W * f.H, 255);
    K.assign(f.W * f.H, 0);
    G.assign(f.W * f.H, 0x77);
    ghostFrame.uPixFmt = 0x701;
    ghostFrame.iWidth = f.w;
    ghostFrame.iHeight = f.h;
    ghostFrame.pu8Plane[0] = ghost.data();
    ghostFrame.iPitch[0] = Pitch(f.w);
  }
};

// Index 0 holds a point's residual and flag, index 1 its position in the bright frame. The pointer
// tables refer to this object's own vectors, which must not be resized afterwards.
struct Points {
  std::vector<float> x[2], y[2];
  std::vector<int64_t> flag[2];
  float* px[2];
  float* py[2];
  int64_t* pf[2];
  explicit Points(int n) {
    for (int i = 0; i < 2; ++i) {
      x[i].assign(n + 1, 0);
      // One element more than asked for, so Points(0) still gives non-null pointers.
      y[i].assign(n + 1, 0);
      flag[i].assign(n + 1, 0);
      px[i] = x[i].data();
      py[i] = y[i].data();
      pf[i] = flag[i].data();
    }
  }
};

// A null valid means the whole frame, a null pts no moving points. The tests expect 0 on success,
// 2 for a ghost pitch narrower than a row and 4 when an allocation fails.
int Detect(MemHandle mem, Frames& f, Outputs& o, const IntRect* valid, Points* pts, int count, int k = 6,
        int darkHigh = 200) {
  f.Wrap();
  Points none(0);
  Points& p = pts ? *pts : none;
  uint8_t* diff = o.diff.data();
  return HdrGhost_Detect(mem, &f.fb, &f.fd, &f.fg, &diff, &o.ghostFrame, valid, p.px, p.py, p.pf, count, 0, 1,
                         o.S.data(), o.K.data(), o.G.data(), f.W, f.H, k, darkHigh);
}

// The order matters, since each rule works on what the previous one left. The deep-shadow rule
// replaces the value instead of scaling it, so it has to come after the scalings it overrides.
uint8_t ApplyRules(int e1, int b, int d, int g, int s, int darkHigh) {
  if (b < 64 && d < 16) e1 = (e1 * b) >> 6;
  if (b > 240 && d > darkHigh) e1 = 0;
  // The factor falls from 191 / 192 at b = 161 to 97 / 192 at b = 255.
  if (b > 160 && s > 128) e1 = e1 * (352 - b) / 192;
  if (b < 32) e1 = b < d ? 128 : 0;
  // d < b means b is at least 1 here, so the division is defined.
  if (d < b && b < g) e1 = e1 * d / b;
  return static_cast<uint8_t>(e1);
}

// The minimum-difference map from the rules, with s from the box filter.
cv::Mat DiffRef(const Frames& f, cv::Rect R, int darkHigh) {
  // Blurred in place on a copy, over the full frame even when R is smaller, so s near the
  // rectangle's edge includes pixels outside it.
  cv::Mat s = f.g(cv::Rect(0, 0, f.w, f.h)).clone();
  EXPECT_EQ(HdrBoxBlur_U8(0, s.data, f.w, f.h, static_cast<int>(s.step), 8, 1), 0);
  cv::Mat E(f.h, f.w, CV_8UC1, cv::Scalar(0));
  for (int y = R.y; y < R.y + R.height; ++y)
    for (int x = R.x; x < R.x + R.width; ++x) {
      const int b = f.b.at<uint8_t>(y, x), g = f.g.at<uint8_t>(y, x), d = f.d.at<uint8_t>(y, x);
      // The smaller of the two differences counts: a pixel that matches either g itself or its
      // blurred surroundings gives a low value.
      const int e0 = std::min(std::abs(b - g), std::abs(b - s.at<uint8_t>(y, x)));
      E.at<uint8_t>(y, x) = ApplyRules(e0, b, d, g, s.at<uint8_t>(y, x), darkHigh);
    }
  // Pixels outside R keep 0, so a comparison with this map also demands zeros there.
  return E;
}

// Copies the rows out of a buffer with the output pitch. The const_cast is needed because cv::Mat
// takes a non-const pointer; the view is read only to make the clone.
cv::Mat Plane(const std::vector<uint8_t>& v, int w, int h) {
  return cv::Mat(h, w, CV_8UC1, const_cast<uint8_t*>(v.data()), Pitch(w)).clone();
}

TEST(Ghost, DifferenceMapAndGhostPixelsFollowTheRules) {
  for (int useRect = 0; useRect < 2; ++useRect)
    for (uint32_t seed = 1; seed <= 3; ++seed) {
      Frames f(64, 48);
      std::mt19937 rng(seed);
      for (int y = 0; y < f.h; ++y)
        for (int x = 0; x < f.w; ++x) {
          const int base = static_cast<int>(rng() % 256);
          f.b.at<uint8_t>(y, x) = static_cast<uint8_t>(base);
          f.d.at<uint8_t>(y, x) = static_cast<uint8_t>(rng() % 256);
          // g stays within 30 of b, so the differences land on both sides of the mask threshold,
          // which runs from 4 at b = 0 to 19 at b = 255.
          f.g.at<uint8_t>(y, x) = static_cast<uint8_t>(std::clamp(base + static_cast<int>(rng() % 61) - 30, 0, 255));
        }
      Outputs o(f);
      // Left, top, right, bottom with the last two exclusive: 57 - 5 = 52 columns and 44 - 3 = 41
      // rows, as in R below.
      const IntRect rect{5, 3, 57, 44};
      ASSERT_EQ(Detect(0, f, o, useRect ? &rect : nullptr, nullptr, 0), 0);
      const cv::Rect R = useRect ? cv::Rect(5, 3, 52, 41) : cv::Rect(0, 0, 64, 48);
      const cv::Mat want = DiffRef(f, R, 200);
      EXPECT_EQ(cv::countNonZero(Plane(o.diff, 64, 48) != want), 0) << seed << " " << useRect;
      // Lenient mask: E2 with the rectangle's edge columns repeated, above
      // 16 - (k + 6) + b / 16, opened by the radius-1 diamond.
      cv::Mat e2 = want.clone();
      if (useRect) {
        // Columns 0 to 4 take the value of column 5 and columns 57 to 63 that of column 56. Rows
        // above and below the rectangle stay 0.
        for (int y = R.y; y < R.y + R.height; ++y)
          for (int x = 0; x < 64; ++x) {
            if (x < R.x) {
              e2.at<uint8_t>(y, x) = want.at<uint8_t>(y, R.x);
            } else if (x >= R.x + R.width) {
              e2.at<uint8_t>(y, x) = want.at<uint8_t>(y, R.x + R.width - 1);
            }
          }
      }
      cv::Mat th(48, 64, CV_8UC1);
      // The comparison is strict: at b = 120 the limit is 4 + 7 = 11, so a difference of 12 marks
      // the pixel and 11 does not.
      for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
          th.at<uint8_t>(y, x) = e2.at<uint8_t>(y, x) > 16 - 12 + (f.b.at<uint8_t>(y, x) >> 4) ? 255 : 0;
      const cv::Mat cross = cv::getStructuringElement(cv::MORPH_CROSS, cv::Size(3, 3));
      cv::Mat opened;
      // The constant 0 border makes the outside background, so pixels on the frame's edge are
      // eroded too. OpenCV's default border value would leave them standing.
      cv::erode(th, opened, cross, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::Scalar(0));
      cv::dilate(opened, opened, cross, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::Scalar(0));
      EXPECT_EQ(cv::countNonZero(Plane(o.ghost, 64, 48) != opened), 0) << seed << " " << useRect;
    }
}

TEST(Ghost, GhostPixelsAtTheirOwnPitch) {
  Frames f(64, 48);
  cv::randu(f.b, 0, 256);
  cv::randu(f.d, 0, 256);
  cv::randu(f.g, 0, 256);
  Outputs a(f);
  ASSERT_EQ(Detect(0, f, a, nullptr, nullptr, 0), 0);
  Outputs b(f);
  // 76 bytes per row for 64 pixels; the 12 gap bytes have to keep 0x5c.
  const int wide = Pitch(64) + 12;
  std::vector<uint8_t> plane(static_cast<size_t>(wide) * 48, 0x5c);
  b.ghostFrame.pu8Plane[0] = plane.data();
  b.ghostFrame.iPitch[0] = wide;
  ASSERT_EQ(Detect(0, f, b, nullptr, nullptr, 0), 0);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < wide; ++x)
      ASSERT_EQ(plane[y * wide + x], x < 64 ? a.ghost[y * Pitch(64) + x] : 0x5c) << x << "," << y;
  EXPECT_EQ(b.G, a.G);
  Outputs c(f);
  c.ghostFrame.iPitch[0] = 63;  // narrower than a row
  EXPECT_EQ(Detect(0, f, c, nullptr, nullptr, 0), 2);
}

TEST(Ghost, SpecialRulesOnBothSides) {
  // For {63, 15, 40} the difference is 23 and 23 * 63 >> 6 = 22; one step up in b or d switches
  // the scaling off. For {161, 100, 129} it is 32 * 191 / 192 = 31, and for {100, 50, 150} it is
  // 50 * 50 / 100 = 25.
  struct Case {
    int b, d, g, want;  // want worked by hand (s = g on a uniform frame)
  } cases[] = {
      {63, 15, 40, 22}, {64, 15, 40, 24}, {63, 16, 40, 23},         // dark shadows scale by b / 64
      {241, 201, 120, 0}, {240, 201, 120, 120}, {241, 200, 120, 121},  // clipped bright, bright dark frame
      {161, 100, 129, 31}, {160, 100, 129, 31}, {161, 100, 128, 33},   // bright areas damped
      {31, 40, 90, 128}, {32, 40, 90, 58}, {31, 31, 90, 0},            // deep shadows
      {100, 50, 150, 25}, {100, 100, 150, 50}, {100, 50, 100, 0},      // d < b < g scales by d / b
  };
  for (const auto& c : cases) {
    Frames f(32, 32);
    f.b.setTo(c.b);
    f.d.setTo(c.d);
    f.g.setTo(c.g);
    Outputs o(f);
    ASSERT_EQ(Detect(0, f, o, nullptr, nullptr, 0), 0);
    // Holds the reference to the hand-worked value as well, so an error shared by ApplyRules and
    // the detector cannot hide.
    EXPECT_EQ(ApplyRules(std::abs(c.b - c.g), c.b, c.d, c.g, c.g, 200), c.want);
    EXPECT_EQ(o.diff[Pitch(32) * 10 + 10], c.want) << c.b << " " << c.d << " " << c.g;
  }
  // The limits hold: spot values computed by hand.
  Frames f(32, 32);
  // b equals g, so the plain difference is 0, yet the result is 128: below 32 the value depends
  // just on whether d is brighter than b.
  f.b.setTo(31);
  f.d.setTo(40);
  f.g.setTo(31);
  Outputs o(f);
  ASSERT_EQ(Detect(0, f, o, nullptr, nullptr, 0), 0);
  EXPECT_EQ(o.diff[Pitch(32) * 5 + 5], 128);
}

TEST(Ghost, IdenticalFramesGiveNoGhost) {
  Frames f(64, 48);
  // Values from 100 to 149 stay clear of the deep-shadow rule, which could give 128 even without a
  // difference.
  cv::randu(f.b, 100, 150);
  f.g = f.b.clone();
  f.d = f.b.clone();
  Outputs o(f);
  ASSERT_EQ(Detect(0, f, o, nullptr, nullptr, 0), 0);
  EXPECT_EQ(cv::countNonZero(Plane(o.diff, 64, 48)), 0);
  // G was preset to 0x77, so zeros here prove that the grid was written.
  for (uint8_t v : o.G) ASSERT_EQ(v, 0);
  for (uint8_t v : o.S) ASSERT_EQ(v, 255);
}

// Cells covering the working pixels of one square.
TEST(Ghost, MovingPatchBecomesGhostCells) {
  Frames f(96, 64);
  f.b.setTo(120);
  f.d.setTo(120);
  f.g.setTo(120);
  f.g(cv::Rect(32, 20, 24, 20)).setTo(20);  // the dark frame lost the patch
  Outputs o(f);
  // K keeps its structure cells.
  o.K[(20 / 4 + 1 + 2) * f.W + (32 / 4 + 1 + 2)] = 255;
  ASSERT_EQ(Detect(0, f, o, nullptr, nullptr, 0), 0);
  int ghosts = 0;
  for (int cy = 0; cy < f.H; ++cy)
    for (int cx = 0; cx < f.W; ++cx) {
      // The patch spans pixels 32 to 55 by 20 to 39, which is cells 9 to 14 by 6 to 10. The K cell
      // set above is (11, 8), inside it.
      const bool inPatch = cx >= 1 + 32 / 4 && cx <= 56 / 4 && cy >= 1 + 20 / 4 && cy <= 40 / 4;
      // Four cells on each side of the patch are left unchecked, because blur and growth may
      // spread the ghost there.
      const bool far = cx < 32 / 4 - 3 || cx > 56 / 4 + 4 || cy < 20 / 4 - 3 || cy > 40 / 4 + 4;
      const uint8_t gv = o.G[cy * f.W + cx];
      if (inPatch) {
        EXPECT_EQ(gv, 255) << cx << "," << cy;
      }
      if (far) {
        EXPECT_EQ(gv, 0) << cx << "," << cy;
      }
      ghosts += gv == 255;
      const bool k = o.K[cy * f.W + cx] != 0;
      if (inPatch) {
        // A ghost cell clears S to 0 except where K marks structure; there S stays 255.
        EXPECT_EQ(o.S[cy * f.W + cx], k ? 255 : 0) << cx << "," << cy;
      }
      if (far) {
        EXPECT_EQ(o.S[cy * f.W + cx], 255);
      }
    }
  EXPECT_GT(ghosts, 20);
}

TEST(Ghost, MovingPointBoxes) {
  // A box is 8 pixels wide and starts 4 before the rounded position: 20.5 rounds to 21 and covers
  // 17 to 24, 20.49 rounds to 20 and covers 16 to 23. The residual counts by magnitude from 1.5
  // on, so -1.5 passes and 1.49 does not.
  struct Case {
    int count;       // moving points given
    float residual;  // dark residual in x
    float bx;        // bright x of the first point
    int left, right; // expected middle-row extent, -1 none
  } cases[] = {{1, 3.0f, 20.5f, -1, -1}, {2, 3.0f, 20.5f, 17, 24}, {2, 1.49f, 20.5f, -1, -1},
               {2, 1.5f, 20.49f, 16, 23}, {2, -1.5f, 20.5f, 17, 24}};
  for (const auto& c : cases) {
    Frames f(64, 48);
    f.b.setTo(120);
    f.d.setTo(120);
    f.g.setTo(120);
    Points p(4);
    for (int i = 0; i < c.count; ++i) {
      p.flag[0][i] = 1;
      p.x[0][i] = c.residual;
      // The second point sits at x = 44, so its box begins at column 40, just past the columns
      // scanned below.
      p.x[1][i] = i == 0 ? c.bx : 44.0f;
      p.y[1][i] = i == 0 ? 20.0f : 30.0f;
    }
    // Its residual of 9 would pass the limit, so the flag alone keeps (50, 10) unmarked.
    p.flag[0][3] = 0;  // unreliable point: ignored
    p.x[0][3] = 9.0f;
    p.x[1][3] = 50.0f;
    p.y[1][3] = 10.0f;
    Outputs o(f);
    ASSERT_EQ(Detect(0, f, o, nullptr, &p, 4), 0);
    const cv::Mat gp = Plane(o.ghost, 64, 48);
    EXPECT_EQ(gp.at<uint8_t>(10, 50), 0);
    // The box rows 16..23 around y = 20: its middle row shows the columns.
    int l = -1, r = -1;
    for (int x = 0; x < 40; ++x)
      if (gp.at<uint8_t>(20, x)) {
        if (l < 0) l = x;
        r = x;
      }
    EXPECT_EQ(l, c.left) << c.count << " " << c.residual << " " << c.bx;
    EXPECT_EQ(r, c.right) << c.count << " " << c.residual << " " << c.bx;
    EXPECT_EQ(cv::countNonZero(Plane(o.diff, 64, 48)), 0);  // the map is taken before the boxes
  }
}

TEST(Ghost, BlockAnyToGridReadsRowsZeroAndTwo) {
  cv::Mat m(21, 30, CV_8UC1, cv::Scalar(0));
  cv::randu(m, 0, 40);
  // Keeps values 37 to 39, about 7 percent of the pixels, so that with eight pixels read per cell
  // both set and empty cells occur.
  m.setTo(0, m < 37);
  ImageFrame f{0x701, 30, 21, {m.data}, {static_cast<int32_t>(m.step)}};
  // One column and one row more than 30 / 4 + 2 = 9 and 21 / 4 + 2 = 7. The surplus cells must
  // come out 0, not the preset 9.
  const int W = 10, H = 8;
  std::vector<uint8_t> grid(W * H, 9);
  HdrMask_BlockAnyToGrid(&f, grid.data(), W, H);
  for (int cy = 0; cy < H; ++cy)
    for (int cx = 0; cx < W; ++cx) {
      bool any = false;
      const int bx = cx - 1, by = cy - 1;
      // The last 2 columns and the last row of pixels fill no whole block and count for nothing.
      if (bx >= 0 && by >= 0 && bx < 30 / 4 && by < 21 / 4)
        for (int r : {0, 2})
          for (int i = 0; i < 4; ++i) any |= m.at<uint8_t>(4 * by + r, 4 * bx + i) != 0;
      EXPECT_EQ(grid[cy * W + cx], any ? 255 : 0) << cx << "," << cy;
    }
}

// Diamond morphology as repeated 3 x 3 cross steps with the outside as background.
cv::Mat Diamond(const cv::Mat& m, int r, bool erode) {
  // r passes of the cross reach the pixels with |dx| + |dy| <= r; r = 2 covers 13 of them.
  const cv::Mat cross = cv::getStructuringElement(cv::MORPH_CROSS, cv::Size(3, 3));
  cv::Mat out;
  if (erode) cv::erode(m, out, cross, cv::Point(-1, -1), r, cv::BORDER_CONSTANT, cv::Scalar(0));
  else cv::dilate(m, out, cross, cv::Point(-1, -1), r, cv::BORDER_CONSTANT, cv::Scalar(0));
  return out;
}

TEST(Ghost, ThresholdToGridAgainstOpenCv) {
  const int w = 72, h = 52, W = w / 4 + 2, H = h / 4 + 2;
  cv::Mat bright(h, w, CV_8UC1), diff(h, w + 4, CV_8UC1);
  cv::randu(bright, 0, 256);
  cv::randu(diff, 0, 40);
  ImageFrame fb{0x604, w, h, {bright.data}, {static_cast<int32_t>(bright.step)}};
  // The offset lowers the threshold: 12 gives limits of 4 to 19, -3 gives 19 to 34. Differences of
  // 0 to 39 fall on both sides in each case.
  struct Case {
    int offset, radius, mode;
  } cases[] = {{0, 2, 1}, {6, 1, 2}, {12, 1, 3}, {-3, 1, 0}};
  for (const auto& c : cases) {
    std::vector<uint8_t> maskBuf(Pitch(w) * h, 0), copy(Pitch(w) * h, 0x11), grid(W * H, 0x22);
    ImageFrame mask{0x701, w, h, {maskBuf.data()}, {Pitch(w)}};
    uint8_t* plane = diff.data;
    uint32_t pitch = static_cast<uint32_t>(diff.step);
    uint8_t* dst = copy.data();
    HdrGhost_ThresholdToGrid(&plane, &pitch, &mask, &dst, &fb, grid.data(), W, H, c.offset, c.radius, c.mode);
    cv::Mat th(h, w, CV_8UC1);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        th.at<uint8_t>(y, x) = diff.at<uint8_t>(y, x) > 16 - c.offset + (bright.at<uint8_t>(y, x) >> 4) ? 255 : 0;
    const cv::Mat opened = Diamond(Diamond(th, c.radius, true), c.radius, false);
    const cv::Mat ours(h, w, CV_8UC1, maskBuf.data(), Pitch(w));
    EXPECT_EQ(cv::countNonZero(ours != opened), 0) << c.mode;
    const cv::Mat copied(h, w, CV_8UC1, copy.data(), Pitch(w));
    // Mode 3 also stores the opened mask through dst; the other modes must leave that buffer at
    // 0x11.
    if (c.mode == 3) {
      EXPECT_EQ(cv::countNonZero(copied != opened), 0);
    } else {
      EXPECT_EQ(cv::countNonZero(copied != 0x11), 0);  // untouched
    }
    cv::Mat g(H, W, CV_8UC1, cv::Scalar(0));
    for (int by = 0; by < h / 4; ++by)
      for (int bx = 0; bx < w / 4; ++bx) {
        bool any = false;
        for (int r : {0, 2})
          for (int i = 0; i < 4; ++i) any |= opened.at<uint8_t>(4 * by + r, 4 * bx + i) != 0;
        g.at<uint8_t>(by + 1, bx + 1) = any ? 255 : 0;
      }
    for (int y = 0; y < H; ++y) {
      // The side margins repeat their neighbour column, while the top and bottom margins stay 0.
      // This has to precede the closing, which would otherwise see empty sides.
      g.at<uint8_t>(y, 0) = g.at<uint8_t>(y, 1);
      g.at<uint8_t>(y, W - 1) = g.at<uint8_t>(y, W - 2);
    }
    // Mode 2 erodes by one less than it dilates, so its regions end up a cell larger. With the
    // outside as background, eroding by 2 clears the two outermost cell rings, eroding by 1 just
    // the outermost.
    const cv::Mat closed = Diamond(Diamond(g, 2, false), c.mode == 2 ? 1 : 2, true);
    const cv::Mat og(H, W, CV_8UC1, grid.data());
    EXPECT_EQ(cv::countNonZero(og != closed), 0) << c.mode;
  }
}

TEST(Ghost, GrowthNeedsSixtyFourSeedCells) {
  const int W = 30, H = 30;
  for (int area : {63, 64}) {
    for (int minSeed : {1, 0}) {
      std::vector<uint8_t> seed(W * H, 0), cand(W * H, 0), scratch(W * H);
      // Fills columns 2 to 9 row by row from row 2. With 64 cells the square is complete; with 63
      // the corner (9, 9) is missing.
      for (int i = 0; i < area; ++i) seed[(2 + i / 8) * W + 2 + i % 8] = 255;
      for (int y = 4; y < 20; ++y) cand[y * W + 9] = 255;  // touches the seed's column 9
      // Extends the candidate up to row 2 where the seed has column 9, which makes it one strip
      // over rows 2 to 19 for both areas.
      for (int y = 2; y < 10; ++y) cand[y * W + 9] = seed[y * W + 9] ? 255 : cand[y * W + 9];
      HdrCclMap ms, mc;
      ASSERT_EQ(HdrCcl_Create(0, &ms, 0, 0, W, H, W, H, 256), 0);
      ASSERT_EQ(HdrCcl_Create(0, &mc, 0, 0, W, H, W, H, 256), 0);
      ASSERT_EQ(HdrCcl_Label(0, &ms, seed.data(), 8, 255, 1), 1);
      ASSERT_EQ(HdrCcl_Label(0, &mc, cand.data(), 8, 255, 1), 1);
      const bool overlapping = seed[4 * W + 9] || seed[9 * W + 9];
      std::vector<uint8_t> grown = seed;
      ASSERT_EQ(HdrGhost_GrowByOverlap(&ms, grown.data(), W, H, &mc, scratch.data(), nullptr, minSeed), 0);
      // Row 19 lies ten rows below the seed, so this cell is set only if the candidate as a whole
      // was taken over.
      const bool grew = grown[19 * W + 9] == 255;
      EXPECT_EQ(grew, overlapping && (minSeed == 0 || area >= 64)) << area << " " << minSeed;
      if (grew) {
        // Dilated by 2 within the box grown by 2.
        EXPECT_EQ(grown[19 * W + 11], 255);
        EXPECT_EQ(grown[19 * W + 12], 0);
        EXPECT_EQ(grown[21 * W + 9], 255);
        EXPECT_EQ(grown[22 * W + 9], 0);
      }
      HdrCcl_Destroy(0, &mc);
      HdrCcl_Destroy(0, &ms);
    }
  }
}

TEST(Ghost, EachAllocationFailingInTurn) {
  Frames f(64, 48);
  cv::randu(f.b, 0, 256);
  cv::randu(f.d, 0, 256);
  cv::randu(f.g, 0, 256);
  std::vector<uint8_t> blk(1 << 21);
  const MemHandle mem = MMemMgrCreate(blk.data(), blk.size());
  ASSERT_NE(mem, 0u);
  Outputs ok(f);
  // An undisturbed run first, to learn how many allocations one call makes.
  MMemTest_FailAllocation(0, 0);
  ASSERT_EQ(Detect(mem, f, ok, nullptr, nullptr, 0), 0);
  const long made = MMemTest_AllocationCount();
  ASSERT_GT(made, 10);
  for (long nth = 1; nth <= made; ++nth) {
    Outputs o(f);
    const Outputs before = o;
    MMemTest_FailAllocation(nth, 0);
    const int rc = Detect(mem, f, o, nullptr, nullptr, 0);
    MMemTest_FailAllocation(0, 0);
    EXPECT_EQ(rc, 4) << nth;
    // Starts at 1 so that a 0 proves the query filled it in; 0 bytes in use means the failed call
    // released what it had taken.
    size_t used = 1, largest;
    MMemMgrGetInfo(mem, &used, &largest);
    EXPECT_EQ(used, 0u) << nth;
    // Up to the label maps nothing is written.
    if (o.diff == before.diff) {
      EXPECT_EQ(o.G, before.G) << nth;
      EXPECT_EQ(o.S, before.S) << nth;
      EXPECT_EQ(o.ghost, before.ghost) << nth;
    }
  }
  // Pins the early part separately: with any of the first 12 allocations failing, diff still has
  // its preset bytes.
  int untouched = 0;
  for (long nth = 1; nth <= 12; ++nth) {
    Outputs o(f);
    MMemTest_FailAllocation(nth, 0);
    Detect(mem, f, o, nullptr, nullptr, 0);
    MMemTest_FailAllocation(0, 0);
    untouched += o.diff == Outputs(f).diff;
  }
  EXPECT_EQ(untouched, 12);
  MMemMgrDestroy(mem);
}

}  // namespace
