// The banded window walk on a pool gives the faces of the serial walk: the
// same boxes, codes and order, and the same faces after every pass.
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstring>
#include <string>
#include <vector>

#include "common/worker_pool.h"
#include "face/face_det.h"
#include "face/face_pattern.h"
#include "support/detectors/detector_fixtures.h"
#include "support/fixtures.h"
#include "support/held_processors.h"
#include "support/still_frames.h"

namespace {

const std::string kDoc = "/usr/share/doc/opencv-doc/examples/data/";
const std::string kSkimage = "/usr/lib/python3/dist-packages/skimage/data/";

struct FaceSet {
  i32 status = -1;
  std::vector<IntRect> rects;
  std::vector<i32> codes;
  std::vector<std::vector<i32>> passes;  // faces after each accepting pass: count, then boxes and codes
};

void RecordPass(const FaceInfo* faces, void* user) {
  std::vector<i32> row{faces->count};
  for (i32 i = 0; i < faces->count; ++i) {
    const IntRect& r = faces->rects[i];
    const i32 code = faces->orients ? faces->orients[i] : 0;
    for (const i32 v : {r.left, r.top, r.right, r.bottom, code}) row.push_back(v);
  }
  static_cast<FaceSet*>(user)->passes.push_back(row);
}

FaceSet Detect(FaceDetHandle h, const ImageFrame& f) {
  FaceSet s;
  s.rects.assign(8, IntRect{-1, -1, -1, -1});
  s.codes.assign(8, -1);
  FaceInfo out{s.rects.data(), 0, s.codes.data()};
  s.status = FaceDet_Detect(0, h, &f, &out, RecordPass, &s);
  s.rects.resize(out.count);
  s.codes.resize(out.count);
  return s;
}

void ExpectSame(const FaceSet& a, const FaceSet& b) {
  EXPECT_EQ(a.status, b.status);
  ASSERT_EQ(a.rects.size(), b.rects.size());
  for (size_t i = 0; i < a.rects.size(); ++i) {
    EXPECT_EQ(a.rects[i].left, b.rects[i].left) << i;
    EXPECT_EQ(a.rects[i].top, b.rects[i].top) << i;
    EXPECT_EQ(a.rects[i].right, b.rects[i].right) << i;
    EXPECT_EQ(a.rects[i].bottom, b.rects[i].bottom) << i;
  }
  EXPECT_EQ(a.codes, b.codes);
  EXPECT_EQ(a.passes, b.passes);
}

// The banded walk writes a 0 or 1 flag for every entry it walks; the serial
// walk leaves the flags alone. Filling them with 0xAA before a call shows
// afterwards whether any walk of that call took the pool.
void MarkFlags(FaceDetHandle h) {
  if (h->core->walkPass) std::memset(h->core->walkPass, 0xAA, 5 * static_cast<size_t>(h->core->positionCap));
}
bool PooledWalkRan(FaceDetHandle h) {
  const u8* p = h->core->walkPass;
  if (!p) return false;
  for (i32 i = 0; i < 5 * h->core->positionCap; ++i)
    if (p[i] != 0xAA) return true;
  return false;
}

// What the last scale's walks leave in the detector: the fresh and carried
// survivor counts and the position block they index (fresh positions, then
// every survivor segment). The grouping can absorb a lost or extra window;
// these cannot.
void ExpectSameScanState(FaceDetHandle a, FaceDetHandle b) {
  const FaceDetCore* x = a->core;
  const FaceDetCore* y = b->core;
  i32 used = x->freshCount[0];
  for (i32 r = 0; r < 4; ++r) {
    EXPECT_EQ(x->freshCount[r], y->freshCount[r]) << r;
    for (i32 m = 0; m < 6; ++m) {
      EXPECT_EQ(x->survivors[r][m], y->survivors[r][m]) << r << " " << m;
      used += x->survivors[r][m];
    }
  }
  ASSERT_LE(used, x->positionCap);
  i32 differ = 0;
  for (i32 i = 0; i < used; ++i)
    differ += x->positions[i].position != y->positions[i].position || x->positions[i].norm != y->positions[i].norm;
  EXPECT_EQ(differ, 0);
  EXPECT_EQ(x->maxFaceWidth, y->maxFaceWidth);
  EXPECT_EQ(x->minScale, y->minScale);
}

// Pooled walks need a caller that may run on several processors.
bool SeveralProcessors() { return WorkerPool_CallerHasSeveralProcessors(); }

struct Drawn {
  float cx, cy, size, angle;
};

struct Scene {
  std::string path;
  int w, h;
  i32 orientMode;
  std::vector<Drawn> faces;
  bool expectFaces;  // the serial walk finds at least one face (the case is not vacuous)
  // A flat skin-coloured block (windows on skin without contrast, whose
  // normalisation is 0) and a textured one in the top-left corner (skin at
  // the first position).
  bool skinBlocks = false;
};

cv::Mat Load(const Scene& s) {
  cv::Mat m = cv::imread(s.path, cv::IMREAD_COLOR);
  if (m.empty()) return m;
  cv::resize(m, m, cv::Size(s.w, s.h), 0, 0, cv::INTER_AREA);
  if (s.skinBlocks) {
    m(cv::Rect(s.w / 4, s.h / 4, s.w / 2, s.h / 2)).setTo(cv::Scalar(118, 133, 195));
    cv::Mat corner = m(cv::Rect(0, 0, s.w / 4, s.h / 4));
    cv::Mat noise(corner.size(), CV_8UC1);
    cv::randu(noise, 0, 60);
    cv::Mat noise3;
    cv::cvtColor(noise, noise3, cv::COLOR_GRAY2BGR);
    corner.setTo(cv::Scalar(90, 105, 165));
    corner += noise3;
  }
  for (const Drawn& d : s.faces) facetab::DrawFacePattern(m, cv::Point2f(d.cx, d.cy), d.size, d.angle);
  return m;
}

struct Pools {
  WorkerPool* one = WorkerPool_Create(0, 1);
  WorkerPool* four = WorkerPool_Create(0, 4);
  ~Pools() {
    WorkerPool_Destroy(one);
    WorkerPool_Destroy(four);
  }
};

TEST(FaceDetectPooled, SameFacesInTheSameOrderAsTheSerialWalk) {
  const Scene scenes[] = {
      // Several faces of one orientation: the order of the boxes matters.
      {kDoc + "fruits.jpg", 640, 480, 8, {{160, 150, 150, 0}, {450, 300, 90, 0}, {520, 110, 60, 0}}, true},
      {kDoc + "building.jpg", 640, 480, 8, {{200, 300, 110, 0}, {470, 200, 130, 0}}, true},
      // Turned faces lock the scan to a later orientation pass.
      {kDoc + "home.jpg", 640, 480, 8, {{420, 200, 200, 90}, {150, 330, 100, 90}}, true},
      {kDoc + "graf1.png", 640, 480, 8, {{350, 250, 170, 180}}, true},
      {kDoc + "fruits.jpg", 640, 480, 2, {{300, 260, 130, 270}, {120, 120, 70, 0}}, true},
      // Real photographs, with and without drawn faces.
      {kSkimage + "astronaut.png", 512, 512, 8, {}, false},
      {kSkimage + "astronaut.png", 512, 512, 8, {{380, 380, 120, 0}, {110, 400, 80, 0}}, true},
      {kDoc + "messi5.jpg", 548, 342, 8, {}, false},
      {kDoc + "messi5.jpg", 548, 342, 8, {{120, 120, 90, 0}, {420, 200, 110, 0}}, true},
      {kDoc + "lena.jpg", 512, 512, 8, {{256, 256, 160, 0}}, true},
      {kDoc + "fruits.jpg", 640, 480, 8, {{330, 250, 70, 0}, {500, 380, 110, 0}, {60, 50, 60, 0}}, true, true},
  };
  Pools pools;
  ASSERT_NE(pools.one, nullptr);
  ASSERT_NE(pools.four, nullptr);
  i32 ran = 0;
  for (const Scene& s : scenes) {
    cv::Mat img = Load(s);
    if (img.empty()) continue;  // a photo this machine does not have
    ++ran;
    SCOPED_TRACE(s.path + " mode " + std::to_string(s.orientMode) + " faces " + std::to_string(s.faces.size()));
    const vltest::NvFrame f = vltest::NvFromBgr(img);
    FaceDetHandle serial = nullptr, pooled = nullptr;
    ASSERT_EQ(vltest::CreateFixtureFace(0, &serial, s.orientMode, 16, 5), FACE_OK);
    ASSERT_EQ(vltest::CreateFixtureFace(0, &pooled, s.orientMode, 16, 5), FACE_OK);
    const FaceSet want = Detect(serial, f.frame);
    ASSERT_EQ(want.status, FACE_OK);
    if (s.expectFaces) {
      EXPECT_GE(want.rects.size(), 1u);
    }
    for (WorkerPool* p : {pools.one, pools.four, pools.four}) {  // the last: a repeated call on one handle
      ASSERT_EQ(FaceDet_SetPool(pooled, p), FACE_OK);
      MarkFlags(pooled);
      ExpectSame(Detect(pooled, f.frame), want);
      ExpectSameScanState(pooled, serial);
      // The banded walk ran (the level lists of a 320-pixel working image
      // exceed the serial cut-off).
      EXPECT_EQ(PooledWalkRan(pooled), SeveralProcessors());
    }
    // Back to the calling thread alone.
    FaceDet_SetPool(pooled, nullptr);
    ExpectSame(Detect(pooled, f.frame), want);
    FaceDet_Destroy(0, serial);
    FaceDet_Destroy(0, pooled);
  }
  EXPECT_GE(ran, 8);
}

// Lists below the serial cut-off never take the pool: a small working image
// (scale 2, at most 40 x 30 pixels: at most 21 x 11 positions) keeps every
// list short, the 320-pixel one does not; the faces agree on both sides.
TEST(FaceDetectPooled, ShortListsStaySerial) {
  Pools pools;
  ASSERT_NE(pools.four, nullptr);
  cv::Mat img = cv::imread(kDoc + "fruits.jpg", cv::IMREAD_COLOR);
  ASSERT_FALSE(img.empty());
  cv::resize(img, img, cv::Size(640, 480), 0, 0, cv::INTER_AREA);
  facetab::DrawFacePattern(img, cv::Point2f(320, 240), 220, 0);
  const vltest::NvFrame f = vltest::NvFromBgr(img);
  for (const i32 scale : {2, 16}) {
    SCOPED_TRACE(scale);
    FaceDetHandle serial = nullptr, pooled = nullptr;
    ASSERT_EQ(vltest::CreateFixtureFace(0, &serial, 8, scale, 5), FACE_OK);
    ASSERT_EQ(vltest::CreateFixtureFace(0, &pooled, 8, scale, 5), FACE_OK);
    ASSERT_EQ(FaceDet_SetPool(pooled, pools.four), FACE_OK);
    MarkFlags(pooled);
    ExpectSame(Detect(pooled, f.frame), Detect(serial, f.frame));
    EXPECT_EQ(PooledWalkRan(pooled), scale == 16 && SeveralProcessors());
    FaceDet_Destroy(0, serial);
    FaceDet_Destroy(0, pooled);
  }
}

// A caller held to one processor walks serially even with a pool; the
// faces are the same either way.
TEST(FaceDetectPooled, CallerOnOneProcessorWalksSerially) {
  if (!SeveralProcessors()) GTEST_SKIP() << "one processor only";
  Pools pools;
  ASSERT_NE(pools.four, nullptr);
  cv::Mat img = cv::imread(kDoc + "home.jpg", cv::IMREAD_COLOR);
  ASSERT_FALSE(img.empty());
  cv::resize(img, img, cv::Size(640, 480), 0, 0, cv::INTER_AREA);
  facetab::DrawFacePattern(img, cv::Point2f(300, 220), 150, 0);
  const vltest::NvFrame f = vltest::NvFromBgr(img);
  FaceDetHandle serial = nullptr, pooled = nullptr;
  ASSERT_EQ(vltest::CreateFixtureFace(0, &serial, 8, 16, 5), FACE_OK);
  ASSERT_EQ(vltest::CreateFixtureFace(0, &pooled, 8, 16, 5), FACE_OK);
  ASSERT_EQ(FaceDet_SetPool(pooled, pools.four), FACE_OK);
  const FaceSet want = Detect(serial, f.frame);
  ASSERT_GE(want.rects.size(), 1u);
  FaceSet held;
  bool ranHeld = true;
  {
    vltest::ScopedProcessors one(1);
    ASSERT_TRUE(one.Ok());
    MarkFlags(pooled);
    held = Detect(pooled, f.frame);
    ranHeld = PooledWalkRan(pooled);
  }
  ExpectSame(held, want);
  EXPECT_FALSE(ranHeld);
  MarkFlags(pooled);
  ExpectSame(Detect(pooled, f.frame), want);
  EXPECT_TRUE(PooledWalkRan(pooled));
  FaceDet_Destroy(0, serial);
  FaceDet_Destroy(0, pooled);
}

// Without memory for the walk's flags the pool is not taken: the handle
// scans on the calling thread, with the same faces.
TEST(FaceDetectPooled, NoFlagMemoryKeepsTheSerialWalk) {
  Pools pools;
  ASSERT_NE(pools.four, nullptr);
  cv::Mat img = cv::imread(kDoc + "building.jpg", cv::IMREAD_COLOR);
  ASSERT_FALSE(img.empty());
  cv::resize(img, img, cv::Size(640, 480), 0, 0, cv::INTER_AREA);
  facetab::DrawFacePattern(img, cv::Point2f(220, 260), 140, 0);
  const vltest::NvFrame f = vltest::NvFromBgr(img);
  FaceDetHandle serial = nullptr, pooled = nullptr;
  ASSERT_EQ(vltest::CreateFixtureFace(0, &serial, 8, 16, 5), FACE_OK);
  ASSERT_EQ(vltest::CreateFixtureFace(0, &pooled, 8, 16, 5), FACE_OK);
  const FaceSet want = Detect(serial, f.frame);
  ASSERT_GE(want.rects.size(), 1u);
  {
    vltest::AllocFailure fail(1, true);
    EXPECT_EQ(FaceDet_SetPool(pooled, pools.four), FACE_ERR_NOMEM);
  }
  EXPECT_EQ(pooled->core->pool, nullptr);
  EXPECT_EQ(pooled->core->walkPass, nullptr);
  ExpectSame(Detect(pooled, f.frame), want);
  // Memory back: the pool is taken.
  EXPECT_EQ(FaceDet_SetPool(pooled, pools.four), FACE_OK);
  EXPECT_EQ(pooled->core->pool, pools.four);
  MarkFlags(pooled);
  ExpectSame(Detect(pooled, f.frame), want);
  EXPECT_EQ(PooledWalkRan(pooled), SeveralProcessors());
  EXPECT_EQ(FaceDet_SetPool(nullptr, pools.four), FACE_ERR_ARG);
  FaceDet_Destroy(0, serial);
  FaceDet_Destroy(0, pooled);
}

}  // namespace

