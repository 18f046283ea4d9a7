// Reference pyramid kernels for the fusion tests, written per output sample
// from the kernel rules (the reductions through cv::filter2D).
#ifndef VORLUNE_TESTS_HDRPIPE_FUSE_PYRAMID_REFERENCE_H
#define VORLUNE_TESTS_HDRPIPE_FUSE_PYRAMID_REFERENCE_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include <opencv2/imgproc.hpp>

namespace fusetest {

// floor(K * src / 16) at (2x, 2y), K the 3 x 3 binomial kernel, edges replicated.
inline cv::Mat ReferenceReduce(const cv::Mat& src, int dw, int dh) {
  // Filtering in double keeps the integer sums exact, so the floor below is the only rounding in
  // the result.
  cv::Mat f, sum;
  src.convertTo(f, CV_64F);
  const cv::Mat k = (cv::Mat_<double>(3, 3) << 1, 2, 1, 2, 4, 2, 1, 2, 1);
  cv::filter2D(f, sum, CV_64F, k, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
  cv::Mat out(dh, dw, CV_16SC1);
  // The floor matters for negative sums: -17 / 16 gives -2, as an arithmetic shift by 4 would,
  // where integer division gives -1. Position (2y, 2x) must exist in src, so dw and dh may be at
  // most the halves rounded up.
  for (int y = 0; y < dh; ++y)
    for (int x = 0; x < dw; ++x) out.at<int16_t>(y, x) = static_cast<int16_t>(std::floor(sum.at<double>(2 * y, 2 * x) / 16.0));
  return out;
}

// dst(X, Y) from its own coordinates: parity picks the copy, the pair means
// or the rounded four-mean; sides beyond twice the source repeat the sample
// before them.
inline cv::Mat ReferenceUp2x(const cv::Mat& s, int dw, int dh) {
  cv::Mat out(dh, dw, CV_16SC1);
  const int sw = s.cols, sh = s.rows;
  // Clamping at the far side makes the neighbour of the last row or column that sample itself, so
  // a mean there falls back to fewer distinct samples.
  auto S = [&](int y, int x) { return static_cast<int>(s.at<int16_t>(std::min(y, sh - 1), std::min(x, sw - 1))); };
  for (int Y = 0; Y < dh; ++Y)
    for (int X = 0; X < dw; ++X) {
      // An extra column takes the rule of the odd column before it, which is not the same as
      // clamping x. With 1 above 2 on an odd row it gives (1 + 1 + 2 + 2 + 2) >> 2 = 2, while the
      // even-column rule would give (1 + 2) >> 1 = 1.
      const int Yr = Y >= 2 * sh ? Y - 1 : Y, Xr = X >= 2 * sw ? X - 1 : X;
      const int x = Xr / 2, y = Yr / 2;
      int v;
      if (Xr % 2 == 0 && Yr % 2 == 0) v = S(y, x);
      else if (Yr % 2 == 0) v = (S(y, x) + S(y, x + 1)) >> 1;
      else if (Xr % 2 == 0) v = (S(y, x) + S(y + 1, x)) >> 1;
      else v = (S(y, x) + S(y, x + 1) + S(y + 1, x) + S(y + 1, x + 1) + 2) >> 2;
      out.at<int16_t>(Y, X) = static_cast<int16_t>(v);
    }
  return out;
}

// Bilinear rule per sample, the positions in single precision.
inline cv::Mat ReferenceBilinear(const cv::Mat& s, int dw, int dh) {
  cv::Mat out(dh, dw, CV_16SC1);
  const float sx = static_cast<float>(s.cols) / dw, sy = static_cast<float>(s.rows) / dh;
  // Finds the two taps and the weight of the second in 1/256. From 4 to 8 samples, i = 3 gives f =
  // 1.25: taps 1 and 2, w = 64. At i = 0, f = -0.25 truncates to tap 0 and i1 is 0 too, so the
  // negative w multiplies a zero difference.
  auto axis = [](int i, float r, int n, int& i0, int& i1, int& w) {
    const float f = (i + 0.5f) * r - 0.5f;
    i0 = static_cast<int>(f);
    w = i0 < 0 ? 0 : static_cast<int>((f - i0) * 256.0f);
    i0 = std::max(i0, 0);
    i1 = std::min(static_cast<int>(f + 1.0f), n - 1);
  };
  for (int y = 0; y < dh; ++y)
    for (int x = 0; x < dw; ++x) {
      int y0, y1, wy, x0, x1, wx;
      axis(y, sy, s.rows, y0, y1, wy);
      axis(x, sx, s.cols, x0, x1, wx);
      // Interpolates row r horizontally at 256 times the sample scale; the vertical step adds
      // another factor of 256, hence the shift by 16, which rounds down.
      auto p = [&](int r) {
        return (s.at<int16_t>(r, x1) - s.at<int16_t>(r, x0)) * wx + 256 * s.at<int16_t>(r, x0);
      };
      out.at<int16_t>(y, x) = static_cast<int16_t>(((p(y1) - p(y0)) * wy + 256 * p(y0)) >> 16);
    }
  return out;
}

// The whole blend from the reference kernels: widened inputs, Gaussian and
// Laplacian pyramids, per-level weighted means, collapse.
inline cv::Mat ReferenceBlend(const cv::Mat& a8, const cv::Mat& b8, const cv::Mat& wa8, const cv::Mat& wb8, int L) {
  auto widen = [](const cv::Mat& m) {
    cv::Mat r;
    m.convertTo(r, CV_16S, 16);
    return r;
  };
  std::vector<cv::Mat> ga{widen(a8)}, gb{widen(b8)}, gwa{widen(wa8)}, gwb{widen(wb8)};
  for (int l = 1; l < L; ++l) {
    // c points into ga, which push_back may reallocate, so w and h are computed before the first
    // push and c is not used afterwards.
    const cv::Mat& c = ga.back();
    const bool small = std::min(c.cols, c.rows) < 16;
    const int w = small ? (c.cols + 1) / 2 : c.cols / 2, h = small ? (c.rows + 1) / 2 : c.rows / 2;
    ga.push_back(ReferenceReduce(ga.back(), w, h));
    gb.push_back(ReferenceReduce(gb.back(), w, h));
    gwa.push_back(ReferenceReduce(gwa.back(), w, h));
    gwb.push_back(ReferenceReduce(gwb.back(), w, h));
  }
  auto expand = [](const cv::Mat& s, const cv::Mat& like) {
    return std::min(like.cols, like.rows) < 16 ? ReferenceBilinear(s, like.cols, like.rows)
                                               : ReferenceUp2x(s, like.cols, like.rows);
  };
  auto merge = [](const cv::Mat& a, const cv::Mat& b, const cv::Mat& wa, const cv::Mat& wb) {
    cv::Mat out(a.size(), CV_16SC1);
    for (int i = 0; i < static_cast<int>(a.total()); ++i) {
      // Adding s / 2 rounds a nonnegative mean to nearest: weights 16 and 48 on 100 and 201 give
      // (11248 + 32) / 64 = 176. With both weights zero there is nothing to divide by and b is
      // taken.
      const int s = wa.at<int16_t>(i) + wb.at<int16_t>(i);
      out.at<int16_t>(i) = static_cast<int16_t>(
          s == 0 ? b.at<int16_t>(i)
                 : (wa.at<int16_t>(i) * a.at<int16_t>(i) + wb.at<int16_t>(i) * b.at<int16_t>(i) + s / 2) / s);
    }
    return out;
  };
  cv::Mat r = merge(ga[L - 1], gb[L - 1], gwa[L - 1], gwb[L - 1]);
  // Both residuals are added to the already merged coarser result before the merge, so the weights
  // act on full samples and not on residuals. With L = 1 the loop is skipped and the merged input
  // level is returned, still at 16 times the 8-bit scale.
  for (int l = L - 2; l >= 0; --l) {
    const cv::Mat up = expand(r, ga[l]);
    cv::Mat ra, rb, ap, bp;
    cv::subtract(ga[l], expand(ga[l + 1], ga[l]), ra, cv::noArray(), CV_16S);
    cv::subtract(gb[l], expand(gb[l + 1], gb[l]), rb, cv::noArray(), CV_16S);
    cv::add(up, ra, ap, cv::noArray(), CV_16S);
    cv::add(up, rb, bp, cv::noArray(), CV_16S);
    r = merge(ap, bp, gwa[l], gwb[l]);
  }
  return r;
}

}  // namespace fusetest

#endif
