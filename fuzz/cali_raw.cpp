// Raw calibration blobs (both byte orders). Input: one byte choosing the
// length (200, 388, 512, 2048, 4112, or the rest of the input as it is), then
// the blob bytes; the parsers get an exact-size copy.
#include <cstdint>
#include <vector>

#include "calib/calib_blob.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vlfuzz::Cursor in(data, size);
  static const size_t kLengths[] = {200, 388, 512, 2048, 4112};
  const uint8_t sel = in.Byte() % 6;
  const size_t n = sel < 5 ? kLengths[sel] : (in.Left() < 8192 ? in.Left() : 8192);
  std::vector<uint8_t> blob = vlfuzz::Exact(in.Rest(), in.Left(), n);
  f32 out[24];
  CaliData_ParseRaw(blob.empty() ? nullptr : blob.data(), static_cast<i32>(n), out);
  CaliData_ParseRawSwapped(blob.empty() ? nullptr : blob.data(), static_cast<i32>(n), out);
  return 0;
}
