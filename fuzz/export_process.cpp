// The render export from outside: an input and an output frame of bounded
// random shape, the render settings, the focus request and the disparity
// data (a "PMPD" blob built around the input's record, or the input's bytes
// as they are) on a handle that renders from handed-in records.
//
// Input: frame bytes (input, output), settings bytes, then one byte choosing
// the data form and the data.
#include <cstdint>
#include <cstring>
#include <vector>

#include "api/disparity_blob.h"
#include "fuzz_frames.h"
#include "fuzz_input.h"
#include "vorlune.h"

namespace {

void* Handle() {
  static void* h = [] {
    void* p = nullptr;
    QTX_VLIM_Init_W(&p, 2);
    return p;
  }();
  return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  void* h = Handle();
  if (!h) return 0;
  vlfuzz::Cursor c(data, size);
  vlfuzz::FuzzFrame in = vlfuzz::DrawFrame(c, 96), out = vlfuzz::DrawFrame(c, 96);
  QTX_VLIM_SetFilterMode_W(h, c.Byte() % 14);
  QTX_VLIM_SetNoiseOnOff_W(h, c.Byte() & 1);
  QTX_VLIM_SetNoiseLevel_W(h, c.Byte() % 4);
  QTX_VLIM_SetRefocusEffectMode_W(h, c.Byte() % 3);
  QTX_VLIM_SetFullWeakBlur_W(h, c.Byte() % 6);
  QTX_VLIM_SetShineParam_W(h, static_cast<int8_t>(c.Byte()), static_cast<int16_t>(c.U16()));
  RenderParams p;
  p.focusX = static_cast<int16_t>(c.U16());
  p.focusY = static_cast<int16_t>(c.U16());
  p.blurLevel = static_cast<int8_t>(c.Byte());
  const bool pack = c.Byte() & 1;
  std::vector<uint8_t> record = c.Take(c.Left());
  // Each input reads its own record: the handle keeps no map from the last.
  QTX_VLIM_Reset_W(h);
  if (pack && !record.empty()) {
    const int32_t blobSize = DisparityBlob_SizeFor(static_cast<int32_t>(record.size()));
    std::vector<uint8_t> blob = vlfuzz::Exact(nullptr, 0, static_cast<size_t>(blobSize));
    if (DisparityBlob_Pack(record.data(), static_cast<int32_t>(record.size()), blob.data(),
                           static_cast<uint32_t>(blobSize)) == VL_OK) {
      QTX_VLIM_Process_W(h, blob.data(), blobSize, &in.f, &p, &out.f);
      return 0;
    }
  }
  std::vector<uint8_t> raw = vlfuzz::Exact(record.data(), record.size(), record.size());
  QTX_VLIM_Process_W(h, raw.empty() ? nullptr : raw.data(), static_cast<int32_t>(raw.size()), &in.f, &p, &out.f);
  return 0;
}
