// Seam-search start maps: chamfer distances against cv::distanceTransform
// (DIST_C on a uniform image, DIST_L1 with city-block step costs), colour
// costs against the conversion's arithmetic, general images against a loop
// written from the two-pass rule and bounded below by Dijkstra; the maps'
// layout and every allocation failing in turn.
#include <gtest/gtest.h>

#include <cstring>
#include <queue>
#include <random>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "hdrpipe/seg/hdr_seam_pair.h"
#include "platform/mmem.h"

namespace {

// The eight neighbours in raster order: 0 to 3 come before the pixel in a forward scan, 4 to 7
// after it, and 7 - k is the direction opposite to k. The two-pass rule and the Dijkstra check
// both rely on this order.
constexpr int kDx[8] = {-1, 0, 1, -1, 1, -1, 0, 1};
constexpr int kDy[8] = {-1, -1, -1, 0, 0, 1, 1, 1};

// An owned image of three full-size planes with its frame view. Each plane gets one random base
// value plus noise below spread; a spread of 0 gives uniform planes and also avoids a modulo by
// zero.
struct Yuv {
  int w, h;
  std::vector<uint8_t> planes[3];
  ImageFrame frame{};
  Yuv(int w_, int h_, uint32_t seed, int spread) : w(w_), h(h_) {
    std::mt19937 rng(seed);
    const int pitch = w + 3;  // rows with a gap
    for (int p = 0; p < 3; ++p) {
      planes[p].resize(static_cast<size_t>(pitch) * h);
      const int base = static_cast<int>(rng() % 200);
      for (auto& v : planes[p]) v = static_cast<uint8_t>(base + (spread ? static_cast<int>(rng() % spread) : 0));
      frame.pu8Plane[p] = planes[p].data();
      frame.iPitch[p] = pitch;
    }
    frame.uPixFmt = 0x604;
    frame.iWidth = w;
    frame.iHeight = h;
  }
};

// Non-zero entries vary from 1 to 255, so code that tests for 255 instead of non-zero fails.
std::vector<uint8_t> RandomMask(int w, int h, uint32_t seed, int zeroPercent) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> m(static_cast<size_t>(w) * h);
  for (auto& v : m) v = static_cast<int>(rng() % 100) < zeroPercent ? 0 : static_cast<uint8_t>(1 + rng() % 255);
  return m;
}

// The two passes written out from the rule, over the padded grid.
std::vector<uint32_t> TwoPassRef(const std::vector<uint8_t>& pm, const std::vector<uint32_t>& c, int W2, int H2) {
  // 655360 is both the start value and the cap. The border ring keeps it throughout, so a path
  // through the ring costs at least the cap and cannot win.
  std::vector<uint32_t> D(static_cast<size_t>(W2) * H2, 655360);
  auto at = [&](int x, int y) -> uint32_t& { return D[static_cast<size_t>(y) * W2 + x]; };
  for (int y = 1; y < H2 - 1; ++y)
    for (int x = 1; x < W2 - 1; ++x) {
      const size_t p = static_cast<size_t>(y) * W2 + x;
      if (pm[p] == 0) {
        at(x, y) = 0;
        continue;
      }
      uint32_t d = 655360;
      // Directions 0 to 3 were already visited in this scan. The cost belongs to the pixel p being
      // updated, toward its neighbour k.
      for (int k = 0; k < 4; ++k) d = std::min<uint32_t>(d, at(x + kDx[k], y + kDy[k]) + c[p * 8 + k]);
      at(x, y) = d;
    }
  // The reverse scan adds the other four directions and starts from the forward result, so
  // distances can only shrink and zero pixels stay 0.
  for (int y = H2 - 2; y >= 1; --y)
    for (int x = W2 - 2; x >= 1; --x) {
      const size_t p = static_cast<size_t>(y) * W2 + x;
      uint32_t d = at(x, y);
      for (int k = 4; k < 8; ++k) d = std::min<uint32_t>(d, at(x + kDx[k], y + kDy[k]) + c[p * 8 + k]);
      at(x, y) = d;
    }
  return D;
}

