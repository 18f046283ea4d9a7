// The depth engine's fallback calibration file: the bytes as the reader
// takes them, and the same bytes through a file. Sizes of 221 bytes and more
// are refused; shorter files fill the 38-word record.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "depth/depth_engine.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes = vlfuzz::Exact(data, size, size);
  CalibRecord a = {}, b = {};
  const int32_t st = DepthEngine_ParseFallbackCalib(bytes.data(), bytes.size(), &a);
  if ((st == 0) != (size <= 220)) __builtin_trap();
  static const std::string path = "/tmp/vorlune_fuzz_depth_cal_" + std::to_string(getpid()) + ".bin";
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    DepthEngine_SetFallbackCalibPath(path.c_str());
    const int32_t fs = DepthEngine_ReadFallbackCalib(&b);
    DepthEngine_SetFallbackCalibPath(nullptr);
    std::remove(path.c_str());
    if (fs != st) __builtin_trap();
    for (int k = 0; st == 0 && k < 38; ++k)
      if (std::memcmp(&a.afVal[k], &b.afVal[k], 4) != 0) __builtin_trap();
  }
  return 0;
}
