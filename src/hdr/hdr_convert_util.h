// Helpers shared by the frame converters: the fixed normalisers of block
// sums, row addressing and the output size of an aligned rectangle.
#ifndef VORLUNE_HDR_HDR_CONVERT_UTIL_H
#define VORLUNE_HDR_HDR_CONVERT_UTIL_H

#include <cstddef>

#include "platform/vl_types.h"

namespace hdrcvt {

// Sums of n unsigned bytes divided by their fixed normaliser. 116508 / 2^20
// and 87381 / 2^20 fall just short of 1/9 and 1/12 (by 4 / 2^20 in the
// largest sum), so a uniform value v comes out as v - 1; 349526 / 2^20 exceeds
// 1/3 by 2 / 2^20, so three equal terms stay v.
inline u32 Norm4(u32 sum) { return sum >> 2; }
inline u32 Norm9(u32 sum) { return (sum * 116508u) >> 20; }
inline u32 Norm12(u32 sum) { return (sum * 87381u) >> 20; }
inline u32 Norm16Round(u32 sum) { return (sum + 8) >> 4; }
inline u32 Norm16(u32 sum) { return sum >> 4; }
inline u32 Norm3Terms(u32 sum) { return (sum * 349526u) >> 20; }

// Normaliser of the sum of n x n samples: 4 -> >> 2, 9 -> x116508 >> 20,
// 16 -> rounded >> 4 (the two-plane family's rule).
template <int N>
inline u32 NormSquare(u32 sum) {
  if constexpr (N == 1) {
    return sum;
  } else if constexpr (N == 2) {
    return Norm4(sum);
  } else if constexpr (N == 3) {
    return Norm9(sum);
  } else {
    return Norm16Round(sum);
  }
}

inline const u8* Row(const ImageFrame* f, i32 plane, i32 row) {
  return f->pu8Plane[plane] + static_cast<ptrdiff_t>(row) * f->iPitch[plane];
}
inline u8* Row(ImageFrame* f, i32 plane, i32 row) {
  return f->pu8Plane[plane] + static_cast<ptrdiff_t>(row) * f->iPitch[plane];
}

// Whole k x k blocks of the rectangle: columns and rows (0 for an empty one).
inline i32 BlocksAcross(const IntRect* r, i32 k) {
  const i32 w = r->right - r->left + 1;
  return w > 0 ? w / k : 0;
}
inline i32 BlocksDown(const IntRect* r, i32 k) {
  const i32 h = r->bottom - r->top + 1;
  return h > 0 ? h / k : 0;
}

}  // namespace hdrcvt

#endif
