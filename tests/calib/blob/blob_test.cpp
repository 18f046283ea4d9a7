// Calibration blobs: module-form conversion and parsing round trips,
// container writing and opening, limits, checksums, reader codes, raw forms,
// and a table of corrupted blobs that must be refused without any read
// outside the blob (exactly sized heap buffers for AddressSanitizer).
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <opencv2/calib3d.hpp>
#include <vector>

#include "calib/calib_blob.h"
#include "calib/calib_rotation.h"
#include "support/calib_records.h"
#include "support/fixtures.h"

namespace {

using vltest::Bytes;
using vltest::ModuleCalib;
using vltest::ModuleCamera;
using vltest::StereoCalib;

// Rotation vector of Euler angles in degrees, by elementary rotations and
// cv::Rodrigues.
cv::Vec3d EulerRotVecRef(const double e[3]) {
  auto rad = [](double a) { return a / 180.0 * 3.141592657; };
  // Transposing the product Rx·Ry·Rz gives its inverse, Rz(-c)·Ry(-b)·Rx(-a). The order of the
  // factors and the transpose both matter as soon as more than one angle is non-zero.
  Eigen::Matrix3d r = (Eigen::AngleAxisd(rad(e[0]), Eigen::Vector3d::UnitX()) *
                       Eigen::AngleAxisd(rad(e[1]), Eigen::Vector3d::UnitY()) *
                       Eigen::AngleAxisd(rad(e[2]), Eigen::Vector3d::UnitZ()))
                          .toRotationMatrix()
                          .transpose();
  cv::Matx33d m;
  // Copied element by element because Eigen stores a Matrix3d by columns and cv::Matx by rows.
  // Copying the memory as a block would hand Rodrigues the transposed matrix, and the vector would
  // come out negated.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m(i, j) = r(i, j);
  cv::Vec3d v;
  cv::Rodrigues(m, v);
  return v;
}

// Checks one camera's share of the 24-value record. A camera's values are not contiguous there, so
// each group has its own base: camera 1 sits at 16..19, 6..7, 8..9 and 10, camera 2 at 20..23,
// 11..12, 13..14 and 15. Slots 0..2 hold the rotation vector and 3..5 the translation.
void ExpectCamera(const f64* out24, int fBase, int kBase, int sizeBase, int k3At, const ModuleCamera& c) {
  // Widening a float to double loses nothing, so exact equality holds. The module has one focal
  // length per camera, and it must appear as both the x and the y value.
  EXPECT_EQ(out24[fBase], static_cast<double>(c.focal));
  EXPECT_EQ(out24[fBase + 1], static_cast<double>(c.focal));
  EXPECT_EQ(out24[fBase + 2], c.ppx);
  EXPECT_EQ(out24[fBase + 3], c.ppy);
  EXPECT_EQ(out24[kBase], static_cast<double>(c.k1));
  EXPECT_EQ(out24[kBase + 1], static_cast<double>(c.k2));
  EXPECT_EQ(out24[k3At], static_cast<double>(c.k3));
  // The record carries the image size at a hundred times the module's number.
  EXPECT_EQ(out24[sizeBase], c.width * 100.0);
  EXPECT_EQ(out24[sizeBase + 1], c.height * 100.0);
}

// Module blob to container to 24 values, compared with the module's own fields. Both swap settings
// are run because the setting decides which module camera becomes camera 1 and which sign the pose
// takes.
TEST(CaliConvert512, RoundTripThroughTaggedParserBothSwaps) {
  ModuleCalib m;
  Bytes blob = m.Blob();
  for (int swap = 0; swap <= 1; ++swap) {
    Bytes container(2048, 0);
    ASSERT_EQ(CaliData_Convert512(blob.data(), 512, swap, container.data(), 2048), 0);
    f64 out[24];
    ASSERT_EQ(CaliData_ParseTagged(container.data(), 2048, out), 0) << "swap " << swap;
    // Without the swap camB comes first; with it camA does.
    const ModuleCamera& cam1 = swap ? m.camA : m.camB;
    const ModuleCamera& cam2 = swap ? m.camB : m.camA;
    ExpectCamera(out, 16, 6, 8, 10, cam1);
    ExpectCamera(out, 20, 11, 13, 15, cam2);
    // The module's pose is taken as it stands when camA is camera 1 and negated when camB is.
    const double sign = swap ? 1.0 : -1.0;
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(out[3 + i], static_cast<double>(m.translation[i] * static_cast<float>(sign)));
    // The module's angles are in radians and the reference takes degrees. The x angle comes from
    // angle164 and the y angle from angle160, so the order here is not that of the field names.
    const double e[3] = {sign * m.angle164 * 180.0 / M_PI, sign * m.angle160 * 180.0 / M_PI,
                         sign * m.angle168 * 180.0 / M_PI};
    cv::Vec3d rv = EulerRotVecRef(e);
    // Compared with a tolerance, unlike the other values, since the rotation passes through
    // trigonometric functions and a change of units on two separate paths.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[i], rv[i], 1e-6);
    // Effective type C1 for both settings.
    f64 rec[32] = {};
    // The flag starts at -1 so that the 0 expected below can only have been written by the reader.
    i32 type = 0, flag = -1;
    ASSERT_EQ(CaliData_ReadFirstRecord(container.data(), rec, 32, &type, &flag), 0);
    EXPECT_EQ(type, CALI_TYPE_C1);
    EXPECT_EQ(flag, 0);
    // Value 31 is the second kind hint. At 1 it selects C1 by itself; at 0 the hints are too small
    // to decide and the entry's own type C1 stands.
    EXPECT_EQ(rec[31], swap ? 1.0 : 0.0);
  }
}

TEST(CaliConvert512, SwapExchangesCamerasAndFlipsTranslation) {
  Bytes blob = ModuleCalib().Blob();
  Bytes c0(2048), c1(2048);
  ASSERT_EQ(CaliData_Convert512(blob.data(), 512, 0, c0.data(), 2048), 0);
  ASSERT_EQ(CaliData_Convert512(blob.data(), 512, 1, c1.data(), 2048), 0);
  f64 r0[32] = {}, r1[32] = {};
  i32 t, f;
  ASSERT_EQ(CaliData_ReadFirstRecord(c0.data(), r0, 32, &t, &f), 0);
  ASSERT_EQ(CaliData_ReadFirstRecord(c1.data(), r1, 32, &t, &f), 0);
  // Record values 0..9 describe camera 1 and 10..19 camera 2 in the same inner order, so a swap is
  // an exchange of the two blocks.
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(r0[i], r1[10 + i]);
    EXPECT_EQ(r0[10 + i], r1[i]);
  }
  // Values 23..25 are the angles and 26..28 the translation. All six change sign, and negation is
  // exact, so no tolerance is needed.
  for (int i = 23; i <= 28; ++i) EXPECT_EQ(r0[i], -r1[i]);
}

