// Component labelling, hole filling, run trimming and the choice of a face's
// regions, against OpenCV's labelling and rotation and loops from the rules.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <cstring>
#include <map>
#include <vector>

#include "facemask/fm_bitmap.h"
#include "facemask/fm_label.h"
#include "platform/mmem.h"
#include "support/fixtures.h"

namespace {

// A bitmap of 8-, 32- or 64-bit samples holding a cv::Mat (CV_8U, CV_32S, CV_64F
// bits); 64-bit maps are bitmaps of two 32-bit channels.
struct Bmp {
  FmBitmap* b = nullptr;
  Bmp(int w, int h, int depth) : b(FmBitmap_Create(0, w, h, depth == 64 ? 32 : depth, depth == 64 ? 2 : 1)) {}
  explicit Bmp(const cv::Mat& m) : Bmp(m.cols, m.rows, static_cast<int>(m.elemSize() * 8)) {
    for (int y = 0; y < m.rows; ++y) std::memcpy(FmBitmap_Row(b, y), m.ptr(y), m.cols * m.elemSize());
  }
  ~Bmp() { FmBitmap_Release(0, &b); }
  Bmp(const Bmp&) = delete;
  cv::Mat Mat() const {
    const int type = b->lDepth == 8 ? CV_8UC1 : b->lChannels == 1 ? CV_32SC1 : CV_64FC1;
    return cv::Mat(static_cast<int>(b->lHeight), static_cast<int>(b->lWidth), type, b->pu8Data,
                   static_cast<size_t>(b->lPitch))
        .clone();
  }
};

bool Same(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && std::memcmp(a.data, b.data, a.total() * a.elemSize()) == 0;
}

// A 32-bit map: 0 or a random value 1..255 (density in percent), bg replaced by value `bg`.
cv::Mat RandomMap(int w, int h, uint32_t seed, int percent, uint32_t bg) {
  const cv::Mat m8 = vltest::RandomSparsePlane(h, w, seed, 1, 255, 100 - percent);
  cv::Mat m(h, w, CV_32SC1);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int v = m8.at<uint8_t>(y, x);
      m.at<int32_t>(y, x) = v == 0 ? static_cast<int32_t>(bg) : (static_cast<uint32_t>(v) == bg ? 256 : v);
    }
  return m;
}

struct Labelled {
  i64 k = 0;
  cv::Mat labels;
  std::vector<FmRegionRec> recs;
};

Labelled Label(const cv::Mat& map, uint32_t bg) {
  Bmp src(map), lab(map.cols, map.rows, 32);
  FmRegionRec* recs = nullptr;
  Labelled out;
  out.k = FmLabel_Components(0, src.b, bg, lab.b, &recs);
  out.labels = lab.Mat();
  if (recs) out.recs.assign(recs, recs + out.k);
  if (recs) MMemFree(0, recs);
  EXPECT_TRUE(Same(src.Mat(), map)) << "source's first row and column are put back";
  return out;
}

// The labelling equals OpenCV's eight-connected labelling of the foreground
// without row 0 and column 0: same regions, numbered by their first pixel in
// raster order, exact boxes, counts and truncated centroids.
TEST(FmLabel, ComponentsMatchOpenCv) {
  struct Case {
    int w, h, percent;
    uint32_t bg;
  } cases[] = {{37, 29, 30, 0}, {41, 33, 55, 0}, {64, 20, 45, 7}, {1, 5, 90, 0}, {50, 50, 70, 0}};
  for (const Case& c : cases) {
    const cv::Mat map = RandomMap(c.w, c.h, c.w * 100 + c.h, c.percent, c.bg);
    cv::Mat fg = (map != static_cast<int>(c.bg));
    fg.row(0).setTo(0);
    fg.col(0).setTo(0);
    cv::Mat cvl, stats, cents;
    const int n = cv::connectedComponentsWithStats(fg, cvl, stats, cents, 8, CV_32S) - 1;
    // OpenCV label -> our label by first pixel in raster order.
    std::map<int, int> order;
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        const int l = cvl.at<int32_t>(y, x);
        if (l > 0 && !order.count(l)) order[l] = static_cast<int>(order.size()) + 1;
      }
    const Labelled got = Label(map, c.bg);
    ASSERT_EQ(got.k, n) << c.w << "x" << c.h;
    std::vector<int64_t> sx(n + 1, 0), sy(n + 1, 0);
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        const int l = cvl.at<int32_t>(y, x);
        const int want = l > 0 ? order[l] : static_cast<int>(c.bg);
        ASSERT_EQ(got.labels.at<int32_t>(y, x), want) << x << "," << y;
        if (l > 0) {
          sx[order[l]] += x;
          sy[order[l]] += y;
        }
      }
    for (const auto& [l, ours] : order) {
      const FmRegionRec& r = got.recs[ours - 1];
      EXPECT_EQ(r.iLabel, ours);
      EXPECT_EQ(r.iLeft, stats.at<int>(l, cv::CC_STAT_LEFT));
      EXPECT_EQ(r.iTop, stats.at<int>(l, cv::CC_STAT_TOP));
      EXPECT_EQ(r.iRight, stats.at<int>(l, cv::CC_STAT_LEFT) + stats.at<int>(l, cv::CC_STAT_WIDTH) - 1);
      EXPECT_EQ(r.iBottom, stats.at<int>(l, cv::CC_STAT_TOP) + stats.at<int>(l, cv::CC_STAT_HEIGHT) - 1);
      ASSERT_EQ(r.iCount, stats.at<int>(l, cv::CC_STAT_AREA));
      EXPECT_EQ(r.iCx, sx[ours] / r.iCount);
      EXPECT_EQ(r.iCy, sy[ours] / r.iCount);
    }
  }
}

