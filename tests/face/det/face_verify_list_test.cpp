// Re-verification of a caller's face list on a frame: a real face (from an
// opencv-doc photo, located by cv::CascadeClassifier) pasted into a plain
// frame is confirmed from a list given for the same frame, a smaller one, a
// mirrored one and a portrait one; boxes without a face are not.
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "face/face_det.h"
#include "support/fixtures.h"
#include "support/detectors/detector_fixtures.h"

namespace {

// A grey image as an I420 frame with neutral chroma.
struct GreyFrame {
  std::vector<u8> y, u, v;
  ImageFrame f{};
  explicit GreyFrame(const cv::Mat& g) {
    const int w = g.cols, h = g.rows;
    y.resize(static_cast<size_t>(w) * h);
    for (int r = 0; r < h; ++r) std::memcpy(y.data() + static_cast<size_t>(r) * w, g.ptr(r), w);
    u.assign(static_cast<size_t>(w / 2) * (h / 2), 128);
    v = u;
    f.uPixFmt = PIXFMT_I420;
    f.iWidth = w;
    f.iHeight = h;
    f.pu8Plane[0] = y.data();
    f.pu8Plane[1] = u.data();
    f.pu8Plane[2] = v.data();
    f.iPitch[0] = w;
    f.iPitch[1] = f.iPitch[2] = w / 2;
  }
};

double Overlap(const IntRect& a, const cv::Rect& b) {
  const cv::Rect ra(a.left, a.top, a.right - a.left + 1, a.bottom - a.top + 1);
  const double i = (ra & b).area();
  return i / (ra.area() + b.area() - i);
}

class VerifyList : public ::testing::Test {
 protected:
  void SetUp() override {
    cv::Mat photo = cv::imread("/usr/share/doc/opencv-doc/examples/data/messi5.jpg", cv::IMREAD_GRAYSCALE);
    ASSERT_FALSE(photo.empty()) << "opencv-doc sample photos are missing";
    cv::CascadeClassifier cc("/usr/share/opencv4/haarcascades/haarcascade_frontalface_alt.xml");
    ASSERT_FALSE(cc.empty());
    std::vector<cv::Rect> faces;
    cc.detectMultiScale(photo, faces, 1.1, 3, 0, cv::Size(40, 40));
    ASSERT_FALSE(faces.empty());
    // The face with a margin, pasted into a plain noisy frame on the left.
    cv::Rect r = faces[0];
    const int m = r.width / 2;
    r = cv::Rect(r.x - m, r.y - m, r.width + 2 * m, r.height + 2 * m) & cv::Rect(0, 0, photo.cols, photo.rows);
    frame_ = cv::Mat(480, 640, CV_8U, cv::Scalar(120));
    cv::Mat noise = vltest::RandomPlane(640, 480, 5);
    cv::addWeighted(frame_, 0.9, noise, 0.1, 0, frame_);
    photo(r).copyTo(frame_(cv::Rect(40, 100, r.width, r.height)));
    faces.clear();
    cc.detectMultiScale(frame_, faces, 1.1, 3, 0, cv::Size(40, 40));
    ASSERT_EQ(faces.size(), 1u);
    face_ = faces[0];
    ASSERT_LT(face_.x + face_.width, 320) << "the face must lie in the left half";
    ASSERT_EQ(vltest::CreateFixtureFace(0, &h_, 2, 16, 5), FACE_OK);
  }
  void TearDown() override { FaceDet_Destroy(0, h_); }

  // Verifies one box given for a listW x listH frame; returns the count.
  i32 Verify(const cv::Mat& img, IntRect box, i32 code, i32 listW, i32 listH, IntRect* got, i32* gotCode,
             i32* status = nullptr) {
    GreyFrame gf(img);
    FaceInfo in{&box, 1, &code};
    IntRect rects[5];
    i32 codes[5];
    FaceInfo out{rects, -1, codes};
    const i32 st = FaceDet_VerifyList(0, h_, &gf.f, &in, listW, listH, &out);
    if (status) *status = st;
    if (out.count > 0) {
      *got = rects[0];
      *gotCode = codes[0];
    }
    return out.count;
  }

  IntRect Box() const { return {face_.x, face_.y, face_.x + face_.width - 1, face_.y + face_.height - 1}; }

