// Three-plane source converters (0x601: chroma at half width and height;
// 0x603: half width, full height) into the working layout.
//
// Luma is sampled at D x D offsets of the k x k block, chroma at the samples
// of those luma positions: column left / 2 + (c - left) / 2 and row r / 2
// (0x601) or r (0x603), except where a factor names its own chroma rows (the
// running rows of 9, 11 and 13 and the fixed steps of 8, 10, 12 and 14) or
// columns (the second output of a factor-12 step).
#include "hdr/hdr_convert.h"
#include "hdr/hdr_convert_util.h"

namespace {

using hdrcvt::Row;

enum PlanarKind { kI420, kI422 };

// Normaliser of n x n samples: 4 -> >> 2, 9 -> x116508 >> 20, 16 -> >> 4
// (truncated, unlike the two-plane family).
template <int N>
inline u32 Norm(u32 s) {
  if constexpr (N == 2) {
    return hdrcvt::Norm4(s);
  } else if constexpr (N == 3) {
    return hdrcvt::Norm9(s);
  } else {
    return hdrcvt::Norm16(s);
  }
}

template <int Kind>
void Down1(const ImageFrame* src, ImageFrame* dst, const IntRect* rc) {
  const i32 outW = hdrcvt::BlocksAcross(rc, 2) * 2, outH = hdrcvt::BlocksDown(rc, 1);
  for (i32 i = 0; i < outH; ++i) {
    const u8* L = Row(src, 0, rc->top + i) + rc->left;
    const i32 cr = Kind == kI422 ? rc->top + i : rc->top / 2 + i / 2;
    const u8* U = Row(src, 1, cr);
    const u8* V = Row(src, 2, cr);
    u8* oy = Row(dst, 0, i);
    u8* ou = Row(dst, 1, i);
    u8* ov = Row(dst, 2, i);
    for (i32 q = 0; q < outW / 2; ++q) {
      const i32 m = rc->left / 2 + q, mm = m > 0 ? m - 1 : m;
      oy[2 * q] = L[2 * q];
      oy[2 * q + 1] = L[2 * q + 1];
      ou[2 * q] = U[m];
      ov[2 * q] = static_cast<u8>((V[m] + V[mm]) >> 1);
      ou[2 * q + 1] = static_cast<u8>((U[m] + U[mm]) >> 1);
      ov[2 * q + 1] = V[m];
    }
  }
}

template <int Kind>
void Down2(const ImageFrame* src, ImageFrame* dst, const IntRect* rc) {
  const i32 outW = hdrcvt::BlocksAcross(rc, 2), outH = hdrcvt::BlocksDown(rc, 2);
  for (i32 i = 0; i < outH; ++i) {
    const i32 r0 = rc->top + 2 * i;
    const u8* L0 = Row(src, 0, r0) + rc->left;
    const u8* L1 = Row(src, 0, r0 + 1) + rc->left;
    u8* oy = Row(dst, 0, i);
    u8* ou = Row(dst, 1, i);
    u8* ov = Row(dst, 2, i);
    for (i32 j = 0; j < outW; ++j) {
      oy[j] = static_cast<u8>((L0[2 * j] + L0[2 * j + 1] + L1[2 * j] + L1[2 * j + 1]) >> 2);
      const i32 c = rc->left / 2 + j;
      if (Kind == kI420) {
        ou[j] = Row(src, 1, rc->top / 2 + i)[c];
        ov[j] = Row(src, 2, rc->top / 2 + i)[c];
      } else {
        ou[j] = static_cast<u8>((Row(src, 1, r0)[c] + Row(src, 1, r0 + 1)[c]) >> 1);
        ov[j] = static_cast<u8>((Row(src, 2, r0)[c] + Row(src, 2, r0 + 1)[c]) >> 1);
      }
    }
  }
}

// Chroma rows of output row i for factors 3..14: the luma rows' own rows
// unless the factor names others. `run` holds the running rows of 9, 11, 13.
template <int K, int N, int Kind>
inline i32 ChromaRow(const IntRect* rc, i32 i, i32 r0, int a, int d, const i32* run) {
  if constexpr (Kind == kI422) {
    return r0 + d;
  } else if constexpr (K == 9 || K == 11 || K == 13) {
    return run[a];
  } else if constexpr (K == 8) {
    return (rc->top + d) / 2 + 4 * i;
  } else if constexpr (K == 10) {
    return rc->top / 2 + 5 * i + d / 2;
  } else if constexpr (K == 12) {
    return (rc->top + d) / 2 + 6 * i;
  } else if constexpr (K == 14) {
    return rc->top / 2 + 7 * i + d / 2;
  } else {
    return (r0 + d) / 2;
  }
}

// Factors 3..14 with luma offsets D (N of them) and `pair` outputs per step:
// odd factors above 8 are computed two outputs per 2k columns.
template <int K, int N, int Kind>
void DownK(const ImageFrame* src, ImageFrame* dst, const IntRect* rc, const int (&D)[N], i32 outW, i32 outH) {
  const i32 H = rc->bottom - rc->top + 1;
  i32 run[4];
  for (int a = 0; a < N; ++a) run[a] = (rc->top + D[a]) / 2;
  // Advance of the running rows: by (k + 1) / 2 when H - k i is odd, else k / 2.
  const i32 up = (K + 1) / 2, down = K / 2;
  for (i32 i = 0; i < outH; ++i) {
    const i32 r0 = rc->top + K * i;
    const u8 *L[N], *U[N], *V[N];
    for (int a = 0; a < N; ++a) {
      L[a] = Row(src, 0, r0 + D[a]) + rc->left;
      const i32 cr = ChromaRow<K, N, Kind>(rc, i, r0, a, D[a], run);
      U[a] = Row(src, 1, cr);
      V[a] = Row(src, 2, cr);
    }
    u8* oy = Row(dst, 0, i);
    u8* ou = Row(dst, 1, i);
    u8* ov = Row(dst, 2, i);
    for (i32 j = 0; j < outW; ++j) {
      const i32 dc0 = K * j;
      i32 col[N];
      for (int b = 0; b < N; ++b) col[b] = rc->left / 2 + (dc0 + D[b]) / 2;
      if constexpr (K == 12) {
        // The second output of each step takes chroma column 8 of the step
        // (counted from the step's first column) where its luma samples
        // would give column 9.
        if (j & 1) col[2] = rc->left / 2 + (dc0 - 12) / 2 + 8;
      }
      u32 sy = 0, su = 0, sv = 0;
      for (int a = 0; a < N; ++a) {
        for (int b = 0; b < N; ++b) {
          sy += L[a][dc0 + D[b]];
          su += U[a][col[b]];
          sv += V[a][col[b]];
        }
      }
      oy[j] = static_cast<u8>(Norm<N>(sy));
      ou[j] = static_cast<u8>(Norm<N>(su));
      ov[j] = static_cast<u8>(Norm<N>(sv));
    }
    if constexpr (K == 9 || K == 11 || K == 13) {
      const i32 step = ((H - K * i) & 1) ? up : down;
      for (int a = 0; a < N; ++a) run[a] += step;
    }
  }
}

constexpr int kD02[2] = {0, 2};
constexpr int kD024[3] = {0, 2, 4};
constexpr int kD036[3] = {0, 3, 6};
constexpr int kD048[3] = {0, 4, 8};
constexpr int kD0369[4] = {0, 3, 6, 9};
constexpr int kD04812[4] = {0, 4, 8, 12};

template <int K, int N, int Kind>
void Aligned(const ImageFrame* s, ImageFrame* d, const IntRect* r, const int (&D)[N]) {
  DownK<K, N, Kind>(s, d, r, D, hdrcvt::BlocksAcross(r, K), hdrcvt::BlocksDown(r, K));
}
// Members without a caller: two outputs per 2k columns, whole blocks.
template <int K, int N>
void Paired(const ImageFrame* s, ImageFrame* d, const IntRect* r, const int (&D)[N]) {
  DownK<K, N, kI420>(s, d, r, D, hdrcvt::BlocksAcross(r, 2 * K) * 2, hdrcvt::BlocksDown(r, K));
}

}  // namespace

