// The geometric subject mask builder: landmark geometry against analytic
// results, the box mean against loops from its rule, the distance plane
// against OpenCV's city-block transform, the head cap's half discs and
// likelihoods, and the whole build on the astronaut photograph.
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstring>
#include <vector>

#include "facemask/fm_bitmap.h"
#include "facemask/fm_draw.h"
#include "facemask/fm_image.h"
#include "facemask/fm_math.h"
#include "facemask/fm_subject.h"
#include "support/fixtures.h"

namespace {

struct Bmp {
  FmBitmap* b = nullptr;
  Bmp(int w, int h, int depth = 8, int ch = 1) : b(FmBitmap_Create(0, w, h, depth, ch)) {}
  explicit Bmp(const cv::Mat& m) : Bmp(m.cols, m.rows, m.depth() == CV_8U ? 8 : 32, m.channels()) {
    for (int y = 0; y < m.rows; ++y) std::memcpy(FmBitmap_Row(b, y), m.ptr(y), m.cols * m.elemSize());
  }
  ~Bmp() { FmBitmap_Release(0, &b); }
  Bmp(const Bmp&) = delete;
  cv::Mat Mat() const {
    const int type = b->lDepth == 8 ? CV_8UC(static_cast<int>(b->lChannels)) : CV_32SC1;
    return cv::Mat(static_cast<int>(b->lHeight), static_cast<int>(b->lWidth), type, b->pu8Data,
                   static_cast<size_t>(b->lPitch))
        .clone();
  }
};

bool Same(const cv::Mat& a, const cv::Mat& b) { return a.size() == b.size() && cv::norm(a, b, cv::NORM_INF) == 0; }

// A packed YUYV image owned by the test.
struct Yuyv {
  FaceMaskImage img{};
  Yuyv(int w, int h) { EXPECT_EQ(FaceMaskImage_Alloc(0, &img, FM_FMT_YUYV, w, h), FM_OK); }
  ~Yuyv() { FaceMaskImage_Free(0, &img); }
  u8* Px(int x, int y) { return img.pu8Plane[0] + y * img.iPitch[0] + 2 * x; }
  void SetY(int x, int y, u8 v) { Px(x, y)[0] = v; }
  void Fill(u8 Y, u8 U, u8 V) {
    for (int y = 0; y < img.iHeight; ++y)
      for (int x = 0; x + 1 < img.iWidth; x += 2) {
        u8* p = Px(x, y);
        p[0] = Y, p[1] = U, p[2] = Y, p[3] = V;
      }
  }
};

TEST(FmLandmark, Map95To16TableAndClamps) {
  const int w = 300, h = 200;
  std::vector<i32> p95(190);
  for (int i = 0; i < 95; ++i) p95[2 * i] = 10 + i, p95[2 * i + 1] = 100 + i;
  i32 p16[32];
  ASSERT_EQ(FmLandmark_Map95To16(p95.data(), p16, w, h), FM_OK);
  const int src[15] = {39, 19, 24, 45, 51, 29, 34, 57, 75, 78, 81, 84, 3, 15, 9};
  for (int i = 0; i < 15; ++i) {
    EXPECT_EQ(p16[2 * i], 10 + src[i]) << i;
    EXPECT_EQ(p16[2 * i + 1], 100 + src[i]) << i;
  }
  EXPECT_EQ(p16[30], 10 + (67 + 70) / 2);
  EXPECT_EQ(p16[31], 100 + (67 + 70) / 2);
  // Clamps: at or beyond the size -> size - 1, below 1 -> 0.
  struct Case {
    i32 x, want;
  } cases[] = {{-3, 0}, {0, 0}, {1, 1}, {w - 1, w - 1}, {w, w - 1}, {w + 40, w - 1}};
  for (const Case& c : cases) {
    p95[2 * 39] = c.x;
    p95[2 * 39 + 1] = c.x;  // rows clamp to the height
    ASSERT_EQ(FmLandmark_Map95To16(p95.data(), p16, w, h), FM_OK);
    EXPECT_EQ(p16[0], c.want) << c.x;
    EXPECT_EQ(p16[1], c.x >= h ? h - 1 : (c.x < 1 ? 0 : c.x)) << c.x;
  }
  p95[2 * 39] = 5;
  ASSERT_EQ(FmLandmark_Map95To16(p95.data(), p16, 1, 1), FM_OK);
  EXPECT_EQ(p16[0], 0);  // a size below 2 clamps everything to 0
  EXPECT_EQ(FmLandmark_Map95To16(nullptr, p16, w, h), FM_ERR_NULL);
  EXPECT_EQ(FmLandmark_Map95To16(p95.data(), nullptr, w, h), FM_ERR_NULL);
}

// A level face: eye corners on row 100, mouth on row 160, jaw ends at
// columns 60 and 140 on row 130, nose (100, 130), chin (100, 190).
std::vector<i32> LevelFace() {
  std::vector<i32> p(32);
  auto set = [&](int i, int x, int y) { p[2 * i] = x, p[2 * i + 1] = y; };
  set(0, 70, 100), set(1, 75, 96), set(2, 80, 96), set(3, 85, 100);
  set(4, 115, 100), set(5, 120, 96), set(6, 125, 96), set(7, 130, 100);
  set(8, 90, 160), set(9, 100, 156), set(10, 110, 160), set(11, 100, 164);
  set(12, 60, 130), set(13, 140, 130), set(14, 100, 190), set(15, 100, 130);
  return p;
}

TEST(FmLandmark, LowerDiscBeyondTheMouth) {
  const std::vector<i32> p = LevelFace();
  i32 c[2];
  i64 r = 0;
  ASSERT_EQ(FmLandmark_LowerDisc(p.data(), c, &r), FM_OK);
  // Eyes' mean (100, 100), mouth's (100, 160): d = (0, 60), n = 61.
  EXPECT_EQ(c[0], 100);
  EXPECT_EQ(c[1], 160 + 128 * 60 / 61);
  EXPECT_EQ(r, 128);
  // Turned a quarter: the disc lies the same distance to the left.
  std::vector<i32> q(32);
  for (int i = 0; i < 16; ++i) q[2 * i] = p[2 * i + 1], q[2 * i + 1] = 200 - p[2 * i];
  ASSERT_EQ(FmLandmark_LowerDisc(q.data(), c, &r), FM_OK);
  EXPECT_EQ(c[0], 160 + 128 * 60 / 61);
  EXPECT_EQ(c[1], 100);
  EXPECT_EQ(FmLandmark_LowerDisc(nullptr, c, &r), FM_ERR_NULL);
}

// The ellipse triple of a level face: P on the jaw line's bisector, P0 and P2
// (a + 1) L / 2 to either side along it, P1 (b + 1) h beyond P towards the chin.
TEST(FmLandmark, FaceEllipseGeometry) {
  std::vector<i32> p = LevelFace();
  for (const auto& ab : {std::pair<float, float>{0.2f, 0.2f}, {0.008f, 0.01f}}) {
    i32 t[6];
    ASSERT_EQ(FmLandmark_FaceEllipse(p.data(), t, ab.first, ab.second), FM_OK);
    // M = mean of points 3, 4, 15 = (100, 110); the jaw's bisector is x = 100,
    // so P = M; h = |P - chin| = 80; L = 80.
    const float half = 80.0f * (ab.first + 1.0f) / 2.0f;
    EXPECT_EQ(t[0], static_cast<int>(100.0f + half));
    EXPECT_EQ(t[1], 110);
    EXPECT_EQ(t[4], static_cast<int>(100.0f - half));
    EXPECT_EQ(t[5], 110);
    EXPECT_EQ(t[2], 100);
    EXPECT_EQ(t[3], static_cast<int>(110.0f + 80.0f * (ab.second + 1.0f)));
  }
  // The nose off the bisector: P is moved back onto it.
  p[30] = 112;
  i32 t[6];
  ASSERT_EQ(FmLandmark_FaceEllipse(p.data(), t, 0.2f, 0.2f), FM_OK);
  EXPECT_EQ((t[0] + t[4]) / 2, 100);
  p[26] = p[24], p[27] = p[25];
  EXPECT_EQ(FmLandmark_FaceEllipse(p.data(), t, 0.2f, 0.2f), FM_ERR_ARG);
  EXPECT_EQ(FmLandmark_FaceEllipse(nullptr, t, 0.2f, 0.2f), FM_ERR_NULL);
}

// A face box alone: semi-axes 0.4 w across the face and 0.7 h along it
// around the box's centre, turned for sideways faces (46..135, 225..315).
TEST(FmSubject, PriorEllipseOfTheFaceBox) {
  const IntRect box{100, 100, 200, 180};  // w 100, h 80, centre (150, 140)
  for (i64 angle : {0, 45, 46, 90, 135, 136, 180, 224, 225, 270, 315, 316}) {
    const FmFaceGeom f{box, angle, 0, nullptr};
    i32 t[6];
    FmSubject_PriorTriple(&f, t);
    const bool sideways = (angle >= 46 && angle <= 135) || (angle >= 225 && angle <= 315);
    const int mx = (t[0] + t[4]) / 2, my = (t[1] + t[5]) / 2;
    EXPECT_EQ(mx, 150) << angle;
    EXPECT_EQ(my, 140) << angle;
    // P0 - M across the face, P1 - M along it (towards the chin side).
    const int ax = t[0] - mx, ay = t[1] - my, lx = t[2] - mx, ly = t[3] - my;
    if (sideways) {
      EXPECT_TRUE(ax == 0 && std::abs(ay) == 32) << angle << ": " << ax << "," << ay;  // 0.4 h
      EXPECT_TRUE(ly == 0 && std::abs(lx) == 70) << angle << ": " << lx << "," << ly;  // 0.7 w
    } else {
      EXPECT_TRUE(ay == 0 && std::abs(ax) == 40) << angle << ": " << ax << "," << ay;  // 0.4 w
      EXPECT_TRUE(lx == 0 && std::abs(ly) == 56) << angle << ": " << lx << "," << ly;  // 0.7 h
    }
    // Drawn, the ellipse spans about those axes (the focal test's truncated
    // distances widen the minor axis a little).
    Bmp b(400, 400);
    FmDraw_Ellipse3(b.b, t, 200);
    const cv::Rect e = cv::boundingRect(b.Mat());
    EXPECT_NEAR(sideways ? e.width : e.height, sideways ? 141 : 113, 2) << angle;
    EXPECT_NEAR(sideways ? e.height : e.width, sideways ? 65 : 81, 5) << angle;
  }
  // Four points: eyes (40, 50), (60, 50); mouth corners (42, 70), (58, 70).
  i32 pts[8] = {40, 50, 60, 50, 42, 70, 58, 70};
  const FmFaceGeom f4{box, 0, 4, pts};
  i32 t[6];
  FmSubject_PriorTriple(&f4, t);
  const i32 want[6] = {40 - 20 / 3, 55, 50, 70 + 24, 60 + 20 / 3, 55};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(t[i], want[i]) << i;
}

TEST(FmSubject, RefineStripByAngle) {
  const IntRect face{10, 20, 50, 70};
  for (i64 angle : {0, 44, 45, 90, 135, 136, 180, 224, 225, 315, 316, 359}) {
    const IntRect s = FmSubject_RefineStrip(angle, &face, 320, 240);
    const bool columns = angle < 45 || angle > 315 || (angle >= 136 && angle <= 224);
    if (columns) {
      EXPECT_TRUE(s.left == 10 && s.top == 0 && s.right == 50 && s.bottom == 240) << angle;
    } else {
      EXPECT_TRUE(s.left == 0 && s.top == 20 && s.right == 320 && s.bottom == 70) << angle;
    }
  }
}

// The distance plane is OpenCV's city-block distance to the shape's outline
// (shape pixels with a neighbour of the outside, off the outer frame),
// negated inside the shape.
TEST(FmSubject, SignedDistanceMatchesCityBlockTransform) {
  for (int variant = 0; variant < 3; ++variant) {
    cv::Mat B(60, 80, CV_8UC1, cv::Scalar(100));
    if (variant == 0) cv::ellipse(B, cv::Point(40, 30), cv::Size(20, 12), 0, 0, 360, cv::Scalar(200), -1);
    if (variant == 1) cv::ellipse(B, cv::Point(5, 30), cv::Size(30, 20), 30, 0, 360, cv::Scalar(200), -1);
    if (variant == 2) {
      B(cv::Rect(10, 10, 20, 20)).setTo(150);
      B(cv::Rect(50, 35, 25, 10)).setTo(201);
      B.at<uint8_t>(20, 20) = 101;
    }
    Bmp b(B), s(80, 60, 32);
    FmSubject_SignedDistance(b.b, s.b);
    cv::Mat outline(60, 80, CV_8UC1, cv::Scalar(1));
    for (int y = 1; y < 59; ++y)
      for (int x = 1; x < 79; ++x) {
        if (B.at<uint8_t>(y, x) <= 100) continue;
        bool edge = false;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) edge |= B.at<uint8_t>(y + dy, x + dx) <= 100;
        if (edge) outline.at<uint8_t>(y, x) = 0;
      }
    cv::Mat dist;
    cv::distanceTransform(outline, dist, cv::DIST_L1, 3, CV_32F);
    const cv::Mat got = s.Mat();
    int bad = 0;
    for (int y = 0; y < 60; ++y)
      for (int x = 0; x < 80; ++x) {
        const int d = static_cast<int>(dist.at<float>(y, x));
        bad += got.at<int32_t>(y, x) != (B.at<uint8_t>(y, x) > 100 ? -d : d);
      }
    EXPECT_EQ(bad, 0) << variant;
  }
  // No outline: everything stays far.
  cv::Mat flat(10, 10, CV_8UC1, cv::Scalar(0));
  Bmp b(flat), s(10, 10, 32);
  FmSubject_SignedDistance(b.b, s.b);
  EXPECT_EQ(s.Mat().at<int32_t>(5, 5), 0x40000000);
}