// The added ring is 0 like a source pixel but does not act as one, because the passes visit inner
// pixels alone.
std::vector<uint8_t> Pad(const std::vector<uint8_t>& m, int w, int h) {
  std::vector<uint8_t> p(static_cast<size_t>(w + 2) * (h + 2), 0);
  for (int y = 0; y < h; ++y) std::memcpy(&p[(y + 1) * (w + 2) + 1], &m[y * w], w);
  return p;
}

TEST(SeamPair, PixelCosts) {
  const uint8_t a[3] = {100, 128, 128};
  // A cost of 0 means no hand value. In the first case dV = -1 gives |r| = 409, the largest of the
  // three, and 409 >> 8 = 1 plus 1 makes 2. The last case has r = 7888, so 30 + 1 = 31.
  struct Case {
    uint8_t b[3];
    uint32_t cost;
  } cases[] = {{{100, 128, 129}, (409 >> 8) + 1}, {{101, 128, 128}, (298 >> 8) + 1}, {{100, 128, 128}, 1},
               {{100, 129, 128}, (516 >> 8) + 1}, {{110, 120, 140}, 0}};
  for (const auto& c : cases) {
    const int dY = a[0] - c.b[0], dU = a[1] - c.b[1], dV = a[2] - c.b[2];
    const int r = std::abs(298 * dY + 409 * dV), g = std::abs(298 * dY - 100 * dU - 208 * dV),
              bl = std::abs(298 * dY + 516 * dU);
    const uint32_t want = static_cast<uint32_t>(std::max({r, g, bl}) >> 8) + 1;
    if (c.cost) {
      EXPECT_EQ(want, c.cost);
    }
    EXPECT_EQ(HdrSeam_PixelCost(a, c.b, 3), want);
    // Swapping the pixels flips the sign of all three sums, which the absolute values hide, so the
    // cost is the same both ways.
    EXPECT_EQ(HdrSeam_PixelCost(c.b, a, 3), want);
  }
  // Full-range steps of one component, worked by hand.
  const uint8_t z[3] = {0, 0, 0}, vmax[3] = {0, 0, 255}, umax[3] = {0, 255, 0}, ymax[3] = {255, 0, 0};
  EXPECT_EQ(HdrSeam_PixelCost(z, vmax, 3), (409u * 255 >> 8) + 1);  // 408
  EXPECT_EQ(HdrSeam_PixelCost(z, umax, 3), (516u * 255 >> 8) + 1);  // 515
  EXPECT_EQ(HdrSeam_PixelCost(z, ymax, 3), (298u * 255 >> 8) + 1);  // 297
  std::mt19937 rng(5);
  for (int i = 0; i < 2000; ++i) {
    uint8_t u[3], v[3];
    for (int k = 0; k < 3; ++k) u[k] = static_cast<uint8_t>(rng()), v[k] = static_cast<uint8_t>(rng());
    const int dY = u[0] - v[0], dU = u[1] - v[1], dV = u[2] - v[2];
    const int r = std::abs(298 * dY + 409 * dV), g = std::abs(298 * dY - 100 * dU - 208 * dV),
              bl = std::abs(298 * dY + 516 * dU);
    ASSERT_EQ(HdrSeam_PixelCost(u, v, 3), static_cast<uint32_t>(std::max({r, g, bl}) >> 8) + 1);
  }
  const uint8_t p[4] = {1, 2, 3, 250}, q[4] = {4, 2, 0, 0};
  // With 4, 1 or 0 channels the cost is 1 plus the sum of absolute differences, not the colour
  // rule. The added 1 keeps a step between equal pixels from being free.
  EXPECT_EQ(HdrSeam_PixelCost(p, q, 4), 1u + 3 + 0 + 3 + 250);
  EXPECT_EQ(HdrSeam_PixelCost(p, q, 1), 4u);
  EXPECT_EQ(HdrSeam_PixelCost(p, q, 0), 1u);
}

