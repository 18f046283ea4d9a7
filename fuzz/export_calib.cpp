// The calibration export from outside: a blob of one of the accepted lengths
// (or of the input's own length) holding the input's bytes, on an open
// handle; an accepted blob is then asked for the engine's disparity size.
//
// Input: one byte choosing the length, then the blob's bytes (zero past the
// input's end).
#include <cstdint>
#include <vector>

#include "fuzz_input.h"
#include "vorlune.h"

namespace {

void* Handle() {
  static void* h = [] {
    void* p = nullptr;
    QTX_VLIM_Init_W(&p, 1);
    return p;
  }();
  return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 8192) return 0;
  void* h = Handle();
  if (!h) return 0;
  static const uint32_t kLengths[] = {512, 2048, 4112};
  const uint8_t pick = data[0];
  const size_t n = pick < 192 ? kLengths[pick % 3] : size - 1;
  std::vector<uint8_t> blob = vlfuzz::Exact(data + 1, size - 1, n);
  DataBlob d{blob.empty() ? nullptr : blob.data(), static_cast<uint32_t>(blob.size())};
  if (QTX_VLIM_SetCaliData_W(h, &d) == VL_OK) {
    int32_t bytes = 0;
    QTX_VLIM_GetDisparityDataSize_W(h, &bytes);
  }
  return 0;
}
