#include "video/vimg_resize.h"

#include <simde/arm/neon.h>

#include "common/simd_switch.h"
#include "platform/mmem.h"
#include "refocus/kernels/imgop_resize.h"
#include "video/vimg_frame.h"

namespace {

constexpr i32 kMaxSide = 65535;  // source indices are 16-bit

inline i32 EntryIndex(u32 e) { return static_cast<i32>(e & 0xFFFFu); }
inline i32 EntryWeight(u32 e) { return static_cast<i32>(e >> 16); }

// The horizontal pass of one source row into n = dstW samples of cn
// channels: the vector twin does whole blocks of the interpolated columns,
// the scalar rule the rest.
void Horizontal(const u8* s, i32 srcW, const u32* col, i32 lim, i32 n, i32 cn, bool neon, u16* h) {
  i32 done = 0;
  if (cn == 1) {
    if (neon) {
      done = VideoImg_ResizeHRowWindow_NEON(s, srcW, col, lim, h);
      done += ImgOp_ResizeHRow1_NEON(s, col + done, lim - done, h + done);
    }
    ImgOp_ResizeHRow1_C(s, col + done, lim - done, n - done, h + done);
  } else {
    if (neon) done = ImgOp_ResizeHRow2_NEON(s, col, lim, h);
    ImgOp_ResizeHRow2_C(s, col + done, lim - done, n - done, h + 2 * done);
  }
}

bool FitsTable(const VideoResizeTable* t, i32 srcW, i32 srcH, i32 dstW, i32 dstH) {
  return t->iSrcW == srcW && t->iSrcH == srcH && t->iDstW == dstW && t->iDstH == dstH;
}

}  // namespace

// Each block of 8 columns reads its samples from one 16-byte window that
// starts at the block's first index: two table lookups replace the sixteen
// gathered loads. H = s0 * (128 - w) + s1 * w (the rule's
// 128 * s0 + w * (s1 - s0)) stays below 2^15. Stops at the first block whose
// samples span more than the window (a strong reduction) or whose window
// would pass the row's end.
i32 VideoImg_ResizeHRowWindow_NEON(const u8* s, i32 srcW, const u32* col, i32 lim, u16* h) {
  const simde_uint8x8_t k128 = simde_vdup_n_u8(128), k1 = simde_vdup_n_u8(1);
  i32 x = 0;
  for (; x + 8 <= lim; x += 8) {
    const u32 base = col[x] & 0xFFFFu, last = col[x + 7] & 0xFFFFu;
    if (last + 1 - base > 15 || static_cast<i32>(base) + 16 > srcW) break;
    const simde_uint32x4_t e0 = simde_vld1q_u32(col + x), e1 = simde_vld1q_u32(col + x + 4);
    const simde_uint16x8_t idx = simde_vcombine_u16(simde_vmovn_u32(e0), simde_vmovn_u32(e1));
    const simde_uint8x8_t w = simde_vmovn_u16(simde_vcombine_u16(simde_vshrn_n_u32(e0, 16), simde_vshrn_n_u32(e1, 16)));
    const simde_uint8x8_t a = simde_vmovn_u16(simde_vsubq_u16(idx, simde_vdupq_n_u16(static_cast<u16>(base))));
    const simde_uint8x16_t win = simde_vld1q_u8(s + base);
    const simde_uint8x8_t s0 = simde_vqtbl1_u8(win, a), s1 = simde_vqtbl1_u8(win, simde_vadd_u8(a, k1));
    simde_vst1q_u16(h + x, simde_vmlal_u8(simde_vmull_u8(s0, simde_vsub_u8(k128, w)), s1, w));
  }
  return x;
}

i32 VideoImg_ResizeTableBuild(MemHandle mem, i32 srcW, i32 srcH, i32 channels, i32 dstW, i32 dstH, i32 maxBands,
                              VideoResizeTable* table) {
  if (!table) return VL_BAD_ARG;
  if (srcW < 1 || srcH < 1 || dstW < 1 || dstH < 1 || srcW > kMaxSide || srcH > kMaxSide || dstW > kMaxSide ||
      dstH > kMaxSide || (channels != 1 && channels != 2) || maxBands < 1 || maxBands > VIDEO_MAX_BANDS)
    return VL_BAD_ARG;
  const size_t words = 1 + static_cast<size_t>(dstW) + static_cast<size_t>(dstH) +
                       2 * static_cast<size_t>(channels) * static_cast<size_t>(dstW) * static_cast<size_t>(maxBands);
  const size_t bytes = 4 * words;
  if (!table->piWords || static_cast<size_t>(table->iSize) != bytes) {
    MMemFree(mem, table->piWords);
    *table = VideoResizeTable{};
    i32* w = static_cast<i32*>(MMemAlloc(mem, bytes));
    if (!w) return VL_NO_MEMORY;
    table->piWords = w;
    table->iSize = static_cast<i32>(bytes);
  }
  table->iChannels = channels;
  table->iSrcW = srcW;
  table->iSrcH = srcH;
  table->iDstW = dstW;
  table->iDstH = dstH;
  table->iMaxBands = maxBands;
  u32* buf = reinterpret_cast<u32*>(table->piWords);
  buf[0] = static_cast<u32>(ImgOp_ResizeFillAxis(buf + 1, srcW, dstW));
  ImgOp_ResizeFillAxis(buf + 1 + dstW, srcH, dstH);
  return VL_OK;
}

