// The night run end to end on dark hand-held bursts of real photos (three
// stops under, shot and read noise, a moving object), tone off: well above
// one noisy frame and level with OpenCV's align-and-average, no
// ghost of the moving object as strong as the average's, equal bytes on a repeat run, and allocation
// failures that end the run with 4 (5 for a worker pool) and leave nothing
// behind.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "night/night_burst.h"
#include "night/night_process.h"
#include "night/night_reference.h"
#include "night/night_tuning.h"
#include "platform/mmem.h"

namespace {

nightburst::Burst Dark(int w, int h, int frames, int iso, uint32_t seed, const char* photo = "building.jpg") {
  nightburst::BurstSpec s;
  s.photo = nightburst::OpencvData(photo);
  s.width = w, s.height = h, s.frames = frames, s.seed = seed, s.iso = iso;
  s.stops = -3.0;
  s.movingObject = true;
  s.maxShift = 5.0;
  s.maxAngle = 0.3;
  return nightburst::MakeBurst(s);
}

// The enhancement tuning of the ISO with the tone stage off.
NightParam Tuned(int iso) {
  NightParam p;
  NightParam_Init(&p);
  NightTuning_Apply(&p, NightTuning_Table(0)[NightTuning_Band(iso)]);
  p.iMergeStrength = 0, p.iMergeOffset = 0, p.iMergeWindow = 32;
  p.iRefIndex = 0;
  return p;
}

struct BurstRun {
  std::vector<cv::Mat> nv21;
  std::vector<ImageFrame> img;
  NightFrameList list{};
  cv::Mat out;
  ImageFrame outImg{};
  i32 status = -1;
  BurstRun(const nightburst::Burst& b) {
    for (const cv::Mat& m : b.nv21) nv21.push_back(m.clone());
    for (cv::Mat& m : nv21) img.push_back(nightburst::Nv21Frame(m, b.width, b.height));
    list.count = static_cast<i64>(img.size());
    for (size_t i = 0; i < img.size(); ++i) list.frames[i] = &img[i];
    out = cv::Mat(b.height * 3 / 2, b.width, CV_8U, cv::Scalar(0));
    outImg = nightburst::Nv21Frame(out, b.width, b.height);
  }
  i32 Go(NightHandle* h, NightParam p) {
    status = Night_Process(h, &p, &list, &outImg);
    return status;
  }
};

// Structure of the error inside r: the difference smoothed (noise averages
// out, a ghost does not), then its mean magnitude.
double GhostError(const cv::Mat& a, const cv::Mat& truth, const cv::Rect& r) {
  cv::Mat d;
  cv::subtract(a, truth, d, cv::noArray(), CV_32F);
  cv::GaussianBlur(d, d, cv::Size(0, 0), 3.0);
  return cv::mean(cv::abs(d(r)))[0];
}

}  // namespace

