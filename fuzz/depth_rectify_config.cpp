// The rectification file reader: any text either leaves the engine's
// homographies and range as they were or replaces them with finite values,
// a range of at most 120 values and the inverses of the homographies read;
// the same bytes through a file give the same answer.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "depth/depth_matrix.h"
#include "depth/depth_rectify_io.h"
#include "fuzz_input.h"

namespace {

// The fields the reader touches, on a zeroed record of a 640 x 360 engine.
DepthEngine Engine() {
  DepthEngine e;
  std::memset(&e, 0, sizeof(e));
  e.iWorkWidth = 640;
  e.iWorkHeight = 360;
  for (double* h : {e.adHomoMain, e.adHomoAux, e.adHomoMainInv, e.adHomoAuxInv}) {
    for (int k = 0; k < 9; ++k) h[k] = 0.25 * (k + 1);
  }
  e.iDispMin = -7;
  e.iDispMax = 9;
  e.iDispCount = 17;
  return e;
}

bool SameFields(const DepthEngine& a, const DepthEngine& b) {
  return std::memcmp(a.adHomoMain, b.adHomoMain, sizeof(a.adHomoMain)) == 0 &&
         std::memcmp(a.adHomoAux, b.adHomoAux, sizeof(a.adHomoAux)) == 0 &&
         std::memcmp(a.adHomoMainInv, b.adHomoMainInv, sizeof(a.adHomoMainInv)) == 0 &&
         std::memcmp(a.adHomoAuxInv, b.adHomoAuxInv, sizeof(a.adHomoAuxInv)) == 0 && a.iDispMin == b.iDispMin &&
         a.iDispMax == b.iDispMax && a.iDispCount == b.iDispCount;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes = vlfuzz::Exact(data, size, size);
  const DepthEngine before = Engine();
  DepthEngine e = Engine();
  const int32_t st = RectifyConfig_Parse(reinterpret_cast<const char*>(bytes.data()), bytes.size(), &e);
  if (st == 0) {
    if (!SameFields(e, before)) __builtin_trap();
  } else {
    if (st != 1) __builtin_trap();
    for (int k = 0; k < 9; ++k)
      if (!std::isfinite(e.adHomoMain[k]) || !std::isfinite(e.adHomoAux[k])) __builtin_trap();
    if (e.iDispMin > e.iDispMax || e.iDispCount != e.iDispMax - e.iDispMin + 1 || e.iDispCount > 120) __builtin_trap();
    double inv[9];
    KESTRUM_Matrix3Inverse(e.adHomoMain, inv);
    if (std::memcmp(inv, e.adHomoMainInv, sizeof(inv)) != 0) __builtin_trap();
  }
  static const std::string path = "/tmp/vorlune_fuzz_depth_rect_" + std::to_string(getpid()) + ".txt";
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    DepthEngine g = Engine();
    const int32_t fs = RectifyConfig_Read(path.c_str(), &g);
    std::remove(path.c_str());
    // The reader takes at most 64 KiB of the file.
    if (bytes.size() <= 65536 && (fs != st || (st == 1 && !SameFields(e, g)))) __builtin_trap();
  }
  return 0;
}
