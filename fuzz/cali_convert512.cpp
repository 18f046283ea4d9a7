// The 512-byte module form turned into a container. Input: one byte (bit 0
// the swap flag; bits 1-3 zero: length and capacity drawn from the input
// instead of 512 and 2048), then the blob; exact-size input and output.
#include <cstdint>
#include <vector>

#include "calib/calib_blob.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vlfuzz::Cursor in(data, size);
  const uint8_t sel = in.Byte();
  const i32 swap = sel & 1;
  const bool odd = (sel & 0xE) == 0;
  const size_t length = odd ? in.U16() % 1100 : 512;
  const i32 capacity = odd ? static_cast<i32>(in.U16() % 4200) : CALI_CONTAINER_SIZE;
  std::vector<uint8_t> blob = vlfuzz::Exact(in.Rest(), in.Left(), length);
  std::vector<uint8_t> out(static_cast<size_t>(capacity));
  CaliData_Convert512(blob.empty() ? nullptr : blob.data(), static_cast<i32>(length), swap,
                      out.empty() ? nullptr : out.data(), capacity);
  return 0;
}
