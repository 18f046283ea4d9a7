// The frame driver's schedule as transcripts: regions and quadrants of full
// detections at each adjusted scale, the brightening of empty frames, the
// cascade-set and pass flags, zones and the region of tracking frames,
// bursts after a first face, and dark mode.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <string>
#include <vector>

#include "face/track/track_frames.h"

namespace {

using namespace tracktest;

struct Step {
  int full, region, quad, noFace, enh;
};

// Frames without a face (built-in tables find nothing) through the real
// frame call; the schedule of each frame.
std::vector<Step> EmptyTranscript(int w, int h, int scale, int frames, u8 grey = 120) {
  Tracker tr(w, h, PIXFMT_NV21, false, 1, scale);
  EXPECT_EQ(tr.status(), FACE_OK);
  cv::Mat pic(h, w, CV_8UC3, cv::Scalar(grey, grey, grey));
  cv::Mat noise(h, w, CV_8UC3);
  cv::randu(noise, 0, grey / 2 + 1);
  pic += noise;
  Frame f = MakeFrame(pic, PIXFMT_NV21);
  std::vector<Step> out;
  for (int k = 0; k < frames; ++k) {
    EXPECT_EQ(tr.Run(f.f), FACE_OK);
    const FaceTrackContext* c = tr.ctx();
    out.push_back(Step{c->fullDetect, c->regionIndex, c->regionIndex == 3 ? c->quadCur : -1, c->noFaceCount, c->enhMode});
  }
  return out;
}

TEST(TrackSchedule, EmptyFramesAtScale16CycleRegionsAndQuadrants) {
  const std::vector<Step> t = EmptyTranscript(1920, 1080, 16, 36);
  const int quads[] = {0, 1, 2, 3, 1, 2, 3, 0, 2};
  for (int k = 0; k < 36; ++k) {
    SCOPED_TRACE("frame " + std::to_string(k + 1));
    EXPECT_EQ(t[k].full, 1);
    EXPECT_EQ(t[k].region, k % 4);
    if (k % 4 == 3) {
      EXPECT_EQ(t[k].quad, quads[k / 4]);
    }
  }
  // The no-face counter counts whole-frame detections: brightening with the
  // fixed curve at 3, the stretch at 6 (the counter restarts).
  EXPECT_EQ(t[0].noFace, 1);
  EXPECT_EQ(t[4].noFace, 2);
  EXPECT_EQ(t[7].enh, 0);
  EXPECT_EQ(t[8].noFace, 3);
  EXPECT_EQ(t[8].enh, 1);
  EXPECT_EQ(t[9].enh, 1);  // kept until the next whole frame
  EXPECT_EQ(t[12].enh, 0);
  EXPECT_EQ(t[20].noFace, 0);
  EXPECT_EQ(t[20].enh, 2);
}

TEST(TrackSchedule, AdjustedScaleSetsTheRegionCycle) {
  struct K {
    int w, h, scale;
    std::vector<int> regions;
  };
  const K cases[] = {
      {1920, 1080, 9, {0, 2, 0, 2, 0, 2}},
      {1920, 1080, 10, {0, 2, 0, 2, 0, 2}},
      {1920, 1080, 11, {0, 1, 2, 0, 1, 2}},
      {1920, 1080, 12, {0, 1, 2, 0, 1, 2, 0}},
      {1920, 1080, 15, {0, 1, 2, 0, 1, 2, 0}},
      {1920, 1080, 16, {0, 1, 2, 3, 0, 1, 2}},
      {1920, 1080, 17, {0, 1, 2, 3, 0, 1, 2}},  // taken as 16
      {1920, 1080, 8, {0, 0, 0, 0, 0}},
      {320, 240, 5, {0, 0, 0, 0, 0}},
  };
  for (const K& k : cases) {
    SCOPED_TRACE(std::to_string(k.w) + "x" + std::to_string(k.h) + " scale " + std::to_string(k.scale));
    const std::vector<Step> t = EmptyTranscript(k.w, k.h, k.scale, static_cast<int>(k.regions.size()));
    for (size_t i = 0; i < k.regions.size(); ++i) EXPECT_EQ(t[i].region, k.regions[i]) << "frame " << i + 1;
  }
  // Scale 17 works on the same 160 x 90 image as 16.
  Tracker a(1920, 1080, PIXFMT_NV21, false, 1, 16), b(1920, 1080, PIXFMT_NV21, false, 1, 17);
  EXPECT_EQ(b.ctx()->Ww, a.ctx()->Ww);
  EXPECT_EQ(b.ctx()->adjScale, 16);
}

TEST(TrackSchedule, NineWholeFramesBrightenStretchBrighten) {
  const std::vector<Step> t = EmptyTranscript(320, 240, 5, 9);
  const int enh[9] = {0, 0, 1, 0, 0, 2, 0, 0, 1};
  for (int k = 0; k < 9; ++k) EXPECT_EQ(t[k].enh, enh[k]) << "frame " << k + 1;
}

TEST(TrackSchedule, CascadeSetAndPassFlags) {
  // Scale 16 without faces: the flags of each frame follow the cycle c
  // (advanced on whole frames) and the region g.
  Tracker tr(1920, 1080, PIXFMT_NV21, false);
  cv::Mat pic(1080, 1920, CV_8UC3, cv::Scalar(100, 120, 140));
  Frame f = MakeFrame(pic, PIXFMT_NV21);
  for (int k = 0; k < 16; ++k) {
    tr.Run(f.f);
    const FaceTrackContext* c = tr.ctx();
    const int g = c->regionIndex, cyc = c->casCycle;
    int s1, s2, p1, p2;
    switch (cyc) {
      case 1: s1 = g == 0; s2 = g == 2; p1 = 0; p2 = 1; break;
      case 2: s1 = g == 1; s2 = g == 3; p1 = 1; p2 = 0; break;
      case 3: s1 = g == 2; s2 = g == 0; p1 = 0; p2 = 1; break;
      default: s1 = g == 0 || g == 3; s2 = g == 1; p1 = 1; p2 = 0; break;
    }
    if (c->enhMode) {
      p1 = 0;
      p2 = 1;
    }
    // An empty list scans the whole region image.
    p1 = p2 = 1;
    EXPECT_EQ(c->casSet1, s1) << "frame " << k + 1 << " c " << cyc << " g " << g;
    EXPECT_EQ(c->casSet2, s2) << "frame " << k + 1;
    EXPECT_EQ(c->pass1, p1);
    EXPECT_EQ(c->pass2, p2);
    EXPECT_EQ(cyc, (k / 4) % 4 + 1);
  }
  // Below scale 9 every flag is set.
  Tracker lo(1920, 1080, PIXFMT_NV21, false, 1, 8);
  lo.Run(f.f);
  EXPECT_TRUE(lo.ctx()->casSet1 && lo.ctx()->casSet2 && lo.ctx()->pass1 && lo.ctx()->pass2);
}

// The schedule of one frame with a scripted face list.
struct Scripted {
  Tracker tr;
  explicit Scripted(int w, int h, int scale = 16) : tr(w, h, PIXFMT_NV21, false, 1, scale) {}
  FaceTrackContext* c() { return tr.ctx(); }
  FaceTrackState* ts() { return tr.ts(); }
  void Faces(std::vector<IntRect> r) {
    ts()->count = static_cast<i32>(r.size());
    for (size_t i = 0; i < r.size(); ++i) {
      ts()->rect[i] = r[i];
      ts()->hits[i] = 0;  // no template is built
    }
  }
  // Schedule, then the faces the step leaves, the burst bookkeeping and the
  // end of the frame.
  void Frame(const std::vector<IntRect>& after) {
    FaceTrack_Schedule(c(), ts());
    Faces(after);
    FaceTrack_UpdateTemplates(c(), ts());
    FaceTrack_EndFrame(c(), ts());
  }
};

IntRect Box(int cx, int cy, int w) { return IntRect{cx - w / 2, cy - w / 2, cx - w / 2 + w - 1, cy - w / 2 + w - 1}; }

TEST(TrackSchedule, ZonesOnEachSideOfTheirLimits) {
  // 1920 x 1080: m = 6144; widths 330, 234 and 174 are the limits; region B
  // spans 240..1680 x 135..945 and region A 480..1440 x 270..810.
  Scripted s(1920, 1080);
  struct K {
    int cx, cy, w, zone;
  };
  // Box(cx, cy, w) has r - l = w - 1.
  const K cases[] = {
      {960, 540, 331, 1},  {960, 540, 330, 2},   // r - l 330 is large; 329 centred lies in region B
      {200, 540, 300, 1},  {300, 540, 300, 2},   // from 234 on the centre must lie in B
      {200, 540, 235, 1},  {200, 540, 234, 16},  // 234 and 233 with the centre outside B
      {960, 540, 175, 2},  {960, 540, 174, 4},   // inside B from 174 on, below it region A
      {960, 540, 100, 4},
      {300, 200, 100, 8},  {300, 900, 100, 16},  {1700, 200, 100, 32}, {1700, 900, 100, 64},
      {479, 540, 100, 16}, {481, 540, 100, 4},   // A's edge (strict)
  };
  for (const K& k : cases) {
    s.Faces({Box(k.cx, k.cy, k.w)});
    s.c()->sinceFull = 1;
    FaceTrack_Schedule(s.c(), s.ts());
    EXPECT_EQ(s.c()->zoneMask, k.zone) << k.cx << "," << k.cy << " w " << k.w;
  }
  // Outside 9..16 every face is in zone 1.
  Scripted low(320, 240, 5);
  low.Faces({Box(100, 100, 30)});
  FaceTrack_Schedule(low.c(), low.ts());
  EXPECT_EQ(low.c()->zoneMask, 1);
}

TEST(TrackSchedule, TrackingFramesVisitTheLongestWaitingZone) {
  Scripted s(1920, 1080);
  const std::vector<IntRect> faces = {Box(960, 540, 200), Box(300, 900, 100)};  // zones 2 and 16
  s.Faces(faces);
  s.c()->sinceFull = 0;
  s.c()->prevFaceCount = 2;  // the faces are not new: no burst
  std::vector<int> regions, full;
  for (int k = 0; k < 9; ++k) {
    s.Frame(faces);
    regions.push_back(s.c()->regionIndex);
    full.push_back(s.c()->fullDetect);
  }
  // A full detection every third frame; tracking frames take the zone kind
  // with the largest counter (ties to the lower kind): B, then the quadrant.
  EXPECT_EQ(full, (std::vector<int>{1, 0, 0, 1, 0, 0, 1, 0, 0}));
  for (int k = 0; k < 9; ++k)
    if (!full[k]) {
      EXPECT_TRUE(regions[k] == 1 || regions[k] == 3) << k;
    }
  EXPECT_NE(regions[1], regions[2]);
  // Equal counters: the lower kind (region B) goes first.
  EXPECT_EQ(regions[1], 1);
  EXPECT_EQ(regions[2], 3);
  // The tracking quadrant is the one holding the face (bottom-left).
  EXPECT_EQ(s.c()->trackQuad, 1);
  // A frame whose larger side is below 240 falls back to the whole frame
  // when region B is chosen.
  Scripted small(200, 150);
  ASSERT_EQ(small.c()->adjScale, 10);
  const std::vector<IntRect> f2 = {Box(100, 75, 66)};  // zone 2
  small.Faces(f2);
  small.c()->prevFaceCount = 1;
  small.Frame(f2);
  small.Frame(f2);
  EXPECT_EQ(small.c()->fullDetect, 0);
  EXPECT_EQ(small.c()->regionIndex, 0);
}

TEST(TrackSchedule, RegionBOfTrackingFramesNeedsALargerSideOf240) {
  for (int side : {239, 240}) {
    Scripted s(side, side * 3 / 4);
    const std::vector<IntRect> f = {Box(side / 2, side * 3 / 8, 26)};  // zone 2 (r - l in 21..28)
    s.Faces(f);
    s.c()->prevFaceCount = 1;
    s.Frame(f);
    s.Frame(f);
    ASSERT_EQ(s.c()->fullDetect, 0);
    EXPECT_EQ(s.c()->regionIndex, side >= 240 ? 1 : 0) << side;
  }
}

TEST(TrackSchedule, BurstsFollowTheRegionOfTheFirstFace) {
  struct K {
    int firstRegion;
    std::vector<int> next;  // regions of the frames after the first face
  };
  // Kind 0 or 1: the other of whole and B, the one it started with, then A.
  // Kind 2 and 3: four quadrant frames, then the whole frame (kind 2 starts
  // at quadrant 0).
  const K cases[] = {{0, {1, 0, 2}}, {1, {0, 1, 2}}, {2, {3, 3, 3, 3, 0}}, {3, {3, 3, 3, 3, 0}}};
  for (const K& k : cases) {
    Scripted s(1920, 1080);
    // Empty frames until the schedule reaches the region.
    int guard = 0;
    while (guard++ < 20) {
      FaceTrack_Schedule(s.c(), s.ts());
      const bool here = s.c()->regionIndex == k.firstRegion && s.c()->fullDetect;
      const int q0 = s.c()->quadCur;
      s.Faces(here ? std::vector<IntRect>{Box(300, 300, 100)} : std::vector<IntRect>{});
      FaceTrack_UpdateTemplates(s.c(), s.ts());
      FaceTrack_EndFrame(s.c(), s.ts());
      if (!here) continue;
      EXPECT_EQ(s.c()->burst, 1);
      EXPECT_EQ(s.c()->burstKind, k.firstRegion);
      int quad = k.firstRegion == 2 ? -1 : q0;
      for (size_t i = 0; i < k.next.size(); ++i) {
        s.Frame({Box(300, 300, 100)});
        EXPECT_EQ(s.c()->fullDetect, 1) << "burst frame " << i;
        EXPECT_EQ(s.c()->regionIndex, k.next[i]) << "kind " << k.firstRegion << " frame " << i;
        if (k.next[i] == 3) {
          quad = (quad + 1) & 3;
          EXPECT_EQ(s.c()->quadCur, quad);
        }
      }
      EXPECT_EQ(s.c()->burst, 0);
      break;
    }
    ASSERT_LT(guard, 20);
  }
  // An empty list ends a burst, and the next face starts a new one.
  Scripted s(1920, 1080);
  s.Frame({Box(300, 300, 100)});
  EXPECT_EQ(s.c()->burst, 1);
  s.Frame({});
  EXPECT_EQ(s.c()->burst, 0);
  s.Frame({});
  s.Frame({Box(300, 300, 100)});
  EXPECT_EQ(s.c()->burst, 1);
  EXPECT_EQ(s.c()->burstKind, s.c()->regionIndex);
}

TEST(TrackSchedule, DarkFramesTurnOnTheStretchUntilBrightAgain) {
  Tracker tr(1920, 1080, PIXFMT_NV21, false);
  cv::Mat dark(1080, 1920, CV_8UC3, cv::Scalar(6, 6, 6)), bright(1080, 1920, CV_8UC3, cv::Scalar(140, 140, 140));
  cv::Mat n(1080, 1920, CV_8UC3);
  cv::randu(n, 0, 8);
  dark += n;
  bright += n;
  Frame fd = MakeFrame(dark, PIXFMT_NV21), fb = MakeFrame(bright, PIXFMT_NV21);
  // Frames 1..4: brightness measured low on the whole frame; the quadrant
  // frame turns dark mode on.
  for (int k = 0; k < 3; ++k) tr.Run(fd.f);
  EXPECT_EQ(tr.ctx()->darkMode, 0);
  EXPECT_LE(tr.ctx()->brightness, 16);
  tr.Run(fd.f);
  EXPECT_EQ(tr.ctx()->regionIndex, 3);
  EXPECT_EQ(tr.ctx()->darkMode, 1);
  // Frame 5, whole frame: stretched, brightness = mean before the stretch.
  tr.Run(fd.f);
  EXPECT_EQ(tr.ctx()->enhApplied, 1);
  EXPECT_GT(tr.ctx()->brightness, 0);
  EXPECT_LE(tr.ctx()->brightness, 16);
  double mn, mx;
  cv::Mat region(tr.ctx()->Hw, tr.ctx()->Ww, CV_8U, tr.ctx()->region->data, tr.ctx()->region->pitch);
  cv::minMaxLoc(region, &mn, &mx);
  EXPECT_EQ(mn, 0);
  EXPECT_GE(mx, 254);
  // Bright frames: the quadrant frame 8 still decides on the dark
  // brightness of frame 5; frame 9 measures the bright frame and frame 12
  // ends dark mode.
  for (int k = 6; k <= 8; ++k) tr.Run(fb.f);
  EXPECT_EQ(tr.ctx()->regionIndex, 3);
  EXPECT_EQ(tr.ctx()->darkMode, 1);
  tr.Run(fb.f);
  EXPECT_GT(tr.ctx()->brightness, 100);
  for (int k = 10; k <= 12; ++k) tr.Run(fb.f);
  EXPECT_EQ(tr.ctx()->regionIndex, 3);
  EXPECT_EQ(tr.ctx()->darkMode, 0);
}

}  // namespace
