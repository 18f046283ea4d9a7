// The unframed container reader: a 2048-byte blob, the output capacity from
// the input's first byte pair, an exact-size output buffer.
#include <cstdint>
#include <vector>

#include "calib/calib_blob.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vlfuzz::Cursor in(data, size);
  const i32 capacity = in.U16() % 8200;
  std::vector<uint8_t> blob = vlfuzz::Exact(in.Rest(), in.Left(), CALI_CONTAINER_SIZE);
  std::vector<uint8_t> out(static_cast<size_t>(capacity) + 1);
  CaliContainer_ReadUnframed(blob.data(), out.data(), capacity);
  return 0;
}
