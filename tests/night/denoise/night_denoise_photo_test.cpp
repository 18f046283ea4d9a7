// The denoise passes on real photos with the sensor noise of the burst
// generator (one dark frame, no motion), scored by PSNR against the clean
// photo beside cv::fastNlMeansDenoising. The figures are printed; the checks
// ask that each pass brings its component closer to the truth (the wavelet
// pass: no further than a little away from it).
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "denoise_ref.h"
#include "night/denoise/night_denoise.h"
#include "night/night_burst.h"
#include "support/pooled.h"

namespace {

using dnref::Frame;

class PhotoTest : public vltest::PooledTest, public ::testing::WithParamInterface<int> {};

Frame FromNv21(const cv::Mat& nv21, int w, int h) {
  Frame f = dnref::MakeFrame(0x802, w, h, 1, 0);
  for (int y = 0; y < h; ++y) std::memcpy(&f.p[0][static_cast<size_t>(y) * w], nv21.ptr(y), w);
  for (int y = 0; y < h / 2; ++y) std::memcpy(&f.p[1][static_cast<size_t>(y) * w], nv21.ptr(h + y), w);
  return f;
}

double LumaPsnr(Frame& a, Frame& b, int w, int h) { return dnref::Psnr(a.Plane(0, w, h), b.Plane(0, w, h)); }
double ChromaPsnr(Frame& a, Frame& b, int w, int h) { return dnref::Psnr(a.Plane(1, w, h / 2), b.Plane(1, w, h / 2)); }

NightParam Params(int keep, int level, int mode, int level2) {
  NightParam p;
  NightParam_Init(&p);
  p.iKeepMerged = keep, p.iDenoiseLevel = level, p.iDenoiseMode = mode, p.iDenoiseLevel2 = level2;
  return p;
}

TEST_P(PhotoTest, PassesLowerTheNoiseOfADarkFrame) {
  const int iso = GetParam(), w = 640, h = 480;
  for (const std::string& path : {nightburst::OpencvData("building.jpg"), nightburst::SkimageData("astronaut.png")}) {
    cv::Mat clean = nightburst::LoadPhoto(path, w, h);
    if (clean.empty()) GTEST_SKIP() << "no photo " << path;
    // Three stops darker, as a night frame.
    clean.convertTo(clean, -1, 0.125 * 2.2, 8);
    cv::Mat noisy = clean.clone();
    nightburst::AddSensorNoise(noisy, iso, 17);
    Frame truth = FromNv21(nightburst::ToNv21(clean), w, h);
    Frame in = FromNv21(nightburst::ToNv21(noisy), w, h);
    const double yIn = LumaPsnr(in, truth, w, h), cIn = ChromaPsnr(in, truth, w, h);

    // Wavelet luma pass (guide: the frame itself, as with the tone stage
    // off) and guided chroma; then range filter on both.
    Frame a = in, guide = in;
    const NightParam pa = Params(0, -1, 1, 10);
    ASSERT_EQ(NightWavelet_DenoiseTwoLevel(0, pool_, &a.f, &guide.f, &pa, 0), VL_OK);
    ASSERT_EQ(NightWavelet_DenoiseByLevel(0, pool_, &a.f, &pa), VL_OK);
    Frame b = in;
    const NightParam pb = Params(1, 20, 0, 10);
    ASSERT_EQ(NightWavelet_DenoiseTwoLevel(0, pool_, &b.f, nullptr, &pb, 0), VL_OK);
    ASSERT_EQ(NightWavelet_DenoiseByLevel(0, pool_, &b.f, &pb), VL_OK);

    cv::Mat nlm;
    std::string nl = "n/a";
    if (dnref::NlMeans(in.Plane(0, w, h), nlm, 10.0f, 7, 21))
      nl = std::to_string(dnref::Psnr(nlm, truth.Plane(0, w, h)));
    std::printf(
        "%s ISO %d: luma noisy %.2f, wavelet %.2f, range %.2f, fastNlMeans(h 10) %s dB; chroma noisy %.2f, "
        "guided %.2f, range %.2f dB\n",
        path.substr(path.rfind('/') + 1).c_str(), iso, yIn, LumaPsnr(a, truth, w, h), LumaPsnr(b, truth, w, h),
        nl.c_str(), cIn, ChromaPsnr(a, truth, w, h), ChromaPsnr(b, truth, w, h));
    EXPECT_GT(LumaPsnr(b, truth, w, h), yIn);
    // The wavelet pass only reaches the quarter-scale band, where a single
    // frame's speckle has mostly averaged out; it must not cost detail.
    EXPECT_GT(LumaPsnr(a, truth, w, h), yIn - 0.6);
    EXPECT_GT(ChromaPsnr(a, truth, w, h), cIn);
    EXPECT_GT(ChromaPsnr(b, truth, w, h), cIn);
  }
}

INSTANTIATE_TEST_SUITE_P(Iso, PhotoTest, ::testing::Values(800, 1600, 3200));

}  // namespace
