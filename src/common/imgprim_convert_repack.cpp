// YUV repacking between packed (0x401, 0x501), planar (0x601) and
// semi-planar (0x801, 0x802) layouts: samples are copied, interleaved,
// separated, dropped (the even row's or the top-left pixel's chroma is kept)
// or repeated; no arithmetic on them.
//
// Each kernel walks rows (one at a time or in pairs) and columns in pairs;
// the NEON twin moves 16 columns per step with interleaving loads and
// stores, and the scalar pairs finish the row with the same bytes.
#include <simde/arm/neon.h>

#include <cstring>

#include "common/imgprim_convert_kernels.h"
#include "common/imgprim_cvt_util.h"
#include "common/simd_switch.h"

namespace {

using namespace vlcvt;

inline bool Neon() { return VlSimd_Path(VL_K_IMGPRIM_REPACK) == VL_PATH_NEON; }

inline bool Planes(const ImageFrame* f, int n) {
  for (int p = 0; p < n; ++p)
    if (!f->pu8Plane[p]) return false;
  return true;
}

// Copies the luma pairs of one row: columns [0, w & ~1).
inline void CopyLumaPairs(const u8* s, u8* d, i32 w) { std::memcpy(d, s, static_cast<size_t>(w & ~1)); }

// --- 0x401 <-> 0x802 ------------------------------------------------------------

i32 Rows401To802(const ImageFrame* s, ImageFrame* d) {
  const bool neon = Neon();
  const i32 w = d->iWidth;
  for (i32 r = 0; r + 1 < d->iHeight; r += 2) {
    const u8 *s0 = Row(s, 0, r), *s1 = Row(s, 0, r + 1);
    u8 *y0 = Row(d, 0, r), *y1 = Row(d, 0, r + 1), *vu = Row(d, 1, r / 2);
    i32 x = 0;
    if (neon)
      for (; x + 16 <= w; x += 16) {
        const simde_uint8x16x3_t a = simde_vld3q_u8(s0 + 3 * x), b = simde_vld3q_u8(s1 + 3 * x);
        simde_vst1q_u8(y0 + x, a.val[0]);
        simde_vst1q_u8(y1 + x, b.val[0]);
        simde_uint8x8x2_t p;
        p.val[0] = simde_vmovn_u16(simde_vreinterpretq_u16_u8(a.val[2]));  // V of the even pixels
        p.val[1] = simde_vmovn_u16(simde_vreinterpretq_u16_u8(a.val[1]));  // U
        simde_vst2_u8(vu + x, p);
      }
    for (; x + 1 < w; x += 2) {
      y0[x] = s0[3 * x];
      y0[x + 1] = s0[3 * x + 3];
      y1[x] = s1[3 * x];
      y1[x + 1] = s1[3 * x + 3];
      vu[x] = s0[3 * x + 2];
      vu[x + 1] = s0[3 * x + 1];
    }
  }
  return IMGPRIM_OK;
}

i32 Rows802To401(const ImageFrame* s, ImageFrame* d) {
  const bool neon = Neon();
  const i32 w = d->iWidth;
  for (i32 r = 0; r + 1 < d->iHeight; r += 2) {
    const u8* vu = Row(s, 1, r / 2);
    for (int k = 0; k < 2; ++k) {
      const u8* y = Row(s, 0, r + k);
      u8* o = Row(d, 0, r + k);
      i32 x = 0;
      if (neon)
        for (; x + 16 <= w; x += 16) {
          const simde_uint8x8x2_t c = simde_vld2_u8(vu + x);  // V, U of 8 pairs
          simde_uint8x16x3_t v;
          v.val[0] = simde_vld1q_u8(y + x);
          v.val[1] = simde_vcombine_u8(simde_vzip1_u8(c.val[1], c.val[1]), simde_vzip2_u8(c.val[1], c.val[1]));
          v.val[2] = simde_vcombine_u8(simde_vzip1_u8(c.val[0], c.val[0]), simde_vzip2_u8(c.val[0], c.val[0]));
          simde_vst3q_u8(o + 3 * x, v);
        }
      for (; x + 1 < w; x += 2)
        for (int j = 0; j < 2; ++j) {
          o[3 * (x + j)] = y[x + j];
          o[3 * (x + j) + 1] = vu[x + 1];
          o[3 * (x + j) + 2] = vu[x];
        }
    }
  }
  return IMGPRIM_OK;
}

// --- two-plane <-> packed 4:2:2 ---------------------------------------------------

// One 0x501 row from a luma row and a chroma row of pairs (uFirst: U, V).
void Row2PlaneTo501(const u8* y, const u8* c, u8* o, i32 w, bool uFirst, bool neon) {
  i32 x = 0;
  if (neon)
    for (; x + 16 <= w; x += 16) {
      const simde_uint8x8x2_t l = simde_vld2_u8(y + x), p = simde_vld2_u8(c + x);
      simde_uint8x8x4_t g;
      g.val[0] = l.val[0];
      g.val[1] = uFirst ? p.val[0] : p.val[1];
      g.val[2] = l.val[1];
      g.val[3] = uFirst ? p.val[1] : p.val[0];
      simde_vst4_u8(o + 2 * x, g);
    }
  for (; x + 1 < w; x += 2) {
    o[2 * x] = y[x];
    o[2 * x + 1] = uFirst ? c[x] : c[x + 1];
    o[2 * x + 2] = y[x + 1];
    o[2 * x + 3] = uFirst ? c[x + 1] : c[x];
  }
}

// Luma of one 0x501 row, and its chroma pairs when vu is set (V, U order
// when vuOrder, else U, V).
void Row501To2Plane(const u8* s, u8* y, u8* c, i32 w, bool vuOrder, bool neon) {
  i32 x = 0;
  if (neon)
    for (; x + 16 <= w; x += 16) {
      const simde_uint8x8x4_t g = simde_vld4_u8(s + 2 * x);
      simde_uint8x8x2_t l;
      l.val[0] = g.val[0];
      l.val[1] = g.val[2];
      simde_vst2_u8(y + x, l);
      if (c) {
        simde_uint8x8x2_t p;
        p.val[0] = vuOrder ? g.val[3] : g.val[1];
        p.val[1] = vuOrder ? g.val[1] : g.val[3];
        simde_vst2_u8(c + x, p);
      }
    }
  for (; x + 1 < w; x += 2) {
    y[x] = s[2 * x];
    y[x + 1] = s[2 * x + 2];
    if (c) {
      c[x] = vuOrder ? s[2 * x + 3] : s[2 * x + 1];
      c[x + 1] = vuOrder ? s[2 * x + 1] : s[2 * x + 3];
    }
  }
}

// One 0x501 row from a luma row and separate U and V rows.
void RowPlanarTo501(const u8* y, const u8* u, const u8* v, u8* o, i32 w, bool neon) {
  i32 x = 0;
  if (neon)
    for (; x + 16 <= w; x += 16) {
      const simde_uint8x8x2_t l = simde_vld2_u8(y + x);
      simde_uint8x8x4_t g;
      g.val[0] = l.val[0];
      g.val[1] = simde_vld1_u8(u + x / 2);
      g.val[2] = l.val[1];
      g.val[3] = simde_vld1_u8(v + x / 2);
      simde_vst4_u8(o + 2 * x, g);
    }
  for (; x + 1 < w; x += 2) {
    o[2 * x] = y[x];
    o[2 * x + 1] = u[x / 2];
    o[2 * x + 2] = y[x + 1];
    o[2 * x + 3] = v[x / 2];
  }
}

// Interleaves U and V rows into pairs (uFirst: U, V; else V, U).
void Interleave(const u8* u, const u8* v, u8* c, i32 pairs, bool uFirst, bool neon) {
  i32 k = 0;
  if (neon)
    for (; k + 8 <= pairs; k += 8) {
      simde_uint8x8x2_t p;
      p.val[0] = uFirst ? simde_vld1_u8(u + k) : simde_vld1_u8(v + k);
      p.val[1] = uFirst ? simde_vld1_u8(v + k) : simde_vld1_u8(u + k);
      simde_vst2_u8(c + 2 * k, p);
    }
  for (; k < pairs; ++k) {
    c[2 * k] = uFirst ? u[k] : v[k];
    c[2 * k + 1] = uFirst ? v[k] : u[k];
  }
}

// Separates pairs into U and V rows.
void Separate(const u8* c, u8* u, u8* v, i32 pairs, bool uFirst, bool neon) {
  i32 k = 0;
  if (neon)
    for (; k + 8 <= pairs; k += 8) {
      const simde_uint8x8x2_t p = simde_vld2_u8(c + 2 * k);
      simde_vst1_u8(u + k, uFirst ? p.val[0] : p.val[1]);
      simde_vst1_u8(v + k, uFirst ? p.val[1] : p.val[0]);
    }
  for (; k < pairs; ++k) {
    u[k] = uFirst ? c[2 * k] : c[2 * k + 1];
    v[k] = uFirst ? c[2 * k + 1] : c[2 * k];
  }
}

}  // namespace

