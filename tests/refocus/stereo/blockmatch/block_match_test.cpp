/*
 * Checks CensusStereo_BlockMatch against a slow reference that applies the matching rules pixel by
 * pixel, and against cv::StereoBM on a photographed pair. A synthetic or loaded view pair goes
 * through RunBm into sentinel-filled buffers, and whole buffers, padding included, are compared
 * with the reference built on the same layout. The parameter set fixes the margins of the right
 * view, so a pair has to be built with the same parameters it is later matched with. Further tests
 * cover tied costs, failed allocation and running inside a caller-supplied memory block.
 */
#include <gtest/gtest.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/worker_pool.h"
#include "platform/mmem.h"
#include "refocus/stereo/block_match.h"
#include "refocus/stereo/stereo_cost.h"
#include "support/fixtures.h"
#include "support/paths.h"
#include "support/pooled.h"

namespace {

struct BmParams {
  int wsz = 15;
  int cap = 31;
  int textureThreshold = 10;
  int uniquenessRatio = 25;
  // Compared with differences of disparity codes, which count sixteenths of a pixel, so 1 permits
  // a mismatch of one sixteenth.
  int tolerance = 1;
  int mindisp = 0;
  int ndisp = 32;
};

// A view pair: L is rows x width; R rows carry `left` readable columns before
// column 0 and `right` after the last.
struct Pair {
  int rows = 0, width = 0, left = 0, right = 0;
  std::vector<u8> L, R;
  int lPitch = 0, rPitch = 0;
  const u8* ROrigin() const { return R.data() + left; }
  int Lv(int y, int x) const { return L[static_cast<size_t>(y) * lPitch + x]; }
  int Rv(int y, int x) const { return R[static_cast<size_t>(y) * rPitch + left + x]; }
};

// The margins cover the farthest candidate columns on both sides: column x is compared with x -
// mindisp - ndisp + 1 up to x - mindisp. With mindisp -3 and ndisp 16 that is x - 12 to x + 3,
// hence left 12 and right 3. The two pitches get different padding, so mixing them up shows in the
// results.
Pair MakePair(int rows, int width, const BmParams& p) {
  Pair v;
  v.rows = rows;
  v.width = width;
  v.left = std::max(p.mindisp + p.ndisp - 1, 0);
  v.right = std::max(-p.mindisp, 0);
  v.lPitch = width + 3;
  v.rPitch = v.left + width + v.right + 2;
  v.L.assign(static_cast<size_t>(v.lPitch) * rows, 0);
  v.R.assign(static_cast<size_t>(v.rPitch) * rows, 0);
  return v;
}

struct BmOut {
  std::vector<i16> raw, disp;
  std::vector<u16> conf;
  std::vector<u8> tex;
  int dispPitch = 0, confPitch = 0, texPitch = 0;
};

// Each output has its own pitch and fill pattern, so a swapped pitch or a write into the padding
// breaks the whole-vector comparison. raw and disp share one pitch because the matcher takes a
// single pitch for both.
BmOut Blank(int rows, int width) {
  BmOut o;
  o.dispPitch = width + 2;
  o.confPitch = width + 3;
  o.texPitch = width + 5;
  o.raw.assign(static_cast<size_t>(o.dispPitch) * rows, 0x5555);
  o.disp = o.raw;
  o.conf.assign(static_cast<size_t>(o.confPitch) * rows, 0x6666);
  o.tex.assign(static_cast<size_t>(o.texPitch) * rows, 0x77);
  return o;
}

i32 RunBm(const Pair& v, const BmParams& p, WorkerPool* pool, BmOut* o, MemHandle mem = 0) {
  return CensusStereo_BlockMatch(pool, mem, v.L.data(), v.lPitch, v.ROrigin(), v.rPitch, o->raw.data(), o->disp.data(),
                                 o->dispPitch, o->conf.data(), o->confPitch, o->tex.data(), o->texPitch, v.rows,
                                 v.width, p.wsz, p.cap, p.textureThreshold, p.uniquenessRatio, p.tolerance, p.mindisp,
                                 p.ndisp);
}

// The matcher's rules evaluated directly, window sums summed from scratch.
BmOut Oracle(const Pair& v, const BmParams& p) {
  // Starting from the same sentinels as the tested buffers leaves equal padding on both sides of
  // the comparison.
  BmOut o = Blank(v.rows, v.width);
  const int h = p.wsz / 2, N = p.ndisp, W = v.width;
  // The filtered code is one whole disparity below the smallest valid one, so comparing with
  // mindisp * 16 separates the two.
  const int F = (p.mindisp - 1) * 16;
  for (int y = 0; y < v.rows; ++y) {
    std::vector<int> minCost(W);
    for (int x = 0; x < W; ++x) {
      std::vector<int> S(N + 2, 0);
      // Shifting the pointer by one makes s[-1] and s[N] valid guard slots around the N real sums.
      int* s = S.data() + 1;
      int T = 0;
      // The window is clipped at the view's edges, so border pixels sum fewer terms and the sums
      // are not rescaled.
      for (int yy = std::max(y - h, 0); yy <= std::min(y + h, v.rows - 1); ++yy) {
        for (int xx = std::max(x - h, 0); xx <= std::min(x + h, W - 1); ++xx) {
          T += std::abs(v.Lv(yy, xx) - p.cap);
          // Index d runs from the largest disparity to the smallest: d = 0 reads column xx -
          // (mindisp + N - 1) and d = N - 1 reads xx - mindisp.
          for (int d = 0; d < N; ++d) s[d] += std::abs(v.Lv(yy, xx) - v.Rv(yy, xx - p.mindisp - N + 1 + d));
        }
      }
      int m = 0;
      // The strict comparison keeps the lowest index on a tie, which is the largest disparity.
      for (int d = 1; d < N; ++d) {
        if (s[d] < s[m]) m = d;
      }
      minCost[x] = s[m];
      // The guards mirror the inner neighbour, so a winner at either end has pp == nn, q = 0 and
      // no fractional part. With a single candidate both guards equal the sum itself, which makes
      // k zero.
      s[-1] = N > 1 ? s[1] : s[0];
      s[N] = N > 1 ? s[N - 2] : s[0];
      const int pp = s[m + 1], nn = s[m - 1];
      // k is twice the gap between the winner and its costlier neighbour, which keeps q within
      // -128..128; a flat minimum gives k = 0 and must skip the division. For costs nn = 20, s[m]
      // = 10, pp = 30, k is 40 and q is 64.
      const int k = pp + nn - 2 * s[m] + std::abs(pp - nn);
      const int q = k ? (pp - nn) * 256 / k : 0;
      // Disparity in 1/256 steps is reduced to sixteenths, with 15 added so that the shift rounds
      // up. q = 64 adds (64 + 15) >> 4 = 4 sixteenths, while q = 0 leaves an exact multiple of 16.
      const int value = ((p.mindisp + N - 1 - m) * 256 + 15 + q) >> 4;
      int dv = value, cf = 16384;
      if (T < p.textureThreshold) {
        dv = F;
        cf = 0;
      }
      if (p.uniquenessRatio > 0) {
        // A rival at the threshold itself still rejects: with s[m] = 200 and a ratio of 25, a sum
        // of 250 two or more indices away filters the pixel. The winner's direct neighbours are
        // exempt, since a smooth minimum makes them cheap too.
        const int thr = s[m] + s[m] * p.uniquenessRatio / 100;
        for (int d = 0; d < N; ++d) {
          if ((d < m - 1 || d > m + 1) && s[d] <= thr) {
            dv = F;
            cf = 0;
          }
        }
      }
      const size_t i = static_cast<size_t>(y) * o.dispPitch + x;
      o.raw[i] = static_cast<i16>(value);
      o.disp[i] = static_cast<i16>(dv);
      o.conf[static_cast<size_t>(y) * o.confPitch + x] = static_cast<u16>(cf);
      // This is the mean of |L - cap| over the full window area in 22-bit fixed point, rounded by
      // adding one half. For wsz 5 and T = 100 it gives 4. Clipped border windows are still
      // divided by the full area, so their values come out lower.
      o.tex[static_cast<size_t>(y) * o.texPitch + x] =
          static_cast<u8>((T * (4194304 / (p.wsz * p.wsz)) + 2097152) >> 22);
    }
    // Consistency: the lowest-cost claimant of each column.
    const int base = p.mindisp * 16;
    // od keeps F for columns nobody claims, and the check below reads that as no evidence against
    // a pixel.
    std::vector<int> oc(W, 65535), od(W, F);
    const i16* dr = o.disp.data() + static_cast<size_t>(y) * o.dispPitch;
    for (int x = 0; x < W; ++x) {
      if (dr[x] < base) continue;
      // Adding 8 rounds to the nearest whole disparity. Columns are counted relative to mindisp
      // here and in the lookup below, so both passes must use the same base.
      const int c = x - ((dr[x] - base + 8) >> 4);
      // On equal cost the earlier x keeps the column, so the scan direction affects the result.
      if (c >= 0 && c < W && oc[c] > minCost[x]) {
        oc[c] = minCost[x];
        od[c] = dr[x];
      }
    }
    for (int x = 0; x < W; ++x) {
      const int d = dr[x];
      if (d < base) continue;
      // A fractional disparity falls between two columns, so both the rounded-down and the
      // rounded-up one are looked up. An offset of 20 sixteenths gives x - 1 and x - 2; an offset
      // of 16 gives x - 1 twice.
      const int c0 = x - ((d - base) >> 4), c1 = x - ((d - base + 15) >> 4);
      if (c0 < 0 || c0 >= W || c1 < 0 || c1 >= W) continue;
      // Confidence is halved only if both columns are claimed and both claims disagree with d. One
      // match, or one unclaimed column, leaves it alone, and the disparity itself is never changed
      // here.
      if (od[c0] > F && od[c1] > F && std::abs(od[c0] - d) > p.tolerance && std::abs(od[c1] - d) > p.tolerance) {
        o.conf[static_cast<size_t>(y) * o.confPitch + x] >>= 1;
      }
    }
  }
  return o;
}

void ExpectSame(const BmOut& a, const BmOut& b, const char* what) {
  EXPECT_EQ(a.raw, b.raw) << what;
  EXPECT_EQ(a.disp, b.disp) << what;
  EXPECT_EQ(a.conf, b.conf) << what;
  EXPECT_EQ(a.tex, b.tex) << what;
}

// A textured scene: R is L shifted by a disparity that changes across the
// columns, with noise, a flat patch at the cap value and prefilter-range values.
Pair Scene(int rows, int width, const BmParams& p, uint32_t seed) {
  Pair v = MakePair(rows, width, p);
  const int wide = width + v.left + v.right + 2 * p.ndisp + 8;
  // The first half of the bytes supplies the texture and the second half decides where noise goes,
  // so the two are independent.
  std::vector<uint8_t> b = vltest::RandomBytes(static_cast<size_t>(wide) * rows * 2, seed);
  auto tex = [&](int y, int c) {
    c = std::min(std::max(c, 0), wide - 1);
    // Modulo 63 gives 0..62, the range of prefilter output for the default cap of 31.
    return static_cast<int>(b[static_cast<size_t>(y) * wide + c] % 63);
  };
  // Integer division splits the width into three bands holding the smallest, middle and largest
  // disparity. With mindisp 0 and ndisp 13 these are 0, 6 and 12.
  auto dtrue = [&](int x) { return p.mindisp + (x * 3 / std::max(width, 1)) * (p.ndisp - 1) / 2; };
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < width; ++x) {
      int val = tex(y, x + p.ndisp);
      // The 5x5 patch exists in L only. A 5-pixel window centred on it has a texture sum of 0 and
      // so falls under the threshold.
      if (x > width / 2 && x < width / 2 + 6 && y > rows / 3 && y < rows / 3 + 6) val = p.cap;
      v.L[static_cast<size_t>(y) * v.lPitch + x] = static_cast<u8>(val);
    }
    for (int c = -v.left; c < width + v.right; ++c) {
      const int d = dtrue(std::min(std::max(c, 0), width - 1));
      // Right column c takes the texture of left column c + d, so the true match of left column x
      // lies at x - d.
      int val = tex(y, c + d + p.ndisp);
      // About one byte in thirteen is below 20; those pixels change value but stay within 0..62.
      if (b[static_cast<size_t>(wide) * rows + static_cast<size_t>(y) * wide + (c + v.left)] < 20) val = (val + 17) % 63;
      v.R[static_cast<size_t>(y) * v.rPitch + v.left + c] = static_cast<u8>(val);
    }
  }
  return v;
}

