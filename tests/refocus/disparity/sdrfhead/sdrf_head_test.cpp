/*
 * Checks three steps on small synthetic images: refining disparity and weights inside a head
 * rectangle, classifying the regions of a red mask, and the finishing pass over a frame's maps.
 * The refinement is compared value for value with RefineRef, a second implementation of the same
 * rules; the other two are checked through expected pixel values, unchanged inputs and runs that
 * must agree. The rigs are built from fixed seeds, so two instances start equal and differ
 * afterwards only through the calls made on them. The steps write into their input images, so a
 * test clones beforehand whatever it compares later.
 */
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "platform/mmem.h"
#include "refocus/disparity/sdrf_head.h"
#include "refocus/disparity/yuv_color_score.h"
#include "support/fixtures.h"
#include "support/pooled.h"

namespace {

struct Head {
  int rows = 60, cols = 80;
  cv::Mat Y, C2, D8, W32;
  IntRect heads[1] = {{20, 10, 50, 40}};
  i32 values[1] = {0};
  Head() {
    Y = vltest::RandomMat(rows, cols, CV_8U, 1u, 80, 200);
    // Chroma across the band's edge, so that every score range occurs.
    C2 = cv::Mat(rows / 2, cols, CV_8U);
    cv::RNG rng(7);
    for (int y = 0; y < rows / 2; ++y)
      for (int x = 0; x < cols; x += 2) {
        C2.at<u8>(y, x) = static_cast<u8>(rng.uniform(120, 200));     // V
        C2.at<u8>(y, x + 1) = static_cast<u8>(rng.uniform(70, 150));  // U
      }
    D8 = vltest::RandomMat(rows, cols, CV_8U, 2u, 40, 200);
    // Punches holes (disparity 0) wherever a second random image is below 50, because the head
    // rules treat missing disparity separately.
    D8.setTo(0, vltest::RandomMat(rows, cols, CV_8U, 3u) < 50);
    // 2048 differs from each weight the rules assign (1, 1024, 4096) and from its own sixteenth,
    // 128, so the final weight shows which branch ran.
    W32 = cv::Mat(rows, cols, CV_32S, cv::Scalar(2048));
  }
};

// The head rules written out with OpenCV morphology.
void RefineRef(Head& h) {
  // Statistics and the mask K cover the enlarged rectangle G, while only the head itself is
  // rewritten. The head must lie inside G, since K is indexed relative to G's corner.
  IntRect g;
  RefocusRegions_ExpandRect(&h.heads[0], &g, h.rows, h.cols, 0.2f);
  const cv::Rect G(g.left, g.top, g.right - g.left, g.bottom - g.top);
  cv::Mat S(h.rows, h.cols, CV_8U, cv::Scalar(0)), K(G.size(), CV_8U);
  int hist[256] = {}, a = 0, n = 0, b = 0;
  for (int y = G.y; y < G.y + G.height; ++y)
    for (int x = G.x; x < G.x + G.width; ++x) {
      // One chroma pair serves 2 x 2 pixels: x = 21 reads V at byte 20 and U at byte 21 of row y /
      // 2.
      const u8* c = h.C2.ptr<u8>(y / 2) + (x & ~1);
      const int s = YuvColorScore(h.Y.at<u8>(y, x), c[0], c[1]);
      S.at<u8>(y, x) = static_cast<u8>(s);
      K.at<u8>(y - G.y, x - G.x) = s >= 193 ? 255 : 0;
      a += s >= 193;
      const int d = h.D8.at<u8>(y, x);
      if (d) {
        ++hist[d];
        ++n;
        b += s >= 225;
      }
    }
  // 4 % of the valid pixels, rounded: n = 1700 gives 68500 / 1000 = 68. Skipping that many at each
  // end keeps a few outliers from setting lo and hi.
  const int limit = (n * 40 + 500) / 1000;
  int lo = 255, hi = 0, run = 0;
  for (int v = 0; v < 256; ++v)
    if ((run += hist[v]) > limit) {
      lo = v;
      break;
    }
  run = 0;
  for (int v = 255; v >= 0; --v)
    if ((run += hist[v]) > limit) {
      hi = v;
      break;
    }
  // Three fifths of the way from lo to hi in integers: lo = 50 and hi = 190 give 50 + 84 = 134.
  const int mid = lo + (hi - lo) * 3 / 5;
  // Testing a > 0 first avoids a division by zero when no pixel of G reaches 193.
  const bool flag = a > 0 && static_cast<float>(b) / a > 0.4f && static_cast<float>(b) / G.area() > 0.2f;
  const cv::Mat k3 = cv::Mat::ones(3, 3, CV_8U), k7 = cv::Mat::ones(7, 7, CV_8U);
  // The 3 x 3 opening removes specks before the closing could grow them. Three passes of 7 x 7 act
  // like one 19 x 19 element, so gaps up to 18 pixels wide are filled.
  cv::erode(K, K, k3);
  cv::dilate(K, K, k3);
  cv::dilate(K, K, k7, cv::Point(-1, -1), 3);
  cv::erode(K, K, k7, cv::Point(-1, -1), 3);
  const IntRect& r = h.heads[0];
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) {
      u8& d = h.D8.at<u8>(y, x);
      int& w = h.W32.at<int>(y, x);
      const int s = S.at<u8>(y, x);
      // Holes are filled by score: below 192 takes hi, 192 to 224 takes mid at the lower weight
      // 1024, and 225 or more takes lo, but only if flag is set; otherwise it also takes mid.
      if (d == 0) {
        if (s < 192) {
          d = static_cast<u8>(hi);
          w = 4096;
        } else if (s <= 224 || !flag) {
          d = static_cast<u8>(mid);
          w = 1024;
        } else {
          d = static_cast<u8>(lo);
          w = 4096;
        }
      } else if (d < mid && s < 192) {
        // A low disparity with a low score contradicts itself. Inside the closed mask it becomes
        // hi with the minimal weight 1; elsewhere the value stays and its weight drops from 2048
        // to 128.
        if (K.at<u8>(y - G.y, x - G.x) == 255) {
          d = static_cast<u8>(hi);
          w = 1;
        } else {
          w >>= 4;
        }
      }
    }
}

