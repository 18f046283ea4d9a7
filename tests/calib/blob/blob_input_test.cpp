// Hostile input to the calibration parsers and the container: lengths read
// from the blob stay inside it, short records are read only as far as they
// go, values that are no numbers are refused, and every entry point answers a
// table of bad arguments with its code and untouched outputs. Buffers are
// exactly sized heap blocks, so AddressSanitizer sees any stray access.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "calib/calib_blob.h"
#include "support/calib_records.h"
#include "support/fixtures.h"

namespace {

using vltest::Bytes;
using vltest::StereoCalib;

// Fill byte for output buffers. It differs from the 0x00 and 0xFF that make up the long-length
// blob, so bytes copied from that blob, or a zero fill, cannot pass for untouched memory.
constexpr u8 kUntouched = 0xEE;

// The reproducer: a 2048-byte blob of zeros whose bytes 18 and 19 (the length
// field of a first directory entry, W[2028..2029]) are FF FF.
Bytes LongLengthBlob() {
  // Byte i of the blob becomes byte 2047 - i of the reversed view W, so 18 and 19 land at 2029 and
  // 2028. With both bytes FF the field reads the same in either byte order: 65535, far past the
  // 2048 bytes that exist.
  Bytes b(2048, 0);
  b[18] = b[19] = 0xFF;
  return b;
}

// The capacity passed is 4096, twice the blob, so neither the caller's capacity nor the stored
// 65535 keeps the read inside the blob; the container size has to. The expected result is the 2048
// reversed bytes and then an untouched tail.
TEST(CaliUnframed, StoredLengthBeyondTheContainerReadsNoFurther) {
  const Bytes src = LongLengthBlob();
  std::vector<u8> blob(src.begin(), src.end());  // exactly 2048 bytes
  std::vector<u8> out(4096, kUntouched);
  ASSERT_EQ(CaliContainer_ReadUnframed(blob.data(), out.data(), 4096), CALI_OK);
  const Bytes w = vltest::Reversed(src);
  // ASSERT rather than EXPECT inside the loops: the first wrong byte ends the test instead of
  // printing up to 2048 failures.
  for (size_t j = 0; j < 2048; ++j) ASSERT_EQ(out[j], w[j]) << j;
  for (size_t j = 2048; j < out.size(); ++j) ASSERT_EQ(out[j], kUntouched) << j;
}

TEST(CaliUnframed, FirstRecordReaderWithALargeBufferReadsTheContainerOnly) {
  const Bytes src = LongLengthBlob();
  std::vector<u8> blob(src.begin(), src.end());
  // A 2048-byte container holds 256 doubles. The sizes ask for one value more than that (257),
  // somewhat more (300) and far more (1048576 values, 8 MiB), so a reader that trusts n runs off
  // the heap block.
  for (i32 n : {257, 300, 1 << 20}) {
    std::vector<f64> rec(static_cast<size_t>(n), 0.0);  // zero-filled by the caller
    // Both start at -1 so that the zeros checked below prove the call wrote them.
    i32 type = -1, flag = -1;
    ASSERT_EQ(CaliData_ReadFirstRecord(blob.data(), rec.data(), n, &type, &flag), CALI_OK) << n;
    EXPECT_EQ(type, 0);
    EXPECT_EQ(flag, 0);
    // Value 256 is the first one past the container's bytes. It must still hold the caller's zero,
    // since the blob has nothing to supply for it.
    for (size_t i = 256; i < rec.size(); ++i) ASSERT_EQ(rec[i], 0.0) << n << " value " << i;
  }
}

TEST(CaliTo30f, ShortRecordsAreReadOnlyAsFarAsTheyGo) {
  const std::vector<double> full = StereoCalib::Plausible().RecordD(32);
  // The lengths cut the record at different places. With n = 1 just field 22 is filled (source 0);
  // with n = 5 fields 22 to 25 are; with n = 28 sources 26 and 27 are read but 28 is not, so field
  // 5 keeps its old value.
  for (i32 n : {0, 1, 5, 14, 28}) {
    // For n = 0 the comparison adds 1, so one element is allocated and the pointer is not to an
    // empty array. For other n the block ends right after the last value, which makes a read of
    // rec[n] visible to the sanitizer.
    std::unique_ptr<f64[]> rec(new f64[static_cast<size_t>(n) + (n == 0)]);  // n values exactly
    for (i32 i = 0; i < n; ++i) rec[i] = full[static_cast<size_t>(i)];
    CalibRecord30 out;
    // The fill is what tells a skipped field from a written one; the converter is expected to
    // leave a field alone, not zero it, when its source is out of reach.
    for (f32& v : out.afVal) v = -7.0f;
    CaliData_To30f(rec.get(), n, &out);
    // Record index that feeds each of the 30 output fields; -1 marks a field the converter does
    // not write at any length. For example field 10 comes from value 7 while fields 8 and 9 come
    // from 8 and 9, so the order is not a plain copy.
    static const int kFrom[30] = {20, 21, 22, 26, 27, 28, 5, 6, 8, 9, 7, -1, -1, -1, 15,
                                  16, 18, 19, 17, -1, -1, -1, 0, 1, 2, 3, 10, 11, 12, 13};
    for (int f = 0; f < 30; ++f) {
      const bool read = kFrom[f] >= 0 && kFrom[f] < n;
      EXPECT_EQ(out.afVal[f], read ? static_cast<f32>(full[kFrom[f]]) : -7.0f) << "n " << n << " field " << f;
    }
  }
}

// --- values that are no numbers --------------------------------------------

// Record indices the parsed records carry: intrinsics, k1..k3, sizes, the
// rotation vector, the translation and (38-value entries) k4..k6.
const int kCarried[] = {0, 1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16, 17, 18, 19, 20, 21, 22,
                        26, 27, 28, 32, 33, 34, 35, 36, 37};

// Puts one bad value at a time into an otherwise plausible record and expects refusal. Indices 4,
// 14, 23 to 25 and 29 to 31 are left out of the carried list because a parser need not look at
// them.
TEST(CaliNonFinite, EveryParserRefusesARecordWithANonNumber) {
  const double bad[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                        -std::numeric_limits<double>::infinity()};
  for (double v : bad) {
    for (int idx : kCarried) {
      // Rebuilt on every pass, so exactly one value is bad and a refusal can be blamed on that
      // index.
      std::vector<double> rec = StereoCalib::Plausible().RecordD(38);
      rec[static_cast<size_t>(idx)] = v;
      const Bytes c = vltest::ContainerBlob(CALI_TYPE_C1, rec);
      f64 out[24];
      f32 outf[24];
      CalibRecord30 r30{};
      const std::string at = "index " + std::to_string(idx) + " value " + std::to_string(v);
      // The tagged and raw parsers are tried on the first 32 values; k4 to k6 (32 to 37) are asked
      // of the 30-field parser alone. The limit also keeps the write into the 32-value float
      // record below in range.
      if (idx < 32) {
        EXPECT_EQ(CaliData_ParseTagged(c.data(), 2048, out), CALI_BAD_ARG) << at;
        EXPECT_EQ(CaliData_ParseRaw(c.data(), 2048, outf), CALI_BAD_ARG) << at;
        // The raw float forms.
        std::vector<float> f = StereoCalib::Plausible().RecordF(32);
        // The cast keeps a NaN a NaN and an infinity an infinity, so the float record carries the
        // same kind of bad value.
        f[static_cast<size_t>(idx)] = static_cast<float>(v);
        // The same 32 floats are wrapped at each raw length, so the check has to hold on every one
        // of these layouts and not just on one.
        for (size_t length : {200u, 388u, 512u, 4112u}) {
          const Bytes raw = vltest::RawBlob(length, f);
          EXPECT_EQ(CaliData_ParseRaw(raw.data(), static_cast<i32>(length), outf), CALI_BAD_ARG) << at << " " << length;
        }
      }
      EXPECT_EQ(CaliData_ParseTo30f(c.data(), &r30), CALI_BAD_ARG) << at;
    }
  }
  // A double too large for a float becomes an infinity in the float records.
  std::vector<double> rec = StereoCalib::Plausible().RecordD(32);
  // 1e300 is finite as a double but far above the float maximum of about 3.4e38. A finiteness
  // check made before narrowing would let it through, so the parsers with float output must also
  // catch it afterwards.
  rec[2] = 1e300;
  const Bytes c = vltest::ContainerBlob(CALI_TYPE_C1, rec);
  f32 outf[24];
  CalibRecord30 r30{};
  EXPECT_EQ(CaliData_ParseRaw(c.data(), 2048, outf), CALI_BAD_ARG);
  EXPECT_EQ(CaliData_ParseTo30f(c.data(), &r30), CALI_BAD_ARG);
  // Values the records do not carry stay free (Euler angles are rebuilt only
  // by the swap, value 29 is never read).
  rec = StereoCalib::Plausible().RecordD(32);
  // Guards against a check that is too broad: rejecting the whole record for a NaN in a value
  // nobody uses would refuse usable calibrations.
  rec[29] = std::nan("");
  f64 out[24];
  EXPECT_EQ(CaliData_ParseTagged(vltest::ContainerBlob(CALI_TYPE_C1, rec).data(), 2048, out), CALI_OK);
}

// --- a table of bad arguments per entry point ---------------------------------

struct BadCall {
  const char* name;
  // Held as a callable so that building the table runs nothing. The lambdas capture by reference,
  // so the test's locals must outlive the table, and a call sees their contents at the time it
  // runs.
  std::function<i32()> call;
  i32 expect;
};

// EXPECT keeps going after a mismatch, so one run reports all rows that answer wrongly, by name.
// It looks at return codes alone; checking the outputs is left to the caller.
void RunTable(const std::vector<BadCall>& table) {
  for (const BadCall& c : table) EXPECT_EQ(c.call(), c.expect) << c.name;
}

TEST(CaliBadInput, ParsersAnswerTheirCodesAndLeaveOutputsAlone) {
  // A valid container, so that a refusal comes from the one argument a row spoils and not from the
  // data.
  const Bytes good = vltest::ContainerBlob(CALI_TYPE_C1, StereoCalib::Plausible().RecordD(32));
  f64 out[24];
  f32 outf[24];
  CalibRecord30 r30;
  std::vector<u8> conv(2048, kUntouched);
  const Bytes module = vltest::ModuleCalib().Blob();
  // The arrays above are declared without values, so this has to run before the first call;
  // comparing them earlier would read indeterminate memory.
  auto fill = [&]() {
    for (f64& v : out) v = -7.0;
    for (f32& v : outf) v = -7.0f;
    for (f32& v : r30.afVal) v = -7.0f;
    std::fill(conv.begin(), conv.end(), kUntouched);
  };
  // Each row spoils one argument. The conversion's output capacity is refused on both sides: 2047
  // is one byte short of a container, and INT32_MAX is refused although it is nominally large
  // enough.
  const std::vector<BadCall> table = {
      {"tagged null blob", [&] { return CaliData_ParseTagged(nullptr, 2048, out); }, CALI_BAD_ARG},
      {"tagged null out", [&] { return CaliData_ParseTagged(good.data(), 2048, nullptr); }, CALI_BAD_ARG},
      {"tagged zero length", [&] { return CaliData_ParseTagged(good.data(), 0, out); }, CALI_BAD_ARG},
      {"tagged negative length", [&] { return CaliData_ParseTagged(good.data(), -2048, out); }, CALI_BAD_ARG},
      {"tagged odd length", [&] { return CaliData_ParseTagged(good.data(), 2047, out); }, CALI_BAD_ARG},
      {"tagged huge length", [&] { return CaliData_ParseTagged(good.data(), INT32_MAX, out); }, CALI_BAD_ARG},
      {"swapped null blob", [&] { return CaliData_ParseTaggedSwapped(nullptr, 2048, out); }, CALI_BAD_ARG},
      {"raw null blob", [&] { return CaliData_ParseRaw(nullptr, 512, outf); }, CALI_BAD_ARG},
      {"raw null out", [&] { return CaliData_ParseRaw(good.data(), 2048, nullptr); }, CALI_BAD_ARG},
      {"raw zero length", [&] { return CaliData_ParseRaw(good.data(), 0, outf); }, CALI_BAD_ARG},
      {"raw negative length", [&] { return CaliData_ParseRaw(good.data(), -512, outf); }, CALI_BAD_ARG},
      {"raw odd length", [&] { return CaliData_ParseRaw(good.data(), 513, outf); }, CALI_BAD_ARG},
      {"raw huge length", [&] { return CaliData_ParseRaw(good.data(), INT32_MAX, outf); }, CALI_BAD_ARG},
      {"raw swapped null out", [&] { return CaliData_ParseRawSwapped(good.data(), 2048, nullptr); }, CALI_BAD_ARG},
      {"to30f null blob", [&] { return CaliData_ParseTo30f(nullptr, &r30); }, CALI_BAD_ARG},
      {"to30f null out", [&] { return CaliData_ParseTo30f(good.data(), nullptr); }, CALI_BAD_ARG},
      {"convert null blob", [&] { return CaliData_Convert512(nullptr, 512, 0, conv.data(), 2048); }, CALI_BAD_ARG},
      {"convert null out", [&] { return CaliData_Convert512(module.data(), 512, 0, nullptr, 2048); }, CALI_BAD_ARG},
      {"convert zero length", [&] { return CaliData_Convert512(module.data(), 0, 0, conv.data(), 2048); }, CALI_BAD_ARG},
      {"convert negative capacity", [&] { return CaliData_Convert512(module.data(), 512, 0, conv.data(), -1); },
       CALI_BAD_ARG},
      {"convert small capacity", [&] { return CaliData_Convert512(module.data(), 512, 1, conv.data(), 2047); },
       CALI_BAD_ARG},
      {"convert huge capacity", [&] { return CaliData_Convert512(module.data(), 512, 1, conv.data(), INT32_MAX); },
       CALI_BAD_ARG},
  };
  for (const BadCall& c : table) {
    fill();
    // A wrong code is reported and the next row still runs, while a changed output ends the test
    // at the row that caused it.
    EXPECT_EQ(c.call(), c.expect) << c.name;
    for (f64 v : out) ASSERT_EQ(v, -7.0) << c.name;
    for (f32 v : outf) ASSERT_EQ(v, -7.0f) << c.name;
    for (f32 v : r30.afVal) ASSERT_EQ(v, -7.0f) << c.name;
    for (u8 v : conv) ASSERT_EQ(v, kUntouched) << c.name;
  }
}

TEST(CaliBadInput, ContainerAndRecordHelpersAnswerTheirCodes) {
  const Bytes good = vltest::ContainerBlob(CALI_TYPE_C1, StereoCalib::Plausible().RecordD(32));
  // One handle stays open for the whole table; rows that need a valid container use it, and it is
  // closed after the last of them has run.
  CaliContainer* c = nullptr;
  ASSERT_EQ(CaliContainer_Open(good.data(), &c), CALI_OK);
  std::vector<u8> buf(64, kUntouched);
  f64 rec[64];
  for (f64& v : rec) v = -7.0;
  // None of the rows may write these, not even the ones that fail on another argument, so they
  // must still be -1 at the end.
  i32 t = -1, l = -1, n = -1, flag = -1;
  const i32 types[1] = {CALI_TYPE_C1};
  const u8* data[1] = {buf.data()};
  const i32 lens[1] = {64};
  // Claims 2147483647 bytes for a 64-byte buffer. The writer has to refuse on the number alone,
  // before it touches the data, and with its own code, CALI_TOO_LARGE.
  const i32 hugeLens[1] = {INT32_MAX};
  const i32 negLens[1] = {-8};
  std::vector<u8> out(2048, kUntouched);
  // The codes separate kinds of failure. For an entry read, index -1 is a bad argument but
  // INT32_MAX is CALI_NO_ENTRY, and a capacity of -1 is a bad argument but 0 is CALI_ENTRY_LONG.
  // The first-record reader refuses 31 values, one fewer than a 32-value record.
  const std::vector<BadCall> table = {
      {"open null out", [&] { return CaliContainer_Open(good.data(), nullptr); }, CALI_BAD_ARG},
      {"open null blob", [&] {
         // Starts as a non-null dummy that is not dereferenced. Here the output is expected to
         // change: a failed open must null the handle, so that a caller who closes it anyway does
         // not pass on a stale pointer.
         CaliContainer* h = reinterpret_cast<CaliContainer*>(0x1);
         const i32 rc = CaliContainer_Open(nullptr, &h);
         return h == nullptr ? rc : -1;
       }, CALI_BAD_ARG},
      {"flag null handle", [&] { return CaliContainer_GetByteOrderFlag(nullptr, &flag); }, CALI_BAD_ARG},
      {"flag null out", [&] { return CaliContainer_GetByteOrderFlag(c, nullptr); }, CALI_BAD_ARG},
      {"count null out", [&] { return CaliContainer_GetEntryCount(c, nullptr); }, CALI_BAD_ARG},
      {"info negative index", [&] { return CaliContainer_GetEntryInfo(c, -1, &t, &l); }, CALI_BAD_ARG},
      {"info huge index", [&] { return CaliContainer_GetEntryInfo(c, INT32_MAX, &t, &l); }, CALI_BAD_ARG},
      {"info null length", [&] { return CaliContainer_GetEntryInfo(c, 0, &t, nullptr); }, CALI_BAD_ARG},
      {"read null handle", [&] { return CaliContainer_ReadEntry(nullptr, 0, buf.data(), 64); }, CALI_BAD_ARG},
      {"read null out", [&] { return CaliContainer_ReadEntry(c, 0, nullptr, 64); }, CALI_BAD_ARG},
      {"read negative capacity", [&] { return CaliContainer_ReadEntry(c, 0, buf.data(), -1); }, CALI_BAD_ARG},
      {"read index past count", [&] { return CaliContainer_ReadEntry(c, 1, buf.data(), 64); }, CALI_BAD_ARG},
      {"unframed null blob", [&] { return CaliContainer_ReadUnframed(nullptr, buf.data(), 64); }, CALI_BAD_ARG},
      {"unframed null out", [&] { return CaliContainer_ReadUnframed(good.data(), nullptr, 64); }, CALI_BAD_ARG},
      {"unframed negative capacity", [&] { return CaliContainer_ReadUnframed(good.data(), buf.data(), -1); },
       CALI_BAD_ARG},
      {"write zero count", [&] { return CaliContainer_Write(types, data, lens, 0, out.data()); }, CALI_BAD_ARG},
      {"write negative count", [&] { return CaliContainer_Write(types, data, lens, -1, out.data()); }, CALI_BAD_ARG},
      {"write huge count", [&] { return CaliContainer_Write(types, data, lens, INT32_MAX, out.data()); },
       CALI_BAD_ARG},
      {"write null out", [&] { return CaliContainer_Write(types, data, lens, 1, nullptr); }, CALI_BAD_ARG},
      {"write null lengths", [&] { return CaliContainer_Write(types, data, nullptr, 1, out.data()); }, CALI_BAD_ARG},
      {"write negative length", [&] { return CaliContainer_Write(types, data, negLens, 1, out.data()); },
       CALI_BAD_ARG},
      {"write huge length", [&] { return CaliContainer_Write(types, data, hugeLens, 1, out.data()); },
       CALI_TOO_LARGE},
      {"first record null blob", [&] { return CaliData_ReadFirstRecord(nullptr, rec, 32, &t, &flag); }, CALI_BAD_ARG},
      {"first record short buffer", [&] { return CaliData_ReadFirstRecord(good.data(), rec, 31, &t, &flag); },
       CALI_BAD_ARG},
      {"first record negative n", [&] { return CaliData_ReadFirstRecord(good.data(), rec, -64, &t, &flag); },
       CALI_BAD_ARG},
      {"entry null count", [&] { return CaliData_ReadEntry(good.data(), rec, 64, nullptr, 0); }, CALI_BAD_ARG},
      {"entry negative n", [&] { return CaliData_ReadEntry(good.data(), rec, -1, &n, 0); }, CALI_BAD_ARG},
      {"entry negative index", [&] { return CaliData_ReadEntry(good.data(), rec, 64, &n, -1); }, CALI_BAD_ARG},
      {"entry huge index", [&] { return CaliData_ReadEntry(good.data(), rec, 64, &n, INT32_MAX); }, CALI_NO_ENTRY},
      {"entry zero n", [&] { return CaliData_ReadEntry(good.data(), rec, 0, &n, 0); }, CALI_ENTRY_LONG},
  };
  RunTable(table);
  // The outputs are compared once, after all rows, so a stray write shows up here without naming
  // the row that made it. Fill the buffers per row when hunting one down.
  for (u8 v : buf) EXPECT_EQ(v, kUntouched);
  for (u8 v : out) EXPECT_EQ(v, kUntouched);
  for (f64 v : rec) EXPECT_EQ(v, -7.0);
  EXPECT_EQ(t, -1);
  EXPECT_EQ(l, -1);
  EXPECT_EQ(n, -1);
  EXPECT_EQ(flag, -1);
  CaliContainer_Close(c);
  // A count of 32 with null pointers: the count must not be enough to start reading. There is no
  // return code to compare, so coming back from the call is the whole check.
  CaliData_To30f(nullptr, 32, nullptr);  // tolerated
}

}  // namespace
