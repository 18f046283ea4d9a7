// The engine's matcher configuration (level 3, mode 7) on the aloe pair, held
// to stored checksums of its outputs. The checksums change only with a
// deliberate change of the matcher's results; any change of band splits,
// fused passes, buffers or vector kernels must leave every byte of the
// reduced maps and of the view-size outputs as it was, on both paths, and for
// every thread count.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/worker_pool.h"
#include "platform/mmem.h"
#include "refocus/stereo/census_stereo.h"
#include "support/held_processors.h"
#include "support/paths.h"
#include "support/pooled.h"

namespace {

// FNV-1a over the bytes of a buffer, chained.
uint64_t Fnv(const void* data, size_t bytes, uint64_t h = 14695981039346656037ull) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < bytes; ++i) {
    h ^= p[i];
    h *= 1099511628211ull;
  }
  return h;
}

template <typename T>
uint64_t FnvOf(const std::vector<T>& v, uint64_t h = 14695981039346656037ull) {
  return Fnv(v.data(), v.size() * sizeof(T), h);
}

// One matching case: the aloe pair scaled to `scale` (sizes as given, odd
// ones allowed), the main view cut from the left image at `left` columns and
// `top` rows inside the right image's frame, bounds lower and upper.
struct Case {
  const char* name;
  double scale;
  int W, H;          // main view
  int WB, HB;        // auxiliary view (the right image at the same scale, cut)
  int left, top;     // the main view's place in the auxiliary view
  int lower, upper;  // disparity bounds of the pair search
  // Checksums of the four reduced maps and of the four view-size outputs,
  // [0] without a pool and [1] with one: the guarded speckle filter judges a
  // region that crosses one of its four bands piecewise, so a pool (of any
  // size) and no pool differ there by design.
  uint64_t reduced[2];
  uint64_t full[2];
  // Checksum of the views the outputs were stored from (ViewsChecksum).
  uint64_t views;
};

struct Views {
  bool ok = false;
  int W = 0, H = 0, WB = 0, HB = 0;
  std::vector<u8> luma, chroma, aux;  // pitches W, W rounded up to even, WB
  IntRect region{};
};

// NV21 of a BGR image: full-range luma and chroma from the colour conversion,
// the chroma pair of each 2x2 block taken from its top-left pixel.
void ToNv21(const cv::Mat& bgr, std::vector<u8>& luma, std::vector<u8>& chroma) {
  cv::Mat yuv;
  cv::cvtColor(bgr, yuv, cv::COLOR_BGR2YUV);
  const int W = bgr.cols, H = bgr.rows, cp = W + (W & 1);
  luma.assign(static_cast<size_t>(W) * H, 0);
  chroma.assign(static_cast<size_t>(cp) * ((H + 1) / 2), 128);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const cv::Vec3b v = yuv.at<cv::Vec3b>(y, x);
      luma[static_cast<size_t>(y) * W + x] = v[0];
      if ((x & 1) == 0 && (y & 1) == 0) {
        u8* c = &chroma[static_cast<size_t>(y / 2) * cp + x];
        c[0] = v[2];  // V first
        c[1] = v[1];
      }
    }
}

Views MakeViews(const Case& c) {
  Views v;
  const std::string dir = "/usr/share/doc/opencv-doc/examples/data/";
  const cv::Mat l = cv::imread(dir + "aloeL.jpg"), r = cv::imread(dir + "aloeR.jpg");
  if (l.empty() || r.empty()) return v;
  const cv::Size sz(static_cast<int>(l.cols * c.scale), static_cast<int>(l.rows * c.scale));
  cv::Mat ls, rs, grey;
  cv::resize(l, ls, sz, 0, 0, cv::INTER_AREA);
  cv::resize(r, rs, sz, 0, 0, cv::INTER_AREA);
  if (c.left + c.W > sz.width || c.top + c.H > sz.height || c.WB > sz.width || c.HB > sz.height) return v;
  cv::cvtColor(rs(cv::Rect(0, 0, c.WB, c.HB)), grey, cv::COLOR_BGR2GRAY);
  ToNv21(ls(cv::Rect(c.left, c.top, c.W, c.H)).clone(), v.luma, v.chroma);
  v.aux.assign(static_cast<size_t>(c.WB) * c.HB, 0);
  for (int y = 0; y < c.HB; ++y)
    for (int x = 0; x < c.WB; ++x) v.aux[static_cast<size_t>(y) * c.WB + x] = grey.at<u8>(y, x);
  v.W = c.W;
  v.H = c.H;
  v.WB = c.WB;
  v.HB = c.HB;
  v.region = IntRect{c.left, c.top, c.left + c.W, c.top + c.H};
  v.ok = true;
  return v;
}

