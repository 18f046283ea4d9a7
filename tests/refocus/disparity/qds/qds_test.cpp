/*
 * Tests the step that cuts the subject out of an NV21 or NV12 frame, scales and turns it to the
 * network's input size, and runs the network on it. The network is replaced by a table of four
 * functions whose result can be recomputed from the returned input, while global counters track
 * instances created and released. InputRef rebuilds the expected input with OpenCV. Both the
 * direct and the posted run are covered, along with a cached instance and the failure paths.
 */
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "refocus/disparity/qds_step.h"
#include "support/fixtures.h"
#include "support/pooled.h"

// The test's network instance: a 1x1 convolution of the B, G, R input with a
// threshold, standing in for the segmentation network.
struct McnnNetInst {
  int netId;
};

namespace {

// Shared by the fakes and all tests: a test that counts resets the counters first, and one that
// changes the side lengths or the status puts them back.
int g_creates = 0, g_releases = 0, g_sideW = 40, g_sideH = 40, g_createStatus = 0;

// Refuses an unknown id and also a pointer that already holds an instance, so overwriting a live
// instance shows up as status 2. A forced status returns before anything is created or counted.
i32 FakeCreate(MemHandle, i32 netId, void*, McnnNetInst** inst) {
  if (g_createStatus) return g_createStatus;
  if (netId != 12 || *inst) return 2;
  *inst = new McnnNetInst{netId};
  ++g_creates;
  return 0;
}
i32 FakeSize(i32 netId, i32* w, i32* h) {
  if (netId != 12) return 2;
  *w = g_sideW;
  *h = g_sideH;
  return 0;
}
// Writes straight into the caller's mask: out is a header of the right size and type, so
// cv::threshold does not reallocate it. For example, B 50, G 50, R 100 gives -10 - 15 + 50 = 25,
// above 10, hence 255; a grey pixel gives 0.
i32 FakeRun(McnnNetInst* inst, const u8* bgr, i32 stride, u8* mask, i32 maskStride) {
  if (!inst) return 2;
  const cv::Mat in(g_sideH, g_sideW, CV_8UC3, const_cast<u8*>(bgr), stride);
  cv::Mat out(g_sideH, g_sideW, CV_8UC1, mask, maskStride), conv;
  cv::transform(in, conv, cv::Matx13f(-0.2f, -0.3f, 0.5f));  // weights of B, G, R
  cv::threshold(conv, out, 10, 255, cv::THRESH_BINARY);
  return 0;
}
// Counts real releases alone, so a call on an empty pointer cannot upset the balance with
// g_creates.
void FakeRelease(McnnNetInst** inst) {
  if (!inst || !*inst) return;
  delete *inst;
  *inst = nullptr;
  ++g_releases;
}
const QdsNetOps kOps = {FakeCreate, FakeSize, FakeRun, FakeRelease};

// An NV21 frame of smooth colours.
vltest::OwnedFrame Frame(int w, int h, u32 fmt = PIXFMT_NV21) {
  vltest::OwnedFrame f = vltest::MakeFrame(fmt, w, h, 3u);
  for (int p = 0; p < 2; ++p) {
    // The header lies over the frame's own plane, so the in-place blur changes the frame. The
    // interleaved chroma plane has half the rows but the full width in bytes.
    cv::Mat m(p ? h / 2 : h, p ? w : w, CV_8U, f.frame.pu8Plane[p], f.frame.iPitch[p]);
    cv::GaussianBlur(m, m, cv::Size(0, 0), 3.0);
  }
  return f;
}

// Everything not set stays zero: without netInst the run has to create its own instance, and
// without pool2 a posted run happens at once.
RefocusDispState State(int W, int H) {
  RefocusDispState s{};
  s.workWidth = W;
  s.workHeight = H;
  s.netId = 12;
  s.net = &kOps;
  return s;
}

// The expected network input from OpenCV: the 2x2 means, INTER_AREA on the
// crop, YCrCb to BGR, the turn.
cv::Mat InputRef(const ImageFrame& f, const cv::Rect& crop, int code, bool vFirst) {
  const int w = f.iWidth / 2, h = f.iHeight / 2;
  cv::Mat half(h, w, CV_8U);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const u8* r0 = f.pu8Plane[0] + 2 * y * f.iPitch[0] + 2 * x;
      // Adding 2 before the shift rounds the mean to nearest: 1, 2, 2, 2 sum to 7 and give 2,
      // where plain truncation gives 1.
      half.at<u8>(y, x) = static_cast<u8>((r0[0] + r0[1] + r0[f.iPitch[0]] + r0[f.iPitch[0] + 1] + 2) >> 2);
    }
  const cv::Mat chroma(h, w, CV_8UC2, f.pu8Plane[1], f.iPitch[1]);
  const bool quarter = code == 2 || code == 3;
  // A quarter turn swaps the sides, so the crop is scaled to swapped sides first. For a 48 x 32
  // network it becomes 32 x 48 and the turn makes it 48 x 32.
  const cv::Size sz = quarter ? cv::Size(g_sideH, g_sideW) : cv::Size(g_sideW, g_sideH);
  cv::Mat l, c, ycc, bgr;
  cv::resize(half(crop), l, sz, 0, 0, cv::INTER_AREA);
  cv::resize(chroma(crop), c, sz, 0, 0, cv::INTER_AREA);
  std::vector<cv::Mat> ch;
  cv::split(c, ch);
  // COLOR_YCrCb2BGR expects V before U, which is NV21's byte order; NV12 stores U first and needs
  // the swap.
  if (!vFirst) std::swap(ch[0], ch[1]);
  cv::merge(std::vector<cv::Mat>{l, ch[0], ch[1]}, ycc);
  cv::cvtColor(ycc, bgr, cv::COLOR_YCrCb2BGR);
  if (code == 2) cv::rotate(bgr, bgr, cv::ROTATE_90_CLOCKWISE);
  if (code == 3) cv::rotate(bgr, bgr, cv::ROTATE_90_COUNTERCLOCKWISE);
  if (code == 4) cv::rotate(bgr, bgr, cv::ROTATE_180);
  return bgr;
}

