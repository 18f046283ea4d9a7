/*
 * Builds summed-area tables from 8-bit images and reads block means back from them, with the
 * header conversion and integer roots that go along. The 16-bit table is filled first and then
 * handed to the block-mean call, which reads four entries per block whatever the block's size. The
 * 32-bit calls accept either header kind and bring both to one matrix form before any arithmetic.
 * The state defined here is two constant tables built at compile time.
 */
#include "face/face_image.h"

#include <simde/arm/neon.h>

#include <cstring>

#include "common/simd_switch.h"

namespace {

constexpr u32 IntSqrtFloor(u32 n) {
  u32 r = 0;
  while ((r + 1) * (r + 1) <= n) ++r;
  return r;
}

// Roots scaled by 16, so that FaceMath_SqrtApprox has four fraction bits to shift out: t[2] =
// IntSqrtFloor(512) = 22, against 16 x 1.414 = 22.6.
struct SqrtTable {
  i32 t[256];
  constexpr SqrtTable() : t() {
    for (u32 i = 0; i < 256; ++i) t[i] = static_cast<i32>(IntSqrtFloor(256u * i));  // floor(16 sqrt(i))
  }
};
constexpr SqrtTable kSqrtTable;

struct SquareTable {
  u32 t[256];
  constexpr SquareTable() : t() {
    for (u32 i = 0; i < 256; ++i) t[i] = i * i;
  }
};
constexpr SquareTable kSquares;

// The scratch rows behind the integral images follow rows of any even
// pitch, so they are read and written without assuming their alignment.
template <typename T>
inline T LoadAt(const u8* row, i32 i) {
  T v;
  std::memcpy(&v, row + sizeof(T) * static_cast<size_t>(i), sizeof(T));
  return v;
}
template <typename T>
inline void StoreAt(u8* row, i32 i, T v) {
  std::memcpy(row + sizeof(T) * static_cast<size_t>(i), &v, sizeof(T));
}

// The first word tells the two header kinds apart behind a void pointer, which must be non-null
// and readable for four bytes.
bool IsImageHeader(const void* h) { return *static_cast<const u32*>(h) == 32u; }
bool IsMatHeader(const void* h) { return (*static_cast<const u32*>(h) & 0xFFFF0000u) == FACE_MAT_MAGIC; }

// Integral core. With a squared image the rows go in pairs, each row with its
// own running sums (the pairing only changes the order of work, not the
// values). Wide keeps the squared rows in a 64-bit scratch row behind the
// squared image; otherwise the squared image's previous row is read back.
template <bool kHalf, bool kWide>
void Integral16Core(const u8* src, i32 srcPitch, u16* sum, i32 sumPitch, u32* sq, i32 sqPitch, FaceSize size) {
  const i32 w = size.width, h = size.height;
  if (!src || !sum || w < 1 || h < 1) return;
  u8* sumBytes = reinterpret_cast<u8*>(sum);
  // Holds the previous integral row in full 32 bits without the leading zero column: entry x
  // belongs to out[x + 1], which keeps its low half.
  u8* scratch = sumBytes + static_cast<size_t>(h + 1) * sumPitch;
  std::memset(sum, 0, sizeof(u16) * (w + 1));
  // Clears 2 x sumPitch bytes, not just the w entries in use, so the buffer must really reach that
  // far.
  std::memset(scratch, 0, sizeof(u32) * (sumPitch / 2));
  u8* wideRow = nullptr;
  if (sq) {
    std::memset(sq, 0, sizeof(u32) * (w + 1));
    if (kWide) {
      u8* sqBytes = reinterpret_cast<u8*>(sq);
      wideRow = sqBytes + static_cast<size_t>(h + 1) * sqPitch;
      std::memset(wideRow, 0, sizeof(u64) * (w + 1));
    }
  }
  for (i32 y = 0; y < h; ++y) {
    const u8* s = src + static_cast<size_t>(y) * srcPitch;
    u16* out = reinterpret_cast<u16*>(sumBytes + static_cast<size_t>(y + 1) * sumPitch);
    out[0] = 0;
    // The row sum r plus the entry above gives the sum from the origin. For pixel rows 1 2 and 3 4
    // the scratch row goes from 1 3 to 4 10, and the second output row is 0 4 10.
    u32 r = 0;
    if (!sq) {
      for (i32 x = 0; x < w; ++x) {
        const u32 p = kHalf ? (s[x] >> 1) : s[x];
        r += p;
        const u32 v = LoadAt<u32>(scratch, x) + r;
        StoreAt<u32>(scratch, x, v);
        out[x + 1] = static_cast<u16>(v);
      }
      continue;
    }
    u32* qOut = reinterpret_cast<u32*>(reinterpret_cast<u8*>(sq) + static_cast<size_t>(y + 1) * sqPitch);
    const u32* qPrev = reinterpret_cast<const u32*>(reinterpret_cast<const u8*>(sq) + static_cast<size_t>(y) * sqPitch);
    qOut[0] = 0;
    u32 rq = 0;
    u64 rq64 = 0;
    for (i32 x = 0; x < w; ++x) {
      const u32 p = kHalf ? (s[x] >> 1) : s[x];
      r += p;
      const u32 v = LoadAt<u32>(scratch, x) + r;
      StoreAt<u32>(scratch, x, v);
      out[x + 1] = static_cast<u16>(v);
      if (kWide) {
        rq64 += kSquares.t[p];
        // The stored value equals that of the other branch, because the low 32 bits of a sum do
        // not depend on the carries kept here; the difference is the extra row this branch needs.
        const u64 q = LoadAt<u64>(wideRow, x + 1) + rq64;
        StoreAt<u64>(wideRow, x + 1, q);
        qOut[x + 1] = static_cast<u32>(q);
      } else {
        rq += kSquares.t[p];
        qOut[x + 1] = qPrev[x + 1] + rq;
      }
    }
  }
}

template <typename SqT>
void Integral32Core(const FaceMat& s, const FaceMat& m, const FaceMat* q) {
  const i32 rows = s.rows, cols = s.cols;
  // Each finished row is read back as the row above, so no scratch row is needed. The sums are
  // exact while they stay below 2^31.
  i32* sum0 = reinterpret_cast<i32*>(m.data);
  std::memset(sum0, 0, sizeof(i32) * (cols + 1));
  if (q) std::memset(q->data, 0, sizeof(SqT) * (cols + 1));
  for (i32 y = 0; y < rows; ++y) {
    const u8* src = s.data + static_cast<size_t>(y) * s.step;
    const i32* prev = reinterpret_cast<const i32*>(m.data + static_cast<size_t>(y) * m.step);
    i32* out = reinterpret_cast<i32*>(m.data + static_cast<size_t>(y + 1) * m.step);
    out[0] = 0;
    i32 r = 0;
    for (i32 x = 0; x < cols; ++x) {
      r += src[x];
      out[x + 1] = prev[x + 1] + r;
    }
    if (q) {
      const SqT* qp = reinterpret_cast<const SqT*>(q->data + static_cast<size_t>(y) * q->step);
      SqT* qo = reinterpret_cast<SqT*>(q->data + static_cast<size_t>(y + 1) * q->step);
      qo[0] = 0;
      SqT rq = 0;
      for (i32 x = 0; x < cols; ++x) {
        rq = static_cast<SqT>(rq + kSquares.t[src[x]]);
        qo[x + 1] = static_cast<SqT>(qp[x + 1] + rq);
      }
    }
  }
}

void Integral32Impl(const void* src, const void* sum, const void* sq, bool wide) {
  if (!src || !sum) return;
  FaceMat ms, mm, mq;
  const FaceMat* s = FaceImg_GetMat(src, &ms, nullptr);
  const FaceMat* m = FaceImg_GetMat(sum, &mm, nullptr);
  const FaceMat* q = sq ? FaceImg_GetMat(sq, &mq, nullptr) : nullptr;
  if (!s || !m || (sq && !q)) return;
  if (!s->data || !m->data || (q && !q->data)) return;
  if (FaceMat_Elem(s) != FACE_ELEM_U8 || (s->type & 0x1F8u) != 0 || FaceMat_Elem(m) != FACE_ELEM_S32) return;
  if (s->rows < 1 || s->cols < 1) return;
  // Only the strict call compares the sum's shape. For the wide call the caller must provide rows
  // + 1 by cols + 1 entries, since the core writes that many.
  if (!wide && (m->cols != s->cols + 1 || m->rows != s->rows + 1)) return;
  if (q) {
    const i32 e = FaceMat_Elem(q);
    // 64-bit squares pass only in the wide call; any other type except signed 32-bit is refused in
    // both.
    if (e == FACE_ELEM_S64 ? !wide : e != FACE_ELEM_S32) return;
    // The squared sums must fit the image they go to.
    if (q->rows < s->rows + 1 || q->cols < s->cols + 1) return;
  }
  if (q && FaceMat_Elem(q) == FACE_ELEM_S64)
    Integral32Core<u64>(*s, *m, q);
  else
    Integral32Core<u32>(*s, *m, q);
}

}  // namespace

