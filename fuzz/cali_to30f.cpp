// The 2048-byte container parsed into the 30-float record.
#include <cstdint>
#include <vector>

#include "calib/calib_blob.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> blob = vlfuzz::Exact(data, size, CALI_CONTAINER_SIZE);
  CalibRecord30 out = {};
  CaliData_ParseTo30f(blob.data(), &out);
  return 0;
}