TEST(CaliConvert512, ArgumentChecks) {
  Bytes blob = ModuleCalib().Blob();
  Bytes out(2048);
  // The module length must be exactly 512 and the output must hold all 2048 bytes. One byte less
  // on either side gives the same code as a null pointer.
  EXPECT_EQ(CaliData_Convert512(blob.data(), 511, 0, out.data(), 2048), 2);
  EXPECT_EQ(CaliData_Convert512(blob.data(), 512, 0, out.data(), 2047), 2);
  EXPECT_EQ(CaliData_Convert512(nullptr, 512, 0, out.data(), 2048), 2);
  EXPECT_EQ(CaliData_Convert512(blob.data(), 512, 0, nullptr, 2048), 2);
}

TEST(CaliConvert512, ParseTo30fOfConvertedBlob) {
  ModuleCalib m;
  Bytes blob = m.Blob();
  Bytes c(2048);
  // Swap 1 makes camA camera 1 and keeps the translation's sign, so the module's fields can be
  // compared directly below.
  ASSERT_EQ(CaliData_Convert512(blob.data(), 512, 1, c.data(), 2048), 0);
  CalibRecord30 r{};
  ASSERT_EQ(CaliData_ParseTo30f(c.data(), &r), 0);
  // The 30-value record has its own order: intrinsics of camera 1 at 22..25 and of camera 2 at
  // 26..29, sizes at 8..9 and 16..17, k3 at 10 and 18.
  EXPECT_EQ(r.afVal[22], m.camA.focal);
  EXPECT_EQ(r.afVal[24], m.camA.ppx);
  EXPECT_EQ(r.afVal[26], m.camB.focal);
  EXPECT_EQ(r.afVal[29], m.camB.ppy);
  EXPECT_EQ(r.afVal[8], m.camA.width * 100.0f);
  EXPECT_EQ(r.afVal[17], m.camB.height * 100.0f);
  EXPECT_EQ(r.afVal[10], m.camA.k3);
  EXPECT_EQ(r.afVal[18], m.camB.k3);
  EXPECT_EQ(r.afVal[3], m.translation[0]);
  for (int i : {11, 12, 13, 19, 20, 21}) EXPECT_EQ(r.afVal[i], 0.0f);  // 32 values: no k4..k6
}

// --- container -------------------------------------------------------------

// The working image of a stored container and back.
Bytes Work(const Bytes& blob) { return vltest::Reversed(blob); }
// Reversal is its own inverse, so the two names only tell the direction. W[j] is blob[2047 - j]:
// the marker in blob[0..7] becomes W[2040..2047], and a field stored low byte first reads high
// byte first in W, which is why the Be16 helpers are used on W.
Bytes Stored(const Bytes& w) { return vltest::Reversed(w); }
using vltest::GetBe16;
using vltest::PutBe16;

// A plausible record of doubles (32 values unless asked).
std::vector<double> MakeRecord(size_t n = 32) { return StereoCalib::Plausible().RecordD(n); }

// A container of one entry, built by the tests' own writer.
Bytes ContainerOf(i32 type, const std::vector<double>& values) {
  return vltest::ContainerBlob(static_cast<uint16_t>(type), values);
}

