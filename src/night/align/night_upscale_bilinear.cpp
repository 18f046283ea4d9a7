// The 3x and 4x filter tables: every class holds the bilinear weights of
// its phase positions between the source pixel (tap 6) and its right, lower
// and lower-right neighbours (taps 7, 10, 11), each rounded to Q13.
#include <cmath>

#include "night/align/night_upscale.h"

namespace {

template <int F, int Per>
struct BilinearTable {
  i16 w[4096 * Per];
  BilinearTable() {
    i16 cls[Per] = {};
    for (int r = 0; r < F; ++r)
      for (int c = 0; c < F; ++c) {
        if (!r && !c) continue;
        const double a = static_cast<double>(r) / F, b = static_cast<double>(c) / F;
        const double tw[4] = {(1 - a) * (1 - b), (1 - a) * b, a * (1 - b), a * b};
        const int taps[4] = {6, 7, 10, 11};
        for (int t = 0; t < 4; ++t) {
          const int k = taps[t];
          const int idx = F == 3 ? (r == 0 ? 2 * k + (c - 1) : (r == 1 ? 26 + 3 * k + c : 65 + 3 * k + c))
                                 : (r == 0 ? 3 * k + (c - 1) : 39 + 52 * (r - 1) + 4 * k + c);
          cls[idx] = static_cast<i16>(std::lround(tw[t] * 8192.0));
        }
      }
    for (int i = 0; i < 4096; ++i)
      for (int j = 0; j < Per; ++j) w[i * Per + j] = cls[j];
  }
};

}  // namespace

const i16* NightUpscale_FilterTable3x() {
  static const BilinearTable<3, 104> table;
  return table.w;
}

const i16* NightUpscale_FilterTable4x() {
  static const BilinearTable<4, 195> table;
  return table.w;
}
