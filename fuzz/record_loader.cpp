// A disparity record from outside read by the engine's loader, which fills
// the engine's regions, focus pair, auxiliary plane and the map.
#include <cstdint>
#include <vector>

#include "fuzz_input.h"
#include "refocus/refocus_engine.h"
#include "refocus/refocus_render.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static RefocusEngineCtx* engine = [] {
    RefocusEngineCtx* e = nullptr;
    RefocusEngine_Create(&e, 2);
    return e;
  }();
  if (!engine || size > (1u << 24)) return 0;
  std::vector<uint8_t> rec = vlfuzz::Exact(data, size, size);
  cv::Mat map;
  RefocusEngine_LoadDisparityRecord(engine, rec.empty() ? nullptr : rec.data(), static_cast<i32>(size), &map);
  return 0;
}
