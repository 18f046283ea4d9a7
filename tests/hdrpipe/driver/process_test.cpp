// The two-frame process end to end on brackets made from real photos: the
// output follows the dark frame where the bright one clips and the bright one
// in shadows, the moving patch appears once; the fallback copy; entry checks
// on both sides of each limit; every allocation and thread start failing in
// turn leaves the arena as before and no thread alive.
#include <gtest/gtest.h>

#include <cstdlib>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "support/threads_alive.h"
#include "hdr/hdr_bracket.h"
#include "common/worker_pool.h"
#include "hdr/hdr_image.h"
#include "hdrpipe/hdr_engine.h"
#include "hdrpipe/hdr_output.h"
#include "hdrpipe/hdr_process_util.h"
#include "platform/mmem.h"

namespace {

const char* kPhotoDir = "/usr/share/doc/opencv-doc/examples/data/";

struct Engine {
  std::vector<u8> block;
  MemHandle mem = 0;
  HdrContext* ctx = nullptr;
  Engine() : block(size_t(400) << 20) {
    mem = MMemMgrCreate(block.data(), block.size());
    HdrEngine_Create(mem, &ctx);
  }
  ~Engine() {
    HdrEngine_Destroy(mem, ctx);
    MMemMgrDestroy(mem);
  }
  size_t Used() const {
    size_t u = 0, l = 0;
    MMemMgrGetInfo(mem, &u, &l);
    return u;
  }
};

struct Frame {
  std::vector<u8> data;
  ImageFrame f{};
  Frame(int w, int h, u32 fmt, const std::vector<u8>* bytes = nullptr, u8 fill = 0) {
    data = bytes ? *bytes : std::vector<u8>(static_cast<size_t>(w) * h * 3 / 2, fill);
    f.uPixFmt = fmt;
    f.iWidth = w;
    f.iHeight = h;
    f.pu8Plane[0] = data.data();
    f.pu8Plane[1] = data.data() + static_cast<size_t>(w) * h;
    f.iPitch[0] = f.iPitch[1] = w;
  }
  cv::Mat Y() { return cv::Mat(f.iHeight, f.iWidth, CV_8U, f.pu8Plane[0]); }
};

const HdrProcParam kParam{20, -10, 0, 0, 0, 0, 30, 6, 0};

i64 RunPass(Engine& e, Frame& a, Frame& b, Frame& out) {
  ImageFrame frames[2] = {a.f, b.f};
  return HdrEngine_Process(e.mem, e.ctx, frames, 2, &out.f, &kParam, 0, 0);
}

// Pearson correlation of two 8-bit planes over a mask, after a light blur
// that takes the sensor noise out.
double Corr(const cv::Mat& a0, const cv::Mat& b0, const cv::Mat& mask) {
  cv::Mat a, b;
  cv::GaussianBlur(a0, a, cv::Size(0, 0), 1.5);
  cv::GaussianBlur(b0, b, cv::Size(0, 0), 1.5);
  cv::Scalar ma, sa, mb, sb;
  cv::meanStdDev(a, ma, sa, mask);
  cv::meanStdDev(b, mb, sb, mask);
  double s = 0;
  int n = 0;
  for (int y = 0; y < a.rows; ++y)
    for (int x = 0; x < a.cols; ++x)
      if (mask.at<u8>(y, x)) {
        s += (a.at<u8>(y, x) - ma[0]) * (b.at<u8>(y, x) - mb[0]);
        ++n;
      }
  return n ? s / n / (sa[0] * sb[0] + 1e-12) : 0;
}

TEST(HdrProcess, FusedOutputFollowsTheUnclippedFrame) {
  const std::string skimage = "/usr/lib/python3/dist-packages/skimage/data/";
  for (const std::string& path : {std::string(kPhotoDir) + "building.jpg", std::string(kPhotoDir) + "aloeL.jpg",
                                  skimage + "coffee.png", skimage + "astronaut.png"}) {
    const char* name = path.c_str();
    const int W = 800, H = 600;
    bracket::Bracket br = bracket::Make(path, W, H, false);
    Engine e;
    Frame dark(W, H, HDR_FMT_NV21, &br.dark), bright(W, H, HDR_FMT_NV21, &br.bright), out(W, H, HDR_FMT_NV21);
    ASSERT_EQ(RunPass(e, dark, bright, out), 0) << name;
    EXPECT_EQ(e.ctx->brightIndex, 1);
    EXPECT_EQ(e.ctx->regFailed[0], 0u) << name << ": registration fell back";
    // Radiance as the display would show it without clipping.
    cv::Mat mClip(H, W, CV_8U, cv::Scalar(0)), mShadow(H, W, CV_8U, cv::Scalar(0));
    cv::Mat by = bright.Y();
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const cv::Vec3d l = br.radiance.at<cv::Vec3d>(y, x);
        const double lum = 0.114 * l[0] + 0.587 * l[1] + 0.299 * l[2];
        if (by.at<u8>(y, x) >= 250) mClip.at<u8>(y, x) = 255;
        if (lum < 0.03) mShadow.at<u8>(y, x) = 255;
      }
    cv::erode(mClip, mClip, cv::Mat(), cv::Point(-1, -1), 3);
    // Leave the frame's rim (registration border).
    cv::Mat rim(H, W, CV_8U, cv::Scalar(0));
    rim(cv::Rect(24, 24, W - 48, H - 48)).setTo(255);
    mClip &= rim;
    mShadow &= rim;
    ASSERT_GT(cv::countNonZero(mClip), 100) << name;
    ASSERT_GT(cv::countNonZero(mShadow), 500) << name;
    // The dark frame brought to the reference's coordinates by the known
    // homography.
    cv::Mat darkReg;
    cv::warpPerspective(dark.Y(), darkReg, cv::Mat(br.homography), cv::Size(W, H), cv::INTER_LINEAR,
                        cv::BORDER_REPLICATE);
    const double clipDark = Corr(out.Y(), darkReg, mClip), clipBright = Corr(out.Y(), by, mClip);
    const double shadowBright = Corr(out.Y(), by, mShadow), shadowDark = Corr(out.Y(), darkReg, mShadow);
    printf("%s: clipped %d px, output vs dark %.3f, vs bright %.3f; shadows %d px, output vs bright %.3f, vs dark %.3f\n",
           name, cv::countNonZero(mClip), clipDark, clipBright, cv::countNonZero(mShadow), shadowBright, shadowDark);
    // Where the bright frame clips in large areas (coffee's cup rim, the aloe's
    // leaves) the output takes the dark frame's structure; in the other two
    // photos the raised tenth is scattered in small speckles whose inside
    // the dark frame sees as flat, so only the shadows are judged there.
    if (path.find("coffee") != std::string::npos || path.find("aloeL") != std::string::npos) {
      EXPECT_GT(clipDark, 0.6) << name;
      EXPECT_GT(clipDark, clipBright + 0.5) << name;
    }
    EXPECT_GT(shadowBright, 0.8) << name;
    EXPECT_GT(shadowBright, shadowDark + 0.05) << name;
  }
}