TEST(CaliContainer, WriteThenOpenSeveralRecords) {
  const i32 types[3] = {CALI_TYPE_E1, CALI_TYPE_B1, CALI_TYPE_D1};
  // Unequal lengths, one of them odd, give the data offsets 0, 17 and 273, so a reader that
  // assumed aligned or equally sized records would fail.
  Bytes r0 = vltest::RandomBytes(17, 1), r1 = vltest::RandomBytes(256, 2), r2 = vltest::RandomBytes(300, 3);
  const u8* data[3] = {r0.data(), r1.data(), r2.data()};
  const i32 lens[3] = {17, 256, 300};
  Bytes blob(2048);
  ASSERT_EQ(CaliContainer_Write(types, data, lens, 3, blob.data()), 0);
  // As passed: marker first, count low byte first, entry k from 16 + 8k
  // (checksum, length, offset, type, each low byte first).
  for (int i = 0; i < 8; ++i) EXPECT_EQ(blob[i], 0xFF);
  EXPECT_EQ(blob[8], 3);
  EXPECT_EQ(blob[9], 0);
  // This byte is W[2037], whose lowest bit is the byte-order flag.
  EXPECT_EQ(blob[10], 0);
  i32 offset = 0;
  for (int k = 0; k < 3; ++k) {
    const u8* e = blob.data() + 16 + 8 * k;
    EXPECT_EQ(e[0] | (e[1] << 8), CaliContainer_Checksum(data[k], lens[k]));
    EXPECT_EQ(e[2] | (e[3] << 8), lens[k]);
    EXPECT_EQ(e[4] | (e[5] << 8), offset);
    EXPECT_EQ(e[6] | (e[7] << 8), types[k]);
    // Record data run backwards from the end of the blob. The second record has offset 17, so its
    // first byte is at blob[2030] and its next at blob[2029].
    for (i32 i = 0; i < lens[k]; ++i) EXPECT_EQ(blob[2047 - offset - i], data[k][i]);
    offset += lens[k];
  }
  CaliContainer* c = nullptr;
  ASSERT_EQ(CaliContainer_Open(blob.data(), &c), 0);
  i32 count = 0, flag = -1;
  EXPECT_EQ(CaliContainer_GetEntryCount(c, &count), 0);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(CaliContainer_GetByteOrderFlag(c, &flag), 0);
  EXPECT_EQ(flag, 0);
  for (int k = 0; k < 3; ++k) {
    i32 type = 0, len = 0;
    ASSERT_EQ(CaliContainer_GetEntryInfo(c, k, &type, &len), 0);
    EXPECT_EQ(type, types[k]);
    EXPECT_EQ(len, lens[k]);
    Bytes got(lens[k]);
    ASSERT_EQ(CaliContainer_ReadEntry(c, k, got.data(), lens[k]), 0);
    EXPECT_EQ(0, std::memcmp(got.data(), data[k], lens[k]));
    Bytes part(5);
    ASSERT_EQ(CaliContainer_ReadEntry(c, k, part.data(), 5), 0);  // min(length, capacity)
    EXPECT_EQ(0, std::memcmp(part.data(), data[k], 5));
  }
  i32 t, l;
  // Valid indices are 0..2 here; the first index past the end, a negative one and a null output
  // all give the bad-argument code.
  EXPECT_EQ(CaliContainer_GetEntryInfo(c, 3, &t, &l), 2);
  EXPECT_EQ(CaliContainer_GetEntryInfo(c, -1, &t, &l), 2);
  EXPECT_EQ(CaliContainer_GetEntryInfo(c, 0, nullptr, &l), 2);
  EXPECT_EQ(CaliContainer_GetEntryCount(nullptr, &count), 2);
  CaliContainer_Close(c);
  CaliContainer_Close(nullptr);
  // The first-record reader skips E1 and takes the B1 record.
  std::vector<double> buf(32, 0.0);
  i32 type = 0;
  ASSERT_EQ(CaliData_ReadFirstRecord(blob.data(), buf.data(), 32, &type, &flag), 0);
  // The B1 record has 256 bytes, exactly 32 doubles. It is compared as bytes because random bits
  // may form NaN, which never equals itself. The type is left unchecked, since the hints at values
  // 30 and 31 are random too.
  EXPECT_EQ(0, std::memcmp(buf.data(), r1.data(), 256));
}

// The library's writer lays out W as the tests' own writer does; only the
// filler between the data and the directory differs (zeros there, the first
// record cycled and exclusive-ored with 0xAA here).
TEST(CaliContainer, WriterMatchesTheLayoutBuiltFromFields) {
  const std::vector<double> values = MakeRecord(38);
  const Bytes data = vltest::DoubleBytes(values);
  Bytes blob(2048);
  ASSERT_EQ(CaliContainer_WriteOne(CALI_TYPE_C1, data.data(), static_cast<i32>(data.size()), blob.data()), CALI_OK);
  const Bytes w = Work(blob), ref = vltest::ContainerWork({{CALI_TYPE_C1, data}});
  for (size_t j = 0; j < 2048; ++j) {
    // 38 doubles take 304 bytes, so the filler covers W[304..2023]. The single directory entry
    // starts at 2024, which is 2048 less 16 bytes of header and 8 of entry.
    if (j >= data.size() && j < 2024)
      ASSERT_EQ(w[j], data[(j - data.size()) % data.size()] ^ 0xAA) << j;
    else
      ASSERT_EQ(w[j], ref[j]) << j;
  }
}

