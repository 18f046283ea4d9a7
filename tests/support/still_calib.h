// The calibration container of an already rectified pair of 320 x 240
// cameras (equal intrinsics, no rotation, no lens distortion, a horizontal
// baseline), written with the library's container writer, for tests that
// need a handle that accepts a calibration.
#ifndef VORLUNE_TESTS_SUPPORT_STILL_CALIB_H
#define VORLUNE_TESTS_SUPPORT_STILL_CALIB_H

#include <cstring>
#include <vector>

#include "calib/calib_blob.h"

namespace vltest {

inline std::vector<u8> RectifiedPairContainer() {
  std::vector<f64> r(32, 0.0);
  r[0] = r[1] = 300;
  r[2] = 160;
  r[3] = 120;
  r[8] = 32000;
  r[9] = 24000;
  for (int i = 0; i < 10; ++i) r[10 + i] = r[i];
  r[26] = -10;
  std::vector<u8> raw(256), out(CALI_CONTAINER_SIZE);
  std::memcpy(raw.data(), r.data(), 256);
  CaliContainer_WriteOne(CALI_TYPE_C1, raw.data(), 256, out.data());
  return out;
}

}  // namespace vltest

#endif
