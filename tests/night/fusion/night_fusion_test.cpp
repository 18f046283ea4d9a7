// Align-and-fuse end to end on generated bursts registered by the real
// registration: identical frames, noise reduction against the clean photo,
// the moving object, repeat runs and threads, failure paths.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <vector>

#include "night/align/night_align.h"
#include "night/night_burst.h"
#include "night/night_image.h"
#include "platform/mmem.h"
#include "support/fixtures.h"
#include "support/pooled.h"

namespace {

struct FuseRun {
  i32 status = -1;
  cv::Mat out;  // NV21, (h * 3 / 2) x w
  NightAlignParams p;
};

// Copies of the burst's frames (the stage writes into its inputs).
struct Frames {
  std::vector<cv::Mat> mats;
  std::vector<ImageFrame> img;
  NightFrameList list{};
  explicit Frames(const std::vector<cv::Mat>& nv21, int w, int h) {
    for (const cv::Mat& m : nv21) mats.push_back(m.clone());
    for (cv::Mat& m : mats) img.push_back(nightburst::Nv21Frame(m, w, h));
    list.count = static_cast<i64>(img.size());
    for (size_t i = 0; i < img.size(); ++i) list.frames[i] = &img[i];
  }
};

FuseRun Fuse(WorkerPool* pool, const std::vector<cv::Mat>& nv21, int w, int h, int level = 4, int ref = 0,
         int reduce = 0, int levels = 1) {
  Frames f(nv21, w, h);
  FuseRun r;
  NightAlign_InitParams(&r.p);
  r.p.iRefIndex = ref;
  r.p.iLevel = level;
  r.p.iReduceMode = reduce;
  r.p.iStripLevels = levels;
  r.out = cv::Mat(h * 3 / 2, w, CV_8UC1, cv::Scalar(7));
  ImageFrame out = nightburst::Nv21Frame(r.out, w, h);
  NightHandle* hd = nullptr;
  Night_Create(0, &hd);
  r.status = NightAlign_Run(hd, pool, &f.list, &out, &r.p);
  NightImg_Free(0, &r.p.stTexture);
  Night_Destroy(&hd);
  return r;
}

cv::Mat Luma(const cv::Mat& nv21, int h) { return nv21.rowRange(0, h); }

cv::Mat CleanLuma(const nightburst::Burst& b, int k) {
  cv::Mat nv = nightburst::ToNv21(b.clean[k]);
  return nv.rowRange(0, b.height).clone();
}

// Mean squared error over a mask (8-bit non-zero) of two luma planes.
double Mse(const cv::Mat& a, const cv::Mat& b, const cv::Mat& mask) {
  cv::Mat d;
  cv::absdiff(a, b, d);
  d.convertTo(d, CV_64F);
  d = d.mul(d);
  return cv::mean(d, mask)[0];
}

// Flat parts of a clean luma plane away from the border and the object.
cv::Mat FlatMask(const cv::Mat& clean, const cv::Rect& object) {
  cv::Mat gx, gy, mag;
  cv::Sobel(clean, gx, CV_32F, 1, 0);
  cv::Sobel(clean, gy, CV_32F, 0, 1);
  cv::magnitude(gx, gy, mag);
  cv::Mat blurred;
  cv::blur(mag, blurred, cv::Size(9, 9));
  cv::Mat mask = blurred < 12.0f;
  mask(cv::Rect(0, 0, clean.cols, 24)).setTo(0);
  mask(cv::Rect(0, clean.rows - 24, clean.cols, 24)).setTo(0);
  mask(cv::Rect(0, 0, 24, clean.rows)).setTo(0);
  mask(cv::Rect(clean.cols - 24, 0, 24, clean.rows)).setTo(0);
  cv::Rect grown(object.x - 140, object.y - 16, object.width + 280, object.height + 32);
  mask(grown & cv::Rect(0, 0, clean.cols, clean.rows)).setTo(0);
  return mask;
}

nightburst::Burst MakeBurst(const char* photo, int w, int h, int frames, uint32_t seed, bool moving, int iso = 1600) {
  nightburst::BurstSpec spec;
  spec.photo = nightburst::OpencvData(photo);
  spec.width = w, spec.height = h, spec.frames = frames, spec.seed = seed;
  spec.movingObject = moving;
  spec.iso = iso;
  return nightburst::MakeBurst(spec);
}

class NightFusion : public vltest::PooledTest {};

}  // namespace

