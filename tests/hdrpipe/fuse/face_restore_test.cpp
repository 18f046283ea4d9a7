// Face region pass: no faces leave the guide alone; the pass against a
// reference from the lift curve (cv::LUT), the library's erosion and the
// reference pyramid blend; the highlight-ghost flag on both values;
// allocation failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "fuse_support.h"
#include "hdr/hdr_morph.h"
#include "hdrpipe/fuse/hdr_fusion_passes.h"
#include "pass_scene.h"
#include "pyramid_reference.h"

namespace {

using fusetest::PassScene;
using fusetest::View8;

// Drops four fraction bits with rounding, then clamps to a byte: 4087 gives 255, 4088 would give
// 256 and is held at 255, and -9 gives -1 and is held at 0.
cv::Mat Narrow(const cv::Mat& r) {
  cv::Mat o(r.size(), CV_8UC1);
  for (int i = 0; i < static_cast<int>(r.total()); ++i)
    o.at<uint8_t>(i) = static_cast<uint8_t>(std::min(std::max((r.at<int16_t>(i) + 8) >> 4, 0), 255));
  return o;
}

cv::Mat Complement(const cv::Mat& wa) {
  cv::Mat wb(wa.size(), CV_8UC1);
  // The pair sums to 256, except that a weight of 0 gets 255, since 256 does not fit a byte.
  for (int i = 0; i < static_cast<int>(wa.total()); ++i)
    wb.at<uint8_t>(i) = wa.at<uint8_t>(i) > 0 ? static_cast<uint8_t>(256 - wa.at<uint8_t>(i)) : 255;
  return wb;
}

// Reads toneOutput as the pass's input, so it has to run before the pass writes there. Erosion
// works in place, hence the clones of the masks.
cv::Mat ReferenceFaces(PassScene& s) {
  HdrContext& c = s.ctx;
  const cv::Mat yb = View8(c.workImage[c.brightIndex]).clone();
  const int w = yb.cols, h = yb.rows;
  cv::Mat lift(1, 256, CV_8UC1);
  for (int j = 0; j < 256; ++j) {
    const double x = (255 - j) / 256.0;
    // The linear toe meets the power curve at x = 0.018. As an example, j = 128 gives x = 0.496, f
    // = 0.450 and v = 115, so the lifted luma is 140.
    const double f = x <= 0.018 ? x * std::pow(0.018, 0.14) : std::pow(x, 1.14);
    const int v = static_cast<int>(255 * f + 0.5);
    lift.at<uint8_t>(j) = static_cast<uint8_t>(v <= 255 ? 255 - v : 0);
  }
  cv::Mat L;
  cv::LUT(yb, lift, L);
  cv::Mat mk = View8(c.faceMaskB).clone();
  HdrMask_Erode(mk.data, static_cast<int>(mk.step[0]), w, h, 32);
  L = Narrow(fusetest::ReferenceBlend(yb, L, mk, Complement(mk), 6));
  cv::Mat e16 = View8(c.faceMaskB).clone();
  HdrMask_Erode(e16.data, static_cast<int>(e16.step[0]), w, h, 16);
  cv::Mat wa(h, w, CV_8UC1);
  for (int i = 0; i < w * h; ++i) {
    // Zeroes the rim of faceMaskB, the pixels that are set but do not survive the erosion by 16.
    // The core and everything outside keep the faceMaskA value.
    int m = (View8(c.faceMaskB).at<uint8_t>(i) == 0 || e16.at<uint8_t>(i)) ? View8(c.faceMaskA).at<uint8_t>(i) : 0;
    if (View8(c.darkPreferMask).at<uint8_t>(i)) m = 0;
    // Comes after the dark-prefer line, so a pixel set in both masks ends at 255 when the flag is
    // 1.
    if (s.ctx.highlightGhostFlag == 1 && View8(c.brightPreferMask).at<uint8_t>(i)) m = 255;
    const int t = L.at<uint8_t>(i);
    // Fades the weight out in highlights without a step: 32 up to 200, 16 at 216, 0 from 232. With
    // m = 230, k = 16 gives a weight of 115.
    const int k = t < 200 ? 32 : (t <= 232 ? 232 - t : 0);
    wa.at<uint8_t>(i) = static_cast<uint8_t>((k * m + 16) >> 5);
  }
  return Narrow(fusetest::ReferenceBlend(L, View8(c.toneOutput), wa, Complement(wa), 4));
}

void Populate(PassScene& s, int faces, int flag) {
  s.SetPhoto("baboon.jpg");
  const int w = s.Y(0).cols, h = s.Y(0).rows;
  s.ctx.faceInfo.count = faces;
  s.ctx.highlightGhostFlag = flag;
  cv::Mat tone = View8(s.ctx.toneOutput);
  cv::addWeighted(s.Y(0), 0.5, s.Y(1), 0.5, 10, tone);
  cv::Mat fb = View8(s.ctx.faceMaskB), fa = View8(s.ctx.faceMaskA);
  cv::ellipse(fb, cv::Point(w / 2, h / 2), cv::Size(w / 3, h / 3), 0, 0, 360, cv::Scalar(255), -1);
  cv::ellipse(fa, cv::Point(w / 2, h / 2), cv::Size(w / 3 + 6, h / 3 + 6), 0, 0, 360, cv::Scalar(230), -1);
  cv::GaussianBlur(fa, fa, cv::Size(0, 0), 4);
  cv::rectangle(View8(s.ctx.darkPreferMask), cv::Rect(w / 2, h / 2, 10, 10), cv::Scalar(255), -1);
  // Lies outside both ellipses, so in this corner only the flag can raise the weight.
  cv::rectangle(View8(s.ctx.brightPreferMask), cv::Rect(4, 4, w / 5, h / 5), cv::Scalar(255), -1);
}

TEST(FaceRestore, NoFaceLeavesTheGuideAndItsMemory) {
  PassScene s(128, 96);
  // The masks are filled and the flag is 1, so only the zero face count can keep the guide
  // unchanged.
  Populate(s, 0, 1);
  const cv::Mat before = View8(s.ctx.toneOutput).clone();
  fusetest::Arena arena(4 << 20);
  ASSERT_EQ(0, HdrFace_RestoreRegions(arena.handle(), &s.ctx));
  EXPECT_EQ(0, cv::countNonZero(View8(s.ctx.toneOutput) != before));
  EXPECT_EQ(0u, arena.Used());
}

class FaceRestoreFlag : public ::testing::TestWithParam<int> {};

TEST_P(FaceRestoreFlag, MatchesReference) {
  PassScene s(128, 96);
  Populate(s, 1, GetParam());
  const cv::Mat want = ReferenceFaces(s);
  const cv::Mat before = View8(s.ctx.toneOutput).clone();
  ASSERT_EQ(0, HdrFace_RestoreRegions(0, &s.ctx));
  const cv::Mat got = View8(s.ctx.toneOutput);
  EXPECT_EQ(0, cv::countNonZero(got != want));
  // Guards against a pass and a reference that agree because neither changes anything.
  EXPECT_GT(cv::countNonZero(got != before), 100);
  // The bright-prefer corner takes the bright frame's side only with the flag.
  const cv::Rect corner(6, 6, 8, 8);
  const int moved = cv::countNonZero(got(corner) != before(corner));
  if (GetParam() == 1)
    EXPECT_GT(moved, 0);
  else
    EXPECT_LE(moved, 2);
}

// 2 checks that the flag is compared with 1, not just tested for nonzero.
INSTANTIATE_TEST_SUITE_P(Flag, FaceRestoreFlag, ::testing::Values(0, 1, 2));

TEST(FaceRestore, EachAllocationFailingGivesNoMemoryAndLeavesNothing) {
  PassScene s(64, 48);
  Populate(s, 1, 1);
  fusetest::Arena arena(8 << 20);
  const int n = fusetest::EachAllocationFails(arena, [&] { return HdrFace_RestoreRegions(arena.handle(), &s.ctx); }, 4);
  // A pass that returned before allocating would give n = 0 and otherwise go unnoticed.
  EXPECT_GT(n, 6);
}

}  // namespace
