// A "PMPD" frame from outside: the frame check, the record size it states
// and the unpacking into a record of that size.
#include <cstdint>
#include <vector>

#include "api/disparity_blob.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 24)) return 0;
  std::vector<uint8_t> blob = vlfuzz::Exact(data, size, size);
  const i32 n = static_cast<i32>(size);
  DisparityBlob_HasMagic(blob.data(), n);
  const u32 record = DisparityBlob_GetDataSize(blob.data(), n);
  if (record == 0) return 0;
  std::vector<uint8_t> out(record);
  DisparityBlob_Unpack(blob.data(), n, out.data(), static_cast<i32>(record));
  return 0;
}
