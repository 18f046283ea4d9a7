// End to end on real video: opencv-doc's vtest.avi and Megamind.avi at
// reduced size with the drawn face pattern pasted on a known path, through
// every input format; the pattern's square is the truth. Without the
// pattern, and with the built-in tables, no face is reported.
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <string>
#include <vector>

#include "face/track/track_frames.h"

namespace {

using namespace tracktest;

const std::string kData = "/usr/share/doc/opencv-doc/examples/data/";

// The first n frames of a video at w x h (decoded once per process).
const std::vector<cv::Mat>& Clip(const std::string& name, int n, int w, int h) {
  static std::vector<std::pair<std::string, std::vector<cv::Mat>>> cache;
  const std::string key = name + std::to_string(n) + "x" + std::to_string(w);
  for (auto& e : cache)
    if (e.first == key) return e.second;
  std::vector<cv::Mat> frames;
  cv::VideoCapture cap(kData + name);
  cv::Mat f;
  while (static_cast<int>(frames.size()) < n && cap.read(f)) {
    cv::Mat s;
    cv::resize(f, s, cv::Size(w, h), 0, 0, cv::INTER_AREA);
    frames.push_back(s);
  }
  cache.emplace_back(key, frames);
  return cache.back().second;
}

struct Path {
  int from, to;    // frames holding the pattern
  float x0, y0;    // centre at `from`
  float vx, vy;    // pixels per frame
  float size;
  float angle;
  facetab::PatternPose pose;
  cv::Point2f At(int k) const { return cv::Point2f(x0 + vx * (k - from), y0 + vy * (k - from)); }
  cv::Rect Truth(int k) const {
    const cv::Point2f c = At(k);
    return cv::Rect(cvRound(c.x - size / 2), cvRound(c.y - size / 2), cvRound(size), cvRound(size));
  }
};

struct RunStats {
  int firstFound = -1;     // frame of the first report
  double minIoU = 1.0;     // over the frames after the first report that hold the pattern
  int missed = 0;          // such frames without exactly one face
  int dropFrame = -1;      // first frame after the pattern left with no face
  int falseFrames = 0;     // frames before the pattern with a face
  i32 lastOrient = 0;
  i32 lastView = -1;
};

RunStats Track(const std::vector<cv::Mat>& clip, u32 fmt, const Path& p, i32 orientMode = 1) {
  const int w = clip[0].cols, h = clip[0].rows;
  Tracker tr(w, h, fmt, true, orientMode);
  EXPECT_EQ(tr.status(), FACE_OK);
  RunStats st;
  for (int k = 0; k < static_cast<int>(clip.size()); ++k) {
    cv::Mat img = clip[k].clone();
    const bool on = k >= p.from && k <= p.to;
    if (on) facetab::DrawFacePattern(img, p.At(k), p.size, p.angle, p.pose);
    Frame f = MakeFrame(img, fmt);
    EXPECT_EQ(tr.Run(f.f), FACE_OK);
    const FaceTrackResult& o = tr.out();
    if (!on && k < p.from && o.count > 0) ++st.falseFrames;
    if (on && o.count > 0 && st.firstFound < 0) st.firstFound = k;
    if (on && st.firstFound >= 0) {
      if (o.count != 1) {
        ++st.missed;
      } else {
        st.minIoU = std::min(st.minIoU, IoU(o.rects[0], p.Truth(k)));
        st.lastOrient = o.orient;
        st.lastView = tr.ts()->view[0];
      }
    }
    if (k > p.to && o.count == 0 && st.dropFrame < 0) st.dropFrame = k;
  }
  return st;
}

class TrackVideo : public ::testing::TestWithParam<u32> {};

TEST_P(TrackVideo, PatternOnVtestIsFollowedInEveryFormat) {
  const std::vector<cv::Mat>& clip = Clip("vtest.avi", 44, 384, 288);
  ASSERT_EQ(clip.size(), 44u);
  const Path p{4, 36, 90, 150, 3.0f, -0.5f, 80, 0, facetab::kPatternFrontal};
  const RunStats st = Track(clip, GetParam(), p);
  EXPECT_EQ(st.falseFrames, 0);
  ASSERT_GE(st.firstFound, 0) << "never found";
  EXPECT_LE(st.firstFound, p.from + 8);
  EXPECT_EQ(st.missed, 0);
  EXPECT_GE(st.minIoU, 0.6);
  EXPECT_EQ(st.lastOrient, 1);
  // Dropped once it is gone.
  EXPECT_GE(st.dropFrame, 0);
  EXPECT_LE(st.dropFrame, p.to + 6);
}

INSTANTIATE_TEST_SUITE_P(Formats, TrackVideo, ::testing::ValuesIn(AllFormats()),
                         [](const ::testing::TestParamInfo<u32>& i) {
                           char b[16];
                           std::snprintf(b, sizeof(b), "f%04x", i.param);
                           return std::string(b);
                         });

TEST(TrackVideoTurns, FourTurnsGiveTheirOrientationCodes) {
  const std::vector<cv::Mat>& clip = Clip("vtest.avi", 24, 384, 288);
  // Counter-clockwise turns of 0, 90, 180 and 270 degrees: codes 1, 2, 4, 3.
  const struct {
    float angle;
    i32 code;
  } turns[] = {{0, 1}, {90, 2}, {180, 4}, {270, 3}};
  for (const auto& t : turns) {
    const Path p{2, 23, 200, 140, -2.0f, 0.5f, 84, t.angle, facetab::kPatternFrontal};
    const RunStats st = Track(clip, PIXFMT_NV21, p, 7);
    SCOPED_TRACE("angle " + std::to_string(static_cast<int>(t.angle)));
    ASSERT_GE(st.firstFound, 0);
    EXPECT_EQ(st.lastOrient, t.code);
    EXPECT_EQ(st.missed, 0) << "first found at " << st.firstFound;
  }
}

TEST(TrackVideoTurns, SideViewsAreFollowedByTheirModels) {
  const std::vector<cv::Mat>& clip = Clip("vtest.avi", 24, 384, 288);
  // The profile pattern and its mirror, and the pattern turned by 30
  // degrees: found by the view cascades (views 1 to 4).
  const struct {
    facetab::PatternPose pose;
    float angle;
    bool mirror;
  } views[] = {{facetab::kPatternProfile, 0, false}, {facetab::kPatternProfile, 0, true}, {facetab::kPatternFrontal, 30, false}};
  for (const auto& v : views) {
    const Path p{2, 23, 190, 140, 1.5f, 0, 84, v.angle, v.pose};
    std::vector<cv::Mat> mirrored;
    const std::vector<cv::Mat>* use = &clip;
    if (v.mirror) {
      // Draw into a mirrored clip and mirror back: the pattern faces the other way.
      for (const cv::Mat& m : clip) {
        cv::Mat f;
        cv::flip(m, f, 1);
        mirrored.push_back(f);
      }
    }
    Tracker tr(384, 288, PIXFMT_NV21, true, 1);
    int found = 0;
    i32 view = -1;
    for (int k = 0; k < 24; ++k) {
      cv::Mat img = (*use)[k].clone();
      if (v.mirror) img = mirrored[k].clone();
      facetab::DrawFacePattern(img, p.At(k), p.size, p.angle, p.pose);
      if (v.mirror) cv::flip(img, img, 1);
      Frame f = MakeFrame(img, PIXFMT_NV21);
      tr.Run(f.f);
      if (tr.out().count == 1) {
        ++found;
        view = tr.ts()->view[0];
      }
    }
    SCOPED_TRACE("pose " + std::to_string(v.pose) + " angle " + std::to_string(static_cast<int>(v.angle)) +
                 (v.mirror ? " mirrored" : ""));
    EXPECT_GE(found, 12);
    EXPECT_GE(view, 0);
  }
}

TEST(TrackVideoNoFace, RealPicturesGiveNoFace) {
  // The built-in tables report nothing on the clips and on skimage's
  // astronaut; the fixture tables nothing on vtest's pedestrians (on the
  // faces of Megamind and the astronaut they may fire: they are a crude
  // face detector).
  std::vector<std::pair<std::string, std::vector<cv::Mat>>> sets;
  sets.emplace_back("vtest", Clip("vtest.avi", 40, 384, 288));
  sets.emplace_back("Megamind", Clip("Megamind.avi", 40, 360, 270));
  cv::Mat astro = cv::imread("/usr/lib/python3/dist-packages/skimage/data/astronaut.png", cv::IMREAD_COLOR);
  if (!astro.empty()) {
    cv::resize(astro, astro, cv::Size(384, 384), 0, 0, cv::INTER_AREA);
    sets.emplace_back("astronaut", std::vector<cv::Mat>(12, astro));
  }
  ASSERT_FALSE(sets[0].second.empty());
  ASSERT_FALSE(sets[1].second.empty());
  for (const auto& s : sets)
    for (bool fixture : {true, false}) {
      if (fixture && s.first != "vtest") continue;
      const cv::Mat& first = s.second[0];
      Tracker tr(first.cols, first.rows, PIXFMT_NV21, fixture);
      int faces = 0;
      for (const cv::Mat& img : s.second) {
        Frame f = MakeFrame(img, PIXFMT_NV21);
        EXPECT_EQ(tr.Run(f.f), FACE_OK);
        faces += tr.out().count;
      }
      EXPECT_EQ(faces, 0) << s.first << (fixture ? " fixture tables" : " built-in tables");
    }
}

}  // namespace

namespace {

// Frames whose region B or quadrants would be read from outside the frame
// (larger side 230, adjusted scale 11) run on exact-size planes: the
// schedule keeps to the regions that fit.
TEST(TrackVideoNoFace, RegionsThatDoNotFitAreNotRead) {
  for (u32 fmt : {static_cast<u32>(PIXFMT_NV21), static_cast<u32>(PIXFMT_YUYV), static_cast<u32>(PIXFMT_BGR24)}) {
    cv::Mat pic(170, 230, CV_8UC3);
    cv::randu(pic, 0, 256);
    Frame f = MakeFrame(pic, fmt);
    Tracker tr(230, 170, fmt, false);
    ASSERT_EQ(tr.ctx()->adjScale, 11);
    std::vector<int> regions;
    for (int k = 0; k < 8; ++k) {
      EXPECT_EQ(tr.Run(f.f), FACE_OK);
      regions.push_back(tr.ctx()->regionIndex);
    }
    EXPECT_EQ(regions, (std::vector<int>{0, 0, 2, 0, 0, 2, 0, 0}));
  }
}

}  // namespace
