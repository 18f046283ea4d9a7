/*
 * Creates a depth network, runs it once on a grey image and releases it, then checks a second
 * creation's status.
 */
#include <gtest/gtest.h>
#include <vector>
#include "cnn/mcnn_netinst.h"
TEST(Smoke, Depth) {
  McnnNetInst* n = nullptr;
  ASSERT_EQ(mcNetInstCreate(0, 1012, mcGetDepthNetSetup(), &n), 0u);
  std::vector<u8> img(160*160*3, 90), out(160*160);
  n->iThreadNum = 4;
  EXPECT_EQ(mcNetInstRunU8(n, img.data(), 0, out.data(), 0), 0u);
  mcNetInstRelease(&n);
  EXPECT_EQ(mcNetInstCreate(0, 12, mcGetSegNetSetup(), &n), 5u);
}
