// The alternate per-frame path with its update task, the classic driver and
// the engine's small image utilities.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <vector>

#include "depth/depth_process.h"
#include "depth/process/frame_rig.h"
#include "platform/mmem.h"
#include "support/fixtures.h"

namespace {

using vltest::FrameRig;

// Median level of each disparity of the scene's true matches in a map
// (positions scaled by `scale`), in increasing disparity.
std::vector<int> LayerLevels(const cv::Mat& map, const vltest::StereoScene& s, double scale = 1.0) {
  // The ordered key gives the result its increasing disparity. A group exists only once a level
  // was pushed, so taking its median never meets an empty vector.
  std::map<int, std::vector<int>> levels;
  for (const vltest::TrueMatch& t : s.matches) {
    const int x = static_cast<int>(t.p1.x * scale), y = static_cast<int>(t.p1.y * scale);
    // Matches can lie beyond a map that is smaller than the scene, as with a cropped or scaled
    // view; they are left out of the medians.
    if (x >= map.cols || y >= map.rows) continue;
    // Rounding the column difference gathers the matches of one layer under one integer even when
    // their positions are fractional.
    levels[static_cast<int>(std::lround(t.p1.x - t.p2.x))].push_back(map.at<u8>(y, x));
  }
  std::vector<int> med;
  for (auto& kv : levels) {
    std::nth_element(kv.second.begin(), kv.second.begin() + kv.second.size() / 2, kv.second.end());
    med.push_back(kv.second[kv.second.size() / 2]);
  }
  return med;
}

TEST(ProcessFrameAsync, FirstResultAfterTheUpdateTaskInTheMainPathsOrder) {
  const vltest::StereoScene s = vltest::LayeredScene(640, 360, 4);
  if (s.Empty()) GTEST_SKIP() << "opencv-doc samples not installed";
  vltest::NvFrame m = vltest::NvGrey(s.view1), a = vltest::NvGrey(s.view2);
  // Mode 1 (ranges scaled to the view): the alternate path's mode-0 range,
  // narrowed by 15 at each end, would put the scene's farthest layer on its
  // lower edge.
  FrameRig alt(640, 360, 1), mainPath(640, 360, 1);
  // Status 15 means the call was accepted but there is no depth result to show yet, since the
  // update task has only just been started.
  EXPECT_EQ(DepthEngine_ProcessFrameAsync(alt.e, &m.frame, &a.frame, 0), 15);
  const cv::Mat out = alt.Output();
  EXPECT_EQ(out.at<u8>(0, 0), 0);
  EXPECT_EQ(out.at<u8>(0, 1), 0);
  // Apart from the two zeros in the first row, the output must still read 200 throughout.
  EXPECT_EQ(cv::countNonZero(out != 200), 2);
  // The result and pending words are set by the task, so they may be read only after it has ended.
  alt.WaitTask();
  EXPECT_EQ(DepthEngine_LoadWord(&alt.e->iResultValid), 1);
  EXPECT_EQ(DepthEngine_LoadFlag(&alt.e->llRectifyPending), 0u);
  EXPECT_EQ(DepthEngine_ProcessFrameAsync(alt.e, &m.frame, &a.frame, 0), 0);
  EXPECT_EQ(DepthEngine_LoadWord(&alt.e->iAltReady), 1);
  // The first call counts as a frame although it returned 15.
  EXPECT_EQ(alt.e->iFrameCount, 2);
  alt.WaitTask();
  ASSERT_EQ(DepthEngine_ProcessFrame(mainPath.e, &m.frame, &a.frame, 0), 0);
  const std::vector<int> la = LayerLevels(alt.Output(), s), lm = LayerLevels(mainPath.Output(), s);
  ASSERT_EQ(la.size(), 3u);
  ASSERT_EQ(lm.size(), 3u);
  for (int k = 0; k < 2; ++k) {
    // Levels fall as disparity rises, by more than 10 from layer to layer. The same direction is
    // required of both paths, while their actual levels may differ.
    EXPECT_GT(la[k], la[k + 1] + 10);
    EXPECT_GT(lm[k], lm[k + 1] + 10);
  }
}

// Mode 0: the update task's range is the estimate's narrowed by 15 working
// columns at each end, in the views' columns (0.6 of the working size): a
// pair moved by d working columns has disparity 0.6 d in the views.
// Measured: 4..15, 14..25 and 25..36 for view disparities 9, 18 and 30.
TEST(ProcessFrameAsync, ModeZeroRangeIsInViewColumns) {
  cv::Mat tex = vltest::RandomMat(360, 640, CV_8UC1, 4);
  cv::GaussianBlur(tex, tex, cv::Size(0, 0), 2.0);
  for (const double d : {15.0, 30.0, 50.0}) {
    // Moves the content left by d working columns, giving a positive disparity of d there and 0.6
    // d in the views.
    const cv::Mat aux = vltest::ShiftImage(tex, -d, 0);
    vltest::NvFrame m = vltest::NvGrey(tex), a = vltest::NvGrey(aux);
    // A new rig for each shift, so that no range or result from the previous shift is carried over
    // and the first call returns 15 again.
    FrameRig r(640, 360, 0);
    ASSERT_EQ(DepthEngine_ProcessFrameAsync(r.e, &m.frame, &a.frame, 0), 15);
    r.WaitTask();
    ASSERT_EQ(DepthEngine_LoadWord(&r.e->iResultValid), 1) << d;
    // The task works on its own view of the engine, so the range it used is read there. The live
    // engine's range is only printed for comparison.
    const DepthEngine* v = r.e->pTaskView;
    const double view = 0.6 * d;
    std::printf("shift %.0f: view disparity %.1f, range %d..%d (live %d..%d)\n", d, view, v->iDispMin, v->iDispMax,
                r.e->iDispMin, r.e->iDispMax);
    EXPECT_LE(v->iDispMin, view) << d;
    EXPECT_GE(v->iDispMax, view) << d;
    // Containing the disparity is not enough, as a very wide range would do that too. The centre
    // must also be close: 14..25 has its centre at 19.5 against 18.
    EXPECT_NEAR(0.5 * (v->iDispMin + v->iDispMax), view, 3.0) << d;
  }
}

TEST(ProcessFrameAsync, InputsAndMissingMemory) {
  FrameRig r(640, 360, 0);
  cv::Mat tex = vltest::RandomMat(360, 640, CV_8UC1, 3);
  vltest::NvFrame m = vltest::NvGrey(tex);
  ImageFrame g{PIXFMT_GRAY8, 640, 360, {tex.data}, {640, 0, 0, 0}};
  // A grey auxiliary frame beside a two-plane main frame gives the same status as a null engine.
  EXPECT_EQ(DepthEngine_ProcessFrameAsync(r.e, &m.frame, &g, 0), 1);
  EXPECT_EQ(DepthEngine_ProcessFrameAsync(nullptr, &m.frame, &m.frame, 0), 1);
  ImageFrame yv = m.frame;
  yv.uPixFmt = PIXFMT_YV12;
  // Both views get the unsupported format, so that the pair agrees and the refusal comes from the
  // format itself, with status 3 instead of 1.
  EXPECT_EQ(DepthEngine_ProcessFrameAsync(r.e, &yv, &yv, 0), 3);
  MMemTest_FailAllocation(1, 1);
  EXPECT_EQ(DepthEngine_ProcessFrameAsync(r.e, &m.frame, &m.frame, 0), -1);
  // Disarms the allocation failure, which would otherwise still be set for code that runs later.
  MMemTest_FailAllocation(0, 0);
  EXPECT_EQ(DepthEngine_LoadWord(&r.e->iAltReady), -1);  // nothing posted
}

TEST(UpdateTask, OnlyAPendingFlagOfOneUpdatesTheRectification) {
  cv::Mat tex = vltest::RandomMat(360, 640, CV_8UC1, 8);
  cv::GaussianBlur(tex, tex, cv::Size(0, 0), 2.0);
  FrameRig r(640, 360, 0);
  vltest::NvFrame m = vltest::NvGrey(tex);
  // Fills by hand what the task reads, so that it can run directly on this thread without a frame
  // call or the pool.
  r.e->stMainCopy = m.frame;
  r.e->stAuxCopy = m.frame;
  r.e->stMainColour.uPixFmt = r.e->stAuxColour.uPixFmt = PIXFMT_YUV444_PACKED;
  r.e->llRectifyPending = 2;
  r.e->adHomoMain[2] = 5.0;  // a marker the estimate would overwrite
  // Capturing must come after the fields are set and before the task runs: the marker reaches
  // pTaskView, where it is checked, only through this call.
  DepthEngine_CaptureTaskInputs(r.e);
  DepthEngine_UpdateTask(r.e);
  // The flag is cleared for a value of 2 as well, although the rectification was left alone.
  EXPECT_EQ(DepthEngine_LoadFlag(&r.e->llRectifyPending), 0u);
  EXPECT_EQ(r.e->pTaskView->adHomoMain[2], 5.0);
  EXPECT_EQ(DepthEngine_LoadWord(&r.e->iTaskDone), 1);
  // A failed update ends the task with the words the owner waits for.
  const cv::Mat flat(360, 640, CV_8UC1, cv::Scalar(90));
  // A uniform image has no texture to match, so the estimate cannot succeed.
  vltest::NvFrame f = vltest::NvGrey(flat);
  r.e->stMainCopy = f.frame;
  r.e->stAuxCopy = f.frame;
  r.e->llRectifyPending = 1;
  // Reset because the first run left a 1; otherwise the check below would pass even if the failing
  // run never reported its end.
  DepthEngine_StoreWord(&r.e->iTaskDone, 0);
  DepthEngine_CaptureTaskInputs(r.e);
  DepthEngine_UpdateTask(r.e);
  EXPECT_EQ(DepthEngine_LoadWord(&r.e->iResultValid), 0);
  EXPECT_EQ(DepthEngine_LoadWord(&r.e->iTaskDone), 1);
  EXPECT_EQ(r.e->llTaskInCaptured, 0u);
}

// ---------------------------------------------------------------------------
// Classic driver

struct ClassicRig : vltest::DepthRig {
  // The frames below point into these images and the engine points at the frames, so a rig has to
  // stay where it was built and outlive the calls made on its engine.
  cv::Mat mainGrey, auxGrey;
  ImageFrame mainF{}, auxF{};
  ClassicRig(const vltest::StereoScene& s, u32 orient) : DepthRig(640, 360, 0, orient) {
    const int A = this->A(), B = this->B();
    // Cloning the cropped view removes the gaps between rows, which makes the pitch of A given to
    // the frames correct.
    mainGrey = s.view1(cv::Rect(0, 0, A, B)).clone();
    auxGrey = s.view2(cv::Rect(0, 0, A, B)).clone();
    // Identity view maps: the frames are the views.
    for (int y = 0; y < B; ++y)
      for (int x = 0; x < A; ++x) {
        // The maps are packed with A entries per row and hold absolute source coordinates, so
        // entry (x, y) pointing at x and y leaves the view unchanged.
        const size_t i = static_cast<size_t>(y) * A + x;
        e->pfMainRemapX[i] = e->pfAuxRemapX[i] = static_cast<float>(x);
        e->pfMainRemapY[i] = e->pfAuxRemapY[i] = static_cast<float>(y);
      }
    mainF = ImageFrame{PIXFMT_GRAY8, A, B, {mainGrey.data}, {A, 0, 0, 0}};
    auxF = ImageFrame{PIXFMT_GRAY8, A, B, {auxGrey.data}, {A, 0, 0, 0}};
    e->pCurMain = &mainF;
    e->pCurAux = &auxF;
    cv::Mat bgr;
    cv::cvtColor(mainGrey, bgr, cv::COLOR_GRAY2BGR);
    SetViews(mainGrey, auxGrey, bgr);
    e->stAuxColourView.iWidth = A;
    e->stAuxColourView.iHeight = B;
  }
};

TEST(ClassicDisparity, DepthOrderUnderItsOwnInversionRule) {
  // 384 x 216 is 0.6 of the 640 x 360 the engine is created for, so the scene fits the mode-0 view
  // and the crop in ClassicRig loses nothing.
  const vltest::StereoScene s = vltest::LayeredScene(384, 216, 3);
  if (s.Empty()) GTEST_SKIP() << "opencv-doc samples not installed";
  // Orientations 0 and 1 end inverted back (levels rise with disparity);
  // 2 and 3 keep the enlargement's inversion.
  for (u32 o : {0u, 2u}) {
    // Each orientation gets its own rig, so neither run starts from the map left by the other.
    ClassicRig r(s, o);
    r.Range(0, 63);
    ASSERT_EQ(DepthEngine_ClassicDisparity(r.e), 0);
    const std::vector<int> lv = LayerLevels(r.Map(), s);
    ASSERT_EQ(lv.size(), 3u);
    for (int k = 0; k < 2; ++k) {
      if (o == 0) {
        EXPECT_LT(lv[k] + 10, lv[k + 1]) << k;
      } else {
        EXPECT_GT(lv[k], lv[k + 1] + 10) << k;
      }
    }
  }
}

TEST(ClassicDisparity, RangeAndMemoryStatuses) {
  const vltest::StereoScene s = vltest::LayeredScene(384, 216, 8);
  if (s.Empty()) GTEST_SKIP() << "opencv-doc samples not installed";
  ClassicRig r(s, 0);
  // A minimum above the maximum leaves no disparity to search and gives status 5.
  r.Range(10, 9);
  EXPECT_EQ(DepthEngine_ClassicDisparity(r.e), 5);
  // A valid range comes back first, so that the 4 below can only stem from the failed allocation.
  r.Range(0, 31);
  MMemTest_FailAllocation(1, 1);
  EXPECT_EQ(DepthEngine_ClassicDisparity(r.e), 4);
  MMemTest_FailAllocation(0, 0);
}

// ---------------------------------------------------------------------------
// Utilities

TEST(FilterStub, ChecksAndLeavesTheImage) {
  cv::Mat img = vltest::RandomMat(10, 12, CV_8UC1, 2);
  const cv::Mat before = img.clone();
  ImageFrame f{PIXFMT_GRAY8, 12, 10, {img.data}, {12, 0, 0, 0}};
  const DepthSize same{12, 10}, other{12, 11};
  // The sizes agree here, so the 3 comes from the last argument alone.
  EXPECT_EQ(DepthEngine_FilterStub(0, &same, &f, 1), 3);
  // One row of difference between the given size and the frame is enough for status 2.
  EXPECT_EQ(DepthEngine_FilterStub(0, &other, &f, 0), 2);
  EXPECT_EQ(DepthEngine_FilterStub(0, &same, &f, 0), 0);
  // Checked after the refusals and the accepted call: even status 0 leaves the pixels as they
  // were.
  EXPECT_EQ(cv::norm(img, before, cv::NORM_INF), 0);
  MMemTest_FailAllocation(1, 1);
  EXPECT_EQ(DepthEngine_FilterStub(0, &same, &f, 0), -1);
  MMemTest_FailAllocation(0, 0);
}

TEST(CentredZoom, OneCopiesTwoSamplesTheCentre) {
  const cv::Mat src = vltest::RandomMat(30, 40, CV_8UC3, 5);
  ImageFrame s{PIXFMT_BGR24, 40, 30, {src.data}, {static_cast<int>(src.step), 0, 0, 0}};
  const DepthSize size{40, 30};
  ImageFrame* z = DepthEngine_CentredZoom(&size, &s, 1.0f, 1.0f);
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(z->uPixFmt, static_cast<u32>(PIXFMT_BGR24));
  // The result is read with its own pitch, which need not equal that of the source.
  const cv::Mat one(30, 40, CV_8UC3, z->pu8Plane[0], z->iPitch[0]);
  EXPECT_EQ(cv::norm(one, src, cv::NORM_INF), 0);
  // The caller owns the returned frame and releases it with this one call on the frame pointer.
  std::free(z);
  z = DepthEngine_CentredZoom(&size, &s, 2.0f, 2.0f);
  ASSERT_NE(z, nullptr);
  // For 40 x 30 at zoom 2 the start is int(11.5) = 11 and int(7.5) = 7. The factor 1.15 applies to
  // the columns only, so the window sits right of the exact centre, where x0 would be 10.
  const int x0 = static_cast<int>(0.5f * 0.5f * 40 * 1.15f), y0 = static_cast<int>(0.5f * 0.5f * 30);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) {
      // Steps of half a pixel are cut down to whole source pixels, so each one is used twice:
      // columns 11 to 30 and rows 7 to 21.
      const int sx = std::min(static_cast<int>(x0 + 0.5f * x), 39), sy = std::min(static_cast<int>(y0 + 0.5f * y), 29);
      const u8* o = z->pu8Plane[0] + y * z->iPitch[0] + 3 * x;
      ASSERT_EQ(cv::Vec3b(o[0], o[1], o[2]), src.at<cv::Vec3b>(sy, sx)) << x << "," << y;
    }
  std::free(z);
}

