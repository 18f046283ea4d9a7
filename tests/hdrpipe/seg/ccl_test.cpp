// Component labelling against cv::connectedComponentsWithStats (partition,
// areas, boxes) with the numbering rule checked from each component's first
// pixel in scan order; the toolkit operations against loops written from
// their rules; every allocation failing in turn.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "hdrpipe/seg/hdr_ccl.h"
#include "platform/mmem.h"

namespace {

// Fills about density percent of the pixels with value and about 5 percent more with value ^ 1, a
// near miss such as 6 beside 7 that a labeller must not take for foreground. The generator is
// seeded and reduced with % instead of a distribution, so a seed gives the same picture on any
// platform.
cv::Mat RandomBlobs(int w, int h, uint32_t seed, int density, uint8_t value) {
  std::mt19937 rng(seed);
  cv::Mat m(h, w, CV_8UC1);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int r = static_cast<int>(rng() % 100);
      m.at<uint8_t>(y, x) = r < density ? value : (r < density + 5 ? static_cast<uint8_t>(value ^ 1) : 0);
    }
  return m;
}

// Maps our labels to OpenCV's one to one and checks areas and boxes; order is
// the rule's: `first(x, y)` gives each component's first-met key.
template <typename Key>
void ExpectSameComponents(const HdrCclMap& m, const cv::Mat& fg, int conn, Key key) {
  cv::Mat lab, stats, cent;
  // OpenCV counts its background label 0, so one is taken off to compare with m.count.
  const int n = cv::connectedComponentsWithStats(fg, lab, stats, cent, conn, CV_32S) - 1;
  ASSERT_EQ(m.count, n);
  std::map<int, int> ours2cv;
  // Indexed by OpenCV label minus one. Each entry holds the smallest key met in that component and
  // the label itself, so that the label survives the sort below.
  std::vector<std::pair<std::pair<int, int>, int>> firsts(n, {{INT32_MAX, INT32_MAX}, 0});
  for (int y = 0; y < fg.rows; ++y)
    for (int x = 0; x < fg.cols; ++x) {
      const int l = m.labels[y * m.width + x], c = lab.at<int>(y, x);
      // Both sides must agree on background first. This also ensures that each OpenCV label gets
      // one of ours, which the size check after the loops relies on.
      ASSERT_EQ(l == 0, c == 0) << x << "," << y;
      if (!l) continue;
      auto it = ours2cv.find(l);
      if (it == ours2cv.end()) ours2cv[l] = c;
      else ASSERT_EQ(it->second, c) << x << "," << y;
      firsts[c - 1].first = std::min(firsts[c - 1].first, key(x, y));
      firsts[c - 1].second = c;
    }
  // Each of our labels maps to one OpenCV label, and all n of those are reached. With exactly n
  // labels on our side too, the mapping must be one to one.
  ASSERT_EQ(static_cast<int>(ours2cv.size()), n);
  // Sorting by first key puts the components in scan order. Entry k must then carry our label k +
  // 1 and be described by record k. If label k + 1 is missing, operator[] yields 0, which equals
  // no component.
  std::sort(firsts.begin(), firsts.end());
  for (int k = 0; k < n; ++k) {
    const int c = firsts[k].second;
    ASSERT_EQ(ours2cv[k + 1], c) << "component " << k << " out of scan order";
    const HdrComponent& r = m.components[k];
    EXPECT_EQ(r.index, k);
    EXPECT_EQ(r.area, stats.at<int>(c, cv::CC_STAT_AREA));
    EXPECT_EQ(r.left, stats.at<int>(c, cv::CC_STAT_LEFT));
    EXPECT_EQ(r.top, stats.at<int>(c, cv::CC_STAT_TOP));
    // Our right and bottom are inclusive, while OpenCV gives a size: left 4 and width 3 means
    // right 6.
    EXPECT_EQ(r.right, stats.at<int>(c, cv::CC_STAT_LEFT) + stats.at<int>(c, cv::CC_STAT_WIDTH) - 1);
    EXPECT_EQ(r.bottom, stats.at<int>(c, cv::CC_STAT_TOP) + stats.at<int>(c, cv::CC_STAT_HEIGHT) - 1);
  }
}

// Rows top to bottom, each row right to left.
auto LabelKey = [](int x, int y) { return std::make_pair(y, -x); };
// Raster order.
auto RasterKey = [](int x, int y) { return std::make_pair(y, x); };

// Size of the labelled region, percentage of foreground pixels, and connectivity (4 or 8).
struct LabelCase {
  int w, h, density, conn;
};

class CclLabel : public ::testing::TestWithParam<LabelCase> {};