void VideoImg_ResizeTableFree(MemHandle mem, VideoResizeTable* table) {
  if (!table) return;
  MMemFree(mem, table->piWords);
  *table = VideoResizeTable{};
}

void VideoImg_ResizeBilinearRows(const u8* src, i32 srcW, i32 srcH, i32 srcPitch, i32 channels, u8* dstRows, i32 dstW,
                                 i32 dstH, i32 rowBegin, i32 rowEnd, i32 dstPitch, i32 band,
                                 const VideoResizeTable* table) {
  const i32 cn = channels;
  u8* d = dstRows;
  if (srcW == dstW && srcH == dstH) {
    for (i32 y = rowBegin; y < rowEnd; ++y, d += dstPitch)
      MMemCpy(d, src + static_cast<size_t>(srcPitch) * y, static_cast<size_t>(cn) * srcW);
    return;
  }
  if (!table || !table->piWords) return;
  const u32* buf = reinterpret_cast<const u32*>(table->piWords);
  const i32 lim = static_cast<i32>(buf[0]);
  const u32* col = buf + 1;
  const u32* rowEntries = col + dstW;
  const i32 vals = cn * dstW;
  // Band b's pair of buffers: 2 * cn * dstW words, two rows of 2 * vals
  // 16-bit values each, of which the first vals are used.
  u16* pair = reinterpret_cast<u16*>(const_cast<u32*>(rowEntries + dstH)) + static_cast<size_t>(band) * 4 * vals;
  u16* line[2] = {pair, pair + 2 * vals};
  i32 held[2] = {-1, -1};  // the source row each buffer holds
  // The horizontal and the vertical pass pick their twins apart: on x86 the
  // window lookups pay through SIMDe while its widening multiplies do not.
  const bool neon = VlSimd_Path(VL_K_VIDEO_RESIZE) == VL_PATH_NEON;
  const bool neonV = VlSimd_Path(VL_K_VIDEO_RESIZE_V) == VL_PATH_NEON;
  auto resample = [&](i32 k, i32 r) {
    Horizontal(src + static_cast<size_t>(srcPitch) * r, srcW, col, lim, dstW, cn, neon, line[k]);
    held[k] = r;
  };
  for (i32 y = rowBegin; y < rowEnd; ++y, d += dstPitch) {
    const u32 e = rowEntries[y];
    const i32 i = EntryIndex(e), wy = EntryWeight(e);
    if (wy > 0 && i < srcH - 1) {
      if (held[0] != i || held[1] != i + 1) {
        if (held[1] == i) {  // the pair moves on by one row
          u16* t = line[0];
          line[0] = line[1];
          line[1] = t;
          held[0] = i;
          resample(1, i + 1);
        } else {
          resample(0, i);
          resample(1, i + 1);
        }
      }
      const i32 done = neonV ? ImgOp_ResizeVRow_NEON(line[0], line[1], wy, d, vals) : 0;
      ImgOp_ResizeVRow_C(line[0] + done, line[1] + done, wy, d + done, vals - done);
    } else {
      if (held[0] != i || held[1] != i) {
        resample(0, i);
        MMemCpy(line[1], line[0], static_cast<size_t>(vals) * sizeof(u16));
        held[1] = i;
      }
      const i32 done = neonV ? ImgOp_ResizeVCopy_NEON(line[0], d, vals) : 0;
      ImgOp_ResizeVCopy_C(line[0] + done, d + done, vals - done);
    }
  }
}

void VideoImg_ResizeBilinearTask(void* record) {
  const VideoBandJob& r = *static_cast<const VideoBandJob*>(record);
  if (r.rows.first >= r.rows.end) return;
  const VideoResizeTable* table = static_cast<const VideoResizeTable*>(r.aux);
  VideoImg_ResizeBilinearRows(r.src, r.srcW, r.srcH, r.srcPitch, table && table->iChannels > 0 ? table->iChannels : 1,
                              r.dst + static_cast<size_t>(r.dstPitch) * r.rows.first, r.dstW, r.dstH, r.rows.first,
                              r.rows.end, r.dstPitch, r.band, table);
}

i32 VideoImg_ResizeBilinear(VideoRefocusCtx* ctx, i32 nBands, const u8* src, i32 srcW, i32 srcH, i32 srcPitch, u8* dst,
                            i32 dstW, i32 dstH, i32 dstPitch, const VideoResizeTable* table) {
  if (!ctx || !src || !dst || !table) return VL_BAD_ARG;
  if (nBands < 1 || dstW < 1 || dstH < 1) return VL_OK;
  const bool copy = srcW == dstW && srcH == dstH;
  if (!copy) {
    if (!table->piWords) return VL_NO_MEMORY;
    if (!FitsTable(table, srcW, srcH, dstW, dstH)) return VL_BAD_ARG;
    if (nBands > table->iMaxBands) nBands = table->iMaxBands;
  }
  const VideoBandJob proto{{}, 0, src, srcW, srcH, srcPitch, dst, dstW, dstH, dstPitch, table};
  return VideoImg_RunJobBands(ctx, ctx->pstKernelPool, static_cast<size_t>(dstW) * dstH * table->iChannels,
                              VideoImg_ResizeBilinearTask, proto, dstH, nBands, 1, 0, [](VideoBandJob&, void*) {});
}