// The box mean from its rule: pixels at least r from every edge become
// (sum of the window * (0x10000 / (2r + 1)^2)) >> 16, the others keep theirs.
cv::Mat BoxMeanReference(const cv::Mat& in, int r) {
  cv::Mat out = in.clone();
  const int64_t k = 0x10000 / ((2 * r + 1) * (2 * r + 1));
  for (int y = r; y < in.rows - r; ++y)
    for (int x = r; x < in.cols - r; ++x) {
      int64_t s = 0;
      for (int dy = -r; dy <= r; ++dy)
        for (int dx = -r; dx <= r; ++dx) s += in.at<uint8_t>(y + dy, x + dx);
      out.at<uint8_t>(y, x) = static_cast<uint8_t>((s * k) >> 16);
    }
  return out;
}

TEST(FmBitmap, BoxMeanMatchesRule) {
  const cv::Mat in = vltest::RandomPlane(37, 23, 11);
  for (int r : {0, 1, 2, 5, 11, 12}) {
    Bmp b(in);
    ASSERT_EQ(FmBitmap_BoxMean(0, b.b, r), FM_OK);
    EXPECT_TRUE(Same(b.Mat(), BoxMeanReference(in, r))) << r;
  }
  // Radius 0 is the identity; all-255 stays 255 only where (255 k n) >> 16 does.
  Bmp id(in);
  FmBitmap_BoxMean(0, id.b, 0);
  EXPECT_TRUE(Same(id.Mat(), in));
  // Three channels: each channel as its own plane.
  const cv::Mat in3 = vltest::RandomMat(19, 21, CV_8UC3, 4);
  Bmp b3(in3);
  ASSERT_EQ(FmBitmap_BoxMean3(0, b3.b, 2), FM_OK);
  std::vector<cv::Mat> ch, got;
  cv::split(in3, ch);
  cv::split(b3.Mat(), got);
  for (int c = 0; c < 3; ++c) EXPECT_TRUE(Same(got[c], BoxMeanReference(ch[c], 2))) << c;
  EXPECT_EQ(FmBitmap_BoxMean(0, nullptr, 1), FM_ERR_ARG);
  vltest::AllocFailure fail(1);
  EXPECT_EQ(FmBitmap_BoxMean(0, b3.b, 1), FM_ERR_NO_MEMORY);
}