TEST_P(CclLabel, MatchesOpenCv) {
  const LabelCase c = GetParam();
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    // A region inside a larger mask with its own pitch.
    const int L = 3, T = 2;
    // The picture is 7 columns and 5 rows larger than the region, which starts at (3, 2), so
    // foreground also lies outside it. An error in offset or pitch then changes the partition or
    // the boxes.
    cv::Mat big = RandomBlobs(c.w + 7, c.h + 5, seed * 13 + c.w, c.density, 7);
    cv::Mat roi = big(cv::Rect(L, T, c.w, c.h));
    // The comparison gives 0 or 255, and dividing by 255 makes it a 0/1 mask. Pixels of value 6
    // become background here, as they must in HdrCcl_Label, which is asked for 7.
    cv::Mat fg = (roi == 7) / 255;
    HdrCclMap m;
    // Capacity 32768 allows labels up to 32767, the largest value an int16_t label can hold.
    ASSERT_EQ(HdrCcl_Create(0, &m, L, T, c.w, c.h, static_cast<int>(big.step), c.h, 32768), 0);
    // Takes the start of the whole picture, not of the region: the map's own left, top and pitch
    // select the pixels. The labels are stored by region coordinates.
    const int n = HdrCcl_Label(0, &m, big.data, c.conn, 7, 1);
    EXPECT_EQ(n, m.count);
    ExpectSameComponents(m, fg, c.conn, LabelKey);
    HdrCcl_Destroy(0, &m);
    EXPECT_EQ(m.labels, nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(Masks, CclLabel,
                         ::testing::Values(LabelCase{1, 1, 60, 8}, LabelCase{17, 9, 45, 8}, LabelCase{17, 9, 45, 4},
                                           LabelCase{64, 48, 55, 8}, LabelCase{64, 48, 55, 4},
                                           LabelCase{101, 37, 30, 8}, LabelCase{33, 70, 62, 4}));

// Builds a 0/255 mask from text, '#' being foreground. The width comes from the first row, so
// there must be at least one row and all must be equally long. The new matrix has no row padding,
// which lets callers pass m.cols as the pitch.
cv::Mat FromRows(const std::vector<const char*>& rows) {
  cv::Mat m(static_cast<int>(rows.size()), static_cast<int>(std::strlen(rows[0])), CV_8UC1);
  for (int y = 0; y < m.rows; ++y)
    for (int x = 0; x < m.cols; ++x) m.at<uint8_t>(y, x) = rows[y][x] == '#' ? 255 : 0;
  return m;
}

TEST(Ccl, ShapesAndCapacity) {
  struct Case {
    std::vector<const char*> rows;
    int conn, capacity, count;
  } cases[] = {
      {{"......", "......"}, 8, 256, 0},
      // Two arms meeting three rows down: one component.
      {{"#...#", "#...#", "#...#", "#####"}, 8, 256, 1},
      // Diagonal contact only.
      {{"##..", "..##"}, 8, 256, 1},
      {{"##..", "..##"}, 4, 256, 2},
      // Five blobs; capacity c gives at most c - 1 labels.
      {{"#.#.#.#.#"}, 8, 3, 2},
      {{"#.#.#.#.#"}, 8, 5, 4},
      {{"#.#.#.#.#"}, 8, 6, 5},
  };
  for (const auto& c : cases) {
    cv::Mat m = FromRows(c.rows);
    HdrCclMap map;
    ASSERT_EQ(HdrCcl_Create(0, &map, 0, 0, m.cols, m.rows, m.cols, m.rows, c.capacity), 0);
    EXPECT_EQ(HdrCcl_Label(0, &map, m.data, c.conn, 255, 1), c.count) << c.rows[0] << " cap " << c.capacity;
    // Picks the two cases where the five blobs do not all fit, capacities 3 and 5.
    if (c.capacity < 6 && c.rows.size() == 1) {
      // The first blobs met (right to left) are labelled, the rest stay 0.
      for (int b = 0; b < 5; ++b) {
        // The blobs lie at columns 0, 2, 4, 6 and 8 and are met from the right, so b = 0 is column
        // 8. With capacity 3, columns 8 and 6 get labels 1 and 2, and columns 4, 2 and 0 stay 0.
        const int x = 8 - 2 * b;
        EXPECT_EQ(map.labels[x], b < c.count ? b + 1 : 0) << "blob " << b << " cap " << c.capacity;
      }
    }
    if (c.count == 0) {
      for (int i = 0; i < m.cols * m.rows; ++i) ASSERT_EQ(map.labels[i], 0);
    }
    HdrCcl_Destroy(0, &map);
  }
}

// With the last argument 0 the label plane keeps the numbers handed out during the scan, which
// start at capacity - 1 and count down. They do not index the records, although count and records
// already describe the merged components.
TEST(Ccl, ProvisionalLabelsWithoutRelabel) {
  cv::Mat m = FromRows({"#..#", "#..#", "####"});
  HdrCclMap map;
  ASSERT_EQ(HdrCcl_Create(0, &map, 0, 0, 4, 3, 4, 3, 100), 0);
  EXPECT_EQ(HdrCcl_Label(0, &map, m.data, 8, 255, 0), 1);
  // Right run first: label 99, left run 98, merged into 99.
  EXPECT_EQ(map.labels[3], 99);
  EXPECT_EQ(map.labels[0], 98);
  // The merged record covers both arms and the bottom row: 2 + 2 + 4 pixels.
  EXPECT_EQ(map.components[0].area, 8);
  HdrCcl_Destroy(0, &map);
}

// HdrCcl_Label tells its two allocation failures apart, -1 for the first and -2 for the second,
// and stores the same code in count. A caller must therefore not use count as a size without
// checking its sign. The map can still be labelled again or destroyed afterwards.
TEST(Ccl, LabelAllocationFailures) {
  cv::Mat m = RandomBlobs(20, 20, 5, 50, 255);
  HdrCclMap map;
  ASSERT_EQ(HdrCcl_Create(0, &map, 0, 0, 20, 20, 20, 20, 256), 0);
  MMemTest_FailAllocation(1, 0);
  EXPECT_EQ(HdrCcl_Label(0, &map, m.data, 8, 255, 1), -1);
  EXPECT_EQ(map.count, -1);
  MMemTest_FailAllocation(2, 0);
  EXPECT_EQ(HdrCcl_Label(0, &map, m.data, 8, 255, 1), -2);
  EXPECT_EQ(map.count, -2);
  MMemTest_FailAllocation(0, 0);
  HdrCcl_Destroy(0, &map);
  std::vector<uint8_t> block(1 << 16);
  // A pool of its own lets the test see whether a failed HdrCcl_Create gives back what it had
  // already taken. When the second allocation fails, the first block must be released for used to
  // be 0.
  const MemHandle mem = MMemMgrCreate(block.data(), block.size());
  for (int nth = 1; nth <= 2; ++nth) {
    MMemTest_FailAllocation(nth, 0);
    EXPECT_EQ(HdrCcl_Create(mem, &map, 0, 0, 20, 20, 20, 20, 256), 4);
    MMemTest_FailAllocation(0, 0);
    // Starts at 1 so that a query which writes nothing cannot pass for an empty pool.
    size_t used = 1, largest;
    MMemMgrGetInfo(mem, &used, &largest);
    EXPECT_EQ(used, 0u) << nth;
  }
  MMemMgrDestroy(mem);
}

// Holes filled from the rule: 4-connected zero regions of area <= maxArea.
void FillHolesRef(cv::Mat& mask, cv::Mat& other, int maxArea) {
  cv::Mat inv = (mask == 0) / 255, lab, stats, cent;
  cv::connectedComponentsWithStats(inv, lab, stats, cent, 4, CV_32S);
  for (int y = 0; y < mask.rows; ++y)
    for (int x = 0; x < mask.cols; ++x) {
      const int l = lab.at<int>(y, x);
      // Label 0 stands for the mask pixels themselves and must be skipped, or a small mask area
      // would be cleared from other.
      if (l && stats.at<int>(l, cv::CC_STAT_AREA) <= maxArea) {
        mask.at<uint8_t>(y, x) = 255;
        other.at<uint8_t>(y, x) = 0;
      }
    }
}

TEST(Ccl, LabelInvertedFillsHolesUpToMaxArea) {
  // Holes of 128 and 129 pixels, a 132 and a 10 x 10 one inside the mask;
  // a small background area touching the border.
  cv::Mat mask(40, 60, CV_8UC1, cv::Scalar(255));
  mask(cv::Rect(2, 2, 16, 8)).setTo(0);     // 128
  mask(cv::Rect(22, 2, 12, 11)).setTo(0);   // 132
  mask(cv::Rect(2, 20, 10, 10)).setTo(0);   // 100
  mask(cv::Rect(20, 16, 16, 8)).setTo(0);   // 128 + 1 below = 129
  // Row 24, column 20 lies directly under the left end of the 16 x 8 block, so it joins by a side
  // and makes one 4-connected region of 129 pixels.
  mask.at<uint8_t>(24, 20) = 0;
  mask(cv::Rect(0, 37, 5, 3)).setTo(0);     // 15, touches the border
  // The limit is inclusive: 128 fills the 128 pixel hole and leaves the 129 one, 129 fills both,
  // and the 132 pixel hole stays open in both runs.
  for (int maxArea : {128, 129}) {
    cv::Mat ours = mask.clone(), other(mask.size(), CV_8UC1, cv::Scalar(9));
    cv::Mat want = mask.clone(), wantOther = other.clone();
    FillHolesRef(want, wantOther, maxArea);
    // The map is created but not labelled: the call needs only its geometry and works on the two
    // planes passed in.
    HdrCclMap geo;
    ASSERT_EQ(HdrCcl_Create(0, &geo, 0, 0, 60, 40, 60, 40, 256), 0);
    EXPECT_EQ(HdrCcl_LabelInverted(0, &geo, ours.data, other.data, maxArea), 0);
    EXPECT_EQ(cv::countNonZero(ours != want), 0) << maxArea;
    EXPECT_EQ(cv::countNonZero(other != wantOther), 0) << maxArea;
    // Fixed expectations beside the comparison, so that a mistake shared with FillHolesRef would
    // still show.
    EXPECT_EQ(ours.at<uint8_t>(3, 3), 255);                             // 128
    EXPECT_EQ(ours.at<uint8_t>(3, 25), 0);                              // 132 stays
    EXPECT_EQ(ours.at<uint8_t>(17, 21), maxArea >= 129 ? 255 : 0);      // 129
    EXPECT_EQ(ours.at<uint8_t>(38, 1), 255);                            // border area
    HdrCcl_Destroy(0, &geo);
  }
}

TEST(Ccl, LabelInvertedRandomMatchesRule) {
  for (uint32_t seed = 1; seed <= 5; ++seed) {
    cv::Mat mask = RandomBlobs(31, 23, seed, 70, 255);
    // Turns the near-miss value into foreground, which leaves only 0 and 255 in the mask.
    mask.setTo(255, mask == 254);
    cv::Mat ours = mask.clone(), other(mask.size(), CV_8UC1, cv::Scalar(200));
    cv::Mat want = mask.clone(), wantOther = other.clone();
    FillHolesRef(want, wantOther, 3);
    HdrCclMap geo;
    ASSERT_EQ(HdrCcl_Create(0, &geo, 0, 0, 31, 23, 31, 23, 256), 0);
    EXPECT_EQ(HdrCcl_LabelInverted(0, &geo, ours.data, other.data, 3), 0);
    EXPECT_EQ(cv::countNonZero(ours != want), 0) << seed;
    EXPECT_EQ(cv::countNonZero(other != wantOther), 0) << seed;
    HdrCcl_Destroy(0, &geo);
  }
}

// Whichever of the five allocations fails, the call must return 4, leave both planes as they were
// and hand all its memory back to the pool. The planes may thus be changed only once nothing can
// fail any more.
TEST(Ccl, LabelInvertedFailuresAnswerFourAndKeepTheMask) {
  cv::Mat mask(20, 20, CV_8UC1, cv::Scalar(255));
  mask(cv::Rect(5, 5, 3, 3)).setTo(0);
  HdrCclMap geo;
  ASSERT_EQ(HdrCcl_Create(0, &geo, 0, 0, 20, 20, 20, 20, 256), 0);
  std::vector<uint8_t> block(1 << 18);
  const MemHandle mem = MMemMgrCreate(block.data(), block.size());
  // Work mask, map records, map labels, row buffer, run table.
  for (int nth = 1; nth <= 5; ++nth) {
    cv::Mat m = mask.clone(), other(mask.size(), CV_8UC1, cv::Scalar(7));
    MMemTest_FailAllocation(nth, 0);
    EXPECT_EQ(HdrCcl_LabelInverted(mem, &geo, m.data, other.data, 128), 4) << nth;
    MMemTest_FailAllocation(0, 0);
    EXPECT_EQ(cv::countNonZero(m != mask), 0) << nth;
    EXPECT_EQ(cv::countNonZero(other != 7), 0) << nth;
    size_t used = 1, largest;
    MMemMgrGetInfo(mem, &used, &largest);
    EXPECT_EQ(used, 0u) << nth;
  }
  // After all those failures the same pool and map still work. The second plane is optional, and
  // the 3 x 3 hole (9 <= 128) is filled.
  cv::Mat m = mask.clone();
  EXPECT_EQ(HdrCcl_LabelInverted(mem, &geo, m.data, nullptr, 128), 0);
  EXPECT_EQ(cv::countNonZero(m != 255), 0);
  MMemMgrDestroy(mem);
  HdrCcl_Destroy(0, &geo);
}

class CclRelabel : public ::testing::TestWithParam<int> {};

// HdrCcl_RelabelMap works in place on the label plane, without a picture. Its order is plain
// raster order, left to right, unlike the right to left order of HdrCcl_Label.
TEST_P(CclRelabel, MatchesOpenCvInRasterOrder) {
  const int conn = GetParam();
  for (uint32_t seed = 1; seed <= 5; ++seed) {
    const int w = 29 + static_cast<int>(seed), h = 21;
    cv::Mat fg = RandomBlobs(w, h, seed + 100, 50, 1);
    fg.setTo(0, fg != 1);
    HdrCclMap map;
    ASSERT_EQ(HdrCcl_Create(0, &map, 0, 0, w, h, w, h, 4000), 0);
    std::mt19937 rng(seed);
    // Foreground gets random odd values from -29999 to 29999, and | 1 keeps them from being 0.
    // Neighbours in one component thus carry different and often negative values: only zero or
    // non-zero may decide membership.
    for (int i = 0; i < w * h; ++i)
      map.labels[i] = fg.data[i] ? static_cast<int16_t>((static_cast<int>(rng() % 60000) - 30000) | 1) : 0;
    // A stale count that the call has to replace.
    map.count = 77;
    EXPECT_EQ(HdrCcl_RelabelMap(0, &map, conn), map.count);
    ExpectSameComponents(map, fg, conn, RasterKey);
    HdrCcl_Destroy(0, &map);
  }
}

INSTANTIATE_TEST_SUITE_P(Connectivity, CclRelabel, ::testing::Values(4, 8));

// Capacity counts differently here than in HdrCcl_Label: capacity 2 yields two components, where
// labelling would yield one. Pixels of components beyond it are set to 0, so that no leftover
// value can be used as a record index.
TEST(Ccl, RelabelBeyondCapacityClearsThePixel) {
  // Four separate blobs holding values that would index far outside the
  // records; capacity 2 labels the first two in raster order.
  const int w = 9, h = 3;
  HdrCclMap map;
  ASSERT_EQ(HdrCcl_Create(0, &map, 0, 0, w, h, w, h, 2), 0);
  // Bars one pixel wide and three high in columns 0, 2, 4 and 6. The empty columns between them
  // keep them apart even with 8-connectivity.
  for (int b = 0; b < 4; ++b)
    for (int y = 0; y < h; ++y) map.labels[y * w + 2 * b] = static_cast<int16_t>(30000 + b);
  EXPECT_EQ(HdrCcl_RelabelMap(0, &map, 8), 2);
  for (int b = 0; b < 4; ++b)
    for (int y = 0; y < h; ++y) EXPECT_EQ(map.labels[y * w + 2 * b], b < 2 ? b + 1 : 0) << b << "," << y;
  EXPECT_EQ(map.components[0].area, 3);
  EXPECT_EQ(map.components[1].area, 3);
  // The map stays usable by the record operations.
  EXPECT_EQ(HdrCcl_FilterBySize(0, &map, 100, 0, 0, 100, 1), 2);
  HdrCcl_Destroy(0, &map);
  // Capacity 3: the third blob gets a record.
  ASSERT_EQ(HdrCcl_Create(0, &map, 0, 0, w, h, w, h, 3), 0);
  // All four bars hold the same value this time, so only connectivity can separate them.
  for (int b = 0; b < 4; ++b)
    for (int y = 0; y < h; ++y) map.labels[y * w + 2 * b] = 5;
  EXPECT_EQ(HdrCcl_RelabelMap(0, &map, 8), 3);
  EXPECT_EQ(map.labels[4], 3);
  EXPECT_EQ(map.labels[6], 0);
  HdrCcl_Destroy(0, &map);
}

// A map of a small picture, labelled.
struct Labelled {
  HdrCclMap map{};
  cv::Mat m;
  explicit Labelled(const cv::Mat& mask, int capacity = 256) : m(mask.clone()) {
    // EXPECT, because the fatal ASSERT macros cannot be used in a constructor.
    EXPECT_EQ(HdrCcl_Create(0, &map, 0, 0, m.cols, m.rows, m.cols, m.rows, capacity), 0);
    HdrCcl_Label(0, &map, m.data, 8, 255, 1);
  }
  ~Labelled() { HdrCcl_Destroy(0, &map); }
};

// A centroid is the mean of the pixel coordinates, truncated to integers. Record k belongs to
// label k + 1. The index is passed as uint8_t, which is wide enough because capacity 256 gives at
// most 255 components.
TEST(Ccl, CentroidsAgainstMeans) {
  cv::Mat mask = RandomBlobs(40, 30, 9, 40, 255);
  Labelled L(mask);
  ASSERT_GT(L.map.count, 3);
  for (int k = 0; k < L.map.count; ++k) {
    int64_t sx = 0, sy = 0, n = 0;
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 40; ++x)
        if (L.map.labels[y * 40 + x] == k + 1) sx += x, sy += y, ++n;
    int c[2] = {-1, -1};
    ASSERT_EQ(HdrCcl_GetCentroid(&L.map, static_cast<uint8_t>(k), c), 0);
    EXPECT_EQ(c[0], sx / n);
    EXPECT_EQ(c[1], sy / n);
    EXPECT_EQ(L.map.components[k].hasCentroid, 1);
  }
  int c[2];
  // An index equal to count is already out of range and answers 2, and so does index 0 on an empty
  // map below.
  EXPECT_EQ(HdrCcl_GetCentroid(&L.map, static_cast<uint8_t>(L.map.count), c), 2);
  Labelled one(FromRows({"....", "..#.", "...."}));
  ASSERT_EQ(HdrCcl_GetCentroid(&one.map, 0, c), 0);
  EXPECT_EQ(c[0], 2);
  EXPECT_EQ(c[1], 1);
  Labelled none(FromRows({"...."}));
  EXPECT_EQ(HdrCcl_GetCentroid(&none.map, 0, c), 2);
}

// Both limits are strict: two regions are the same when their centroids differ by less than 20 in
// each axis and their areas by less than 40.
TEST(Ccl, SameRegionLimits) {
  // Centroid offsets of 19 and 20 columns or rows, area differences of 39 and 40.
  struct Case {
    int dx, dy, extra;
    int64_t same;
  } cases[] = {{19, 0, 0, 1}, {20, 0, 0, 0}, {0, 19, 0, 1}, {0, 20, 0, 0}, {0, 0, 39, 1}, {0, 0, 40, 0}};
  for (const auto& c : cases) {
    cv::Mat a(80, 120, CV_8UC1, cv::Scalar(0)), b = a.clone();
    a(cv::Rect(10, 10, 10, 10)).setTo(255);
    b(cv::Rect(10 + c.dx, 10 + c.dy, 10, 10)).setTo(255);
    // A wider blob over the same centre adds area.
    if (c.extra) {
      b(cv::Rect(10, 10, 10, 10)).setTo(0);
      cv::Mat blob(10, 14, CV_8UC1, cv::Scalar(255));
      // 140 - 100 = 40 pixels more, or 39 with one corner taken out.
      if (c.extra == 39) blob.at<uint8_t>(0, 0) = 0;
      blob.copyTo(b(cv::Rect(8, 10, 14, 10)));
    }
    Labelled A(a), B(b);
    ASSERT_EQ(A.map.count, 1);
    ASSERT_EQ(B.map.count, 1);
    int64_t out = -1;
    ASSERT_EQ(HdrCcl_IsSameRegion(&A.map, 0, &B.map, 0, &out), 0);
    int ca[2], cb[2];
    HdrCcl_GetCentroid(&A.map, 0, ca);
    HdrCcl_GetCentroid(&B.map, 0, cb);
    // Works the rule out again from the measured centroids and areas, which shows that the drawn
    // pictures really have the differences listed in the table.
    const bool want = std::abs(ca[0] - cb[0]) < 20 && std::abs(ca[1] - cb[1]) < 20 &&
                      std::abs(A.map.components[0].area - B.map.components[0].area) < 40;
    EXPECT_EQ(out, want ? 1 : 0) << c.dx << " " << c.dy << " " << c.extra;
    EXPECT_EQ(out, c.same) << c.dx << " " << c.dy << " " << c.extra;
  }
}

TEST(Ccl, CopyComponentMovesAndClips) {
  Labelled src(FromRows({"......", ".##...", ".#....", "......"}));
  cv::Mat empty(4, 6, CV_8UC1, cv::Scalar(0));
  Labelled dst(empty);
  // The shift travels in one 64-bit value, dy in the upper half and dx in the lower. The cast
  // through uint32_t keeps a negative dx from spreading its sign bits over dy.
  auto pack = [](int dx, int dy) {
    return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(dy)) << 32) | static_cast<uint32_t>(dx));
  };
  // The source pixels (1,1), (2,1) and (1,2) move to (5,2), (6,2) and (5,3). Column 6 is outside
  // the map, so the middle one is lost and the new box is one column wide.
  ASSERT_EQ(HdrCcl_CopyComponent(&dst.map, &src.map, 0, pack(4, 1)), 0);
  EXPECT_EQ(dst.map.count, 1);
  const HdrComponent& c = dst.map.components[0];
  EXPECT_EQ(c.index, 0);
  EXPECT_EQ(c.left, 5);
  EXPECT_EQ(c.right, 5);  // clipped at the right edge
  EXPECT_EQ(c.top, 2);
  EXPECT_EQ(c.bottom, 3);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) {
      const int sx = x - 4, sy = y - 1;
      const bool want = sx >= 0 && sy >= 0 && sx < 6 && sy < 4 && x <= 5 && src.map.labels[sy * 6 + sx] == 1;
      EXPECT_EQ(dst.map.labels[y * 6 + x], want ? 1 : 0) << x << "," << y;
    }
  EXPECT_EQ(HdrCcl_CopyComponent(&dst.map, &src.map, 0, pack(-3, 0)), 2);  // box ends left of column 0
  // Only (2,1) stays inside, landing on (0,0). It gets label 2, since the refused copy before it
  // added no component.
  EXPECT_EQ(HdrCcl_CopyComponent(&dst.map, &src.map, 0, pack(-2, -1)), 0);
  EXPECT_EQ(dst.map.count, 2);
  EXPECT_EQ(dst.map.labels[0], 2);
  // The source has one component, so index 5 is refused with 2.
  EXPECT_EQ(HdrCcl_CopyComponent(&dst.map, &src.map, 5, pack(0, 0)), 2);
}

