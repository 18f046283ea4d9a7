// Calibration intake: the parser is chosen by the blob's length and the
// intake mode; what it produced reaches the engine in the form it came in (the
// 30-float record of the tagged container, or the 24 values of the raw body
// and of the swapped and converted forms), so the engine never works from a
// record the blob did not fill.
#include <cstring>

#include "api/export_guard.h"
#include "api/still_api.h"
#include "platform/mmem.h"

namespace {

const u32 kContainer = CALI_CONTAINER_SIZE;

}  // namespace

i32 CaliData_Parse(const DataBlob* blob, CalibRecord30* out30, i32 mode, u64 swap, u64* parsed, f32 out24[24],
                   i32* size) {
  if (!blob || !out30 || !blob->data) return VL_BAD_ARG;
  f64 d24[24];
  f32 f24[24];
  for (int i = 0; i < 24; ++i) {
    d24[i] = 0.0;
    f24[i] = 0.0f;
  }
  i32 rc = VL_UNSUPPORTED;
  i32 kept = 96;
  const u32 len = blob->size;
  if (mode == 1) {
    if (len == 512) {
      u8 container[CALI_CONTAINER_SIZE];
      std::memset(container, 0, sizeof(container));
      rc = CaliData_Convert512(blob->data, 512, swap != 0, container, static_cast<i32>(kContainer));
      if (rc == VL_OK) rc = CaliData_ParseTagged(container, static_cast<i32>(kContainer), d24);
      for (int i = 0; i < 24; ++i) f24[i] = static_cast<f32>(d24[i]);
    }
  } else if (mode == 0 && (len == 512 || len == 4112)) {
    u8 copy[4112];
    std::memcpy(copy, blob->data, len);
    rc = swap ? CaliData_ParseRawSwapped(copy, static_cast<i32>(len), f24)
              : CaliData_ParseRaw(copy, static_cast<i32>(len), f24);
  } else if (mode == 0 && len == kContainer) {
    u8 copy[CALI_CONTAINER_SIZE];
    std::memcpy(copy, blob->data, len);
    if (!swap) {
      CalibRecord30 rec;
      std::memset(&rec, 0, sizeof(rec));
      rc = CaliData_ParseTo30f(copy, &rec);
      *out30 = rec;
      kept = 120;
    } else {
      rc = CaliData_ParseTaggedSwapped(copy, static_cast<i32>(len), d24);
      for (int i = 0; i < 24; ++i) f24[i] = static_cast<f32>(d24[i]);
    }
  }
  if (rc == VL_OK) {
    if (kept == 96 && out24) std::memcpy(out24, f24, sizeof(f24));
    if (size) *size = kept;
  }
  if (parsed) *parsed = rc == VL_OK ? 1 : 0;
  return rc;
}

extern "C" {

VORLUNE_API i32 QTX_VLIM_SetCaliData_W(void* handle, const DataBlob* blob) {
  StillApiCtx* c = static_cast<StillApiCtx*>(handle);
  if (!c || !blob || !StillApi_Engine(c)) return VL_BAD_ARG;
  return ApiGuard([&] {
    i32 size = 0;
    i32 rc = CaliData_Parse(blob, &c->calib, c->calibMode, c->calibSwap, &c->calibParsed, c->calib24, &size);
    if (rc != VL_OK) return rc;
    c->calibSize = size;
    rc = size == 96 ? RefocusEngine_SetCalibration(StillApi_Engine(c), c->calib24, 96)
                    : RefocusEngine_SetCalibration(StillApi_Engine(c), &c->calib, 120);
    if (rc != VL_OK) return rc;
    c->calibApplied = 1;
    return static_cast<i32>(VL_OK);
  });
}

}  // extern "C"
