// YUV repacking from the three-plane layouts 0x602, 0x603, 0x604 and 0x605,
// the two-plane 0x801 and the packed 0x501: luma copied, chroma interleaved,
// separated, reduced by keeping the even row's or the even column's samples,
// or repeated into both rows of a pair. No arithmetic on samples.
//
// Columns go in pairs (an odd last column stays as it was); two-row members
// stop before an odd last row, one-row members write every row.
#include <simde/arm/neon.h>

#include <cstring>

#include "common/imgprim_convert_kernels.h"
#include "common/imgprim_cvt_util.h"
#include "common/simd_switch.h"

namespace {

using namespace vlcvt;

inline void CopyLumaPairs(const u8* s, u8* d, i32 w) { std::memcpy(d, s, static_cast<size_t>(w & ~1)); }

// c[2k] = a[2k], c[2k + 1] = b[2k]: the even-column samples of two full-width
// chroma rows as pairs.
void EvenInterleave(const u8* a, const u8* b, u8* c, i32 pairs, bool neon) {
  i32 k = 0;
  if (neon)
    for (; k + 16 <= pairs; k += 16) {
      simde_uint8x16x2_t p;
      p.val[0] = simde_vld2q_u8(a + 2 * k).val[0];
      p.val[1] = simde_vld2q_u8(b + 2 * k).val[0];
      simde_vst2q_u8(c + 2 * k, p);
    }
  for (; k < pairs; ++k) {
    c[2 * k] = a[2 * k];
    c[2 * k + 1] = b[2 * k];
  }
}

// out[k] = a[2k].
void EvenPick(const u8* a, u8* out, i32 n, bool neon) {
  i32 k = 0;
  if (neon)
    for (; k + 16 <= n; k += 16) simde_vst1q_u8(out + k, simde_vld2q_u8(a + 2 * k).val[0]);
  for (; k < n; ++k) out[k] = a[2 * k];
}

// c[2k] = s[2k + 1], c[2k + 1] = s[2k].
void SwapPairs(const u8* s, u8* c, i32 pairs, bool neon) {
  i32 k = 0;
  if (neon)
    for (; k + 16 <= pairs; k += 16) {
      const simde_uint8x16x2_t p = simde_vld2q_u8(s + 2 * k);
      simde_uint8x16x2_t q;
      q.val[0] = p.val[1];
      q.val[1] = p.val[0];
      simde_vst2q_u8(c + 2 * k, q);
    }
  for (; k < pairs; ++k) {
    c[2 * k] = s[2 * k + 1];
    c[2 * k + 1] = s[2 * k];
  }
}

// One 0x501 row from luma and full-width U and V rows (even columns).
void RowEvenTo501(const u8* y, const u8* u, const u8* v, u8* o, i32 w, bool neon) {
  i32 x = 0;
  if (neon)
    for (; x + 16 <= w; x += 16) {
      const simde_uint8x8x2_t l = simde_vld2_u8(y + x);
      simde_uint8x8x4_t g;
      g.val[0] = l.val[0];
      g.val[1] = simde_vld2_u8(u + x).val[0];
      g.val[2] = l.val[1];
      g.val[3] = simde_vld2_u8(v + x).val[0];
      simde_vst4_u8(o + 2 * x, g);
    }
  for (; x + 1 < w; x += 2) {
    o[2 * x] = y[x];
    o[2 * x + 1] = u[x];
    o[2 * x + 2] = y[x + 1];
    o[2 * x + 3] = v[x];
  }
}

bool Planes(const ImageFrame* f, int n) {
  for (int p = 0; p < n; ++p)
    if (!f->pu8Plane[p]) return false;
  return true;
}

// Shared checks: both formats, every size at least 2, the planes present.
i32 Begin(const ImageFrame* s, ImageFrame* d, u32 sf, u32 df) {
  const i32 rc = CheckArgs(s, d, Pair(sf, df));
  if (rc != IMGPRIM_OK) return rc;
  return Planes(s, PlaneCount(sf)) && Planes(d, PlaneCount(df)) ? IMGPRIM_OK : IMGPRIM_ERR_NULL;
}

// Two-row members: body(r) for r = 0, 2, ... while r + 1 < h, after the luma
// pairs of rows r and r + 1 are copied (copyLuma) .
template <class Body>
i32 TwoRows(const ImageFrame* s, ImageFrame* d, u32 sf, u32 df, bool copyLuma, Body body) {
  const i32 rc = Begin(s, d, sf, df);
  if (rc != IMGPRIM_OK) return rc;
  const bool neon = VlSimd_Path(VL_K_IMGPRIM_REPACK) == VL_PATH_NEON;
  for (i32 r = 0; r + 1 < d->iHeight; r += 2) {
    if (copyLuma) {
      CopyLumaPairs(Row(s, 0, r), Row(d, 0, r), d->iWidth);
      CopyLumaPairs(Row(s, 0, r + 1), Row(d, 0, r + 1), d->iWidth);
    }
    body(r, neon);
  }
  return IMGPRIM_OK;
}

template <class Body>
i32 OneRow(const ImageFrame* s, ImageFrame* d, u32 sf, u32 df, bool copyLuma, Body body) {
  const i32 rc = Begin(s, d, sf, df);
  if (rc != IMGPRIM_OK) return rc;
  const bool neon = VlSimd_Path(VL_K_IMGPRIM_REPACK) == VL_PATH_NEON;
  for (i32 r = 0; r < d->iHeight; ++r) {
    if (copyLuma) CopyLumaPairs(Row(s, 0, r), Row(d, 0, r), d->iWidth);
    body(r, neon);
  }
  return IMGPRIM_OK;
}

}  // namespace