TEST(RadialWarp, DistanceFromTheCentreOfNonSquareImages) {
  const int W = 40, H = 24;
  const cv::Mat src = vltest::RandomMat(H, W, CV_8UC3, 7);
  for (float k : {0.0f, 0.05f, -0.08f}) {
    // The warp overwrites its input, so every k starts from a new copy while src stays as the
    // reference.
    cv::Mat img = src.clone();
    ImageFrame f{PIXFMT_BGR24, W, H, {img.data}, {3 * W, 0, 0, 0}};
    DepthEngine_RadialWarp(0, &f, k);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        // Distance in pixels from (20, 12), with no scaling by width or height. It is 0 at the
        // centre, which is why that pixel cannot move.
        const float r = std::sqrt(static_cast<float>((x - W / 2) * (x - W / 2) + (y - H / 2) * (y - H / 2)));
        // The same offset k * r goes to both coordinates, then each is clamped to the image. For k
        // = -0.08 the pixel (0, 12) has r = 20 and an offset of -1.6, so it reads column 0 and row
        // 10.
        const int sx = std::min(std::max(static_cast<int>(x + k * r), 0), W - 1);
        const int sy = std::min(std::max(static_cast<int>(y + k * r), 0), H - 1);
        ASSERT_EQ(img.at<cv::Vec3b>(y, x), src.at<cv::Vec3b>(sy, sx)) << k << " " << x << "," << y;
      }
    // The centre pixel stays whatever k is.
    EXPECT_EQ(img.at<cv::Vec3b>(H / 2, W / 2), src.at<cv::Vec3b>(H / 2, W / 2));
  }
}