// Rows are padded to whole 32-bit words: width 5 with three 8-bit channels has 120 bits, (120 +
// 31) / 32 = 4 words, so 16 bytes.
i32 FaceImg_Pitch(i32 width, u32 depth, i32 channels) {
  const i64 bits = static_cast<i64>(depth & ~FACE_DEPTH_SIGNED);
  return static_cast<i32>(((static_cast<i64>(channels) * width * bits + 31) / 32) * 4);
}

i32 FaceImg_ElemCode(u32 depth) {
  switch (depth) {
    case 8u: return FACE_ELEM_U8;
    case FACE_DEPTH_SIGNED | 8u: return FACE_ELEM_S8;
    case FACE_DEPTH_S16: return FACE_ELEM_S16;
    case FACE_DEPTH_S32: return FACE_ELEM_S32;
    case 32u: return FACE_ELEM_F32;
    case 64u: return FACE_ELEM_F64;
    case FACE_DEPTH_S64: return FACE_ELEM_S64;
    default: return -1;
  }
}

i32 FaceImg_ElemSize(i32 code) {
  static const i32 kSizes[7] = {1, 1, 2, 4, 4, 8, 8};
  return code >= 0 && code < 7 ? kSizes[code] : 0;
}

FaceMat* FaceImg_GetMat(const void* header, FaceMat* out, u32* status) {
  if (status) *status = 0;
  if (!header) return nullptr;
  // A matrix header passes through uncopied, so out may be null for it and the result aliases the
  // caller's header.
  if (IsMatHeader(header)) {
    const FaceMat* m = static_cast<const FaceMat*>(header);
    return m->data ? const_cast<FaceMat*>(m) : nullptr;
  }
  if (!IsImageHeader(header) || !out) return nullptr;
  const FaceImage* img = static_cast<const FaceImage*>(header);
  if (!img->data) return nullptr;
  const i32 code = FaceImg_ElemCode(img->depth);
  if (code < 0 || img->channels < 1 || img->channels > 4 || img->width < 1 || img->height < 1) return out;
  const i64 minStep =
      img->height == 1 ? 0 : static_cast<i64>(img->width) * FaceImg_ElemSize(code) * img->channels;
  // A pitch shorter than the row would leave rows overlapping: refused.
  if (img->pitch != 0 && img->pitch != 0x7FFFFFFF && img->height > 1 && img->pitch < minStep) return out;
  // Three signed 16-bit channels give 2 + 8 x 2 = 18, so the word is 0x42420012, or 0x42420212
  // with the continuity flag.
  out->type = FACE_MAT_MAGIC | static_cast<u32>(code + 8 * (img->channels - 1));
  out->rows = img->height;
  out->cols = img->width;
  out->data = img->data;
  out->ref = nullptr;
  if (img->pitch == 0 || img->pitch == 0x7FFFFFFF) {
    out->step = static_cast<i32>(minStep);
    out->type |= FACE_MAT_CONTINUOUS;
  } else {
    out->step = img->height == 1 ? 0 : img->pitch;
    // A single row has step and minStep both 0 and therefore counts as continuous.
    if (out->step == minStep) out->type |= FACE_MAT_CONTINUOUS;
  }
  return out;
}