extern "C" {

i32 ImgPrim_Cvt801To601(const ImageFrame* s, ImageFrame* d) {
  return TwoRows(s, d, 0x801, 0x601, true, [&](i32 r, bool n) {
    RepackSeparate(Row(s, 1, r / 2), Row(d, 1, r / 2), Row(d, 2, r / 2), d->iWidth / 2, true, n);
  });
}

i32 ImgPrim_Cvt801To802(const ImageFrame* s, ImageFrame* d) {
  return TwoRows(s, d, 0x801, 0x802, true,
                 [&](i32 r, bool n) { SwapPairs(Row(s, 1, r / 2), Row(d, 1, r / 2), d->iWidth / 2, n); });
}

i32 ImgPrim_Cvt605To802(const ImageFrame* s, ImageFrame* d) {
  return OneRow(s, d, 0x605, 0x802, true, [&](i32 r, bool n) {
    if ((r & 1) == 0)
      RepackInterleave(Row(s, 2, r / 2), Row(s, 1, r / 2), Row(d, 1, r / 2), d->iWidth / 2, false, n);
  });
}

i32 ImgPrim_Cvt603To601(const ImageFrame* s, ImageFrame* d) {
  return OneRow(s, d, 0x603, 0x601, true, [&](i32 r, bool) {
    if (r & 1) return;
    std::memcpy(Row(d, 1, r / 2), Row(s, 1, r), static_cast<size_t>(d->iWidth / 2));
    std::memcpy(Row(d, 2, r / 2), Row(s, 2, r), static_cast<size_t>(d->iWidth / 2));
  });
}

i32 ImgPrim_Cvt603To802(const ImageFrame* s, ImageFrame* d) {
  return OneRow(s, d, 0x603, 0x802, true, [&](i32 r, bool n) {
    if ((r & 1) == 0) RepackInterleave(Row(s, 1, r), Row(s, 2, r), Row(d, 1, r / 2), d->iWidth / 2, false, n);
  });
}

i32 ImgPrim_Cvt603To801(const ImageFrame* s, ImageFrame* d) {
  return OneRow(s, d, 0x603, 0x801, true, [&](i32 r, bool n) {
    if ((r & 1) == 0) RepackInterleave(Row(s, 1, r), Row(s, 2, r), Row(d, 1, r / 2), d->iWidth / 2, true, n);
  });
}

i32 ImgPrim_Cvt603To501(const ImageFrame* s, ImageFrame* d) {
  return OneRow(s, d, 0x603, 0x501, false, [&](i32 r, bool n) {
    RepackPlanarTo501(Row(s, 0, r), Row(s, 1, r), Row(s, 2, r), Row(d, 0, r), d->iWidth, n);
  });
}

i32 ImgPrim_Cvt603To803(const ImageFrame* s, ImageFrame* d) {
  return OneRow(s, d, 0x603, 0x803, true, [&](i32 r, bool n) {
    RepackInterleave(Row(s, 1, r), Row(s, 2, r), Row(d, 1, r), d->iWidth / 2, true, n);
  });
}

i32 ImgPrim_Cvt602To802(const ImageFrame* s, ImageFrame* d) {
  return TwoRows(s, d, 0x602, 0x802, true, [&](i32 r, bool n) {
    EvenInterleave(Row(s, 2, r / 2), Row(s, 1, r / 2), Row(d, 1, r / 2), d->iWidth / 2, n);
  });
}

i32 ImgPrim_Cvt602To801(const ImageFrame* s, ImageFrame* d) {
  return TwoRows(s, d, 0x602, 0x801, true, [&](i32 r, bool n) {
    EvenInterleave(Row(s, 1, r / 2), Row(s, 2, r / 2), Row(d, 1, r / 2), d->iWidth / 2, n);
  });
}

i32 ImgPrim_Cvt602To601(const ImageFrame* s, ImageFrame* d) {
  return TwoRows(s, d, 0x602, 0x601, true, [&](i32 r, bool n) {
    EvenPick(Row(s, 1, r / 2), Row(d, 1, r / 2), d->iWidth / 2, n);
    EvenPick(Row(s, 2, r / 2), Row(d, 2, r / 2), d->iWidth / 2, n);
  });
}

i32 ImgPrim_Cvt602To501(const ImageFrame* s, ImageFrame* d) {
  return TwoRows(s, d, 0x602, 0x501, false, [&](i32 r, bool n) {
    for (int k = 0; k < 2; ++k)
      RowEvenTo501(Row(s, 0, r + k), Row(s, 1, r / 2), Row(s, 2, r / 2), Row(d, 0, r + k), d->iWidth, n);
  });
}

i32 ImgPrim_Cvt602To803(const ImageFrame* s, ImageFrame* d) {
  return TwoRows(s, d, 0x602, 0x803, true, [&](i32 r, bool n) {
    for (int k = 0; k < 2; ++k) EvenInterleave(Row(s, 1, r / 2), Row(s, 2, r / 2), Row(d, 1, r + k), d->iWidth / 2, n);
  });
}

i32 ImgPrim_Cvt604To601(const ImageFrame* s, ImageFrame* d) {
  return TwoRows(s, d, 0x604, 0x601, true, [&](i32 r, bool n) {
    EvenPick(Row(s, 1, r), Row(d, 1, r / 2), d->iWidth / 2, n);
    EvenPick(Row(s, 2, r), Row(d, 2, r / 2), d->iWidth / 2, n);
  });
}

i32 ImgPrim_Cvt604To802(const ImageFrame* s, ImageFrame* d) {
  return TwoRows(s, d, 0x604, 0x802, true,
                 [&](i32 r, bool n) { EvenInterleave(Row(s, 2, r), Row(s, 1, r), Row(d, 1, r / 2), d->iWidth / 2, n); });
}

i32 ImgPrim_Cvt604To801(const ImageFrame* s, ImageFrame* d) {
  return TwoRows(s, d, 0x604, 0x801, true,
                 [&](i32 r, bool n) { EvenInterleave(Row(s, 1, r), Row(s, 2, r), Row(d, 1, r / 2), d->iWidth / 2, n); });
}

i32 ImgPrim_Cvt604To501(const ImageFrame* s, ImageFrame* d) {
  return TwoRows(s, d, 0x604, 0x501, false, [&](i32 r, bool n) {
    for (int k = 0; k < 2; ++k)
      RowEvenTo501(Row(s, 0, r + k), Row(s, 1, r), Row(s, 2, r), Row(d, 0, r + k), d->iWidth, n);
  });
}

i32 ImgPrim_Cvt604To803(const ImageFrame* s, ImageFrame* d) {
  return OneRow(s, d, 0x604, 0x803, true,
                [&](i32 r, bool n) { EvenInterleave(Row(s, 1, r), Row(s, 2, r), Row(d, 1, r), d->iWidth / 2, n); });
}

i32 ImgPrim_Cvt501To801(const ImageFrame* s, ImageFrame* d) {
  return OneRow(s, d, 0x501, 0x801, false, [&](i32 r, bool n) {
    Repack501To2Plane(Row(s, 0, r), Row(d, 0, r), (r & 1) ? nullptr : Row(d, 1, r / 2), d->iWidth, false, n);
  });
}

i32 ImgPrim_PlanarBufToSemiPlanarBuf(const u8* src, u8* dst, i64 width, i64 height) {
  if (!src || !dst) return IMGPRIM_ERR_NULL;
  if (width < 2 || height < 2) return IMGPRIM_ERR_UNSUPPORTED;
  const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
  const u8* p1 = src + w * h;
  const u8* p2 = p1 + (w / 2) * (h / 2);
  std::memcpy(dst, src, w * h);
  u8* c = dst + w * h;
  const bool neon = VlSimd_Path(VL_K_IMGPRIM_REPACK) == VL_PATH_NEON;
  for (size_t q = 0; q < h / 2; ++q)
    RepackInterleave(p1 + q * (w / 2), p2 + q * (w / 2), c + q * w, static_cast<i32>(w / 2), true, neon);
  return IMGPRIM_OK;
}

#define VL_REPACK_TASK(name) \
  void name##Task(void* b) { BandStatus<name>(static_cast<ImgCvtBand*>(b)); }
VL_REPACK_TASK(ImgPrim_Cvt801To601)
VL_REPACK_TASK(ImgPrim_Cvt603To601)
VL_REPACK_TASK(ImgPrim_Cvt603To802)
VL_REPACK_TASK(ImgPrim_Cvt603To801)
VL_REPACK_TASK(ImgPrim_Cvt603To501)
VL_REPACK_TASK(ImgPrim_Cvt603To803)
VL_REPACK_TASK(ImgPrim_Cvt602To802)
VL_REPACK_TASK(ImgPrim_Cvt602To801)
VL_REPACK_TASK(ImgPrim_Cvt602To601)
VL_REPACK_TASK(ImgPrim_Cvt602To501)
VL_REPACK_TASK(ImgPrim_Cvt602To803)
VL_REPACK_TASK(ImgPrim_Cvt604To601)
VL_REPACK_TASK(ImgPrim_Cvt604To802)
VL_REPACK_TASK(ImgPrim_Cvt604To801)
VL_REPACK_TASK(ImgPrim_Cvt604To501)
VL_REPACK_TASK(ImgPrim_Cvt604To803)
#undef VL_REPACK_TASK

}  // extern "C"