// N copies of one frame fuse into its luma exactly (every weight is the
// reference's, and the reciprocal table's rounding cannot move a byte).
TEST_F(NightFusion, IdenticalFramesGiveTheReference) {
  nightburst::Burst b = MakeBurst("building.jpg", 480, 360, 1, 3, false);
  for (int levels : {0, 1, 3}) {
    SCOPED_TRACE(levels);
    std::vector<cv::Mat> same(4, b.nv21[0]);
    FuseRun r = Fuse(pool_, same, 480, 360, 4, 0, 0, levels);
    ASSERT_EQ(r.status, VL_OK);
    // Away from the frame's border, whose strips carry replicated and
    // smoothed margins into the coarse levels.
    const cv::Rect inner(16, 16, 448, 328);
    EXPECT_EQ(cv::norm(Luma(r.out, 360)(inner), Luma(b.nv21[0], 360)(inner), cv::NORM_INF), 0.0);
    EXPECT_EQ(r.p.iKeptCount, 4);
    EXPECT_EQ(r.p.rcValid.left, 0);
    EXPECT_EQ(r.p.rcValid.right, 480);
    // The chroma is the reference's, through a 3 x 3 mean at half size and
    // back when the pyramid has levels.
    const cv::Rect cinner(16, 8, 448, 164);
    cv::Mat c0 = b.nv21[0].rowRange(360, 540)(cinner), c1 = r.out.rowRange(360, 540)(cinner);
    if (levels == 0)
      EXPECT_EQ(cv::norm(c0, c1, cv::NORM_INF), 0.0);
    else
      EXPECT_LT(cv::norm(c0, c1, cv::NORM_L1) / c0.total(), 6.0);
  }
}

// N noisy copies of one clean frame: in flat parts the fused frame's noise
// variance comes near sigma^2 / N.
TEST_F(NightFusion, NoisyCopiesAverageToSigmaSquaredOverN) {
  const int N = 6;
  nightburst::BurstSpec spec;
  spec.photo = nightburst::OpencvData("building.jpg");
  spec.width = 480, spec.height = 360, spec.frames = 1, spec.iso = 0;
  const nightburst::Burst b = nightburst::MakeBurst(spec);
  std::vector<cv::Mat> noisy;
  for (int i = 0; i < N; ++i) {
    cv::Mat c = b.clean[0].clone();
    nightburst::AddSensorNoise(c, 1600, 100 + i);
    noisy.push_back(nightburst::ToNv21(c));
  }
  FuseRun r = Fuse(pool_, noisy, 480, 360);
  ASSERT_EQ(r.status, VL_OK);
  EXPECT_EQ(r.p.iKeptCount, N);
  const cv::Mat clean = CleanLuma(b, 0);
  const cv::Mat mask = FlatMask(clean, cv::Rect(0, 0, 0, 0));
  ASSERT_GT(cv::countNonZero(mask), 5000);
  auto variance = [&](const cv::Mat& a) {
    cv::Mat d;
    cv::subtract(a, clean, d, cv::noArray(), CV_64F);
    cv::Scalar mu, sd;
    cv::meanStdDev(d, mu, sd, mask);
    return sd[0] * sd[0];
  };
  const double one = variance(Luma(noisy[0], 360)), fused = variance(Luma(r.out, 360));
  std::printf("[ figures ] flat-area noise variance: one frame %.2f, fused %.2f (ratio %.3f, 1/N = %.3f)\n", one, fused,
              fused / one, 1.0 / N);
  EXPECT_GT(fused / one, 0.8 / N);
  EXPECT_LT(fused / one, 1.5 / N);
}

// A hand-held burst of a static scene: several dB above one frame against
// the clean photo.
TEST_F(NightFusion, HandHeldBurstGainsOverOneFrame) {
  nightburst::Burst b = MakeBurst("leuvenA.jpg", 480, 360, 6, 5, false);
  FuseRun r = Fuse(pool_, b.nv21, 480, 360);
  ASSERT_EQ(r.status, VL_OK);
  EXPECT_EQ(r.p.iKeptCount, 6);
  const cv::Rect inner(16, 16, 448, 328);
  const cv::Mat clean = CleanLuma(b, 0);
  const double one = cv::PSNR(Luma(b.nv21[0], 360)(inner), clean(inner));
  const double fused = cv::PSNR(Luma(r.out, 360)(inner), clean(inner));
  std::printf("[ figures ] hand-held leuvenA, 6 frames: PSNR one frame %.2f dB, fused %.2f dB\n", one, fused);
  EXPECT_GT(fused, one + 3.0);
}

// The moving object comes from the reference: along the trail of its later
// positions the fused frame keeps the reference's background, where a plain
// average of the frames (registered by their true transforms) shows a ghost.
TEST_F(NightFusion, MovingObjectStaysWithTheReference) {
  const int N = 6;
  nightburst::Burst b = MakeBurst("building.jpg", 480, 360, N, 5, true);
  FuseRun r = Fuse(pool_, b.nv21, 480, 360);
  ASSERT_EQ(r.status, VL_OK);
  const cv::Mat clean = CleanLuma(b, 0);
  cv::Mat acc = cv::Mat::zeros(360, 480, CV_64F);
  for (int k = 0; k < N; ++k) {
    cv::Mat w, d;
    cv::warpPerspective(Luma(b.nv21[k], 360), w, b.homography[k], cv::Size(480, 360),
                        cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_REPLICATE);
    w.convertTo(d, CV_64F);
    acc += d;
  }
  cv::Mat average;
  acc.convertTo(average, CV_8U, 1.0 / N);
  const cv::Rect trail(b.object0.x + b.object0.width, b.object0.y + 8, 20 * (N - 2), b.object0.height - 16);
  cv::Mat m = cv::Mat::zeros(360, 480, CV_8U);
  m(trail).setTo(255);
  const double fused = std::sqrt(Mse(Luma(r.out, 360), clean, m));
  const double one = std::sqrt(Mse(Luma(b.nv21[0], 360), clean, m));
  const double mean = std::sqrt(Mse(average, clean, m));
  std::printf("[ figures ] object trail rms error: fused %.2f, one frame %.2f, plain average %.2f\n", fused, one, mean);
  EXPECT_LT(fused, 1.25 * one);
  EXPECT_LT(fused, 0.4 * mean);
}