// Row 0 and column 0 take no part: a U joined only through row 0 is two
// regions; pixels touching only at a corner are one.
TEST(FmLabel, FirstRowAndColumnNeverJoin) {
  cv::Mat m(6, 6, CV_32SC1, cv::Scalar(0));
  m.col(1).setTo(9);
  m.col(4).setTo(9);
  m.row(0).setTo(9);
  m.at<int32_t>(5, 2) = 3;  // diagonal to (1, 4)
  m.at<int32_t>(4, 0) = 3;  // column 0 only
  const Labelled got = Label(m, 0);
  EXPECT_EQ(got.k, 2);
  EXPECT_EQ(got.labels.at<int32_t>(5, 2), got.labels.at<int32_t>(4, 1));
  EXPECT_NE(got.labels.at<int32_t>(3, 1), got.labels.at<int32_t>(3, 4));
  EXPECT_EQ(cv::countNonZero(got.labels.row(0)), 0);
  EXPECT_EQ(cv::countNonZero(got.labels.col(0)), 0);
  EXPECT_EQ(Label(cv::Mat(4, 4, CV_32SC1, cv::Scalar(0)), 0).k, 0);
}

// The table holds max(1024, w h / 32) records: one fewer regions than that
// still label, that many report none (and the source is put back).
TEST(FmLabel, LabelTableLimit) {
  for (int side : {100, 200}) {
    const int limit = std::max(1024, side * side / 32);
    for (int regions : {limit - 1, limit}) {
      cv::Mat m(side, side, CV_32SC1, cv::Scalar(0));
      m.row(0).setTo(5);
      int placed = 0;
      for (int y = 1; y < side && placed < regions; y += 2)
        for (int x = 1; x < side && placed < regions; x += 2, ++placed) m.at<int32_t>(y, x) = 1;
      ASSERT_EQ(placed, regions);
      const Labelled got = Label(m, 0);
      EXPECT_EQ(got.k, regions < limit ? regions : 0) << side << " " << regions;
      EXPECT_EQ(got.recs.empty(), regions == limit);
    }
  }
}

TEST(FmLabel, BadArgumentsAndMemory) {
  Bmp a(8, 8, 32), l(8, 8, 32), small(7, 8, 32), b8(8, 8, 8);
  FmRegionRec* recs = nullptr;
  EXPECT_EQ(FmLabel_Components(0, nullptr, 0, l.b, &recs), FM_ERR_NULL);
  EXPECT_EQ(FmLabel_Components(0, a.b, 0, nullptr, &recs), FM_ERR_NULL);
  EXPECT_EQ(FmLabel_Components(0, a.b, 0, l.b, nullptr), FM_ERR_NULL);
  EXPECT_EQ(FmLabel_Components(0, a.b, 0, small.b, &recs), FM_ERR_ARG);
  EXPECT_EQ(FmLabel_Components(0, b8.b, 0, l.b, &recs), FM_ERR_ARG);
  reinterpret_cast<u32*>(FmBitmap_Row(a.b, 3))[3] = 1;
  for (long nth = 1; nth <= 6; ++nth) {
    vltest::AllocFailure fail(nth);
    const i64 k = FmLabel_Components(0, a.b, 0, l.b, &recs);
    if (fail.Count() < nth) {
      EXPECT_EQ(k, 1);
      MMemFree(0, recs);
      break;
    }
    EXPECT_EQ(k, FM_ERR_NO_MEMORY) << nth;
    EXPECT_EQ(recs, nullptr);
  }
}