// OpenCV's area resize at a fractional scale rounds differently on other
// processors (arm64 against x86-64), so a case's views, and with them its
// outputs, can differ there from the ones stored: such a case is not compared.
uint64_t ViewsChecksum(const Views& v) { return FnvOf(v.aux, FnvOf(v.chroma, FnvOf(v.luma))); }

// A few point pairs on the aloe scene (main view coordinates, the second
// point shifted by a plausible disparity) so that the pair stage has work.
std::vector<PointPair> Pairs(const Views& v) {
  std::vector<PointPair> p;
  for (int k = 1; k <= 12; ++k) {
    const float x = static_cast<float>(v.W * k / 13), y = static_cast<float>(v.H * ((k * 5) % 13 + 1) / 15);
    p.push_back(PointPair{x, y, x - 0.07f * v.W, y});
  }
  return p;
}

CensusStereoParams Engine() {
  CensusStereoParams p{};
  EXPECT_EQ(CensusStereo_LevelPreset(&p, 3), VL_OK);
  p.iMode = 7;
  return p;
}

// Both checksums of one run: the matcher interface's reduced maps (from the
// process heap) and the driver's view-size outputs (from a manager sized by
// CensusStereo_WorkSize, as the engine runs it).
void Checksums(const Views& v, const Case& c, WorkerPool* pool, uint64_t* reduced, uint64_t* full) {
  const std::vector<PointPair> pairs = Pairs(v);
  const i32 cp = v.W + (v.W & 1);
  CensusStereoParams params = Engine();
  i32 count = 0, margin = 0;
  CensusStereo_ChooseWindow(c.lower, c.upper, &params.iDispMin, &params.iDispNum, &margin);
  const i32 Hs = v.H / 2, Ws = v.W;
  std::vector<i16> disp(static_cast<size_t>(Hs) * Ws), raw(disp.size());
  std::vector<u16> conf(disp.size());
  std::vector<u8> guard(disp.size());
  ASSERT_EQ(CensusStereo_RunMatcher(pool, 0, v.luma.data(), v.W, v.H, v.W, v.chroma.data(), cp, v.aux.data(), v.WB,
                                    v.HB, v.WB, &v.region, nullptr, c.lower, c.upper, &count, &margin, pairs.data(),
                                    static_cast<i32>(pairs.size()), &params, disp.data(), raw.data(), conf.data(),
                                    guard.data(), Hs, Ws, 0),
            VL_OK);
  *reduced = FnvOf(guard, FnvOf(conf, FnvOf(raw, FnvOf(disp))));

  params = Engine();
  const u32 bytes = CensusStereo_WorkSize(v.H, v.W, &params);
  ASSERT_GT(bytes, 0u);
  std::vector<u8> block(bytes);
  const MemHandle mgr = MMemMgrCreate(block.data(), bytes);
  ASSERT_NE(mgr, 0);
  const size_t n = static_cast<size_t>(v.W) * v.H;
  std::vector<u8> d8(n), r8(n), g8(n);
  std::vector<u32> c32(n);
  const i32 st = CensusStereo_Run(pool, mgr, v.luma.data(), v.W, v.H, v.W, v.chroma.data(), cp, v.aux.data(), v.WB,
                                  v.HB, v.WB, &v.region, nullptr, c.lower, c.upper, &count, &margin, pairs.data(),
                                  static_cast<i32>(pairs.size()), d8.data(), r8.data(), v.W, c32.data(), v.W,
                                  g8.data(), v.W, &params);
  MMemMgrDestroy(mgr);
  ASSERT_EQ(st, VL_OK);
  *full = FnvOf(g8, FnvOf(c32, FnvOf(r8, FnvOf(d8))));
}

