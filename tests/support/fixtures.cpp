/*
 * Builds repeatable test data and scoped hooks for the library's tests. Content comes from seeded
 * generators, so equal arguments give equal bytes on each run. MakeFrame asks PlaneCount and Shape
 * for the layout of a pixel format and fills its planes through RandomBytes. GuardedPlane
 * surrounds its bytes with a pattern that GuardsIntact later compares. AllocFailure and LogCapture
 * switch process-wide hooks on in the constructor and reset them in the destructor, so their scope
 * bounds the effect.
 */
#include "support/fixtures.h"

#include <algorithm>
#include <random>

#include "platform/android_log.h"
#include "platform/mmem.h"

namespace vltest {

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng() >> 24);
  return v;
}

namespace {
struct PlaneShape {
  int rowBytes;
  int rows;
};

// The format's high byte names its family: 0x603 >> 8 is 0x6, hence three planes.
int PlaneCount(u32 fmt) {
  switch (fmt >> 8) {
    case 0x6: return 3;
    case 0x8: return 2;
    default: return 1;
  }
}

// Halved sizes round up so that odd frames keep their last column and row: 0x601 at 5 x 3 has a 5
// x 3 first plane and 3 x 2 for the other two.
PlaneShape Shape(u32 fmt, int p, int w, int h) {
  const int hw = (w + 1) / 2, hh = (h + 1) / 2;
  switch (fmt) {
    case 0x101: case 0x105: case 0xC01: case 0xC02: case 0xD01: case 0xD02: case 0xD03: case 0xD04:
      return {2 * w, h};
    case 0x201: case 0x204: case 0x401: return {3 * w, h};
    case 0x302: case 0x304: case 0x305: return {4 * w, h};
    case 0x501: case 0x502: case 0x503: case 0x504: return {4 * hw, h};
    case 0x601: case 0x605: return p == 0 ? PlaneShape{w, h} : PlaneShape{hw, hh};
    case 0x602: return p == 0 ? PlaneShape{w, h} : PlaneShape{w, hh};
    case 0x603: return p == 0 ? PlaneShape{w, h} : PlaneShape{hw, h};
    case 0x604: case 0x608: return {w, h};
    case 0x801: case 0x802: case 0x805: return p == 0 ? PlaneShape{w, h} : PlaneShape{2 * hw, hh};
    case 0x803: return p == 0 ? PlaneShape{w, h} : PlaneShape{2 * hw, h};
    default: return {w, h};
  }
}
}  // namespace

OwnedFrame MakeFrame(u32 fmt, int w, int h, uint32_t seed, int pad) {
  OwnedFrame f;
  f.frame.uPixFmt = fmt;
  f.frame.iWidth = w;
  f.frame.iHeight = h;
  for (int p = 0; p < PlaneCount(fmt); ++p) {
    PlaneShape s = Shape(fmt, p, w, h);
    int pitch = s.rowBytes + pad;
    // The extra byte keeps the vector non-empty, and p in the seed gives each plane its own
    // content.
    f.storage[p] = RandomBytes(static_cast<size_t>(pitch) * s.rows + 1, seed * 7919u + p);
    f.frame.pu8Plane[p] = f.storage[p].data();
    f.frame.iPitch[p] = pitch;
  }
  // The plane pointers aim into the vectors' heap buffers, which survive a move; a copy of the
  // frame would still point into the source's storage.
  return f;
}

cv::Mat RandomMat(int rows, int cols, int type, uint32_t seed, double lo, double hi, int padCols) {
  cv::Mat full(rows, cols + (padCols > 0 ? padCols : 0), type);
  cv::RNG rng(seed);
  rng.fill(full, cv::RNG::UNIFORM, cv::Scalar::all(lo), cv::Scalar::all(hi));
  return padCols > 0 ? full(cv::Rect(0, 0, cols, rows)) : full;
}

cv::Mat RandomSparsePlane(int rows, int cols, cv::RNG& rng, int lo, int hi, int zeroPercent) {
  cv::Mat m(rows, cols, CV_8UC1);
  // A zero costs one draw and any other byte two, so the values drawn later from a shared rng
  // depend on this plane.
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x)
      m.at<uint8_t>(y, x) = rng.uniform(0, 100) < zeroPercent ? 0 : static_cast<uint8_t>(rng.uniform(lo, hi + 1));
  return m;
}

cv::Mat RandomDisparityMap(int rows, int cols, int dMin, int span, uint32_t seed) {
  cv::RNG rng(seed);
  cv::Mat map(rows, cols, CV_16SC1);
  // With dMin 2 and span 4, m is 32: the invalid code is 0 and valid entries run from 32 to 95.
  const int m = dMin * 16;
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x)
      map.at<int16_t>(y, x) = static_cast<int16_t>(rng.uniform(0, 8) == 0 ? m - 32 : m + rng.uniform(0, 16 * span));
  return map;
}

namespace {
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif
constexpr uint8_t kGuardByte = 0xA5;
}  // namespace

GuardedPlane::GuardedPlane(int rowBytes, int rows, int pitch, int guard, uint8_t fill)
    : rowBytes_(rowBytes), rows_(rows), pitch_(pitch > 0 ? pitch : rowBytes), guard_(kSanitized ? 0 : guard) {
  // The last row has no padding: 3 rows of 10 bytes at pitch 16 take 2 * 16 + 10 = 42 bytes.
  size_ = rows > 0 ? static_cast<size_t>(rows - 1) * pitch_ + rowBytes : 0;
  storage_.assign(size_ + 2 * static_cast<size_t>(guard_), kGuardByte);
  data_ = storage_.data() + guard_;
  std::fill(data_, data_ + size_, fill);
}

// Padding between rows is not checked, and with no guard bytes the result is true.
bool GuardedPlane::GuardsIntact() const {
  for (int i = 0; i < guard_; ++i)
    if (storage_[i] != kGuardByte || storage_[guard_ + size_ + i] != kGuardByte) return false;
  return true;
}

// Padding keeps its value and draws nothing, so the pitch doesn't change the pixels.
void GuardedPlane::Randomize(uint32_t seed) {
  std::mt19937 rng(seed);
  for (int r = 0; r < rows_; ++r)
    for (int x = 0; x < rowBytes_; ++x) row(r)[x] = static_cast<uint8_t>(rng() >> 24);
}

AllocFailure::AllocFailure(long nth, bool sticky) { MMemTest_FailAllocation(nth, sticky ? 1 : 0); }
AllocFailure::~AllocFailure() { MMemTest_FailAllocation(0, 0); }
long AllocFailure::Count() const { return MMemTest_AllocationCount(); }

LogCapture::LogCapture(int minPrio) {
  VlLog_SetMinPriority(minPrio);
  VlLog_SetSink(&LogCapture::Sink, this);
}
LogCapture::~LogCapture() {
  // The sink goes first, so that no later line is sent to an object being destroyed. The priority
  // returns to WARN, whatever it was before.
  VlLog_SetSink(nullptr, nullptr);
  VlLog_SetMinPriority(ANDROID_LOG_WARN);
}
std::vector<std::string> LogCapture::Lines() const { return lines_; }
void LogCapture::Sink(int, const char* tag, const char* msg, void* user) {
  static_cast<LogCapture*>(user)->lines_.push_back(std::string(tag) + ": " + msg);
}

}  // namespace vltest