// Means above hi become 255, below lo 0, from lo to hi the pixel stays.
TEST(FmBitmap, SmoothThresholdBounds) {
  cv::Mat in(1, 6, CV_8UC1);
  const uint8_t v[6] = {99, 100, 101, 129, 130, 131};
  std::memcpy(in.data, v, 6);
  Bmp b(in);
  ASSERT_EQ(FmBitmap_SmoothThreshold(0, b.b, 0, 1, 100, 130), FM_OK);
  const uint8_t want[6] = {0, 100, 101, 129, 130, 255};
  EXPECT_EQ(std::memcmp(b.Mat().data, want, 6), 0);
  // Radius 2, two rounds, against the box mean of each round's input.
  const cv::Mat r = vltest::RandomSparsePlane(30, 40, 3, 255, 255, 45);
  cv::Mat ref = r.clone();
  for (int round = 0; round < 2; ++round) {
    const cv::Mat mean = BoxMeanReference(ref, 2);
    for (int i = 0; i < static_cast<int>(ref.total()); ++i) {
      if (mean.data[i] > 130) ref.data[i] = 255;
      if (mean.data[i] < 100) ref.data[i] = 0;
    }
  }
  Bmp s(r);
  ASSERT_EQ(FmBitmap_SmoothThreshold(0, s.b, 2, 2, 100, 130), FM_OK);
  EXPECT_TRUE(Same(s.Mat(), ref));
  EXPECT_EQ(FmBitmap_SmoothThreshold(0, nullptr, 2, 1, 100, 130), FM_ERR_NULL);
}