TEST(CaliContainer, WriterLimitsAndFiller) {
  std::vector<i32> types(201, CALI_TYPE_B1), lens(201, 2);
  Bytes two = {1, 2};
  std::vector<const u8*> data(201, two.data());
  Bytes out(2048);
  EXPECT_EQ(CaliContainer_Write(types.data(), data.data(), lens.data(), 200, out.data()), 0);  // 400+1600+16
  // 201 entries would still fit, with 402 + 1608 + 16 = 2026 bytes, so it is the limit on the
  // count that refuses them and not the space.
  EXPECT_EQ(CaliContainer_Write(types.data(), data.data(), lens.data(), 201, out.data()), 2);
  EXPECT_EQ(CaliContainer_Write(types.data(), data.data(), lens.data(), 0, out.data()), 2);
  CaliContainer* c = nullptr;
  ASSERT_EQ(CaliContainer_Write(types.data(), data.data(), lens.data(), 200, out.data()), 0);
  ASSERT_EQ(CaliContainer_Open(out.data(), &c), 0);
  i32 count = 0;
  CaliContainer_GetEntryCount(c, &count);
  EXPECT_EQ(count, 200);  // the entry list grew by doubling past 128
  CaliContainer_Close(c);

  Bytes big = vltest::RandomBytes(2025, 5);
  // 2025 + 8 + 16 = 2049, one byte more than the blob holds. Lack of space has its own code, 9,
  // apart from the 2 for bad arguments.
  EXPECT_EQ(CaliContainer_WriteOne(CALI_TYPE_B1, big.data(), 2025, out.data()), 9);
  ASSERT_EQ(CaliContainer_WriteOne(CALI_TYPE_B1, big.data(), 2016, out.data()), 0);  // 2016+8+16 = 2040
  Bytes w = Work(out);
  // The 8 bytes left between data and directory take the first 8 bytes of the record, each
  // exclusive-ored with 0xAA.
  for (int j = 2016; j < 2024; ++j) EXPECT_EQ(w[j], big[j - 2016] ^ 0xAA) << j;
  ASSERT_EQ(CaliContainer_Open(out.data(), &c), 0);
  CaliContainer_Close(c);

  // Filler cycles through the first record.
  Bytes small = {10, 20, 30};
  ASSERT_EQ(CaliContainer_WriteOne(CALI_TYPE_C1, small.data(), 3, out.data()), 0);
  w = Work(out);
  // The cycle starts at the end of the data, at j = 3. As 3 is also the record's length, j % 3
  // equals (j - 3) % 3 and no shift is needed.
  for (int j = 3; j < 2024; ++j) ASSERT_EQ(w[j], small[j % 3] ^ 0xAA) << j;
  // These five header bytes lie between the first directory entry and the byte-order flag at
  // W[2037].
  for (int j = 2032; j < 2037; ++j) EXPECT_EQ(w[j], 0);
  EXPECT_EQ(CaliContainer_WriteOne(CALI_TYPE_C1, small.data(), 0, out.data()), 2);
}

TEST(CaliContainer, ChecksumAndReverse) {
  Bytes ff(256, 0xFF);
  // The checksum is a byte sum kept to 16 bits. 256 · 255 = 65280 still fits, while the 300 bytes
  // below sum to 76500 and wrap to 10964.
  EXPECT_EQ(CaliContainer_Checksum(ff.data(), 256), 65280);
  Bytes many(300, 0xFF);
  EXPECT_EQ(CaliContainer_Checksum(many.data(), 300), (300 * 255) % 65536);
  Bytes b = vltest::RandomBytes(2048, 4);
  Bytes r = b;
  CaliContainer_Reverse(r.data());
  EXPECT_EQ(r, Work(b));
  // These tests expect a little-endian host; the directory and record layouts checked here are
  // read on that footing.
  EXPECT_EQ(CaliContainer_HostIsBigEndian(), 0);
  u8 v[16];
  for (int i = 0; i < 16; ++i) v[i] = static_cast<u8>(i);
  CaliData_SwapBytes8(v, 2);
  // Each group of 8 bytes is reversed on its own and the groups keep their places: v[0] becomes 7
  // and v[8] becomes 15, where one reversal of all 16 bytes would give 15 and 7.
  EXPECT_EQ(v[0], 7);
  EXPECT_EQ(v[7], 0);
  EXPECT_EQ(v[8], 15);
}

TEST(CaliContainer, OpenFailsWithoutLeaksOnAllocationFailure) {
  Bytes blob = ContainerOf(CALI_TYPE_C1, MakeRecord());
  // Opening makes at least two allocations, and the failure of either must be reported the same
  // way. The hook lives for one pass of the loop, so each pass starts afresh.
  for (long nth = 1; nth <= 2; ++nth) {
    // A pointer that is not null on entry shows that a failed open clears the output itself.
    CaliContainer* c = reinterpret_cast<CaliContainer*>(0x1);
    vltest::AllocFailure fail(nth);
    EXPECT_EQ(CaliContainer_Open(blob.data(), &c), 4);
    EXPECT_EQ(c, nullptr);
  }
  vltest::AllocFailure fail(1);
  CalibRecord30 r{};
  // The allocation code must come through the parser unchanged and not turn into the 2 used for
  // bad data.
  EXPECT_EQ(CaliData_ParseTo30f(blob.data(), &r), 4);
}

// --- record types and reader codes ------------------------------------------

