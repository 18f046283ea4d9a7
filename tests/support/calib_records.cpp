/*
 * Builds synthetic stereo calibration data in several binary layouts for tests. RecordD flattens
 * one StereoCalib into doubles, and the float records are narrowed or reordered copies of that
 * vector. Separately, doubles can be packed into a container with an entry table and checksums,
 * which is then reversed byte by byte. ModuleCalib::Blob instead writes its fields at fixed
 * offsets over random bytes.
 */
#include "support/calib_records.h"

#include <cstring>

#include "support/fixtures.h"

namespace vltest {

namespace {

constexpr size_t kW = 2048;

void CameraValues(const CalibCamera& c, double* v) {
  v[0] = c.fx;
  v[1] = c.fy;
  v[2] = c.cx;
  v[3] = c.cy;
  v[4] = c.skew;
  v[5] = c.k1;
  v[6] = c.k2;
  v[7] = c.k3;
  v[8] = c.WidthField();
  v[9] = c.HeightField();
}

}  // namespace

StereoCalib StereoCalib::Plausible() {
  StereoCalib s;
  s.cam1 = CalibCamera{1500, 1501, 2000, 1500, 0, 0.05, -0.1, 0.02, 4000, 3000, 0.2, 0.1, 0.032, 0.033, 0.034};
  s.cam2 = CalibCamera{1320, 1321, 1630, 1224, 0, 0.03, -0.05, 0.01, 3264, 2448, 0.0, 0.0, 0.035, 0.036, 0.037};
  s.rotVec[0] = 0.01;
  s.rotVec[1] = -0.02;
  s.rotVec[2] = 0.003;
  s.euler[0] = 0.5;
  s.euler[1] = -1.1;
  s.euler[2] = 0.2;
  s.translation[0] = -12.5;
  s.translation[1] = 0.3;
  s.translation[2] = 0.1;
  s.hint31 = 1.0;
  return s;
}

std::vector<double> StereoCalib::RecordD(size_t n) const {
  // At least 32 slots exist so that the fixed fields can be written for any n; the final resize
  // cuts shorter records back, and n = 20 leaves just the two cameras.
  std::vector<double> v(n < 32 ? 32 : n, 0.0);
  CameraValues(cam1, v.data());
  CameraValues(cam2, v.data() + 10);
  for (int i = 0; i < 3; ++i) {
    v[20 + i] = rotVec[i];
    v[23 + i] = euler[i];
    v[26 + i] = translation[i];
  }
  v[29] = value29;
  v[30] = hint30;
  v[31] = hint31;
  for (size_t i = 32; i < v.size(); ++i) v[i] = 0.001 * static_cast<double>(i);
  const double k1[3] = {cam1.k4, cam1.k5, cam1.k6}, k2[3] = {cam2.k4, cam2.k5, cam2.k6};
  if (v.size() >= 38) {
    // Exactly 38 values hold k4..k6 of both cameras in slots 32..37. Longer records hold them in
    // 33..38 and keep the filler in slot 32; lengths 33 to 37 have filler only.
    const size_t first = v.size() == 38 ? 32 : 33;
    for (size_t i = 0; i < 3; ++i) {
      v[first + i] = k1[i];
      v[first + 3 + i] = k2[i];
    }
  }
  v.resize(n);
  return v;
}

std::vector<float> StereoCalib::RecordF(size_t n) const {
  const std::vector<double> d = RecordD(n);
  return std::vector<float>(d.begin(), d.end());
}

CalibRecord StereoCalib::Record() const {
  const std::vector<double> d = RecordD(38);
  CalibRecord r{};
  for (int i = 0; i < 29; ++i) r.afVal[i] = static_cast<f32>(d[i]);
  // Fixed values, so value29, hint30 and hint31 do not reach this record.
  r.afVal[29] = 0.0f;
  r.afVal[30] = 0.0f;
  r.afVal[31] = 1.0f;
  for (int i = 32; i < 38; ++i) r.afVal[i] = static_cast<f32>(d[i]);
  return r;
}

CalibRecord30 StereoCalib::Record30() const {
  const std::vector<double> d = RecordD(38);
  // Source slot for each output slot: output 0 takes rotVec[0] from 20, output 10 takes k3 of cam1
  // from 7. Skew, euler and slots 29..31 are dropped. The source must have 38 values, as k4..k6
  // start at 32 only at that length.
  static const int kFrom[30] = {20, 21, 22, 26, 27, 28, 5, 6, 8, 9, 7, 32, 33, 34, 15,
                                16, 18, 19, 17, 35, 36, 37, 0, 1, 2, 3, 10, 11, 12, 13};
  CalibRecord30 r{};
  for (int i = 0; i < 30; ++i) r.afVal[i] = static_cast<f32>(d[kFrom[i]]);
  return r;
}

Bytes DoubleBytes(const std::vector<double>& values, bool bigEndian) {
  Bytes b(values.size() * 8);
  std::memcpy(b.data(), values.data(), b.size());
  // Reversing the eight bytes of each double gives big-endian data on a little-endian host.
  if (bigEndian)
    for (size_t k = 0; k < values.size(); ++k)
      for (int i = 0; i < 4; ++i) std::swap(b[8 * k + i], b[8 * k + 7 - i]);
  return b;
}

void PutBe16(Bytes& w, size_t offset, uint32_t v) {
  w[offset] = static_cast<uint8_t>(v >> 8);
  w[offset + 1] = static_cast<uint8_t>(v);
}

uint32_t GetBe16(const Bytes& w, size_t offset) { return (static_cast<uint32_t>(w[offset]) << 8) | w[offset + 1]; }

// The sum wraps modulo 65536: 300 bytes of 255 add up to 76500 and give 10964.
uint16_t ByteSum(const uint8_t* p, size_t n) {
  uint32_t s = 0;
  for (size_t i = 0; i < n; ++i) s += p[i];
  return static_cast<uint16_t>(s);
}

// Payloads grow up from 0 while table entries grow down from 2024, so the payloads must end at or
// below the lowest entry: 253 doubles at most for a single entry. The table is big-endian whatever
// the flag says.
Bytes ContainerWork(const std::vector<CaliEntryFields>& entries, bool bigEndianFlag) {
  Bytes w(kW, 0);
  size_t offset = 0;
  for (size_t k = 0; k < entries.size(); ++k) {
    const CaliEntryFields& e = entries[k];
    const size_t at = 2024 - 8 * k;
    PutBe16(w, at, e.type);
    PutBe16(w, at + 2, static_cast<uint32_t>(offset));
    PutBe16(w, at + 4, static_cast<uint32_t>(e.data.size()));
    PutBe16(w, at + 6, ByteSum(e.data.data(), e.data.size()));
    std::memcpy(w.data() + offset, e.data.data(), e.data.size());
    offset += e.data.size();
  }
  w[2037] = bigEndianFlag ? 1 : 0;
  PutBe16(w, 2038, static_cast<uint32_t>(entries.size()));
  for (size_t i = 2040; i < kW; ++i) w[i] = 0xFF;
  return w;
}

Bytes Reversed(const Bytes& b) { return Bytes(b.rbegin(), b.rend()); }

// After the reversal the eight 0xFF bytes come first, the flag sits at offset 10 and the payload
// ends the blob, running backwards.
Bytes ContainerBlob(uint16_t type, const std::vector<double>& values, bool bigEndian) {
  return Reversed(ContainerWork({{type, DoubleBytes(values, bigEndian)}}, bigEndian));
}

// Seed 0 means a zero-filled blob. The values, plus the four bytes skipped at length 4112, must
// fit into length.
Bytes RawBlob(size_t length, const std::vector<float>& values, uint32_t noiseSeed) {
  Bytes b = noiseSeed ? RandomBytes(length, noiseSeed) : Bytes(length, 0);
  const size_t at = length == 4112 ? 4 : 0;
  std::memcpy(b.data() + at, values.data(), values.size() * 4);
  return b;
}

namespace {

// T comes from the argument, so the field's declared type decides how many bytes are written;
// memcpy permits unaligned offsets.
template <typename T>
void Put(Bytes& b, size_t off, T v) {
  std::memcpy(b.data() + off, &v, sizeof(T));
}

void PutCamera(Bytes& b, const ModuleCamera& c, size_t focal, size_t pp, size_t size, size_t k) {
  Put(b, focal, c.focal);
  Put(b, pp, c.ppx);
  Put(b, pp + 2, c.ppy);
  Put(b, size, c.height);
  Put(b, size + 2, c.width);
  Put(b, k, c.k1);
  Put(b, k + 4, c.k2);
  Put(b, k + 8, c.k3);
}

}  // namespace

Bytes ModuleCalib::Blob(uint32_t noiseSeed) const {
  // The noise has to come first, since the fields are written over it.
  Bytes b = RandomBytes(512, noiseSeed);
  PutCamera(b, camA, 12, 16, 184, 216);
  PutCamera(b, camB, 40, 44, 188, 228);
  Put(b, 160, angle160);
  Put(b, 164, angle164);
  Put(b, 168, angle168);
  for (int i = 0; i < 3; ++i) Put(b, 172 + 4 * i, translation[i]);
  return b;
}

}  // namespace vltest
