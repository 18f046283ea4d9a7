/*
 * Checks integral images, matrix headers, block means and square roots against OpenCV, brute-force
 * loops and hand-worked numbers. The 16-bit integral cases write into the buffers of Integrals,
 * which start with a fill pattern, and read them back through its accessors. Header cases lay an
 * image header over bytes in a vector that the caller owns. The block-mean case joins the two
 * ideas: it builds a 16-bit integral, wraps it in a header and passes that on as the input.
 */
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <vector>

#include "face/face_image.h"
#include "support/fixtures.h"
#include "support/paths.h"

namespace {

// 16-bit integral (with its scratch row) and squared integral buffers.
struct Integrals {
  int w, h, sumPitch, sqPitch;
  std::vector<u16> sum;
  std::vector<u32> sq;
  Integrals(int w_, int h_, int padEntries) : w(w_), h(h_) {
    // Pitches are in bytes, while the vectors count entries. Width 4 without padding gives 5
    // entries a row, so a sum pitch of 10 and a square pitch of 20.
    sumPitch = 2 * (w + 1 + padEntries);
    sqPitch = 4 * (w + 1 + padEntries);
    // An integral has h + 1 rows, so h + 3 leaves two to spare. Since the fill is not zero, the
    // zero top row and left column have to come from the builder.
    sum.assign(static_cast<size_t>(sumPitch / 2) * (h + 3), 0xEEEE);
    sq.assign(static_cast<size_t>(sqPitch / 4) * (h + 3), 0xEEEEEEEE);
  }
  u16 S(int y, int x) const { return sum[static_cast<size_t>(y) * (sumPitch / 2) + x]; }
  u32 Q(int y, int x) const { return sq[static_cast<size_t>(y) * (sqPitch / 4) + x]; }
};

using Builder = void (*)(const u8*, i32, u16*, i32, u32*, i32, FaceSize);

TEST(FaceImage, IntegralsEqualOpenCvModuloTheirWidth) {
  const Builder builders[] = {FaceImg_Integral16, FaceImg_Integral16Wide};
  for (Builder b : builders) {
    for (int h : {1, 2, 7, 40}) {
      for (int w : {4, 5, 33, 300}) {
        cv::Mat img = vltest::RandomMat(h, w, CV_8UC1, w * 31 + h, 200, 256, 3);  // bright: sums wrap
        cv::Mat rs, rq;
        cv::integral(img, rs, rq, CV_32S, CV_64F);
        Integrals I(w, h, 3);
        for (bool withSq : {false, true}) {
          b(img.data, static_cast<i32>(img.step), I.sum.data(), I.sumPitch, withSq ? I.sq.data() : nullptr, I.sqPitch,
            {w, h});
          for (int y = 0; y <= h; ++y)
            for (int x = 0; x <= w; ++x) {
              // The reference sum is exact, and the cast keeps its remainder modulo 65536: a sum
              // of 70000 must read back as 4464.
              ASSERT_EQ(I.S(y, x), static_cast<u16>(rs.at<int>(y, x))) << w << "x" << h << " " << x << "," << y;
              if (withSq) {
                ASSERT_EQ(I.Q(y, x), static_cast<u32>(static_cast<u64>(rq.at<double>(y, x))));
              }
            }
        }
      }
    }
  }
}

TEST(FaceImage, HalvedIntegralAndTheWorkedExample) {
  const u8 px[8] = {1, 2, 3, 9, 4, 5, 6, 9};
  Integrals I(4, 2, 0);
  FaceImg_Integral16(px, 4, I.sum.data(), I.sumPitch, I.sq.data(), I.sqPitch, {4, 2});
  const int s[3][5] = {{0, 0, 0, 0, 0}, {0, 1, 3, 6, 15}, {0, 5, 12, 21, 39}};
  const int q[3][5] = {{0, 0, 0, 0, 0}, {0, 1, 5, 14, 95}, {0, 17, 46, 91, 253}};
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) {
      EXPECT_EQ(I.S(y, x), s[y][x]);
      EXPECT_EQ(I.Q(y, x), static_cast<u32>(q[y][x]));
    }
  cv::Mat img = vltest::RandomPlane(37, 11, 9);
  cv::Mat half(img.rows, img.cols, CV_8U), rs, rq;
  // Each pixel is halved before it is summed, which differs from halving the sum: 3 and 5 give 1 +
  // 2 = 3, not 4.
  for (int y = 0; y < img.rows; ++y)
    for (int x = 0; x < img.cols; ++x) half.at<u8>(y, x) = img.at<u8>(y, x) >> 1;
  cv::integral(half, rs, rq, CV_32S, CV_64F);
  Integrals H(37, 11, 0);
  FaceImg_Integral16Half(img.data, static_cast<i32>(img.step), H.sum.data(), H.sumPitch, H.sq.data(), H.sqPitch,
                         {37, 11});
  for (int y = 0; y <= 11; ++y)
    for (int x = 0; x <= 37; ++x) {
      // No cast is needed here: 37 x 11 pixels of at most 127 total at most 51689, which fits 16
      // bits.
      ASSERT_EQ(H.S(y, x), rs.at<int>(y, x));
      ASSERT_EQ(H.Q(y, x), static_cast<u32>(rq.at<double>(y, x)));
    }
}