TEST(SdrfRefineMask, FollowsTheHeadRules) {
  Head got, want;
  // Scores between 192 and 224 and above 224 both occur at pixels without
  // disparity.
  int mid = 0, high = 0;
  for (int y = 10; y < 40; ++y)
    for (int x = 20; x < 50; ++x) {
      const u8* c = got.C2.ptr<u8>(y / 2) + (x & ~1);
      const int s = YuvColorScore(got.Y.at<u8>(y, x), c[0], c[1]);
      if (got.D8.at<u8>(y, x) == 0) {
        mid += s > 200 && s <= 224;
        high += s >= 225;
      }
    }
  // Without such pixels the comparison below could pass while the mid and lo fills were never
  // exercised.
  ASSERT_GT(mid, 0);
  ASSERT_GT(high, 0);
  RefineRef(want);
  const RefocusRegionList heads{got.heads, got.values, 1};
  ASSERT_EQ(Sdrf_RefineMask(nullptr, 0, got.Y.data, got.cols, got.C2.data, got.cols, got.D8.data, got.cols,
                            got.W32.ptr<i32>(), got.cols, got.rows, got.cols, nullptr, &heads),
            VL_OK);
  EXPECT_EQ(cv::norm(got.D8, want.D8, cv::NORM_INF), 0);
  EXPECT_EQ(cv::norm(got.W32, want.W32, cv::NORM_INF), 0);
}