TEST(SeamPair, PadBuffers) {
  const std::vector<uint8_t> src = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};  // 2 x 3 of 2-byte elements
  uint8_t* p = HdrSeam_PadConst(0, src.data(), 2, 3, 2, 77);
  ASSERT_NE(p, nullptr);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 8; ++x) {
      // x counts bytes: x / 2 - 1 is the source element, with -1 for the left border, and x % 2
      // the byte inside it. An output row is (2 + 2) * 2 = 8 bytes.
      const int sx = x / 2 - 1, sy = y - 1;
      const int want = (sx >= 0 && sx < 2 && sy >= 0 && sy < 3) ? src[sy * 4 + sx * 2 + x % 2] : 77;
      EXPECT_EQ(p[y * 8 + x], want) << x << "," << y;
    }
  MMemFree(0, p);
  Yuv img(5, 4, 3, 50);
  uint8_t* q = HdrSeam_PadInterleave3(0, &img.frame, 9);
  ASSERT_NE(q, nullptr);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 7; ++x)
      for (int c = 0; c < 3; ++c) {
        const bool in = x >= 1 && x <= 5 && y >= 1 && y <= 4;
        // The planes have a pitch of 8 for 5 pixels, so this also checks that the row gap is
        // dropped; the result is packed at 7 * 3 bytes per row.
        const int want = in ? img.planes[c][(y - 1) * img.frame.iPitch[c] + x - 1] : 9;
        EXPECT_EQ(q[(y * 7 + x) * 3 + c], want);
      }
  MMemFree(0, q);
}

TEST(SeamPair, UniformImageGivesChessboardDistance) {
  const int w = 37, h = 23;
  // Equal pixels cost 1 in all eight directions, so the cheapest path length is the chessboard
  // distance.
  Yuv img(w, h, 5, 0);
  for (int zeros : {1, 3, 30}) {
    std::vector<uint8_t> mask = RandomMask(w, h, 7 + zeros, zeros);
    uint8_t* inter = HdrSeam_PadInterleave3(0, &img.frame, 0);
    uint32_t* costs = HdrSeam_NeighbourCosts(0, inter, w + 2, h + 2, 3);
    ASSERT_NE(costs, nullptr);
    // The buffer needs the padded size although the distances are read back packed, w per row
    // without the border.
    std::vector<uint32_t> D(static_cast<size_t>(w + 2) * (h + 2));
    const std::vector<uint8_t> pm = Pad(mask, w, h);
    HdrSeam_GeodesicDistance(D.data(), pm.data(), costs, w + 2, h + 2);
    cv::Mat src(h, w, CV_8UC1, mask.data()), dist;
    cv::distanceTransform(src, dist, cv::DIST_C, 3, CV_32F);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) ASSERT_EQ(D[y * w + x], static_cast<uint32_t>(dist.at<float>(y, x))) << x << "," << y;
    MMemFree(0, costs);
    MMemFree(0, inter);
  }
}

TEST(SeamPair, CityBlockStepsGiveL1Distance) {
  const int w = 41, h = 29, W2 = w + 2, H2 = h + 2;
  std::vector<uint32_t> costs(static_cast<size_t>(W2) * H2 * 8, 0);
  // A diagonal step costs 2, the same as the two straight steps it replaces, which makes the
  // distance |dx| + |dy|. The ring's costs stay 0 and are not used.
  for (int y = 1; y < H2 - 1; ++y)
    for (int x = 1; x < W2 - 1; ++x)
      for (int k = 0; k < 8; ++k) costs[(static_cast<size_t>(y) * W2 + x) * 8 + k] = (kDx[k] && kDy[k]) ? 2 : 1;
  for (int zeros : {1, 4}) {
    std::vector<uint8_t> mask = RandomMask(w, h, 11 + zeros, zeros);
    std::vector<uint32_t> D(static_cast<size_t>(W2) * H2);
    const std::vector<uint8_t> pm = Pad(mask, w, h);
    HdrSeam_GeodesicDistance(D.data(), pm.data(), costs.data(), W2, H2);
    cv::Mat src(h, w, CV_8UC1, mask.data()), dist;
    cv::distanceTransform(src, dist, cv::DIST_L1, 3, CV_32F);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) ASSERT_EQ(D[y * w + x], static_cast<uint32_t>(dist.at<float>(y, x))) << x << "," << y;
  }
}