void FaceImg_Integral16(const u8* src, i32 srcPitch, u16* sum, i32 sumPitch, u32* sq, i32 sqPitch, FaceSize size) {
  Integral16Core<false, false>(src, srcPitch, sum, sumPitch, sq, sqPitch, size);
}

void FaceImg_Integral16Half(const u8* src, i32 srcPitch, u16* sum, i32 sumPitch, u32* sq, i32 sqPitch,
                            FaceSize size) {
  Integral16Core<true, false>(src, srcPitch, sum, sumPitch, sq, sqPitch, size);
}

void FaceImg_Integral16Wide(const u8* src, i32 srcPitch, u16* sum, i32 sumPitch, u32* sq, i32 sqPitch,
                            FaceSize size) {
  Integral16Core<false, true>(src, srcPitch, sum, sumPitch, sq, sqPitch, size);
}

void FaceImg_Integral32(const void* src, const void* sum, const void* sq) { Integral32Impl(src, sum, sq, false); }

void FaceImg_Integral32Wide(const void* src, const void* sum, const void* sq) { Integral32Impl(src, sum, sq, true); }

void FaceImg_BlockMeanRow_C(const u16* a, const u16* b, u8* out, i32 n, i32 s, i32 shift) {
  for (i32 x = 0; x < n; ++x) {
    // The cast to u16 cancels wrapped entries: 65500 - 65530 - 65520 + 64 = -65486, which becomes
    // 50, the true sum. This needs a block sum below 65536, which 8-bit pixels guarantee up to 16
    // x 16 blocks (256 x 255 = 65280).
    const u16 v = static_cast<u16>(a[x] - a[x + s] - b[x] + b[x + s]);
    out[x] = static_cast<u8>(v >> shift);
  }
}