TEST(SdrfRefineMask, FaceThatIsTheHeadAndMemory) {
  Head h;
  const cv::Mat d0 = h.D8.clone();
  // The face lies two pixels inside the head on every side, and with it in the list the head's
  // disparity must stay as it was.
  IntRect face[1] = {{22, 12, 48, 38}};
  i32 code[1] = {1};
  const RefocusRegionList faces{face, code, 1}, heads{h.heads, h.values, 1};
  ASSERT_EQ(Sdrf_RefineMask(nullptr, 0, h.Y.data, h.cols, h.C2.data, h.cols, h.D8.data, h.cols, h.W32.ptr<i32>(),
                            h.cols, h.rows, h.cols, &faces, &heads),
            VL_OK);
  EXPECT_EQ(cv::norm(h.D8, d0, cv::NORM_INF), 0);
  // The second call passes no faces, so the head is processed and needs memory; the failed
  // allocation must leave the disparity untouched.
  vltest::AllocFailure fail(1);
  EXPECT_EQ(Sdrf_RefineMask(nullptr, 0, h.Y.data, h.cols, h.C2.data, h.cols, h.D8.data, h.cols, h.W32.ptr<i32>(),
                            h.cols, h.rows, h.cols, nullptr, &heads),
            VL_NO_MEMORY);
  EXPECT_EQ(cv::norm(h.D8, d0, cv::NORM_INF), 0);
}

TEST(SdrfClassifyRed, CompactAgainstThinAndMissingQueue) {
  cv::Mat red(80, 80, CV_8U, cv::Scalar(0)), F(80, 80, CV_8U, cv::Scalar(0));
  red(cv::Rect(5, 5, 20, 20)).setTo(255);    // compact: 400 pixels, fill 1
  red(cv::Rect(40, 5, 2, 60)).setTo(255);    // 120 pixels, elongation 30
  cv::line(red, cv::Point(50, 70), cv::Point(79, 40), cv::Scalar(255), 1);  // sparse diagonal
  red(cv::Rect(60, 5, 10, 10)).setTo(255);   // small and compact, but every pixel has F = 255
  F(cv::Rect(60, 5, 10, 10)).setTo(255);
  cv::Mat r = red.clone();
  ASSERT_EQ(Sdrf_ClassifyRedRegions(&r, &F), VL_OK);
  // at() takes the row first, unlike cv::Rect: these read the large square, the strip (row 30,
  // column 40) and the small square, which keeps 255 because of F.
  EXPECT_EQ(r.at<u8>(10, 10), 254);
  EXPECT_EQ(r.at<u8>(30, 40), 127);
  EXPECT_EQ(r.at<u8>(8, 62), 255);
  cv::Mat s = red.clone();
  vltest::AllocFailure fail(1);
  EXPECT_EQ(Sdrf_ClassifyRedRegions(&s, &F), VL_NO_MEMORY);
  EXPECT_EQ(cv::norm(s, red, cv::NORM_INF), 0);
}

struct FinishRig {
  int rows = 240, cols = 320;
  cv::Mat D8, S2, W32, Y;
  vltest::OwnedFrame frame;
  FinishRig() : frame(vltest::MakeFrame(PIXFMT_NV21, 320, 240, 4u, 0)) {
    // The centre region Z (80..240 x 48..192): high disparity with seven
    // holes at the binarisation threshold that the strong closing fills,
    // and a low strip (the 5 % point) at its top.
    D8 = cv::Mat(rows, cols, CV_8U, cv::Scalar(250));
    // The strip holds 160 x 12 = 1920 of the region's 23040 pixels, about 8 %, so the 5 % point
    // falls on 100 and not on 250.
    D8(cv::Rect(80, 48, 160, 12)).setTo(100);
    const cv::Point holes[7] = {{85, 65}, {130, 65}, {190, 65}, {85, 150}, {130, 150}, {190, 150}, {85, 108}};
    for (const cv::Point& p : holes) D8(cv::Rect(p.x, p.y, 32, 32)).setTo(149);
    S2 = cv::Mat(rows, cols, CV_8U, cv::Scalar(0));  // no second disparity
    W32 = cv::Mat(rows, cols, CV_32S, cv::Scalar(4096));
    Y = cv::Mat(rows, cols, CV_8U, cv::Scalar(150));
    // Grey chroma except a thin red line inside Z.
    cv::Mat c(120, 160, CV_8UC2, frame.frame.pu8Plane[1], frame.frame.iPitch[1]);
    c.setTo(cv::Scalar(128, 128));
    // Drawn in chroma coordinates, through a header over the frame's own plane: it covers luma
    // (120, 80) to (200, 160).
    cv::line(c, cv::Point(60, 40), cv::Point(100, 80), cv::Scalar(230, 90), 1);
  }
  // faces may be at most 2, the length of both arrays. The first rectangle lies inside Z, the
  // second outside it.
  i32 Run(int faces, MemHandle mem = 0) {
    IntRect rects[2] = {{150, 100, 170, 120}, {10, 10, 20, 20}};
    i32 codes[2] = {1, 1};
    return Sdrf_Finish(nullptr, mem, &D8, &S2, &W32, &Y, &frame.frame, faces, codes, rects, 0);
  }
};