// The 64-bit labelling leaves row 0 and column 0 set to bg and sums
// centroids as x / count in single precision.
TEST(FmLabel, Components64) {
  cv::Mat m(9, 9, CV_64FC1, cv::Scalar(0));
  auto set = [&](int x, int y, uint64_t v) { std::memcpy(&m.at<double>(y, x), &v, 8); };
  for (int y = 2; y <= 6; ++y)
    for (int x = 3; x <= 5; ++x) set(x, y, 1ull << 40);
  set(0, 4, 7);
  set(4, 0, 7);
  Bmp src(m), lab(9, 9, 64);
  FmRegionRec* recs = nullptr;
  ASSERT_EQ(FmLabel_Components64(0, src.b, 0, lab.b, &recs), 1);
  EXPECT_EQ(recs[0].iCount, 15);
  float fx = 0, fy = 0;
  for (int y = 2; y <= 6; ++y)
    for (int x = 3; x <= 5; ++x) {
      fx += static_cast<float>(x) / 15.0f;
      fy += static_cast<float>(y) / 15.0f;
    }
  EXPECT_EQ(recs[0].iCx, static_cast<int>(fx));
  EXPECT_EQ(recs[0].iCy, static_cast<int>(fy));
  MMemFree(0, recs);
  const cv::Mat after = src.Mat();
  EXPECT_EQ(reinterpret_cast<const uint64_t*>(after.ptr(4))[0], 0u);
  EXPECT_EQ(reinterpret_cast<const uint64_t*>(after.ptr(0))[4], 0u);
}

// Holes: regions other than 255 - level whose box keeps two pixels from
// every border. A gap one pixel from the border stays, two pixels fills.
TEST(FmMask, FillHolesKeepsTwoPixelsFromBorders) {
  const int w = 20, h = 16;
  struct Case {
    cv::Rect hole;
    bool filled;
  } cases[] = {
      {cv::Rect(8, 6, 3, 3), true},     {cv::Rect(2, 6, 3, 3), true},      {cv::Rect(1, 6, 3, 3), false},
      {cv::Rect(8, 2, 3, 3), true},     {cv::Rect(8, 1, 3, 3), false},     {cv::Rect(w - 5, 6, 3, 3), true},
      {cv::Rect(w - 4, 6, 3, 3), false}, {cv::Rect(8, h - 5, 3, 3), true}, {cv::Rect(8, h - 4, 3, 3), false},
  };
  for (uint32_t level : {0u, 55u}) {
    for (const Case& c : cases) {
      cv::Mat m(h, w, CV_32SC1, cv::Scalar(static_cast<int>(255 - level)));
      m(c.hole).setTo(3);
      m.at<int32_t>(c.hole.y + 1, c.hole.x + 1) = 0;
      Bmp b(m);
      ASSERT_EQ(FmMask_FillHoles(0, b.b, level), FM_OK);
      cv::Mat want = m.clone();
      if (c.filled) want(c.hole).setTo(255);
      EXPECT_TRUE(Same(b.Mat(), want)) << c.hole << " level " << level;
    }
  }
  // Guided: only hole pixels under a 255 guide byte.
  cv::Mat m(h, w, CV_32SC1, cv::Scalar(255));
  m(cv::Rect(6, 6, 4, 4)).setTo(0);
  cv::Mat g(h, w, CV_8UC1, cv::Scalar(0));
  g(cv::Rect(0, 0, 8, h)).setTo(255);
  Bmp b(m), gb(g);
  ASSERT_EQ(FmMask_FillHolesGuided(0, b.b, 0, gb.b), FM_OK);
  cv::Mat want = m.clone();
  want(cv::Rect(6, 6, 2, 4)).setTo(255);
  EXPECT_TRUE(Same(b.Mat(), want));
  EXPECT_EQ(FmMask_FillHoles(0, nullptr, 0), FM_ERR_NULL);
  vltest::AllocFailure fail(1);
  EXPECT_EQ(FmMask_FillHoles(0, b.b, 0), FM_ERR_NO_MEMORY);
}

// Selection: the first region is taken; a later one replaces it when it has
// at least 1.8 times the pixels, or more than 0.8 times and a nearer centroid.
TEST(FmMask, SelectComponentRatios) {
  // Region A: 100 pixels near the reference centre; region B elsewhere.
  struct Case {
    int bPixels;
    bool bNearer;
    bool bWins;
  } cases[] = {{180, false, true}, {179, false, false}, {81, true, true}, {80, true, false}};
  for (const Case& c : cases) {
    cv::Mat m(60, 80, CV_32SC1, cv::Scalar(0));
    const cv::Point aAt = c.bNearer ? cv::Point(30, 2) : cv::Point(30, 20);
    const cv::Point bAt = c.bNearer ? cv::Point(30, 30) : cv::Point(2, 50);
    m(cv::Rect(aAt.x, aAt.y, 10, 10)).setTo(1);
    for (int i = 0; i < c.bPixels; ++i) m.at<int32_t>(bAt.y + i / 20, bAt.x + 4 + i % 20) = 2;
    const IntRect ref{30, 30, 40, 40};
    for (bool wide : {false, true}) {
      cv::Mat map = m;
      if (wide) {
        map = cv::Mat(60, 80, CV_64FC1, cv::Scalar(0));
        for (int y = 0; y < 60; ++y)
          for (int x = 0; x < 80; ++x) {
            const uint64_t v = static_cast<uint64_t>(m.at<int32_t>(y, x));
            std::memcpy(&map.at<double>(y, x), &v, 8);
          }
      }
      Bmp b(map);
      IntRect box{};
      const i64 n = wide ? FmMask_SelectComponent64(0, b.b, 0, &box, &ref) : FmMask_SelectComponent(0, b.b, 0, &box, &ref);
      const int winner = c.bWins ? 2 : 1;
      EXPECT_EQ(n, c.bWins ? c.bPixels : 100) << c.bPixels << " wide " << wide;
      const cv::Mat out = b.Mat();
      int bad = 0;
      for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 80; ++x) {
          uint64_t v = 0;
          if (wide)
            std::memcpy(&v, &out.at<double>(y, x), 8);
          else
            v = static_cast<uint32_t>(out.at<int32_t>(y, x));
          const uint64_t want = m.at<int32_t>(y, x) == winner ? 255 : (wide ? 64 : 0);
          bad += v != want;
        }
      EXPECT_EQ(bad, 0) << c.bPixels << " wide " << wide;
      const cv::Point at = c.bWins ? bAt : aAt;
      EXPECT_EQ(box.left, c.bWins ? at.x + 4 : at.x);
      EXPECT_EQ(box.top, at.y);
    }
  }
}

