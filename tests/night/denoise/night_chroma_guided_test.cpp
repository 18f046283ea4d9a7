// Guided chroma denoiser: the colour guide against cv::cvtColor, the whole
// method against the same steps run one by one, uniform chroma, the layouts
// and the failure paths.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "denoise_ref.h"
#include "night/denoise/night_denoise.h"
#include "night/night_texture.h"
#include "night/strip/night_resample.h"
#include "platform/mmem.h"
#include "refocus/disparity/guided_filter.h"
#include "support/fixtures.h"
#include "support/pooled.h"

namespace {

using dnref::Frame;

// Pins a chroma denoiser to byte-exact references before judging its quality. The colour guide is
// checked first, because StepByStep then rebuilds the whole pipeline with cv::cvtColor in its
// place: quarter-size luma and chroma, a BGR guide, one guided filter run on both chroma channels,
// and a doubling back into the frame. The interleaved result serves in turn as the reference for
// three-plane frames. The denoiser works in place, so the tests copy a Frame before the call and
// compare afterwards. The fixture supplies pool_, the worker pool handed to the calls.
class ChromaTest : public vltest::PooledTest {};

TEST_F(ChromaTest, GuideEqualsOpenCvYCrCbToBgr) {
  for (auto wh : {std::pair<int, int>{1, 1}, {7, 3}, {40, 17}, {64, 64}}) {
    const int w = wh.first, h = wh.second;
    cv::Mat y = vltest::RandomPlane(w, h, w + h), uv = vltest::RandomPlane(2 * w, h, w * h);
    // Exact-size inputs with their own pitches (padding of 3 and 5 bytes).
    std::vector<uint8_t> yb(static_cast<size_t>(w + 3) * h), uvb(static_cast<size_t>(2 * w + 5) * h),
        out(static_cast<size_t>(3 * w) * h);
    for (int r = 0; r < h; ++r) {
      std::memcpy(&yb[r * (w + 3)], y.ptr(r), w);
      std::memcpy(&uvb[r * (2 * w + 5)], uv.ptr(r), 2 * w);
    }
    ImageFrame g{};
    // The output has no row padding (pitch 3 * w), which lets the memcmp below cover the whole
    // image in one go; cvtColor allocates bgr as one continuous block as well.
    g.uPixFmt = PIXFMT_BGR24, g.iWidth = w, g.iHeight = h, g.pu8Plane[0] = out.data(), g.iPitch[0] = 3 * w;
    ASSERT_EQ(NightChroma_GuideToBgr(pool_, yb.data(), uvb.data(), w + 3, 2 * w + 5, &g), VL_OK);
    // Y, then the even chroma byte as Cr and the odd one as Cb.
    cv::Mat ycrcb(h, w, CV_8UC3), bgr;
    for (int r = 0; r < h; ++r)
      for (int x = 0; x < w; ++x)
        ycrcb.at<cv::Vec3b>(r, x) =
            cv::Vec3b(y.at<uint8_t>(r, x), uv.at<uint8_t>(r, 2 * x), uv.at<uint8_t>(r, 2 * x + 1));
    cv::cvtColor(ycrcb, bgr, cv::COLOR_YCrCb2BGR);
    EXPECT_EQ(0, std::memcmp(bgr.data, out.data(), out.size())) << w << "x" << h;
  }
  ImageFrame grey{};
  uint8_t b[3];
  // The buffers and pitches fit a single pixel, so the pixel format is what the first call has to
  // refuse.
  grey.uPixFmt = PIXFMT_GRAY8, grey.iWidth = 1, grey.iHeight = 1, grey.pu8Plane[0] = b, grey.iPitch[0] = 1;
  EXPECT_EQ(NightChroma_GuideToBgr(pool_, b, b, 1, 2, &grey), VL_BAD_ARG);
  EXPECT_EQ(NightChroma_GuideToBgr(pool_, nullptr, b, 1, 2, &grey), VL_BAD_ARG);
}

// Every luma and Cr value, each with Cb running through all values too.
TEST_F(ChromaTest, GuideSweepEqualsOpenCv) {
  // Rows carry luma and columns carry Cr, so 256 x 256 pixels hold each (Y, Cr) pair exactly once.
  const int w = 256, h = 256;
  std::vector<uint8_t> yb(w * h), uvb(2 * w * h), out(3 * w * h);
  cv::Mat ycrcb(h, w, CV_8UC3), bgr;
  for (int r = 0; r < h; ++r)
    for (int x = 0; x < w; ++x) {
      // The factors 3 and 7 are odd, hence coprime to 256: along one row, and down one column, Cb
      // takes all 256 values without a repeat. Row 1, column 2 gives 7 + 6 = 13.
      const uint8_t cb = static_cast<uint8_t>((r * 7 + x * 3) & 255);
      yb[r * w + x] = static_cast<uint8_t>(r);
      uvb[r * 2 * w + 2 * x] = static_cast<uint8_t>(x);
      uvb[r * 2 * w + 2 * x + 1] = cb;
      ycrcb.at<cv::Vec3b>(r, x) = cv::Vec3b(static_cast<uint8_t>(r), static_cast<uint8_t>(x), cb);
    }
  ImageFrame g{};
  g.uPixFmt = PIXFMT_BGR24, g.iWidth = w, g.iHeight = h, g.pu8Plane[0] = out.data(), g.iPitch[0] = 3 * w;
  ASSERT_EQ(NightChroma_GuideToBgr(pool_, yb.data(), uvb.data(), w, 2 * w, &g), VL_OK);
  cv::cvtColor(ycrcb, bgr, cv::COLOR_YCrCb2BGR);
  EXPECT_EQ(0, std::memcmp(bgr.data, out.data(), out.size()));
}

// The radius is size / 2 + 1 in integer division: 7 gives 3 + 1 = 4, while 8 and 9 both give 5.
// The last check chains the two lookups: level 3 has size 9, hence radius 5.
TEST(ChromaRadius, SizeGivesRadius) {
  EXPECT_EQ(NightChroma_GuidedRadius(7), 4);
  EXPECT_EQ(NightChroma_GuidedRadius(8), 5);
  EXPECT_EQ(NightChroma_GuidedRadius(9), 5);
  EXPECT_EQ(NightChroma_GuidedRadius(29), 15);
  EXPECT_EQ(NightChroma_GuidedRadius(static_cast<int>(NightDenoise_GuidedSize(3))), 5);
}

// The method's steps run one at a time with the library's own functions.
void StepByStep(WorkerPool* pool, Frame& f, int size) {
  // Quarter sizes round down, so up to three columns and rows have no quarter-size sample of their
  // own: 131 x 97 becomes 32 x 24.
  const int W = f.f.iWidth, H = f.f.iHeight, qw = W >> 2, qh = H >> 2;
  std::vector<uint8_t> yq(static_cast<size_t>(qw) * qh), uvq(static_cast<size_t>(2 * qw) * qh), g(3 * yq.size());
  ASSERT_EQ(NightImg_LumaDown4x(0, pool, f.f.pu8Plane[0], yq.data(), W, H, f.f.iPitch[0], qw, qh, qw), VL_OK);
  // Chroma is already at half scale, so one halving brings it onto the same grid as the luma
  // reduced four times. Widths here count bytes of interleaved pairs: for W = 131 the source row
  // is 130 bytes (65 pairs) and the target row 64 bytes (32 pairs).
  ASSERT_EQ(
      NightImg_ChromaDown2x(0, pool, f.f.pu8Plane[1], uvq.data(), W & ~1, H >> 1, f.f.iPitch[1], 2 * qw, qh, 2 * qw),
      VL_OK);
  // The first byte of a pair goes in as Cr whatever the frame format is, so 0x801 and 0x802 frames
  // follow the same path.
  cv::Mat ycrcb(qh, qw, CV_8UC3), bgr;
  for (int r = 0; r < qh; ++r)
    for (int x = 0; x < qw; ++x)
      ycrcb.at<cv::Vec3b>(r, x) = cv::Vec3b(yq[r * qw + x], uvq[r * 2 * qw + 2 * x], uvq[r * 2 * qw + 2 * x + 1]);
  cv::cvtColor(ycrcb, bgr, cv::COLOR_YCrCb2BGR);
  ImageFrame guide{};
  guide.uPixFmt = PIXFMT_BGR24, guide.iWidth = qw, guide.iHeight = qh, guide.pu8Plane[0] = bgr.data;
  guide.iPitch[0] = 3 * qw;
  GuidedFilterParams gp;
  // Init has to come before the three assignments; the fields not set here keep the values it
  // gives them.
  GuidedFilter_Init(&gp);
  gp.radius = size / 2 + 1;
  gp.eps = 65.025f;  // 0.001 x 255^2
  gp.mode = 2;
  GuidedFilter* gf = nullptr;
  ASSERT_EQ(GuidedFilter_Create(&gf, 0), VL_OK);
  // Prepared once from the guide and then applied to both channels, so the two share the same
  // guide data and parameters.
  ASSERT_EQ(GuidedFilter_Prepare(gf, pool, &guide, &gp), VL_OK);
  std::vector<uint8_t> inter(uvq.size());
  // The filter takes single-channel planes, so channel c is picked out of the pairs, filtered, and
  // put back at the same offset.
  for (int c = 0; c < 2; ++c) {
    std::vector<uint8_t> in(yq.size()), o(yq.size());
    for (size_t i = 0; i < in.size(); ++i) in[i] = uvq[2 * i + c];
    ImageFrame fi{}, fo{};
    fi.uPixFmt = fo.uPixFmt = PIXFMT_GRAY8;
    fi.iWidth = fo.iWidth = qw, fi.iHeight = fo.iHeight = qh, fi.iPitch[0] = fo.iPitch[0] = qw;
    fi.pu8Plane[0] = in.data(), fo.pu8Plane[0] = o.data();
    ASSERT_EQ(GuidedFilter_Apply(gf, pool, &fi, &fo), VL_OK);
    for (size_t i = 0; i < o.size(); ++i) inter[2 * i + c] = o[i];
  }
  GuidedFilter_Destroy(&gf);
  // Writes straight into the frame's chroma plane. The target can be larger than twice the source:
  // H = 50 has 25 chroma rows but only 12 quarter rows, and the up-sampler has to fill the extra
  // one.
  NightImg_ChromaUp2x(pool, inter.data(), qh, 2 * qw, 2 * qw, f.f.pu8Plane[1], H >> 1, W & ~1, f.f.iPitch[1]);
}

TEST_F(ChromaTest, MethodEqualsItsStepsAndKeepsLuma) {
  struct Case {
    u32 fmt;
    int w, h, size;
  };
  // The sizes cover multiples of 4, an odd chroma height (66 x 50 has 25 rows), odd luma sides and
  // the 16 x 16 minimum. The filter sizes give radii 4, 5, 15, 3 and 10.
  const Case cases[] = {
      {0x802, 64, 48, 7}, {0x801, 66, 50, 9}, {0x802, 131, 97, 29}, {0x802, 16, 16, 4}, {0x802, 200, 120, 18}};
  for (const auto& c : cases) {
    Frame f = dnref::MakeFrame(c.fmt, c.w, c.h, c.w * c.h);
    // Smooth chroma with noise, so the filter has something to keep and to remove.
    cv::RNG rng(c.size);
    // x counts bytes, not pairs, so the step from 90 to 170 falls halfway across the picture.
    for (int y = 0; y < c.h / 2; ++y)
      for (int x = 0; x < (c.w & ~1); ++x)
        f.p[1][y * f.f.iPitch[1] + x] = cv::saturate_cast<uint8_t>((x < c.w / 2 ? 90 : 170) + rng.gaussian(12));
    Frame ref = f, before = f;
    // A failed ASSERT inside the helper returns from the helper alone; the test is marked as
    // failed but goes on.
    StepByStep(pool_, ref, c.size);
    ASSERT_EQ(NightChroma_GuidedDenoise(0, pool_, &f.f, c.size), VL_OK);
    EXPECT_TRUE(f == ref) << c.w << "x" << c.h;
    EXPECT_EQ(f.p[0], before.p[0]);
    // Without this check, two paths that both left the chroma alone would also compare equal.
    EXPECT_NE(f.p[1], before.p[1]);
  }
}

// The luma is not made uniform, so the guide still varies; flat chroma has to come through the
// halving, filter and doubling without rounding drift, also at the limits 0 and 255.
TEST_F(ChromaTest, UniformChromaStaysUniform) {
  for (int v : {0, 77, 128, 255}) {
    Frame f = dnref::MakeFrame(0x802, 96, 64, v);
    for (int y = 0; y < 32; ++y) std::memset(&f.p[1][y * f.f.iPitch[1]], v, 96);
    Frame before = f;
    ASSERT_EQ(NightChroma_GuidedDenoise(0, pool_, &f.f, 15), VL_OK);
    EXPECT_TRUE(f.SameImage(before)) << v;
  }
}

TEST_F(ChromaTest, ThreePlaneLayoutsMatchTheirInterleavedTwin) {
  const int W = 80, H = 60;
  Frame nv21 = dnref::MakeFrame(0x802, W, H, 3);
  for (u32 fmt : {0x601u, 0x605u}) {
    Frame p = dnref::MakeFrame(fmt, W, H, 4);
    // Same luma; V and U of the NV21 frame in their planes.
    for (int y = 0; y < H; ++y) std::memcpy(&p.p[0][y * p.f.iPitch[0]], &nv21.p[0][y * nv21.f.iPitch[0]], W);
    // Format 0x601 holds V in plane 2 and 0x605 holds it in plane 1; 3 - vPlane names the other of
    // the two.
    const int vPlane = fmt == 0x601 ? 2 : 1, uPlane = 3 - vPlane;
    for (int y = 0; y < H / 2; ++y)
      for (int x = 0; x < W / 2; ++x) {
        p.p[vPlane][y * p.f.iPitch[vPlane] + x] = nv21.p[1][y * nv21.f.iPitch[1] + 2 * x];
        p.p[uPlane][y * p.f.iPitch[uPlane] + x] = nv21.p[1][y * nv21.f.iPitch[1] + 2 * x + 1];
      }
    // A fresh copy for each format, because the call overwrites its input and nv21 is the source
    // for both rounds.
    Frame n = nv21;
    ASSERT_EQ(NightChroma_GuidedDenoise(0, pool_, &n.f, 11), VL_OK);
    ASSERT_EQ(NightChroma_GuidedDenoise(0, pool_, &p.f, 11), VL_OK);
    for (int y = 0; y < H / 2; ++y)
      for (int x = 0; x < W / 2; ++x) {
        ASSERT_EQ(p.p[vPlane][y * p.f.iPitch[vPlane] + x], n.p[1][y * n.f.iPitch[1] + 2 * x]) << fmt;
        ASSERT_EQ(p.p[uPlane][y * p.f.iPitch[uPlane] + x], n.p[1][y * n.f.iPitch[1] + 2 * x + 1]) << fmt;
      }
  }
}

TEST_F(ChromaTest, OtherLayoutsAndTinyImagesAreLeftAlone) {
  Frame grey = dnref::MakeFrame(0x701, 64, 64, 1), g0 = grey;
  EXPECT_EQ(NightChroma_GuidedDenoise(0, pool_, &grey.f, 9), VL_OK);
  EXPECT_TRUE(grey == g0);
  // 16 x 16 is the smallest image the method works on; 15 x 16 and 16 x 15 are left.
  for (auto wh : {std::pair<int, int>{15, 16}, {16, 15}}) {
    Frame f = dnref::MakeFrame(0x802, wh.first, wh.second, 2), b = f;
    EXPECT_EQ(NightChroma_GuidedDenoise(0, pool_, &f.f, 9), VL_OK);
    EXPECT_TRUE(f == b);
  }
  // The counterpart to the loop above: at 16 x 16 the quarter image is 4 x 4 (15 >> 2 would give
  // 3) and the chroma must change.
  Frame f = dnref::MakeFrame(0x802, 16, 16, 2), b = f;
  EXPECT_EQ(NightChroma_GuidedDenoise(0, pool_, &f.f, 9), VL_OK);
  EXPECT_NE(f.p[1], b.p[1]);
}

TEST_F(ChromaTest, EveryAllocationFailureAnswersFourAndLeavesChroma) {
  for (u32 fmt : {0x802u, 0x601u}) {
    const Frame before = dnref::MakeFrame(fmt, 72, 56, 6);
    long n;
    {
      Frame probe = before;
      // The limit is far beyond what a run needs, so nothing fails and the object just counts. The
      // inner scope ends the counting before the failing runs start.
      vltest::AllocFailure none(100000000);
      ASSERT_EQ(NightChroma_GuidedDenoise(0, pool_, &probe.f, 13), VL_OK);
      n = none.Count();
    }
    // Guards the loop below: with a count near zero it would pass while testing next to nothing.
    ASSERT_GT(n, 5);
    dnref::Arena arena(1 << 20);
    for (long k = 1; k <= n; ++k) {
      Frame f = before;
      vltest::AllocFailure fail(k);
      EXPECT_EQ(NightChroma_GuidedDenoise(arena.h, pool_, &f.f, 13), VL_NO_MEMORY) << k;
      // Holds only if the image is first written after the last allocation that can fail.
      EXPECT_TRUE(f == before) << k;
      // Failed runs must hand back what they took; the arena is shared by all rounds, so a leak
      // would also eat into the later ones.
      EXPECT_EQ(arena.Used(), 0u) << k;
    }
    Frame ok = before;
    EXPECT_EQ(NightChroma_GuidedDenoise(arena.h, pool_, &ok.f, 13), VL_OK);  // the arena suffices
    EXPECT_FALSE(ok == before);
    EXPECT_EQ(arena.Used(), 0u);
  }
}

TEST_F(ChromaTest, LowersChromaNoiseBesideOpenCvNlMeans) {
  const int W = 320, H = 240;
  cv::Mat cleanY, cleanC0, cleanC1;
  const cv::Mat y = dnref::NoisyScene(W, H, 0.0, 1, &cleanY);
  const cv::Mat c0 = dnref::NoisyScene(W / 2, H / 2, 8.0, 2, &cleanC0);
  const cv::Mat c1 = dnref::NoisyScene(W / 2, H / 2, 8.0, 3, &cleanC1);
  // The final 0 asks for rows without padding; the loops below rely on it when they index chroma
  // as r * W.
  Frame f = dnref::MakeFrame(0x802, W, H, 1, 0);
  y.copyTo(f.Plane(0, W, H));
  for (int r = 0; r < H / 2; ++r)
    for (int x = 0; x < W / 2; ++x) {
      f.p[1][r * W + 2 * x] = c0.at<uint8_t>(r, x);
      f.p[1][r * W + 2 * x + 1] = c1.at<uint8_t>(r, x);
    }
  ASSERT_EQ(NightChroma_GuidedDenoise(0, pool_, &f.f, 9), VL_OK);
  cv::Mat o0(H / 2, W / 2, CV_8UC1), o1(H / 2, W / 2, CV_8UC1);
  for (int r = 0; r < H / 2; ++r)
    for (int x = 0; x < W / 2; ++x) {
      o0.at<uint8_t>(r, x) = f.p[1][r * W + 2 * x];
      o1.at<uint8_t>(r, x) = f.p[1][r * W + 2 * x + 1];
    }
  const double pn = (dnref::Psnr(c0, cleanC0) + dnref::Psnr(c1, cleanC1)) / 2;
  const double po = (dnref::Psnr(o0, cleanC0) + dnref::Psnr(o1, cleanC1)) / 2;
  cv::Mat n0, n1;
  std::string nl = "n/a";
  // The comparison figure is for the printout alone; if either call reports failure, the text
  // stays n/a and no check depends on it.
  if (dnref::NlMeans(c0, n0, 8.0f, 7, 21) && dnref::NlMeans(c1, n1, 8.0f, 7, 21))
    nl = std::to_string((dnref::Psnr(n0, cleanC0) + dnref::Psnr(n1, cleanC1)) / 2);
  std::printf("chroma PSNR noisy %.2f dB, guided chroma (size 9) %.2f dB, fastNlMeansDenoising (h 8) %s dB\n", pn, po,
              nl.c_str());
  // A gain of 3 dB corresponds to about half the mean squared error, as 10 * log10(2) is 3.01.
  EXPECT_GT(po, pn + 3.0);
}

}  // namespace