TEST(RepackColour, PackedViewBecomesTwoPlane) {
  FrameRig r(640, 360, 0);
  ImageFrame& v = r.e->stMainColourView;
  const int W = 7, H = 5, P3 = 3 * r.e->iMainPitch;
  v.uPixFmt = PIXFMT_YUV444_PACKED;
  v.iWidth = W;
  v.iHeight = H;
  v.iPitch[0] = P3;
  std::vector<u8> copy(static_cast<size_t>(P3) * H);
  // The repacking works in place, so the expected bytes must be kept apart before the call.
  for (size_t i = 0; i < copy.size(); ++i) v.pu8Plane[0][i] = copy[i] = static_cast<u8>(i * 7 + 3);
  ImageFrame* out = DepthEngine_RepackMainColour(r.e);
  ASSERT_EQ(out, &v);
  EXPECT_EQ(v.uPixFmt, static_cast<u32>(PIXFMT_NV21));
  // The rows close up from the packed pitch P3 to the plain width, so the old pitch is no longer
  // valid for this view.
  EXPECT_EQ(v.iPitch[0], W);
  EXPECT_EQ(v.iPitch[1], W);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) ASSERT_EQ(v.pu8Plane[0][y * W + x], copy[y * P3 + 3 * x]);
  // The chroma plane starts right behind the luma, at byte 7 * 5 = 35 of the same buffer.
  EXPECT_EQ(v.pu8Plane[1], v.pu8Plane[0] + W * H);
  // An odd height rounds up and an odd width rounds down: 5 rows give 3 chroma rows, and 7 columns
  // give 3 pairs to check.
  for (int by = 0; by < (H + 1) / 2; ++by)
    for (int bx = 0; bx < W / 2; ++bx) {
      // Chroma is picked from the upper left pixel of each 2 x 2 block, not averaged. For bx = 1
      // that is pixel 2, whose second and third bytes sit at offsets 7 and 8.
      ASSERT_EQ(v.pu8Plane[1][by * W + 2 * bx], copy[2 * by * P3 + 6 * bx + 1]);
      ASSERT_EQ(v.pu8Plane[1][by * W + 2 * bx + 1], copy[2 * by * P3 + 6 * bx + 2]);
    }
  // Other formats stay as they are.
  ImageFrame& a = r.e->stAuxColourView;
  a.uPixFmt = PIXFMT_BGR24;
  const ImageFrame before = a;
  DepthEngine_RepackAuxColour(r.e);
  // Comparing the whole structure also catches a changed pitch, size or plane pointer, not just a
  // changed format.
  EXPECT_EQ(0, std::memcmp(&a, &before, sizeof(a)));
}