// The upright frame is OpenCV's rotation of the image: clockwise for
// 46..135, half a turn for 136..225, anticlockwise for 226..315.
TEST(FmGeom, RotateToUprightMatchesImageRotation) {
  const int w = 100, h = 50;
  const IntRect box{3, 7, 20, 11};
  const int px = 40, py = 30;
  for (u32 angle : {0u, 45u, 46u, 90u, 135u, 136u, 180u, 225u, 226u, 270u, 315u, 316u, 359u}) {
    cv::Mat img(h, w, CV_8UC1, cv::Scalar(0));
    img(cv::Rect(box.left, box.top, box.right - box.left + 1, box.bottom - box.top + 1)).setTo(1);
    img.at<uint8_t>(py, px) = 2;
    cv::Mat rot = img;
    if (angle >= 46 && angle <= 135) cv::rotate(img, rot, cv::ROTATE_90_CLOCKWISE);
    if (angle >= 136 && angle <= 225) cv::rotate(img, rot, cv::ROTATE_180);
    if (angle >= 226 && angle <= 315) cv::rotate(img, rot, cv::ROTATE_90_COUNTERCLOCKWISE);
    const cv::Rect want = cv::boundingRect(rot == 1);
    cv::Point wantPt;
    cv::minMaxLoc(rot, nullptr, nullptr, nullptr, &wantPt);
    IntRect r = box;
    i32 p[2] = {px, py};
    FmGeom_RotateToUpright(angle, w, h, &r, p);
    EXPECT_EQ(r.left, want.x) << angle;
    EXPECT_EQ(r.top, want.y) << angle;
    EXPECT_EQ(r.right, want.x + want.width - 1) << angle;
    EXPECT_EQ(r.bottom, want.y + want.height - 1) << angle;
    EXPECT_EQ(p[0], wantPt.x) << angle;
    EXPECT_EQ(p[1], wantPt.y) << angle;
    FmGeom_RotateToUpright(angle, w, h, nullptr, nullptr);
  }
  IntRect r{0, 0, 9, 4};
  FmGeom_RotateToUpright(180, 100, 50, &r, nullptr);
  EXPECT_EQ(r.left, 90);
  EXPECT_EQ(r.top, 45);
  EXPECT_EQ(r.right, 99);
  EXPECT_EQ(r.bottom, 49);
}

// Run trimming as written: rows, then columns; a run reaching the line's end
// stays; single pixels go; a run of minRun or more stays; a shorter one
// stays only when it touches the zone.
cv::Mat TrimRunsReference(cv::Mat m, const int zone[3], int minRun) {
  auto pass = [&](bool rows) {
    const int lines = rows ? m.rows : m.cols, n = rows ? m.cols : m.rows;
    for (int l = 0; l < lines; ++l) {
      auto px = [&](int i) -> uint8_t& { return rows ? m.at<uint8_t>(l, i) : m.at<uint8_t>(i, l); };
      int i = 0;
      while (i < n) {
        if (px(i) != 255) {
          ++i;
          continue;
        }
        int e = i;
        while (e + 1 < n && px(e + 1) == 255) ++e;
        const int len = e - i + 1;
        const bool touches = rows ? (i <= zone[2] && e + 1 >= zone[0] && l >= zone[1]) : (zone[0] <= l && l <= zone[2]);
        const bool keep = e + 1 == n || (len > 1 && (len >= minRun || touches));
        if (!keep)
          for (int k = i; k <= e; ++k) px(k) = 0;
        i = e + 1;
      }
    }
  };
  pass(true);
  pass(false);
  return m;
}