// The face lies wholly inside the box and is linked to it, so the crop is the grown box: {26, 6,
// 74, 54} in a working size of 80 x 60.
void OneFaceInBox(RefocusDispState* s, int code) {
  s->faceCount = 1;
  s->faceCodes[0] = code;
  s->faceRects[0] = {40, 20, 50, 32};
  s->subjectCount = 1;
  s->subjectRects[0] = {30, 10, 70, 50};  // longer side 40: grown by 4
  s->subjectToFace[0] = 0;
}

TEST(Qds, CropGrowsTheLinkedBoxOrTakesTheWholeView) {
  const IntRect boxes[2] = {{30, 10, 70, 50}, {0, 0, 5, 5}};
  const i32 links[2] = {0, -1};
  IntRect half, work;
  // Sizes are passed as rows, then columns. Box 0 is taken because it carries the link; the margin
  // is 0.1 * 40 = 4 on each side.
  Qds_CropFromSubjects(boxes, 2, 0, 1, links, &half, &work, 60, 80, 60, 80, 0.1f, 0.1f);
  EXPECT_EQ(work.left, 26);
  EXPECT_EQ(work.top, 6);
  EXPECT_EQ(work.right, 74);
  EXPECT_EQ(work.bottom, 54);
  EXPECT_EQ(half.left, 26);
  Qds_CropFromSubjects(boxes, 1, 0, 2, links, &half, &work, 60, 80, 60, 80, 0.1f, 0.1f);  // two faces, one box
  EXPECT_EQ(work.right, 80);
  EXPECT_EQ(work.left, 0);
  const i32 none[1] = {-1};
  Qds_CropFromSubjects(boxes, 1, 0, 1, none, &half, &work, 60, 80, 60, 80, 0.1f, 0.1f);  // no link
  EXPECT_EQ(work.right, 80);
  EXPECT_EQ(half.bottom, 60);
  const IntRect wide[1] = {{30, 10, 70, 30}};  // 40 x 20, angle 90 swaps the margins
  // Left moves by 0.1 * 40 = 4 and top by 0.2 * 40 = 8. Both margins use the longer side of 40,
  // although the box is just 20 high.
  Qds_CropFromSubjects(wide, 1, 90, 1, links, &half, &work, 60, 80, 60, 80, 0.1f, 0.2f);
  EXPECT_EQ(work.left, 26);
  EXPECT_EQ(work.top, 2);
  Qds_CropFromSubjects(boxes, 1, 0, 1, links, &half, &work, 30, 40, 60, 80, 0.1f, 0.1f);  // half-size scale
  EXPECT_EQ(work.right, 80);  // 74 exceeds the 40 half-size columns
  // The left edge is scaled from 26 to half size: 26 * 40 / 80 = 13.
  EXPECT_EQ(half.left, 13);
}