// Without compacting, a filter only marks rejected records with index -1 and returns the old
// count. With compacting, the kept records close up in their old order and the label plane is
// renumbered to match.
TEST(Ccl, FiltersKeepByRule) {
  cv::Mat mask = RandomBlobs(60, 50, 21, 42, 255);
  for (int compact : {0, 1}) {
    struct Limits {
      int maxA, minA, minS, maxS;
    } lims[] = {{20, 2, 1, 6}, {1000, 1, 0, 2}, {30, 3, 1, 8}};
    for (const auto& l : lims) {
      Labelled L(mask);
      const int before = L.map.count;
      std::vector<HdrComponent> old(L.map.components, L.map.components + before);
      std::vector<int16_t> oldLabels(L.map.labels, L.map.labels + 3000);
      std::vector<int> keptOld;
      for (int k = 0; k < before; ++k) {
        const auto& c = old[k];
        const int w = c.right - c.left + 1, h = c.bottom - c.top + 1;
        // Area limits are inclusive on both ends, but a side must be strictly greater than minS.
        // Width and height must both pass.
        if (l.minA <= c.area && c.area <= l.maxA && l.minS < w && w <= l.maxS && l.minS < h && h <= l.maxS)
          keptOld.push_back(k);
      }
      // Each set of limits has to keep some components and drop some, or the checks below would
      // prove little.
      ASSERT_GT(static_cast<int>(keptOld.size()), 0) << l.maxA << " " << l.minA << " " << l.minS << " " << l.maxS;
      ASSERT_LT(static_cast<int>(keptOld.size()), before) << l.maxA << " " << l.minA << " " << l.minS << " " << l.maxS;
      const int r = HdrCcl_FilterBySize(0, &L.map, l.maxA, l.minA, l.minS, l.maxS, compact);
      if (!compact) {
        EXPECT_EQ(r, before);
        for (int k = 0; k < before; ++k) {
          const bool kept = std::find(keptOld.begin(), keptOld.end(), k) != keptOld.end();
          EXPECT_EQ(L.map.components[k].index, kept ? k : -1);
        }
        continue;
      }
      ASSERT_EQ(r, static_cast<int>(keptOld.size()));
      EXPECT_EQ(L.map.count, r);
      // Maps old labels to new ones. Background and dropped components stay at 0: if old records 0
      // and 2 are kept, labels 1, 2, 3 become 1, 0, 2.
      std::vector<int> newOf(before + 1, 0);
      for (int i = 0; i < r; ++i) {
        newOf[keptOld[i] + 1] = i + 1;
        EXPECT_EQ(L.map.components[i].index, i);
        EXPECT_EQ(L.map.components[i].area, old[keptOld[i]].area);
      }
      for (int i = 0; i < 3000; ++i) ASSERT_EQ(L.map.labels[i], newOf[oldLabels[i]]) << i;
    }
  }
  // Sides: minSide < w <= maxSide on both limits.
  struct Side {
    int side;
    int minS, maxS;
    int kept;
  } sides[] = {{3, 2, 3, 1}, {3, 3, 5, 0}, {4, 2, 3, 0}, {3, 2, 4, 1}};
  for (const auto& s : sides) {
    cv::Mat m(10, 10, CV_8UC1, cv::Scalar(0));
    m(cv::Rect(1, 1, s.side, s.side)).setTo(255);
    Labelled L(m);
    EXPECT_EQ(HdrCcl_FilterBySize(0, &L.map, 100, 0, s.minS, s.maxS, 1), s.kept) << s.side << " " << s.minS;
  }
  // Areas: minArea <= area <= maxArea.
  for (int a : {8, 9, 10}) {
    cv::Mat m(10, 10, CV_8UC1, cv::Scalar(0));
    m(cv::Rect(1, 1, 3, 3)).setTo(255);  // area 9
    Labelled L(m);
    EXPECT_EQ(HdrCcl_FilterBySize(0, &L.map, a, 0, 0, 10, 1), a >= 9 ? 1 : 0);
    // A second map is needed because the filter above may already have removed the only component.
    Labelled L2(m);
    EXPECT_EQ(HdrCcl_FilterBySize(0, &L2.map, 100, a, 0, 10, 1), a <= 9 ? 1 : 0);
  }
}