void HdrConvert_601Down1(const ImageFrame* s, ImageFrame* d, const IntRect* r) { Down1<kI420>(s, d, r); }
void HdrConvert_601Down2(const ImageFrame* s, ImageFrame* d, const IntRect* r) { Down2<kI420>(s, d, r); }
void HdrConvert_601Down3(const ImageFrame* s, ImageFrame* d, const IntRect* r) { Aligned<3, 2, kI420>(s, d, r, kD02); }
void HdrConvert_601Down4(const ImageFrame* s, ImageFrame* d, const IntRect* r) { Aligned<4, 2, kI420>(s, d, r, kD02); }
void HdrConvert_601Down5(const ImageFrame* s, ImageFrame* d, const IntRect* r) { Aligned<5, 3, kI420>(s, d, r, kD024); }
void HdrConvert_601Down6(const ImageFrame* s, ImageFrame* d, const IntRect* r) { Aligned<6, 3, kI420>(s, d, r, kD024); }
void HdrConvert_601Down7(const ImageFrame* s, ImageFrame* d, const IntRect* r) { Aligned<7, 3, kI420>(s, d, r, kD036); }
void HdrConvert_601Down8(const ImageFrame* s, ImageFrame* d, const IntRect* r) { Aligned<8, 3, kI420>(s, d, r, kD036); }
void HdrConvert_601Down9(const ImageFrame* s, ImageFrame* d, const IntRect* r) { Paired<9, 3>(s, d, r, kD036); }
void HdrConvert_601Down10(const ImageFrame* s, ImageFrame* d, const IntRect* r) { Paired<10, 3>(s, d, r, kD048); }
void HdrConvert_601Down11(const ImageFrame* s, ImageFrame* d, const IntRect* r) { Paired<11, 4>(s, d, r, kD0369); }
void HdrConvert_601Down12(const ImageFrame* s, ImageFrame* d, const IntRect* r) { Paired<12, 4>(s, d, r, kD0369); }
void HdrConvert_601Down13(const ImageFrame* s, ImageFrame* d, const IntRect* r) { Paired<13, 4>(s, d, r, kD04812); }
void HdrConvert_601Down14(const ImageFrame* s, ImageFrame* d, const IntRect* r) { Paired<14, 4>(s, d, r, kD04812); }
void HdrConvert_603Down1(const ImageFrame* s, ImageFrame* d, const IntRect* r) { Down1<kI422>(s, d, r); }
void HdrConvert_603Down2(const ImageFrame* s, ImageFrame* d, const IntRect* r) { Down2<kI422>(s, d, r); }
void HdrConvert_603Down3(const ImageFrame* s, ImageFrame* d, const IntRect* r) { Aligned<3, 2, kI422>(s, d, r, kD02); }
void HdrConvert_603Down4(const ImageFrame* s, ImageFrame* d, const IntRect* r) { Aligned<4, 2, kI422>(s, d, r, kD02); }
void HdrConvert_603Down5(const ImageFrame* s, ImageFrame* d, const IntRect* r) { Aligned<5, 3, kI422>(s, d, r, kD024); }
void HdrConvert_603Down6(const ImageFrame* s, ImageFrame* d, const IntRect* r) { Aligned<6, 3, kI422>(s, d, r, kD024); }
void HdrConvert_603Down7(const ImageFrame* s, ImageFrame* d, const IntRect* r) { Aligned<7, 3, kI422>(s, d, r, kD036); }
void HdrConvert_603Down8(const ImageFrame* s, ImageFrame* d, const IntRect* r) { Aligned<8, 3, kI422>(s, d, r, kD036); }

