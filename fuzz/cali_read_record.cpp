// Record readers over a 2048-byte blob: the first record and entry `index`,
// into exact-size arrays of n doubles (n and index from the input).
#include <cstdint>
#include <vector>

#include "calib/calib_blob.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vlfuzz::Cursor in(data, size);
  const i32 n = 32 + in.Byte() % 320;
  const i32 m = in.Byte() % 320;
  const i32 index = static_cast<i32>(in.Byte() % 24) - 2;
  std::vector<uint8_t> blob = vlfuzz::Exact(in.Rest(), in.Left(), CALI_CONTAINER_SIZE);
  std::vector<f64> out(static_cast<size_t>(n), 0.0);
  i32 type = 0, flag = 0;
  CaliData_ReadFirstRecord(blob.data(), out.data(), n, &type, &flag);
  std::vector<f64> entry(static_cast<size_t>(m) + 1, 0.0);
  i32 count = 0;
  CaliData_ReadEntry(blob.data(), entry.data(), m, &count, index);
  return 0;
}