// Head cap: the half disc toward the top of the head (by angle) over the
// pairs of the working box; each pixel there that is not yet 255 takes
// min(255, bin * 255 / peak) of the subject histogram at its colour.
struct Cap {
  int cx, cy, R;
};

// The pixels the cap reaches (the rule's half disc and pair range).
cv::Mat CapReference(int w, int h, int angle, const Cap& c) {
  auto clamp = [](int v, int size) { return v >= size ? (size < 2 ? 0 : size - 1) : (v < 1 ? 0 : v); };
  int x0, x1, y0, y1;
  if (angle >= 76 && angle <= 104) {
    x0 = c.cx - c.R, x1 = c.cx, y0 = c.cy - c.R, y1 = c.cy + c.R;
  } else if (angle >= 166 && angle <= 194) {
    x0 = c.cx - c.R, x1 = c.cx + c.R, y0 = c.cy, y1 = c.cy + c.R;
  } else if (angle >= 256 && angle <= 284) {
    x0 = c.cx, x1 = c.cx + c.R, y0 = c.cy - c.R, y1 = c.cy + c.R;
  } else if (angle < 15 || angle > 345) {
    x0 = c.cx - c.R, x1 = c.cx + c.R, y0 = c.cy - c.R, y1 = c.cy;
  } else {
    return cv::Mat(h, w, CV_8UC1, cv::Scalar(0));
  }
  x0 = clamp(x0, w), x1 = clamp(x1, w), y0 = clamp(y0, h), y1 = clamp(y1, h);
  const int first = 2 * (x0 / 2), last = first + 2 * ((x1 - first) / 2);  // pairs [first, last)
  cv::Mat m(h, w, CV_8UC1, cv::Scalar(0));
  for (int y = y0; y < y1; ++y)
    for (int x = std::max(x0, first); x < std::min(x1, last); ++x)
      if ((x - c.cx) * (x - c.cx) + (y - c.cy) * (y - c.cy) <= c.R * c.R) m.at<uint8_t>(y, x) = 255;
  return m;
}