TEST(HdrProcess, MovingPatchAppearsOnce) {
  const int W = 800, H = 600;
  bracket::Bracket br = bracket::Make(std::string(kPhotoDir) + "building.jpg", W, H, true);
  Engine e;
  Frame dark(W, H, HDR_FMT_NV21, &br.dark), bright(W, H, HDR_FMT_NV21, &br.bright), out(W, H, HDR_FMT_NV21);
  ASSERT_EQ(RunPass(e, dark, bright, out), 0);
  // The patch is strongly green: V well below neutral. It stands where the
  // reference has it and not where the dark frame had it.
  auto greenShare = [&](Frame& f, cv::Rect r) {
    int n = 0, tot = 0;
    for (int y = r.y + 2; y < r.y + r.height - 2; y += 2)
      for (int x = (r.x + 2) & ~1; x < r.x + r.width - 2; x += 2) {
        const u8 v = f.f.pu8Plane[1][(y >> 1) * f.f.iPitch[1] + x];
        ++tot;
        if (v < 100) ++n;
      }
    return tot ? double(n) / tot : 0.0;
  };
  const cv::Point2d c(br.patchDark.x + br.patchDark.width / 2.0, br.patchDark.y + br.patchDark.height / 2.0);
  // The dark frame's patch seen in reference coordinates.
  const cv::Vec3d q = br.homography * cv::Vec3d(c.x, c.y, 1);
  const cv::Rect ghost(int(q[0] / q[2]) - br.patchDark.width / 2, int(q[1] / q[2]) - br.patchDark.height / 2,
                       br.patchDark.width, br.patchDark.height);
  EXPECT_GT(greenShare(bright, br.patchBright), 0.9);
  EXPECT_LT(greenShare(bright, ghost), 0.1);
  EXPECT_GT(greenShare(out, br.patchBright), 0.8);
  EXPECT_LT(greenShare(out, ghost), 0.2);
}