class QdsInput : public ::testing::TestWithParam<int> {};

TEST_P(QdsInput, InputIsTheTurnedCropAndTheNetworkRuns) {
  const int code = GetParam();
  for (u32 fmt : {PIXFMT_NV21, PIXFMT_NV12}) {
    vltest::OwnedFrame f = Frame(160, 120, fmt);
    // The working size is exactly half the frame, so the crop's working coordinates also index the
    // half-size planes in InputRef.
    RefocusDispState s = State(80, 60);
    OneFaceInBox(&s, code);
    cv::Mat mask, input;
    g_creates = g_releases = 0;
    ASSERT_EQ(Qds_RunDirect(&s, &f.frame, &mask, &input), VL_OK);
    EXPECT_EQ(g_creates, 1);
    // An instance the run made itself must be released before it returns.
    EXPECT_EQ(g_releases, 1);
    EXPECT_EQ(s.qdsCrop.left, 26);
    EXPECT_EQ(s.qdsCrop.bottom, 54);
    EXPECT_EQ(s.cropMargins[0], 0.1f);
    const cv::Mat ref = InputRef(f.frame, cv::Rect(26, 6, 48, 48), code > 4 ? 1 : code, fmt == PIXFMT_NV21);
    ASSERT_EQ(input.size(), ref.size());
    EXPECT_LE(cv::norm(input, ref, cv::NORM_INF), 2) << code;
    cv::Mat want;
    // The expected mask is computed from the returned input, not from the reference. The tolerance
    // of 2 on the input therefore does not carry over, and the mask must match exactly.
    cv::threshold([&] {
      cv::Mat c;
      cv::transform(input, c, cv::Matx13f(-0.2f, -0.3f, 0.5f));
      return c;
    }(), want, 10, 255, cv::THRESH_BINARY);
    EXPECT_EQ(cv::norm(mask, want, cv::NORM_INF), 0);
  }
}

// 13 lies outside 1..12 and stays: the input is not turned.
INSTANTIATE_TEST_SUITE_P(Codes, QdsInput, ::testing::Values(1, 2, 3, 4, 13));

TEST(Qds, NonSquareNetworkGetsATurnedInputOfItsOwnSize) {
  g_sideW = 48;
  g_sideH = 32;
  vltest::OwnedFrame f = Frame(160, 120);
  RefocusDispState s = State(80, 60);
  OneFaceInBox(&s, 2);
  cv::Mat mask, input;
  ASSERT_EQ(Qds_RunDirect(&s, &f.frame, &mask, &input), VL_OK);
  EXPECT_EQ(input.cols, 48);
  EXPECT_EQ(input.rows, 32);
  EXPECT_LE(cv::norm(input, InputRef(f.frame, cv::Rect(26, 6, 48, 48), 2, true), cv::NORM_INF), 2);
  // The tests that follow use the same globals and rely on 40 x 40.
  g_sideW = g_sideH = 40;
}

