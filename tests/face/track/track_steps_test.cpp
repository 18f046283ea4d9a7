// The tracking step's local re-detection on the 41 x 41 patch (the first
// pass's ten stages, the dark flag), and the frame call's hooks: the early
// result, the abort callback and the orientation hint.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <cstring>
#include <vector>

#include "face/track/track_frames.h"

namespace {

using namespace tracktest;


// A tracker whose frontal cascade (after the 3-stage cut) passes `pass`
// stages of `stages`, on a frame of one grey level with noise.
struct RedetectRig {
  std::vector<std::vector<uint8_t>> t;
  FaceTrackHandle h = nullptr;
  FaceTrackResult out{};
  FaceStorage* st = nullptr;
  Frame fr;
  RedetectRig(int pass, int stages, int grey) {
    const facetab::PairModel f = PassThen(pass, stages + 3), v = PassThen(0, 2);
    t = {facetab::WritePair(f, false), facetab::WritePair(v, false), facetab::WritePair(v, false),
         facetab::WritePair(facetab::MirrorPair(v), true), facetab::WritePair(v, false),
         facetab::WritePair(facetab::MirrorPair(v), true)};
    FaceTableBlob b[FACE_TRACK_TAB_COUNT];
    for (int k = 0; k < FACE_TRACK_TAB_COUNT; ++k) b[k] = Blob(t[k]);
    FaceTrackFrameDesc d{640, 360, PIXFMT_NV21, 640};
    EXPECT_EQ(FaceTrack_CreateWithTables(0, &d, &out, &h, 1, 16, 3, b), FACE_OK);
    cv::Mat pic(360, 640, CV_8UC3, cv::Scalar(grey, grey, grey)), n(360, 640, CV_8UC3);
    cv::randu(n, 0, 24);
    pic += n;
    fr = MakeFrame(pic, PIXFMT_NV21);
    FaceEngineImage im = FaceTrack_FrameRecord(&fr.f);
    EXPECT_TRUE(FaceTrack_BindFrame(h->ctx, &im));
    st = FaceStorage_Create(0, 0);
    h->ctx->pairedCands = FaceSeq_Create(0, 96, sizeof(FaceCand), st, 0);
    h->ctx->nextCandId = 1;
    h->ts->count = 1;
    h->ts->rect[0] = IntRect{300, 150, 359, 209};
    h->ts->hits[0] = 1;
  }
  ~RedetectRig() {
    h->ctx->pairedCands = nullptr;
    FaceStorage_Release(&st, 0);
    FaceTrack_Uninit(0, &h, &out);
  }
  i32 Run() { return FaceTrack_Redetect(0, h->ctx->models[0], h->ts, h->ctx, 0, 330, 180, 60, 0); }
};

TEST(TrackRedetect, FirstPassRunsTenStages) {
  // Ten stages that pass and an eleventh that rejects: only the first pass
  // (ten stages) finds the face; with nine passing stages no pass does.
  for (int pass : {9, 10}) {
    RedetectRig r(pass, 11, 120);
    ASSERT_EQ(r.h->ctx->models[0]->stageCount, 11);
    EXPECT_EQ(r.Run(), pass >= 10 ? 1 : 0) << pass;
    EXPECT_EQ(r.h->ctx->models[0]->stageCount, 11);  // restored
    if (pass >= 10) {
      const IntRect& f = r.h->ts->rect[0];
      EXPECT_EQ(f.right - f.left, f.bottom - f.top);
      EXPECT_EQ(r.h->ts->updated[0], 1);
      EXPECT_EQ(r.h->ts->hits[0], 2);
      EXPECT_EQ(r.h->ts->tracked[0], 0);
    }
  }
}

TEST(TrackRedetect, DarkFacesAreMarked) {
  // The window's 18 x 18 interior with a mean below 65 marks the face dark;
  // a change of the dark state sets bit 1.
  for (int grey : {30, 120}) {
    RedetectRig r(20, 20, grey);
    ASSERT_EQ(r.Run(), 1);
    const int dark = grey < 65 ? 1 : 0;
    EXPECT_EQ(r.h->ts->flags[0], dark == 0 ? 0 : 1 + 2) << grey;
  }
}

TEST(TrackRedetect, SquaresAreFittedIntoTheFrame) {
  // A face at the left edge comes back moved inside; one larger than the
  // frame's height comes back as tall as the frame.
  RedetectRig r(20, 20, 120);
  FaceTrackContext* c = r.h->ctx;
  ASSERT_EQ(FaceTrack_Redetect(0, c->models[0], r.h->ts, c, 0, 10, 180, 60, 0), 1);
  EXPECT_EQ(r.h->ts->rect[0].left, 0);
  ASSERT_EQ(FaceTrack_Redetect(0, c->models[0], r.h->ts, c, 0, 320, 180, 500, 0), 1);
  EXPECT_EQ(r.h->ts->rect[0].top, 0);
  EXPECT_EQ(r.h->ts->rect[0].bottom, 359);
}

struct Hooks {
  int early = 0, aborts = 0;
  static void Early(FaceTrackResult* out, void* user, FaceTrackContext*) {
    Hooks* h = static_cast<Hooks*>(user);
    ++h->early;
    EXPECT_GE(out->count, 1);
  }
  static i32 Abort(i32 zero, void* user) {
    EXPECT_EQ(zero, 0);
    ++static_cast<Hooks*>(user)->aborts;
    return 1;
  }
};

TEST(TrackHooks, EarlyResultAbortAndOrientationHint) {
  cv::VideoCapture cap("/usr/share/doc/opencv-doc/examples/data/vtest.avi");
  cv::Mat f;
  ASSERT_TRUE(cap.read(f));
  cv::resize(f, f, cv::Size(384, 288), 0, 0, cv::INTER_AREA);
  facetab::DrawFacePattern(f, cv::Point2f(120, 150), 80, 0);
  Frame fr = MakeFrame(f, PIXFMT_NV21);
  // The early hook runs once per full-detection frame that adds or moves a
  // face, with the output already rebuilt.
  Tracker tr(384, 288, PIXFMT_NV21);
  Hooks hooks;
  FaceTrackResult out = tr.out();
  for (int k = 0; k < 6; ++k)
    QFT_StillImageVisagon(0, tr.h(), &fr.f, &out, 2, Hooks::Early, &hooks, nullptr, nullptr);
  EXPECT_GE(hooks.early, 1);
  EXPECT_LE(hooks.early, 6);
  EXPECT_EQ(tr.ctx()->externalList, 1);
  EXPECT_EQ(out.count, 1);
  // The abort hook is asked after each face and stops the pass.
  Tracker ab(384, 288, PIXFMT_NV21);
  Hooks h2;
  FaceTrackResult o2 = ab.out();
  // Faces with a template are re-found with the abort check.
  for (int k = 0; k < 12 && h2.aborts == 0; ++k)
    QFT_StillImageVisagon(0, ab.h(), &fr.f, &o2, 2, nullptr, nullptr, Hooks::Abort, &h2);
  EXPECT_GE(h2.aborts, 1);
  EXPECT_EQ(ab.ctx()->abortFlag, 1);
  // Orientation mode 9 takes the hint (1..4, anything else 1).
  Tracker hint(384, 288, PIXFMT_NV21, false, 9);
  for (i32 want : {3, 1}) {
    FaceTrackResult o3 = hint.out();
    QFT_StillImageVisagon(0, hint.h(), &fr.f, &o3, want == 3 ? 3 : 7, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(hint.ctx()->orient, want);
  }
}

}  // namespace
