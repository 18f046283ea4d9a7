// The container reader: open a 2048-byte blob, read every entry's values and
// bytes into exact-size buffers (capacity from the input's first byte pair).
#include <cstdint>
#include <vector>

#include "calib/calib_blob.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vlfuzz::Cursor in(data, size);
  const i32 capacity = in.U16() % 2100;
  std::vector<uint8_t> blob = vlfuzz::Exact(in.Rest(), in.Left(), CALI_CONTAINER_SIZE);
  CaliContainer* c = nullptr;
  if (CaliContainer_Open(blob.data(), &c) != 0 || !c) return 0;
  i32 flag = 0, count = 0;
  CaliContainer_GetByteOrderFlag(c, &flag);
  CaliContainer_GetEntryCount(c, &count);
  std::vector<uint8_t> out(static_cast<size_t>(capacity) + 1);
  for (i32 k = -1; k <= count; ++k) {
    i32 type = 0, length = 0;
    CaliContainer_GetEntryInfo(c, k, &type, &length);
    CaliContainer_ReadEntry(c, k, out.data(), capacity);
  }
  CaliContainer_Close(c);
  return 0;
}
