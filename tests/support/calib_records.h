// Calibration records and blobs for tests, built from named fields: the
// 38-float CalibRecord, the 30-float CalibRecord30, the value lists of a
// container entry (CalibRecordD), the tagged 2048-byte container, the raw
// float forms and the 512-byte module form. The container writer here is the
// tests' own (the working image W, reversed), independent of the library's.
#ifndef VORLUNE_TESTS_SUPPORT_CALIB_RECORDS_H
#define VORLUNE_TESTS_SUPPORT_CALIB_RECORDS_H

#include <cstdint>
#include <vector>

#include "calib/calib_blob.h"
#include "platform/vl_types.h"

namespace vltest {

using Bytes = std::vector<uint8_t>;

// One camera's intrinsics and lens distortion.
struct CalibCamera {
  double fx = 0, fy = 0, cx = 0, cy = 0, skew = 0;
  double k1 = 0, k2 = 0, k3 = 0;  // coefficients of r^2, r^4, r^6
  int width = 0, height = 0;      // stored image size (0: none stored)
  double p1 = 0, p2 = 0;          // tangential coefficients, carried in the size fields
  double k4 = 0, k5 = 0, k6 = 0;  // coefficients of r, r^3, r^5
  // The x100 encoding: size * 100 + tangential coefficient.
  double WidthField() const { return width * 100.0 + p1; }
  double HeightField() const { return height * 100.0 + p2; }
};

// A stereo calibration: camera 1 (the reference), camera 2 and their pose.
struct StereoCalib {
  CalibCamera cam1, cam2;
  double rotVec[3] = {0, 0, 0};       // Rodrigues vector, radians
  double euler[3] = {0, 0, 0};        // the same rotation as Euler angles, degrees
  double translation[3] = {0, 0, 0};
  double value29 = 0;                 // not read
  double hint30 = 0, hint31 = 0;      // record-kind hints

  // A plausible calibration of a 4000 x 3000 camera 1 and a 3264 x 2448
  // camera 2 (the values the container tests use).
  static StereoCalib Plausible();

  // The CalibRecordD values: 32 basic values; with n = 38 k4..k6 of camera 1
  // at 32..34 and of camera 2 at 35..37; with n >= 39 value 32 unused (0.001 *
  // 32) and k4..k6 at 33..35 and 36..38; further values 0.001 * index.
  std::vector<double> RecordD(size_t n = 32) const;
  // The same values as floats (the raw blob forms).
  std::vector<float> RecordF(size_t n = 32) const;
  // The 38-float record read by the calibrated rectification (29, 30 = 0, 31 = 1).
  CalibRecord Record() const;
  // The 30-float record of the calibration setters.
  CalibRecord30 Record30() const;
};

// One entry of a container: type and record bytes.
struct CaliEntryFields {
  uint16_t type;
  Bytes data;
};

// Bytes of the doubles, in host order (big-endian when asked).
Bytes DoubleBytes(const std::vector<double>& values, bool bigEndian = false);

// The working image W of a container holding `entries` (records packed from
// offset 0 in directory order, zero filler, flag byte bit 0 = bigEndianFlag).
Bytes ContainerWork(const std::vector<CaliEntryFields>& entries, bool bigEndianFlag = false);
// W and the blob as passed (byte-reversed) convert into each other.
Bytes Reversed(const Bytes& b);
// The blob of one entry of `values`.
Bytes ContainerBlob(uint16_t type, const std::vector<double>& values, bool bigEndian = false);
// Big-endian 16-bit fields of W.
void PutBe16(Bytes& w, size_t offset, uint32_t v);
uint32_t GetBe16(const Bytes& w, size_t offset);
// Sum of the bytes modulo 65536.
uint16_t ByteSum(const uint8_t* p, size_t n);

// A raw blob of `length` bytes (200, 388, 512, or 4112 with the floats from
// byte 4) holding `values` from its start, the rest zero or, with a seed,
// random bytes.
Bytes RawBlob(size_t length, const std::vector<float>& values, uint32_t noiseSeed = 0);

// The 512-byte module form of calibration mode 1.
struct ModuleCamera {
  float focal;
  int16_t ppx, ppy, height, width;
  float k1, k2, k3;
};

struct ModuleCalib {
  ModuleCamera camA{1510.5f, 2000, 1500, 3000, 4000, 0.05f, -0.1f, 0.02f};
  ModuleCamera camB{1320.25f, 1630, 1224, 2448, 3264, 0.03f, -0.05f, 0.01f};
  // Rotation angles in radians at offsets 160, 164, 168 (second, first and
  // third Euler angle).
  float angle160 = 0.01f, angle164 = -0.02f, angle168 = 0.005f;
  float translation[3] = {-12.5f, 0.3f, 0.1f};
  // Fields not listed hold random bytes from noiseSeed.
  Bytes Blob(uint32_t noiseSeed = 99) const;
};

}  // namespace vltest

#endif