// The box sides are taken as right - left, without adding one. For n = 31, 30 * 31 = 930 is not
// below 30 * 30 = 900 and the line stays; for n = 32, 960 is below 961 and it goes.
TEST(Ccl, FillFilterLimit) {
  // A diagonal of n pixels: area n, box (n - 1)^2. 30 n < (n - 1)^2 from n = 32.
  for (int n : {31, 32}) {
    cv::Mat m(40, 40, CV_8UC1, cv::Scalar(0));
    for (int i = 0; i < n; ++i) m.at<uint8_t>(i, i) = 255;
    Labelled L(m);
    ASSERT_EQ(L.map.count, 1);
    EXPECT_EQ(HdrCcl_FilterByFill(0, &L.map, 0, 1), n >= 32 ? 0 : 1) << n;
    if (n >= 32) {
      for (int i = 0; i < 1600; ++i) ASSERT_EQ(L.map.labels[i], 0);
    }
  }
}

TEST(Ccl, FillFilterEquality) {
  // A thick diagonal in a 61 x 61 box: (60 * 60) = 30 * 120 stays, 119 pixels go.
  for (int extra : {59, 58}) {
    cv::Mat m(64, 64, CV_8UC1, cv::Scalar(0));
    for (int i = 0; i <= 60; ++i) m.at<uint8_t>(i, i) = 255;
    // The second diagonal stays inside the box of the first, so it adds area only. With 59 extra
    // pixels the area is 120 and 3600 equals 3600, which is kept; with 58 it is 119 and 3570 falls
    // short.
    for (int i = 0; i < extra; ++i) m.at<uint8_t>(i, i + 1) = 255;
    Labelled L(m);
    ASSERT_EQ(L.map.count, 1);
    ASSERT_EQ(L.map.components[0].area, 61 + extra);
    EXPECT_EQ(HdrCcl_FilterByFill(0, &L.map, 0, 1), extra == 59 ? 1 : 0) << extra;
  }
}

