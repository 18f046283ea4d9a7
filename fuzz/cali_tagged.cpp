// Tagged calibration blobs (both byte orders). Input: one byte choosing the
// length (2048, or the rest of the input as it is), then the blob bytes; the
// parsers get an exact-size copy.
#include <cstdint>
#include <vector>

#include "calib/calib_blob.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vlfuzz::Cursor in(data, size);
  const bool asIs = (in.Byte() & 3) == 0;
  const size_t n = asIs ? (in.Left() < 8192 ? in.Left() : 8192) : CALI_CONTAINER_SIZE;
  std::vector<uint8_t> blob = vlfuzz::Exact(in.Rest(), in.Left(), n);
  f64 out[24];
  CaliData_ParseTagged(blob.empty() ? nullptr : blob.data(), static_cast<i32>(n), out);
  CaliData_ParseTaggedSwapped(blob.empty() ? nullptr : blob.data(), static_cast<i32>(n), out);
  return 0;
}