TEST(CaliParse, EffectiveTypeDecidesAcceptance) {
  std::vector<double> rec = MakeRecord();
  // With both hints zero their sum is below 0.1, so the entry type C3 stands, and neither parser
  // accepts it.
  rec[30] = 0.0;
  rec[31] = 0.0;
  f64 out[24];
  f32 outf[24];
  Bytes c3 = ContainerOf(CALI_TYPE_C3, rec);
  EXPECT_EQ(CaliData_ParseTagged(c3.data(), 2048, out), 2);
  EXPECT_EQ(CaliData_ParseRaw(c3.data(), 2048, outf), 2);
  rec[30] = 1.0;  // d30 > d31: B1
  c3 = ContainerOf(CALI_TYPE_C3, rec);
  EXPECT_EQ(CaliData_ParseTagged(c3.data(), 2048, out), 0);
  f64 buf[32] = {};
  i32 type, flag;
  CaliData_ReadFirstRecord(c3.data(), buf, 32, &type, &flag);
  EXPECT_EQ(type, CALI_TYPE_B1);
  EXPECT_EQ(CaliData_ParseRaw(c3.data(), 2048, outf), 0);
  // At 2048 bytes the raw parser reads the container form too. Its result must be the tagged
  // parser's, narrowed to float.
  for (int i = 0; i < 24; ++i) EXPECT_EQ(outf[i], static_cast<f32>(out[i]));
  // B2 and C2 are refused; D1 with no hints stays D1 and is refused.
  rec[30] = rec[31] = 0.0;
  for (i32 t : {CALI_TYPE_B2, CALI_TYPE_C2, CALI_TYPE_D1}) {
    Bytes c = ContainerOf(t, rec);
    EXPECT_EQ(CaliData_ParseTagged(c.data(), 2048, out), 2) << std::hex << t;
  }
  // The out record is written before the plausibility test.
  rec[31] = 1.0;
  // A focal length has to exceed 10, so exactly 10 fails. Value 31 was set to 1 first so that the
  // type is acceptable and only this value can cause the refusal.
  rec[0] = 10.0;
  Bytes c = ContainerOf(CALI_TYPE_B1, rec);
  std::memset(out, 0, sizeof(out));
  EXPECT_EQ(CaliData_ParseTagged(c.data(), 2048, out), 2);
  // Callers must go by the return code: a filled record does not mean that the blob was accepted.
  EXPECT_EQ(out[16], 10.0);
  EXPECT_EQ(out[22], rec[12]);
}

// The comparisons of the kind hints at their ties: hints summing to exactly
// 0.1 decide by comparison; equal hints decide for C1 (B1 needs d30 > d31).
TEST(CaliParse, KindHintTies) {
  struct Case {
    double d30, d31;
    i32 entryType, effective;
  } cases[] = {{0.05, 0.05, CALI_TYPE_D1, CALI_TYPE_C1},   // sum 0.1 exactly, equal hints
               {0.5, 0.5, CALI_TYPE_B1, CALI_TYPE_C1},     // equal hints
               {0.0500001, 0.05, CALI_TYPE_D1, CALI_TYPE_B1},
               {0.04, 0.05, CALI_TYPE_D1, CALI_TYPE_D1},   // sum below 0.1: the entry type stands
               {0.1, 0.0, CALI_TYPE_C3, CALI_TYPE_B1},     // sum 0.1: d30 > d31
               {0.0, 0.1, CALI_TYPE_C3, CALI_TYPE_C1}};
  // Guards the premise of the first case. If the sum fell just below 0.1, that case would test the
  // entry type and not the comparison of equal hints.
  ASSERT_EQ(0.05 + 0.05, 0.1);
  for (const Case& c : cases) {
    std::vector<double> rec = MakeRecord();
    rec[30] = c.d30;
    rec[31] = c.d31;
    const Bytes blob = ContainerOf(c.entryType, rec);
    f64 buf[32] = {};
    i32 type = -1, flag = -1;
    // Reading succeeds for D1 as well; the refusal of a type belongs to the parsers and not to the
    // record reader.
    ASSERT_EQ(CaliData_ReadFirstRecord(blob.data(), buf, 32, &type, &flag), CALI_OK);
    EXPECT_EQ(type, c.effective) << c.d30 << " " << c.d31;
    f64 out[24];
    const bool accepted = c.effective == CALI_TYPE_B1 || c.effective == CALI_TYPE_C1;
    EXPECT_EQ(CaliData_ParseTagged(blob.data(), 2048, out), accepted ? CALI_OK : CALI_BAD_ARG) << c.d30;
  }
}

TEST(CaliParse, SwappedParserExchangesCameras) {
  std::vector<double> rec = MakeRecord();
  Bytes c = ContainerOf(CALI_TYPE_C1, rec);
  f64 a[24], b[24];
  ASSERT_EQ(CaliData_ParseTagged(c.data(), 2048, a), 0);
  ASSERT_EQ(CaliData_ParseTaggedSwapped(c.data(), 2048, b), 0);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(a[16 + i], b[20 + i]);
    EXPECT_EQ(a[20 + i], b[16 + i]);
  }
  for (int i = 0; i < 3; ++i) EXPECT_EQ(b[3 + i], -a[3 + i]);
  // The swapped parser negates the three angles one by one and composes them in the usual order,
  // so the reference is given negated angles and not an inverted matrix.
  const double e[3] = {-rec[23], -rec[24], -rec[25]};
  cv::Vec3d rv = EulerRotVecRef(e);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(b[i], rv[i], 1e-9);
}

TEST(CaliParse, UnframedFallback) {
  Bytes blob = ContainerOf(CALI_TYPE_C1, MakeRecord());
  Bytes w = Work(blob);
  w[2043] ^= 1;  // one marker byte changed: not a container any more
  Bytes bad = Stored(w);
  CaliContainer* c = nullptr;
  EXPECT_EQ(CaliContainer_Open(bad.data(), &c), 2);
  EXPECT_EQ(c, nullptr);
  // The data are read unframed (type 0, hints d30 = 0, d31 = 1: C1).
  f64 out[24];
  EXPECT_EQ(CaliData_ParseTagged(bad.data(), 2048, out), 0);
  EXPECT_EQ(out[16], 1500.0);
  std::vector<double> rec = MakeRecord();
  // The record's second hint is normally 1. Without it nothing names the kind, because the
  // unframed path has no entry type to fall back on.
  rec[31] = 0.0;
  w = Work(ContainerOf(CALI_TYPE_C1, rec));
  w[2040] = 0;
  bad = Stored(w);
  EXPECT_EQ(CaliData_ParseTagged(bad.data(), 2048, out), 2);  // d30 + d31 < 0.1
  CalibRecord30 r{};
  EXPECT_EQ(CaliData_ParseTo30f(bad.data(), &r), 2);  // no fallback here
  // The unframed length comes from W[2028]; a short one leaves zeros.
  Bytes u(256, 0xEE);
  w = Work(ContainerOf(CALI_TYPE_C1, MakeRecord()));
  w[2047] = 0;
  PutBe16(w, 2028, 16);
  bad = Stored(w);
  EXPECT_EQ(CaliContainer_ReadUnframed(bad.data(), u.data(), 256), 0);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(u[i], w[i]);
  EXPECT_EQ(u[16], 0xEE);
}

