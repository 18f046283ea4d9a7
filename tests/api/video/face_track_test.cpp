// The video family's face tracking: the export's faces are the tracker's own
// with the family's settings, frame by frame (the drawn pattern pasted into a
// real picture, fixture tables); the copy-out's count rule; refused frames and
// arguments; every failed allocation of the tracker's making; the debug line.
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <string>
#include <vector>

#include "api/video_api.h"
#include "face/track/track_frames.h"
#include "platform/android_log.h"
#include "platform/mmem.h"
#include "support/fixtures.h"

namespace {

using tracktest::Frame;
using tracktest::MakeFrame;

// Shared by the pictures, the reference tracker and the expected boxes. Both are even, as NV21
// holds one chroma pair for 2 x 2 pixels.
constexpr int W = 384, H = 288;

// Loaded and shrunk once, then shared by reference, so callers must clone before drawing. If the
// example picture is not installed, the EXPECT fails and cv::resize then throws on the empty
// source.
const cv::Mat& Background() {
  static cv::Mat bg;
  if (bg.empty()) {
    cv::Mat src = cv::imread("/usr/share/doc/opencv-doc/examples/data/building.jpg");
    EXPECT_FALSE(src.empty());
    cv::resize(src, bg, cv::Size(W, H), 0, 0, cv::INTER_AREA);
  }
  return bg;
}

// Frame k: the pattern (side 80) drifting right by 6 pixels a frame from (150, 140), or none.
cv::Mat Picture(int k, bool face = true) {
  // A plain cv::Mat copy shares its pixels, so without the clone the pattern would stay in the
  // cached background of later frames.
  cv::Mat img = Background().clone();
  if (face) facetab::DrawFacePattern(img, cv::Point2f(150.0f + 6.0f * k, 140.0f), 80.0f, 0.0f);
  return img;
}

// The array is static because a handle stores the pointer and its tables are needed later, when
// the first frame makes the tracker.
const FaceTableBlob* FixtureTables() {
  static FaceTableBlob b[FACE_TRACK_TAB_COUNT];
  const auto& t = facetab::TrackerFixtureTables(VL_FACE_FIXTURE_CACHE);
  for (int i = 0; i < FACE_TRACK_TAB_COUNT; ++i) b[i] = tracktest::Blob(t[i]);
  return b;
}

// The tracker with the family's settings (orientation 1, scale 16, 5 faces,
// mode 2, level 1) on a memory manager of its own, as the export makes it.
struct RefTracker {
  // Members are initialised in the order of declaration: the block has to exist before the manager
  // is created inside it, and the manager before the constructor body uses it.
  std::vector<u8> block = std::vector<u8>(VIDEO_TRACK_BLOCK_BYTES);
  MemHandle mem = MMemMgrCreate(block.data(), block.size());
  FaceTrackHandle h = nullptr;
  FaceTrackResult out{};
  RefTracker() {
    const FaceTrackFrameDesc d{W, H, PIXFMT_NV21, W};
    EXPECT_EQ(FaceTrack_CreateWithTables(mem, &d, &out, &h, 1, 16, 5, FixtureTables()), FACE_OK);
    FaceTrack_SetMode(h, 2);
    FaceTrack_SetLevel(h, 1);
  }
  // Undone in reverse: the tracker while its manager is alive, then the manager, and last the
  // vector that holds the block.
  ~RefTracker() {
    FaceTrack_Uninit(mem, &h, &out);
    MMemMgrDestroy(mem);
  }
  i32 Run(const ImageFrame& f) { return QFT_StillImageVisagon(mem, h, &f, &out, 2, nullptr, nullptr, nullptr, nullptr); }
};

struct Handle {
  void* h = nullptr;
  explicit Handle(bool fixture = true) {
    EXPECT_EQ(QTX_VLVD_Init_W(&h), VL_OK);
    // Set between the opening and the first frame, because the first tracking call makes the
    // tracker.
    if (fixture) c()->track.tables = FixtureTables();
  }
  ~Handle() { QTX_VLVD_Uninit_W(&h); }
  VideoApiCtx* c() const { return static_cast<VideoApiCtx*>(h); }
};

// Six slots are one more than the 5 faces tracked at most, so there is always one past the count.
// The fill values show which slots were written: with 2 faces, index 2 must still hold -7 and 99.
i32 Copy(void* h, std::vector<IntRect>& rects, std::vector<u32>& values, i32 count) {
  rects.assign(6, IntRect{-7, -7, -7, -7});
  values.assign(6, 99u);
  VideoTrackedFaces out{rects.data(), values.data(), count};
  return QTX_VLVD_GetFaceTrackData_W(h, &out);
}

TEST(VideoFaceTrack, FacesAreTheTrackersOwnAndTheCopyNeedsTheirCount) {
  Handle a;
  RefTracker ref;
  int found = 0;
  for (int k = 0; k < 12; ++k) {
    Frame f = MakeFrame(Picture(k), PIXFMT_NV21);
    // A start value no frame can produce, so a count that is not written shows up.
    u32 n = 77;
    ASSERT_EQ(QTX_VLVD_FaceTrack_W(a.h, &f.f, &n), VL_OK);
    // The tracker carries state from frame to frame, so the reference has to be fed the same
    // frames in the same order, including those without a face.
    ASSERT_EQ(ref.Run(f.f), FACE_OK);
    ASSERT_EQ(static_cast<i32>(n), ref.out.count) << "frame " << k;
    if (n == 0) continue;
    ++found;
    std::vector<IntRect> rects;
    std::vector<u32> values;
    ASSERT_EQ(Copy(a.h, rects, values, static_cast<i32>(n)), VL_OK);
    for (u32 i = 0; i < n; ++i) {
      EXPECT_EQ(0, std::memcmp(&rects[i], &ref.out.rects[i], sizeof(IntRect)));
      // The result has one orientation for all its faces, and each face's value repeats it.
      EXPECT_EQ(values[i], static_cast<u32>(ref.out.orient));
    }
    EXPECT_EQ(rects[n].left, -7);  // nothing beyond the count
    EXPECT_EQ(values[n], 99u);
    // The pattern is drawn around its centre, so the box starts half a side, 40, before it: for k
    // = 5 the centre is (180, 140) and the box starts at (140, 100).
    const cv::Rect truth(150 + 6 * k - 40, 100, 80, 80);
    EXPECT_GE(tracktest::IoU(rects[0], truth), 0.6) << "frame " << k;
    EXPECT_EQ(values[0], 1u);
    // Only the tracked count is accepted.
    EXPECT_EQ(Copy(a.h, rects, values, static_cast<i32>(n) + 1), VL_BAD_ARG);
    EXPECT_EQ(Copy(a.h, rects, values, static_cast<i32>(n) - 1), VL_BAD_ARG);
  }
  // Frames without a face skip the comparisons, so without this bound a tracker that finds nothing
  // would pass.
  EXPECT_GE(found, 6);
}

TEST(VideoFaceTrack, TwoFacesAreCopiedOnlyWithTheirCount) {
  Handle a;
  u32 n = 0;
  // The picture stands still; several frames are allowed because both faces need not be found on
  // the first one.
  for (int k = 0; k < 16 && n < 2; ++k) {
    cv::Mat img = Background().clone();
    facetab::DrawFacePattern(img, cv::Point2f(90.0f, 140.0f), 80.0f, 0.0f);
    facetab::DrawFacePattern(img, cv::Point2f(290.0f, 140.0f), 80.0f, 0.0f);
    Frame f = MakeFrame(img, PIXFMT_NV21);
    ASSERT_EQ(QTX_VLVD_FaceTrack_W(a.h, &f.f, &n), VL_OK);
  }
  ASSERT_EQ(n, 2u);
  std::vector<IntRect> rects;
  std::vector<u32> values;
  for (i32 count : {1, 3}) EXPECT_EQ(Copy(a.h, rects, values, count), VL_BAD_ARG) << count;
  ASSERT_EQ(Copy(a.h, rects, values, 2), VL_OK);
  // From the centres 90 and 290 less 40. The left box ends at 130, so the two do not overlap and
  // each face matches only one.
  const cv::Rect left(50, 100, 80, 80), right(250, 100, 80, 80);
  // The order of the faces is not prescribed, so the first one is assigned to the side it covers
  // better.
  const bool order = tracktest::IoU(rects[0], left) > tracktest::IoU(rects[0], right);
  EXPECT_GE(tracktest::IoU(rects[order ? 0 : 1], left), 0.6);
  EXPECT_GE(tracktest::IoU(rects[order ? 1 : 0], right), 0.6);
  EXPECT_EQ(values[0], 1u);
  EXPECT_EQ(values[1], 1u);
  EXPECT_EQ(values[2], 99u);
}

TEST(VideoFaceTrack, BuiltInTablesFindNothing) {
  Handle a(false);
  for (int k = 0; k < 6; ++k) {
    Frame f = MakeFrame(Picture(k), PIXFMT_NV21);
    u32 n = 77;
    ASSERT_EQ(QTX_VLVD_FaceTrack_W(a.h, &f.f, &n), VL_OK);
    EXPECT_EQ(n, 0u);
  }
  std::vector<IntRect> rects;
  std::vector<u32> values;
  // Equal to the tracked count and still refused: having no faces to copy is an error, not an
  // empty success.
  EXPECT_EQ(Copy(a.h, rects, values, 0), VL_BAD_ARG);
  EXPECT_EQ(Copy(a.h, rects, values, 1), VL_BAD_ARG);
}

TEST(VideoFaceTrack, ArgumentsAndStates) {
  Handle a;
  Frame f = MakeFrame(Picture(0), PIXFMT_NV21);
  std::vector<IntRect> rects(5);
  std::vector<u32> values(5);
  VideoTrackedFaces one{rects.data(), values.data(), 1};
  // Before any tracking there is nothing to copy.
  EXPECT_EQ(QTX_VLVD_GetFaceTrackData_W(a.h, &one), VL_BAD_ARG);
  u32 n = 77;
  EXPECT_EQ(QTX_VLVD_FaceTrack_W(nullptr, &f.f, &n), VL_BAD_ARG);
  // The count is zeroed even when the handle is null, so a caller never reads a stale number after
  // a refusal.
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(QTX_VLVD_FaceTrack_W(a.h, nullptr, &n), VL_BAD_ARG);
  EXPECT_EQ(QTX_VLVD_FaceTrack_W(a.h, &f.f, nullptr), VL_BAD_ARG);
  VideoRefocusCtx* engine = a.c()->engine;
  a.c()->engine = nullptr;
  n = 77;
  EXPECT_EQ(QTX_VLVD_FaceTrack_W(a.h, &f.f, &n), VL_BAD_ARG);
  EXPECT_EQ(n, 0u);
  // The refused call must not have made a tracker on the way.
  EXPECT_EQ(a.c()->track.faceTracker, nullptr);
  a.c()->engine = engine;
  EXPECT_EQ(QTX_VLVD_GetFaceTrackData_W(nullptr, &one), VL_BAD_ARG);
  EXPECT_EQ(QTX_VLVD_GetFaceTrackData_W(a.h, nullptr), VL_BAD_ARG);

  // Track until the face is there, then the copy's own checks.
  int k = 0;
  // k outlives the loop and is the number of frames fed, which makes Picture(k) further down the
  // next step of the same motion.
  for (; k < 12 && n == 0; ++k) {
    Frame g = MakeFrame(Picture(k), PIXFMT_NV21);
    ASSERT_EQ(QTX_VLVD_FaceTrack_W(a.h, &g.f, &n), VL_OK);
  }
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(QTX_VLVD_GetFaceTrackData_W(a.h, &one), VL_OK);
  // The count is right in both, so only the missing array can be the reason for the refusal.
  VideoTrackedFaces noRects{nullptr, values.data(), 1}, noValues{rects.data(), nullptr, 1};
  EXPECT_EQ(QTX_VLVD_GetFaceTrackData_W(a.h, &noRects), VL_BAD_ARG);
  EXPECT_EQ(QTX_VLVD_GetFaceTrackData_W(a.h, &noValues), VL_BAD_ARG);
  a.c()->engine = nullptr;
  EXPECT_EQ(QTX_VLVD_GetFaceTrackData_W(a.h, &one), VL_BAD_ARG);
  a.c()->engine = engine;

  // Frames unlike the first are refused with count 0; the tracker stays.
  Frame small = MakeFrame(Picture(0)(cv::Rect(0, 0, W - 2, H)).clone(), PIXFMT_NV21);
  Frame nv12 = MakeFrame(Picture(0), PIXFMT_NV12);
  Frame noChroma = MakeFrame(Picture(0), PIXFMT_NV21);
  noChroma.f.pu8Plane[1] = nullptr;
  Frame shortPitch = MakeFrame(Picture(0), PIXFMT_NV21);
  // One byte short of a row of W pixels.
  shortPitch.f.iPitch[0] = W - 1;
  for (Frame* bad : {&small, &nv12, &noChroma, &shortPitch}) {
    n = 77;
    EXPECT_EQ(QTX_VLVD_FaceTrack_W(a.h, &bad->f, &n), VL_BAD_ARG);
    EXPECT_EQ(n, 0u);
  }
  EXPECT_NE(a.c()->track.faceTracker, nullptr);
  Frame g = MakeFrame(Picture(k), PIXFMT_NV21);
  EXPECT_EQ(QTX_VLVD_FaceTrack_W(a.h, &g.f, &n), VL_OK);
  // The face is still followed after four refused frames, so they did not disturb the tracker's
  // state.
  EXPECT_EQ(n, 1u);
}

TEST(VideoFaceTrack, AFrameTheTrackerCannotBeMadeForKeepsNothing) {
  Handle a;
  Frame f = MakeFrame(Picture(0), PIXFMT_NV21);
  // One fault each: an unknown format, a size that is too small and a pitch shorter than the row.
  struct Case {
    u32 fmt;
    int w, h, pitch;
  } cases[] = {{0x999, W, H, W}, {PIXFMT_NV21, 1, 2, W}, {PIXFMT_NV21, W, H, W - 1}};
  for (const Case& k : cases) {
    // Copies the description only; the plane pointers still lead to the pixels of f.
    ImageFrame g = f.f;
    g.uPixFmt = k.fmt;
    g.iWidth = k.w;
    g.iHeight = k.h;
    g.iPitch[0] = k.pitch;
    u32 n = 77;
    EXPECT_EQ(QTX_VLVD_FaceTrack_W(a.h, &g, &n), VL_BAD_ARG);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(a.c()->track.faceTracker, nullptr);
    EXPECT_EQ(a.c()->track.trackMem, 0u);
    EXPECT_EQ(a.c()->track.trackBlock, nullptr);
    EXPECT_EQ(a.c()->track.trackFaces.rects, nullptr);
  }
  // The next good frame makes it.
  u32 n = 77;
  // The same handle has been through the three refusals, so any leftover of theirs would be met
  // here.
  EXPECT_EQ(QTX_VLVD_FaceTrack_W(a.h, &f.f, &n), VL_OK);
  EXPECT_NE(a.c()->track.faceTracker, nullptr);
  EXPECT_NE(a.c()->track.trackMem, 0u);
}

// Each allocation of the first call in turn fails: the call answers 4 with
// count 0 and keeps nothing, except when only the tracker's own block is
// refused: the tracker is then made on the default heap, and the handle's
// close destroys it there (LeakSanitizer watches).
TEST(VideoFaceTrack, EveryFailedAllocationOfTheFirstCall) {
  Frame f = MakeFrame(Picture(3), PIXFMT_NV21);
  long total = 0;
  for (long nth = 1;; ++nth) {
    Handle a;
    u32 n = 77;
    // Declared after the handle, so the opening is not counted, and destroyed before it, so the
    // closing runs with normal allocation.
    vltest::AllocFailure fail(nth);
    const i32 r = QTX_VLVD_FaceTrack_W(a.h, &f.f, &n);
    // False once the call makes fewer than nth allocations. With 12 in the call, round 13 counts
    // 12, ends the loop and sets total to 12.
    const bool hit = fail.Count() >= nth;
    const VideoFaceTracker& t = a.c()->track;
    if (!hit) {
      EXPECT_EQ(r, VL_OK);
      total = nth - 1;
      break;
    }
    SCOPED_TRACE("allocation " + std::to_string(nth));
    // The block is the first allocation asked for, so round 1 is the fallback: a tracker exists,
    // but no block and no manager.
    if (nth == 1) {
      EXPECT_EQ(r, VL_OK);
      EXPECT_EQ(t.trackMem, 0u);
      EXPECT_EQ(t.trackBlock, nullptr);
      EXPECT_NE(t.faceTracker, nullptr);
      continue;
    }
    if (r == VL_OK) {
      // A refusal the tracker rides out (its frame step keeps the old state).
      EXPECT_NE(t.faceTracker, nullptr);
      continue;
    }
    EXPECT_EQ(r, VL_NO_MEMORY);
    EXPECT_EQ(n, 0u);
    // A failure after the tracker is complete may keep it. Only when there is none must everything
    // made for it be gone.
    if (!t.faceTracker) {
      EXPECT_EQ(t.trackMem, 0u);
      EXPECT_EQ(t.trackBlock, nullptr);
      EXPECT_EQ(t.trackFaces.rects, nullptr);
    }
  }
  EXPECT_GT(total, 3);
}

TEST(VideoFaceTrack, EachFrameLogsItsCountAndStatus) {
  Handle a;
  // Starts after the opening, so only lines of the tracking calls are caught.
  vltest::LogCapture log(ANDROID_LOG_DEBUG);
  u32 n = 0;
  int k = 0;
  for (; k < 12 && n == 0; ++k) {
    Frame g = MakeFrame(Picture(k), PIXFMT_NV21);
    ASSERT_EQ(QTX_VLVD_FaceTrack_W(a.h, &g.f, &n), VL_OK);
  }
  ASSERT_EQ(n, 1u);
  Frame bad = MakeFrame(Picture(0), PIXFMT_NV21);
  bad.f.pu8Plane[1] = nullptr;
  EXPECT_EQ(QTX_VLVD_FaceTrack_W(a.h, &bad.f, &n), VL_BAD_ARG);
  std::vector<std::string> mine;
  for (const std::string& l : log.Lines())
    if (l.rfind("Qentrix_C: QFT_", 0) == 0) mine.push_back(l);
  // One line for each of the k tracked frames and one for the refused frame.
  ASSERT_EQ(mine.size(), static_cast<size_t>(k + 1));
  for (int i = 0; i + 1 < k; ++i) EXPECT_EQ(mine[i], "Qentrix_C: QFT_StillImageVisagon facenum=0 ,Ret=0");
  EXPECT_EQ(mine[k - 1], "Qentrix_C: QFT_StillImageVisagon facenum=1 ,Ret=0");
  // The refused frame's line still shows the tracker's last count, 1, although the caller of such
  // a frame gets 0.
  EXPECT_EQ(mine[k], "Qentrix_C: QFT_StillImageVisagon facenum=1 ,Ret=2");
}

}  // namespace