TEST(FmSubject, HeadCapHalfDiscs) {
  const int w = 80, h = 80;
  const IntRect box{20, 30, 60, 70};  // w = h = 40: R = 80 * 0.22 = 17
  Yuyv img(w, h);
  img.Fill(160, 104, 152);  // the centre of one histogram bin
  cv::Mat base(h, w, CV_8UC1, cv::Scalar(0));
  base(cv::Rect(0, 76, w, 4)).setTo(255);  // subject pixels of the same colour, away from every cap
  for (int angle : {0, 14, 15, 50, 75, 76, 90, 104, 105, 165, 166, 180, 194, 195, 255, 256, 270, 284, 285, 345, 346}) {
    // Centres of a face box alone: 45..134 (left + 0.4 w, cy), 135..224 (cx,
    // bottom - 0.4 h), 225..315 (right - 0.4 w, cy), else (cx, top + 0.4 h).
    Cap c{40, 46, 17};
    if (angle >= 45 && angle <= 134) c = {36, 50, 17};
    if (angle >= 135 && angle <= 224) c = {40, 54, 17};
    if (angle >= 225 && angle <= 315) c = {44, 50, 17};
    Bmp m(base);
    const FmFaceGeom f{box, angle, 0, nullptr};
    ASSERT_EQ(FmSubject_HeadCap(0, &img.img, &f, m.b), FM_OK);
    cv::Mat want = base.clone();
    want.setTo(255, CapReference(w, h, angle, c));
    EXPECT_TRUE(Same(m.Mat(), want)) << angle;
  }
  // Landmark centres and radii: 16 points (eyes' corners, 0.65 of the jaw),
  // 4 points (eyes, 0.8 of their distance), 95 points (39/45/51/57, 0.6 of
  // points 18 to 0); another count: nothing.
  std::vector<i32> p16(32, 0), p4 = {32, 44, 48, 44, 35, 60, 45, 60}, p95(190, 0), p5(10, 40);
  const int corners[4] = {0, 3, 4, 7}, c95[4] = {39, 45, 51, 57};
  for (int i = 0; i < 4; ++i) {
    p16[2 * corners[i]] = 30 + 7 * i, p16[2 * corners[i] + 1] = 40;  // mean (40, 40)
    p95[2 * c95[i]] = 30 + 7 * i, p95[2 * c95[i] + 1] = 42;
  }
  p16[24] = 25, p16[25] = 50, p16[26] = 55, p16[27] = 50;
  p95[36] = 40, p95[37] = 20, p95[0] = 40, p95[1] = 45;
  struct Pts {
    const std::vector<i32>* p;
    i64 count;
    Cap c;
  } sets[] = {
      {&p16, 16, {40, 40, static_cast<int>(FmMath_Sqrt(900.0f) * 0.65)}},
      {&p4, 4, {40, 44, static_cast<int>(FmMath_Sqrt(256.0f) * 0.8)}},
      {&p95, 95, {40, 42, static_cast<int>(FmMath_Sqrt(625.0f) * 0.6)}},
      {&p5, 5, {0, 0, 0}},
  };
  for (const Pts& s : sets) {
    Bmp m(base);
    const FmFaceGeom f{box, 0, s.count, const_cast<i32*>(s.p->data())};
    ASSERT_EQ(FmSubject_HeadCap(0, &img.img, &f, m.b), FM_OK);
    cv::Mat want = base.clone();
    want.setTo(255, CapReference(w, h, 0, s.c));
    EXPECT_TRUE(Same(m.Mat(), want)) << s.count;
  }
}

