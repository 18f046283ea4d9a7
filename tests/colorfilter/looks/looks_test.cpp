#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "../cf_reference.h"
#include "colorfilter/colorfilter.h"

namespace {

std::vector<int> At(int look, int r, int g, int b) {
  const u8* s = kColorFilterStyles[look];
  return {cftest::Entry(s, b, g, r, 0), cftest::Entry(s, b, g, r, 1), cftest::Entry(s, b, g, r, 2)};
}

// The compiled looks keep the anchors: black and white stay neutral in every
// look; the base look maps pure red and mid grey to their fixed targets.
TEST(ColorFilterLooks, Anchors) {
  for (int look = 0; look < COLORFILTER_STYLE_COUNT; ++look) {
    EXPECT_EQ(At(look, 0, 0, 0), (std::vector<int>{0, 128, 128})) << look;
    EXPECT_EQ(At(look, 16, 16, 16), (std::vector<int>{255, 128, 128})) << look;
  }
  EXPECT_EQ(At(0, 16, 0, 0), (std::vector<int>{76, 85, 255}));
  EXPECT_EQ(At(0, 8, 8, 8), (std::vector<int>{142, 123, 129}));
}

// Twelve different looks, each keeping the luma order of the grey axis.
TEST(ColorFilterLooks, DistinctAndMonotoneOnGrey) {
  std::set<std::vector<u8>> seen;
  for (int look = 0; look < COLORFILTER_STYLE_COUNT; ++look) {
    seen.insert(std::vector<u8>(kColorFilterStyles[look], kColorFilterStyles[look] + COLORFILTER_STYLE_BYTES));
    for (int k = 1; k <= 16; ++k) EXPECT_GE(At(look, k, k, k)[0], At(look, k - 1, k - 1, k - 1)[0]) << look << " " << k;
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(COLORFILTER_STYLE_COUNT));
}

}  // namespace