TEST(SdrfFinish, PushesThinRedStructuresOnlyUnderManyLargeChanges) {
  FinishRig r;
  const cv::Mat d0 = r.D8.clone();
  const cv::Mat w0 = r.W32.clone();
  ASSERT_EQ(r.Run(0), VL_OK);
  // The thin red line lies in front of no second disparity: its weight drops.
  EXPECT_GT(cv::countNonZero(r.W32 == 1), 0);
  // Counts weights that changed to something other than 1 or 16384; untouched pixels drop out
  // through the first term.
  EXPECT_EQ(cv::countNonZero((r.W32 != w0) & (r.W32 != 1) & (r.W32 != 16384)), 0);
  EXPECT_EQ(cv::norm(r.D8, d0, cv::NORM_INF), 0);
  FinishRig two;
  ASSERT_EQ(two.Run(2), VL_OK);
  EXPECT_EQ(cv::norm(two.D8, d0, cv::NORM_INF), 0);
  FinishRig smooth;
  smooth.D8.setTo(200);
  const cv::Mat s0 = smooth.D8.clone();
  ASSERT_EQ(smooth.Run(0), VL_OK);  // no large changes
  EXPECT_EQ(cv::norm(smooth.D8, s0, cv::NORM_INF), 0);
  EXPECT_EQ(cv::norm(smooth.W32, w0, cv::NORM_INF), 0);
}

// The zone's images come from the handle given: a keeper's blocks, still
// holding what a run on another map left in them, serve the next run
// without a new block and give the bytes the heap gives.
TEST(SdrfFinish, ZoneImagesFromAKeeperMatchTheHeap) {
  FinishRig heap;
  ASSERT_EQ(heap.Run(0), VL_OK);
  const MemHandle keep = MMemKeepCreate();
  ASSERT_NE(keep, 0u);
  FinishRig other;
  // A flat map leaves different contents in the keeper's blocks, so a zone image read before it is
  // written would show up as a difference from the heap run.
  other.D8.setTo(200);
  ASSERT_EQ(other.Run(0, keep), VL_OK);
  long blocks = 0, now = 0;
  MMemKeepGetInfo(keep, nullptr, &blocks);
  // If the keeper had no blocks, the equal counts below would prove nothing about reuse.
  EXPECT_GT(blocks, 0);
  FinishRig kept;
  ASSERT_EQ(kept.Run(0, keep), VL_OK);
  MMemKeepGetInfo(keep, nullptr, &now);
  EXPECT_EQ(now, blocks);
  EXPECT_EQ(cv::norm(kept.D8, heap.D8, cv::NORM_INF), 0);
  EXPECT_EQ(cv::norm(kept.W32, heap.W32, cv::NORM_INF), 0);
  MMemMgrDestroy(keep);
}

}  // namespace