namespace {

// Three-plane 4:2:0 copy of an NV21 frame: (h * 3 / 2) x w, U and V planes
// of w / 2 x h / 2 after the luma.
cv::Mat ToI420(const cv::Mat& nv21, int w, int h) {
  cv::Mat out(h * 3 / 2, w, CV_8U);
  nv21.rowRange(0, h).copyTo(out.rowRange(0, h));
  u8* u = out.data + static_cast<size_t>(w) * h;
  u8* v = u + static_cast<size_t>(w / 2) * (h / 2);
  for (int y = 0; y < h / 2; ++y)
    for (int x = 0; x < w / 2; ++x) {
      v[y * (w / 2) + x] = nv21.at<u8>(h + y, 2 * x);
      u[y * (w / 2) + x] = nv21.at<u8>(h + y, 2 * x + 1);
    }
  return out;
}

ImageFrame I420Frame(cv::Mat& m, int w, int h) {
  ImageFrame f{};
  f.uPixFmt = PIXFMT_I420;
  f.iWidth = w, f.iHeight = h;
  f.pu8Plane[0] = m.data;
  f.pu8Plane[1] = m.data + static_cast<size_t>(w) * h;
  f.pu8Plane[2] = f.pu8Plane[1] + static_cast<size_t>(w / 2) * (h / 2);
  f.iPitch[0] = w;
  f.iPitch[1] = f.iPitch[2] = w / 2;
  return f;
}

}  // namespace

// Three-plane frames: identical ones keep the reference's luma inside
// (with the completion off: on these levels it adds displaced copies of the
// reference on every block); 12 noisy copies average their noise, with the
// completion's extra weight, and their chroma planes are written.
TEST_F(NightFusion, ThreePlaneFrames) {
  nightburst::BurstSpec spec;
  spec.photo = nightburst::OpencvData("building.jpg");
  spec.width = 480, spec.height = 360, spec.frames = 1, spec.iso = 0;
  const nightburst::Burst b = nightburst::MakeBurst(spec);
  const cv::Mat cleanI420 = ToI420(nightburst::ToNv21(b.clean[0]), 480, 360);
  for (int n : {3, 12}) {
    std::vector<cv::Mat> mats;
    for (int i = 0; i < n; ++i) {
      cv::Mat c = b.clean[0].clone();
      if (n == 12) nightburst::AddSensorNoise(c, 1600, 300 + i);
      mats.push_back(ToI420(nightburst::ToNv21(c), 480, 360));
    }
    std::vector<cv::Mat> work;
    std::vector<ImageFrame> img;
    for (const cv::Mat& m : mats) work.push_back(m.clone());
    for (cv::Mat& m : work) img.push_back(I420Frame(m, 480, 360));
    NightFrameList list{};
    list.count = n;
    for (int i = 0; i < n; ++i) list.frames[i] = &img[i];
    NightAlignParams p;
    NightAlign_InitParams(&p);
    p.iRefIndex = 0;
    p.iCompletionOn = n == 12;
    cv::Mat outMat(540, 480, CV_8U, cv::Scalar(5));
    ImageFrame out = I420Frame(outMat, 480, 360);
    ASSERT_EQ(NightAlign_Run(nullptr, pool_, &list, &out, &p), VL_OK) << n;
    NightImg_Free(0, &p.stTexture);
    const cv::Rect inner(16, 16, 448, 328);
    if (n == 3) {
      EXPECT_EQ(cv::norm(outMat.rowRange(0, 360)(inner), mats[0].rowRange(0, 360)(inner), cv::NORM_INF), 0.0);
    } else {
      const double one = cv::norm(mats[0].rowRange(0, 360)(inner), cleanI420.rowRange(0, 360)(inner), cv::NORM_L2SQR);
      const double fused = cv::norm(outMat.rowRange(0, 360)(inner), cleanI420.rowRange(0, 360)(inner), cv::NORM_L2SQR);
      std::printf("[ figures ] 12 three-plane copies: luma squared error ratio %.3f\n", fused / one);
      EXPECT_LT(fused, one / 4);
    }
    // Chroma planes written and near the clean chroma.
    const cv::Mat chroma = outMat.rowRange(360, 540), cleanC = cleanI420.rowRange(360, 540);
    EXPECT_LT(cv::norm(chroma, cleanC, cv::NORM_L1) / chroma.total(), n == 12 ? 6.0 : 3.0) << n;
  }
}