namespace {

// The bytes of a w x h region of a working image.
std::vector<u8> Bytes(const FaceImage* img, i32 w, i32 h) {
  std::vector<u8> out;
  for (i32 y = 0; y < h; ++y) {
    const u8* row = img->data + static_cast<size_t>(y) * img->pitch;
    out.insert(out.end(), row, row + w);
  }
  return out;
}

}  // namespace

// The working grey image, the skin mask and the level images come out of the
// resample in row bands on the pool when they have at least 160 rows: the
// bands give the bytes of the serial loop, for each source the resample reads
// (NV21 luma, BGR, YUYV) and for levels on each side of the cut-off; a BGR or
// YUYV frame gives the grey image of its luma plane.
TEST(FaceDetectPooled, BandedResampleGivesTheSerialBytes) {
  if (!SeveralProcessors()) GTEST_SKIP() << "one processor only";
  Pools pools;
  ASSERT_NE(pools.four, nullptr);
  cv::Mat img = cv::imread(kDoc + "home.jpg", cv::IMREAD_COLOR);
  ASSERT_FALSE(img.empty());
  cv::resize(img, img, cv::Size(642, 482), 0, 0, cv::INTER_AREA);
  const vltest::NvFrame nv = vltest::NvFromBgr(img);
  cv::Mat yuyv(img.rows, img.cols, CV_8UC2);
  {
    cv::Mat yuv;
    cv::cvtColor(img, yuv, cv::COLOR_BGR2YUV);
    for (int y = 0; y < img.rows; ++y)
      for (int x = 0; x < img.cols; x += 2) {
        const cv::Vec3b a = yuv.at<cv::Vec3b>(y, x), b = yuv.at<cv::Vec3b>(y, x + 1);
        u8* o = yuyv.ptr<u8>(y) + 2 * x;
        o[0] = a[0];
        o[1] = static_cast<u8>((a[1] + b[1]) / 2);
        o[2] = b[0];
        o[3] = static_cast<u8>((a[2] + b[2]) / 2);
      }
  }
  // Exact-size planes, so that a band reading past its source is seen.
  std::vector<u8> bgrPlane(img.total() * 3), yuyvPlane(yuyv.total() * 2);
  std::memcpy(bgrPlane.data(), img.data, bgrPlane.size());
  std::memcpy(yuyvPlane.data(), yuyv.data, yuyvPlane.size());
  ImageFrame bgr{}, packed{};
  bgr.uPixFmt = PIXFMT_BGR24;
  bgr.iWidth = packed.iWidth = img.cols;
  bgr.iHeight = packed.iHeight = img.rows;
  bgr.iPitch[0] = 3 * img.cols;
  bgr.pu8Plane[0] = bgrPlane.data();
  packed.uPixFmt = PIXFMT_YUYV;
  packed.iPitch[0] = 2 * img.cols;
  packed.pu8Plane[0] = yuyvPlane.data();

  FaceDetHandle serial = nullptr, pooled = nullptr;
  ASSERT_EQ(vltest::CreateFixtureFace(0, &serial, 8, 16, 5), FACE_OK);
  ASSERT_EQ(vltest::CreateFixtureFace(0, &pooled, 8, 16, 5), FACE_OK);
  ASSERT_EQ(FaceDet_SetPool(pooled, pools.four), FACE_OK);
  ExpectSame(Detect(pooled, nv.frame), Detect(serial, nv.frame));
  FaceDetCore* s = serial->core;
  FaceDetCore* p = pooled->core;
  ASSERT_EQ(s->Hw, p->Hw);
  ASSERT_GE(s->Hw, 160 + 20);  // the grey image itself takes the banded path
  // The working image and mask of each source, made again on both handles.
  const ImageFrame* sources[] = {&nv.frame, &bgr, &packed};
  for (const ImageFrame* f : sources) {
    SCOPED_TRACE(f->uPixFmt);
    for (FaceDetCore* d : {s, p}) {
      d->frame = f;
      ASSERT_EQ(FaceDet_PrepareImage(d, 1), FACE_OK);
      d->frame = nullptr;
    }
    EXPECT_EQ(Bytes(p->grey, p->Ww, p->Hw), Bytes(s->grey, s->Ww, s->Hw));
    EXPECT_EQ(Bytes(p->mask, p->Ww / 2, p->Hw / 2), Bytes(s->mask, s->Ww / 2, s->Hw / 2));
  }
  // The grey image of a BGR or YUYV frame is that of an NV21 frame whose luma
  // plane holds the frame's luma: (306 R + 601 G + 117 B) >> 10, or the Y
  // samples.
  std::vector<u8> bgrLuma(img.total()), yuyvLuma(img.total());
  for (size_t i = 0; i < img.total(); ++i) {
    const u8* px = bgrPlane.data() + 3 * i;
    bgrLuma[i] = static_cast<u8>((306 * px[2] + 601 * px[1] + 117 * px[0]) >> 10);
    yuyvLuma[i] = yuyvPlane[2 * i];
  }
  for (const auto& src : {std::make_pair(&bgr, &bgrLuma), std::make_pair(&packed, &yuyvLuma)}) {
    SCOPED_TRACE(src.first->uPixFmt);
    ImageFrame lumaFrame = nv.frame;
    lumaFrame.pu8Plane[0] = src.second->data();
    lumaFrame.iPitch[0] = img.cols;
    for (FaceDetCore* d : {s, p}) {
      d->frame = d == s ? src.first : &lumaFrame;
      ASSERT_EQ(FaceDet_PrepareImage(d, 1), FACE_OK);
      d->frame = nullptr;
    }
    EXPECT_EQ(Bytes(p->grey, p->Ww, p->Hw), Bytes(s->grey, s->Ww, s->Hw));
  }
  // Levels of the last grey image: one row short of the cut-off, at it, past it.
  for (i32 rows : {159, 160, 161, s->Hw - 1}) {
    SCOPED_TRACE(rows);
    for (FaceDetCore* d : {s, p}) {
      d->curScale = static_cast<f64>(d->Hw) / rows;
      d->levelH = rows;
      d->levelW = static_cast<i32>(d->Ww / d->curScale);
      std::memset(d->levels[0]->data, 0x5A, static_cast<size_t>(d->levels[0]->pitch) * d->levels[0]->height);
      ASSERT_EQ(FaceDet_PrepareImage(d, 0), FACE_OK);
    }
    EXPECT_EQ(Bytes(p->levels[0], p->levelW, rows), Bytes(s->levels[0], s->levelW, rows));
  }
  FaceDet_Destroy(0, serial);
  FaceDet_Destroy(0, pooled);
}