TEST(HdrProcess, RolesFollowTheMeanLevelAndATieKeepsFrameZero) {
  const int W = 320, H = 240;
  bracket::Bracket br = bracket::Make(std::string(kPhotoDir) + "building.jpg", W, H, false);
  struct Case { const std::vector<u8>* a; const std::vector<u8>* b; int want; };
  const Case cases[] = {{&br.bright, &br.dark, 0}, {&br.dark, &br.bright, 1}, {&br.bright, &br.bright, 0}};
  for (const Case& k : cases) {
    Engine e;
    Frame a(W, H, HDR_FMT_NV21, k.a), b(W, H, HDR_FMT_NV21, k.b), out(W, H, HDR_FMT_NV21);
    RunPass(e, a, b, out);
    EXPECT_EQ(e.ctx->brightIndex, k.want);
    EXPECT_EQ(e.ctx->darkIndex, 1 - k.want);
  }
}

TEST(HdrProcess, FallbackCopiesTheReferenceOrAnswers3) {
  // Flat frames give no keypoints: registration fails.
  for (u32 fmt : {HDR_FMT_NV21, HDR_FMT_NV12}) {
    Engine e;
    const size_t before = e.Used();
    Frame a(320, 240, fmt, nullptr, 60), b(320, 240, fmt, nullptr, 150), out(320, 240, fmt, nullptr, 7);
    for (int i = 0; i < 320 * 240 / 2; i += 7) b.data[320 * 240 + i] = static_cast<u8>(100 + i % 50);
    const i64 rc = RunPass(e, a, b, out);
    EXPECT_EQ(e.ctx->regFailed[0], 1u);
    if (fmt == HDR_FMT_NV21) {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(out.data, b.data);
    } else {
      EXPECT_EQ(rc, 3);
      EXPECT_EQ(out.data, std::vector<u8>(out.data.size(), 7));
    }
    EXPECT_EQ(e.Used(), before);
  }
}

TEST(HdrProcess, EntryLimitsOnBothSides) {
  struct Case { int w0, h0, w1, h1; u32 f0, f1, fo; int wo, ho; i64 want; };
  const Case cases[] = {
      {144, 144, 144, 144, 0x802, 0x802, 0x802, 144, 144, 0},  {142, 144, 142, 144, 0x802, 0x802, 0x802, 142, 144, 3},
      {144, 142, 144, 142, 0x802, 0x802, 0x802, 144, 142, 3},  {146, 144, 146, 144, 0x802, 0x802, 0x802, 146, 144, 0},
      {145, 144, 145, 144, 0x802, 0x802, 0x802, 145, 144, 3},  {160, 160, 176, 160, 0x802, 0x802, 0x802, 160, 160, 2},
      {160, 160, 160, 176, 0x802, 0x802, 0x802, 160, 160, 2},  {160, 160, 160, 160, 0x802, 0x801, 0x802, 160, 160, 2},
      {160, 160, 160, 160, 0x802, 0x802, 0x801, 160, 160, 2},  {160, 160, 160, 160, 0x803, 0x803, 0x803, 160, 160, 22},
      {160, 160, 160, 160, 0x801, 0x801, 0x801, 160, 160, 3},  // flat NV12: fallback refuses
  };
  for (const Case& k : cases) {
    Engine e;
    const size_t before = e.Used();
    Frame a(k.w0, k.h0, k.f0, nullptr, 60), b(k.w1, k.h1, k.f1, nullptr, 150), out(k.wo, k.ho, k.fo, nullptr, 1);
    EXPECT_EQ(RunPass(e, a, b, out), k.want) << k.w0 << "x" << k.h0 << " / " << k.w1 << "x" << k.h1;
    EXPECT_EQ(e.Used(), before);
  }
}