TEST(Qds, CachedInstanceStaysAndPostedRunLogsAndReports) {
  vltest::OwnedFrame f = Frame(160, 120);
  RefocusDispState s = State(80, 60);
  OneFaceInBox(&s, 1);
  // The cached instance lives on the stack, while FakeRelease calls delete, so a release by the
  // run would be an error and not just a wrong count.
  McnnNetInst cached{12};
  s.netInst = &cached;
  g_creates = g_releases = 0;
  cv::Mat mask, input;
  ASSERT_EQ(Qds_RunDirect(&s, &f.frame, &mask, &input), VL_OK);
  EXPECT_EQ(g_creates, 0);
  EXPECT_EQ(g_releases, 0);
  EXPECT_EQ(s.netInst, &cached);

  std::vector<std::string> lines;
  // A lambda without captures converts to a plain function pointer; the vector reaches it through
  // logUser.
  s.log = [](void* user, const char* tag, const char* text) {
    static_cast<std::vector<std::string>*>(user)->push_back(std::string(tag) + ":" + text);
  };
  s.logUser = &lines;
  vltest::ScopedPool pool2(1);
  s.pool2 = pool2;
  QdsTaskRecord rec{};
  // -7 is neither a task id nor the -1 of an immediate run, so the checks below prove that id was
  // written.
  i32 id = -7;
  cv::Mat mask2, input2;
  ASSERT_EQ(Qds_RunPosted(&s, &f.frame, &mask2, &input2, &rec, &id), VL_OK);
  ASSERT_GE(id, 0);
  // The task uses rec, mask2, input2 and lines, so they must stay alive until this wait returns,
  // and none of them may be read before it.
  WorkerPool_Wait(pool2, id);
  EXPECT_EQ(rec.status, VL_OK);
  EXPECT_EQ(cv::norm(mask2, mask, cv::NORM_INF), 0);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "QTXVLR_C:PSPP end \n");
  EXPECT_EQ(lines[1], "QTXVLR_C:QDS end \n");
  // Without a second pool the run happens at once.
  s.pool2 = nullptr;
  ASSERT_EQ(Qds_RunPosted(&s, &f.frame, &mask2, &input2, &rec, &id), VL_OK);
  EXPECT_EQ(id, -1);
  // The immediate run logs the same two lines again, 2 + 2.
  EXPECT_EQ(lines.size(), 4u);
}

TEST(Qds, FailuresPassTheirStatusAndReleaseTheInstance) {
  vltest::OwnedFrame f = Frame(160, 120);
  RefocusDispState s = State(80, 60);
  OneFaceInBox(&s, 1);
  cv::Mat mask, input;
  g_createStatus = 9;
  EXPECT_EQ(Qds_RunDirect(&s, &f.frame, &mask, &input), 9);
  g_createStatus = 0;
  g_creates = g_releases = 0;
  {
    vltest::AllocFailure fail(1);  // the work block
    EXPECT_EQ(Qds_RunDirect(&s, &f.frame, &mask, &input), VL_NO_MEMORY);
  }
  // The counts must agree wherever the failure struck: either nothing was created or the instance
  // was released again.
  EXPECT_EQ(g_creates, g_releases);
  QdsTaskRecord rec{};
  i32 id = 123;
  {
    vltest::AllocFailure fail(1);
    EXPECT_EQ(Qds_RunPosted(&s, &f.frame, &mask, &input, &rec, &id), VL_NO_MEMORY);
  }
  // A posted run that fails before it starts leaves the caller's id alone.
  EXPECT_EQ(id, 123);
  EXPECT_EQ(g_creates, g_releases);
  // FakeCreate and FakeSize both answer 2 to this id, and that status must come through unchanged.
  s.netId = 5;
  EXPECT_EQ(Qds_RunDirect(&s, &f.frame, &mask, &input), 2);
  s.net = nullptr;
  EXPECT_EQ(Qds_RunDirect(&s, &f.frame, &mask, &input), VL_MISSING_INPUT);
  vltest::OwnedFrame grey = vltest::MakeFrame(PIXFMT_GRAY8, 160, 120, 1u);
  s.net = &kOps;
  s.netId = 12;
  // Plane 1 is filled in and the network restored, so the pixel format is the one thing left to
  // refuse.
  grey.frame.pu8Plane[1] = grey.frame.pu8Plane[0];
  EXPECT_EQ(Qds_RunDirect(&s, &grey.frame, &mask, &input), VL_UNSUPPORTED);
}

}  // namespace