// The full window (bounds 0 and 128: 128 disparities from -15) on the whole
// pair at 0.4 of its size, and a cut with odd sides, a mirrored left margin (the view lies
// 31 columns from the auxiliary view's edge, 63 are searched) and 64
// disparities from 0.
const Case kCases[] = {
    {"whole", 0.4, 512, 444, 512, 444, 0, 0, 0, 128,
     {0xf4c205c8e34a9d7dull, 0x26ae7f047a0f8485ull}, {0x8930c24cb015ded9ull, 0x98e66b4eb39b347dull},
     0x1d6406ceaa5aa51aull},
    {"odd_cut", 0.3, 317, 271, 380, 320, 31, 9, 20, 40,
     {0x12010886db4fc05dull, 0x58ca020c72fe6d61ull}, {0xfcd94bbc71db73f1ull, 0x36953b1b9bc13e27ull},
     0xb2d8582eb611125cull},
};

class CensusChecksumTest : public vltest::PathAndParamTest<int> {};

TEST_P(CensusChecksumTest, OutputsKeepTheirStoredChecksums) {
  const int threads = Param();
  vltest::ScopedPool pool(static_cast<u32>(threads));
  std::string notCompared;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Views v = MakeViews(c);
    if (!v.ok) GTEST_SKIP() << "aloe sample images not installed";
    if (ViewsChecksum(v) != c.views) {
      std::printf("%s: views 0x%016llxull, not the stored ones\n", c.name,
                  static_cast<unsigned long long>(ViewsChecksum(v)));
      notCompared += std::string(" ") + c.name;
      continue;
    }
    // The engine's four workers also with the caller held to four
    // processors: one band fewer than on five or more.
    for (const int held : {0, 4}) {
      if (held && threads != 4) continue;
      vltest::ScopedProcessors hold(held);
      if (held && !hold.Ok()) continue;
      SCOPED_TRACE(held ? "held to four processors" : "caller free");
      uint64_t reduced = 0, full = 0;
      Checksums(v, c, pool.get(), &reduced, &full);
      const int k = threads > 0 ? 1 : 0;
      if (reduced != c.reduced[k] || full != c.full[k])
        std::printf("%s, %s: reduced 0x%016llxull, full 0x%016llxull\n", c.name, k ? "pool" : "no pool",
                    static_cast<unsigned long long>(reduced), static_cast<unsigned long long>(full));
      EXPECT_EQ(reduced, c.reduced[k]);
      EXPECT_EQ(full, c.full[k]);
    }
  }
  if (!notCompared.empty() && !HasFailure())
    GTEST_SKIP() << "views differ from the stored ones on this processor, not compared:" << notCompared;
}

// The scalar path without a pool and with the engine's four workers (the
// caller free and held to four processors); the vector path also with one
// worker, an uneven three and eight (more bands than the engine's default).
INSTANTIATE_TEST_SUITE_P(Scalar, CensusChecksumTest,
                         ::testing::Combine(::testing::Values(VL_PATH_C), ::testing::Values(0, 4)),
                         [](const ::testing::TestParamInfo<std::tuple<VlPath, int>>& info) {
                           return "threads" + std::to_string(std::get<1>(info.param));
                         });
INSTANTIATE_TEST_SUITE_P(Vector, CensusChecksumTest,
                         ::testing::Combine(::testing::Values(VL_PATH_NEON), ::testing::Values(0, 1, 3, 4, 8)),
                         [](const ::testing::TestParamInfo<std::tuple<VlPath, int>>& info) {
                           return "threads" + std::to_string(std::get<1>(info.param));
                         });

}  // namespace