TEST(FmSubject, HeadCapLikelihoods) {
  const int w = 80, h = 80;
  Yuyv img(w, h);
  img.Fill(160, 104, 152);
  cv::Mat base(h, w, CV_8UC1, cv::Scalar(0));
  // Subject: 60 pixels of colour A (Y 160) and 30 of colour C (Y 96), all
  // bin centres, and 4 more of C in the cap below.
  for (int x = 0; x < 90; ++x) {
    base.at<uint8_t>(78 + x / 80, x % 80) = 255;
    if (x >= 60) img.SetY(x % 80, 78 + x / 80, 96);
  }
  // In the cap of a box alone at angle 0 (centre (40, 46), R 17): column 40
  // of rows 32..35 colour C; column 36 colour Y 224 (no subject votes) with
  // a mask of 200; column 44 colour A with a mask of 128; column 38 colour A.
  for (int y = 32; y <= 35; ++y) {
    img.SetY(40, y, 96);
    img.SetY(41, y, 96);
    base.at<uint8_t>(y, 41) = 255;  // already subject: stays, though its pair partner is lowered
    img.SetY(36, y, 224);
    base.at<uint8_t>(y, 44) = 128;
    base.at<uint8_t>(y, 36) = 200;
  }
  Bmp m(base);
  const FmFaceGeom f{IntRect{20, 30, 60, 70}, 0, 0, nullptr};
  ASSERT_EQ(FmSubject_HeadCap(0, &img.img, &f, m.b), FM_OK);
  const cv::Mat out = m.Mat();
  EXPECT_EQ(out.at<uint8_t>(33, 40), 34 * 255 / 60);
  EXPECT_EQ(out.at<uint8_t>(33, 41), 255);
  EXPECT_EQ(out.at<uint8_t>(33, 36), 0);    // lowered: no subject pixel of that colour
  EXPECT_EQ(out.at<uint8_t>(33, 44), 255);  // raised
  EXPECT_EQ(out.at<uint8_t>(33, 38), 255);
  EXPECT_EQ(out.at<uint8_t>(20, 40), 0);    // outside the disc
  // No subject pixel at all: nothing changes.
  cv::Mat none(h, w, CV_8UC1, cv::Scalar(100));
  Bmp n(none);
  ASSERT_EQ(FmSubject_HeadCap(0, &img.img, &f, n.b), FM_OK);
  EXPECT_TRUE(Same(n.Mat(), none));
  vltest::AllocFailure fail(1);
  EXPECT_EQ(FmSubject_HeadCap(0, &img.img, &f, n.b), FM_ERR_NO_MEMORY);
}