// 16 means per step; the entries wrap modulo 2^16 as in the scalar row.
void FaceImg_BlockMeanRow_NEON(const u16* a, const u16* b, u8* out, i32 n, i32 s, i32 shift) {
  // A negative count makes this NEON shift go right; on unsigned lanes zeros enter from the top,
  // as in the scalar row.
  const simde_int16x8_t sh = simde_vdupq_n_s16(static_cast<i16>(-shift));
  i32 x = 0;
  for (; x + 16 <= n; x += 16) {
    simde_uint16x8_t lo = simde_vsubq_u16(simde_vld1q_u16(a + x), simde_vld1q_u16(a + x + s));
    lo = simde_vaddq_u16(simde_vsubq_u16(lo, simde_vld1q_u16(b + x)), simde_vld1q_u16(b + x + s));
    simde_uint16x8_t hi = simde_vsubq_u16(simde_vld1q_u16(a + x + 8), simde_vld1q_u16(a + x + 8 + s));
    hi = simde_vaddq_u16(simde_vsubq_u16(hi, simde_vld1q_u16(b + x + 8)), simde_vld1q_u16(b + x + 8 + s));
    lo = simde_vshlq_u16(lo, sh);
    hi = simde_vshlq_u16(hi, sh);
    // The narrowing keeps the low byte without saturating, like the u8 cast of the scalar row.
    simde_vst1q_u8(out + x, simde_vcombine_u8(simde_vmovn_u16(lo), simde_vmovn_u16(hi)));
  }
  if (x < n) FaceImg_BlockMeanRow_C(a + x, b + x, out + x, n - x, s, shift);
}

void FaceImg_BlockMean(FaceImage* dst, const FaceImage* integral16, i32 width, i32 height, i32 level, i32 x0,
                       i32 y0) {
  if (!dst || !integral16 || !dst->data || !integral16->data || level < 0 || level > 7) return;
  const i32 s = 1 << level;
  if (height < s) return;
  auto row = VlSimd_Pick(VL_K_FACE_BLOCK_MEAN, FaceImg_BlockMeanRow_C, FaceImg_BlockMeanRow_NEON);
  const i32 pitch16 = integral16->pitch / 2;
  const u16* base = reinterpret_cast<const u16*>(integral16->data);
  // y addresses integral and destination alike, while x0 moves only the destination. The last pass
  // reads integral row y0 + height.
  for (i32 y = y0; y <= y0 + height - s; ++y) {
    u8* out = dst->data + static_cast<size_t>(y) * dst->pitch + x0;
    if (width < s) {
      std::memset(out, 0, width > 0 ? width : 0);
      continue;
    }
    // The last output reads entry n - 1 + s = width, the integral's extra column.
    const i32 n = width - s + 1;
    const u16* a = base + static_cast<size_t>(y) * pitch16;
    const u16* b = base + static_cast<size_t>(y + s) * pitch16;
    row(a, b, out, n, s, 2 * level);
    if (s > 1) std::memset(out + n, 0, s - 1);
  }
}

// Each pass brings down two bits of v and settles one bit of the root. For 10 the last two passes
// compare 2 with 1 and 6 with 5, leaving root 3 and remainder 1. The limit on v comes from rem:
// below 2^60, shifting it left by two still fits 32 bits.
u32 FaceMath_SqrtU64(u64 v) {
  u32 rem = 0, root = 0;
  for (int i = 0; i < 32; ++i) {
    root <<= 1;
    rem = (rem << 2) | static_cast<u32>(v >> 62);
    v <<= 2;
    const u32 test = (root << 1) + 1;
    if (rem >= test) {
      rem -= test;
      root += 1;
    }
  }
  return root;
}

// Each range drops an even number of low bits, 2k, to get a table index and makes up for it with a
// factor 2^k, merged with the table's factor 16. For 1000, T[250] = 252 and 252 >> 3 = 31. Large
// inputs are approximate: 70000 gives T[68] << 1 = 262, while the root is 264.6.
i32 FaceMath_SqrtApprox(i32 v) {
  const i32* T = kSqrtTable.t;
  if (v < 0) return -1;
  if (v < 256) return T[v] >> 4;
  if (v < 1024) return T[v >> 2] >> 3;
  if (v < 4096) return T[v >> 4] >> 2;
  if (v < 16384) return T[v >> 6] >> 1;
  if (v < 65536) return T[v >> 8];
  if (v < (1 << 18)) return T[v >> 10] << 1;
  if (v < (1 << 20)) return T[v >> 12] << 2;
  if (v < (1 << 22)) return T[v >> 14] << 3;
  if (v < (1 << 24)) return T[v >> 16] << 4;
  if (v < (1 << 26)) return T[v >> 18] << 5;
  if (v < (1 << 28)) return T[v >> 20] << 6;
  if (v < (1 << 30)) return T[v >> 22] << 7;
  return T[v >> 24] << 8;
}