TEST(FmMask, TrimRunsMatchesRule) {
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    cv::RNG rng(seed);
    cv::Mat m(24, 30, CV_8UC1);
    for (int y = 0; y < m.rows; ++y)
      for (int x = 0; x < m.cols; ++x) {
        const int u = rng.uniform(0, 10);
        m.at<uint8_t>(y, x) = u < 6 ? 255 : (u < 8 ? 0 : static_cast<uint8_t>(rng.uniform(1, 255)));
      }
    const int zone[3] = {8 + static_cast<int>(seed), 5, 18};
    for (int minRun : {2, 4, 5}) {
      Bmp b(m);
      ASSERT_EQ(FmMask_TrimRuns(b.b, zone, minRun), FM_OK);
      EXPECT_TRUE(Same(b.Mat(), TrimRunsReference(m.clone(), zone, minRun))) << seed << " " << minRun;
    }
  }
  Bmp b(4, 4, 8);
  EXPECT_EQ(FmMask_TrimRuns(nullptr, (const i32[3]){0, 0, 0}, 4), FM_ERR_ARG);
  EXPECT_EQ(FmMask_TrimRuns(b.b, nullptr, 4), FM_ERR_ARG);
}

// The thresholds one at a time, on the last row (whose column runs reach the
// end and so always stay): zone = columns 10..15 from row 5, minimum run 4.
TEST(FmMask, TrimRunsThresholds) {
  struct Case {
    int start, len, zoneTop;
    bool kept;
  } cases[] = {
      {12, 1, 0, false},   // a single pixel goes even inside the zone
      {20, 3, 0, false},   // short, outside
      {20, 4, 0, true},    // minRun long
      {8, 2, 0, true},     // ends at zone.left - 1: touches
      {7, 2, 0, false},    // ends at zone.left - 2
      {15, 2, 0, true},    // starts at zone.right
      {16, 2, 0, false},   // starts right of it
      {12, 2, 7, true},    // last row (7) at zone.top
      {12, 2, 8, false},   // above zone.top
  };
  for (const Case& c : cases) {
    cv::Mat m(8, 30, CV_8UC1, cv::Scalar(0));
    m(cv::Rect(c.start, 7, c.len, 1)).setTo(255);
    const int zone[3] = {10, c.zoneTop, 15};
    Bmp b(m);
    FmMask_TrimRuns(b.b, zone, 4);
    EXPECT_EQ(cv::countNonZero(b.Mat()), c.kept ? c.len : 0) << c.start << "+" << c.len << " top " << c.zoneTop;
  }
  // A run reaching the row's end stays, whatever its length.
  cv::Mat m(8, 30, CV_8UC1, cv::Scalar(0));
  m.at<uint8_t>(7, 29) = 255;
  Bmp e(m);
  const int zone[3] = {0, 0, 0};
  FmMask_TrimRuns(e.b, zone, 4);
  EXPECT_EQ(cv::countNonZero(e.Mat()), 1);
  // Column pass: a vertical pair inside the zone's columns stays, outside goes.
  for (int x : {9, 10, 15, 16}) {
    cv::Mat v(8, 30, CV_8UC1, cv::Scalar(0));
    v(cv::Rect(x, 2, 1, 2)).setTo(255);
    v(cv::Rect(x - 1, 2, 3, 2)).setTo(255);  // 3 wide: the row pass keeps rows of >= 3 for minRun 3
    Bmp b(v);
    const int z[3] = {10, 0, 15};
    FmMask_TrimRuns(b.b, z, 3);
    EXPECT_EQ(b.Mat().at<uint8_t>(2, x) == 255, x >= 10 && x <= 15) << x;
  }
}

TEST(FmMask, RemoveShortRuns) {
  for (int len : {3, 4}) {
    cv::Mat m(6, 20, CV_8UC1, cv::Scalar(0));
    m(cv::Rect(2, 5, len, 1)).setTo(255);  // last row: column runs reach the end
    m(cv::Rect(17, 5, 3, 1)).setTo(255);   // reaches the row's end
    Bmp b(m);
    ASSERT_EQ(FmMask_RemoveShortRuns(b.b, 3), FM_OK);
    EXPECT_EQ(cv::countNonZero(b.Mat()(cv::Rect(0, 0, 10, 6))), len > 3 ? len : 0) << len;
    EXPECT_EQ(cv::countNonZero(b.Mat()(cv::Rect(10, 0, 10, 6))), 3);
  }
  // A 2 x 2 block goes with maxLen 2 (rows then columns), a 3 x 3 stays.
  cv::Mat m(10, 10, CV_8UC1, cv::Scalar(0));
  m(cv::Rect(1, 1, 2, 2)).setTo(255);
  m(cv::Rect(5, 5, 3, 3)).setTo(255);
  Bmp b(m);
  FmMask_RemoveShortRuns(b.b, 2);
  EXPECT_EQ(cv::countNonZero(b.Mat()), 9);
  EXPECT_EQ(FmMask_RemoveShortRuns(nullptr, 2), FM_ERR_NULL);
}

