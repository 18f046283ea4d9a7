// Small cascade models for the face tests and the pixel-pair evaluation
// written out from the rules (block means read at the turned positions,
// normalisation from the inner 18 x 18, weak classifier and stage
// arithmetic), shared by the cascade test files.
#ifndef VORLUNE_TESTS_FACE_CASCADE_CASCADE_REFS_H
#define VORLUNE_TESTS_FACE_CASCADE_CASCADE_REFS_H

#include <opencv2/core.hpp>

#include <cstdint>
#include <vector>

#include "face/face_image.h"
#include "face/face_table_writer.h"

namespace facetest {

using namespace facetab;

inline void FillLut(int16_t* lut, int seed) {
  for (int b = 0; b < kBins; ++b) lut[b] = static_cast<int16_t>((b * 37 + seed * 101) % 2000 - 1000);
}

// Three stages of 4, 5 and 6 classifiers of every arity at random points.
inline PairModel SmallPairModel(cv::RNG& rng) {
  PairModel m;
  for (int s = 0; s < 3; ++s) {
    PairStage st;
    st.threshold = -800 + 100 * s;
    for (int i = 0; i < 4 + s; ++i) {
      PairWeak w;
      const int arity = 1 + (i % 4);
      for (int p = 0; p < 2 * arity; ++p) {
        const int L = rng.uniform(0, 4);
        w.codes.push_back(PointCode(rng.uniform(0, kWindow - (1 << L) + 1), rng.uniform(0, kWindow - (1 << L) + 1), L));
      }
      w.bias = rng.uniform(-1000000, 1000000);
      w.scale = rng.uniform(100, 16000);
      FillLut(w.lut, s * 7 + i);
      st.weak.push_back(w);
    }
    m.stages.push_back(st);
  }
  return m;
}

// The rule, written out: block means at the turned positions, normalisation
// from the inner 18 x 18, the weak classifier and stage arithmetic.
// With scoreOverAll the score divides by the stage count whatever the start
// stage; with patch a window without contrast (variance below 1) gives 0
// with score 0 before any stage.
struct PairRefRules {
  bool scoreOverAll = false;
  bool patch = false;
};

inline i32 RefPairEval(const PairModel& m, const cv::Mat& img, int wx, int wy, int o, i32 start, i32* score,
                       std::vector<int64_t>* sums = nullptr, PairRefRules rules = {}) {
  int64_t s = 0, q = 0;
  for (int y = 1; y < 19; ++y)
    for (int x = 1; x < 19; ++x) {
      const int v = img.at<u8>(wy + y, wx + x);
      s += v;
      q += v * v;
    }
  const int64_t var = 324 * q - s * s;
  if (rules.patch && var < 1) {
    *score = 0;
    return 0;
  }
  const i32 root = var < (1ll << 31) ? FaceMath_SqrtApprox(static_cast<i32>(var)) : static_cast<i32>(FaceMath_SqrtU64(var));
  const i32 norm = var == 0 || root == 0 ? 0 : (1 << 28) / root;
  auto block = [&](uint16_t c) {
    const int x = c & 31, y = (c >> 5) & 31, L = c >> 10, b = 1 << L;
    int col = x, row = y;
    if (o == 2) { col = y; row = 20 - b - x; }
    if (o == 3) { col = 20 - b - y; row = x; }
    if (o == 4) { col = 20 - b - x; row = 20 - b - y; }
    int sum = 0;
    for (int dy = 0; dy < b; ++dy)
      for (int dx = 0; dx < b; ++dx) sum += img.at<u8>(wy + row + dy, wx + col + dx);
    return sum >> (2 * L);
  };
  i32 acc = 0;
  const i32 n = static_cast<i32>(m.stages.size());
  const i32 div = rules.scoreOverAll ? n : n - start;
  for (i32 j = start; j < n; ++j) {
    PairStage st = m.stages[j];
    SortPairStage(&st);
    int64_t sum = 0;
    for (const PairWeak& w : st.weak) {
      const int a = static_cast<int>(w.codes.size()) / 2;
      int raw = 0;
      for (int p = 0; p < 2 * a; ++p) raw += (p < a ? 1 : -1) * block(w.codes[p]);
      const int32_t t = static_cast<int32_t>(static_cast<uint32_t>(raw) * static_cast<uint32_t>(norm) + static_cast<uint32_t>(w.bias)) >> 14;
      int32_t bin = static_cast<int32_t>(static_cast<uint32_t>(t) * static_cast<uint32_t>(w.scale) + (1u << 20)) >> 21;
      bin = bin < 0 ? 0 : (bin > 47 ? 47 : bin);
      sum += w.lut[bin];
    }
    if (sums) sums->push_back(sum);
    const i32 margin = static_cast<i32>(sum - st.threshold);
    if (margin < 1) {
      *score = acc / div;
      return -j;
    }
    acc += margin >> 10;
  }
  *score = acc / div;
  return 1;
}

}  // namespace facetest

#endif
