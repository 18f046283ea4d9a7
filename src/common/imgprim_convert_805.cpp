// Quarter-resolution chroma (0x805): down from 0x802 by rounded 2 x 2 means
// of chroma pairs, up to 0x802 by rounded neighbour means. Both directions
// can work in place (source and destination sharing their planes): the down
// conversion writes output row k only after reading source rows 2k and
// 2k + 1, the up conversion runs bottom-up and passes row 0 through a
// scratch pair of rows.
#include <simde/arm/neon.h>

#include <cstring>

#include "common/imgprim_convert_kernels.h"
#include "common/imgprim_cvt_util.h"
#include "common/simd_switch.h"
#include "platform/mmem.h"

namespace {

using namespace vlcvt;

inline bool Neon() { return VlSimd_Path(VL_K_IMGPRIM_CHROMA_805) == VL_PATH_NEON; }

i32 Begin(const ImageFrame* s, ImageFrame* d, u32 sf, u32 df) {
  Check c = Pair(sf, df);
  c.srcW = 0;
  const i32 rc = CheckArgs(s, d, c);
  if (rc != IMGPRIM_OK) return rc;
  if (!s->pu8Plane[0] || !s->pu8Plane[1] || !d->pu8Plane[0] || !d->pu8Plane[1]) return IMGPRIM_ERR_NULL;
  return IMGPRIM_OK;
}

// The luma, row by row, unless the planes are shared.
void CopyLuma(const ImageFrame* s, ImageFrame* d) {
  if (s->pu8Plane[0] == d->pu8Plane[0]) return;
  for (i32 r = 0; r < s->iHeight; ++r) MMemCpy(Row(d, 0, r), Row(s, 0, r), static_cast<size_t>(s->iWidth));
}

// Output pairs [0, n) of one down row from source chroma rows a and b.
void DownRow(const u8* a, const u8* b, u8* o, i32 n, bool neon) {
  i32 j = 0;
  if (neon)
    for (; j + 8 <= n; j += 8) {
      const simde_uint8x8x4_t p = simde_vld4_u8(a + 4 * j), q = simde_vld4_u8(b + 4 * j);
      const simde_uint16x8_t v = simde_vaddq_u16(simde_vaddl_u8(p.val[0], p.val[2]), simde_vaddl_u8(q.val[0], q.val[2]));
      const simde_uint16x8_t u = simde_vaddq_u16(simde_vaddl_u8(p.val[1], p.val[3]), simde_vaddl_u8(q.val[1], q.val[3]));
      simde_uint8x8x2_t out;
      out.val[0] = simde_vrshrn_n_u16(v, 2);
      out.val[1] = simde_vrshrn_n_u16(u, 2);
      simde_vst2_u8(o + 2 * j, out);
    }
  for (; j < n; ++j) {
    const u8 *p = a + 4 * j, *q = b + 4 * j;
    const u8 V = static_cast<u8>((p[0] + p[2] + q[0] + q[2] + 2) >> 2);
    const u8 U = static_cast<u8>((p[1] + p[3] + q[1] + q[3] + 2) >> 2);
    o[2 * j] = V;
    o[2 * j + 1] = U;
  }
}

i32 Down(const ImageFrame* s, ImageFrame* d, bool clear) {
  const i32 rc = Begin(s, d, 0x802, 0x805);
  if (rc != IMGPRIM_OK) return rc;
  CopyLuma(s, d);
  const i32 w = s->iWidth, h = s->iHeight;
  const i32 pairs = w / 4, rows = h / 4, rowBytes = 2 * (w / 2);
  const bool neon = Neon();
  for (i32 k = 0; k < rows; ++k) {
    u8* o = Row(d, 1, k);
    DownRow(Row(s, 1, 2 * k), Row(s, 1, 2 * k + 1), o, pairs, neon);
    if (clear) MMemSet(o + 2 * pairs, 0, static_cast<size_t>(rowBytes - 2 * pairs));
  }
  if (clear)
    for (i32 k = rows; k < h / 2; ++k) MMemSet(Row(d, 1, k), 0, static_cast<size_t>(rowBytes));
  return IMGPRIM_OK;
}

// One source row q of n pairs into the upper and lower output rows, with
// `above` the source row above (q itself for row 0), right neighbours
// (the last pair repeats itself).
void UpRow(const u8* cur, const u8* above, u8* upper, u8* lower, i32 n, bool neon) {
  i32 p = 0;
  if (neon)
    for (; p + 9 <= n; p += 8) {
      const simde_uint8x8x2_t c = simde_vld2_u8(cur + 2 * p), cr = simde_vld2_u8(cur + 2 * p + 2);
      const simde_uint8x8x2_t a = simde_vld2_u8(above + 2 * p), ar = simde_vld2_u8(above + 2 * p + 2);
      simde_uint8x8x4_t lo, up;
      for (int k = 0; k < 2; ++k) {
        lo.val[k] = c.val[k];
        lo.val[2 + k] = simde_vrhadd_u8(c.val[k], cr.val[k]);
        up.val[k] = simde_vrhadd_u8(c.val[k], a.val[k]);
        const simde_uint16x8_t sum =
            simde_vaddq_u16(simde_vaddl_u8(c.val[k], cr.val[k]), simde_vaddl_u8(a.val[k], ar.val[k]));
        up.val[2 + k] = simde_vrshrn_n_u16(sum, 2);
      }
      simde_vst4_u8(lower + 4 * p, lo);
      simde_vst4_u8(upper + 4 * p, up);
    }
  for (; p < n; ++p) {
    const i32 r = p + 1 < n ? p + 1 : p;
    for (int k = 0; k < 2; ++k) {
      const i32 v = cur[2 * p + k], vr = cur[2 * r + k], va = above[2 * p + k], var = above[2 * r + k];
      lower[4 * p + k] = static_cast<u8>(v);
      lower[4 * p + 2 + k] = static_cast<u8>((v + vr + 1) >> 1);
      upper[4 * p + k] = static_cast<u8>((v + va + 1) >> 1);
      upper[4 * p + 2 + k] = static_cast<u8>((v + vr + va + var + 2) >> 2);
    }
  }
}

// The mirror of UpRow: left neighbours (the first pair repeats itself).
void ForwardRow(const u8* cur, const u8* above, u8* upper, u8* lower, i32 n) {
  for (i32 p = 0; p < n; ++p) {
    const i32 l = p > 0 ? p - 1 : p;
    for (int k = 0; k < 2; ++k) {
      const i32 v = cur[2 * p + k], vl = cur[2 * l + k], va = above[2 * p + k], val = above[2 * l + k];
      lower[4 * p + 2 + k] = static_cast<u8>(v);
      lower[4 * p + k] = static_cast<u8>((v + vl + 1) >> 1);
      upper[4 * p + 2 + k] = static_cast<u8>((v + va + 1) >> 1);
      upper[4 * p + k] = static_cast<u8>((v + vl + va + val + 2) >> 2);
    }
  }
}

}  // namespace