TEST(Ccl, CompactFailureKeepsTheMap) {
  cv::Mat mask = RandomBlobs(30, 30, 4, 40, 255);
  Labelled L(mask);
  ASSERT_GT(L.map.count, 2);
  // Marks record 1 as dropped, the way a filter does before compacting.
  L.map.components[1].index = -1;
  const std::vector<int16_t> labels(L.map.labels, L.map.labels + 900);
  const int count = L.map.count;
  MMemTest_FailAllocation(1, 0);
  EXPECT_EQ(HdrCcl_Compact(0, &L.map), 4);
  MMemTest_FailAllocation(0, 0);
  EXPECT_EQ(L.map.count, count);
  EXPECT_TRUE(std::equal(labels.begin(), labels.end(), L.map.labels));
  MMemTest_FailAllocation(1, 0);
  // The filter has no error code: when its compacting step cannot allocate, it returns the
  // unchanged count and leaves the labels alone.
  EXPECT_EQ(HdrCcl_FilterByFill(0, &L.map, 0, 1), count);
  MMemTest_FailAllocation(0, 0);
  EXPECT_TRUE(std::equal(labels.begin(), labels.end(), L.map.labels));
  EXPECT_EQ(HdrCcl_Compact(0, &L.map), 0);
  // Only the record marked by hand is gone, so its mark outlived both failed attempts.
  EXPECT_EQ(L.map.count, count - 1);
}