TEST(CaliParse, EmptyContainerAndLongEntry) {
  // Only the marker is set, so the count is 0: a well-formed container with no entries.
  Bytes w(2048, 0);
  for (int i = 2040; i < 2048; ++i) w[i] = 0xFF;
  Bytes empty = Stored(w);
  f64 out[24];
  CalibRecord30 r{};
  EXPECT_EQ(CaliData_ParseTagged(empty.data(), 2048, out), 2);
  // The two parsers report this case differently: the tagged one gives the general 2, this one the
  // specific code.
  EXPECT_EQ(CaliData_ParseTo30f(empty.data(), &r), CALI_NO_ENTRY);
  // One value more than the 64 doubles, 512 bytes, that an entry may hold for this reader.
  Bytes c = ContainerOf(CALI_TYPE_C1, MakeRecord(65));  // 520 bytes
  EXPECT_EQ(CaliData_ParseTo30f(c.data(), &r), CALI_ENTRY_LONG);
  f64 buf[64];
  i32 count = 0;
  // Index 1 does not exist in a container of one entry. The answer is about the index, although
  // entry 0 is itself too long.
  EXPECT_EQ(CaliData_ReadEntry(c.data(), buf, 64, &count, 1), CALI_NO_ENTRY);
}

TEST(CaliParse, To30fValueCounts) {
  struct Case {
    size_t n;
    // Six values are read from here, three for each camera. With 38 values they are 32..37; with
    // 40 or more they start one later, at 33..38, and value 32 is left out. Records of 32 or 35
    // values give zeros.
    int first;  // first source index of camera 1 k4, or -1 for none
  } cases[] = {{32, -1}, {35, -1}, {38, 32}, {40, 33}, {64, 33}};
  for (const auto& cs : cases) {
    std::vector<double> rec = MakeRecord(cs.n);
    Bytes c = ContainerOf(CALI_TYPE_E1, rec);  // any type at index 0
    CalibRecord30 r{};
    ASSERT_EQ(CaliData_ParseTo30f(c.data(), &r), 0) << cs.n;
    // The first output comes from value 20, not from the angles at 23..25.
    EXPECT_EQ(r.afVal[0], static_cast<f32>(rec[20]));
    EXPECT_EQ(r.afVal[5], static_cast<f32>(rec[28]));
    EXPECT_EQ(r.afVal[8], static_cast<f32>(rec[8]));
    EXPECT_EQ(r.afVal[18], static_cast<f32>(rec[17]));
    EXPECT_EQ(r.afVal[25], static_cast<f32>(rec[3]));
    EXPECT_EQ(r.afVal[29], static_cast<f32>(rec[13]));
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(r.afVal[11 + i], cs.first < 0 ? 0.0f : static_cast<f32>(rec[cs.first + i])) << cs.n;
      EXPECT_EQ(r.afVal[19 + i], cs.first < 0 ? 0.0f : static_cast<f32>(rec[cs.first + 3 + i])) << cs.n;
    }
  }
}

TEST(CaliParse, BigEndianRecordValues) {
  std::vector<double> rec = MakeRecord(38);
  std::vector<double> swapped = rec;
  // Only the doubles are byte-swapped. The directory fields keep their usual order, so the flag
  // concerns record values alone.
  CaliData_SwapBytes8(reinterpret_cast<u8*>(swapped.data()), 38);
  Bytes w = Work(ContainerOf(CALI_TYPE_C1, swapped));
  // Sets the byte-order flag. It lies in the header, outside the record bytes covered by the
  // checksum, so the checksum stays valid.
  w[2037] |= 1;
  Bytes be = Stored(w);
  Bytes le = ContainerOf(CALI_TYPE_C1, rec);
  f64 a[24], b[24];
  ASSERT_EQ(CaliData_ParseTagged(le.data(), 2048, a), 0);
  ASSERT_EQ(CaliData_ParseTagged(be.data(), 2048, b), 0);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(a[i], b[i]);
  CalibRecord30 ra{}, rb{};
  ASSERT_EQ(CaliData_ParseTo30f(le.data(), &ra), 0);
  ASSERT_EQ(CaliData_ParseTo30f(be.data(), &rb), 0);
  EXPECT_EQ(0, std::memcmp(&ra, &rb, sizeof(ra)));
}

// --- raw forms ---------------------------------------------------------------

Bytes RawBlob(size_t length, const std::vector<float>& values, uint32_t noiseSeed) {
  return vltest::RawBlob(length, values, noiseSeed);
}