extern "C" {

i32 ImgPrim_Cvt802To805(const ImageFrame* s, ImageFrame* d) { return Down(s, d, true); }

i32 ImgPrim_Cvt802To805Plain(const ImageFrame* s, ImageFrame* d) { return Down(s, d, false); }

i32 ImgPrim_Cvt805To802(const ImageFrame* s, ImageFrame* d) {
  const i32 rc = Begin(s, d, 0x805, 0x802);
  if (rc != IMGPRIM_OK) return rc;
  CopyLuma(s, d);
  const i32 w = s->iWidth, h = s->iHeight;
  const i32 pairs = w / 4, rows = h / 4;
  const size_t rowBytes = static_cast<size_t>(4 * pairs);
  u8* scratch = static_cast<u8*>(MMemAlloc(0, 2 * rowBytes + 1));
  if (!scratch) return VL_NO_MEMORY;
  const bool neon = Neon();
  for (i32 q = rows - 1; q >= 0; --q) {
    const u8* cur = Row(s, 1, q);
    const u8* above = Row(s, 1, q > 0 ? q - 1 : q);
    u8* upper = q > 0 ? Row(d, 1, 2 * q) : scratch;
    u8* lower = q > 0 ? Row(d, 1, 2 * q + 1) : scratch + rowBytes;
    UpRow(cur, above, upper, lower, pairs, neon);
  }
  if (rows > 0) {
    MMemCpy(Row(d, 1, 0), scratch, rowBytes);
    MMemCpy(Row(d, 1, 1), scratch + rowBytes, rowBytes);
  }
  MMemFree(0, scratch);
  return IMGPRIM_OK;
}

i32 ImgPrim_Cvt805To802Forward(const ImageFrame* s, ImageFrame* d) {
  const i32 rc = Begin(s, d, 0x805, 0x802);
  if (rc != IMGPRIM_OK) return rc;
  CopyLuma(s, d);
  const i32 pairs = s->iWidth / 4, rows = s->iHeight / 4;
  for (i32 q = 0; q < rows; ++q)
    ForwardRow(Row(s, 1, q), Row(s, 1, q > 0 ? q - 1 : q), Row(d, 1, 2 * q), Row(d, 1, 2 * q + 1), pairs);
  return IMGPRIM_OK;
}

}  // extern "C"