// The protected zone from the face: box (kind 0, run 4) or landmarks (kinds 1
// and 2, run 5). Inside the zone's columns a short row survives from the
// zone's top down; a 4 x 5 block outside stays for run 4 and goes for run 5.
TEST(FmMask, TrimSpursZones) {
  const int w = 60, h = 60;
  std::vector<i32> p16(32, 0), p95(190, 0);
  // kind 1: left = x(12), right = x(13), top = 2 y(2) - y(14)
  p16[24] = 20, p16[26] = 40, p16[5] = 30, p16[29] = 34;  // top 26
  // kind 2: left = x(1), right = x(17), top = 2 y(21) - y(9)
  p95[2] = 20, p95[34] = 40, p95[43] = 30, p95[19] = 34;
  const IntRect face{20, 30, 40, 50};  // kind 0: top 30 - 20 / 5 = 26
  for (int kind : {0, 1, 2}) {
    for (int top : {25, 26}) {
      cv::Mat m(h, w, CV_8UC1, cv::Scalar(0));
      m(cv::Rect(25, top, 3, 3)).setTo(255);  // rows of 3; columns inside the zone keep pairs
      const cv::Rect block(5, 40, 4, 5);
      m(block).setTo(255);
      Bmp src(m), dst(w, h, 8);
      const i32* pts = kind == 1 ? p16.data() : kind == 2 ? p95.data() : nullptr;
      ASSERT_EQ(FmMask_TrimSpurs(src.b, &face, kind, pts, dst.b), FM_OK);
      const cv::Mat out = dst.Mat();
      EXPECT_EQ(cv::countNonZero(out(cv::Rect(25, top, 3, 1))), top >= 26 ? 3 : 0) << kind << " " << top;
      EXPECT_EQ(cv::countNonZero(out(cv::Rect(25, top + 1, 3, 2))), 6) << kind << " " << top;
      EXPECT_EQ(cv::countNonZero(out(block)), kind == 0 ? block.area() : 0) << kind;
      EXPECT_TRUE(Same(src.Mat(), m));
    }
  }
  // Other kinds only copy; bad arguments.
  cv::Mat m(h, w, CV_8UC1, cv::Scalar(0));
  m.at<uint8_t>(9, 9) = 255;
  Bmp src(m), dst(w, h, 8), other(w + 1, h, 8);
  ASSERT_EQ(FmMask_TrimSpurs(src.b, &face, 3, nullptr, dst.b), FM_OK);
  EXPECT_TRUE(Same(dst.Mat(), m));
  EXPECT_EQ(FmMask_TrimSpurs(src.b, &face, 1, nullptr, dst.b), FM_ERR_ARG);
  EXPECT_EQ(FmMask_TrimSpurs(src.b, &face, 0, nullptr, other.b), FM_ERR_ARG);
  EXPECT_EQ(FmMask_TrimSpurs(src.b, nullptr, 0, nullptr, dst.b), FM_ERR_ARG);
}

cv::Mat Keep(const cv::Mat& m, i64 mode, const FmFaceGeom& face, i64 kind = 0) {
  Bmp b(m);
  EXPECT_EQ(FmMask_KeepFaceComponent(0, b.b, mode, kind, &face), FM_OK);
  return b.Mat();
}

bool Has(const cv::Mat& m, const cv::Rect& r) { return cv::countNonZero(m(r)) == r.area(); }
bool Gone(const cv::Mat& m, const cv::Rect& r) { return cv::countNonZero(m(r)) == 0; }

// Mode 0: the region covering the face box, nothing else.
TEST(FmMask, KeepFaceComponentMainRegion) {
  cv::Mat m(80, 100, CV_8UC1, cv::Scalar(0));
  const cv::Rect other(70, 60, 20, 15);
  m(cv::Rect(32, 22, 26, 26)).setTo(255);
  m(other).setTo(255);
  FmFaceGeom g{IntRect{30, 20, 60, 50}, 0, 0, nullptr};
  const cv::Mat out = Keep(m, 0, g);
  EXPECT_TRUE(Has(out, cv::Rect(32, 22, 26, 26)));
  EXPECT_TRUE(Gone(out, other));
  // A bigger region reaching two columns into the face box (30 pixels inside)
  // loses to a smaller one wholly inside it (100).
  cv::Mat two(80, 100, CV_8UC1, cv::Scalar(0));
  two(cv::Rect(40, 30, 10, 10)).setTo(255);
  two(cv::Rect(2, 2, 30, 70)).setTo(255);
  const cv::Mat o2 = Keep(two, 0, g);
  EXPECT_TRUE(Has(o2, cv::Rect(40, 30, 10, 10)));
  EXPECT_TRUE(Gone(o2, cv::Rect(2, 2, 30, 70)));
  // Equal counts inside the box: the candidate with more pixels in all wins.
  cv::Mat tie(80, 100, CV_8UC1, cv::Scalar(0));
  const cv::Rect big(35, 25, 5, 50), small(50, 25, 5, 25);  // 5 x 25 of each inside
  tie(big).setTo(255);
  tie(small).setTo(255);
  const cv::Mat o3 = Keep(tie, 0, g);
  EXPECT_TRUE(Has(o3, big));
  EXPECT_TRUE(Gone(o3, small));
  // No candidate with a pixel inside: the first region is kept, even away
  // from the face (a frame around the box overlaps it only by its bounds).
  cv::Mat ring(80, 100, CV_8UC1, cv::Scalar(0));
  const cv::Rect first(2, 2, 6, 6);
  ring(first).setTo(255);
  ring(cv::Rect(26, 16, 39, 39)).setTo(255);
  ring(cv::Rect(30, 20, 31, 31)).setTo(0);
  const cv::Mat o4 = Keep(ring, 0, g);
  EXPECT_TRUE(Has(o4, first));
  EXPECT_EQ(cv::countNonZero(o4), first.area());
}