// The returned header points into buf, so buf must outlive it and must not be resized or refilled
// through another call while the header is in use.
FaceImage Header(int w, int h, u32 depth, std::vector<u8>* buf, int padBytes = 0) {
  FaceImage im{32, w, h, depth, 1, FaceImg_Pitch(w, depth, 1) + padBytes, nullptr};
  buf->assign(static_cast<size_t>(im.pitch) * h, 0xCD);
  im.data = buf->data();
  return im;
}

TEST(FaceImage, HeaderIntegralsAndTheirChecks) {
  cv::Mat img = vltest::RandomPlane(50, 50, 3);
  std::vector<u8> sb, qb, qb64, pb;
  FaceImage src = Header(50, 50, 8, &pb, 8);
  for (int y = 0; y < 50; ++y) std::memcpy(src.data + y * src.pitch, img.ptr(y), 50);
  FaceImage sum = Header(51, 51, FACE_DEPTH_S32, &sb), sq = Header(51, 51, FACE_DEPTH_S32, &qb);
  FaceImg_Integral32(&src, &sum, &sq);
  cv::Mat rs, rq;
  cv::integral(img, rs, rq, CV_32S, CV_64F);
  for (int y = 0; y <= 50; ++y)
    for (int x = 0; x <= 50; ++x) {
      ASSERT_EQ(reinterpret_cast<i32*>(sum.data + y * sum.pitch)[x], rs.at<int>(y, x));
      ASSERT_EQ(reinterpret_cast<u32*>(sq.data + y * sq.pitch)[x], static_cast<u32>(rq.at<double>(y, x)));
    }
  // A 64-bit squared image only through the wide form; a wrong size writes nothing.
  FaceImage sq64 = Header(51, 51, FACE_DEPTH_S64, &qb64);
  std::vector<u8> before = qb64;
  FaceImg_Integral32(&src, &sum, &sq64);
  EXPECT_EQ(qb64, before);
  FaceImg_Integral32Wide(&src, &sum, &sq64);
  EXPECT_EQ(reinterpret_cast<u64*>(sq64.data + 50 * sq64.pitch)[50], static_cast<u64>(rq.at<double>(50, 50)));
  std::vector<u8> small;
  FaceImage wrong = Header(50, 51, FACE_DEPTH_S32, &small);
  before = small;
  FaceImg_Integral32(&src, &wrong, nullptr);
  EXPECT_EQ(small, before);
}

TEST(FaceImage, MatHeaders) {
  std::vector<u8> b;
  FaceImage one = Header(7, 1, 8, &b);
  FaceMat m;
  u32 st = 5;
  ASSERT_EQ(FaceImg_GetMat(&one, &m, &st), &m);
  EXPECT_EQ(st, 0u);
  EXPECT_EQ(m.step, 0);
  EXPECT_TRUE(m.type & FACE_MAT_CONTINUOUS);
  FaceImage pad = Header(7, 3, FACE_DEPTH_S16, &b, 2);
  ASSERT_EQ(FaceImg_GetMat(&pad, &m, nullptr), &m);
  EXPECT_EQ(m.step, pad.pitch);
  EXPECT_EQ(FaceMat_Elem(&m), FACE_ELEM_S16);
  // Seven 16-bit pixels take 14 bytes, and the padding makes the step longer than that, so the
  // rows do not join up and the flag must be clear.
  EXPECT_FALSE(m.type & FACE_MAT_CONTINUOUS);
  FaceMat again;
  EXPECT_EQ(FaceImg_GetMat(&m, &again, nullptr), &m);  // a matrix header is itself
  FaceImage nodata = pad;
  nodata.data = nullptr;
  EXPECT_EQ(FaceImg_GetMat(&nodata, &m, nullptr), nullptr);
  EXPECT_EQ(FaceImg_GetMat(nullptr, &m, nullptr), nullptr);
}

