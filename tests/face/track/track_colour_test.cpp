// Colour templates and colour re-tracking: histogram bins against
// cv::calcHist, back-projection against cv::calcBackProject, the mean shift
// against cv::meanShift, template weights against a loop from the rule,
// and the smoothed output.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include <cmath>
#include <cstring>
#include <vector>

#include "face/track/track_frames.h"

namespace {

using namespace tracktest;

FaceImage Wrap(cv::Mat& m) { return FaceImage{32, m.cols, m.rows, 8, 1, static_cast<i32>(m.step), m.data}; }

int Qc(int v) { return (v >> 3) / 3; }
int Ql(int c) { return c < 108 ? 0 : (c > 151 ? 10 : (c - 108) >> 2); }

// Luma and half-size chroma, plus the per-pixel bin classes as a 3-channel
// image (chroma taken at (x / 2, y / 2)).
struct Yuv {
  cv::Mat y, cb, cr;
  Yuv(int w, int h, uint64_t seed) {
    cv::RNG rng(seed);
    y.create(h, w, CV_8U);
    cb.create(h / 2, w / 2, CV_8U);
    cr.create(h / 2, w / 2, CV_8U);
    rng.fill(y, cv::RNG::UNIFORM, 0, 256);
    rng.fill(cb, cv::RNG::UNIFORM, 90, 170);
    rng.fill(cr, cv::RNG::UNIFORM, 90, 170);
  }
  cv::Mat Classes(bool low) const {
    cv::Mat c(y.size(), CV_8UC3);
    for (int r = 0; r < y.rows; ++r)
      for (int x = 0; x < y.cols; ++x) {
        const int b = cb.at<u8>(r / 2, x / 2), rr = cr.at<u8>(r / 2, x / 2);
        c.at<cv::Vec3b>(r, x) = cv::Vec3b(static_cast<u8>(Qc(y.at<u8>(r, x))), static_cast<u8>(low ? Ql(b) : Qc(b)),
                                          static_cast<u8>(low ? Ql(rr) : Qc(rr)));
      }
    return c;
  }
};

TEST(TrackColour, HistogramsMatchCalcHist) {
  Yuv im(64, 48, 3);
  FaceImage y = Wrap(im.y), cb = Wrap(im.cb), cr = Wrap(im.cr);
  const IntRect r{5, 7, 50, 40};
  const cv::Rect roi(5, 7, 46, 34);
  for (int low = 0; low < 2; ++low) {
    std::vector<i32> got(FACE_TRACK_BINS, 0);
    if (low) FaceHist_AddLowLight(r, got.data(), &y, &cb, &cr);
    else FaceHist_AddColour(r, got.data(), &y, &cb, &cr);
    cv::Mat cls = im.Classes(low)(roi), hist;
    const int ch[] = {0, 1, 2}, sizes[] = {11, 11, 11};
    const float range[] = {0, 11};
    const float* ranges[] = {range, range, range};
    cv::calcHist(&cls, 1, ch, cv::Mat(), hist, 3, sizes, ranges);
    for (int a = 0; a < 11; ++a)
      for (int b = 0; b < 11; ++b)
        for (int c = 0; c < 11; ++c) ASSERT_EQ(got[121 * a + 11 * b + c], static_cast<int>(hist.at<float>(a, b, c)));
  }
  std::vector<i32> grey(FACE_TRACK_GREY_BINS, 0);
  FaceHist_AddGrey(r, grey.data(), &y);
  cv::Mat hist;
  const int ch0[] = {0}, n64[] = {64};
  const float range[] = {0, 256};
  const float* ranges[] = {range};
  cv::Mat yr = im.y(roi);
  cv::calcHist(&yr, 1, ch0, cv::Mat(), hist, 1, n64, ranges);
  for (int b = 0; b < 64; ++b) ASSERT_EQ(grey[b], static_cast<int>(hist.at<float>(b)));
}

TEST(TrackColour, BackProjectionMatchesCalcBackProject) {
  Yuv im(64, 48, 4);
  FaceImage y = Wrap(im.y), cb = Wrap(im.cb), cr = Wrap(im.cr);
  cv::RNG rng(2);
  std::vector<i32> table(FACE_TRACK_BINS);
  for (i32& t : table) t = rng.uniform(0, 256) | (rng.uniform(0, 4) << 8);  // only the low byte counts
  cv::Mat w(48, 64, CV_8U, cv::Scalar(0));
  FaceImage wi = Wrap(w);
  const i32 rect[4] = {3, 4, 60, 45};
  for (int low = 0; low < 2; ++low) {
    w.setTo(0);
    if (low) FaceTrack_BackProjectLowLight(rect, &wi, table.data(), &y, &cb, &cr);
    else FaceTrack_BackProjectColour(rect, &wi, table.data(), &y, &cb, &cr);
    const int sizes[] = {11, 11, 11};
    cv::Mat hist(3, sizes, CV_32F);
    for (int a = 0; a < 11; ++a)
      for (int b = 0; b < 11; ++b)
        for (int c = 0; c < 11; ++c) hist.at<float>(a, b, c) = static_cast<float>(table[121 * a + 11 * b + c] & 255);
    cv::Mat cls = im.Classes(low), back;
    const int ch[] = {0, 1, 2};
    const float range[] = {0, 11};
    const float* ranges[] = {range, range, range};
    cv::calcBackProject(&cls, 1, ch, hist, back, ranges);
    const cv::Rect roi(3, 4, 58, 42);
    ASSERT_EQ(cv::norm(w(roi), back(roi), cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::countNonZero(w) - cv::countNonZero(w(roi)), 0);
  }
  // An empty rectangle writes nothing.
  w.setTo(0);
  const i32 none[4] = {10, 10, 9, 20};
  FaceTrack_BackProjectGrey(none, &wi, table.data(), &y);
  EXPECT_EQ(cv::countNonZero(w), 0);
}

// A tracker whose region images hold a picture with a coloured square.
struct Scene {
  Tracker tr;
  FaceTrackContext* c;
  FaceTrackState* ts;
  Scene() : tr(1280, 720, PIXFMT_NV21, false, 1, 16, 3) {
    c = tr.ctx();
    ts = tr.ts();
    c->regionIndex = 0;
    c->fullDetect = 0;
    c->orient = 1;
  }
  void Paint(cv::Rect face, u8 fy, u8 fcb, u8 fcr, uint64_t seed = 1) {
    cv::Mat y(c->Hw, c->Ww, CV_8U, c->region->data, c->region->pitch);
    cv::Mat cb(c->Hw / 2, c->Ww / 2, CV_8U, c->regionCb->data, c->regionCb->pitch);
    cv::Mat cr(c->Hw / 2, c->Ww / 2, CV_8U, c->regionCr->data, c->regionCr->pitch);
    cv::RNG rng(seed);
    rng.fill(y, cv::RNG::UNIFORM, 30, 90);
    rng.fill(cb, cv::RNG::UNIFORM, 100, 115);
    rng.fill(cr, cv::RNG::UNIFORM, 120, 135);
    y(face).setTo(fy);
    cb(cv::Rect(face.x / 2, face.y / 2, face.width / 2, face.height / 2)).setTo(fcb);
    cr(cv::Rect(face.x / 2, face.y / 2, face.width / 2, face.height / 2)).setTo(fcr);
  }
  // Frame rectangle of a working rectangle.
  IntRect ToFrame(int l, int t, int r, int b) const {
    auto f = [&](int v) { return static_cast<i32>((static_cast<i64>(v) * c->rQ + 512) >> 10); };
    return IntRect{f(l), f(t), f(r), f(b)};
  }
};

TEST(TrackColour, NewTemplateWeightsFollowTheRule) {
  Scene s;
  s.Paint(cv::Rect(60, 30, 24, 24), 200, 140, 160);
  // A stripe of another colour across the face and its ring: its weight
  // depends on the ring's scaled count.
  {
    cv::Mat y(s.c->Hw, s.c->Ww, CV_8U, s.c->region->data, s.c->region->pitch);
    cv::Mat cb(s.c->Hw / 2, s.c->Ww / 2, CV_8U, s.c->regionCb->data, s.c->regionCb->pitch);
    cv::Mat cr(s.c->Hw / 2, s.c->Ww / 2, CV_8U, s.c->regionCr->data, s.c->regionCr->pitch);
    y(cv::Rect(0, 40, s.c->Ww, 6)).setTo(150);
    cb(cv::Rect(0, 20, s.c->Ww / 2, 3)).setTo(120);
    cr(cv::Rect(0, 20, s.c->Ww / 2, 3)).setTo(170);
  }
  s.ts->count = 1;
  s.ts->rect[0] = s.ToFrame(60, 30, 83, 53);
  s.ts->hits[0] = 1;
  s.ts->confirmed[0] = 1;
  s.ts->view[0] = 0;
  ASSERT_EQ(FaceTrack_UpdateTemplates(s.c, s.ts), FACE_OK);
  ASSERT_EQ(s.ts->slot[0], 1);
  const i32* raw = s.ts->templates;
  const i32* weights = raw + FACE_TRACK_BINS;
  // The rule with the working rectangle (L, T, R, B) of the face.
  const IntRect& f = s.ts->rect[0];
  auto w = [&](int v) { return static_cast<int>((static_cast<i64>(s.c->rInv) * v + 512) >> 10); };
  const int L = w(f.left), T = w(f.top), R = w(f.right), B = w(f.bottom), d = (R - L + 1) >> 3, h = (R - L + 1) >> 1;
  const int W = s.c->Ww, H = s.c->Hw;
  const cv::Rect inner(L + d, T + d, (R - d) - (L + d) + 1, std::min(B + 2 * d, H - 1) - (T + d) + 1);
  const int ol = std::max(L - h, 0), ot = std::max(T - h, 0), orr = std::min(R + h, W - 1), ob = std::min(B + h, H - 1);
  cv::Mat y(H, W, CV_8U, s.c->region->data, s.c->region->pitch);
  cv::Mat cb(H / 2, W / 2, CV_8U, s.c->regionCb->data, s.c->regionCb->pitch);
  cv::Mat cr(H / 2, W / 2, CV_8U, s.c->regionCr->data, s.c->regionCr->pitch);
  auto bin = [&](int x, int yy) { return 121 * Qc(y.at<u8>(yy, x)) + 11 * Qc(cb.at<u8>(yy / 2, x / 2)) + Qc(cr.at<u8>(yy / 2, x / 2)); };
  std::vector<long> A(FACE_TRACK_BINS, 0), Rg(FACE_TRACK_BINS, 0);
  for (int yy = inner.y; yy < inner.y + inner.height; ++yy)
    for (int x = inner.x; x < inner.x + inner.width; ++x) A[bin(x, yy)]++;
  // Ring: the outer box with the face's border rows and columns counted
  // (the strips overlap at the corners of the face).
  for (int yy = ot; yy <= ob; ++yy)
    for (int x = ol; x <= orr; ++x) {
      const bool inFace = x >= L && x <= R && yy >= T && yy <= B;
      const int times = (yy == T || yy == B ? 1 : 0) + (x == L || x == R ? 1 : 0);
      if (!inFace) Rg[bin(x, yy)]++;
      else for (int k = 0; k < times; ++k) Rg[bin(x, yy)]++;
    }
  const long innerArea = static_cast<long>(inner.width) * inner.height;
  const long ringArea = static_cast<long>(orr - ol + 1) * (ob - ot + 1) - static_cast<long>(B - T - 1) * (R - L - 1);
  const long k = innerArea * 1024 / ringArea;
  std::vector<int> want(FACE_TRACK_BINS);
  int m = 0;
  for (int b = 0; b < FACE_TRACK_BINS; ++b) {
    ASSERT_EQ(raw[b], A[b]) << b;
    const long r = (Rg[b] * k) >> 10;
    int wv = 0;
    if (A[b] >= r) wv = A[b] >= 16 * (r + 1) ? 2048 : static_cast<int>((128 * A[b] + 128) / (r + 1));
    want[b] = wv;
    m = std::max(m, wv);
  }
  const int fmul = (255 * 2048) / std::max(m, 1);
  int empty = -1;
  for (int b = 0; b < FACE_TRACK_BINS; ++b) {
    ASSERT_EQ(weights[b], (want[b] * fmul) >> 11) << b;
    if (A[b] == 0 && (Rg[b] * k >> 10) == 0) empty = b;
  }
  ASSERT_GE(empty, 0);
  EXPECT_EQ(weights[empty], (128 * fmul) >> 11);  // empty in both: weight 128 before scaling
  EXPECT_GE(*std::max_element(weights, weights + FACE_TRACK_BINS), 254);  // 255 up to the scale's truncation
  // A refresh (found by detection in this frame) counts a bin only when the
  // face holds more of it than the ring, and averages with the old weights.
  std::vector<i32> before(weights, weights + FACE_TRACK_BINS);
  s.ts->tracked[0] = 0;
  ASSERT_EQ(FaceTrack_UpdateTemplates(s.c, s.ts), FACE_OK);
  EXPECT_EQ(weights[empty], before[empty] >> 1);
  // No free slot: status 1, the face keeps no template.
  s.ts->count = 2;
  s.ts->rect[1] = s.ts->rect[0];
  s.ts->hits[1] = 1;
  s.ts->confirmed[1] = 1;
  s.ts->slotUsed[1] = s.ts->slotUsed[2] = 1;
  EXPECT_EQ(FaceTrack_UpdateTemplates(s.c, s.ts), FACE_ERR_TABLE);
  EXPECT_EQ(s.ts->slot[1], 0);
}

TEST(TrackColour, MeanShiftAgreesWithOpenCv) {
  Scene s;
  s.c->enhApplied = 1;  // the search window is the face rectangle itself
  const cv::Rect face(70, 34, 22, 22);
  for (int dx : {-4, -2, 0, 3, 5})
    for (int dy : {-3, 0, 4}) {
      s.Paint(face, 180, 150, 150, 7);
      s.ts->count = 1;
      s.ts->rect[0] = s.ToFrame(face.x, face.y, face.x + 21, face.y + 21);
      s.ts->hits[0] = 1;
      s.ts->confirmed[0] = 1;
      s.ts->slot[0] = 0;
      s.ts->slotUsed[0] = 0;
      s.ts->tracked[0] = 0;
      ASSERT_EQ(FaceTrack_UpdateTemplates(s.c, s.ts), FACE_OK);
      // Start off the face; OpenCV's mean shift on the same back-projection.
      i32 rect[4] = {face.x + dx, face.y + dy, face.x + dx + 21, face.y + dy + 21};
      const i32* tmpl = s.ts->templates;
      const i32 found = FaceTrack_MeanShift(s.ts, rect, tmpl, s.c, 0, 0);
      EXPECT_EQ(found, 1) << dx << "," << dy;
      cv::Mat back(s.c->Hw, s.c->Ww, CV_8U, cv::Scalar(0));
      FaceImage bw = Wrap(back);
      const i32 all[4] = {0, 0, s.c->Ww - 1, s.c->Hw - 1};
      FaceTrack_BackProjectLowLight(all, &bw, tmpl + FACE_TRACK_BINS, s.c->region, s.c->regionCb, s.c->regionCr);
      cv::Rect win(face.x + dx, face.y + dy, 22, 22);
      cv::meanShift(back, win, cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 5, 1));
      EXPECT_LE(std::abs(rect[0] - win.x), 1) << dx << "," << dy;
      EXPECT_LE(std::abs(rect[1] - win.y), 1) << dx << "," << dy;
      EXPECT_EQ(rect[2] - rect[0], 21);
    }
  // A template that matches nowhere: no move, and the colour test at the old
  // position decides (here it fails).
  s.Paint(face, 180, 150, 150, 7);
  std::vector<i32> nothing(2 * FACE_TRACK_BINS, 0);
  i32 rect[4] = {20, 20, 41, 41};
  EXPECT_EQ(FaceTrack_MeanShift(s.ts, rect, nothing.data(), s.c, 0, 0), 0);
  EXPECT_EQ(rect[0], 20);
}

TEST(TrackColour, ColourTestLimitAndTheOnePixelMove) {
  // A uniform image: the check region of a 16 x 16 window (g = 1) is 12 x 18
  // = 216 pixels of one bin; the face is found when 10 I > 8 x 216, I the
  // template's count of that bin (172 fails, 173 passes).
  Scene s;
  s.c->enhApplied = 1;
  cv::Mat y(s.c->Hw, s.c->Ww, CV_8U, s.c->region->data, s.c->region->pitch);
  cv::Mat cb(s.c->Hw / 2, s.c->Ww / 2, CV_8U, s.c->regionCb->data, s.c->regionCb->pitch);
  cv::Mat cr(s.c->Hw / 2, s.c->Ww / 2, CV_8U, s.c->regionCr->data, s.c->regionCr->pitch);
  y.setTo(120);
  cb.setTo(130);
  cr.setTo(140);
  const int bin = 121 * Qc(120) + 11 * Ql(130) + Ql(140);
  std::vector<i32> tmpl(2 * FACE_TRACK_BINS, 0);
  tmpl[FACE_TRACK_BINS + bin] = 255;
  for (int count : {172, 173}) {
    tmpl[bin] = count;
    i32 rect[4] = {40, 20, 55, 35};
    EXPECT_EQ(FaceTrack_MeanShift(s.ts, rect, tmpl.data(), s.c, 0, 0), count > 172 ? 1 : 0) << count;
  }
  // An 18-row window: 12 x 20 = 240 pixels, and 10 I = 8 x 240 at I = 192
  // is not enough.
  for (int count : {192, 193}) {
    tmpl[bin] = count;
    i32 rect[4] = {40, 20, 55, 37};
    EXPECT_EQ(FaceTrack_MeanShift(s.ts, rect, tmpl.data(), s.c, 0, 0), count > 192 ? 1 : 0) << count;
  }
  // A blob two columns right of the window moves it by one pixel: found,
  // and the rectangle stays where it was. (The blob reaches below the
  // window, over the check region.)
  tmpl[bin] = 1000;
  y.setTo(20);
  y(cv::Rect(42, 20, 16, 26)).setTo(120);
  i32 rect[4] = {40, 20, 55, 35};
  EXPECT_EQ(FaceTrack_MeanShift(s.ts, rect, tmpl.data(), s.c, 0, 0), 1);
  EXPECT_EQ(rect[0], 40);
  EXPECT_EQ(rect[1], 20);
  // Four columns: moves of 2 and 1, taken.
  y.setTo(20);
  y(cv::Rect(44, 20, 16, 26)).setTo(120);
  i32 moved[4] = {40, 20, 55, 35};
  EXPECT_EQ(FaceTrack_MeanShift(s.ts, moved, tmpl.data(), s.c, 0, 0), 1);
  EXPECT_EQ(moved[0], 43);
  EXPECT_EQ(moved[2], 58);
  // The drift limit: a 16-pixel window moves at most sqrt(64) = 8 in all.
  // A blob 12 columns away draws it 6, then 3 more would pass the limit: the
  // window stays 6 off, where the colour test fails.
  y.setTo(20);
  y(cv::Rect(52, 20, 16, 26)).setTo(120);
  i32 far[4] = {40, 20, 55, 35};
  EXPECT_EQ(FaceTrack_MeanShift(s.ts, far, tmpl.data(), s.c, 0, 0), 0);
  EXPECT_EQ(far[0], 40);
  // Grey faces (0xA01): widths 20 to 31 need more than 0.7 of the check
  // region; a 25-pixel window's region (k = 3) is 19 x 28 = 532 pixels.
  s.c->singleLuma = 1;
  y.setTo(120);
  std::vector<i32> grey(2 * FACE_TRACK_BINS, 0);
  grey[FACE_TRACK_BINS + (120 >> 2)] = 255;
  for (int count : {372, 373}) {
    grey[120 >> 2] = count;
    i32 r25[4] = {40, 20, 64, 44};
    EXPECT_EQ(FaceTrack_MeanShift(s.ts, r25, grey.data(), s.c, 0, 0), count > 372 ? 1 : 0) << count;
  }
}

TEST(TrackColour, OverlapFreeIgnoresItselfAndUntouchedFaces) {
  Scene s;
  s.ts->count = 3;
  // Working rectangle 10..29 is frame 80..232 at r = 8.
  const i32 rect[4] = {10, 10, 29, 29};
  const IntRect fr = s.ToFrame(10, 10, 29, 29);
  s.ts->rect[0] = fr;
  s.ts->updated[0] = 1;
  s.ts->rect[1] = fr;
  s.ts->updated[1] = 0;
  s.ts->rect[2] = IntRect{fr.left + 300, fr.top, fr.right + 300, fr.bottom};
  s.ts->updated[2] = 1;
  EXPECT_EQ(FaceTrack_OverlapFree(rect, s.ts, 0, s.c), 1);
  EXPECT_EQ(FaceTrack_OverlapFree(rect, s.ts, 1, s.c), 0);  // face 0 covers it
  // A third of the area is the limit.
  const int side = fr.right - fr.left + 1;
  s.ts->updated[0] = 0;
  for (int over : {side / 3, side / 3 + 2}) {
    s.ts->rect[2] = IntRect{fr.right - over + 1, fr.top, fr.right - over + side, fr.bottom};
    EXPECT_EQ(FaceTrack_OverlapFree(rect, s.ts, 1, s.c), 3 * over * side > side * side ? 0 : 1) << over;
  }
  s.ts->count = 0;
  EXPECT_EQ(FaceTrack_OverlapFree(rect, s.ts, 0, s.c), 1);
}

TEST(TrackColour, OutputSmoothingHoldAndClipping) {
  // Level 0: the reported centre is the mean of the last three measured
  // centres; level 10 mixes in half of the prediction.
  for (int level : {0, 10}) {
    Tracker tr(1280, 720, PIXFMT_NV21, false, 1, 16, 3, 2, level);
    FaceTrackState* ts = tr.ts();
    FaceTrackContext* c = tr.ctx();
    FaceTrackResult out{};
    std::vector<IntRect> rects(3);
    out.rects = rects.data();
    ts->count = 1;
    ts->confirmed[0] = 1;
    const int xs[] = {400, 430, 470};
    i32* h = ts->history;
    for (int k = 0; k < 3; ++k) {
      ts->rect[0] = IntRect{xs[k], 200, xs[k] + 99, 299};
      ts->hits[0] = k + 1;
      ts->updated[0] = 1;
      if (k == 1) {
        h[FACE_HIST_PREV_CX] = h[FACE_HIST_CX] = 450;
        h[FACE_HIST_PREV_CY] = h[FACE_HIST_CY] = 250;
        h[FACE_HIST_PREV_SIZE] = h[FACE_HIST_SIZE] = 100;
        ts->cxVel[0] = ts->cyVel[0] = ts->sizeVel[0] = 0;
      }
      if (k == 2) {
        h[FACE_HIST_PREV_CX] = 450;
        h[FACE_HIST_CX] = 480;
      }
      const i32 oldCx = ts->cx[0], oldVel = ts->cxVel[0];
      FaceTrack_BuildOutput(&out, ts, c);
      ASSERT_EQ(out.count, 1);
      const int mean = static_cast<int>(((static_cast<i64>(h[FACE_HIST_PREV_CX]) + xs[k] + 50 + h[FACE_HIST_CX]) * 341 + 512) >> 10);
      if (k == 0) {
        EXPECT_EQ(ts->cx[0], 450);
      }
      else if (level == 0) EXPECT_EQ(ts->cx[0], mean);
      else EXPECT_EQ(ts->cx[0], static_cast<int>((static_cast<i64>(oldCx + oldVel) * 510 + static_cast<i64>(mean) * 514 + 512) >> 10));
    }
  }
  Tracker tr(1280, 720, PIXFMT_NV21, false, 1, 16, 3);
  FaceTrackState* ts = tr.ts();
  FaceTrackContext* c = tr.ctx();
  FaceTrackResult out{};
  std::vector<IntRect> rects(3);
  out.rects = rects.data();
  auto place = [&](int i, IntRect r, int hits, int view = 0) {
    ts->rect[i] = r;
    ts->hits[i] = hits;
    ts->updated[i] = 1;
    ts->confirmed[i] = 1;
    ts->view[i] = view;
  };
  // Hold: a box of side 101 (5 s <= 1280, q = 20) keeps its place for moves
  // up to 101 / 20 and size changes up to 101 / 5.
  ts->count = 1;
  place(0, IntRect{400, 200, 500, 300}, 1);
  FaceTrack_BuildOutput(&out, ts, c);
  const IntRect first = out.rects[0];
  for (int move : {5, 6}) {
    place(0, IntRect{400 + move, 200, 500 + move, 300}, 1);
    ts->lastOut[0] = first;
    FaceTrack_BuildOutput(&out, ts, c);
    EXPECT_EQ(out.rects[0].left == first.left, move * 20 <= 101) << move;
  }
  // A box of side exactly 100: a move of 5 (5 x 20 = 100) is held, 6 is not.
  place(0, IntRect{400, 200, 499, 299}, 1);
  ts->lastOut[0] = IntRect{0, 0, 0, 0};
  FaceTrack_BuildOutput(&out, ts, c);
  const IntRect hundred = out.rects[0];
  ASSERT_EQ(hundred.right - hundred.left + 1, 101);  // reported with halves on both sides
  for (int move : {4, 5}) {
    ts->lastOut[0] = IntRect{400, 200, 499, 299};
    place(0, IntRect{400 + move, 200, 499 + move, 299}, 1);
    FaceTrack_BuildOutput(&out, ts, c);
    const int cx = (400 + move + 499 + move + 1) >> 1, pcx = (400 + 499 + 1) >> 1;
    EXPECT_EQ(out.rects[0].left == 400, std::abs(cx - pcx) * 20 <= 100) << move;
  }
  // A large face (5 s above the frame's larger side) holds up to a tenth.
  place(0, IntRect{100, 100, 360, 360}, 1);
  FaceTrack_BuildOutput(&out, ts, c);
  const IntRect big = out.rects[0];
  for (int move : {26, 27}) {
    place(0, IntRect{100 + move, 100, 360 + move, 360}, 1);
    ts->lastOut[0] = big;
    FaceTrack_BuildOutput(&out, ts, c);
    EXPECT_EQ(out.rects[0].left == big.left, move * 10 <= 261) << move;
  }
  // View 5: a square 1.3 times as wide.
  place(0, IntRect{400, 200, 499, 299}, 1, 5);
  ts->lastOut[0] = IntRect{0, 0, 0, 0};
  FaceTrack_BuildOutput(&out, ts, c);
  EXPECT_EQ(out.rects[0].right - out.rects[0].left, 2 * static_cast<int>(50 * 1.3 + 0.5));
  // A face less than half inside is not reported; the next takes its entry.
  ts->count = 2;
  place(0, IntRect{-60, 200, 39, 299}, 1);
  place(1, IntRect{600, 300, 699, 399}, 1);
  ts->lastOut[0] = ts->lastOut[1] = IntRect{0, 0, 0, 0};
  out.orient = 9;
  c->orient = 3;
  FaceTrack_BuildOutput(&out, ts, c);
  ASSERT_EQ(out.count, 1);
  EXPECT_EQ(out.rects[0].left, 600);
  EXPECT_EQ(out.orient, 3);
  // A count of 0 leaves the orientation of the last face.
  ts->count = 0;
  out.orient = 4;
  FaceTrack_BuildOutput(&out, ts, c);
  EXPECT_EQ(out.count, 0);
  EXPECT_EQ(out.orient, 4);
}

TEST(TrackColour, RetrackAllKeepsAStillFaceSquareAndDropsDuplicates) {
  Scene s;
  s.c->enhApplied = 1;
  const cv::Rect face(70, 34, 22, 22);
  s.Paint(face, 180, 150, 150, 7);
  s.ts->count = 2;
  for (int i = 0; i < 2; ++i) {
    s.ts->rect[i] = s.ToFrame(face.x, face.y, face.x + 21, face.y + 21);
    s.ts->hits[i] = 1;
    s.ts->confirmed[i] = 1;
  }
  ASSERT_EQ(FaceTrack_UpdateTemplates(s.c, s.ts), FACE_OK);
  const IntRect f = s.ts->rect[0];
  FaceTrack_RetrackAll(s.ts, s.c);
  ASSERT_EQ(s.ts->count, 1);  // the second is a duplicate of the first
  const IntRect& g = s.ts->rect[0];
  const int cx = (f.left + f.right + 1) >> 1, cy = (f.top + f.bottom + 1) >> 1, h = (f.right - f.left + 1) >> 1;
  EXPECT_EQ(g.left, cx - h);
  EXPECT_EQ(g.top, cy - h);
  EXPECT_EQ(g.right, cx + h);
  EXPECT_EQ(g.bottom, cy + h);
  EXPECT_EQ(s.ts->hits[0], 2);
  EXPECT_EQ(s.ts->tracked[0], 1);
}

}  // namespace
