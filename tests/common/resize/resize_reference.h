// Shared pieces of the resizer tests: the centre-aligned mapping written out
// from its definition.
#ifndef VORLUNE_TESTS_COMMON_RESIZE_REFERENCE_H
#define VORLUNE_TESTS_COMMON_RESIZE_REFERENCE_H

#include <cmath>

namespace resizetest {

struct Tap {
  int i0, i1, w;
};

// Centre mapping: c = i + 0.5, s = c * scale - 0.5, clamps at both ends.
inline Tap CentreTap(int i, int n, int m) {
  const float scale = static_cast<float>(n) / static_cast<float>(m);
  const float c = static_cast<float>(i) + 0.5f;
  const float s = c * scale - 0.5f;
  Tap t;
  t.i0 = s < 0.0f ? 0 : static_cast<int>(s);
  const float r = c * scale + 0.5f;
  t.i1 = r > static_cast<float>(n - 1) ? n - 1 : static_cast<int>(r);
  t.w = static_cast<int>(std::fabs(s - static_cast<float>(t.i0)) * 256.0f);
  return t;
}

}  // namespace resizetest

#endif
