// Padded masks and colour-weighted chamfer distances for the seam search.
#include "hdrpipe/seg/hdr_seam_pair.h"

#include <cstdlib>
#include <cstring>

#include "platform/mmem.h"

namespace {

// Offsets of the eight neighbours, in cost-array order.
constexpr i32 kDx[8] = {-1, 0, 1, -1, 1, -1, 0, 1};
// Entries k and 7 - k are opposite steps. The first four point to pixels that a scan from the top
// left has already visited, the last four to those a reverse scan has visited;
// HdrSeam_GeodesicDistance relies on this split.
constexpr i32 kDy[8] = {-1, -1, -1, 0, 0, 1, 1, 1};

inline u32 Min(u32 a, u32 b) { return a < b ? a : b; }

}  // namespace

extern "C" {

// Expects source rows packed without gaps and adds a border one element wide. For W = 4, H = 2 and
// one-byte elements the result has 6 x 4 bytes, with the first source byte at offset 7. The caller
// frees the block.
u8* HdrSeam_PadConst(MemHandle mem, const u8* src, i32 W, i32 H, i32 elemSize, u8 fill) {
  if (!src || W < 1 || H < 1 || elemSize < 1) return nullptr;
  const size_t row = static_cast<size_t>(W + 2) * elemSize;
  const size_t bytes = row * static_cast<size_t>(H + 2);
  auto* dst = static_cast<u8*>(MMemAlloc(mem, bytes));
  if (!dst) return nullptr;
  std::memset(dst, fill, bytes);
  const size_t srcRow = static_cast<size_t>(W) * elemSize;
  for (i32 y = 0; y < H; ++y) std::memcpy(dst + (y + 1) * row + elemSize, src + y * srcRow, srcRow);
  return dst;
}

// Reads all three planes at full width and height, so they must have the same resolution.
u8* HdrSeam_PadInterleave3(MemHandle mem, const ImageFrame* image, u8 fill) {
  if (!image || image->iWidth < 1 || image->iHeight < 1 || !image->pu8Plane[0] || !image->pu8Plane[1] ||
      !image->pu8Plane[2])
    return nullptr;
  const i32 W = image->iWidth, H = image->iHeight;
  const size_t row = static_cast<size_t>(W + 2) * 3;
  const size_t bytes = row * static_cast<size_t>(H + 2);
  auto* dst = static_cast<u8*>(MMemAlloc(mem, bytes));
  if (!dst) return nullptr;
  std::memset(dst, fill, bytes);
  for (i32 y = 0; y < H; ++y) {
    const u8* p0 = image->pu8Plane[0] + static_cast<ptrdiff_t>(y) * image->iPitch[0];
    const u8* p1 = image->pu8Plane[1] + static_cast<ptrdiff_t>(y) * image->iPitch[1];
    const u8* p2 = image->pu8Plane[2] + static_cast<ptrdiff_t>(y) * image->iPitch[2];
    u8* d = dst + (y + 1) * row + 3;
    for (i32 x = 0; x < W; ++x) {
      d[3 * x] = p0[x];
      d[3 * x + 1] = p1[x];
      d[3 * x + 2] = p2[x];
    }
  }
  return dst;
}

u32 HdrSeam_PixelCost(const u8* a, const u8* b, i32 n) {
  if (n == 3) {
    const i32 dY = a[0] - b[0], dU = a[1] - b[1], dV = a[2] - b[2];
    const i32 r = std::abs(298 * dY + 409 * dV);
    const i32 g = std::abs(298 * dY - 100 * dU - 208 * dV);
    const i32 bl = std::abs(298 * dY + 516 * dU);
    i32 m = r > g ? r : g;
    if (bl > m) m = bl;
    // The largest of the three weighted differences is scaled down by 256, and the + 1 keeps a
    // step between equal pixels from being free. A difference of 10 in the first component alone
    // gives 2980 >> 8 = 11, so the cost is 12.
    return static_cast<u32>(m >> 8) + 1;
  }
  u32 s = 1;
  for (i32 i = 0; i < n; ++i) s += static_cast<u32>(std::abs(a[i] - b[i]));
  return s;
}

u32* HdrSeam_NeighbourCosts(MemHandle mem, const u8* interleaved, i32 W2, i32 H2, i32 n) {
  if (!interleaved || W2 < 1 || H2 < 1 || n < 1) return nullptr;
  const size_t count = static_cast<size_t>(W2) * H2 * 8;
  auto* c = static_cast<u32*>(MMemAlloc(mem, count * sizeof(u32)));
  if (!c) return nullptr;
  std::memset(c, 0, count * sizeof(u32));
  if (H2 < 3) return c;
  // Border pixels keep cost 0 because some of their neighbours lie outside the array; the distance
  // passes read costs of interior pixels only.
  for (i32 y = 1; y <= H2 - 2; ++y)
    for (i32 x = 1; x <= W2 - 2; ++x) {
      const size_t p = static_cast<size_t>(y) * W2 + x;
      for (i32 k = 0; k < 8; ++k) {
        const size_t q = static_cast<size_t>(y + kDy[k]) * W2 + (x + kDx[k]);
        c[p * 8 + k] = HdrSeam_PixelCost(interleaved + p * n, interleaved + q * n, n);
      }
    }
  return c;
}

// Spreads distances from the zero pixels of the mask in one forward and one backward pass. Each
// value is the cost of a real path, but a path that would need further passes is not found, so the
// result is an upper bound on the cheapest one.
void HdrSeam_GeodesicDistance(u32* out, const u8* paddedMask, const u32* costs, i32 W2, i32 H2) {
  if (!out || W2 < 1 || H2 < 1) return;
  const size_t total = static_cast<size_t>(W2) * H2;
  // The border keeps this value throughout, so the zeros padded around the mask do not act as
  // seeds. The constant must leave room for one added cost: a wrapped sum would win every Min.
  for (size_t i = 0; i < total; ++i) out[i] = HDR_SEAM_UNREACHED;
  if (W2 < 3 || H2 < 3 || !paddedMask || !costs) return;
  for (i32 y = 1; y <= H2 - 2; ++y)
    for (i32 x = 1; x <= W2 - 2; ++x) {
      const size_t p = static_cast<size_t>(y) * W2 + x;
      if (paddedMask[p] == 0) {
        out[p] = 0;
        continue;
      }
      const u32* c = costs + p * 8;
      u32 d = HDR_SEAM_UNREACHED;
      d = Min(d, out[p - W2 - 1] + c[0]);
      d = Min(d, out[p - W2] + c[1]);
      d = Min(d, out[p - W2 + 1] + c[2]);
      d = Min(d, out[p - 1] + c[3]);
      out[p] = d;
    }
  // Starts from the forward result and adds the other four neighbours; seeds stay at 0.
  for (i32 y = H2 - 2; y >= 1; --y)
    for (i32 x = W2 - 2; x >= 1; --x) {
      const size_t p = static_cast<size_t>(y) * W2 + x;
      const u32* c = costs + p * 8;
      u32 d = out[p];
      d = Min(d, out[p + 1] + c[4]);
      d = Min(d, out[p + W2 - 1] + c[5]);
      d = Min(d, out[p + W2] + c[6]);
      d = Min(d, out[p + W2 + 1] + c[7]);
      out[p] = d;
    }
  // Compaction moves entries toward the start: a destination never lies
  // after its source, so the forward copy reads only unmoved entries.
  const i32 w = W2 - 2;
  // With W2 = 6, row 1 moves from index 7 to 0 and row 2 from 13 to 4. Entries behind the packed
  // rows hold leftovers.
  for (i32 y = 1; y <= H2 - 2; ++y)
    std::memmove(out + static_cast<size_t>(y - 1) * w, out + static_cast<size_t>(y) * W2 + 1, w * sizeof(u32));
}

i32 HdrSeam_PrepareMaskPair(MemHandle mem, const ImageFrame* image, const u8* maskA, const u8* maskB, i32** ppA,
                            i32** ppB) {
  if (!image || !maskA || !maskB || !ppA || !ppB || image->iWidth < 1 || image->iHeight < 1) return 1;
  const i32 W = image->iWidth, H = image->iHeight, W2 = W + 2, H2 = H + 2;
  const size_t total = static_cast<size_t>(W2) * H2;
  u8* a = HdrSeam_PadConst(mem, maskA, W, H, 1, 0);
  u8* b = HdrSeam_PadConst(mem, maskB, W, H, 1, 0);
  u8* c = HdrSeam_PadInterleave3(mem, image, 0);
  if (!a || !b || !c) {
    MMemFree(mem, c);
    MMemFree(mem, b);
    MMemFree(mem, a);
    return 1;
  }
  u32* d = HdrSeam_NeighbourCosts(mem, c, W2, H2, 3);
  // The interleaved copy is needed for the costs only, and both masks share those costs.
  MMemFree(mem, c);
  i32* A = d ? static_cast<i32*>(MMemAlloc(mem, total * sizeof(i32))) : nullptr;
  i32* B = A ? static_cast<i32*>(MMemAlloc(mem, total * sizeof(i32))) : nullptr;
  // The distances are formed apart from the maps, so the mask values written
  // over the top-left W x H entries cannot hide them.
  u32* dist = B ? static_cast<u32*>(MMemAlloc(mem, total * sizeof(u32))) : nullptr;
  // Each allocation above is tried only if the one before it succeeded, so this test covers all
  // four.
  if (!dist) {
    MMemFree(mem, B);
    MMemFree(mem, A);
    MMemFree(mem, d);
    MMemFree(mem, b);
    MMemFree(mem, a);
    return 1;
  }
  auto fill = [&](i32* outMap, const u8* padded, const u8* mask) {
    HdrSeam_GeodesicDistance(dist, padded, d, W2, H2);
    for (i32 Y = 0; Y < H2; ++Y)
      for (i32 X = 0; X < W2; ++X) {
        i32 v;
        // The mask takes the top-left W x H entries, so distances, shifted by one, survive only in
        // the last two columns and rows. For W = 4 and H = 3, entry (4, 2) holds the distance of
        // pixel (3, 1), while (5, 2) is unreached.
        if (X < W && Y < H)
          v = mask[static_cast<size_t>(Y) * W + X] ? 255 : 0;
        else if (X >= 1 && X <= W && Y >= 1 && Y <= H)
          v = static_cast<i32>(dist[static_cast<size_t>(Y - 1) * W + (X - 1)]);
        else
          v = static_cast<i32>(HDR_SEAM_UNREACHED);
        outMap[static_cast<size_t>(Y) * W2 + X] = v;
      }
  };
  fill(A, a, maskA);
  fill(B, b, maskB);
  MMemFree(mem, dist);
  MMemFree(mem, d);
  MMemFree(mem, b);
  MMemFree(mem, a);
  *ppA = A;
  *ppB = B;
  // Both maps now belong to the caller; on failure the output pointers are left unwritten.
  return 0;
}

}  // extern "C"