// Shared by the planar repacking kernels.
namespace vlcvt {
void RepackInterleave(const u8* u, const u8* v, u8* c, i32 pairs, bool uFirst, bool neon) {
  Interleave(u, v, c, pairs, uFirst, neon);
}
void RepackSeparate(const u8* c, u8* u, u8* v, i32 pairs, bool uFirst, bool neon) {
  Separate(c, u, v, pairs, uFirst, neon);
}
void RepackPlanarTo501(const u8* y, const u8* u, const u8* v, u8* o, i32 w, bool neon) {
  RowPlanarTo501(y, u, v, o, w, neon);
}
void Repack501To2Plane(const u8* s, u8* y, u8* c, i32 w, bool vuOrder, bool neon) {
  Row501To2Plane(s, y, c, w, vuOrder, neon);
}
}  // namespace vlcvt

extern "C" {

i32 ImgPrim_Cvt401To802(const ImageFrame* s, ImageFrame* d) {
  const i32 rc = CheckArgs(s, d, Pair(0x401, 0x802));
  if (rc != IMGPRIM_OK) return rc;
  if (!Planes(s, 1) || !Planes(d, 2)) return IMGPRIM_ERR_NULL;
  return Rows401To802(s, d);
}

i32 ImgPrim_Cvt802To401(const ImageFrame* s, ImageFrame* d) {
  const i32 rc = CheckArgs(s, d, Pair(0x802, 0x401));
  if (rc != IMGPRIM_OK) return rc;
  if (!Planes(s, 2) || !Planes(d, 1)) return IMGPRIM_ERR_NULL;
  return Rows802To401(s, d);
}

// The chroma rows are read through the chroma plane's own pitch.
i32 ImgPrim_Cvt801To501(const ImageFrame* s, ImageFrame* d) {
  const i32 rc = CheckArgs(s, d, Pair(0x801, 0x501));
  if (rc != IMGPRIM_OK) return rc;
  if (!Planes(s, 2) || !Planes(d, 1)) return IMGPRIM_ERR_NULL;
  const bool neon = Neon();
  for (i32 r = 0; r + 1 < d->iHeight; r += 2)
    for (int k = 0; k < 2; ++k)
      Row2PlaneTo501(Row(s, 0, r + k), Row(s, 1, r / 2), Row(d, 0, r + k), d->iWidth, true, neon);
  return IMGPRIM_OK;
}

i32 ImgPrim_Cvt802To501(const ImageFrame* s, ImageFrame* d) {
  const i32 rc = CheckArgs(s, d, Pair(0x802, 0x501));
  if (rc != IMGPRIM_OK) return rc;
  if (!Planes(s, 2) || !Planes(d, 1)) return IMGPRIM_ERR_NULL;
  const bool neon = Neon();
  for (i32 r = 0; r < d->iHeight; ++r) Row2PlaneTo501(Row(s, 0, r), Row(s, 1, r / 2), Row(d, 0, r), d->iWidth, false, neon);
  return IMGPRIM_OK;
}

i32 ImgPrim_Packed422ToSemiPlanar420(const ImageFrame* s, ImageFrame* d) {
  Check c;
  c.srcW = c.srcH = 0;
  const i32 rc = CheckArgs(s, d, c);
  if (rc != IMGPRIM_OK) return rc;
  if (!Planes(s, 1) || !Planes(d, 2)) return IMGPRIM_ERR_NULL;
  const bool neon = Neon();
  for (i32 r = 0; r < d->iHeight; ++r)
    Row501To2Plane(Row(s, 0, r), Row(d, 0, r), (r & 1) ? nullptr : Row(d, 1, r / 2), d->iWidth, true, neon);
  return IMGPRIM_OK;
}

i32 ImgPrim_Cvt501To601(const ImageFrame* s, ImageFrame* d) {
  Check c;
  c.srcW = c.srcH = 0;
  const i32 rc = CheckArgs(s, d, c);
  if (rc != IMGPRIM_OK) return rc;
  if (!Planes(s, 1) || !Planes(d, 3)) return IMGPRIM_ERR_NULL;
  const bool neon = Neon();
  const i32 w = d->iWidth;
  for (i32 r = 0; r + 1 < d->iHeight; r += 2) {
    const u8 *s0 = Row(s, 0, r), *s1 = Row(s, 0, r + 1);
    u8 *y0 = Row(d, 0, r), *y1 = Row(d, 0, r + 1), *u = Row(d, 1, r / 2), *v = Row(d, 2, r / 2);
    i32 x = 0;
    if (neon)
      for (; x + 16 < w; x += 16) {
        const simde_uint8x8x4_t a = simde_vld4_u8(s0 + 2 * x), b = simde_vld4_u8(s1 + 2 * x);
        simde_uint8x8x2_t l;
        l.val[0] = a.val[0], l.val[1] = a.val[2];
        simde_vst2_u8(y0 + x, l);
        l.val[0] = b.val[0], l.val[1] = b.val[2];
        simde_vst2_u8(y1 + x, l);
        simde_vst1_u8(u + x / 2, a.val[1]);
        simde_vst1_u8(v + x / 2, a.val[3]);
      }
    for (; x + 1 < w; x += 2) {
      y0[x] = s0[2 * x];
      y0[x + 1] = s0[2 * x + 2];
      y1[x] = s1[2 * x];
      y1[x + 1] = s1[2 * x + 2];
      u[x / 2] = s0[2 * x + 1];
      v[x / 2] = s0[2 * x + 3];
    }
  }
  return IMGPRIM_OK;
}

i32 ImgPrim_Cvt601To501(const ImageFrame* s, ImageFrame* d) {
  const i32 rc = CheckArgs(s, d, Pair(0x601, 0x501));
  if (rc != IMGPRIM_OK) return rc;
  if (!Planes(s, 3) || !Planes(d, 1)) return IMGPRIM_ERR_NULL;
  const bool neon = Neon();
  for (i32 r = 0; r + 1 < d->iHeight; r += 2)
    for (int k = 0; k < 2; ++k)
      RowPlanarTo501(Row(s, 0, r + k), Row(s, 1, r / 2), Row(s, 2, r / 2), Row(d, 0, r + k), d->iWidth, neon);
  return IMGPRIM_OK;
}

i32 ImgPrim_Cvt601To802(const ImageFrame* s, ImageFrame* d) {
  const i32 rc = CheckArgs(s, d, Pair(0x601, 0x802));
  if (rc != IMGPRIM_OK) return rc;
  if (!Planes(s, 3) || !Planes(d, 2)) return IMGPRIM_ERR_NULL;
  const bool neon = Neon();
  const i32 w = d->iWidth;
  for (i32 r = 0; r + 1 < d->iHeight; r += 2) {
    CopyLumaPairs(Row(s, 0, r), Row(d, 0, r), w);
    CopyLumaPairs(Row(s, 0, r + 1), Row(d, 0, r + 1), w);
    Interleave(Row(s, 1, r / 2), Row(s, 2, r / 2), Row(d, 1, r / 2), w / 2, false, neon);
  }
  return IMGPRIM_OK;
}

i32 ImgPrim_Cvt802To601(const ImageFrame* s, ImageFrame* d) {
  Check c = Pair(0x802, 0x601);
  c.srcW = 0;
  const i32 rc = CheckArgs(s, d, c);
  if (rc != IMGPRIM_OK) return rc;
  if (!Planes(s, 2) || !Planes(d, 3)) return IMGPRIM_ERR_NULL;
  const bool neon = Neon();
  const i32 w = d->iWidth;
  for (i32 r = 0; r + 1 < d->iHeight; r += 2) {
    CopyLumaPairs(Row(s, 0, r), Row(d, 0, r), w);
    CopyLumaPairs(Row(s, 0, r + 1), Row(d, 0, r + 1), w);
    Separate(Row(s, 1, r / 2), Row(d, 1, r / 2), Row(d, 2, r / 2), w / 2, false, neon);
  }
  return IMGPRIM_OK;
}

i32 ImgPrim_Packed422ToPlanar420Buf(const u8* src, u8* dst, i32 width, i32 height) {
  if (!src || !dst) return IMGPRIM_ERR_NULL;
  if (width < 2 || height < 2) return IMGPRIM_ERR_UNSUPPORTED;
  const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
  u8* U = dst + w * h;
  u8* V = U + w * h / 4;
  const bool neon = Neon();
  for (size_t r = 0; r + 1 < h; r += 2) {
    const u8 *s0 = src + r * 2 * w, *s1 = s0 + 2 * w;
    u8 *y0 = dst + r * w, *y1 = y0 + w, *u = U + (r / 2) * (w / 2), *v = V + (r / 2) * (w / 2);
    i32 x = 0;
    if (neon)
      for (; x + 16 < width; x += 16) {
        const simde_uint8x8x4_t a = simde_vld4_u8(s0 + 2 * x), b = simde_vld4_u8(s1 + 2 * x);
        simde_uint8x8x2_t l;
        l.val[0] = a.val[0], l.val[1] = a.val[2];
        simde_vst2_u8(y0 + x, l);
        l.val[0] = b.val[0], l.val[1] = b.val[2];
        simde_vst2_u8(y1 + x, l);
        simde_vst1_u8(u + x / 2, a.val[1]);
        simde_vst1_u8(v + x / 2, a.val[3]);
      }
    for (; x + 1 < width; x += 2) {
      y0[x] = s0[2 * x];
      y0[x + 1] = s0[2 * x + 2];
      y1[x] = s1[2 * x];
      y1[x + 1] = s1[2 * x + 2];
      u[x / 2] = s0[2 * x + 1];
      v[x / 2] = s0[2 * x + 3];
    }
  }
  return IMGPRIM_OK;
}

void ImgPrim_Cvt601To501Task(void* b) { BandStatus<ImgPrim_Cvt601To501>(static_cast<ImgCvtBand*>(b)); }
void ImgPrim_Cvt601To802Task(void* b) { BandStatus<ImgPrim_Cvt601To802>(static_cast<ImgCvtBand*>(b)); }
void ImgPrim_Cvt802To601Task(void* b) { BandStatus<ImgPrim_Cvt802To601>(static_cast<ImgCvtBand*>(b)); }

}  // extern "C"