// The astronaut's face at a working scale of about 100 pixels: a YUYV
// working image, and the face box found by OpenCV's cascade on the full
// photograph (176, 65, 98 x 98), halved.
struct Astronaut {
  cv::Mat bgr;
  IntRect face{};
  Astronaut() {
    const cv::Mat full = cv::imread("/usr/lib/python3/dist-packages/skimage/data/astronaut.png");
    if (full.empty()) return;
    cv::resize(full(cv::Rect(96, 0, 256, 256)), bgr, cv::Size(128, 128), 0, 0, cv::INTER_AREA);
    face = IntRect{(176 - 96) / 2, 65 / 2, (176 - 96 + 98) / 2, (65 + 98) / 2};
  }
};

void ToYuyv(const cv::Mat& bgr, FaceMaskImage* img) {
  cv::Mat yuv;
  cv::cvtColor(bgr, yuv, cv::COLOR_BGR2YUV);
  for (int y = 0; y < bgr.rows; ++y)
    for (int x = 0; x + 1 < bgr.cols; x += 2) {
      u8* p = img->pu8Plane[0] + y * img->iPitch[0] + 2 * x;
      const cv::Vec3b a = yuv.at<cv::Vec3b>(y, x), b = yuv.at<cv::Vec3b>(y, x + 1);
      p[0] = a[0], p[1] = a[1], p[2] = b[0], p[3] = a[2];
    }
}

void ToBgr(const cv::Mat& bgr, FaceMaskImage* img) {
  for (int y = 0; y < bgr.rows; ++y) std::memcpy(img->pu8Plane[0] + y * img->iPitch[0], bgr.ptr(y), bgr.cols * 3);
}

