// Two-plane source converters (0x801, 0x802, 0x803) into the working layout.
//
// For k >= 2 every member follows one rule: luma is sampled at the offsets
// D x D inside the k x k block (D per factor below), and chroma at the pairs
// and chroma rows that cover exactly those luma positions. Because the pair
// base is (left & ~1) / 2 and the chroma row of luma row r is r / 2 (4:2:0)
// or r (0x803), the pair of column c0 + d is base + (k j + d) / 2 and the row
// of r0 + d is (r0 + d) / 2 or r0 + d; at k = 8 the offsets {0, 2, 4, 6} make
// those four rows and four pairs the whole block's chroma. Each of the three
// sums takes the normaliser of its D x D sample count. Factor 2 uses all four
// luma pixels but one chroma pair (the block's first), factor 9 its own
// running chroma rows.
#include "hdr/hdr_convert.h"
#include "hdr/hdr_convert_util.h"

namespace {

using hdrcvt::NormSquare;
using hdrcvt::Row;

enum TwoPlaneKind { kNv12, kNv21, kNv16 };

// Byte offsets of U and V inside a chroma pair.
template <int Kind>
constexpr int UOffset() {
  return Kind == kNv21 ? 1 : 0;
}

template <int K>
struct Offsets;
template <>
struct Offsets<3> {
  static constexpr int n = 2;
  static constexpr int d[2] = {0, 2};
};
template <>
struct Offsets<4> {
  static constexpr int n = 2;
  static constexpr int d[2] = {0, 2};
};
template <>
struct Offsets<5> {
  static constexpr int n = 3;
  static constexpr int d[3] = {0, 2, 4};
};
template <>
struct Offsets<6> {
  static constexpr int n = 3;
  static constexpr int d[3] = {0, 2, 4};
};
template <>
struct Offsets<7> {
  static constexpr int n = 3;
  static constexpr int d[3] = {0, 3, 6};
};
template <>
struct Offsets<9> {
  static constexpr int n = 3;
  static constexpr int d[3] = {0, 3, 6};
};
template <>
struct Offsets<10> {
  static constexpr int n = 3;
  static constexpr int d[3] = {0, 4, 8};
};
// Factor 8 differs by family: 0x801 and 0x802 take 16 luma samples, 0x803 nine.
template <int Kind>
struct Offsets8 {
  static constexpr int n = 4;
  static constexpr int d[4] = {0, 2, 4, 6};
};
template <>
struct Offsets8<kNv16> {
  static constexpr int n = 3;
  static constexpr int d[3] = {0, 3, 6};
};

template <int K, int Kind>
struct OffsetsOf {
  using T = Offsets<K>;
};
template <int Kind>
struct OffsetsOf<8, Kind> {
  using T = Offsets8<Kind>;
};

// Factor 1: full resolution, chroma rebuilt per output pair from the pair P
// and its left neighbour P - 1 (the pair itself at the start of the row).
template <int Kind>
void TwoPlaneDown1(const ImageFrame* src, ImageFrame* dst, const IntRect* rc) {
  const i32 outW = hdrcvt::BlocksAcross(rc, 2) * 2, outH = hdrcvt::BlocksDown(rc, 1);
  const i32 base = (rc->left & ~1) / 2;
  constexpr int uo = UOffset<Kind>(), vo = 1 - uo;
  for (i32 i = 0; i < outH; ++i) {
    const u8* L = Row(src, 0, rc->top + i) + rc->left;
    const i32 cr = Kind == kNv16 ? rc->top + i : rc->top / 2 + i / 2;
    const u8* C = Row(src, 1, cr);
    u8* oy = Row(dst, 0, i);
    u8* ou = Row(dst, 1, i);
    u8* ov = Row(dst, 2, i);
    for (i32 q = 0; q < outW / 2; ++q) {
      const i32 p = base + q, pm = p > 0 ? p - 1 : p;
      const u32 u = C[2 * p + uo], v = C[2 * p + vo];
      const u32 um = C[2 * pm + uo], vm = C[2 * pm + vo];
      oy[2 * q] = L[2 * q];
      oy[2 * q + 1] = L[2 * q + 1];
      ou[2 * q] = static_cast<u8>(u);
      ov[2 * q] = static_cast<u8>((v + vm) >> 1);
      ou[2 * q + 1] = static_cast<u8>((u + um) >> 1);
      ov[2 * q + 1] = static_cast<u8>(v);
    }
  }
}

// Factor 2: the 2 x 2 luma block and the block's first chroma pair unchanged.
template <int Kind>
void TwoPlaneDown2(const ImageFrame* src, ImageFrame* dst, const IntRect* rc) {
  const i32 outW = hdrcvt::BlocksAcross(rc, 2), outH = hdrcvt::BlocksDown(rc, 2);
  const i32 base = (rc->left & ~1) / 2;
  constexpr int uo = UOffset<Kind>(), vo = 1 - uo;
  for (i32 i = 0; i < outH; ++i) {
    const i32 r0 = rc->top + 2 * i;
    const u8* L0 = Row(src, 0, r0) + rc->left;
    const u8* L1 = Row(src, 0, r0 + 1) + rc->left;
    const u8* C = Row(src, 1, Kind == kNv16 ? r0 : rc->top / 2 + i);
    u8* oy = Row(dst, 0, i);
    u8* ou = Row(dst, 1, i);
    u8* ov = Row(dst, 2, i);
    for (i32 j = 0; j < outW; ++j) {
      oy[j] = static_cast<u8>((L0[2 * j] + L0[2 * j + 1] + L1[2 * j] + L1[2 * j + 1]) >> 2);
      ou[j] = C[2 * (base + j) + uo];
      ov[j] = C[2 * (base + j) + vo];
    }
  }
}

// Factors 3..10: D x D luma samples and the chroma covering them.
template <int K, int Kind>
void TwoPlaneDownK(const ImageFrame* src, ImageFrame* dst, const IntRect* rc, i32 outW, i32 outH) {
  using T = typename OffsetsOf<K, Kind>::T;
  constexpr int n = T::n;
  constexpr int uo = UOffset<Kind>(), vo = 1 - uo;
  const i32 base = (rc->left & ~1) / 2;
  // Running chroma rows of factor 9: they start at the rows of luma rows
  // top, top + 3 and top + 6 and advance by 5 or 4 after each output row.
  i32 run[3] = {rc->top / 2, (rc->top + 3) / 2, (rc->top + 6) / 2};
  const i32 H = rc->bottom - rc->top + 1;
  i32 pairOff[n];
  for (i32 i = 0; i < outH; ++i) {
    const i32 r0 = rc->top + K * i;
    const u8* L[n];
    const u8* C[n];
    for (int a = 0; a < n; ++a) {
      L[a] = Row(src, 0, r0 + T::d[a]) + rc->left;
      i32 cr;
      if constexpr (Kind == kNv16) {
        cr = r0 + T::d[a];
      } else if constexpr (K == 9) {
        cr = run[a];
      } else {
        cr = (r0 + T::d[a]) / 2;
      }
      C[a] = Row(src, 1, cr);
    }
    u8* oy = Row(dst, 0, i);
    u8* ou = Row(dst, 1, i);
    u8* ov = Row(dst, 2, i);
    for (i32 j = 0; j < outW; ++j) {
      const i32 dc0 = K * j;
      for (int b = 0; b < n; ++b) pairOff[b] = 2 * (base + (dc0 + T::d[b]) / 2);
      u32 sy = 0, su = 0, sv = 0;
      for (int a = 0; a < n; ++a) {
        for (int b = 0; b < n; ++b) {
          sy += L[a][dc0 + T::d[b]];
          su += C[a][pairOff[b] + uo];
          sv += C[a][pairOff[b] + vo];
        }
      }
      oy[j] = static_cast<u8>(NormSquare<n>(sy));
      ou[j] = static_cast<u8>(NormSquare<n>(su));
      ov[j] = static_cast<u8>(NormSquare<n>(sv));
    }
    if constexpr (K == 9) {
      const i32 step = ((H - 9 * i) & 1) ? 5 : 4;
      for (i32& r : run) r += step;
    }
  }
}

template <int K, int Kind>
void TwoPlaneAligned(const ImageFrame* src, ImageFrame* dst, const IntRect* rc) {
  TwoPlaneDownK<K, Kind>(src, dst, rc, hdrcvt::BlocksAcross(rc, K), hdrcvt::BlocksDown(rc, K));
}

}  // namespace