// Mode 1 keeps regions below the main one (in the face's upright frame):
// more than 19 pixels, centroid column within fw / 3, top less than fh / 10
// below the main region's bottom. The same scene turned a quarter keeps the
// same regions when the face's angle says so.
TEST(FmMask, KeepFaceComponentBelowThresholds) {
  // Face box 30 x 30 at (30, 20): fh / 10 = 3; main region rows 22..49.
  struct Gap {
    int top;
    bool kept;
  } gaps[] = {{51, true}, {52, false}};  // 51 - 49 = 2 < 3; 52 - 49 = 3
  for (const Gap& gp : gaps) {
    for (int turn : {0, 1, 2, 3}) {
      cv::Mat m(100, 100, CV_8UC1, cv::Scalar(0));
      m(cv::Rect(32, 22, 27, 28)).setTo(255);  // main: columns 32..58, rows 22..49, centroid column 45
      m(cv::Rect(40, gp.top, 10, 4)).setTo(255);
      m(cv::Rect(40, 90, 10, 4)).setTo(255);   // far below: never
      IntRect fb{30, 20, 60, 50};
      cv::Mat in = m;
      i64 angle = 0;
      const cv::RotateFlags flags[] = {cv::ROTATE_90_COUNTERCLOCKWISE, cv::ROTATE_180, cv::ROTATE_90_CLOCKWISE};
      if (turn > 0) {
        cv::rotate(m, in, flags[turn - 1]);
        // The face's roll: the upright frame turns the image back.
        angle = turn == 1 ? 90 : turn == 2 ? 180 : 270;
        cv::Mat box(100, 100, CV_8UC1, cv::Scalar(0));
        box(cv::Rect(30, 20, 31, 31)).setTo(1);
        cv::Mat rb;
        cv::rotate(box, rb, flags[turn - 1]);
        const cv::Rect r = cv::boundingRect(rb);
        fb = IntRect{r.x, r.y, r.x + 30, r.y + 30};
      }
      FmFaceGeom g{fb, angle, 0, nullptr};
      const cv::Mat out = Keep(in, 1, g);
      cv::Mat back = out;
      if (turn == 1) cv::rotate(out, back, cv::ROTATE_90_CLOCKWISE);
      if (turn == 2) cv::rotate(out, back, cv::ROTATE_180);
      if (turn == 3) cv::rotate(out, back, cv::ROTATE_90_COUNTERCLOCKWISE);
      EXPECT_TRUE(Has(back, cv::Rect(32, 22, 27, 28))) << gp.top << " turn " << turn;
      EXPECT_EQ(Has(back, cv::Rect(40, gp.top, 10, 4)), gp.kept) << gp.top << " turn " << turn;
      EXPECT_TRUE(Gone(back, cv::Rect(40, 90, 10, 4))) << turn;
    }
  }
}

TEST(FmMask, KeepFaceComponentSizeAndSideRules) {
  const FmFaceGeom g{IntRect{30, 20, 60, 50}, 0, 0, nullptr};
  // Main region: columns 36..58, rows 22..49, centroid column 47; fw = 30.
  struct Case {
    i64 mode;
    std::vector<cv::Rect> blob;
    bool kept;
  } cases[] = {
      // Mode 1: more than 19 pixels; centroid column closer than fw / 3 = 10.
      {1, {cv::Rect(42, 51, 5, 4)}, true},                          // 20 pixels
      {1, {cv::Rect(42, 51, 5, 3), cv::Rect(47, 51, 2, 2)}, false},  // 19 pixels
      {1, {cv::Rect(54, 51, 5, 4)}, true},                          // centroid column 56: 9 away
      {1, {cv::Rect(55, 51, 5, 4)}, false},                         // 57: 10 away
      // Mode 2: centroid column strictly between the box's sides (30, 60),
      // closer than fw / 2 = 15, bottom at least the main top - 11 = 11.
      {2, {cv::Rect(58, 2, 4, 10)}, true},   // centroid 59
      {2, {cv::Rect(59, 2, 4, 10)}, false},  // centroid 60: on the side (13 away)
      {2, {cv::Rect(33, 62, 2, 10)}, true},  // centroid 33: 14 away
      {2, {cv::Rect(32, 62, 2, 10)}, false}, // centroid 32: 15 away
      {2, {cv::Rect(44, 2, 5, 10)}, true},   // bottom 11
      {2, {cv::Rect(44, 1, 5, 10)}, false},  // bottom 10
      // Mode 0 keeps none of them.
      {0, {cv::Rect(42, 51, 5, 4)}, false},
      {0, {cv::Rect(44, 2, 5, 10)}, false},
  };
  for (const Case& c : cases) {
    cv::Mat m(100, 100, CV_8UC1, cv::Scalar(0));
    m(cv::Rect(36, 22, 23, 28)).setTo(255);
    for (const cv::Rect& r : c.blob) m(r).setTo(255);
    const cv::Mat out = Keep(m, c.mode, g);
    EXPECT_TRUE(Has(out, cv::Rect(36, 22, 23, 28)));
    for (const cv::Rect& r : c.blob) {
      EXPECT_EQ(Has(out, r), c.kept) << "mode " << c.mode << " " << c.blob[0];
      if (!c.kept) {
        EXPECT_TRUE(Gone(out, r)) << c.blob[0];
      }
    }
  }
}