TEST(TemporalSmooth, GuidedMeanOfTheWindow) {
  const int W = 20, H = 14;
  const cv::Mat guide = vltest::RandomMat(H, W, CV_8UC1, 1), sg = vltest::RandomMat(H, W, CV_8UC1, 2);
  const cv::Mat src = vltest::RandomMat(H, W, CV_8UC1, 3), old = vltest::RandomMat(H, W, CV_8UC1, 4);
  // The map is both the previous result and the destination, so the old values are kept separately
  // for the check.
  cv::Mat map = old.clone();
  DepthEngine_TemporalSmooth(map.data, guide.data, src.data, sg.data, W, H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      double sw = 0, s = 0;
      for (int yy = std::max(y - 3, 0); yy <= std::min(y + 3, H - 1); ++yy)
        for (int xx = std::max(x - 3, 0); xx <= std::min(x + 3, W - 1); ++xx) {
          // The weight falls with the difference between this pixel's guide and the neighbour's
          // value in the source guide: 1/15 when they are equal, 1/270 at a difference of 255. The
          // 15 also prevents a division by zero.
          const double w = 1.0 / (std::abs(guide.at<u8>(y, x) - sg.at<u8>(yy, xx)) + 15);
          sw += w;
          s += w * src.at<u8>(yy, xx);
        }
      // One call moves the map a fifth of the way: an old level of 100 and a window mean of 200
      // give 120.5, stored as 120. The check allows one level either way for rounding.
      const double want = 0.8 * old.at<u8>(y, x) + 0.2 * s / sw + 0.5;
      ASSERT_NEAR(map.at<u8>(y, x), std::floor(want), 1.0) << x << "," << y;
    }
}