TEST(SeamPair, ColourDistanceFollowsTheTwoPassRule) {
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    const int w = 19 + static_cast<int>(seed) * 3, h = 15, W2 = w + 2, H2 = h + 2;
    Yuv img(w, h, seed, 40);
    std::vector<uint8_t> mask = RandomMask(w, h, seed * 3, 4);
    uint8_t* inter = HdrSeam_PadInterleave3(0, &img.frame, 0);
    uint32_t* costs = HdrSeam_NeighbourCosts(0, inter, W2, H2, 3);
    ASSERT_NE(costs, nullptr);
    // Costs: inner pixels from the colour rule, the border left 0.
    for (int y = 0; y < H2; ++y)
      for (int x = 0; x < W2; ++x)
        for (int k = 0; k < 8; ++k) {
          const size_t p = static_cast<size_t>(y) * W2 + x;
          const bool inner = x >= 1 && x <= W2 - 2 && y >= 1 && y <= H2 - 2;
          const uint32_t want =
              inner ? HdrSeam_PixelCost(inter + p * 3, inter + ((y + kDy[k]) * W2 + x + kDx[k]) * 3, 3) : 0;
          ASSERT_EQ(costs[p * 8 + k], want);
        }
    const std::vector<uint8_t> pm = Pad(mask, w, h);
    std::vector<uint32_t> D(static_cast<size_t>(W2) * H2);
    HdrSeam_GeodesicDistance(D.data(), pm.data(), costs, W2, H2);
    // The reference reads the costs just checked, so a mismatch below points to the passes and not
    // to the colour rule.
    const std::vector<uint32_t> ref = TwoPassRef(pm, std::vector<uint32_t>(costs, costs + W2 * H2 * 8), W2, H2);
    // Dijkstra over the same steps: the two passes never undercut it.
    std::vector<uint32_t> dj(static_cast<size_t>(W2) * H2, UINT32_MAX);
    using Item = std::pair<uint32_t, int>;
    std::priority_queue<Item, std::vector<Item>, std::greater<Item>> q;
    for (int y = 1; y < H2 - 1; ++y)
      for (int x = 1; x < W2 - 1; ++x)
        if (pm[y * W2 + x] == 0) dj[y * W2 + x] = 0, q.push({0, y * W2 + x});
    while (!q.empty()) {
      auto [d, v] = q.top();
      q.pop();
      // A pixel may be queued several times; entries that a shorter path has overtaken are
      // dropped.
      if (d != dj[v]) continue;
      const int x = v % W2, y = v / W2;
      for (int k = 0; k < 8; ++k) {
        const int nx = x + kDx[k], ny = y + kDy[k];
        if (nx < 1 || ny < 1 || nx > W2 - 2 || ny > H2 - 2) continue;
        const int u = ny * W2 + nx;
        // u reaches v with u's own cost toward v.
        const uint32_t nd = d + costs[static_cast<size_t>(u) * 8 + (7 - k)];
        if (nd < dj[u]) dj[u] = nd, q.push({nd, u});
      }
    }
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const uint32_t got = D[y * w + x];
        ASSERT_EQ(got, ref[(y + 1) * W2 + x + 1]) << x << "," << y;
        // Two passes can miss a path that winds back and forth, so the result may exceed the true
        // shortest distance. Equality would be too strict here.
        ASSERT_GE(got, dj[(y + 1) * W2 + x + 1]);
      }
    MMemFree(0, costs);
    MMemFree(0, inter);
  }
}

TEST(SeamPair, AllZeroAndNoZeroMasks) {
  const int w = 6, h = 5, W2 = 8, H2 = 7;
  Yuv img(w, h, 2, 30);
  uint8_t* inter = HdrSeam_PadInterleave3(0, &img.frame, 0);
  uint32_t* costs = HdrSeam_NeighbourCosts(0, inter, W2, H2, 3);
  std::vector<uint32_t> D(W2 * H2);
  const std::vector<uint8_t> zero = Pad(std::vector<uint8_t>(w * h, 0), w, h);
  HdrSeam_GeodesicDistance(D.data(), zero.data(), costs, W2, H2);
  // Packed distances fill just the first w * h entries.
  for (int i = 0; i < w * h; ++i) EXPECT_EQ(D[i], 0u);
  const std::vector<uint8_t> ones = Pad(std::vector<uint8_t>(w * h, 5), w, h);
  HdrSeam_GeodesicDistance(D.data(), ones.data(), costs, W2, H2);
  // Without a zero pixel inside, the whole buffer holds the cap, which also shows that the zero
  // ring is no source.
  for (uint32_t d : D) EXPECT_EQ(d, 655360u);
  MMemFree(0, costs);
  MMemFree(0, inter);
}