// In these cases nearby is the distance plus one when a component is found, 3 + 1 = 4, and maxR +
// 1 when none is. The radius is inclusive (3 still finds it), and a component counts only if its
// value is below thr: 9 against 9 gives 5 + 1 = 6.
TEST(Ccl, FindNearbyRadius) {
  // Component 0 at column 0; component 1 three columns right of point (1, 1).
  Labelled L(FromRows({"#......", "#...#..", "#......"}));
  ASSERT_EQ(L.map.count, 2);
  const int idxLeft = L.map.labels[0] - 1, idxRight = L.map.labels[1 * 7 + 4] - 1;
  const int pts[2] = {1, 1};
  struct Case {
    int maxR, thr, value, want;
  } cases[] = {{5, 10, 9, 4}, {2, 10, 9, 3}, {5, 9, 9, 6}, {0, 10, 9, 1}, {3, 10, 9, 4}};
  for (const auto& c : cases) {
    L.map.components[idxRight].value = c.value;
    HdrCcl_FindNearby(&L.map, idxLeft, pts, 1, c.maxR, c.thr);
    EXPECT_EQ(L.map.components[idxLeft].nearby, c.want) << c.maxR << " " << c.thr;
  }
}

// A pixel is filled when its component has a pixel at or beyond it in all four directions within
// the box. The inside of a U therefore stays open, because nothing closes it at the top.
TEST(Ccl, FillHullMatchesRowAndColumnRule) {
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    cv::Mat mask = RandomBlobs(25, 20, seed + 40, 35, 255);
    mask.setTo(0, mask != 255);
    Labelled L(mask);
    std::vector<uint8_t> out(25 * 20, 0);
    ASSERT_EQ(HdrCcl_FillHull(&L.map, out.data()), 0);
    std::vector<uint8_t> want(25 * 20, 0);
    for (int k = 0; k < L.map.count; ++k) {
      const HdrComponent& c = L.map.components[k];
      std::vector<uint8_t> v(25 * 20, 0);
      for (int y = c.top; y <= c.bottom; ++y)
        for (int x = c.left; x <= c.right; ++x) {
          // Pixels filled for an earlier component are left as they are, so the components must be
          // taken in record order.
          if (want[y * 25 + x] == 255) continue;
          auto lab = [&](int xx, int yy) { return L.map.labels[yy * 25 + xx] == k + 1; };
          bool l = false, r = false, u = false, d = false;
          for (int xx = c.left; xx <= x; ++xx) l |= lab(xx, y);
          for (int xx = x; xx <= c.right; ++xx) r |= lab(xx, y);
          for (int yy = c.top; yy <= y; ++yy) u |= lab(x, yy);
          for (int yy = y; yy <= c.bottom; ++yy) d |= lab(x, yy);
          v[y * 25 + x] = (l && r && u && d) ? 255 : 0;
        }
      for (int y = c.top; y <= c.bottom; ++y)
        for (int x = c.left; x <= c.right; ++x)
          if (want[y * 25 + x] != 255) want[y * 25 + x] = v[y * 25 + x];
    }
    EXPECT_EQ(out, want) << seed;
  }
}