TEST(NightProcessBurst, BeatsOneFrameAndAlignAverageWithoutGhosts) {
  NightHandle* h = nullptr;
  ASSERT_EQ(Night_Create(0, &h), VL_OK);
  const struct { int iso; uint32_t seed; const char* photo; } cases[] = {
      {800, 11, "building.jpg"}, {1600, 12, "building.jpg"}, {3200, 13, "building.jpg"}};
  for (const auto& c : cases) {
    const nightburst::Burst b = Dark(640, 480, 6, c.iso, c.seed, c.photo);
    ASSERT_EQ(b.nv21.size(), 6u);
    const cv::Mat truth = nightref::Luma(nightburst::ToNv21(b.clean[0]), b.height).clone();
    std::vector<cv::Mat> lumas;
    for (const cv::Mat& m : b.nv21) lumas.push_back(nightref::Luma(m, b.height).clone());
    const cv::Mat avg = nightref::AlignAverage(lumas, 0);
    BurstRun r(b);
    ASSERT_EQ(r.Go(h, Tuned(c.iso)), VL_OK) << c.iso;
    const cv::Mat ours = nightref::Luma(r.out, b.height);
    const int border = 16;
    const double pOne = nightref::Psnr(lumas[0], truth, border), pAvg = nightref::Psnr(avg, truth, border);
    const double pOurs = nightref::Psnr(ours, truth, border);
    std::printf("ISO %d: one frame %.2f dB, align-and-average %.2f dB, night run %.2f dB\n", c.iso, pOne, pAvg, pOurs);
    // Fusion alone (the denoise passes add their share on top): at least
    // 2 dB over one frame, 4 dB from ISO 1600 on, within 1.5 dB of the
    // align-and-average that ghosts.
    EXPECT_GE(pOurs, pOne + (c.iso >= 1600 ? 4.0 : 2.0)) << c.iso;
    EXPECT_GT(pOurs, pAvg - 1.5) << c.iso;
    // Where the object passes in later frames the reference shows the
    // scene: a ghost there would show as a large error.
    const cv::Rect ghost = (b.object0 + cv::Point(80, 0)) | (b.object0 + cv::Point(100, 0));
    const double gOurs = GhostError(ours, truth, ghost), gAvg = GhostError(avg, truth, ghost);
    const double gOne = GhostError(lumas[0], truth, ghost);
    std::printf("  ghost region error: one frame %.2f, align-and-average %.2f, night run %.2f\n", gOne, gAvg, gOurs);
    EXPECT_LT(gOurs, 0.75 * gAvg) << c.iso;
  }
  Night_Destroy(&h);
}

TEST(NightProcessBurst, RepeatRunsGiveTheSameBytes) {
  const nightburst::Burst b = Dark(320, 240, 4, 1600, 21);
  NightHandle* h = nullptr;
  ASSERT_EQ(Night_Create(0, &h), VL_OK);
  NightParam p = Tuned(1600);
  p.iPostEnable = 1;
  BurstRun a(b), c(b);
  ASSERT_EQ(a.Go(h, p), VL_OK);
  ASSERT_EQ(c.Go(h, p), VL_OK);
  EXPECT_EQ(cv::norm(a.out, c.out, cv::NORM_INF), 0.0);
  Night_Destroy(&h);
}

TEST(NightProcessBurst, AllocationFailuresEndTheRunAndLeaveNothing) {
  const nightburst::Burst b = Dark(160, 120, 3, 1600, 31);
  // The handle lives on a memory manager: what the run takes from it must
  // all be back afterwards.
  std::vector<u8> block(64 << 20);
  const MemHandle mem = MMemMgrCreate(block.data(), block.size());
  ASSERT_NE(mem, 0u);
  NightHandle* h = nullptr;
  ASSERT_EQ(Night_Create(mem, &h), VL_OK);
  size_t base = 0, largest = 0;
  MMemMgrGetInfo(mem, &base, &largest);
  NightParam p = Tuned(1600);
  p.iPostEnable = 1;
  p.iDetailMode = 0;
  {
    BurstRun r(b);
    MMemTest_FailAllocation(0, 0);
    ASSERT_EQ(r.Go(h, p), VL_OK);
  }
  const long total = MMemTest_AllocationCount();
  ASSERT_GT(total, 5);
  int fours = 0;
  for (long nth = 1; nth <= total; ++nth) {
    BurstRun r(b);
    MMemTest_FailAllocation(nth, 0);
    const i32 rc = r.Go(h, p);
    MMemTest_FailAllocation(0, 0);
    EXPECT_TRUE(rc == VL_NO_MEMORY || rc == NIGHT_PROCESS_POOL || rc == VL_OK) << "allocation " << nth << ": " << rc;
    fours += rc == VL_NO_MEMORY;
    size_t used = 0;
    MMemMgrGetInfo(mem, &used, &largest);
    EXPECT_EQ(used, base) << "allocation " << nth;
    EXPECT_EQ(h->guideMask, nullptr);
  }
  EXPECT_GT(fours, 0);
  Night_Destroy(&h);
  MMemMgrDestroy(mem);
}