TEST(CaliParseRaw, OnlyLeadingValuesCount) {
  std::vector<double> d = MakeRecord();
  // 29 values, 0..28, are all that the unswapped parse depends on: noise from value 29 on must
  // leave its result unchanged.
  std::vector<float> v29(d.begin(), d.begin() + 29);
  std::vector<float> v32(d.begin(), d.begin() + 32);
  struct Case {
    size_t length, at;
  } cases[] = {{200, 0}, {388, 0}, {512, 0}, {4112, 4}};
  for (const auto& cs : cases) {
    f32 clean[24], noisy[24];
    Bytes zeroTail = RawBlob(cs.length, v29, 0);
    Bytes noiseTail = RawBlob(cs.length, v29, 17);
    ASSERT_EQ(CaliData_ParseRaw(zeroTail.data(), static_cast<i32>(cs.length), clean), 0) << cs.length;
    ASSERT_EQ(CaliData_ParseRaw(noiseTail.data(), static_cast<i32>(cs.length), noisy), 0) << cs.length;
    EXPECT_EQ(0, std::memcmp(clean, noisy, sizeof(clean)));
    EXPECT_EQ(clean[16], 1500.0f);
    // The expected value is narrowed the same way as the input, since 400000.2 has no exact float
    // form.
    EXPECT_EQ(clean[8], static_cast<f32>(400000.2));
    EXPECT_EQ(clean[20], 1320.0f);
    // With the swap, values 29..31 stay but are carried; 32 on are unread.
    zeroTail = RawBlob(cs.length, v32, 0);
    noiseTail = RawBlob(cs.length, v32, 18);
    ASSERT_EQ(CaliData_ParseRawSwapped(zeroTail.data(), static_cast<i32>(cs.length), clean), 0);
    ASSERT_EQ(CaliData_ParseRawSwapped(noiseTail.data(), static_cast<i32>(cs.length), noisy), 0);
    EXPECT_EQ(0, std::memcmp(clean, noisy, sizeof(clean)));
    EXPECT_EQ(clean[16], 1320.0f);
    EXPECT_EQ(clean[3], 12.5f);
  }
}

TEST(CaliParseRaw, FocalLengthMustExceedTen) {
  std::vector<double> d = MakeRecord();
  std::vector<float> v(d.begin(), d.begin() + 32);
  f32 out[24];
  v[0] = 10.0f;
  Bytes b = RawBlob(512, v, 0);
  EXPECT_EQ(CaliData_ParseRaw(b.data(), 512, out), 2);
  EXPECT_EQ(out[16], 10.0f);  // written all the same
  v[0] = 10.001f;
  b = RawBlob(512, v, 0);
  EXPECT_EQ(CaliData_ParseRaw(b.data(), 512, out), 0);
}

// --- corrupted blobs -----------------------------------------------------------

// A base container whose record has no kind hints, so that the unframed
// fallback refuses it too: every corruption below must end in a non-zero code.
Bytes BaseContainerW() {
  std::vector<double> rec = MakeRecord();
  // The intact base is still accepted, because its entry type C1 stands when the hints are zero. A
  // refusal in the table test is therefore due to the corruption.
  rec[31] = 0.0;
  return Work(ContainerOf(CALI_TYPE_C1, rec));
}

// A named damage done to the working image W, not to the stored blob, so the offsets are those of
// W: type at 2024, offset at 2026, length at 2028, checksum at 2030, count at 2038. The caller
// reverses the result before parsing.
struct Corruption {
  const char* name;
  void (*apply)(Bytes& w);
};

// Entries fall into three groups: damaged marker, count or directory fields; contents that no
// longer match the checksum; and implausible focal lengths under a renewed checksum. Some sit
// right at a bound, such as 1792 + 256 = 2048. A count of 2 makes W[2016..2023], zeros from the
// tests' writer, serve as a directory entry.
const Corruption kCorruptions[] = {
    {"marker byte", [](Bytes& w) { w[2047] = 0xFE; }},
    {"first marker byte", [](Bytes& w) { w[2040] = 0x00; }},
    {"count 201", [](Bytes& w) { PutBe16(w, 2038, 201); }},
    {"count 0xFFFF", [](Bytes& w) { PutBe16(w, 2038, 0xFFFF); }},
    {"count 2, second entry garbage", [](Bytes& w) { PutBe16(w, 2038, 2); }},
    {"type 0", [](Bytes& w) { PutBe16(w, 2024, 0); }},
    {"type 0xFFB3", [](Bytes& w) { PutBe16(w, 2024, 0xFFB3); }},
    {"offset 2048", [](Bytes& w) { PutBe16(w, 2026, 2048); }},
    {"offset 0xFFFF", [](Bytes& w) { PutBe16(w, 2026, 0xFFFF); }},
    {"offset 2047 length 1", [](Bytes& w) { PutBe16(w, 2026, 2047); PutBe16(w, 2028, 1); }},
    {"offset + length 2048", [](Bytes& w) { PutBe16(w, 2026, 1792); PutBe16(w, 2028, 256); }},
    {"length 0", [](Bytes& w) { PutBe16(w, 2028, 0); }},
    {"length 0xFFFF", [](Bytes& w) { PutBe16(w, 2028, 0xFFFF); }},
    {"length 2048", [](Bytes& w) { PutBe16(w, 2028, 2048); }},
    {"checksum off by one", [](Bytes& w) { PutBe16(w, 2030, (GetBe16(w, 2030) + 1) & 0xFFFF); }},
    {"record byte changed", [](Bytes& w) { w[5] ^= 0x40; }},
    {"focal NaN", [](Bytes& w) {
       // Every ordered comparison with NaN is false, so a check of the form "refuse if too small"
       // would let it pass; the value must be required to exceed the bound.
       double nan = std::nan("");
       std::memcpy(w.data(), &nan, 8);
       // The checksum is renewed over all 256 record bytes, so the refusal has to come from the
       // value itself.
       PutBe16(w, 2030, vltest::ByteSum(w.data(), 256));
     }},
    {"focal zero", [](Bytes& w) {
       // Byte 8 is value 1, the y focal length of camera 1: both focal lengths of a camera are
       // tested, not just the first.
       std::memset(w.data() + 8, 0, 8);
       PutBe16(w, 2030, vltest::ByteSum(w.data(), 256));
     }},
    {"camera 2 focal zero", [](Bytes& w) {
       // Byte 80 is value 10, the x focal length of camera 2; the NaN case below uses value 11 at
       // byte 88.
       std::memset(w.data() + 80, 0, 8);
       PutBe16(w, 2030, vltest::ByteSum(w.data(), 256));
     }},
    {"camera 2 focal NaN", [](Bytes& w) {
       double nan = std::nan("");
       std::memcpy(w.data() + 88, &nan, 8);
       PutBe16(w, 2030, vltest::ByteSum(w.data(), 256));
     }},
    {"all bytes 0xFF", [](Bytes& w) { std::fill(w.begin(), w.end(), 0xFF); }},
    {"all bytes zero", [](Bytes& w) { std::fill(w.begin(), w.end(), 0); }},
};

