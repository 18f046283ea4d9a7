// Subject detector geometry: the warp against cv::warpAffine and its
// turns, the inverse transform, head decoding against a decoder written from
// the rule with the networks' anchors, and the steps to frame rectangles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <cstring>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include "cnn/cpu/mcnn_omp.h"
#include "detect/subject_boxes.h"
#include "support/fixtures.h"

namespace {

struct NetImage {
  std::vector<uint8_t> px;
  ImageFrame f{};
  NetImage(int w, int h) : px(static_cast<size_t>(3) * w * h, 0) {
    f.uPixFmt = PIXFMT_RGB24;
    f.iWidth = w;
    f.iHeight = h;
    f.pu8Plane[0] = px.data();
    f.iPitch[0] = 3 * w;
  }
  cv::Mat mat() { return cv::Mat(f.iHeight, f.iWidth, CV_8UC3, px.data()); }
};

inline uint8_t Clamp(int v) { return static_cast<uint8_t>(std::min(255, std::max(0, v))); }

// The frame as R, G, B bytes by the warp's table, written out per pixel.
cv::Mat FrameRgb(const ImageFrame& f) {
  cv::Mat out(f.iHeight, f.iWidth, CV_8UC3);
  for (int y = 0; y < f.iHeight; ++y)
    for (int x = 0; x < f.iWidth; ++x) {
      const uint8_t* p0 = f.pu8Plane[0] + y * f.iPitch[0];
      int R, G, B;
      if (f.uPixFmt == PIXFMT_RGB24 || f.uPixFmt == PIXFMT_RGBA32) {
        const int bpp = f.uPixFmt == PIXFMT_RGB24 ? 3 : 4;
        R = p0[x * bpp], G = p0[x * bpp + 1], B = p0[x * bpp + 2];
      } else if (f.uPixFmt == PIXFMT_BGR24 || f.uPixFmt == PIXFMT_BGRA32) {
        const int bpp = f.uPixFmt == PIXFMT_BGR24 ? 3 : 4;
        B = p0[x * bpp], G = p0[x * bpp + 1], R = p0[x * bpp + 2];
      } else {
        int U, V;
        if (f.uPixFmt == PIXFMT_NV12 || f.uPixFmt == PIXFMT_NV21) {
          const uint8_t* c = f.pu8Plane[1] + (y / 2) * f.iPitch[1] + (x / 2) * 2;
          U = f.uPixFmt == PIXFMT_NV12 ? c[0] : c[1];
          V = f.uPixFmt == PIXFMT_NV12 ? c[1] : c[0];
        } else {
          const int a = f.pu8Plane[1][(y / 2) * f.iPitch[1] + x / 2], b = f.pu8Plane[2][(y / 2) * f.iPitch[2] + x / 2];
          U = f.uPixFmt == PIXFMT_I420 ? a : b;
          V = f.uPixFmt == PIXFMT_I420 ? b : a;
        }
        const int Y = p0[x];
        R = Clamp((1024 * Y + 1436 * V - 183763) >> 10);
        G = Clamp((1024 * Y - 731 * V - 325 * U + 138711) >> 10);
        B = Clamp((1024 * Y + 1815 * U - 232320) >> 10);
      }
      out.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uint8_t>(R), static_cast<uint8_t>(G), static_cast<uint8_t>(B));
    }
  return out;
}

// OpenCV's nearest warp through the same inverse in its 16.16 form (the
// warp steps by the truncated terms), the frame without its last row and
// column, grey outside. OpenCV rounds source positions to the nearest pixel
// where the warp takes the pixel a position falls in: half a pixel less in
// the translations turns one into the other.
cv::Mat WarpRef(const ImageFrame& f, const float* inv, int nw, int nh) {
  cv::Mat rgb = FrameRgb(f);
  cv::Mat roi = rgb(cv::Rect(0, 0, f.iWidth - 1, f.iHeight - 1)).clone();
  const double A = static_cast<int>(inv[0] * 65536) / 65536.0, B = -static_cast<int>(inv[1] * -65536) / 65536.0;
  const double C = static_cast<int>(inv[2] * 65536) / 65536.0, F = static_cast<int>(inv[5] * 65536) / 65536.0;
  cv::Mat M = (cv::Mat_<double>(2, 3) << A, B, C - 0.5, -B, A, F - 0.5);
  cv::Mat out;
  cv::warpAffine(roi, out, M, cv::Size(nw, nh), cv::INTER_NEAREST | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT,
                 cv::Scalar(128, 128, 128));
  return out;
}

}  // namespace