// The maps: mask values at y (W + 2) + x for the first W x H entries, the
// padded distance everywhere else.
TEST(SeamPair, PrepareMaskPairLayout) {
  const int w = 13, h = 9, W2 = w + 2, H2 = h + 2;
  Yuv img(w, h, 8, 60);
  std::vector<uint8_t> ma = RandomMask(w, h, 1, 10), mb = RandomMask(w, h, 2, 25);
  int32_t *A = nullptr, *B = nullptr;
  // On success the caller owns both maps and frees them with the same memory handle.
  ASSERT_EQ(HdrSeam_PrepareMaskPair(0, &img.frame, ma.data(), mb.data(), &A, &B), 0);
  ASSERT_NE(A, nullptr);
  ASSERT_NE(B, nullptr);
  uint8_t* inter = HdrSeam_PadInterleave3(0, &img.frame, 0);
  uint32_t* costs = HdrSeam_NeighbourCosts(0, inter, W2, H2, 3);
  const std::vector<uint32_t> cv(costs, costs + W2 * H2 * 8);
  for (int which = 0; which < 2; ++which) {
    const std::vector<uint8_t>& m = which ? mb : ma;
    const int32_t* map = which ? B : A;
    const std::vector<uint32_t> ref = TwoPassRef(Pad(m, w, h), cv, W2, H2);
    for (int Y = 0; Y < H2; ++Y)
      for (int X = 0; X < W2; ++X) {
        // Both parts share the pitch w + 2 but not the origin: mask entry (X, Y) is pixel (X, Y),
        // while a distance entry (X, Y) belongs to pixel (X - 1, Y - 1).
        const int32_t want = (X < w && Y < h) ? (m[Y * w + X] ? 255 : 0) : static_cast<int32_t>(ref[Y * W2 + X]);
        ASSERT_EQ(map[Y * W2 + X], want) << which << " " << X << "," << Y;
      }
    // The distances behind the mask values are real ones: some below the cap.
    int reached = 0;
    // Column w of the padded grid is the image's last pixel column, and rows 1 to h are its rows.
    for (int Y = 1; Y <= h; ++Y) reached += map[Y * W2 + w] < 655360;
    EXPECT_GT(reached, 0);
  }
  MMemFree(0, costs);
  MMemFree(0, inter);
  MMemFree(0, A);
  MMemFree(0, B);
}

TEST(SeamPair, EachAllocationFailingInTurn) {
  const int w = 10, h = 8;
  Yuv img(w, h, 4, 50);
  std::vector<uint8_t> ma = RandomMask(w, h, 5, 10), mb = RandomMask(w, h, 6, 10);
  std::vector<uint8_t> block(1 << 20);
  const MemHandle mem = MMemMgrCreate(block.data(), block.size());
  ASSERT_NE(mem, 0u);
  int failures = 0;
  for (int nth = 1; nth <= 12; ++nth) {
    // Marker addresses that are not dereferenced; they show whether a failed call touched the
    // output pointers.
    int32_t* A = reinterpret_cast<int32_t*>(0x10);
    int32_t* B = reinterpret_cast<int32_t*>(0x20);
    MMemTest_FailAllocation(nth, 0);
    const int rc = HdrSeam_PrepareMaskPair(mem, &img.frame, ma.data(), mb.data(), &A, &B);
    // Read before the next line disarms the failure, so that the count belongs to this call.
    const long made = MMemTest_AllocationCount();
    MMemTest_FailAllocation(0, 0);
    // The call made fewer allocations than nth, so nothing failed and the loop is done. With seven
    // allocations this happens at nth = 8.
    if (nth > made) {
      ASSERT_EQ(rc, 0) << nth;
      MMemFree(mem, A);
      MMemFree(mem, B);
      break;
    }
    ++failures;
    EXPECT_EQ(rc, 1) << nth;
    EXPECT_EQ(A, reinterpret_cast<int32_t*>(0x10));
    EXPECT_EQ(B, reinterpret_cast<int32_t*>(0x20));
    size_t used = 1, largest;
    MMemMgrGetInfo(mem, &used, &largest);
    EXPECT_EQ(used, 0u) << nth;
  }
  EXPECT_EQ(failures, 7);  // three pads, costs, two maps, the distance scratch
  MMemMgrDestroy(mem);
}

}  // namespace