TEST(FmSubject, BuildMaskOnThePhotograph) {
  const Astronaut a;
  if (a.bgr.empty()) GTEST_SKIP() << "astronaut photograph missing";
  const int w = a.bgr.cols, h = a.bgr.rows;
  FaceMaskImage yuyv{}, bgr{};
  ASSERT_EQ(FaceMaskImage_Alloc(0, &yuyv, FM_FMT_YUYV, w, h), FM_OK);
  ASSERT_EQ(FaceMaskImage_Alloc(0, &bgr, FM_FMT_BGR, w, h), FM_OK);
  ToYuyv(a.bgr, &yuyv);
  ToBgr(a.bgr, &bgr);
  const FmFaceGeom f{a.face, 0, 0, nullptr};
  const cv::Rect inner(a.face.left + 10, a.face.top + 10, a.face.right - a.face.left - 20,
                       a.face.bottom - a.face.top - 20);
  cv::Mat masks[2];
  int k = 0;
  for (FaceMaskImage* img : {&yuyv, &bgr}) {
    Bmp m(w, h);
    std::memset(m.b->pu8Data, 7, static_cast<size_t>(m.b->lSize));  // cleared on entry
    ASSERT_EQ(FmSubject_BuildMask(0, img, &f, m.b, 0), FM_OK);
    const cv::Mat out = m.Mat();
    masks[k++] = out;
    // The face's middle is subject; the subject is one person, not the picture.
    EXPECT_GT(cv::countNonZero(out(inner)), 0.9 * inner.area()) << img->lFormat;
    EXPECT_LT(cv::countNonZero(out), 0.5 * w * h) << img->lFormat;
  }
  // Without the floor (and without the head cap) the build still finds the face.
  Bmp nf(w, h);
  ASSERT_EQ(FmSubject_BuildMask(0, &yuyv, &f, nf.b, 1), FM_OK);
  EXPECT_GT(cv::countNonZero(nf.Mat()(inner)), 0.8 * inner.area());
  // The BGR build (no head cap) lies inside the YUYV one, which also reaches
  // into the hair above the face box.
  EXPECT_GT(cv::countNonZero(masks[0] & masks[1]), 0.9 * cv::countNonZero(masks[1]));
  const cv::Rect above(0, 0, w, a.face.top + 4);
  EXPECT_GT(cv::countNonZero(masks[0](above)), 200);
  // Only the head cap writes likelihoods between 0 and 255: without it (BGR,
  // or no floor) the mask is binary.
  auto between = [](const cv::Mat& m) { return cv::countNonZero((m > 0) & (m < 255)); };
  EXPECT_GT(between(masks[0]), 0);
  EXPECT_EQ(between(masks[1]), 0);
  EXPECT_EQ(between(nf.Mat()), 0);
  // The build ends with a closing: closing again changes nothing.
  for (const cv::Mat& mk : {masks[0], masks[1], nf.Mat()}) {
    Bmp c(mk);
    ASSERT_EQ(FmBitmap_Close(0, c.b, 1), FM_OK);
    EXPECT_TRUE(Same(c.Mat(), mk));
  }
  FaceMaskImage_Free(0, &yuyv);
  FaceMaskImage_Free(0, &bgr);
}

TEST(FmSubject, BuildMaskFailures) {
  Yuyv img(64, 64);
  img.Fill(120, 110, 140);
  Bmp m(64, 64), wrong(63, 64);
  std::vector<i32> p95(190, 30);
  for (int i = 0; i < 95; ++i) p95[2 * i] = 10 + i % 40, p95[2 * i + 1] = 10 + i % 37;
  p95[2 * 15] = p95[2 * 3], p95[2 * 15 + 1] = p95[2 * 3 + 1];  // jaw ends coincide
  const FmFaceGeom f95{IntRect{16, 16, 48, 48}, 0, 95, p95.data()}, box{IntRect{16, 16, 48, 48}, 0, 0, nullptr};
  std::memset(m.b->pu8Data, 9, static_cast<size_t>(m.b->lSize));
  EXPECT_EQ(FmSubject_BuildMask(0, &img.img, &f95, m.b, 0), FM_ERR_ARG);
  EXPECT_EQ(cv::countNonZero(m.Mat()), 0);
  EXPECT_EQ(FmSubject_BuildMask(0, nullptr, &box, m.b, 0), FM_ERR_NULL);
  EXPECT_EQ(FmSubject_BuildMask(0, &img.img, nullptr, m.b, 0), FM_ERR_NULL);
  EXPECT_EQ(FmSubject_BuildMask(0, &img.img, &box, nullptr, 0), FM_ERR_NULL);
  EXPECT_EQ(FmSubject_BuildMask(0, &img.img, &box, wrong.b, 0), FM_ERR_ARG);
  // Every allocation failing in turn on the photograph: -201 and nothing
  // leaked, until the build needs no more.
  const Astronaut a;
  if (a.bgr.empty()) GTEST_SKIP() << "astronaut photograph missing";
  Yuyv photo(a.bgr.cols, a.bgr.rows);
  ToYuyv(a.bgr, &photo.img);
  Bmp pm(a.bgr.cols, a.bgr.rows);
  const FmFaceGeom face{a.face, 0, 0, nullptr};
  for (long nth = 1; nth < 1000; ++nth) {
    vltest::AllocFailure fail(nth);
    const i64 st = FmSubject_BuildMask(0, &photo.img, &face, pm.b, 0);
    if (fail.Count() < nth) {
      EXPECT_EQ(st, FM_OK);
      break;
    }
    EXPECT_EQ(st, FM_ERR_NO_MEMORY) << nth;
  }
}

}  // namespace
