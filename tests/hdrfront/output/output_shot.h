// A prepared shot for the output and driver tests: building.jpg at 512 x 384
// as an NV21 bracket 1:4:16 in linear light with ISO 400 noise and known
// whole-pixel shifts (or another photo, size and count), through
// HdrFront_Create, HdrFrontTables_Attach, HdrTone_AttachTables,
// HdrFront_PrepareFrames and
// HdrFrontTables_AttachGainGrids. Planes are exact-size heap buffers; outFrames
// have their own zeroed planes of the input's layout.
#ifndef VORLUNE_TESTS_HDRFRONT_OUTPUT_OUTPUT_SHOT_H
#define VORLUNE_TESTS_HDRFRONT_OUTPUT_OUTPUT_SHOT_H

#include <gtest/gtest.h>

#include <map>
#include <tuple>
#include <vector>

#include "hdrfront/ctx/photo_bracket.h"
#include "hdrfront/hdr_front.h"
#include "hdrfront/hdr_front_tables.h"
#include "hdrfront/output/hdr_output.h"
#include "hdrfront/tone/hdr_curve_prep.h"

namespace outputtest {

constexpr int kW = 512, kH = 384;

// The bracket of photo i (0 aloeL, 1 building, 2 coffee), with or without the
// moving patch; made once.
inline const photobracket::Bracket& BracketOf(int photo, bool patch) {
  static std::map<std::pair<int, bool>, photobracket::Bracket> cache;
  const auto key = std::make_pair(photo, patch);
  auto it = cache.find(key);
  if (it == cache.end()) {
    const int sx[3] = {0, 6, -4}, sy[3] = {0, -4, 2};
    it = cache
             .emplace(key, photobracket::Make(photobracket::LinearScene(photobracket::Photos()[photo].path, kW, kH),
                                              sx, sy, patch, 11 + 5 * photo))
             .first;
  }
  return it->second;
}

struct Shot {
  photobracket::Encoded enc[3];
  ImageFrame frames[3];
  ImageFrame out[3];
  std::vector<u8> outBuf[3];
  HdrFrontContext* c = nullptr;
  MemHandle mem = 0;
  int count = 3;
  // Frame k of the shot takes bracket frame order[k] (mid, dark, bright).
  explicit Shot(MemHandle m = 0, bool grids = true, int photo = 1, int n = 3, bool patch = false) : mem(m), count(n) {
    const photobracket::Bracket& b = BracketOf(photo, patch);
    static const int order2[2] = {0, 1};
    for (int k = 0; k < count; ++k) {
      enc[k] = photobracket::Encode(b.bgr[count == 2 ? order2[k] : k], 0x802);
      for (int p = 0; p < 4; ++p) enc[k].f.pu8Plane[p] = p < 2 ? enc[k].p[p].data() : nullptr;
      frames[k] = enc[k].f;
      outBuf[k].assign(static_cast<size_t>(kW) * kH * 3 / 2, 0);
      out[k] = frames[k];
      out[k].pu8Plane[0] = outBuf[k].data();
      out[k].pu8Plane[1] = outBuf[k].data() + static_cast<size_t>(kW) * kH;
    }
    EXPECT_EQ(HdrFront_Create(mem, 0, &c), 0);
    EXPECT_EQ(HdrFrontTables_Attach(mem, c), 0);
    EXPECT_EQ(HdrTone_AttachTables(mem, c), 0);
    EXPECT_EQ(HdrFront_PrepareFrames(mem, c, frames, count, nullptr), 0);
    if (grids) EXPECT_EQ(HdrFrontTables_AttachGainGrids(mem, c), 0);
  }
  ~Shot() { HdrFront_Destroy(mem, c); }
  Shot(const Shot&) = delete;
  Shot& operator=(const Shot&) = delete;
};

}  // namespace outputtest

#endif