// Each failure runs in a child process so that the parent's arena stays
// comparable; the child reports 0 when the arena is back to its start and no
// thread is left, 1 otherwise, 2 for a success status, 100 and above when it
// ended before reporting.
int FailureChild(Engine& e, Frame& dark, Frame& bright, Frame& out, long allocN, long threadN, size_t before,
                 int threads) {
  const pid_t pid = fork();
  if (pid == 0) {
    threads = vltest::ThreadsAlive();  // a forked child runs on one thread
    MMemTest_FailAllocation(allocN, 0);
    PoolThreadTest_FailCreate(threadN, 0);
    const i64 rc = RunPass(e, dark, bright, out);
    MMemTest_FailAllocation(0, 0);
    PoolThreadTest_FailCreate(0, 0);
    const bool clean = e.Used() == before && vltest::ThreadsAliveSettled(threads) == threads;
    _exit(rc == 0 ? 12 : (clean ? 10 : 11));
  }
  // Codes of our own start at 10, so that a sanitizer's own exit code (1)
  // counts as an ended child like a signal does.
  int st = 0;
  waitpid(pid, &st, 0);
  if (WIFEXITED(st) && WEXITSTATUS(st) >= 10 && WEXITSTATUS(st) <= 12) return WEXITSTATUS(st) - 10;
  return 100 + (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
}

TEST(HdrProcess, FailuresInTurnLeaveNothingBehind) {
  const int W = 480, H = 352;
  bracket::Bracket br = bracket::Make(std::string(kPhotoDir) + "building.jpg", W, H, false);
  Engine e;
  Frame dark(W, H, HDR_FMT_NV21, &br.dark), bright(W, H, HDR_FMT_NV21, &br.bright), out(W, H, HDR_FMT_NV21);
  const size_t before = e.Used();
  const int threads = vltest::ThreadsAlive();
  MMemTest_FailAllocation(0, 0);
  PoolThreadTest_FailCreate(0, 0);
  ASSERT_EQ(RunPass(e, dark, bright, out), 0);
  const long allocs = MMemTest_AllocationCount();
  const long starts = PoolThreadTest_CreateCount();
  ASSERT_EQ(e.ctx->regFailed[0], 0u);
  ASSERT_EQ(e.Used(), before);
  ASSERT_GT(starts, 10);
  // Every allocation with VLTEST_FULL_WALK=1; by default the first 120 and
  // every fourth after them (a sanitizer build takes minutes for all).
  const char* full = std::getenv("VLTEST_FULL_WALK");
  const bool all = full && full[0] == '1';
  for (long n = 1; n <= allocs; n += (all || n < 120) ? 1 : 4) {
    const int r = FailureChild(e, dark, bright, out, n, 0, before, threads);
    EXPECT_TRUE(r == 0 || r == 2) << "allocation " << n << (r >= 100 ? " ended the pass" : " left blocks or threads");
  }
  for (long n = 1; n <= starts; ++n) {
    const int r = FailureChild(e, dark, bright, out, 0, n, before, threads);
    EXPECT_EQ(r, 0) << "thread start " << n;
  }
}

TEST(HdrSaturationCurve, NeutralAndEnds) {
  std::vector<u8> c(4096);
  HdrProcess_SaturationCurve(c.data(), 0);
  EXPECT_EQ(c[0], 0);
  EXPECT_EQ(c[2048], 128);
  EXPECT_EQ(c[4095], 255);
  for (int x = 1; x < 4096; ++x) {
    if (x == 2048) continue;
    const int want = x < 3072 ? (x + 8) >> 4 : std::min((x + 7) >> 4, 255);
    ASSERT_EQ(c[x], want) << x;
  }
  // p > 0 pushes values near neutral away from it, p < 0 toward it.
  std::vector<u8> plus(4096), minus(4096);
  HdrProcess_SaturationCurve(plus.data(), 50);
  HdrProcess_SaturationCurve(minus.data(), -50);
  EXPECT_LT(plus[1800], c[1800]);
  EXPECT_GT(plus[2300], c[2300]);
  EXPECT_GT(minus[1800], c[1800]);
  EXPECT_LT(minus[2300], c[2300]);
}

}  // namespace
