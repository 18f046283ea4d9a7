// The setters from outside, then one disparity calculation on a small pair.
// The camera geometry, the rectification maps and the distortion
// coefficients take effect once per handle, so an input may ask for a fresh
// handle (opening one takes long: the others reuse the last). The
// calibration is a rectified pair of 320 x 240 cameras unless the input
// brings its own bytes.
//
// Input: a byte whose low three bits 0 ask for a fresh handle, camera
// information (4 x u16), 22 distortion coefficients (f32), roll, ISO, a
// calibration choice, the two frames, the camera angle, the field of view and
// the face request.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "../tests/support/still_calib.h"
#include "fuzz_frames.h"
#include "fuzz_input.h"
#include "vorlune.h"

namespace {

float F32(vlfuzz::Cursor& c) {
  const uint32_t u = c.U32();
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  vlfuzz::Cursor c(data, size);
  static void* h = nullptr;
  if (!h || (c.Byte() & 7) == 0) {
    QTX_VLIM_Uninit_W(&h);
    if (QTX_VLIM_Init_W(&h, 1) != VL_OK) return 0;
  }
  int32_t info[4];
  for (int32_t& v : info) v = static_cast<int16_t>(c.U16());
  QTX_VLIM_SetCameraImageInfo_W(h, info);
  float coef[22];
  for (float& v : coef) v = F32(c);
  QTX_VLIM_SetDistortionCoef_W(h, coef, coef + 11);
  QTX_VLIM_SetCameraRoll_W(h, c.Byte() % 5);
  QTX_VLIM_SetCurrentISO_W(h, static_cast<int32_t>(c.U16()) * 2);
  std::vector<uint8_t> calib = vltest::RectifiedPairContainer();
  const uint8_t calibPick = c.Byte();
  if (calibPick >= 224) {
    // The input's own bytes over the container's first 64.
    std::vector<uint8_t> mine = c.Take(64);
    if (!mine.empty()) std::memcpy(calib.data(), mine.data(), mine.size());
  }
  DataBlob d{calib.data(), static_cast<uint32_t>(calib.size())};
  QTX_VLIM_SetCaliData_W(h, &d);
  vlfuzz::FuzzFrame m = vlfuzz::DrawFrame(c, 64), x = vlfuzz::DrawFrame(c, 64);
  static const int32_t kAngles[] = {0, 90, 180, 270};
  const uint8_t a = c.Byte();
  FaceRequest r{};
  r.cameraAngle = a < 250 ? kAngles[a % 4] : static_cast<int32_t>(c.U32());
  const uint8_t fovPick = c.Byte();
  r.csdValue = fovPick < 200 ? 20.0f + fovPick * 0.5f : F32(c);
  r.faceCount = c.Byte() & 1;
  QTX_VLIM_CalcDisparityData_W(h, &m.f, &x.f, &r);
  int32_t bytes = 0;
  if (QTX_VLIM_GetDisparityDataSize_W(h, &bytes) == VL_OK && bytes > 0 && bytes < (1 << 24)) {
    std::vector<uint8_t> blob(static_cast<size_t>(bytes));
    QTX_VLIM_GetDisparityData_W(h, blob.data());
  }
  return 0;
}