void HdrConvert_601ThreeQuarter(const ImageFrame* src, ImageFrame* dst, const IntRect* rc) {
  static constexpr int pick[3] = {0, 2, 3};
  static constexpr int cpick[3] = {0, 1, 1};
  const i32 bw = hdrcvt::BlocksAcross(rc, 4), bh = hdrcvt::BlocksDown(rc, 4);
  for (i32 b = 0; b < bh; ++b) {
    for (int s = 0; s < 3; ++s) {
      const i32 sr = rc->top + 4 * b + pick[s];
      const u8* L = Row(src, 0, sr);
      const u8* U = Row(src, 1, sr / 2);
      const u8* V = Row(src, 2, sr / 2);
      const i32 oi = 3 * b + s;
      u8* oy = Row(dst, 0, oi);
      u8* ou = Row(dst, 1, oi);
      u8* ov = Row(dst, 2, oi);
      for (i32 a = 0; a < bw; ++a) {
        for (int t = 0; t < 3; ++t) {
          const i32 oj = 3 * a + t;
          oy[oj] = L[rc->left + 4 * a + pick[t]];
          ou[oj] = U[rc->left / 2 + 2 * a + cpick[t]];
          ov[oj] = V[rc->left / 2 + 2 * a + cpick[t]];
        }
      }
    }
  }
}