  cv::Mat frame_;
  cv::Rect face_;
  FaceDetHandle h_ = nullptr;
};

TEST_F(VerifyList, TheFaceIsConfirmedFromListsOfEveryKind) {
  IntRect got{};
  i32 code = -1;
  const IntRect b = Box();
  // The same frame.
  ASSERT_EQ(Verify(frame_, b, 1, 640, 480, &got, &code), 1);
  EXPECT_GT(Overlap(got, face_), 0.5);
  EXPECT_EQ(code, 1);
  // A list for a frame of half the size: the boxes are scaled up.
  const IntRect half{b.left / 2, b.top / 2, b.right / 2, b.bottom / 2};
  ASSERT_EQ(Verify(frame_, half, 1, 320, 240, &got, &code), 1);
  EXPECT_GT(Overlap(got, face_), 0.5);
  // A list for the mirrored frame: the box as given holds no face, its
  // mirror does.
  const IntRect mir{639 - b.right, b.top, 639 - b.left, b.bottom};
  ASSERT_EQ(Verify(frame_, mir, 1, 640, 480, &got, &code), 1);
  EXPECT_GT(Overlap(got, face_), 0.5);
  EXPECT_EQ(code, 1);
  // A list for the frame turned a quarter clockwise (portrait), where the
  // face's top points to the right edge (code 3).
  const IntRect cw{479 - b.bottom, b.left, 479 - b.top, b.right};
  ASSERT_EQ(Verify(frame_, cw, 3, 480, 640, &got, &code), 1);
  EXPECT_GT(Overlap(got, face_), 0.5);
  EXPECT_EQ(code, 1);
  // The turned frame itself, with the list of the upright one: the face is
  // found turned, with code 3.
  cv::Mat turned;
  cv::rotate(frame_, turned, cv::ROTATE_90_CLOCKWISE);
  ASSERT_EQ(Verify(turned, b, 1, 640, 480, &got, &code), 1);
  EXPECT_GT(Overlap(got, cv::Rect(cw.left, cw.top, cw.right - cw.left + 1, cw.bottom - cw.top + 1)), 0.5);
  EXPECT_EQ(code, 3);
}

TEST_F(VerifyList, BoxesWithoutAFaceAndBadArgumentsGiveNoFace) {
  IntRect got{};
  i32 code = -1;
  // Plain background on the right, and the face's box moved down off it.
  EXPECT_EQ(Verify(frame_, {400, 200, 400 + face_.width - 1, 200 + face_.height - 1}, 1, 640, 480, &got, &code), 0);
  const IntRect b = Box();
  EXPECT_EQ(Verify(frame_, {b.left, b.top + 200, b.right, b.bottom + 200}, 1, 640, 480, &got, &code), 0);
  // Coordinates far outside the list's frame are kept inside it.
  EXPECT_EQ(Verify(frame_, {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, 2, 640, 480, &got, &code), 0);
  EXPECT_EQ(Verify(frame_, {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, 2, 480, 640, &got, &code), 0);
  i32 st = -1;
  EXPECT_EQ(Verify(frame_, b, 1, 0, 480, &got, &code, &st), 0);
  EXPECT_EQ(st, FACE_ERR_ARG);
  GreyFrame gf(frame_);
  IntRect box = b;
  i32 c = 1;
  FaceInfo in{&box, 1, &c};
  FaceInfo out{&box, 7, &c};
  EXPECT_EQ(FaceDet_VerifyList(0, nullptr, &gf.f, &in, 640, 480, &out), FACE_ERR_ARG);
  EXPECT_EQ(FaceDet_VerifyList(0, h_, nullptr, &in, 640, 480, &out), FACE_ERR_ARG);
  gf.f.uPixFmt = PIXFMT_GRAY16;
  EXPECT_EQ(FaceDet_VerifyList(0, h_, &gf.f, &in, 640, 480, &out), FACE_ERR_ARG);
  EXPECT_EQ(out.count, 0);
  // Short memory: every allocation refused in turn fails cleanly.
  gf.f.uPixFmt = PIXFMT_I420;
  for (int nth = 1; nth <= 4; ++nth) {
    vltest::AllocFailure fail(nth, true);
    out.count = 7;
    const i32 s = FaceDet_VerifyList(0, h_, &gf.f, &in, 640, 480, &out);
    EXPECT_TRUE(s == FACE_ERR_NOMEM || s == FACE_OK) << nth;
    EXPECT_TRUE(out.count == 0 || out.count == 1) << nth;
  }
}

TEST(FaceOrient, TurnsAndMirrors) {
  // code -> quarter counter-clockwise, clockwise, mirrored
  const i32 table[13][3] = {{0, 0, 0},  {2, 3, 1},   {4, 1, 3},  {1, 4, 2},  {3, 2, 4},  {7, 11, 12}, {8, 12, 11},
                            {9, 5, 10}, {10, 6, 9}, {11, 7, 8}, {12, 8, 7}, {5, 9, 6}, {6, 10, 5}};
  for (i32 c = 0; c <= 12; ++c) {
    EXPECT_EQ(Face_TurnOrient(c, 1, false), table[c][0]) << c;
    EXPECT_EQ(Face_TurnOrient(c, -1, false), table[c][1]) << c;
    EXPECT_EQ(Face_TurnOrient(c, 0, true), table[c][2]) << c;
  }
}

}  // namespace