class BlockMean : public vltest::PathTest {};

TEST_P(BlockMean, LevelsEqualBruteForceMeans) {
  for (int L = 1; L <= 3; ++L) {
    for (int w : {5, 17, 40, 301}) {
      const int h = 23;
      cv::Mat img = vltest::RandomPlane(w, h, w + L);
      // Padding brings each row to 512 entries, a pitch of 1024 bytes; w = 5 needs 506 more
      // entries.
      Integrals I(w, h, 512 - w - 1 > 0 ? 512 - w - 1 : 0);
      // These sums can wrap, as 301 x 23 pixels total up to 1765365. Block sums survive that,
      // because differences of corners are right modulo 65536 and the largest block, 8 x 8, sums
      // to at most 16320.
      FaceImg_Integral16(img.data, static_cast<i32>(img.step), I.sum.data(), I.sumPitch, nullptr, 0, {w, h});
      FaceImage integral{32, w + 1, h + 3, FACE_DEPTH_S16, 1, I.sumPitch, reinterpret_cast<u8*>(I.sum.data())};
      std::vector<u8> db;
      FaceImage dst = Header(w, h, 8, &db);
      FaceImg_BlockMean(&dst, &integral, w, h, L, 0, 0);
      const int s = 1 << L;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const u8 got = dst.data[y * dst.pitch + x];
          // A mean belongs to the top-left pixel of its block. For h = 23 and s = 8 the last full
          // block starts at row 15, so rows 16 to 22 stay untouched. For w = 5 no 8-wide block
          // fits and the written rows are zero.
          if (y > h - s) {
            ASSERT_EQ(got, 0xCD) << "row past the last block written";
          } else if (x > w - s) {
            ASSERT_EQ(got, 0);
          } else {
            int sum = 0;
            for (int dy = 0; dy < s; ++dy)
              for (int dx = 0; dx < s; ++dx) sum += img.at<u8>(y + dy, x + dx);
            ASSERT_EQ(got, sum >> (2 * L)) << "L" << L << " " << x << "," << y;
          }
        }
    }
  }
}
VL_INSTANTIATE_PATHS(BlockMean);

TEST(FaceImage, SquareRoots) {
  EXPECT_EQ(FaceMath_SqrtApprox(300), 17);
  EXPECT_EQ(FaceMath_SqrtApprox(65535), 255);
  EXPECT_EQ(FaceMath_SqrtApprox(-5), -1);
  EXPECT_EQ(FaceMath_SqrtU64((1ull << 40) + 1), 1u << 20);
  // Every range of the table root: T[v >> 2k] scaled back by 2^(k - 4).
  for (i64 v = 0; v < (1ll << 31); v = v < 64 ? v + 1 : v * 5 / 4 + 3) {
    // k is the smallest shift by pairs of bits that brings v below 256. For v = 100000 it is 5:
    // the index is 97, the entry floor(16 x sqrt(97)) = 157, and the result 157 << 1 = 314, where
    // the true root is about 316.2.
    int k = 0;
    while ((v >> (2 * k)) >= 256) ++k;
    const i64 t = static_cast<i64>(std::floor(16.0 * std::sqrt(static_cast<double>(v >> (2 * k)))));
    const i64 want = k >= 4 ? t << (k - 4) : t >> (4 - k);
    ASSERT_EQ(FaceMath_SqrtApprox(static_cast<i32>(v)), want) << v;
  }
  cv::RNG rng(3);
  for (int i = 0; i < 20000; ++i) {
    // v stays below 2^60, so (r + 1) squared cannot overflow 64 bits in the check below.
    const u64 v = (static_cast<u64>(rng.next()) << 28) ^ rng.next();
    const u64 r = FaceMath_SqrtU64(v);
    ASSERT_LE(r * r, v);
    ASSERT_GT((r + 1) * (r + 1), v);
    // The table root is within a step of its table entry.
    const i32 v32 = static_cast<i32>(rng.next() & 0x7FFFFFFF);
    const double exact = std::sqrt(static_cast<double>(v32));
    ASSERT_LE(FaceMath_SqrtApprox(v32), exact + 1e-9);
    // Once k is above 0 the index is at least 64. Dropping the low bits then costs under 0.8
    // percent and rounding the entry down under 0.8 percent, which 0.98 covers; the extra 1 allows
    // for the final right shift.
    ASSERT_GE(FaceMath_SqrtApprox(v32), exact * 0.98 - 1);
  }
}

}  // namespace
