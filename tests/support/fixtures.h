// Shared test fixtures: random planes and frames, allocation-failure guard,
// log capture.
#ifndef VORLUNE_TESTS_SUPPORT_FIXTURES_H
#define VORLUNE_TESTS_SUPPORT_FIXTURES_H

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "platform/vl_types.h"

namespace vltest {

// Deterministic random bytes.
std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed);

// A rows x cols matrix of `type`, uniformly random in [lo, hi) from seed. With
// padCols > 0 it is a view into a wider matrix, so its step exceeds its row.
cv::Mat RandomMat(int rows, int cols, int type, uint32_t seed, double lo = 0, double hi = 256, int padCols = 0);

// An 8-bit plane of w x h random bytes (rows padded by `pad`).
inline cv::Mat RandomPlane(int w, int h, uint32_t seed, int pad = 0) { return RandomMat(h, w, CV_8UC1, seed, 0, 256, pad); }

// An 8-bit rows x cols plane drawn from rng in raster order: each byte is 0
// with probability zeroPercent % and otherwise uniform in [lo, hi] (both
// included). The rng form lets one generator feed several planes of a scene.
cv::Mat RandomSparsePlane(int rows, int cols, cv::RNG& rng, int lo, int hi, int zeroPercent = 0);
inline cv::Mat RandomSparsePlane(int rows, int cols, uint32_t seed, int lo, int hi, int zeroPercent = 0) {
  cv::RNG rng(seed);
  return RandomSparsePlane(rows, cols, rng, lo, hi, zeroPercent);
}

// A rows x cols 16-bit disparity map in 1/16 pixel: one entry in eight holds
// the invalid code 16 * dMin - 32, the others are uniform in
// [16 * dMin, 16 * (dMin + span)).
cv::Mat RandomDisparityMap(int rows, int cols, int dMin, int span, uint32_t seed);

// A plane of `rows` rows of `rowBytes` bytes at `pitch`, allocated to end
// exactly after the last row's bytes. In sanitizer builds nothing surrounds
// it, so AddressSanitizer sees any access outside; otherwise `guard` bytes of
// a pattern sit on both sides and GuardsIntact() tells whether a write
// strayed into them.
class GuardedPlane {
 public:
  GuardedPlane(int rowBytes, int rows, int pitch = 0, int guard = 64, uint8_t fill = 0);
  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  int pitch() const { return pitch_; }
  int rows() const { return rows_; }
  int rowBytes() const { return rowBytes_; }
  size_t size() const { return size_; }
  uint8_t* row(int r) { return data_ + static_cast<size_t>(r) * pitch_; }
  bool GuardsIntact() const;
  // Fills the plane's bytes (rows within pitch) with random values.
  void Randomize(uint32_t seed);

 private:
  std::vector<uint8_t> storage_;
  uint8_t* data_ = nullptr;
  int rowBytes_, rows_, pitch_, guard_;
  size_t size_ = 0;
};

// An owned image with padded rows, laid out like a real frame of `fmt`.
struct OwnedFrame {
  ImageFrame frame{};
  std::vector<uint8_t> storage[4];
};
// Planes sized for fmt at w x h (chroma planes rounded up), each pitch the row
// bytes plus `pad`, filled with random bytes from seed.
OwnedFrame MakeFrame(u32 fmt, int w, int h, uint32_t seed, int pad = 8);

// Makes the nth allocation from now fail (and every later one when sticky)
// for the guard's lifetime.
class AllocFailure {
 public:
  explicit AllocFailure(long nth, bool sticky = false);
  ~AllocFailure();
  long Count() const;
};

// Captures every log line of at least `minPrio` while alive.
class LogCapture {
 public:
  explicit LogCapture(int minPrio = 0);
  ~LogCapture();
  std::vector<std::string> Lines() const;  // "tag: message"
 private:
  static void Sink(int prio, const char* tag, const char* msg, void* user);
  std::vector<std::string> lines_;
};

}  // namespace vltest

#endif