// Pixels where ours and OpenCV's differ for a reason other than OpenCV's
// 10-bit rounding of a position lying within 1/1024 below a pixel edge.
int UnexplainedDifferences(const cv::Mat& ours, const cv::Mat& ref, const float* inv) {
  const int A16 = static_cast<int>(inv[0] * 65536), B16 = static_cast<int>(inv[1] * -65536);
  const int C16 = static_cast<int>(inv[2] * 65536), F16 = static_cast<int>(inv[5] * 65536);
  int bad = 0;
  for (int r = 0; r < ours.rows; ++r)
    for (int q = 0; q < ours.cols; ++q) {
      if (ours.at<cv::Vec3b>(r, q) == ref.at<cv::Vec3b>(r, q)) continue;
      const double X = (C16 - double(B16) * r + double(A16) * q) / 65536, Y = (F16 + double(A16) * r + double(B16) * q) / 65536;
      const bool edge = std::ceil(X) - X < 1.0 / 1024 || std::ceil(Y) - Y < 1.0 / 1024;
      bad += !edge;
    }
  return bad;
}

TEST(SubjectWarp, MatchesOpenCvNearestWarpForEveryFormatAndTurn) {
  const u32 formats[] = {PIXFMT_RGB24, PIXFMT_RGBA32, PIXFMT_BGR24, PIXFMT_BGRA32,
                         PIXFMT_I420,  PIXFMT_YV12,   PIXFMT_NV12,  PIXFMT_NV21};
  for (u32 fmt : formats)
    for (int code = 3; code <= 6; ++code) {
      SCOPED_TRACE(testing::Message() << std::hex << fmt << std::dec << " code " << code);
      vltest::OwnedFrame fr = vltest::MakeFrame(fmt, 320, 200, fmt + code);
      NetImage net(256, 256);
      float inv[6];
      ASSERT_EQ(SubjectDet_PrepareFrame(code, &fr.frame, &net.f, inv), VL_OK);
      EXPECT_EQ(UnexplainedDifferences(net.mat(), WarpRef(fr.frame, inv, 256, 256), inv), 0);
      // A region search about a region inside the frame (scale 1.5).
      const IntRect region{40, 30, 168, 158};
      NetImage rnet(192, 192);
      ASSERT_EQ(SubjectDet_PrepareRegion(code, &fr.frame, &rnet.f, &region, inv), VL_OK);
      EXPECT_EQ(UnexplainedDifferences(rnet.mat(), WarpRef(fr.frame, inv, 192, 192), inv), 0);
    }
}

