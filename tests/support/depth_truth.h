// Stereo pairs with ground truth from the Debian packages, and how well a
// depth map ranks their depth:
// - aloe (opencv-doc): aloeL.jpg, aloeR.jpg, aloeGT.png (8-bit disparity of
//   the left view, 0 unknown);
// - motorcycle (python3-skimage): motorcycle_left.png, motorcycle_right.png,
//   motorcycle_disp.npz (float32 disparity of the left view, inf unknown),
//   read with a small reader of NumPy's zip archives (stored or deflated
//   members, one little-endian float32 array in C order).
// Truth maps are CV_32F with NaN where unknown. Header-only; users link zlib.
#ifndef VORLUNE_TESTS_SUPPORT_DEPTH_TRUTH_H
#define VORLUNE_TESTS_SUPPORT_DEPTH_TRUTH_H

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "support/rank_stats.h"

namespace vltest {

struct TruthPair {
  std::string name;
  cv::Mat left, right;  // BGR
  cv::Mat truth;        // CV_32F disparity of the left view, NaN unknown
  bool ok = false;
};

namespace depthtruth {

inline uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
inline uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// The bytes of the first member of a zip archive (local header walk; stored
// or deflated). Empty on any inconsistency.
inline std::vector<uint8_t> FirstZipMember(const std::vector<uint8_t>& zip) {
  if (zip.size() < 30 || Le32(zip.data()) != 0x04034b50u) return {};
  const uint8_t* h = zip.data();
  const uint16_t flags = Le16(h + 6), method = Le16(h + 8);
  uint32_t csize = Le32(h + 18);
  const uint32_t usize = Le32(h + 22);
  const size_t start = 30u + Le16(h + 26) + Le16(h + 28);
  // Sizes in a data descriptor (bit 3) or a zip64 extra field are not read:
  // NumPy writes neither for small arrays.
  if ((flags & 8) || csize == 0xFFFFFFFFu || usize == 0xFFFFFFFFu || start > zip.size() ||
      csize > zip.size() - start)
    return {};
  std::vector<uint8_t> out(usize);
  if (method == 0) {
    if (csize != usize) return {};
    std::memcpy(out.data(), zip.data() + start, usize);
    return out;
  }
  if (method != 8) return {};
  z_stream s{};
  if (inflateInit2(&s, -MAX_WBITS) != Z_OK) return {};
  s.next_in = const_cast<Bytef*>(zip.data() + start);
  s.avail_in = csize;
  s.next_out = out.data();
  s.avail_out = usize;
  const int rc = inflate(&s, Z_FINISH);
  const bool ok = rc == Z_STREAM_END && s.total_out == usize;
  inflateEnd(&s);
  return ok ? out : std::vector<uint8_t>();
}

// A 2-D little-endian float32 array of a .npy file; empty for anything else.
inline cv::Mat NpyFloat2D(const std::vector<uint8_t>& npy) {
  if (npy.size() < 10 || std::memcmp(npy.data(), "\x93NUMPY", 6) != 0) return cv::Mat();
  const int major = npy[6];
  size_t hlen, at;
  if (major == 1) {
    hlen = Le16(npy.data() + 8);
    at = 10;
  } else {
    if (npy.size() < 12) return cv::Mat();
    hlen = Le32(npy.data() + 8);
    at = 12;
  }
  if (at + hlen > npy.size()) return cv::Mat();
  const std::string hdr(reinterpret_cast<const char*>(npy.data() + at), hlen);
  if (hdr.find("'descr': '<f4'") == std::string::npos || hdr.find("'fortran_order': False") == std::string::npos)
    return cv::Mat();
  const size_t sp = hdr.find("'shape': (");
  if (sp == std::string::npos) return cv::Mat();
  int rows = 0, cols = 0;
  if (std::sscanf(hdr.c_str() + sp + 10, "%d, %d)", &rows, &cols) != 2 || rows < 1 || cols < 1) return cv::Mat();
  const size_t data = at + hlen, bytes = static_cast<size_t>(rows) * cols * 4;
  if (npy.size() - data < bytes) return cv::Mat();
  cv::Mat m(rows, cols, CV_32F);
  std::memcpy(m.data, npy.data() + data, bytes);
  return m;
}

}  // namespace depthtruth

// The array of a one-array .npz file (float32, 2-D); empty when unreadable.
inline cv::Mat ReadNpzFloat(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return cv::Mat();
  const std::vector<uint8_t> zip((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  return depthtruth::NpyFloat2D(depthtruth::FirstZipMember(zip));
}

inline TruthPair LoadAloeTruth() {
  const std::string dir = "/usr/share/doc/opencv-doc/examples/data/";
  TruthPair p;
  p.name = "aloe";
  p.left = cv::imread(dir + "aloeL.jpg", cv::IMREAD_COLOR);
  p.right = cv::imread(dir + "aloeR.jpg", cv::IMREAD_COLOR);
  const cv::Mat gt = cv::imread(dir + "aloeGT.png", cv::IMREAD_GRAYSCALE);
  if (p.left.empty() || p.right.empty() || gt.empty()) return p;
  gt.convertTo(p.truth, CV_32F);
  p.truth.setTo(std::numeric_limits<float>::quiet_NaN(), gt == 0);
  p.ok = true;
  return p;
}

inline TruthPair LoadMotorcycleTruth() {
  const std::string dir = "/usr/lib/python3/dist-packages/skimage/data/";
  TruthPair p;
  p.name = "motorcycle";
  p.left = cv::imread(dir + "motorcycle_left.png", cv::IMREAD_COLOR);
  p.right = cv::imread(dir + "motorcycle_right.png", cv::IMREAD_COLOR);
  p.truth = ReadNpzFloat(dir + "motorcycle_disp.npz");
  if (p.left.empty() || p.right.empty() || p.truth.empty() || p.truth.size() != p.left.size()) return p;
  for (int y = 0; y < p.truth.rows; ++y)
    for (float* v = p.truth.ptr<float>(y); v != p.truth.ptr<float>(y) + p.truth.cols; ++v)
      if (!std::isfinite(*v)) *v = std::numeric_limits<float>::quiet_NaN();
  p.ok = true;
  return p;
}

// The truth at another size, by nearest sample (disparities scaled with the
// width so that they stay in pixels of that size).
inline cv::Mat TruthAtSize(const cv::Mat& truth, cv::Size size) {
  cv::Mat out;
  cv::resize(truth, out, size, 0, 0, cv::INTER_NEAREST);
  out *= static_cast<double>(size.width) / truth.cols;
  return out;
}

struct DepthScore {
  double coverage = 0;    // share of known truth pixels the map covers
  double spearman = 0;    // rank correlation with the truth over them
  double wrongPairs = 0;  // share of clearly ordered pairs the map gets wrong (ties half)
  double bad2 = -1;       // share more than 2 px off (maps in disparity pixels only; -1 otherwise)
  long count = 0;
};

namespace depthtruth {

// Over all pairs (i, j) with t_i > t_j + gap: the share with v_i < v_j, ties
// counted half. Sort by truth, sweep a Fenwick tree of the values' ranks.
inline double WrongPairs(const std::vector<double>& t, const std::vector<double>& v, double gap) {
  const size_t n = t.size();
  std::vector<size_t> byT(n);
  std::iota(byT.begin(), byT.end(), 0);
  std::sort(byT.begin(), byT.end(), [&](size_t i, size_t j) { return t[i] < t[j]; });
  std::vector<double> levels(v);
  std::sort(levels.begin(), levels.end());
  levels.erase(std::unique(levels.begin(), levels.end()), levels.end());
  std::vector<long> tree(levels.size() + 1, 0);
  auto add = [&](size_t k) {
    for (++k; k < tree.size(); k += k & (~k + 1)) ++tree[k];
  };
  auto below = [&](size_t k) {  // count of inserted levels < k
    long s = 0;
    for (; k > 0; k -= k & (~k + 1)) s += tree[k];
    return s;
  };
  auto level = [&](double x) {
    return static_cast<size_t>(std::lower_bound(levels.begin(), levels.end(), x) - levels.begin());
  };
  double wrong = 0, pairs = 0;
  size_t in = 0;
  for (size_t a = 0; a < n; ++a) {
    const size_t i = byT[a];
    while (in < n && t[byT[in]] < t[i] - gap) add(level(v[byT[in++]]));
    const size_t k = level(v[i]);
    const long less = below(k), upTo = below(k + 1);
    // Inserted pixels j are clearly farther: v_j above v_i is wrong.
    wrong += static_cast<double>(static_cast<long>(in) - upTo) + 0.5 * static_cast<double>(upTo - less);
    pairs += static_cast<double>(in);
  }
  return pairs > 0 ? wrong / pairs : 0.0;
}

}  // namespace depthtruth

// Scores `nearness` (any single-channel type; larger is nearer) against the
// truth (CV_32F, NaN unknown, same size) over the known pixels where `valid`
// is set (all known pixels for an empty mask). Clearly ordered pairs differ
// in truth by more than a tenth of the known range. With `disparity` set,
// nearness is taken as disparity in pixels and bad2 is filled.
inline DepthScore ScoreDepth(const cv::Mat& nearness, const cv::Mat& truth, const cv::Mat& valid = cv::Mat(),
                             bool disparity = false) {
  cv::Mat v;
  nearness.convertTo(v, CV_64F);
  DepthScore s;
  std::vector<double> tv, vv;
  long known = 0, bad = 0;
  double lo = std::numeric_limits<double>::max(), hi = -lo;
  for (int y = 0; y < truth.rows; ++y)
    for (int x = 0; x < truth.cols; ++x) {
      const float t = truth.at<float>(y, x);
      if (std::isnan(t)) continue;
      ++known;
      lo = std::min<double>(lo, t);
      hi = std::max<double>(hi, t);
      if (!valid.empty() && !valid.at<uint8_t>(y, x)) continue;
      tv.push_back(t);
      vv.push_back(v.at<double>(y, x));
      if (disparity && std::fabs(vv.back() - t) > 2.0) ++bad;
    }
  s.count = static_cast<long>(tv.size());
  if (known == 0 || tv.size() < 2) return s;
  s.coverage = static_cast<double>(tv.size()) / static_cast<double>(known);
  s.spearman = Pearson(MidRanks(tv), MidRanks(vv));
  s.wrongPairs = depthtruth::WrongPairs(tv, vv, (hi - lo) / 10.0);
  if (disparity) s.bad2 = static_cast<double>(bad) / static_cast<double>(tv.size());
  return s;
}

}  // namespace vltest

#endif