TEST(SmoothTaskMap, SmoothsThenUnwarps) {
  FrameRig r(640, 360, 0);
  cv::Mat noisy = vltest::RandomMat(r.B(), r.A(), CV_8UC1, 9, 100, 140);
  const int Pt = (r.A() + 127) & ~127;  // the task map's rows
  // Copied row by row because the task map and the image may have different pitches.
  for (int y = 0; y < r.B(); ++y) std::memcpy(r.e->pTaskMap + y * Pt, noisy.ptr(y), r.A());
  std::memset(r.e->pShiftedMap, 77, static_cast<size_t>(r.e->iMainPitch) * r.B());
  EXPECT_EQ(DepthEngine_SmoothTaskMap(r.e), 0);
  cv::Scalar m0, s0, m1, s1;
  cv::meanStdDev(noisy, m0, s0);
  cv::meanStdDev(cv::Mat(r.B(), r.A(), CV_8UC1, r.e->pTaskMap, Pt), m1, s1);
  // Averaging neighbours of independent noise shrinks its spread, so less than half the deviation
  // shows that the smoothing took place.
  EXPECT_LT(s1[0], s0[0] / 2);
  // The task map holds levels from 100 to 140, so a 77 can only have come from the shifted map.
  EXPECT_EQ(r.Output().at<u8>(180, 320), 77);  // the shifted map, warped back
}

}  // namespace