void HdrConvert_801Down1(const ImageFrame* s, ImageFrame* d, const IntRect* r) { TwoPlaneDown1<kNv12>(s, d, r); }
void HdrConvert_801Down2(const ImageFrame* s, ImageFrame* d, const IntRect* r) { TwoPlaneDown2<kNv12>(s, d, r); }
void HdrConvert_801Down3(const ImageFrame* s, ImageFrame* d, const IntRect* r) { TwoPlaneAligned<3, kNv12>(s, d, r); }
void HdrConvert_801Down4(const ImageFrame* s, ImageFrame* d, const IntRect* r) { TwoPlaneAligned<4, kNv12>(s, d, r); }
void HdrConvert_801Down5(const ImageFrame* s, ImageFrame* d, const IntRect* r) { TwoPlaneAligned<5, kNv12>(s, d, r); }
void HdrConvert_801Down6(const ImageFrame* s, ImageFrame* d, const IntRect* r) { TwoPlaneAligned<6, kNv12>(s, d, r); }
void HdrConvert_801Down7(const ImageFrame* s, ImageFrame* d, const IntRect* r) { TwoPlaneAligned<7, kNv12>(s, d, r); }
void HdrConvert_801Down8(const ImageFrame* s, ImageFrame* d, const IntRect* r) { TwoPlaneAligned<8, kNv12>(s, d, r); }
void HdrConvert_802Down1(const ImageFrame* s, ImageFrame* d, const IntRect* r) { TwoPlaneDown1<kNv21>(s, d, r); }
void HdrConvert_802Down2(const ImageFrame* s, ImageFrame* d, const IntRect* r) { TwoPlaneDown2<kNv21>(s, d, r); }
void HdrConvert_802Down3(const ImageFrame* s, ImageFrame* d, const IntRect* r) { TwoPlaneAligned<3, kNv21>(s, d, r); }
void HdrConvert_802Down4(const ImageFrame* s, ImageFrame* d, const IntRect* r) { TwoPlaneAligned<4, kNv21>(s, d, r); }
void HdrConvert_802Down5(const ImageFrame* s, ImageFrame* d, const IntRect* r) { TwoPlaneAligned<5, kNv21>(s, d, r); }
void HdrConvert_802Down6(const ImageFrame* s, ImageFrame* d, const IntRect* r) { TwoPlaneAligned<6, kNv21>(s, d, r); }
void HdrConvert_802Down7(const ImageFrame* s, ImageFrame* d, const IntRect* r) { TwoPlaneAligned<7, kNv21>(s, d, r); }
void HdrConvert_802Down8(const ImageFrame* s, ImageFrame* d, const IntRect* r) { TwoPlaneAligned<8, kNv21>(s, d, r); }
// Two outputs per 2k columns; rows as whole blocks of k.
void HdrConvert_802Down9(const ImageFrame* s, ImageFrame* d, const IntRect* r) {
  TwoPlaneDownK<9, kNv21>(s, d, r, hdrcvt::BlocksAcross(r, 18) * 2, hdrcvt::BlocksDown(r, 9));
}
void HdrConvert_802Down10(const ImageFrame* s, ImageFrame* d, const IntRect* r) {
  TwoPlaneDownK<10, kNv21>(s, d, r, hdrcvt::BlocksAcross(r, 20) * 2, hdrcvt::BlocksDown(r, 10));
}
void HdrConvert_803Down1(const ImageFrame* s, ImageFrame* d, const IntRect* r) { TwoPlaneDown1<kNv16>(s, d, r); }
void HdrConvert_803Down2(const ImageFrame* s, ImageFrame* d, const IntRect* r) { TwoPlaneDown2<kNv16>(s, d, r); }
void HdrConvert_803Down3(const ImageFrame* s, ImageFrame* d, const IntRect* r) { TwoPlaneAligned<3, kNv16>(s, d, r); }
void HdrConvert_803Down4(const ImageFrame* s, ImageFrame* d, const IntRect* r) { TwoPlaneAligned<4, kNv16>(s, d, r); }
void HdrConvert_803Down5(const ImageFrame* s, ImageFrame* d, const IntRect* r) { TwoPlaneAligned<5, kNv16>(s, d, r); }
void HdrConvert_803Down6(const ImageFrame* s, ImageFrame* d, const IntRect* r) { TwoPlaneAligned<6, kNv16>(s, d, r); }
void HdrConvert_803Down7(const ImageFrame* s, ImageFrame* d, const IntRect* r) { TwoPlaneAligned<7, kNv16>(s, d, r); }
void HdrConvert_803Down8(const ImageFrame* s, ImageFrame* d, const IntRect* r) { TwoPlaneAligned<8, kNv16>(s, d, r); }