// The tolerance does not affect the result: for 0, 10 and 255 the non-zero pixels of the rectangle
// all become 255, and their number is returned. Pixels outside the rectangle keep their values.
TEST(Ccl, GrowRegionsMarksEveryNonZeroPixelOfTheRectangle) {
  cv::Mat img = cv::Mat(30, 40, CV_8UC1);
  cv::randu(img, 0, 256);
  cv::Mat mask = RandomBlobs(40, 30, 3, 30, 200);
  const IntRect rect{5, 4, 33, 27};
  for (const IntRect* r : {static_cast<const IntRect*>(nullptr), &rect}) {
    for (int tol : {0, 10, 255}) {
      cv::Mat m = mask.clone();
      const int got = HdrMask_GrowRegions(0, m.data, img.data, 40, 30, 40, tol, r);
      // The rectangle's right and bottom are exclusive, and a null rectangle means the whole
      // picture.
      const cv::Rect R = r ? cv::Rect(r->left, r->top, r->right - r->left, r->bottom - r->top) : cv::Rect(0, 0, 40, 30);
      EXPECT_EQ(got, cv::countNonZero(mask(R)));
      cv::Mat want = mask.clone();
      // This is a view into want, so setting pixels through it changes want itself.
      cv::Mat wr = want(R);
      wr.setTo(255, wr != 0);
      EXPECT_EQ(cv::countNonZero(m != want), 0) << tol;
    }
  }
  const IntRect empty{5, 9, 33, 9};
  cv::Mat m = mask.clone();
  EXPECT_EQ(HdrMask_GrowRegions(0, m.data, img.data, 40, 30, 40, 5, &empty), 0);
  // A failed allocation returns 0, just as the empty rectangle does, so a caller cannot tell the
  // two apart. In both cases the mask is left unchanged.
  MMemTest_FailAllocation(1, 0);
  EXPECT_EQ(HdrMask_GrowRegions(0, m.data, img.data, 40, 30, 40, 5, nullptr), 0);
  MMemTest_FailAllocation(0, 0);
  EXPECT_EQ(cv::countNonZero(m != mask), 0);
}

}  // namespace