TEST(CaliCorrupt, EveryParserRefusesCleanly) {
  for (const auto& cor : kCorruptions) {
    // Each corruption starts from a fresh base, so damage does not add up from one case to the
    // next.
    Bytes w = BaseContainerW();
    cor.apply(w);
    Bytes stored = Stored(w);
    // Exactly sized heap copies: any read past the end is an ASan error.
    std::vector<u8> blob(stored.begin(), stored.end());
    f64 out[24];
    f32 outf[24];
    CalibRecord30 r{};
    EXPECT_NE(CaliData_ParseTagged(blob.data(), 2048, out), 0) << cor.name;
    EXPECT_NE(CaliData_ParseTaggedSwapped(blob.data(), 2048, out), 0) << cor.name;
    EXPECT_NE(CaliData_ParseRaw(blob.data(), 2048, outf), 0) << cor.name;
    EXPECT_NE(CaliData_ParseRawSwapped(blob.data(), 2048, outf), 0) << cor.name;
    EXPECT_NE(CaliData_ParseTo30f(blob.data(), &r), 0) << cor.name;
    // The parsers work on the reversed image, but they must not reverse the caller's bytes in
    // place.
    EXPECT_EQ(stored, Bytes(blob.begin(), blob.end())) << "blob modified: " << cor.name;
  }
}

TEST(CaliCorrupt, TruncatedAndOddLengths) {
  Bytes full = Stored(BaseContainerW());
  for (i32 len : {0, 1, 16, 200, 388, 512, 1024, 2047, 2049, -1}) {
    size_t n = len > 0 ? static_cast<size_t>(len) : 0;
    // Lengths of 0 and below still get one byte, so the pointer is valid and the refusal can only
    // come from the length.
    std::unique_ptr<u8[]> blob(new u8[n + (n == 0)]);
    // For 2049 the copy stops at the 2048 bytes available and the last byte stays unset.
    std::memcpy(blob.get(), full.data(), std::min(n, full.size()));
    f64 out[24];
    EXPECT_EQ(CaliData_ParseTagged(blob.get(), len, out), 2) << len;
    EXPECT_EQ(CaliData_ParseTaggedSwapped(blob.get(), len, out), 2) << len;
  }
  for (i32 len : {0, 1, 199, 201, 387, 389, 511, 513, 2047, 4111, 4113, -4112}) {
    size_t n = len > 0 ? static_cast<size_t>(len) : 0;
    std::unique_ptr<u8[]> blob(new u8[n + (n == 0)]);
    // Four bytes of 0x41 form a float of about 12.08, which would pass as a focal length. The
    // wrong length is thus the only ground for refusal.
    std::memset(blob.get(), 0x41, n + (n == 0));
    f32 out[24];
    EXPECT_EQ(CaliData_ParseRaw(blob.get(), len, out), 2) << len;
    EXPECT_EQ(CaliData_ParseRawSwapped(blob.get(), len, out), 2) << len;
  }
  // Raw forms of exactly their size with zero or NaN focal lengths.
  for (i32 len : {200, 388, 512, 4112}) {
    for (float fx : {0.0f, std::nanf(""), -1500.0f}) {
      std::unique_ptr<u8[]> blob(new u8[len]);
      std::memset(blob.get(), 0, len);
      std::vector<double> d = MakeRecord();
      std::vector<float> v(d.begin(), d.begin() + 29);
      v[1] = fx;
      // In the 4112-byte form the values begin 4 bytes in; the other forms begin with them.
      std::memcpy(blob.get() + (len == 4112 ? 4 : 0), v.data(), v.size() * 4);
      f32 out[24];
      EXPECT_EQ(CaliData_ParseRaw(blob.get(), len, out), 2) << len << " " << fx;
      // After the swap the bad focal length belongs to camera 2, so this covers the check on that
      // camera as well.
      EXPECT_EQ(CaliData_ParseRawSwapped(blob.get(), len, out), 2) << len << " " << fx;
    }
  }
  f64 out[24];
  EXPECT_EQ(CaliData_ParseTagged(nullptr, 2048, out), 2);
  EXPECT_EQ(CaliData_ParseTagged(full.data(), 2048, nullptr), 2);
  EXPECT_EQ(CaliData_ParseTo30f(nullptr, nullptr), 2);
}

}  // namespace