// With landmarks: a small region near their box stays (count in (10,
// main / 2), bottom in [L.top - 11, L.bottom), left >= L.left - 9, right <=
// L.right + 9, centroid column strictly between L's sides).
TEST(FmMask, KeepFaceComponentLandmarkRegions) {
  std::vector<i32> pts(32);
  for (int i = 0; i < 16; ++i) {
    pts[2 * i] = 20 + (i % 4) * 20;      // columns 20..80
    pts[2 * i + 1] = 30 + (i / 4) * 10;  // rows 30..60
  }
  const FmFaceGeom g{IntRect{35, 35, 65, 65}, 0, 16, pts.data()};
  struct Case {
    std::vector<cv::Rect> blob;
    bool kept;
  } cases[] = {
      {{cv::Rect(11, 40, 22, 5)}, true},                         // left 11, centroid 21
      {{cv::Rect(10, 40, 24, 5)}, false},                        // left 10
      {{cv::Rect(11, 40, 20, 5)}, false},                        // centroid 20 = L.left
      {{cv::Rect(68, 40, 22, 5)}, true},                         // right 89, centroid 78
      {{cv::Rect(68, 40, 23, 5)}, false},                        // right 90, centroid 79
      {{cv::Rect(25, 40, 4, 2), cv::Rect(25, 42, 3, 1)}, true},  // 11 pixels
      {{cv::Rect(25, 40, 5, 2)}, false},                         // 10 pixels
      {{cv::Rect(21, 24, 11, 33)}, true},                        // 363 pixels: below half of 728
      {{cv::Rect(21, 30, 14, 26)}, false},                       // 364 pixels
      {{cv::Rect(25, 56, 6, 4)}, true},                          // bottom 59
      {{cv::Rect(25, 57, 6, 4)}, false},                         // bottom 60 = L.bottom
      {{cv::Rect(25, 16, 6, 4)}, true},                          // bottom 19 = L.top - 11
      {{cv::Rect(25, 15, 6, 4)}, false},                         // bottom 18
  };
  for (const Case& c : cases) {
    cv::Mat m(100, 100, CV_8UC1, cv::Scalar(0));
    m(cv::Rect(37, 37, 26, 28)).setTo(255);  // 728 pixels
    for (const cv::Rect& r : c.blob) m(r).setTo(255);
    const cv::Mat out = Keep(m, 0, g, 1);
    for (const cv::Rect& r : c.blob) EXPECT_EQ(Has(out, r), c.kept) << c.blob[0];
  }
}

// One-pixel slivers on the border go: a pixel of row 0 or column 0 (never
// labelled) without a neighbour inward, and a last-column or last-row pixel
// of the kept region without one. Kind 3 trims no runs first.
TEST(FmMask, KeepFaceComponentBorderSlivers) {
  cv::Mat m(40, 40, CV_8UC1, cv::Scalar(0));
  const cv::Rect main(0, 10, 38, 29);  // columns 0..37, rows 10..38
  m(main).setTo(255);
  m.at<uint8_t>(39, 38) = 255;  // last row, joined to the main region's corner diagonally
  m.at<uint8_t>(38, 39) = 255;  // last column, joined to the pixel above diagonally
  m.at<uint8_t>(0, 20) = 255;
  m.at<uint8_t>(3, 0) = 255;
  const FmFaceGeom g{IntRect{2, 12, 18, 28}, 0, 0, nullptr};
  const cv::Mat out = Keep(m, 0, g, 3);
  EXPECT_TRUE(Has(out, main));
  EXPECT_EQ(cv::countNonZero(out), main.area());
  Bmp b(m);
  EXPECT_EQ(FmMask_KeepFaceComponent(0, nullptr, 0, 0, &g), FM_ERR_NULL);
  EXPECT_EQ(FmMask_KeepFaceComponent(0, b.b, 0, 0, nullptr), FM_ERR_NULL);
  vltest::AllocFailure fail(1);
  EXPECT_EQ(FmMask_KeepFaceComponent(0, b.b, 0, 0, &g), FM_ERR_NO_MEMORY);
  EXPECT_TRUE(Same(b.Mat(), m));
}

}  // namespace