// The warp, split in row bands over the CNN engine's loop pool, against the
// sampling rule run row after row in one loop (positions stepped in 32-bit
// words from the first row; NV21 reads of a frame of odd sides, and a packed
// format): the same bytes for every turn, the whole frame and a region.
TEST(SubjectWarp, BandedRowsGiveTheSamplesOfTheRuleRowAfterRow) {
  {
    const McnnLayerThreads team(0, uint64_t{256} * 256 * 16);
    ASSERT_GE(team.Count(), 2);  // bands to check
  }
  auto expected = [](const ImageFrame& fr, const float* inv, int nw, int nh) {
    std::vector<uint8_t> px(static_cast<size_t>(3) * nw * nh, 128);
    const i32 A16 = static_cast<i32>(inv[0] * 65536), B16 = static_cast<i32>(inv[1] * -65536);
    u32 rowX = static_cast<u32>(static_cast<i32>(inv[2] * 65536)), rowY = static_cast<u32>(static_cast<i32>(inv[5] * 65536));
    for (int r = 0; r < nh; ++r, rowX -= static_cast<u32>(B16), rowY += static_cast<u32>(A16)) {
      u32 X = rowX, Y = rowY;
      for (int q = 0; q < nw; ++q, X += static_cast<u32>(A16), Y += static_cast<u32>(B16)) {
        const int sx = static_cast<i32>(X) >> 16, sy = static_cast<i32>(Y) >> 16;
        if (sx < 0 || sx > fr.iWidth - 2 || sy < 0 || sy > fr.iHeight - 2) continue;
        uint8_t* d = &px[(static_cast<size_t>(r) * nw + q) * 3];
        const uint8_t* y = fr.pu8Plane[0] + static_cast<i64>(sy) * fr.iPitch[0];
        if (fr.uPixFmt == PIXFMT_RGB24) {
          std::memcpy(d, y + 3 * sx, 3);
          continue;
        }
        const uint8_t* c = fr.pu8Plane[1] + static_cast<i64>(sy / 2) * fr.iPitch[1] + (sx & ~1);
        const int Y0 = y[sx], V = c[0], U = c[1];
        auto clamp = [](int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
        d[0] = clamp((1024 * Y0 + 1436 * V - 183763) >> 10);
        d[1] = clamp((1024 * Y0 - 731 * V - 325 * U + 138711) >> 10);
        d[2] = clamp((1024 * Y0 + 1815 * U - 232320) >> 10);
      }
    }
    return px;
  };
  for (u32 fmt : {PIXFMT_NV21, PIXFMT_RGB24})
    for (int code = 3; code <= 6; ++code) {
      SCOPED_TRACE(testing::Message() << std::hex << fmt << std::dec << " code " << code);
      vltest::OwnedFrame fr = vltest::MakeFrame(fmt, 1001, 757, fmt + 7 * code);
      NetImage net(256, 256);
      float inv[6];
      ASSERT_EQ(SubjectDet_PrepareFrame(code, &fr.frame, &net.f, inv), VL_OK);
      EXPECT_EQ(net.px, expected(fr.frame, inv, 256, 256));
      const IntRect region{300, 200, 700, 520};
      NetImage rnet(192, 192);
      ASSERT_EQ(SubjectDet_PrepareRegion(code, &fr.frame, &rnet.f, &region, inv), VL_OK);
      EXPECT_EQ(rnet.px, expected(fr.frame, inv, 192, 192));
    }
}

TEST(SubjectWarp, TurnsFitsAndBorders) {
  // 4000 x 3000 whole frame into 256 x 256: s = 0.064, rows 32 to 224.
  vltest::OwnedFrame big = vltest::MakeFrame(PIXFMT_NV21, 4000, 3000, 1);
  for (auto& s : big.storage) std::fill(s.begin(), s.end(), uint8_t(200));
  NetImage net(256, 256);
  float inv[6];
  ASSERT_EQ(SubjectDet_PrepareFrame(3, &big.frame, &net.f, inv), VL_OK);
  EXPECT_FLOAT_EQ(1 / inv[0], 0.064f);
  cv::Mat m = net.mat();
  for (int r : {0, 31, 224, 255}) EXPECT_EQ(m.at<cv::Vec3b>(r, 100), cv::Vec3b(128, 128, 128)) << r;
  for (int r : {33, 128, 222}) EXPECT_NE(m.at<cv::Vec3b>(r, 100), cv::Vec3b(128, 128, 128)) << r;
  EXPECT_NE(m.at<cv::Vec3b>(128, 0), cv::Vec3b(128, 128, 128));
  // A 256 x 256 frame at scale 1: the half turn reads (c - x, c - y) and the
  // quarter turn puts the frame's top edge along the network image's right
  // edge, with c the centre's image through the inverse (256, or 255 when
  // the single-precision turn leaves the translation just below it); the
  // last row and column are never read.
  vltest::OwnedFrame sq = vltest::MakeFrame(PIXFMT_RGB24, 256, 256, 5);
  cv::Mat src(256, 256, CV_8UC3, sq.frame.pu8Plane[0], sq.frame.iPitch[0]);
  auto expect = [&](int x, int y) {
    return (x >= 0 && y >= 0 && x <= 254 && y <= 254) ? src.at<cv::Vec3b>(y, x) : cv::Vec3b(128, 128, 128);
  };
  ASSERT_EQ(SubjectDet_PrepareFrame(6, &sq.frame, &net.f, inv), VL_OK);
  int cx = static_cast<int>(inv[2] * 65536) >> 16, cy = static_cast<int>(inv[5] * 65536) >> 16;
  EXPECT_TRUE(cx == 255 || cx == 256) << cx;
  EXPECT_TRUE(cy == 255 || cy == 256) << cy;
  for (int r = 0; r < 256; ++r)
    for (int q = 0; q < 256; ++q) ASSERT_EQ(m.at<cv::Vec3b>(r, q), expect(cx - q, cy - r)) << r << " " << q;
  ASSERT_EQ(SubjectDet_PrepareFrame(4, &sq.frame, &net.f, inv), VL_OK);
  cx = static_cast<int>(inv[2] * 65536) >> 16;
  cy = static_cast<int>(inv[5] * 65536) >> 16;
  EXPECT_TRUE(cx == -1 || cx == 0) << cx;
  EXPECT_TRUE(cy == 255 || cy == 256) << cy;
  for (int r = 0; r < 256; ++r)
    for (int q = 0; q < 256; ++q) ASSERT_EQ(m.at<cv::Vec3b>(r, q), expect(cx + r, cy - q)) << r << " " << q;
  EXPECT_EQ(m.at<cv::Vec3b>(100, 255 - (256 - cy)), src.at<cv::Vec3b>(1, cx + 100));  // the top rows at the right edge
  // Refused formats and codes; an empty region.
  vltest::OwnedFrame yuyv = vltest::MakeFrame(PIXFMT_YUYV, 64, 64, 2);
  std::fill(net.px.begin(), net.px.end(), uint8_t(7));
  float kept[6] = {9, 9, 9, 9, 9, 9};
  EXPECT_EQ(SubjectDet_PrepareFrame(3, &yuyv.frame, &net.f, kept), VL_UNSUPPORTED);
  EXPECT_EQ(cv::countNonZero(net.mat().reshape(1) != 128), 0);
  EXPECT_NE(kept[0], 9.0f);  // the matrix is stored
  std::fill(net.px.begin(), net.px.end(), uint8_t(7));
  for (int code : {0, 2, 7}) EXPECT_EQ(SubjectDet_PrepareFrame(code, &sq.frame, &net.f, kept), VL_UNSUPPORTED);
  EXPECT_EQ(cv::countNonZero(net.mat().reshape(1) != 7), 0);  // nothing touched
  const IntRect empty{10, 10, 10, 30};
  EXPECT_EQ(SubjectDet_PrepareRegion(3, &sq.frame, &net.f, &empty, kept), VL_UNSUPPORTED);
  ImageFrame none = sq.frame;
  none.iWidth = 0;
  EXPECT_EQ(SubjectDet_PrepareFrame(3, &none, &net.f, kept), VL_BAD_ARG);
}

TEST(SubjectWarp, InverseRoundTripsAndMatchesOpenCv) {
  cv::RNG rng(3);
  for (int i = 0; i < 50; ++i) {
    float m[6], inv[6], back[6];
    for (float& v : m) v = static_cast<float>(rng.uniform(-3.0, 3.0));
    Affine_Invert(m, inv);
    Affine_Invert(inv, back);
    cv::Mat M = (cv::Mat_<double>(2, 3) << m[0], m[1], m[2], m[3], m[4], m[5]), I;
    cv::invertAffineTransform(M, I);
    for (int k = 0; k < 6; ++k) {
      EXPECT_NEAR(inv[k], I.at<double>(k / 3, k % 3), 1e-3 * (1 + std::fabs(I.at<double>(k / 3, k % 3))));
      EXPECT_NEAR(back[k], m[k], 1e-3 * (1 + std::fabs(m[k])));
    }
    Affine_Invert(m, m);  // in place
    EXPECT_EQ(std::memcmp(m, inv, sizeof m), 0);
  }
  Affine_Invert(nullptr, nullptr);
}

namespace {

struct HeadBuf {
  HeadMap map{};
  std::vector<float> data;
  DetectionHead head{};
  std::vector<i32> anchors, mask;
  HeadBuf(int g, int input, const std::vector<i32>& a, std::vector<i32> m, uint32_t seed) : anchors(a), mask(m) {
    map.gridW = map.gridH = g;
    map.channels = 18;
    map.pitch = (g + 3) & ~3;
    data.resize(static_cast<size_t>(18) * map.pitch * g);
    cv::Mat r = vltest::RandomMat(1, static_cast<int>(data.size()), CV_32F, seed, -3, 3);
    std::memcpy(data.data(), r.ptr<float>(), data.size() * sizeof(float));
    map.data = data.data();
    head.anchorCount = 3;
    head.classCount = 1;
    head.anchors = anchors.data();
    head.mask = mask.data();
    head.inputWidth = head.inputHeight = input;
    head.map = &map;
    head.enabled = 1;
  }
  float& at(int ch, int j, int i) { return data[(static_cast<size_t>(ch) * map.gridH + j) * map.pitch + i]; }
};

// Decoder written from the rule.
void DecodeRule(HeadBuf& h, float t, std::vector<BoxCandidate>* out) {
  const double L = -std::log(1.0 / t - 1.0);
  for (int k = 0; k < 3; ++k)
    for (int j = 0; j < h.map.gridH; ++j)
      for (int i = 0; i < h.map.gridW; ++i) {
        const float obj = h.at(6 * k + 4, j, i);
        if (!(obj > static_cast<float>(L))) continue;
        if (out->size() >= 91) return;
        auto sig = [](double v) { return 1 / (1 + std::exp(-v)); };
        BoxCandidate c{};
        c.x = static_cast<float>((i + sig(h.at(6 * k, j, i))) / h.map.gridW);
        c.y = static_cast<float>((j + sig(h.at(6 * k + 1, j, i))) / h.map.gridH);
        c.w = static_cast<float>(std::exp(double(h.at(6 * k + 2, j, i))) * h.anchors[2 * h.mask[k]] / h.head.inputWidth);
        c.h = static_cast<float>(std::exp(double(h.at(6 * k + 3, j, i))) * h.anchors[2 * h.mask[k] + 1] / h.head.inputHeight);
        c.score = static_cast<float>(sig(obj));
        c.cls = 0;
        out->push_back(c);
      }
}

}  // namespace

TEST(SubjectDecode, HeadsMatchTheRuleWithTheNetworksAnchors) {
  struct NetCase {
    int input, g0, g1;
    float threshold;
    std::vector<i32> anchors;
  };
  const NetCase nets[] = {{256, 8, 16, 0.5f, {175, 210, 91, 189, 91, 100, 49, 146, 21, 46, 44, 74}},
                          {192, 6, 12, 0.4f, {115, 128, 81, 104, 51, 102, 31, 92, 52, 51, 98, 47}}};
  for (const NetCase& n : nets) {
    SCOPED_TRACE(n.input);
    HeadBuf h0(n.g0, n.input, n.anchors, {0, 1, 2}, 1), h1(n.g1, n.input, n.anchors, {3, 4, 5}, 2);
    // Damp the objectness so that fewer than 91 pass, and put one logit
    // exactly at the cut-off (it must not pass).
    const float cut = static_cast<float>(-std::log(1.0 / n.threshold - 1.0));
    for (float& v : h1.data) v *= 0.5f;
    for (int k = 0; k < 3; ++k)
      for (int j = 0; j < n.g1; ++j)
        for (int i = 0; i < n.g1; ++i) h1.at(6 * k + 4, j, i) -= 1.4f - cut;
    for (int k = 0; k < 3; ++k)
      for (int j = 0; j < n.g0; ++j)
        for (int i = 0; i < n.g0; ++i) h0.at(6 * k + 4, j, i) -= 2.0f - cut;
    h0.at(4, 0, 0) = cut;
    BoxCandidate list[BOXNET_CANDIDATES] = {};
    i32 count = 0;
    BoxNet_DecodeHead(&h0.head, list, &count, n.threshold);
    BoxNet_DecodeHead(&h1.head, list, &count, n.threshold);
    std::vector<BoxCandidate> ref;
    DecodeRule(h0, n.threshold, &ref);
    DecodeRule(h1, n.threshold, &ref);
    ASSERT_EQ(count, static_cast<int>(ref.size()));
    ASSERT_GT(count, 5);
    ASSERT_LT(count, 91);
    for (int i = 0; i < count; ++i) {
      EXPECT_EQ(list[i].x, ref[i].x);
      EXPECT_EQ(list[i].y, ref[i].y);
      EXPECT_EQ(list[i].w, ref[i].w);
      EXPECT_EQ(list[i].h, ref[i].h);
      EXPECT_EQ(list[i].score, ref[i].score);
    }
    // Every cell above the cut: exactly 91, in scan order of the first head.
    for (float& v : h0.data) v = 2;
    count = 0;
    BoxNet_DecodeHead(&h0.head, list, &count, n.threshold);
    BoxNet_DecodeHead(&h1.head, list, &count, n.threshold);
    EXPECT_EQ(count, std::min(91, 3 * n.g0 * n.g0 + static_cast<int>(ref.size())));
    if (3 * n.g0 * n.g0 >= 91) {
      const int last = 90, slot = last / (n.g0 * n.g0), cell = last % (n.g0 * n.g0);
      EXPECT_FLOAT_EQ(list[last].x * n.g0, cell % n.g0 + 1 / (1 + std::exp(-2.0f)));
      EXPECT_FLOAT_EQ(list[last].w, std::exp(2.0f) * n.anchors[2 * slot] / n.input);
    }
  }
}

TEST(SubjectDecode, OrderSuppressKeepAndMapBack) {
  auto cand = [](float x, float y, float w, float h, float s) { return BoxCandidate{x, y, w, h, 0, s}; };
  // Equal boxes offset so that the overlap is exactly 0.3 survive a 0.3
  // threshold; above it the weaker one goes.
  BoxCandidate l[6] = {cand(0.2f, 0.5f, 0.25f, 0.5f, 0.6f), cand(0.3f, 0.5f, 0.25f, 0.5f, 0.9f),
                       cand(0.7f, 0.7f, 0.19f, 0.25f, 0.8f), cand(0.5f, 0.2f, 0.19f, 0.19f, 0.7f),
                       cand(0.21f, 0.5f, 0.25f, 0.5f, 0.5f), cand(0.9f, 0.9f, 0.1f, 0.1f, 0.0f)};
  const float ov = SubjectBoxes_Overlap(l[0], l[1]);
  SubjectBoxes_Sort(l, 6);
  EXPECT_EQ(l[0].score, 0.9f);
  EXPECT_EQ(l[1].score, 0.8f);
  EXPECT_EQ(l[5].score, 0.0f);
  SubjectBoxes_Suppress(l, 6, ov);
  // 0.3 vs 0.2 at 0.6 (overlap == ov) survives; 0.21 at 0.5 overlaps more.
  EXPECT_EQ(l[3].score, 0.6f);
  EXPECT_EQ(l[4].score, 0.0f);
  KeptBox kept[6];
  const i32 n = SubjectBoxes_Keep(l, 6, 0.2f, 256, 256, kept);
  ASSERT_EQ(n, 3);  // 0.19 x 0.25 stays, 0.19 x 0.19 goes
  EXPECT_FLOAT_EQ(kept[1].left, (0.7f - 0.095f) * 256);
  EXPECT_FLOAT_EQ(kept[1].bottom, (0.7f + 0.125f) * 256);
  // Back through each turn's inverse: sides come out in order.
  for (int code = 3; code <= 6; ++code) {
    SCOPED_TRACE(code);
    float fwd[6], inv[6];
    ASSERT_TRUE(SubjectDet_ForwardMatrix(code, 0.5f, 0, 0, 256, 256, fwd));
    Affine_Invert(fwd, inv);
    for (int i = 0; i < n; ++i) {
      const IntRect r = SubjectBoxes_ToFrame(kept[i], inv);
      EXPECT_LE(r.left, r.right);
      EXPECT_LE(r.top, r.bottom);
      // Through the forward matrix the corners come back to the box.
      const float x0 = fwd[0] * r.left + fwd[1] * r.top + fwd[2], y0 = fwd[3] * r.left + fwd[4] * r.top + fwd[5];
      const float x1 = fwd[0] * r.right + fwd[1] * r.bottom + fwd[2], y1 = fwd[3] * r.right + fwd[4] * r.bottom + fwd[5];
      EXPECT_NEAR(std::min(x0, x1), kept[i].left, 1.01f);
      EXPECT_NEAR(std::max(y0, y1), kept[i].bottom, 1.01f);
    }
  }
}

// Ordering and greedy suppression against cv::dnn::NMSBoxes on random
// candidate sets (distinct scores, both networks' overlap thresholds).
TEST(SubjectDecode, SuppressionMatchesOpenCvNmsBoxes) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> pos(0.1f, 0.9f), size(0.05f, 0.5f), score(0.4f, 1.0f);
  for (float thr : {0.3f, 0.4f})
    for (int set = 0; set < 100; ++set) {
      const int n = 1 + set % BOXNET_MAX_COUNT;
      std::vector<BoxCandidate> c(n);
      std::vector<cv::Rect2d> rects;
      std::vector<float> scores;
      for (BoxCandidate& b : c) {
        b = {pos(rng), pos(rng), size(rng), size(rng), 0, score(rng)};
        rects.emplace_back(b.x - b.w / 2.0, b.y - b.h / 2.0, b.w, b.h);
        scores.push_back(b.score);
      }
      std::vector<int> keep;
      cv::dnn::NMSBoxes(rects, scores, 0.0f, thr, keep);
      std::vector<float> want;
      for (int k : keep) want.push_back(scores[k]);
      std::sort(want.rbegin(), want.rend());
      SubjectBoxes_Sort(c.data(), n);
      for (int i = 1; i < n; ++i) ASSERT_GE(c[i - 1].score, c[i].score);
      SubjectBoxes_Suppress(c.data(), n, thr);
      std::vector<float> got;
      for (const BoxCandidate& b : c)
        if (b.score != 0) got.push_back(b.score);
      EXPECT_EQ(got, want) << "set " << set << " threshold " << thr;
    }
}