struct BmCase {
  int rows, width, wsz, ndisp, mindisp, uniquenessRatio;
};

class BlockMatchOracle : public ::testing::TestWithParam<BmCase> {};

TEST_P(BlockMatchOracle, EveryPathMatchesTheRules) {
  const BmCase c = GetParam();
  BmParams p;
  p.wsz = c.wsz;
  p.ndisp = c.ndisp;
  p.mindisp = c.mindisp;
  p.uniquenessRatio = c.uniquenessRatio;
  const Pair v = Scene(c.rows, c.width, p, 1234 + c.ndisp);
  const BmOut want = Oracle(v, p);
  vltest::ScopedPool pool(4);
  ASSERT_NE(pool.get(), nullptr);
  vltest::ForEachPath([&](VlPath path) {
    BmOut a = Blank(v.rows, v.width), b = Blank(v.rows, v.width);
    ASSERT_EQ(0, RunBm(v, p, nullptr, &a));
    ASSERT_EQ(0, RunBm(v, p, pool, &b));
    const std::string name = vltest::PathName(path);
    ExpectSame(want, a, (name + ", no pool").c_str());
    ExpectSame(want, b, (name + ", pool").c_str());
  });
  // The scene exercises every outcome: accepted, rejected and halved.
  int accepted = 0, rejected = 0, halved = 0;
  for (int y = 0; y < v.rows; ++y) {
    for (int x = 0; x < v.width; ++x) {
      const u16 cf = want.conf[static_cast<size_t>(y) * want.confPitch + x];
      accepted += cf == 16384;
      rejected += cf == 0;
      halved += cf == 8192;
    }
  }
  EXPECT_GT(accepted, 0);
  // With a ratio of 0 the uniqueness rule is off, so rejections are not demanded of that case.
  if (c.uniquenessRatio > 0) {
    EXPECT_GT(rejected, 0);
    EXPECT_GT(halved, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, BlockMatchOracle,
                         ::testing::Values(BmCase{24, 40, 5, 13, 0, 25}, BmCase{30, 47, 7, 16, -3, 25},
                                           BmCase{33, 61, 9, 21, 2, 0}, BmCase{64, 80, 15, 37, 2, 25},
                                           BmCase{45, 64, 15, 32, 0, 15}, BmCase{12, 19, 5, 3, 1, 25}));

// With mindisp 2 and ndisp 8 the raw code is 9 * 16 = 144 and the filtered code is 1 * 16 = 16.
// The texture sum of 0 is below the threshold, and the zero costs also fail the uniqueness test.
TEST(BlockMatchEdges, UniformCapWindowIsFilteredButKeepsTheRawWinner) {
  BmParams p;
  p.wsz = 5;
  p.ndisp = 8;
  p.mindisp = 2;
  Pair v = MakePair(16, 20, p);
  std::fill(v.L.begin(), v.L.end(), static_cast<u8>(p.cap));
  std::fill(v.R.begin(), v.R.end(), static_cast<u8>(p.cap));
  BmOut o = Blank(v.rows, v.width);
  ASSERT_EQ(0, RunBm(v, p, nullptr, &o));
  for (int y = 0; y < v.rows; ++y) {
    for (int x = 0; x < v.width; ++x) {
      // All sums tie at 0: index 0 wins with equal guards, an integer disparity.
      EXPECT_EQ(o.raw[y * o.dispPitch + x], (p.mindisp + p.ndisp - 1) * 16);
      EXPECT_EQ(o.disp[y * o.dispPitch + x], (p.mindisp - 1) * 16);
      EXPECT_EQ(o.conf[y * o.confPitch + x], 0);
      EXPECT_EQ(o.tex[y * o.texPitch + x], 0);
    }
  }
}

TEST(BlockMatchEdges, OutOfMemoryWritesNothing) {
  BmParams p;
  p.wsz = 5;
  p.ndisp = 16;
  const Pair v = Scene(16, 24, p, 9);
  vltest::ScopedPool pool(4);
  // The cast gives both list elements the same pointer type, which the loop's deduction needs.
  for (WorkerPool* pl : {static_cast<WorkerPool*>(nullptr), pool.get()}) {
    BmOut o = Blank(v.rows, v.width);
    const BmOut blank = o;
    {
      // The inner block ends the injected failure before the comparison and the next iteration
      // make their own allocations.
      vltest::AllocFailure fail(1);
      EXPECT_EQ(4, RunBm(v, p, pl, &o));
    }
    ExpectSame(blank, o, "after a failed allocation");
  }
}

TEST(BlockMatchEdges, RunsInsideAManagerSizedByWorkSize) {
  BmParams p;
  p.wsz = 15;
  p.ndisp = 33;  // odd ring size: 15 * width * 34 with an odd width
  const Pair v = Scene(40, 31, p, 3);
  const size_t size = static_cast<size_t>(CensusStereo_BlockMatchWorkSize(p.wsz, v.width, p.ndisp));
  // The block has exactly the reported size, so a work size that is too small makes the call fail.
  // It must outlive the manager built on it, which is destroyed first.
  std::vector<u8> block(size);
  const MemHandle mgr = MMemMgrCreate(block.data(), block.size());
  ASSERT_NE(mgr, 0u);
  vltest::ScopedPool pool(4);
  BmOut o = Blank(v.rows, v.width);
  EXPECT_EQ(0, RunBm(v, p, pool, &o, mgr));
  ExpectSame(Oracle(v, p), o, "manager");
  MMemMgrDestroy(mgr);
}

// ---- the image library's block matcher ----

// The clipped horizontal Sobel prefilter of the views: clamp(G, -cap, cap) + cap
// (both matchers work on it; only its inner pixels are compared below).
cv::Mat Prefilter(const cv::Mat& src, int cap) {
  cv::Mat dst(src.size(), CV_8UC1, cv::Scalar(cap));
  for (int y = 1; y < src.rows - 1; ++y) {
    for (int x = 1; x < src.cols - 1; ++x) {
      const int g = (src.at<u8>(y - 1, x + 1) - src.at<u8>(y - 1, x - 1)) +
                    2 * (src.at<u8>(y, x + 1) - src.at<u8>(y, x - 1)) +
                    (src.at<u8>(y + 1, x + 1) - src.at<u8>(y + 1, x - 1));
      dst.at<u8>(y, x) = static_cast<u8>(std::min(std::max(g, -cap), cap) + cap);
    }
  }
  return dst;
}

// cv::StereoBM with the Sobel prefilter, speckle filter and its own left-right
// check off applies the same rules as this matcher (sums of absolute
// differences over the window, the texture sum of |P - cap| against the
// threshold, the uniqueness test excluding the winner's neighbours, the same
// parabola and rounding, the same code (mindisp - 1) * 16) wherever the window
// and every candidate column lie inside both views; outside that region its
// borders differ (it leaves the border filtered). So the maps must agree on
// the inner region.
TEST(BlockMatchVsStereoBM, InnerDisparitiesAgreeOnARealPair) {
  const std::string dir = "/usr/share/doc/opencv-doc/examples/data/";
  cv::Mat l0 = cv::imread(dir + "aloeL.jpg", cv::IMREAD_GRAYSCALE);
  cv::Mat r0 = cv::imread(dir + "aloeR.jpg", cv::IMREAD_GRAYSCALE);
  if (l0.empty() || r0.empty()) GTEST_SKIP() << "opencv-doc sample pair not installed";
  // The nonzero minimum checks that the candidate range and the filtered code shift along with
  // mindisp.
  for (const int mindisp : {0, 6}) {
    cv::Mat l, r;
    cv::resize(l0, l, cv::Size(l0.cols / 4, l0.rows / 4), 0, 0, cv::INTER_AREA);
    cv::resize(r0, r, cv::Size(r0.cols / 4, r0.rows / 4), 0, 0, cv::INTER_AREA);
    BmParams p;
    p.ndisp = 32;
    p.mindisp = mindisp;
    auto bm = cv::StereoBM::create(p.ndisp, p.wsz);
    bm->setPreFilterType(cv::StereoBM::PREFILTER_XSOBEL);
    bm->setPreFilterCap(p.cap);
    bm->setTextureThreshold(p.textureThreshold);
    bm->setUniquenessRatio(p.uniquenessRatio);
    bm->setMinDisparity(p.mindisp);
    bm->setSpeckleWindowSize(0);
    bm->setDisp12MaxDiff(-1);
    cv::Mat want;
    bm->compute(l, r, want);
    ASSERT_EQ(want.type(), CV_16S);

    const cv::Mat pl = Prefilter(l, p.cap), pr = Prefilter(r, p.cap);
    Pair v = MakePair(l.rows, l.cols, p);
    for (int y = 0; y < v.rows; ++y) {
      std::memcpy(&v.L[static_cast<size_t>(y) * v.lPitch], pl.ptr(y), v.width);
      std::memcpy(&v.R[static_cast<size_t>(y) * v.rPitch + v.left], pr.ptr(y), v.width);
    }
    // The other view's extension, as the matcher core builds it.
    CensusStereo_MirrorColumnsU8(v.R.data() + v.left, v.rPitch, v.width, v.rows, v.left, v.right);
    vltest::ScopedPool pool(4);
    BmOut o = Blank(v.rows, v.width);
    ASSERT_EQ(0, RunBm(v, p, pool, &o));

    const int h = p.wsz / 2;
    int compared = 0, valid = 0;
    for (int y = h + 1; y < v.rows - h - 1; ++y) {
      // For mindisp 6 the loop starts at x = 45: the window's left edge is 38 and its farthest
      // candidate is 38 - 37 = 1. Rows and the right edge also stop one pixel short, so the
      // windows never touch the outer pixels that Prefilter leaves at cap.
      for (int x = p.mindisp + p.ndisp + h; x < v.width - h - 1; ++x) {
        const int got = o.disp[static_cast<size_t>(y) * o.dispPitch + x];
        ASSERT_EQ(got, want.at<i16>(y, x)) << "mindisp " << mindisp << " at " << x << "," << y;
        ++compared;
        valid += got > (p.mindisp - 1) * 16;
      }
    }
    // Guards against an empty or tiny inner region, where the loop would pass without comparing
    // much.
    EXPECT_GT(compared, 10000);
    EXPECT_GT(valid, compared / 2);  // a dense map, not a field of rejections
  }
}

}  // namespace
