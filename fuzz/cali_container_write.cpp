// The container writer: up to 8 records of fuzzed types, lengths and bytes.
// A container it writes of the reader's entry types must open again with the
// same entries and bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "calib/calib_blob.h"
#include "fuzz_input.h"

// Draws up to eight records, has them written into one container, and reads that container back,
// aborting on any difference so that the fuzzer records the input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vlfuzz::Cursor in(data, size);
  const i32 count = in.Byte() % 9;
  std::vector<std::vector<uint8_t>> recs(static_cast<size_t>(count));
  // The extra element keeps data() valid when count is 0.
  std::vector<i32> types(static_cast<size_t>(count) + 1), lengths(static_cast<size_t>(count) + 1);
  std::vector<const u8*> ptrs(static_cast<size_t>(count) + 1, nullptr);
  static const i32 kTypes[] = {CALI_TYPE_B1, CALI_TYPE_B2, CALI_TYPE_C1, CALI_TYPE_C2,
                               CALI_TYPE_C3, CALI_TYPE_D1, CALI_TYPE_E1};
  bool known = true;
  for (i32 k = 0; k < count; ++k) {
    const uint8_t t = in.Byte();
    known = known && t < 7 * 32;
    // The 224 lower byte values spread evenly over the seven types, so 10 picks index 3,
    // CALI_TYPE_C2. The rest give types from 0xFFE0 to 0xFFFF and clear known, which skips the
    // read-back.
    types[k] = t < 7 * 32 ? kTypes[t % 7] : (0xFF00 | t);
    const size_t want = in.U16() % 700;
    recs[k] = in.Take(want);
    // The length is what Take returned, which need not be the size asked for.
    lengths[k] = static_cast<i32>(recs[k].size());
    ptrs[k] = recs[k].empty() ? nullptr : recs[k].data();
  }
  std::vector<uint8_t> out(CALI_CONTAINER_SIZE);
  if (CaliContainer_Write(types.data(), ptrs.data(), lengths.data(), count, out.data()) != 0 || !known) return 0;
  CaliContainer* c = nullptr;
  if (CaliContainer_Open(out.data(), &c) != 0 || !c) std::abort();
  i32 n = 0;
  CaliContainer_GetEntryCount(c, &n);
  if (n != count) std::abort();
  for (i32 k = 0; k < count; ++k) {
    i32 type = 0, length = 0;
    CaliContainer_GetEntryInfo(c, k, &type, &length);
    std::vector<uint8_t> back(static_cast<size_t>(lengths[k]));
    CaliContainer_ReadEntry(c, k, back.data(), lengths[k]);
    // Only the low 16 bits of the reported type are compared with the type written.
    if ((type & 0xFFFF) != types[k] || length != lengths[k] || back != recs[k]) std::abort();
  }
  CaliContainer_Close(c);
  return 0;
}
